// LZX frame output: the copy of a decoded frame from the window to the
// caller's buffer, and the E8 call translation of that copy (the window keeps
// the bytes as decoded).
#include <cstring>

#include "decoders/lzx/lzx_decoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The 32-bit little-endian value whose bytes were loaded into v, and back.
inline uint32_t LittleEndian32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(v);
#else
  return v;
#endif
}

}  // namespace

void CopyFrameToOutput(LzxDecoder* decoder, uint32_t count) {
  uint8_t* output = decoder->output;
  if (output == nullptr || count == 0) return;
  // The frame starts where decoding of this call started. When a block ended
  // exactly at the window's end and decoding went on at position 0, its bytes
  // lie in two pieces: the window's tail, then its head.
  const uint32_t first = static_cast<uint32_t>(decoder->frameStart);
  uint32_t tail = decoder->windowSize - first;
  if (tail > count) tail = count;
  std::memcpy(output, decoder->window + first, tail);
  std::memcpy(output + tail, decoder->window, count - tail);
  if (decoder->e8TranslationSize != 0 && decoder->framesDecoded < LZX_E8_FRAME_LIMIT)
    TranslateE8(decoder, output, count);
}

namespace {

// Bit i set for each byte p[i] that is 0xE8, for the 64 bytes at p.
inline uint64_t E8Mask64(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    mask |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, e8))))
        << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t x;
    std::memcpy(&x, p + 8 * k, 8);
    x = LzxLittleEndian64(x) ^ 0xE8E8E8E8E8E8E8E8ull;
    // High bit of each byte set exactly where the byte is 0, gathered into
    // the top byte by the multiply.
    const uint64_t zero =
        ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
    mask |= ((zero >> 7) * 0x0102040810204080ull >> 56) << (8 * k);
  }
  return mask;
#endif
}

}  // namespace

void TranslateE8(LzxDecoder* decoder, uint8_t* buffer, uint32_t length) {
  // Frames of 10 bytes or less have no offset to examine.
  if (length <= 10) {
    decoder->e8Position += length;
    return;
  }
  // Only 0xE8 bytes at offsets below length - 10 are examined, so every
  // operand lies inside the buffer.
  const uint32_t start = decoder->e8Position;
  const uint32_t translationSize = decoder->e8TranslationSize;
  const uint32_t scanEnd = length - 10;
  // The search takes 64 bytes at a time: a mask of their 0xE8 bytes, walked
  // lowest first. After a translation position the next 4 bytes are its
  // operand and are not examined (`next`), in this piece or the next one.
  uint32_t next = 0;
  for (uint32_t piece = 0; piece < scanEnd; piece += 64) {
    uint64_t mask;
    if (piece + 64 <= length) {
      mask = E8Mask64(buffer + piece);
    } else {
      mask = 0;
      for (uint32_t i = 0; piece + i < scanEnd; ++i)
        mask |= static_cast<uint64_t>(buffer[piece + i] == 0xE8) << i;
    }
    if (next > piece) mask &= ~0ull << (next - piece);
    if (scanEnd - piece < 64) mask &= (1ull << (scanEnd - piece)) - 1;
    while (mask != 0) {
      const uint32_t i = static_cast<uint32_t>(__builtin_ctzll(mask));
      const uint32_t at = piece + i;
      const uint32_t pos = start + at;
      uint8_t* const operand = buffer + at + 1;
      uint32_t v;
      std::memcpy(&v, operand, 4);
      v = LittleEndian32(v);
      // A value from 0 to the size minus 1 is an absolute target and becomes
      // relative to pos; one from -pos to -1 becomes size plus the value;
      // anything else stays. Selected with masks: the operands of real code
      // fall either way at random, which a branch would mispredict.
      const uint32_t absolute = 0u - static_cast<uint32_t>(v < translationSize);
      const uint32_t negative = 0u - static_cast<uint32_t>(0u - v <= pos);
      const uint32_t other = (v + translationSize) & negative;
      v = ((v - pos) & absolute) | (~absolute & (other | (v & ~negative)));
      v = LittleEndian32(v);
      std::memcpy(operand, &v, 4);
      next = at + 5;
      mask &= ~0ull << i << 5;  // drop this byte and the operand's
    }
  }
  decoder->e8Position = start + length;
}

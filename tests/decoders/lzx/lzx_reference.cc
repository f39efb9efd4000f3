// Test-only: a frozen copy of the LZX decoder as it stood before its bit
// reader, tables and block loop were reworked, kept in namespace lzxref so
// that a fuzz mode can run the same input through both and compare result
// codes and bytes. Never linked into the program.
// LZX decoder: bit input, trees and decode tables, block decoding, frame
// output and E8 translation. See lzx_decoder.h for the contract.
#include "tests/decoders/lzx/lzx_reference.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lzxref {

namespace {

constexpr uint8_t FooterBitsOf(int slot) {
  return slot < 4 ? 0 : slot < 36 ? static_cast<uint8_t>(slot / 2 - 1) : 17;
}

struct SlotTables {
  uint8_t footerBits[LZX_MAX_POSITION_SLOTS];
  uint32_t baseMinus2[LZX_MAX_POSITION_SLOTS];
};

constexpr SlotTables MakeSlotTables() {
  SlotTables t{};
  uint32_t base = 0;
  for (int s = 0; s < LZX_MAX_POSITION_SLOTS; ++s) {
    t.footerBits[s] = FooterBitsOf(s);
    t.baseMinus2[s] = base - 2;  // slots 0-2 are repeated offsets; their value is unused
    base += 1u << FooterBitsOf(s);
  }
  return t;
}

constexpr SlotTables kSlotTables = MakeSlotTables();

// The 16-bit little-endian word at p; bytes at or past dataEnd are absent and
// read as 0. Callers never pass a p below the frame's data.
inline uint32_t LoadWord(const uint8_t* p, const uint8_t* dataEnd) {
  if (dataEnd - p >= 2) return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
  return dataEnd - p == 1 ? p[0] : 0;
}

inline uint32_t LoadLE32(const uint8_t* p, const uint8_t* dataEnd) {
  return LoadWord(p, dataEnd) | LoadWord(p + 2, dataEnd) << 16;
}

// The 32-bit little-endian value whose bytes were loaded into v, and back.
inline uint32_t LittleEndian32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(v);
#else
  return v;
#endif
}

inline uint64_t LittleEndian64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(v);
#else
  return v;
#endif
}

// Decodes one symbol from the top bits of `buffer` (table lookup, then a walk
// through the node pairs for codes longer than tableBits). Returns -1 when the
// walk leaves the node array. Consumes nothing.
inline int DecodeSymbol(uint32_t buffer, const int16_t* table, int tableBits, const LzxNode* nodes,
                        int nodePairs) {
  int entry = table[buffer >> (32 - tableBits)];
  uint32_t bit = 1u << (31 - tableBits);
  while (entry < 0) {
    int n = -entry;
    if (n >= nodePairs) return -1;
    entry = nodes[n][(buffer & bit) != 0 ? 1 : 0];
    bit >>= 1;
  }
  return entry;
}

}  // namespace

const uint8_t kLzxFooterBits[LZX_MAX_POSITION_SLOTS] = {
#define F(s) kSlotTables.footerBits[s]
    F(0),  F(1),  F(2),  F(3),  F(4),  F(5),  F(6),  F(7),  F(8),  F(9),  F(10), F(11), F(12),
    F(13), F(14), F(15), F(16), F(17), F(18), F(19), F(20), F(21), F(22), F(23), F(24), F(25),
    F(26), F(27), F(28), F(29), F(30), F(31), F(32), F(33), F(34), F(35), F(36), F(37), F(38),
    F(39), F(40), F(41), F(42), F(43), F(44), F(45), F(46), F(47), F(48), F(49), F(50),
#undef F
};

const uint32_t kLzxPositionBaseMinus2[LZX_MAX_POSITION_SLOTS] = {
#define B(s) kSlotTables.baseMinus2[s]
    B(0),  B(1),  B(2),  B(3),  B(4),  B(5),  B(6),  B(7),  B(8),  B(9),  B(10), B(11), B(12),
    B(13), B(14), B(15), B(16), B(17), B(18), B(19), B(20), B(21), B(22), B(23), B(24), B(25),
    B(26), B(27), B(28), B(29), B(30), B(31), B(32), B(33), B(34), B(35), B(36), B(37), B(38),
    B(39), B(40), B(41), B(42), B(43), B(44), B(45), B(46), B(47), B(48), B(49), B(50),
#undef B
};

// ---------------------------------------------------------------------------
// Creation and release

uint32_t CountPositionSlots(uint32_t windowSize) {
  uint32_t count = 4;
  uint64_t total = 4;
  while (total < windowSize && count < LZX_MAX_POSITION_SLOTS) {
    total += uint64_t{1} << kLzxFooterBits[count];
    ++count;
  }
  return count;
}

int InitLzxDecoder(LzxDecoder* decoder, uint32_t windowSize, DecoderAlloc pfnalloc,
                   DecoderFree pfnfree) {
  std::memset(decoder, 0, sizeof(*decoder));
  decoder->pfnalloc = pfnalloc;
  decoder->pfnfree = pfnfree;
  decoder->windowSize = windowSize;
  decoder->windowMask = windowSize - 1;
  if (windowSize < LZX_MIN_WINDOW || windowSize > LZX_MAX_WINDOW ||
      (windowSize & (windowSize - 1)) != 0)
    return 0;
  decoder->positionSlots = static_cast<uint8_t>(CountPositionSlots(windowSize));
  decoder->window = static_cast<uint8_t*>(pfnalloc(windowSize + LZX_WINDOW_EXTRA));
  if (decoder->window == nullptr) return 0;
  // Zero-filled so that offsets reaching before the folder's first byte copy
  // zeros, never memory left over by the process.
  std::memset(decoder->window, 0, windowSize + LZX_WINDOW_EXTRA);
  decoder->bitsLeft = 16;
  ResetLzxDecoder(decoder);
  return 1;
}

void FreeLzxWindow(LzxDecoder* decoder) {
  if (decoder->window != nullptr) {
    decoder->pfnfree(decoder->window);
    decoder->window = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Bit reader

void PrimeBitBuffer(LzxDecoder* decoder) {
  if (decoder->blockType == LZX_BLOCKTYPE_UNCOMPRESSED) return;
  if (decoder->inputEnd - decoder->inputPos < 4) return;
  decoder->bitBuffer = LoadWord(decoder->inputPos, decoder->dataEnd) << 16 |
                       LoadWord(decoder->inputPos + 2, decoder->dataEnd);
  decoder->bitsLeft = 16;
  decoder->inputPos += 4;
}

void ConsumeBits(LzxDecoder* decoder, int n) {
  int left = decoder->bitsLeft - n;
  decoder->bitBuffer <<= n;
  for (int word = 0; word < 2 && left <= 0; ++word) {
    if (decoder->inputPos >= decoder->inputEnd) {
      // Exhausted: the bits that follow are undefined; they read as zeros,
      // and the count stays in range so later shifts remain defined.
      decoder->inputError = 1;
    } else {
      decoder->bitBuffer |= LoadWord(decoder->inputPos, decoder->dataEnd) << -left;
      decoder->inputPos += 2;
    }
    left += 16;
  }
  decoder->bitsLeft = static_cast<int8_t>(left);
}

uint32_t ReadBits(LzxDecoder* decoder, int n) {
  uint32_t value = decoder->bitBuffer >> (32 - n);
  ConsumeBits(decoder, n);
  return value;
}

// ---------------------------------------------------------------------------
// Trees

bool BuildDecodeTable(int count, const uint8_t* lengths, int tableBits, int16_t* table,
                      LzxNode* nodes) {
  uint32_t codesOfLength[LZX_MAX_CODE_LENGTH + 1] = {};
  for (int s = 0; s < count; ++s) {
    if (lengths[s] > LZX_MAX_CODE_LENGTH) return false;
    ++codesOfLength[lengths[s]];
  }
  uint32_t start[LZX_MAX_CODE_LENGTH + 2];
  start[1] = 0;
  for (int len = 1; len <= LZX_MAX_CODE_LENGTH; ++len)
    start[len + 1] = start[len] + (codesOfLength[len] << (16 - len));
  const uint32_t tableSize = 1u << tableBits;
  if (start[17] != 65536) {
    if (start[17] != 0) return false;  // incomplete or over-subscribed
    for (uint32_t i = 0; i < tableSize; ++i) table[i] = 0;
    return true;
  }

  const int shift = 16 - tableBits;
  uint32_t weight[LZX_MAX_CODE_LENGTH + 1];
  for (int len = 1; len <= tableBits; ++len) {
    start[len] >>= shift;
    weight[len] = 1u << (tableBits - len);
  }
  for (int len = tableBits + 1; len <= LZX_MAX_CODE_LENGTH; ++len) weight[len] = 1u << (16 - len);

  for (uint32_t i = start[tableBits + 1] >> shift; i < tableSize; ++i) table[i] = 0;

  int nextNode = count;
  for (int s = 0; s < count; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    const uint32_t next = start[len] + weight[len];
    if (len <= tableBits) {
      if (next > tableSize) return false;
      for (uint32_t i = start[len]; i < next; ++i) table[i] = static_cast<int16_t>(s);
      start[len] = next;
      continue;
    }
    const uint32_t code = start[len];
    start[len] = next;
    int16_t* entry = &table[code >> shift];
    uint32_t bits = (code << tableBits) & 0xFFFF;
    for (int k = len - tableBits; k > 0; --k) {
      if (*entry == 0) {
        if (nextNode >= 2 * count) return false;  // unreachable for a complete code
        nodes[nextNode][0] = 0;
        nodes[nextNode][1] = 0;
        *entry = static_cast<int16_t>(-nextNode);
        ++nextNode;
      }
      entry = &nodes[-*entry][(bits & 0x8000) != 0 ? 1 : 0];
      bits <<= 1;
    }
    *entry = static_cast<int16_t>(s);
  }
  return true;
}

bool BuildAlignedTable(const uint8_t* lengths, uint8_t* table) {
  uint32_t codesOfLength[LZX_MAX_CODE_LENGTH + 1] = {};
  for (int s = 0; s < LZX_ALIGNED_SYMBOLS; ++s) {
    if (lengths[s] > LZX_MAX_CODE_LENGTH) return false;
    ++codesOfLength[lengths[s]];
  }
  // Full-width sums: a 16-bit sum would wrap and let some over-subscribed
  // codes through (for example lengths 1, 1, 2, 2, 2, 2, 0, 0).
  uint32_t start[LZX_MAX_CODE_LENGTH + 2];
  start[1] = 0;
  for (int len = 1; len <= LZX_MAX_CODE_LENGTH; ++len)
    start[len + 1] = start[len] + (codesOfLength[len] << (16 - len));
  const uint32_t tableSize = 1u << LZX_ALIGNED_TABLE_BITS;
  std::memset(table, 0, tableSize);
  if (start[17] == 0) return true;  // every length 0: symbol 0, no bits
  if (start[17] != 65536) return false;
  // A complete code of 8 symbols has no code longer than 7 bits.
  for (int len = LZX_ALIGNED_TABLE_BITS + 1; len <= LZX_MAX_CODE_LENGTH; ++len)
    if (codesOfLength[len] != 0) return false;
  uint32_t weight[LZX_ALIGNED_TABLE_BITS + 1];
  for (int len = 1; len <= LZX_ALIGNED_TABLE_BITS; ++len) {
    start[len] >>= 16 - LZX_ALIGNED_TABLE_BITS;
    weight[len] = 1u << (LZX_ALIGNED_TABLE_BITS - len);
  }
  for (int s = 0; s < LZX_ALIGNED_SYMBOLS; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    const uint32_t next = start[len] + weight[len];
    if (next > tableSize) return false;
    for (uint32_t i = start[len]; i < next; ++i) table[i] = static_cast<uint8_t>(s);
    start[len] = next;
  }
  return true;
}

void BuildFastTable(int count, const uint8_t* lengths, int fastBits, uint16_t* fast) {
  const uint32_t size = 1u << fastBits;
  uint32_t codesOfLength[LZX_MAX_CODE_LENGTH + 1] = {};
  for (int s = 0; s < count; ++s) ++codesOfLength[lengths[s]];
  if (codesOfLength[0] == static_cast<uint32_t>(count)) {
    for (uint32_t i = 0; i < size; ++i) fast[i] = 0;
    return;
  }
  // Canonical codes, left-aligned in 16 bits, as BuildDecodeTable assigns them.
  uint32_t next[LZX_MAX_CODE_LENGTH + 1];
  uint32_t code = 0;
  for (int len = 1; len <= LZX_MAX_CODE_LENGTH; ++len) {
    next[len] = code;
    code += codesOfLength[len] << (16 - len);
  }
  for (int s = 0; s < count; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    const uint32_t first = next[len] >> (16 - fastBits);
    next[len] += 1u << (16 - len);
    if (len > fastBits) {
      fast[first] = LZX_FAST_LONG;
      continue;
    }
    const uint16_t entry = static_cast<uint16_t>(len | s << LZX_FAST_SYMBOL_SHIFT);
    for (uint32_t i = first, e = first + (1u << (fastBits - len)); i < e; ++i) fast[i] = entry;
  }
}

bool ReadTreeLengths(LzxDecoder* decoder, int count, const uint8_t* previous, uint8_t* lengths) {
  uint8_t preLengths[LZX_PRETREE_SYMBOLS];
  int16_t preTable[1 << LZX_PRETREE_TABLE_BITS];
  LzxNode preNodes[LZX_PRETREE_NODES];
  for (int i = 0; i < LZX_PRETREE_SYMBOLS; ++i)
    preLengths[i] = static_cast<uint8_t>(ReadBits(decoder, 4));
  if (decoder->inputError) return false;
  if (!BuildDecodeTable(LZX_PRETREE_SYMBOLS, preLengths, LZX_PRETREE_TABLE_BITS, preTable,
                        preNodes))
    return false;

  // Decodes and consumes one pretree symbol; -1 on failure.
  auto decodePre = [&]() -> int {
    int sym = DecodeSymbol(decoder->bitBuffer, preTable, LZX_PRETREE_TABLE_BITS, preNodes,
                           LZX_PRETREE_NODES);
    if (sym < 0) {
      decoder->inputError = 1;
      return -1;
    }
    ConsumeBits(decoder, preLengths[sym]);
    return decoder->inputError ? -1 : sym;
  };

  int i = 0;
  while (i < count) {
    const int sym = decodePre();
    if (sym < 0) return false;
    if (sym <= 16) {
      lengths[i] = static_cast<uint8_t>((previous[i] - sym + 17) % 17);
      ++i;
      continue;
    }
    int run;
    int value = 0;
    if (sym == 17) {
      run = static_cast<int>(ReadBits(decoder, 4)) + 4;
    } else if (sym == 18) {
      run = static_cast<int>(ReadBits(decoder, 5)) + 20;
    } else {
      run = static_cast<int>(ReadBits(decoder, 1)) + 4;
      const int second = decodePre();
      if (second < 0) return false;
      // Truncating remainder: a second symbol of 17-19 can give a negative
      // value, stored as a length above 16 that the next build rejects.
      value = (previous[i] - second + 17) % 17;
    }
    if (run > count - i) run = count - i;
    for (int k = 0; k < run; ++k) lengths[i + k] = static_cast<uint8_t>(value);
    i += run;
  }
  return !decoder->inputError;
}

bool ReadMainAndLengthTrees(LzxDecoder* decoder) {
  const int slotSymbols = 8 * decoder->positionSlots;
  if (!ReadTreeLengths(decoder, LZX_NUM_CHARS, decoder->prevMainLengths, decoder->mainLengths))
    return false;
  if (!ReadTreeLengths(decoder, slotSymbols, decoder->prevMainLengths + LZX_NUM_CHARS,
                       decoder->mainLengths + LZX_NUM_CHARS))
    return false;
  if (!BuildDecodeTable(LZX_NUM_CHARS + slotSymbols, decoder->mainLengths, LZX_MAIN_TABLE_BITS,
                        decoder->mainTable, decoder->mainNodes))
    return false;
  BuildFastTable(LZX_NUM_CHARS + slotSymbols, decoder->mainLengths, LZX_MAIN_FAST_BITS,
                 decoder->mainFast);
  if (!ReadTreeLengths(decoder, LZX_LENGTH_SYMBOLS, decoder->prevLengthLengths,
                       decoder->lengthLengths))
    return false;
  if (!BuildDecodeTable(LZX_LENGTH_SYMBOLS, decoder->lengthLengths, LZX_LENGTH_TABLE_BITS,
                        decoder->lengthTable, decoder->lengthNodes))
    return false;
  BuildFastTable(LZX_LENGTH_SYMBOLS, decoder->lengthLengths, LZX_LENGTH_FAST_BITS,
                 decoder->lengthFast);
  return true;
}

bool ReadAlignedTree(LzxDecoder* decoder) {
  for (int i = 0; i < LZX_ALIGNED_SYMBOLS; ++i)
    decoder->alignedLengths[i] = static_cast<uint8_t>(ReadBits(decoder, 3));
  if (decoder->inputError) return false;
  if (!BuildAlignedTable(decoder->alignedLengths, decoder->alignedTable)) return false;
  for (int i = 0; i < (1 << LZX_ALIGNED_TABLE_BITS); ++i) {
    const uint8_t sym = decoder->alignedTable[i];
    decoder->alignedFast[i] = static_cast<uint8_t>(sym | decoder->alignedLengths[sym] << 3);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Verbatim and aligned offset blocks

namespace {

// Copies a match of `length` bytes from window offset `source` to `pos` in
// the fast region: no masking, the source may run on into the mirror. Copies
// behave as forward byte-by-byte copies (a match may overlap its own output);
// nothing past pos + length is written.
inline void CopyMatchFast(uint8_t* window, uint32_t pos, uint32_t source, uint32_t length) {
  uint8_t* dst = window + pos;
  const uint8_t* src = window + source;
  const int64_t distance = static_cast<int64_t>(pos) - static_cast<int64_t>(source);
  if (length <= 16) {
    for (uint32_t k = 0; k < length; ++k) dst[k] = src[k];
    return;
  }
  if (distance <= 0 || distance >= length) {
    // Source ahead of or clear of the output: every byte is read before it
    // is written, so loading everything before storing gives the same bytes.
    // Short copies use two overlapping moves that cover exactly `length`.
    if (length <= 8) {
      // 2 to 8 bytes without a branch on the length: 2-byte moves at both
      // ends, and 4-byte moves at both ends that go to a scratch buffer
      // (from a scratch source) when the match is shorter than 4.
      uint8_t scratch[8] = {};
      const bool wide = length >= 4;
      uint8_t* const dst4 = wide ? dst : scratch;
      const uint8_t* const src4 = wide ? src : scratch;
      const uint32_t tail4 = wide ? length - 4 : 0;
      uint16_t head2, tail2;
      uint32_t head4, last4;
      std::memcpy(&head2, src, 2);
      std::memcpy(&tail2, src + length - 2, 2);
      std::memcpy(&head4, src4, 4);
      std::memcpy(&last4, src4 + tail4, 4);
      std::memcpy(dst, &head2, 2);
      std::memcpy(dst + length - 2, &tail2, 2);
      std::memcpy(dst4, &head4, 4);
      std::memcpy(dst4 + tail4, &last4, 4);
    } else if (length <= 16) {
      uint64_t head, tail;
      std::memcpy(&head, src, 8);
      std::memcpy(&tail, src + length - 8, 8);
      std::memcpy(dst, &head, 8);
      std::memcpy(dst + length - 8, &tail, 8);
    } else {
      std::memmove(dst, src, length);
    }
  } else if (distance >= 8) {
    uint32_t k = 0;
    for (; k + 8 <= length; k += 8) {
      uint64_t chunk;
      std::memcpy(&chunk, src + k, 8);
      std::memcpy(dst + k, &chunk, 8);
    }
    for (; k < length; ++k) dst[k] = src[k];
  } else if (distance == 1) {
    std::memset(dst, src[0], length);
  } else {
    for (uint32_t k = 0; k < length; ++k) dst[k] = src[k];
  }
}

// Four 16-bit words of the stream from p, the first in the top bits; bytes at
// or past dataEnd read as 0.
inline uint64_t LoadWords64(const uint8_t* p, const uint8_t* dataEnd) {
  if (dataEnd - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    x = LittleEndian64(x);  // words w0..w3, w0 lowest
    x = x >> 32 | x << 32;  // w2 w3 w0 w1
    return (x & 0x0000FFFF0000FFFFull) << 16 | (x >> 16 & 0x0000FFFF0000FFFFull);
  }
  return uint64_t{LoadWord(p, dataEnd)} << 48 | uint64_t{LoadWord(p + 2, dataEnd)} << 32 |
         uint64_t{LoadWord(p + 4, dataEnd)} << 16 | LoadWord(p + 6, dataEnd);
}

// Decodes codes of a verbatim (kAligned false) or aligned offset block from
// window position `start` until the position reaches start + count. The
// guarded form masks every source byte and keeps the mirror of positions
// 0-256 up to date; the fast form does neither. Returns the position reached
// (beyond start + count when the last match runs past), or -1.
//
// The run reads the stream through a 64-bit buffer refilled four words at a
// time, but behaves exactly as the 16-bit reader: a code fails where that
// reader would find its input position at the end mark, and on return the
// record holds the buffer, count and input position that reader would hold
// after the same bits.
template <bool kAligned, bool kGuarded>
int32_t DecodeCodes(LzxDecoder* d, int32_t start, int32_t count) {
  if (d->inputError) return -1;
  // The 16-bit reader on entry: left0 + 16 valid bits (left0 is 1-16), input
  // loaded up to in0. After consuming c more bits it has loaded
  // w(c) = (c - left0 + 16) / 16 more words, and it fails a code once
  // in0 + 2 w(c) reaches inputEnd, that is once w(c) >= ceil((inputEnd - in0)
  // / 2) = k, or c >= 16 k + left0 - 16. Here c = loaded - avail, with
  // `loaded` the bits loaded since entry (counting the left0 + 16 held), so
  // the test is avail <= failAt, failAt = loaded - (16 k + left0 - 16); a
  // refill adds the same to avail and failAt.
  const int left0 = d->bitsLeft;
  const uint8_t* const in0 = d->inputPos;
  const ptrdiff_t toEnd = d->inputEnd - in0;
  const int k = toEnd > 0 ? static_cast<int>((toEnd + 1) / 2) : 0;
  int failAt = 32 - 16 * k;
  uint64_t bits = uint64_t{d->bitBuffer} << 32;
  int avail = left0 + 16;
  const uint8_t* in = in0;
  const uint8_t* const dataEnd = d->dataEnd;
  uint8_t* const window = d->window;
  const uint32_t windowSize = d->windowSize;
  const uint32_t mask = d->windowMask;
  const uint16_t* const mainFast = d->mainFast;
  uint32_t R0 = d->R0, R1 = d->R1, R2 = d->R2;
  uint32_t pos = static_cast<uint32_t>(start);
  const uint32_t stop = pos + static_cast<uint32_t>(count);
  int32_t result = -1;

  // Bits past the valid ones are either zero or the stream's own bits, so
  // OR-ing a fresh load over them is exact. Leaves 48 to 63 valid bits
  // (avail stays below 64, so the shift is defined).
#define LZX_REFILL()                           \
  do {                                         \
    bits |= LoadWords64(in, dataEnd) >> avail; \
    const int words_ = (63 - avail) >> 4;      \
    in += 2 * words_;                          \
    avail += 16 * words_;                      \
    failAt += 16 * words_;                     \
  } while (0)
#define LZX_CONSUME(n)  \
  do {                  \
    const int n_ = (n); \
    bits <<= n_;        \
    avail -= n_;        \
  } while (0)
#define LZX_AT_END() (avail <= failAt)

  // One main-tree code into `sym`: a one-load lookup, or a walk for codes
  // longer than the fast index. Checks the end mark, then consumes the code.
#define LZX_DECODE_MAIN()                                                                      \
  do {                                                                                         \
    const uint32_t entry_ = mainFast[bits >> (64 - LZX_MAIN_FAST_BITS)];                       \
    int codeLength_;                                                                           \
    if (entry_ != LZX_FAST_LONG) {                                                             \
      sym = static_cast<int>(entry_ >> LZX_FAST_SYMBOL_SHIFT);                                 \
      codeLength_ = static_cast<int>(entry_ & ((1u << LZX_FAST_SYMBOL_SHIFT) - 1));            \
    } else {                                                                                   \
      sym = DecodeSymbol(static_cast<uint32_t>(bits >> 32), d->mainTable, LZX_MAIN_TABLE_BITS, \
                         d->mainNodes, LZX_MAIN_NODES);                                        \
      if (sym < 0) {                                                                           \
        d->inputError = 1;                                                                     \
        goto done;                                                                             \
      }                                                                                        \
      codeLength_ = d->mainLengths[sym];                                                       \
    }                                                                                          \
    if (LZX_AT_END()) goto done;                                                               \
    LZX_CONSUME(codeLength_);                                                                  \
  } while (0)
#define LZX_PUT_LITERAL()                                                                        \
  do {                                                                                           \
    window[pos] = static_cast<uint8_t>(sym);                                                     \
    if (kGuarded && pos < LZX_MIRROR_SIZE) window[pos + windowSize] = static_cast<uint8_t>(sym); \
    ++pos;                                                                                       \
  } while (0)

  while (pos < stop) {
    // After a refill (48 bits or more) a literal leaves at least 32 bits: a
    // second code follows without one, and either code leaves the 16 bits a
    // length-tree code may need. Refilling unconditionally costs less than
    // a branch.
    LZX_REFILL();
    int sym;
    LZX_DECODE_MAIN();
    if (sym < LZX_NUM_CHARS) {
      LZX_PUT_LITERAL();
      if (pos >= stop) break;
      LZX_DECODE_MAIN();
      if (sym < LZX_NUM_CHARS) {
        LZX_PUT_LITERAL();
        continue;
      }
    }

    sym -= LZX_NUM_CHARS;
    uint32_t length = static_cast<uint32_t>(sym & 7);
    const int slot = sym >> 3;
    if (length == LZX_NUM_PRIMARY_LENGTHS) {
      const uint32_t lentry = d->lengthFast[bits >> (64 - LZX_LENGTH_FAST_BITS)];
      int lsym;
      int lbits;
      if (lentry != LZX_FAST_LONG) {
        lsym = static_cast<int>(lentry >> LZX_FAST_SYMBOL_SHIFT);
        lbits = static_cast<int>(lentry & ((1u << LZX_FAST_SYMBOL_SHIFT) - 1));
      } else {
        lsym = DecodeSymbol(static_cast<uint32_t>(bits >> 32), d->lengthTable,
                            LZX_LENGTH_TABLE_BITS, d->lengthNodes, LZX_LENGTH_NODES);
        if (lsym < 0) {
          d->inputError = 1;
          goto done;
        }
        lbits = d->lengthLengths[lsym];
      }
      if (LZX_AT_END()) goto done;
      LZX_CONSUME(lbits);
      length += static_cast<uint32_t>(lsym);
    }
    length += LZX_MIN_MATCH;

    uint32_t offset;
    if (slot == 0) {
      offset = R0;
    } else if (slot == 1) {
      offset = R1;
      R1 = R0;
      R0 = offset;
    } else if (slot == 2) {
      offset = R2;
      R2 = R0;
      R0 = offset;
    } else {
      const int footer = kLzxFooterBits[slot];
      offset = kLzxPositionBaseMinus2[slot];
      // A footer takes up to 17 bits (aligned: 14 verbatim and 7 aligned).
      if (avail < (kAligned ? 21 : 17)) LZX_REFILL();
      if (kAligned && footer >= 3) {
        if (footer > 3) {
          if (LZX_AT_END()) goto done;
          const int verbatimBits = footer - 3;
          offset += static_cast<uint32_t>(bits >> (64 - verbatimBits)) << 3;
          LZX_CONSUME(verbatimBits);
        }
        if (LZX_AT_END()) goto done;
        const uint32_t a = d->alignedFast[bits >> (64 - LZX_ALIGNED_TABLE_BITS)];
        LZX_CONSUME(static_cast<int>(a >> 3));
        offset += a & 7;
      } else if (footer > 0) {
        if (kAligned && LZX_AT_END()) goto done;
        offset += static_cast<uint32_t>(bits >> (64 - footer));
        LZX_CONSUME(footer);
      }
      R2 = R1;
      R1 = R0;
      R0 = offset;
    }

    if (kGuarded) {
      for (uint32_t i = 0; i < length; ++i, ++pos) {
        const uint8_t b = window[(pos - offset) & mask];
        window[pos] = b;
        if (pos < LZX_MIRROR_SIZE) window[pos + windowSize] = b;
      }
    } else {
      CopyMatchFast(window, pos, (pos - offset) & mask, length);
      pos += length;
    }
  }
  result = static_cast<int32_t>(pos);

done:
  // Back to the 16-bit reader's state after the bits consumed (it holds at
  // most 32 bits, which a refill guarantees here).
  if (avail < 32) LZX_REFILL();
  {
    const int consumed = static_cast<int>(8 * (in - in0)) + left0 + 16 - avail;
    const int words = (consumed - left0 + 16) >> 4;
    const int left = left0 + 16 * words - consumed;
    const int valid = left + 16;
    const uint32_t top = static_cast<uint32_t>(bits >> 32);
    d->bitBuffer = valid >= 32 ? top : top & ~(0xFFFFFFFFu >> valid);
    d->bitsLeft = static_cast<int8_t>(left);
    d->inputPos = in0 + 2 * words;
  }
#undef LZX_REFILL
#undef LZX_CONSUME
#undef LZX_AT_END
#undef LZX_DECODE_MAIN
#undef LZX_PUT_LITERAL
  d->R0 = R0;
  d->R1 = R1;
  d->R2 = R2;
  return result;
}

template <bool kAligned>
int32_t DecodeFast(LzxDecoder* d, int32_t start, int32_t count) {
  const int32_t reached = DecodeCodes<kAligned, false>(d, start, count);
  if (reached < 0) return -1;
  d->windowPos = static_cast<int32_t>(static_cast<uint32_t>(reached) & d->windowMask);
  return reached - (start + count);
}

template <bool kAligned>
int32_t DecodeCompressedRun(LzxDecoder* d, int32_t start, int32_t count) {
  if (start < LZX_MIRROR_SIZE) {
    const int32_t limit = count < LZX_MIRROR_SIZE - start ? count : LZX_MIRROR_SIZE - start;
    const int32_t reached = DecodeCodes<kAligned, true>(d, start, limit);
    if (reached < 0) {
      if (kAligned) d->inputError = 1;
      return -1;
    }
    d->windowPos = reached;
    count -= reached - start;
    if (count <= 0) return count;
    start = reached;
  }
  return DecodeFast<kAligned>(d, start, count);
}

}  // namespace

int32_t DecodeVerbatimGuarded(LzxDecoder* decoder, int32_t start, int32_t count) {
  return DecodeCodes<false, true>(decoder, start, count);
}
int32_t DecodeAlignedGuarded(LzxDecoder* decoder, int32_t start, int32_t count) {
  return DecodeCodes<true, true>(decoder, start, count);
}

int32_t DecodeVerbatimFast(LzxDecoder* decoder, int32_t start, int32_t count) {
  return DecodeFast<false>(decoder, start, count);
}
int32_t DecodeAlignedFast(LzxDecoder* decoder, int32_t start, int32_t count) {
  return DecodeFast<true>(decoder, start, count);
}

int32_t DecodeVerbatimRun(LzxDecoder* decoder, int32_t start, int32_t count) {
  return DecodeCompressedRun<false>(decoder, start, count);
}

int32_t DecodeAlignedRun(LzxDecoder* decoder, int32_t start, int32_t count) {
  return DecodeCompressedRun<true>(decoder, start, count);
}

// ---------------------------------------------------------------------------
// Uncompressed blocks

bool ReadUncompressedHeader(LzxDecoder* decoder) {
  // Giving back the most recently loaded word drops the unread bits of the
  // header's last word: the raw part starts at the next 16-bit boundary. The
  // step back never goes before the frame's data (it could when the reader
  // was not primed because fewer than four bytes were left).
  if (decoder->inputPos - decoder->dataStart < 2) return false;
  decoder->inputPos -= 2;
  if (decoder->inputPos >= decoder->dataEnd) return false;  // no byte of data left
  decoder->R0 = LoadLE32(decoder->inputPos, decoder->dataEnd);
  decoder->R1 = LoadLE32(decoder->inputPos + 4, decoder->dataEnd);
  decoder->R2 = LoadLE32(decoder->inputPos + 8, decoder->dataEnd);
  decoder->inputPos += 12;
  return true;
}

int32_t CopyUncompressedRun(LzxDecoder* decoder, int32_t start, int32_t count) {
  // Raw bytes must lie in the frame's data; a run that would need bytes past
  // it fails rather than copy absent bytes into the output.
  if (decoder->inputPos >= decoder->dataEnd || decoder->dataEnd - decoder->inputPos < count)
    return -1;
  uint8_t* window = decoder->window;
  std::memcpy(window + start, decoder->inputPos, static_cast<size_t>(count));
  if (start < LZX_MIRROR_SIZE) {
    const int32_t mirrorEnd = start + count < LZX_MIRROR_SIZE ? start + count : LZX_MIRROR_SIZE;
    std::memcpy(window + decoder->windowSize + start, window + start,
                static_cast<size_t>(mirrorEnd - start));
  }
  decoder->inputPos += count;
  decoder->windowPos =
      static_cast<int32_t>(static_cast<uint32_t>(start + count) & decoder->windowMask);
  return 0;
}

// ---------------------------------------------------------------------------
// The frame loop

int32_t DecodeLzxBlocks(LzxDecoder* decoder, int32_t requested) {
  int32_t total = 0;
  while (requested > 0) {
    if (decoder->blockState == LZX_STATE_HEADER_DUE) {
      if (decoder->e8HeaderPending) {
        decoder->e8HeaderPending = 0;
        if (ReadBits(decoder, 1) != 0) {
          const uint32_t high = ReadBits(decoder, 16);
          decoder->e8TranslationSize = high << 16 | ReadBits(decoder, 16);
        } else {
          decoder->e8TranslationSize = 0;
        }
      }
      if (decoder->blockType == LZX_BLOCKTYPE_UNCOMPRESSED) {
        if ((decoder->blockSize & 1) != 0 && decoder->inputPos < decoder->inputEnd)
          ++decoder->inputPos;  // pad byte after an odd-sized block
        decoder->blockType = LZX_BLOCKTYPE_NONE;
        PrimeBitBuffer(decoder);
      }
      decoder->blockType = static_cast<int32_t>(ReadBits(decoder, 3));
      int32_t size = static_cast<int32_t>(ReadBits(decoder, 8)) << 16;
      size |= static_cast<int32_t>(ReadBits(decoder, 8)) << 8;
      size |= static_cast<int32_t>(ReadBits(decoder, 8));
      decoder->blockSize = size;
      decoder->blockRemaining = size;
      if (decoder->blockType == LZX_BLOCKTYPE_ALIGNED && !ReadAlignedTree(decoder)) return -1;
      if (decoder->blockType == LZX_BLOCKTYPE_VERBATIM ||
          decoder->blockType == LZX_BLOCKTYPE_ALIGNED) {
        const int used = LZX_NUM_CHARS + 8 * decoder->positionSlots;
        std::memcpy(decoder->prevMainLengths, decoder->mainLengths, static_cast<size_t>(used));
        std::memcpy(decoder->prevLengthLengths, decoder->lengthLengths, LZX_LENGTH_SYMBOLS);
        if (!ReadMainAndLengthTrees(decoder)) return -1;
      } else if (decoder->blockType == LZX_BLOCKTYPE_UNCOMPRESSED) {
        if (!ReadUncompressedHeader(decoder)) return -1;
      } else {
        return -1;
      }
      decoder->blockState = LZX_STATE_IN_BLOCK;
    }

    while (decoder->blockRemaining > 0 && requested > 0) {
      const int32_t n = decoder->blockRemaining < requested ? decoder->blockRemaining : requested;
      const int32_t start = decoder->windowPos;
      if (static_cast<uint32_t>(start) + static_cast<uint32_t>(n) > decoder->windowSize) return -1;
      int32_t r;
      if (decoder->blockType == LZX_BLOCKTYPE_ALIGNED)
        r = DecodeAlignedRun(decoder, start, n);
      else if (decoder->blockType == LZX_BLOCKTYPE_VERBATIM)
        r = DecodeVerbatimRun(decoder, start, n);
      else
        r = CopyUncompressedRun(decoder, start, n);
      if (r != 0) return -1;
      decoder->blockRemaining -= n;
      requested -= n;
      total += n;
    }
    if (decoder->blockRemaining == 0) decoder->blockState = LZX_STATE_HEADER_DUE;
  }
  CopyFrameToOutput(decoder, static_cast<uint32_t>(total));
  return total;
}

// ---------------------------------------------------------------------------
// Frames, output and E8 translation

int DecodeLzxFrame(LzxDecoder* decoder, uint32_t requested, const uint8_t* data,
                   uint32_t dataLength, uint8_t* output, uint32_t /*outputSize*/,
                   uint32_t* produced) {
  static const uint8_t kNoData[1] = {0};
  if (data == nullptr) {  // an empty frame may come without a buffer
    data = kNoData;
    dataLength = 0;
  }
  decoder->inputPos = data;
  decoder->inputEnd = data + dataLength + 4;
  decoder->dataStart = data;
  decoder->dataEnd = data + dataLength;
  decoder->output = output;
  decoder->frameStart = decoder->windowPos;
  int32_t result = -1;
  // A frame longer than the window cannot be handed out from it.
  if (requested <= decoder->windowSize) {
    PrimeBitBuffer(decoder);
    result = DecodeLzxBlocks(decoder, static_cast<int32_t>(requested));
  }
  ++decoder->framesDecoded;
  if (result < 0) {
    *produced = 0;
    return 1;
  }
  *produced = requested;
  return 0;
}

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
    x = LittleEndian64(x) ^ 0xE8E8E8E8E8E8E8E8ull;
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

void ResetLzxDecoder(LzxDecoder* decoder) {
  const size_t used = LZX_NUM_CHARS + 8u * decoder->positionSlots;
  std::memset(decoder->mainLengths, 0, used);
  std::memset(decoder->prevMainLengths, 0, used);
  std::memset(decoder->lengthLengths, 0, LZX_LENGTH_SYMBOLS);
  std::memset(decoder->prevLengthLengths, 0, LZX_LENGTH_SYMBOLS);
  decoder->R0 = decoder->R1 = decoder->R2 = 1;
  decoder->windowPos = 0;
  decoder->blockState = LZX_STATE_HEADER_DUE;
  decoder->blockRemaining = 0;
  decoder->blockType = LZX_BLOCKTYPE_NONE;
  decoder->e8HeaderPending = 1;
  decoder->e8TranslationSize = 0;
  decoder->inputError = 0;
  decoder->e8Position = 0;
  decoder->framesDecoded = 0;
}

}  // namespace lzxref

// LZX creation, reset, frames, block headers and block decoding.
//
// Runs of verbatim and aligned offset blocks decode window positions 0-256
// with the guarded decoder (masked sources, mirror writes) and all others
// with the fast one. The fast one has an inner loop that runs while the input
// is at least 32 bytes from its end and the run at least 260 bytes from its
// end: there no code can meet the end mark and no match can pass the run, so
// it tests neither, refills once for up to three codes, loads input
// unchecked and copies short matches with one 8-byte store. The careful loop
// after it tests both before every code.
#include <cstddef>
#include <cstring>

#include "decoders/lzx/lzx_decoder.h"
#include "decoders/lzx/lzx_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Creation, release and reset

bool InitLzxDecoder(LzxDecoder* decoder, uint32_t windowSize, DecoderAlloc pfnalloc,
                    DecoderFree pfnfree) {
  std::memset(decoder, 0, sizeof(*decoder));
  decoder->pfnalloc = pfnalloc;
  decoder->pfnfree = pfnfree;
  decoder->windowSize = windowSize;
  decoder->windowMask = windowSize - 1;
  if (windowSize < LZX_MIN_WINDOW || windowSize > LZX_MAX_WINDOW ||
      (windowSize & (windowSize - 1)) != 0)
    return false;
  decoder->positionSlots = static_cast<uint8_t>(CountPositionSlots(windowSize));
  decoder->window = static_cast<uint8_t*>(pfnalloc(windowSize + LZX_WINDOW_EXTRA));
  if (decoder->window == nullptr) return false;
  // Zero-filled so that, until the first reset, offsets reaching before the
  // folder's first byte copy zeros, never memory left over by the process.
  std::memset(decoder->window, 0, windowSize + LZX_WINDOW_EXTRA);
  ResetLzxDecoder(decoder);
  return true;
}

void FreeLzxWindow(LzxDecoder* decoder) {
  if (decoder->window != nullptr) {
    decoder->pfnfree(decoder->window);
    decoder->window = nullptr;
  }
}

void ClearLzxWindow(LzxDecoder* decoder, uint32_t bytes) {
  if (bytes > decoder->windowSize) bytes = decoder->windowSize;
  std::memset(decoder->window, 0, bytes);
  std::memset(decoder->window + decoder->windowSize, 0, LZX_WINDOW_EXTRA);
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

// ---------------------------------------------------------------------------
// Input

namespace {

// Starts the bit reader at inputPos after an uncompressed block (or at a
// frame's start outside one). With fewer than four bytes before the end mark
// the word reader is not started afresh: it goes on with the bits it held when
// the uncompressed block's header was read, loading from inputPos.
void RestartBitReader(LzxDecoder* decoder) {
  if (decoder->inputEnd - decoder->inputPos >= 4)
    LzxStartReader(decoder->reader, decoder->inputPos, decoder->inputEnd);
  else
    LzxResumeReader(decoder->reader, decoder->inputPos, decoder->inputEnd);
}

}  // namespace

void SetLzxInput(LzxDecoder* decoder, const uint8_t* data, uint32_t length) {
  decoder->inputPos = data;
  decoder->dataStart = data;
  decoder->dataEnd = data + length;
  decoder->inputEnd = data + length + 4;
  // Inside an uncompressed block the raw bytes continue at the frame's first
  // byte; the reader is started when the block ends.
  if (decoder->blockType != LZX_BLOCKTYPE_UNCOMPRESSED)
    LzxStartReader(decoder->reader, data, decoder->inputEnd);
}

// ---------------------------------------------------------------------------
// Uncompressed blocks

bool ReadUncompressedHeader(LzxDecoder* decoder) {
  LzxBitReader& r = decoder->reader;
  if (r.avail < 32) LzxRefill(r, decoder->dataEnd);
  // The word reader's state after the header: it has consumed `consumed`
  // bits since it was last started, made `words` loads, and holds `held`
  // bits (17-32). Its input position less the most recently loaded word is
  // the first 16-bit boundary after the header's last bit: the raw part
  // starts there (a whole word is skipped when the header ends on one).
  const int consumed = static_cast<int>(8 * (r.in - r.anchor)) + r.anchorBits - r.avail;
  const int words = (consumed + 32 - r.anchorBits) >> 4;
  const int held = r.anchorBits + 16 * words - consumed;
  const uint8_t* const wordPos = r.anchor + 2 * words;
  // The bits held stay for a reader that cannot be started afresh after the
  // block (RestartBitReader).
  r.bits &= ~(~0ull >> held);
  r.avail = held;
  r.anchorBits = held;
  // The step back never goes before the frame's data.
  if (wordPos - decoder->dataStart < 2) return false;
  const uint8_t* p = wordPos - 2;
  if (p >= decoder->dataEnd) return false;  // no byte of data left
  const uint8_t* const end = decoder->dataEnd;
  auto le32 = [end](const uint8_t* q) {
    return LzxLoadWord(q, end) | LzxLoadWord(q + 2, end) << 16;
  };
  decoder->R0 = le32(p);
  decoder->R1 = le32(p + 4);
  decoder->R2 = le32(p + 8);
  decoder->inputPos = p + 12;
  return true;
}

namespace {

bool CopyUncompressedRun(LzxDecoder* decoder, int32_t start, int32_t count) {
  // Raw bytes must lie in the frame's data; a run that would need bytes past
  // it fails rather than copy absent bytes into the output.
  if (decoder->inputPos >= decoder->dataEnd || decoder->dataEnd - decoder->inputPos < count)
    return false;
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
  return true;
}

// ---------------------------------------------------------------------------
// Verbatim and aligned offset blocks

// Copies a match of `length` bytes from window offset `source` to `pos` in
// the fast region: no masking, the source may run on into the mirror. The
// result is that of a forward byte-by-byte copy (a match may overlap its own
// output); nothing past pos + length is left changed.
inline void CopyMatchFast(uint8_t* window, uint32_t pos, uint32_t source, uint32_t length) {
  uint8_t* dst = window + pos;
  const uint8_t* src = window + source;
#if defined(__SSE2__)
  // Longer than 8 bytes from a source that does not start 0 to 15 bytes
  // before the position (pos - source, unsigned, below 16): 16-byte pieces in
  // order, two at least, without a branch on the length up to 32. Each piece
  // is loaded before it is stored. A byte of the match is loaded either from
  // where no piece has stored yet, or (a source 16 or more bytes behind) from
  // an earlier piece's store of the new value that a forward copy reads there
  // too, so the match comes out right. The pieces may store up to 31 bytes
  // past the match; those are loaded first and stored back after it. The
  // window's extra bytes take what this loads and stores past a match that
  // runs into the mirror.
  if (length > 8 && pos - source >= 16) {
    const __m128i past0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + length));
    const __m128i past1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + length + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)));
    for (uint32_t k = 32; k < length; k += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + length), past0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + length + 16), past1);
    return;
  }
#endif
  const int64_t distance = static_cast<int64_t>(pos) - static_cast<int64_t>(source);
  if (distance <= 0 || distance >= length) {
    // Source ahead of or clear of the output: every byte is read before it
    // is written, so loading everything before storing gives the same bytes.
    // Short copies use two overlapping moves that cover exactly `length`.
    if (length <= 8) {
      // 2 to 8 bytes without a branch on the length (short matches are the
      // most common and their lengths random): 2-byte moves at both ends, and
      // 4-byte moves at both ends that go to a scratch buffer (from a scratch
      // source) when the match is shorter than 4.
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
    // Each 8-byte step reads bytes at least 8 behind the write, all written
    // by earlier steps.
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

// What the fast loop needs of each match symbol (main symbol - 256, that is
// position slot * 8 + length header), in one word: bits 0-3 the match length
// before any length-tree code (header + 2; kLengthCodeFollows when one
// follows), bits 4-8 the footer's plain bits (LzxVerbatimFooterBitsOf),
// bits 9-10 the repeated offset of slots 0-2, bits 11-31 the position base
// - 2 of slots 3 and up (never 0: an explicit offset is any word from
// kExplicitOffset up; from kAlignedCodeFollows up, slot 8 and up, an aligned
// offset block's footer ends in an aligned code).
struct MatchInfoTable {
  uint32_t value[LZX_MAIN_MAX_SYMBOLS - LZX_NUM_CHARS];
};

constexpr uint32_t kMatchLengthMask = 15;
constexpr uint32_t kLengthCodeFollows = LZX_NUM_PRIMARY_LENGTHS + LZX_MIN_MATCH;
constexpr int kPlainFooterShift = 4;
constexpr uint32_t kRepeatedOffset1 = 1u << 9;
constexpr uint32_t kRepeatedOffset2 = 2u << 9;
constexpr int kBaseShift = 11;
constexpr uint32_t kExplicitOffset = 1u << kBaseShift;
constexpr uint32_t kAlignedCodeFollows = (16u - 2) << kBaseShift;

constexpr MatchInfoTable MakeMatchInfoTable(bool aligned) {
  MatchInfoTable t{};
  for (int slot = 0; slot < (LZX_MAIN_MAX_SYMBOLS - LZX_NUM_CHARS) / 8; ++slot) {
    const uint32_t plain = static_cast<uint32_t>(LzxVerbatimFooterBitsOf(slot, aligned));
    const uint32_t high =
        slot < 3 ? static_cast<uint32_t>(slot) << 9 : (LzxPositionBaseOf(slot) - 2) << kBaseShift;
    for (uint32_t header = 0; header < 8; ++header)
      t.value[slot * 8 + header] = high | plain << kPlainFooterShift | (header + LZX_MIN_MATCH);
  }
  return t;
}

constexpr MatchInfoTable kVerbatimMatchInfo = MakeMatchInfoTable(false);
constexpr MatchInfoTable kAlignedMatchInfo = MakeMatchInfoTable(true);
static_assert(kVerbatimMatchInfo.value[3 * 8] >= kExplicitOffset, "slot 3 is explicit");
static_assert((kVerbatimMatchInfo.value[LZX_NUM_PRIMARY_LENGTHS] & kMatchLengthMask) ==
                  kLengthCodeFollows,
              "header 7, where a length-tree code follows, has its own length field");
static_assert(kVerbatimMatchInfo.value[7 * 8 + 7] < kAlignedCodeFollows &&
                  kVerbatimMatchInfo.value[8 * 8] >= kAlignedCodeFollows,
              "aligned codes from slot 8 (footer of 3 bits) up");
static_assert((kVerbatimMatchInfo.value[LZX_MAIN_MAX_SYMBOLS - LZX_NUM_CHARS - 1] >> kBaseShift) ==
                  1966080 - 2,
              "the last slot's base (slot 49: 1966080) fits in 21 bits");
// A main table entry's length field holds a code of up to LZX_MAIN_TABLE_BITS
// bits and a footer of up to 17.
static_assert(LZX_MAIN_TABLE_BITS + 17 <= LZX_ENTRY_LENGTH_MASK, "entry lengths fit");

// Decodes codes of a verbatim (kAligned false) or aligned offset block from
// window position `start` until the position reaches start + count. The
// guarded form masks every source byte and keeps the mirror of positions
// 0-256 up to date; the fast form does neither. Returns the position reached
// (beyond start + count when the last match runs past), or -1. A code fails
// when the input is exhausted before it (LzxAtEnd); the reader's state is
// stored back either way.
template <bool kAligned, bool kGuarded>
__attribute__((always_inline)) inline int32_t DecodeCodes(LzxDecoder* d, int32_t start,
                                                          int32_t count) {
  if (d->inputError) return -1;
  uint64_t bits = d->reader.bits;
  int avail = d->reader.avail;
  int failAt = d->reader.failAt;
  const uint8_t* in = d->reader.in;
  const uint8_t* const dataEnd = d->dataEnd;
  uint8_t* const window = d->window;
  const uint32_t windowSize = d->windowSize;
  const uint32_t mask = d->windowMask;
  const uint16_t* const mainTable = d->mainTable;
  const uint16_t* const lengthTable = d->lengthTable;
  constexpr int mainShift = 64 - LZX_MAIN_TABLE_BITS;
  constexpr int lengthShift = 64 - LZX_LENGTH_TABLE_BITS;
  const uint8_t* const extraBits =
      kAligned ? kLzxAlignedExtraBits.bits : kLzxVerbatimExtraBits.bits;
  const uint32_t* const matchInfo = kAligned ? kAlignedMatchInfo.value : kVerbatimMatchInfo.value;
  uint32_t R0 = d->R0, R1 = d->R1, R2 = d->R2;
  uint32_t pos = static_cast<uint32_t>(start);
  const uint32_t stop = pos + static_cast<uint32_t>(count);
  int32_t result = -1;

#define LZX_REFILL_WITH(load)             \
  do {                                    \
    bits |= (load) >> avail;              \
    const int words_ = (63 - avail) >> 4; \
    in += 2 * words_;                     \
    avail += 16 * words_;                 \
    failAt += 16 * words_;                \
  } while (0)
#define LZX_REFILL() LZX_REFILL_WITH(LzxLoadWords64(in, dataEnd))
  // The fast loop's refill leaves failAt alone: it moves 8 bits per input
  // byte consumed, so it is brought up to date once when the loop ends.
  // With avail = 16a + b (0-63), (63 - avail) >> 4 = 3 - a words are taken:
  // avail becomes 48 + b, and the input moves 2 * (3 - a) bytes. It reads
  // only the low 6 bits of avail (see LZX_CONSUME_ENTRY) and leaves avail
  // exact. All 64 bits of the buffer are then the stream's next bits, 48-63
  // of them counted: a code may be looked up as long as at most 52 bits (48
  // for a code longer than the table's index) have been consumed since.
#define LZX_REFILL_FAST()                                \
  do {                                                   \
    bits |= LzxLoadWords64Unchecked(in) >> (avail & 63); \
    in += ((avail ^ 63) >> 3) & 6;                       \
    avail = (avail & 15) | 48;                           \
  } while (0)
#define LZX_CONSUME(n)  \
  do {                  \
    const int n_ = (n); \
    bits <<= n_;        \
    avail -= n_;        \
  } while (0)
#define LZX_AT_END() (avail <= failAt)
  // One main-tree code into `sym`: a one-load lookup (less the footer bits
  // the entry includes, which this form reads on its own), or the canonical
  // decode for codes longer than the table's index. kCheck: test the end
  // mark before consuming it.
#define LZX_DECODE_MAIN(kCheck)                                    \
  do {                                                             \
    uint32_t entry_ = mainTable[bits >> mainShift];                \
    if (entry_ == LZX_ENTRY_LONG)                                  \
      entry_ = LzxDecodeLong(bits, d->mainShape, d->mainSorted);   \
    else                                                           \
      entry_ -= extraBits[entry_ >> LZX_ENTRY_SYMBOL_SHIFT];       \
    if ((kCheck) && LZX_AT_END()) goto done;                       \
    LZX_CONSUME(static_cast<int>(entry_ & LZX_ENTRY_LENGTH_MASK)); \
    sym = static_cast<int>(entry_ >> LZX_ENTRY_SYMBOL_SHIFT);      \
  } while (0)
  // The fast loop's form, in two steps: the table load into `next`, then
  // `entry` (its length field the bits it takes, a match's footer bits
  // included, see LzxMainExtraBits) and `sym` from it, with the bits as they
  // were at the load; nothing consumed. A literal's entry (below 256 <<
  // LZX_ENTRY_SYMBOL_SHIFT) is told apart with one compare, which also leads
  // to the long-code test for the others.
#define LZX_LOOKUP_NEXT() (next = mainTable[bits >> mainShift])
#define LZX_TAKE_NEXT()                                         \
  do {                                                          \
    entry = next;                                               \
    if (entry >= (LZX_NUM_CHARS << LZX_ENTRY_SYMBOL_SHIFT) &&   \
        __builtin_expect(entry == LZX_ENTRY_LONG, 0)) {         \
      entry = LzxDecodeLong(bits, d->mainShape, d->mainSorted); \
      entry += extraBits[entry >> LZX_ENTRY_SYMBOL_SHIFT];      \
    }                                                           \
    sym = static_cast<int>(entry >> LZX_ENTRY_SYMBOL_SHIFT);    \
  } while (0)
#define LZX_DECODE_MAIN_FAST() \
  do {                         \
    LZX_LOOKUP_NEXT();         \
    LZX_TAKE_NEXT();           \
  } while (0)
  // Consumes the bits of `entry`. The entry's length field is its low 6
  // bits, which is all a 64-bit shift takes of its count, so the compiler
  // shifts by the entry itself: nothing lies between the table load and the
  // next code's lookup but this shift. avail is lowered by the whole entry:
  // its low 6 bits stay right (the symbol lies above them), the refill reads
  // no others, and whatever tests avail before the next refill masks it.
#define LZX_CONSUME_ENTRY()           \
  do {                                \
    bits <<= (entry & 63);            \
    avail -= static_cast<int>(entry); \
  } while (0)
  // The start of a code in the fast loop whatever its kind: a refill, the
  // bits before the code kept for a match's footer, the code consumed and
  // the next code looked up.
#define LZX_START_CODE() \
  do {                   \
    LZX_REFILL_FAST();   \
    codeBits = bits;     \
    LZX_CONSUME_ENTRY(); \
    LZX_LOOKUP_NEXT();   \
  } while (0)
#define LZX_PUT_LITERAL()                                                                        \
  do {                                                                                           \
    window[pos] = static_cast<uint8_t>(sym);                                                     \
    if (kGuarded && pos < LZX_MIRROR_SIZE) window[pos + windowSize] = static_cast<uint8_t>(sym); \
    ++pos;                                                                                       \
  } while (0)
  // The match whose main symbol is `sym` (256 or more): length, offset,
  // repeated offsets, copy. kCheck as above; the footer has its bits (a
  // refill before it when fewer than 21 remain).
#define LZX_MATCH(kCheck, REFILL, COPY)                                            \
  do {                                                                             \
    sym -= LZX_NUM_CHARS;                                                          \
    uint32_t length = static_cast<uint32_t>(sym & 7);                              \
    const int slot = sym >> 3;                                                     \
    if (length == LZX_NUM_PRIMARY_LENGTHS) {                                       \
      uint32_t lentry_ = lengthTable[bits >> lengthShift];                         \
      if (lentry_ == LZX_ENTRY_LONG)                                               \
        lentry_ = LzxDecodeLong(bits, d->lengthShape, d->lengthSorted);            \
      if ((kCheck) && LZX_AT_END()) goto done;                                     \
      LZX_CONSUME(static_cast<int>(lentry_ & LZX_ENTRY_LENGTH_MASK));              \
      length += lentry_ >> LZX_ENTRY_SYMBOL_SHIFT;                                 \
    }                                                                              \
    length += LZX_MIN_MATCH;                                                       \
    uint32_t offset;                                                               \
    if (slot == 0) {                                                               \
      offset = R0;                                                                 \
    } else if (slot == 1) {                                                        \
      offset = R1;                                                                 \
      R1 = R0;                                                                     \
      R0 = offset;                                                                 \
    } else if (slot == 2) {                                                        \
      offset = R2;                                                                 \
      R2 = R0;                                                                     \
      R0 = offset;                                                                 \
    } else {                                                                       \
      const int footer = kLzxFooterBits[slot];                                     \
      offset = kLzxPositionBaseMinus2[slot];                                       \
      /* A footer takes up to 17 bits (aligned: 14 verbatim and 7 aligned). */     \
      if (avail < (kAligned ? 21 : 17)) REFILL();                                  \
      if (kAligned && footer >= 3) {                                               \
        if (footer > 3) {                                                          \
          if ((kCheck) && LZX_AT_END()) goto done;                                 \
          const int verbatimBits = footer - 3;                                     \
          offset += static_cast<uint32_t>(bits >> (64 - verbatimBits)) << 3;       \
          LZX_CONSUME(verbatimBits);                                               \
        }                                                                          \
        if ((kCheck) && LZX_AT_END()) goto done;                                   \
        const uint32_t a = d->alignedTable[bits >> (64 - LZX_ALIGNED_TABLE_BITS)]; \
        LZX_CONSUME(static_cast<int>(a >> 3));                                     \
        offset += a & 7;                                                           \
      } else if (footer > 0) {                                                     \
        if (kAligned && (kCheck) && LZX_AT_END()) goto done;                       \
        offset += static_cast<uint32_t>(bits >> (64 - footer));                    \
        LZX_CONSUME(footer);                                                       \
      }                                                                            \
      R2 = R1;                                                                     \
      R1 = R0;                                                                     \
      R0 = offset;                                                                 \
    }                                                                              \
    if (kGuarded) {                                                                \
      for (uint32_t i = 0; i < length; ++i, ++pos) {                               \
        const uint8_t b = window[(pos - offset) & mask];                           \
        window[pos] = b;                                                           \
        if (pos < LZX_MIRROR_SIZE) window[pos + windowSize] = b;                   \
      }                                                                            \
    } else {                                                                       \
      COPY(length, offset);                                                        \
    }                                                                              \
  } while (0)
  // The fast loop's match after its code was consumed: `codeBits` holds the
  // bits before it (`entry`: the code, and unless a length-tree code
  // follows, the footer's plain bits) and `next` the entry looked up after
  // it, which stands unless a length-tree code or an aligned code follows.
  // A refill came before the code (at most 37 bits are consumed before the
  // next code: a code and footer taken at once and an aligned code). After a
  // code and a length-tree code (32 bits at most), a second refill unless 33
  // bits (aligned: 37) remain covers the footer and the next code. Explicit
  // offsets (the common case) are tested first.
#define LZX_MATCH_FAST()                                                                       \
  do {                                                                                         \
    const uint32_t info_ = matchInfo[sym - LZX_NUM_CHARS];                                     \
    uint32_t length = info_ & kMatchLengthMask;                                                \
    const uint32_t plain_ = info_ >> kPlainFooterShift & 31;                                   \
    uint32_t footer_;                                                                          \
    /* Told from the symbol rather than `length`, one load earlier. */                         \
    if (__builtin_expect((sym & 7) != LZX_NUM_PRIMARY_LENGTHS, 1)) {                           \
      /* (64 - the entry's bits) & 63, the entry taken whole as for the shift. */              \
      footer_ = static_cast<uint32_t>(codeBits >> ((0u - entry) & 63)) & ((1u << plain_) - 1); \
    } else {                                                                                   \
      uint32_t lentry_ = lengthTable[bits >> lengthShift];                                     \
      if (lentry_ == LZX_ENTRY_LONG)                                                           \
        lentry_ = LzxDecodeLong(bits, d->lengthShape, d->lengthSorted);                        \
      LZX_CONSUME(static_cast<int>(lentry_ & LZX_ENTRY_LENGTH_MASK));                          \
      length += lentry_ >> LZX_ENTRY_SYMBOL_SHIFT;                                             \
      if ((avail & 63) < (kAligned ? 37 : 33)) LZX_REFILL_FAST();                              \
      /* Two shifts so that a footer of 0 bits reads 0. */                                     \
      footer_ = static_cast<uint32_t>(bits >> 1 >> (63 - plain_));                             \
      LZX_CONSUME(static_cast<int>(plain_));                                                   \
      LZX_LOOKUP_NEXT();                                                                       \
    }                                                                                          \
    uint32_t offset;                                                                           \
    if (__builtin_expect(info_ >= kExplicitOffset, 1)) {                                       \
      offset = info_ >> kBaseShift;                                                            \
      if (kAligned && info_ >= kAlignedCodeFollows) {                                          \
        const uint32_t a = d->alignedTable[bits >> (64 - LZX_ALIGNED_TABLE_BITS)];             \
        LZX_CONSUME(static_cast<int>(a >> 3));                                                 \
        offset += footer_ << 3 | (a & 7);                                                      \
        LZX_LOOKUP_NEXT();                                                                     \
      } else {                                                                                 \
        offset += footer_;                                                                     \
      }                                                                                        \
      R2 = R1;                                                                                 \
      R1 = R0;                                                                                 \
      R0 = offset;                                                                             \
    } else if (info_ < kRepeatedOffset1) {                                                     \
      offset = R0;                                                                             \
    } else if (info_ < kRepeatedOffset2) {                                                     \
      offset = R1;                                                                             \
      R1 = R0;                                                                                 \
      R0 = offset;                                                                             \
    } else {                                                                                   \
      offset = R2;                                                                             \
      R2 = R0;                                                                                 \
      R0 = offset;                                                                             \
    }                                                                                          \
    /* The next code's entry, before the copy and its branches. */                             \
    LZX_TAKE_NEXT();                                                                           \
    LZX_COPY_TAIL(length, offset);                                                             \
  } while (0)
#define LZX_COPY_EXACT(length, offset)                           \
  do {                                                           \
    CopyMatchFast(window, pos, (pos - (offset)) & mask, length); \
    pos += (length);                                             \
  } while (0)
  // The fast loop keeps the 8 bytes before the position in `last8` (first
  // byte lowest). A match of up to 8 bytes becomes one 8-byte load and one
  // 8-byte store that ends where the match ends, the bytes before the match
  // written again with their own values and none after it touched (bytes
  // ahead of the position may still be read, through offsets that wrap
  // around the window), unless its source starts 0 to 7 bytes before the
  // position (pos - source, unsigned, below 8). Any other source is 8 or
  // more bytes behind or lies ahead (an offset that wraps around the window,
  // as common as any far offset once a folder is longer than the window; its
  // load may run on into the mirror): no byte the load reads is one the
  // match writes before reading it.
#define LZX_COPY_TAIL(length, offset)                   \
  do {                                                  \
    const uint32_t source_ = (pos - (offset)) & mask;   \
    if ((length) <= 8 && pos - source_ >= 8u) {         \
      uint64_t m_;                                      \
      std::memcpy(&m_, window + source_, 8);            \
      m_ = LzxLittleEndian64(m_);                       \
      const uint32_t k_ = 8 * (length);                 \
      last8 = last8 >> (k_ - 8) >> 8 | m_ << (64 - k_); \
      const uint64_t out_ = LzxLittleEndian64(last8);   \
      std::memcpy(window + pos + (length)-8, &out_, 8); \
      pos += (length);                                  \
    } else {                                            \
      CopyMatchFast(window, pos, source_, length);      \
      pos += (length);                                  \
      std::memcpy(&last8, window + pos - 8, 8);         \
      last8 = LzxLittleEndian64(last8);                 \
    }                                                   \
  } while (0)
#define LZX_PUT_LITERAL_TAIL()                             \
  do {                                                     \
    last8 = last8 >> 8 | static_cast<uint64_t>(sym) << 56; \
    window[pos] = static_cast<uint8_t>(sym);               \
    ++pos;                                                 \
  } while (0)

  if (!kGuarded && stop - pos >= 260 && dataEnd - in >= 32) {
    uint64_t last8;
    std::memcpy(&last8, window + pos - 8, 8);
    last8 = LzxLittleEndian64(last8);
    // Fast loop: at least 32 bytes of input left at the top of an iteration
    // (an iteration consumes at most 85 bits and refills at most three
    // times, each moving the input by at most 6 bytes and loading 8, so it
    // reads at most 26 bytes: no code meets the end mark, every load is in
    // the data) and at least 260 bytes of the run (an iteration writes at
    // most three literals, or two and a match of 257).
    const uint8_t* const fastIn = in;
    const uint8_t* const inLimit = dataEnd - 32;
    const uint32_t posLimit = stop - 260;
    // Each iteration starts with its first code's entry looked up (entry,
    // sym: nothing consumed) and ends by looking up the next one, after a
    // match before its copy. The refill, the first code's consumption and
    // the lookup after it are the same for a literal and a match (unless a
    // length-tree or an aligned code follows, when the match looks up
    // again), so they come before the branch on the code's kind: when that
    // branch is mispredicted, the next entry is on its way already. The
    // refill is done while the first code's entry is loaded; three literals
    // take at most 48 bits, so the code after them can be looked up without
    // another. A match after one or two literals has a refill of its own.
    int sym;
    uint32_t entry, next;
    uint64_t codeBits;
    LZX_REFILL_FAST();
    LZX_DECODE_MAIN_FAST();
    while (pos <= posLimit && in <= inLimit) {
      LZX_START_CODE();
      if (sym < LZX_NUM_CHARS) {
        LZX_PUT_LITERAL_TAIL();
        LZX_TAKE_NEXT();
        if (sym < LZX_NUM_CHARS) {
          LZX_CONSUME_ENTRY();
          LZX_PUT_LITERAL_TAIL();
          LZX_DECODE_MAIN_FAST();
          if (sym < LZX_NUM_CHARS) {
            LZX_CONSUME_ENTRY();
            LZX_PUT_LITERAL_TAIL();
            LZX_DECODE_MAIN_FAST();
            continue;
          }
        }
        LZX_START_CODE();
      }
      LZX_MATCH_FAST();
    }
    avail &= 63;  // exact again for the careful loop
    failAt += static_cast<int>(8 * (in - fastIn));
  }

  // Careful loop: the end mark before every code, the run's end after every
  // literal.
  while (pos < stop) {
    // After a refill (48 bits or more) a literal leaves at least 32 bits: a
    // second code follows without one, and either code leaves the 16 bits a
    // length-tree code may need.
    LZX_REFILL();
    int sym;
    LZX_DECODE_MAIN(true);
    if (sym < LZX_NUM_CHARS) {
      LZX_PUT_LITERAL();
      if (pos >= stop) break;
      LZX_DECODE_MAIN(true);
      if (sym < LZX_NUM_CHARS) {
        LZX_PUT_LITERAL();
        continue;
      }
    }
    LZX_MATCH(true, LZX_REFILL, LZX_COPY_EXACT);
  }
  result = static_cast<int32_t>(pos);

done:
#undef LZX_REFILL_WITH
#undef LZX_REFILL
#undef LZX_REFILL_FAST
#undef LZX_CONSUME
#undef LZX_AT_END
#undef LZX_DECODE_MAIN
#undef LZX_DECODE_MAIN_FAST
#undef LZX_LOOKUP_NEXT
#undef LZX_TAKE_NEXT
#undef LZX_CONSUME_ENTRY
#undef LZX_START_CODE
#undef LZX_PUT_LITERAL
#undef LZX_MATCH
#undef LZX_MATCH_FAST
#undef LZX_COPY_EXACT
#undef LZX_COPY_TAIL
#undef LZX_PUT_LITERAL_TAIL
  d->reader.bits = bits;
  d->reader.avail = avail;
  d->reader.failAt = failAt;
  d->reader.in = in;
  d->R0 = R0;
  d->R1 = R1;
  d->R2 = R2;
  return result;
}

// The unguarded decoder, also compiled for processors with BMI2 (shifts by a
// count in any register, which the decoder makes several of per code) and
// chosen at run time where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__BMI2__)
template <bool kAligned>
__attribute__((target("bmi2"))) int32_t DecodeCodesBmi2(LzxDecoder* d, int32_t start,
                                                        int32_t count) {
  return DecodeCodes<kAligned, false>(d, start, count);
}

bool HasBmi2() {
  static const bool has = __builtin_cpu_supports("bmi2");
  return has;
}

template <bool kAligned>
int32_t DecodeCodesUnguarded(LzxDecoder* d, int32_t start, int32_t count) {
  if (HasBmi2()) return DecodeCodesBmi2<kAligned>(d, start, count);
  return DecodeCodes<kAligned, false>(d, start, count);
}
#else
template <bool kAligned>
int32_t DecodeCodesUnguarded(LzxDecoder* d, int32_t start, int32_t count) {
  return DecodeCodes<kAligned, false>(d, start, count);
}
#endif

// Decodes `count` bytes of a compressed block at window position `start`
// (positions 0-256 guarded, the rest fast). False when a code fails or the
// last match runs past the run's end.
template <bool kAligned>
bool DecodeCompressedRun(LzxDecoder* d, int32_t start, int32_t count) {
  if (start < LZX_MIRROR_SIZE) {
    const int32_t limit = count < LZX_MIRROR_SIZE - start ? count : LZX_MIRROR_SIZE - start;
    const int32_t reached = DecodeCodes<kAligned, true>(d, start, limit);
    if (reached < 0) {
      if (kAligned) d->inputError = 1;
      return false;
    }
    d->windowPos = reached;
    count -= reached - start;
    if (count <= 0) return count == 0;
    start = reached;
  }
  const int32_t reached = DecodeCodesUnguarded<kAligned>(d, start, count);
  if (reached < 0) return false;
  d->windowPos = static_cast<int32_t>(static_cast<uint32_t>(reached) & d->windowMask);
  return reached == start + count;
}

// ---------------------------------------------------------------------------
// The frame loop

// Reads a block header: the E8 header first in a group, the pad byte and a
// fresh start of the reader after an uncompressed block, then type, size and
// the block's trees or uncompressed header.
bool ReadBlockHeader(LzxDecoder* decoder) {
  if (decoder->e8HeaderPending) {
    decoder->e8HeaderPending = 0;
    if (LzxReadBits(decoder, 1) != 0) {
      const uint32_t high = LzxReadBits(decoder, 16);
      decoder->e8TranslationSize = high << 16 | LzxReadBits(decoder, 16);
    } else {
      decoder->e8TranslationSize = 0;
    }
  }
  if (decoder->blockType == LZX_BLOCKTYPE_UNCOMPRESSED) {
    if ((decoder->blockSize & 1) != 0 && decoder->inputPos < decoder->inputEnd)
      ++decoder->inputPos;  // pad byte after an odd-sized block
    decoder->blockType = LZX_BLOCKTYPE_NONE;
    RestartBitReader(decoder);
  }
  decoder->blockType = static_cast<int32_t>(LzxReadBits(decoder, 3));
  int32_t size = static_cast<int32_t>(LzxReadBits(decoder, 8)) << 16;
  size |= static_cast<int32_t>(LzxReadBits(decoder, 8)) << 8;
  size |= static_cast<int32_t>(LzxReadBits(decoder, 8));
  decoder->blockSize = size;
  decoder->blockRemaining = size;
  switch (decoder->blockType) {
    case LZX_BLOCKTYPE_ALIGNED:
      if (!ReadAlignedTree(decoder)) return false;
      [[fallthrough]];
    case LZX_BLOCKTYPE_VERBATIM: {
      const size_t used = LZX_NUM_CHARS + 8u * decoder->positionSlots;
      std::memcpy(decoder->prevMainLengths, decoder->mainLengths, used);
      std::memcpy(decoder->prevLengthLengths, decoder->lengthLengths, LZX_LENGTH_SYMBOLS);
      return ReadMainAndLengthTrees(decoder);
    }
    case LZX_BLOCKTYPE_UNCOMPRESSED:
      return ReadUncompressedHeader(decoder);
    default:
      return false;
  }
}

// Decodes the next `requested` bytes of the folder into the window and hands
// them to CopyFrameToOutput.
bool DecodeLzxBlocks(LzxDecoder* decoder, int32_t requested) {
  int32_t total = 0;
  while (requested > 0) {
    if (decoder->blockState == LZX_STATE_HEADER_DUE) {
      if (!ReadBlockHeader(decoder)) return false;
      decoder->blockState = LZX_STATE_IN_BLOCK;
    }
    while (decoder->blockRemaining > 0 && requested > 0) {
      const int32_t n = decoder->blockRemaining < requested ? decoder->blockRemaining : requested;
      const int32_t start = decoder->windowPos;
      if (static_cast<uint32_t>(start) + static_cast<uint32_t>(n) > decoder->windowSize)
        return false;
      bool ok;
      if (decoder->blockType == LZX_BLOCKTYPE_ALIGNED)
        ok = DecodeCompressedRun<true>(decoder, start, n);
      else if (decoder->blockType == LZX_BLOCKTYPE_VERBATIM)
        ok = DecodeCompressedRun<false>(decoder, start, n);
      else
        ok = CopyUncompressedRun(decoder, start, n);
      if (!ok) return false;
      decoder->blockRemaining -= n;
      requested -= n;
      total += n;
    }
    if (decoder->blockRemaining == 0) decoder->blockState = LZX_STATE_HEADER_DUE;
  }
  CopyFrameToOutput(decoder, static_cast<uint32_t>(total));
  return true;
}

}  // namespace

bool DecodeLzxFrame(LzxDecoder* decoder, uint32_t requested, const uint8_t* data,
                    uint32_t dataLength, uint8_t* output, uint32_t* produced) {
  static const uint8_t kNoData[1] = {0};
  if (data == nullptr) {  // an empty frame may come without a buffer
    data = kNoData;
    dataLength = 0;
  }
  SetLzxInput(decoder, data, dataLength);
  decoder->output = output;
  decoder->frameStart = decoder->windowPos;
  // A frame longer than the window cannot be handed out from it.
  const bool ok =
      requested <= decoder->windowSize && DecodeLzxBlocks(decoder, static_cast<int32_t>(requested));
  ++decoder->framesDecoded;
  *produced = ok ? requested : 0;
  return ok;
}

// The Quantum decoder. Map of this file:
//   tables        slot bases and extra bits
//   bit input     64-bit read-ahead over one data block, zero bits past its end
//   coder         the item search (16-bit values compared eight at a time),
//                 renormalisation, DecodeOne: one symbol (search, narrowing,
//                 renormalisation)
//   LZ layer      match copies, writing decoded tokens (in whole
//                 eight-byte pieces, or exactly)
//   models        InitModel, RescaleModel
//   LZ layer      init, the block loop, reset, release
//   test access   the step-by-step functions of quantum_internal.h
//
// The hot loop (DecodeQuantumBlock) keeps the bit input and the coder
// registers in locals and writes them back to the record when it ends.
#include "decoders/quantum/quantum_decoder.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoders/quantum/quantum_internal.h"

const uint32_t kQuantumLengthBase[QUANTUM_LENGTH_SLOTS] = {
    0,  1,  2,  3,  4,  5,  6,  8,   10,  12,  14,  18,  22, 26,
    30, 38, 46, 54, 62, 78, 94, 110, 126, 158, 190, 222, 254};
const uint8_t kQuantumLengthExtraBits[QUANTUM_LENGTH_SLOTS] = {
    0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

const uint32_t kQuantumPositionBase[QUANTUM_POSITION_SLOTS] = {
    0,     1,      2,      3,      4,      6,      8,      12,      16,     24,    32,
    48,    64,     96,     128,    192,    256,    384,    512,     768,    1024,  1536,
    2048,  3072,   4096,   6144,   8192,   12288,  16384,  24576,   32768,  49152, 65536,
    98304, 131072, 196608, 262144, 393216, 524288, 786432, 1048576, 1572864};
const uint8_t kQuantumPositionExtraBits[QUANTUM_POSITION_SLOTS] = {
    0, 0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,
    9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19};

namespace {

#define QUANTUM_INLINE inline __attribute__((always_inline))

// ---- bit input --------------------------------------------------------------

struct BitInput {
  uint64_t bits;  // next bits, first in bit 63, zeros below count
  int32_t count;
  int32_t padBits;  // zero bits past the data's end among the lowest of count
  const uint8_t* next;
  const uint8_t* end;
};

QUANTUM_INLINE uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Byte by byte near the end of the data, then zero bytes, until more than 56
// bits are held.
__attribute__((noinline)) void RefillNearEnd(BitInput& in) {
  while (in.count <= 56) {
    if (in.next < in.end) {
      in.bits |= static_cast<uint64_t>(*in.next++) << (56 - in.count);
    } else {
      in.padBits += 8;
    }
    in.count += 8;
  }
}

// Brings count to at least 56. The bits below count may already hold the
// following bits of the stream (loaded by an earlier refill); loading them
// again ORs in the same values.
QUANTUM_INLINE void Refill(BitInput& in) {
  if (in.end - in.next >= 8) {
    in.bits |= LoadBigEndian64(in.next) >> in.count;
    in.next += (63 - in.count) >> 3;
    in.count |= 56;
  } else {
    RefillNearEnd(in);
  }
}

QUANTUM_INLINE void Need(BitInput& in, int n) {
  if (in.count < n) Refill(in);
}

// n 0..19 bits, which the caller has made sure are held.
QUANTUM_INLINE uint32_t TakeBits(BitInput& in, int n) {
  const uint32_t v = static_cast<uint32_t>((in.bits >> 1) >> (63 - n));
  in.bits <<= n;
  in.count -= n;
  return v;
}

QUANTUM_INLINE bool Exhausted(const BitInput& in) { return in.count < in.padBits; }

BitInput LoadInput(const QuantumDecoder* d) {
  return BitInput{d->bits, d->bitCount, d->padBits, d->input, d->inputEnd};
}

void StoreInput(QuantumDecoder* d, const BitInput& in) {
  d->bits = in.bits;
  d->bitCount = in.count;
  d->padBits = in.padBits;
  d->input = in.next;
  d->inputEnd = in.end;
}

// ---- coder ------------------------------------------------------------------

// ceil(2^40 / total) for every total a model can have when a symbol is
// decoded (1..3800), made when the program is compiled.
struct ReciprocalTable {
  uint64_t value[QUANTUM_RESCALE_LIMIT + 1];
  constexpr ReciprocalTable() : value() {
    for (uint32_t t = 1; t <= QUANTUM_RESCALE_LIMIT; t++) {
      value[t] = ((uint64_t{1} << 40) + t - 1) / t;
    }
  }
};
constexpr ReciprocalTable kReciprocal;

// The registers as low, offset = code - low and range = high - low + 1
// (1..65536); code and high are formed only when the registers are stored.
// Narrowing keeps code inside [low, high] (see DecodeOne), so offset <
// range; were it not, offset holds code - low modulo 2^32.
struct Coder {
  uint32_t low;  // 16-bit value
  uint32_t offset;
  uint32_t range;
};

// Finding the decoded item. Its index i is the number of items after item 0
// whose cumulative value exceeds target = ((code - low + 1) * total - 1) /
// range (values decrease strictly, so those items come first); items 0 to i
// grow by 8. Sets *upper and *lower to the values of items i and i + 1,
// before they grew.
//
// The plain way, for any register values (used only while code lies outside
// [low, high], which narrowing never lets happen): target computed as
// written, the quotient read as a signed 16-bit value (a negative target lies
// above every cumulative value and selects item 0).
int FindByDivision(uint16_t* cum, uint32_t low, uint32_t range, uint32_t code, uint32_t* upper,
                   uint32_t* lower) {
  const uint32_t quotient = ((code - low + 1) * cum[0] - 1) / range;
  const uint32_t target = static_cast<uint32_t>(
      static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(quotient))));
  int i = 0;
  while (cum[i + 1] > target) i++;
  *upper = cum[i];
  *lower = cum[i + 1];
  for (int j = 0; j <= i; j++) cum[j] = static_cast<uint16_t>(cum[j] + 8);
  return i;
}

// While code lies in [low, high], as it always does (see DecodeOne), c =
// code - low + 1 is 1..range and target is below total, so item 0 (value
// total) lies above it and the items above it are exactly items 0 to i. For
// an integer value v, v > target = floor(threshold / range) with threshold =
// c * total - 1 exactly when v * range > threshold. All of the first 8 *
// kGroups values (a model's items and the zeros after them) are compared at
// once; the highest item above is i, and every item above grows by 8.
//
// The plain form, for targets without SSE2 (and run by the tests beside the
// other).
template <int kGroups>
QUANTUM_INLINE int FindInRangePlain(uint16_t* cum, uint32_t range, uint32_t threshold,
                                    uint32_t* upper, uint32_t* lower) {
  uint64_t mask = 0;  // bit k: item k lies above target
  for (int k = 0; k < 8 * kGroups; k++) {
    mask |= static_cast<uint64_t>(cum[k] * range > threshold ? 1 : 0) << k;
  }
  const int i = 63 - __builtin_clzll(mask);
  *upper = cum[i];
  *lower = cum[i + 1];
  for (int k = 0; k < 8 * kGroups; k++) {
    cum[k] = static_cast<uint16_t>(cum[k] + (((mask >> k) & 1) << 3));
  }
  return i;
}

#if defined(__SSE2__)
// Eight values per 16-bit vector. With kProducts (for the selector, the
// model used most, while range <= 65535) the products v * range are
// compared, made by multiply-adds of 16-bit pairs: (v, -v) times (range -
// 32768, -32768) is v * range, below 2^28 (range - 32768 is -32767..32767,
// range ^ 0x8000 read as a signed 16-bit value). That costs eight
// instructions per group instead of one, but no division on the way from
// the coder registers to the item; otherwise the values are compared with
// target itself.
template <int kGroups, bool kProducts>
QUANTUM_INLINE int FindInRange(uint16_t* cum, uint32_t range, uint32_t threshold, uint32_t* upper,
                               uint32_t* lower) {
  static_assert(kGroups == 1 || !kProducts);
  __m128i value[kGroups], above[kGroups];
  if constexpr (kProducts) {
    const __m128i factors = _mm_set1_epi32(static_cast<int>(range ^ 0x80008000u));
    const __m128i limit = _mm_set1_epi32(static_cast<int>(threshold));
    value[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cum));
    const __m128i negated = _mm_sub_epi16(_mm_setzero_si128(), value[0]);
    const __m128i first = _mm_madd_epi16(_mm_unpacklo_epi16(value[0], negated), factors);
    const __m128i second = _mm_madd_epi16(_mm_unpackhi_epi16(value[0], negated), factors);
    above[0] = _mm_packs_epi32(_mm_cmpgt_epi32(first, limit), _mm_cmpgt_epi32(second, limit));
  } else {
    const __m128i target = _mm_set1_epi16(static_cast<short>(threshold / range));
    for (int k = 0; k < kGroups; k++) {
      value[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cum + 8 * k));
      above[k] = _mm_cmpgt_epi16(value[k], target);  // values are below 2^15
    }
  }
  uint64_t mask = 0;  // bit k: item k lies above target
  for (int k = 0; k < kGroups; k += 2) {
    const __m128i bytes =
        _mm_packs_epi16(above[k], k + 1 < kGroups ? above[k + 1] : _mm_setzero_si128());
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes))) << (8 * k);
  }
  const int i = 63 - __builtin_clzll(mask);
  *upper = cum[i];
  *lower = cum[i + 1];
  const __m128i eight = _mm_set1_epi16(8);
  for (int k = 0; k < kGroups; k++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cum + 8 * k),
                     _mm_add_epi16(value[k], _mm_and_si128(above[k], eight)));
  }
  return i;
}
#endif

enum class Search { kVector, kPlain };

// Renormalisation of the narrowed interval [low, high]. Shifting out the
// leading bits on which low and high agree (while the top bits are equal)
// and then each underflow step (low 01..., high 10...: drop bit 14 of the
// three registers) amount to: shift all by the total count s, and after any
// underflow step low's top bit is 0, high's is 1 and code's top bit is
// inverted (flip).
// The count comes from span = high - low (high >= low: the interval is never
// empty, as range > total) and differ = high ^ low, without waiting for one
// count to shift the registers before the next. Say low and high first
// differ at bit p (low 0, high 1) and the k bits below it are underflow bits
// (low 1, high 0); then s = 15 - p + k and 2^(p-k-1) < span < 2^(p-k+1), so
// with m = floor(log2 span), p - k is m or m + 1. If it is m + 1, bit m is
// the first after the run: not low 0 and high 1 (then span would be at least
// 2^(m+1)), so low and high agree there; if it is m, bit m is the last of the
// run or bit p, and they differ there. So s = 14 - m, plus 1 when bit m of
// differ is set; with m1 = floor(log2 (2 * span + 1)) = m + 1 and bit m1 of 2
// * differ + 1, also s = 16 when low = high. An underflow step was taken when
// s > 15 - p. (Also checked against the step-by-step rule for every pair low
// <= high.) Nothing here branches on the data.
// Each shift doubles high - low + 1 (an underflow step moves low and high
// apart by as much as it drops), so the next range is (span + 1) << s, and
// for a code inside [low, high] the next code - low is (code - low) << s
// with the new bits below it.
struct Renormalised {
  int shift;
  uint32_t flip;  // 0x8000 after an underflow step
};

QUANTUM_INLINE Renormalised RenormaliseCount(uint32_t span, uint32_t low, uint32_t high) {
  const uint32_t span2 = 2 * span + 1;
  const uint32_t differ2 = 2 * (high ^ low) + 1;
  // With lead = 31 - m1 (15..31), 15 - m1 = lead - 16 and bit m1 of differ2
  // is the top bit of differ2 << lead: no subtraction between the count and
  // the shift that reads the bit.
  const int lead = __builtin_clz(span2);
  const int p1 = 31 - __builtin_clz(differ2);  // p + 1, or 0 when low = high
  const int shift = lead - 16 + static_cast<int>((differ2 << lead) >> 31);  // 0..16
  return Renormalised{shift, (static_cast<uint32_t>(shift + p1 + 15) << 10) & 0x8000};
}

// The next 16 bits of the input, first in bit 15, shifted in below value <<
// shift (shift 0..16).
QUANTUM_INLINE uint32_t ShiftIn(uint32_t value, const BitInput& in, int shift) {
  return ((value << 16) | static_cast<uint32_t>(in.bits >> 48)) >> (16 - shift);
}

// x / total for x = upper * range and lower * range, as x * reciprocal >> 40
// with reciprocal = ceil(2^40 / total). With e = reciprocal * total - 2^40 (0
// <= e < total), x * reciprocal / 2^40 exceeds x / total by x * e / (total *
// 2^40), less than 1 / total as x * e < 3800 * 65536 * 3800 < 2^40: not
// enough to reach the next integer. (A model's total is at most 3800 when a
// symbol is decoded.) The products stay below 2^57: they are formed as upper
// * (range * reciprocal), the factor made while the item is searched (below
// 2^57 as well, as reciprocal <= 2^40).
QUANTUM_INLINE uint32_t Scaled(uint32_t value, uint64_t scale) {
  return static_cast<uint32_t>((value * scale) >> 40);
}

// A symbol while code lies outside [low, high], which narrowing never lets
// happen: the plain search, and code itself renormalised.
__attribute__((noinline)) int DecodeOutside(Coder& c, BitInput& in, QuantumModel* m) {
  uint16_t* cum = m->cumFreq;
  const uint32_t total = cum[0];
  const uint32_t low = c.low;
  const uint32_t range = c.range;
  const uint32_t code = (low + c.offset) & 0xFFFF;
  const uint64_t scale = range * kReciprocal.value[total];
  uint32_t upper, lower;
  const int i = FindByDivision(cum, low, range, code, &upper, &lower);
  const int symbol = m->symbol[i];
  const uint32_t upperScaled = Scaled(upper, scale);
  const uint32_t lowerScaled = Scaled(lower, scale);
  const uint32_t high = (low + upperScaled - 1) & 0xFFFF;
  const uint32_t newLow = (low + lowerScaled) & 0xFFFF;
  const uint32_t span = upperScaled - 1 - lowerScaled;
  const Renormalised r = RenormaliseCount(span, newLow, high);
  const uint32_t newCode = (ShiftIn(code, in, r.shift) & 0xFFFF) ^ r.flip;
  c.low = (newLow << r.shift) & (0xFFFF ^ r.flip);
  c.offset = newCode - c.low;
  c.range = (span + 1) << r.shift;
  in.bits <<= r.shift;
  in.count -= r.shift;
  if (total + 8 > QUANTUM_RESCALE_LIMIT) RescaleModel(m);
  return symbol;
}

// One symbol of a model with at most 8 * kGroups symbols.
//
// While code lies in [low, high] (offset < range), the item found has
// lower * range / total <= code - low < upper * range / total (as lower <=
// target < upper), so code lies in the narrowed interval [low + lower *
// range / total, low + upper * range / total - 1] (rounded down) too, and
// renormalisation keeps it there: from the first 16 bits (low 0, high
// 0xFFFF) on, code never leaves [low, high].
template <int kGroups, Search kSearch = Search::kVector>
QUANTUM_INLINE int DecodeOne(Coder& c, BitInput& in, QuantumModel* m) {
  static_assert(kGroups >= 1 && 8 * kGroups <= QUANTUM_MAX_MODEL_SYMBOLS);
  uint16_t* cum = m->cumFreq;
  const uint32_t total = cum[0];
  const uint32_t low = c.low;
  // With high >= low (kept by narrowing and renormalisation) range is
  // 1..65536 (in fact above 0x4000 after the first symbol).
  const uint32_t range = c.range;
  const uint32_t offset = c.offset;
  const uint64_t scale = range * kReciprocal.value[total];
  if (offset >= range) return DecodeOutside(c, in, m);

  uint32_t upper, lower;
  int i;
  const uint32_t threshold = offset * total + (total - 1);  // (code - low + 1) * total - 1
#if defined(__SSE2__)
  if constexpr (kSearch == Search::kVector) {
    if (kGroups > 1 || range <= 0xFFFF) {
      i = FindInRange<kGroups, kGroups == 1>(cum, range, threshold, &upper, &lower);
    } else {
      i = FindInRange<kGroups, false>(cum, range, threshold, &upper, &lower);
    }
  } else
#endif
  {
    i = FindInRangePlain<kGroups>(cum, range, threshold, &upper, &lower);
  }
  const int symbol = m->symbol[i];
  // The narrowed interval: high = low + upperScaled - 1 and newLow = low +
  // lowerScaled, both within the old interval (no carry past 16 bits).
  const uint32_t upperScaled = Scaled(upper, scale);
  const uint32_t lowerScaled = Scaled(lower, scale);
  const uint32_t span = upperScaled - 1 - lowerScaled;  // high - newLow
  const uint32_t newLow = low + lowerScaled;
  const Renormalised r = RenormaliseCount(span, newLow, low + upperScaled - 1);
  c.offset = ShiftIn(offset - lowerScaled, in, r.shift);
  c.low = (newLow << r.shift) & (0xFFFF ^ r.flip);
  c.range = (span + 1) << r.shift;
  in.bits <<= r.shift;
  in.count -= r.shift;

  if (total + 8 > QUANTUM_RESCALE_LIMIT) RescaleModel(m);
  return symbol;
}

QUANTUM_INLINE void StartCoder(Coder& c, BitInput& in) {
  Need(in, 16);
  c.offset = TakeBits(in, 16);  // code; low is 0
  c.low = 0;
  c.range = 0x10000;
}

QUANTUM_INLINE void StoreCoder(QuantumDecoder* d, const Coder& c) {
  d->low = c.low;
  d->high = c.low + c.range - 1;
  d->code = (c.low + c.offset) & 0xFFFF;
}

// ---- LZ layer ---------------------------------------------------------------

// Groups of eight values the search compares for each model: enough for its
// largest number of symbols (position models have fewer in smaller windows;
// the values after the last symbol are 0).
enum {
  kSelectorGroups = 1,  // 7 selectors
  kLiteralGroups = 8,   // 64 literals
  kLengthGroups = 4,    // 27 length slots
  kMatch3Groups = 3,    // 24 position slots with a base below 4096
  kMatch4Groups = 5,    // 36 position slots with a base below 262144
  kPositionGroups = 6,  // 42 position slots
};
static_assert(8 * kLengthGroups >= QUANTUM_LENGTH_SLOTS);
static_assert(8 * kPositionGroups >= QUANTUM_POSITION_SLOTS);

void InitModels(QuantumDecoder* d) {
  InitModel(&d->selectorModel, 7);
  for (QuantumModel& m : d->literalModels) InitModel(&m, 64);
  InitModel(&d->lengthModel, QUANTUM_LENGTH_SLOTS);
  InitModel(&d->matchPositionModel, QuantumPositionSlotCount(d->windowSize, 0xFFFFFFFFu));
  InitModel(&d->match3PositionModel, QuantumPositionSlotCount(d->windowSize, 4096));
  InitModel(&d->match4PositionModel, QuantumPositionSlotCount(d->windowSize, 262144));
}

// A match to copy: window offsets of its source and destination, its length
// and where its bytes go in the output.
struct MatchCopy {
  uint32_t src;
  uint32_t dst;
  uint32_t length;
  uint8_t* out;
};

// Copies length bytes from window offset src to offset dst and to out, one
// byte after the other as far as the result goes: a source that overlaps the
// bytes being written repeats them.
QUANTUM_INLINE void CopyMatch(uint8_t* window, uint32_t mask, const MatchCopy& m) {
  const uint32_t size = mask + 1;
  const uint32_t src = m.src;
  const uint32_t dst = m.dst;
  const uint32_t length = m.length;
  uint8_t* const out = m.out;
  if (length <= size - src && length <= size - dst) {
    const uint8_t* s = window + src;
    uint8_t* d = window + dst;
    uint32_t k = 0;
    const uint32_t period = dst - src;  // the distance, unless the source lies after dst
    if (period >= 8) {
      // Eight at a time: no eight-byte load reads a byte this copy has yet to
      // write, as the source starts at least 8 bytes before the destination,
      // or after it.
      for (; k + 8 <= length; k += 8) {
        uint64_t v;
        memcpy(&v, s + k, 8);
        memcpy(d + k, &v, 8);
        memcpy(out + k, &v, 8);
      }
    } else if (period != 0 && length >= 8) {
      // A distance below 8 repeats the period's bytes: store eight of them at
      // a time, advancing by a whole number of periods.
      uint8_t pattern[8];
      for (uint32_t j = 0; j < 8; j++) pattern[j] = s[j % period];
      const uint32_t step = 8 - 8 % period;
      for (; k + 8 <= length; k += step) {
        memcpy(d + k, pattern, 8);
        memcpy(out + k, pattern, 8);
      }
    }
    for (; k < length; k++) {
      const uint8_t b = s[k];
      d[k] = b;
      out[k] = b;
    }
    return;
  }
  uint32_t s = src, d = dst;
  for (uint32_t k = 0; k < length; k++) {
    const uint8_t b = window[s];
    window[d] = b;
    out[k] = b;
    s = (s + 1) & mask;
    d = (d + 1) & mask;
  }
}

// Decoding a token never reads the window, so the block loop writes each
// token kWriteLag tokens after decoding it: the write then runs beside the
// decoding of the tokens after it (whose chain of coder steps leaves most of
// the processor idle), and a match's source, prefetched when the match was
// decoded (anywhere in a window of up to 2 MB), has arrived. The tokens in
// between wait in a ring.
enum { kWriteLag = 16, kTokenRing = 32 };
static_assert(kTokenRing > kWriteLag && (kTokenRing & (kTokenRing - 1)) == 0);

enum TokenKind : uint8_t {
  kLiteral,
  kShortReach,  // a match that may be copied eight bytes at a time
  kMatch,       // any other match
};

struct DecodedToken {
  uint32_t src;     // a match's source offset in the window (0 for a literal)
  uint16_t length;  // 1 for a literal
  uint8_t literal;
  TokenKind kind;
};

// A match whose source lies at least 8 bytes before its destination and
// whose source bytes, rounded up to whole eight-byte pieces plus one more,
// lie before the window's end can be copied eight bytes at a time.
QUANTUM_INLINE TokenKind MatchKind(uint32_t src, uint32_t distance, uint32_t length,
                                   uint32_t windowSize) {
  return distance >= 8 && src + length + 8 <= windowSize ? kShortReach : kMatch;
}

// Writes a token exactly: nothing past its last byte, byte by byte where it
// crosses the window's end.
void WriteTokenExactly(uint8_t* window, uint32_t mask, const DecodedToken& token, uint32_t* pos,
                       uint8_t** out) {
  const uint32_t p = *pos;
  uint8_t* const o = *out;
  if (token.kind == kLiteral) {
    window[p & mask] = token.literal;
    *o = token.literal;
  } else {
    CopyMatch(window, mask, MatchCopy{token.src, p & mask, token.length, o});
  }
  *pos = p + token.length;
  *out = o + token.length;
}

// Writes a token that at least 8 more bytes of decoded tokens follow, in the
// output and (unless it reaches the window's end) in the window. A literal
// or a kShortReach match whose bytes and 8 more lie before the window's end
// is written as whole eight-byte pieces, which may write up to seven stray
// bytes past it; the tokens after it write over them before anything reads
// them, as a source lies at least 8 bytes before its destination, or
// (reaching round the window, a distance above windowSize - 8) after it,
// and the block loop writes such a match and the tokens before it exactly
// (`exact`). Any other token is written exactly.
QUANTUM_INLINE void WriteToken(uint8_t* window, uint32_t mask, const DecodedToken& token,
                               bool exact, uint32_t* pos, uint8_t** out) {
  const uint32_t length = token.length;
  const uint32_t at = *pos & mask;
  if (__builtin_expect(exact | (token.kind == kMatch) | (at + length + 8 > mask + 1), 0)) {
    WriteTokenExactly(window, mask, token, pos, out);
    return;
  }
  uint8_t* const w = window + at;
  uint8_t* const o = *out;
  const uint8_t* const s = window + token.src;
  uint64_t v;
  memcpy(&v, s, 8);
  // A literal's byte replaces the loaded bytes (selected without a branch).
  const uint64_t literal = 0 - static_cast<uint64_t>(token.kind == kLiteral);
  v = (v & ~literal) | (token.literal & literal);
  memcpy(w, &v, 8);
  memcpy(o, &v, 8);
  for (uint32_t k = 8; k < length; k += 8) {
    memcpy(&v, s + k, 8);
    memcpy(w + k, &v, 8);
    memcpy(o + k, &v, 8);
  }
  *pos += length;
  *out = o + length;
}

}  // namespace

// ---- models -----------------------------------------------------------------

void InitModel(QuantumModel* model, int n) {
  model->symbolCount = n;
  model->rescalesLeft = 4;
  memset(model->cumFreq, 0, sizeof(model->cumFreq));
  memset(model->symbol, 0, sizeof(model->symbol));
  for (int i = 0; i < n; i++) {
    model->cumFreq[i] = static_cast<uint16_t>(n - i);
    model->symbol[i] = static_cast<uint8_t>(i);
  }
}

void RescaleModel(QuantumModel* model) {
  const int n = model->symbolCount;
  uint16_t* cum = model->cumFreq;
  model->rescalesLeft--;
  if (model->rescalesLeft != 0) {
    // Halve the cumulative values, keeping every frequency at least 1.
    for (int i = n - 1; i >= 0; i--) {
      uint32_t half = cum[i] >> 1u;
      if (half <= cum[i + 1]) half = cum[i + 1] + 1u;
      cum[i] = static_cast<uint16_t>(half);
    }
    return;
  }
  model->rescalesLeft = 50;
  // Turn cumulative values into halved frequencies (rounded up) ...
  for (int i = 0; i < n; i++) cum[i] = static_cast<uint16_t>((cum[i] - cum[i + 1] + 1) >> 1);
  // ... move the most frequent symbols to the front (each later item that is
  // strictly more frequent swaps with the one at position i) ...
  uint8_t* symbol = model->symbol;
  for (int i = 0; i < n - 1; i++) {
    for (int j = i + 1; j < n; j++) {
      if (cum[j] > cum[i]) {
        const uint16_t f = cum[i];
        cum[i] = cum[j];
        cum[j] = f;
        const uint8_t s = symbol[i];
        symbol[i] = symbol[j];
        symbol[j] = s;
      }
    }
  }
  // ... and make them cumulative again.
  for (int i = n - 1; i >= 0; i--) cum[i] = static_cast<uint16_t>(cum[i] + cum[i + 1]);
}

int QuantumPositionSlotCount(uint32_t windowSize, uint32_t baseLimit) {
  int count = 0;
  while (count < QUANTUM_POSITION_SLOTS && kQuantumPositionBase[count] < windowSize &&
         kQuantumPositionBase[count] < baseLimit) {
    count++;
  }
  return count;
}

// ---- LZ layer ---------------------------------------------------------------

bool InitQuantumDecoder(QuantumDecoder* decoder, int windowBits, DecoderAlloc pfnalloc) {
  memset(decoder, 0, sizeof(*decoder));
  decoder->windowSize = 1u << windowBits;
  decoder->windowMask = decoder->windowSize - 1;
  decoder->window = static_cast<uint8_t*>(pfnalloc(decoder->windowSize));
  if (decoder->window == nullptr) return false;
  // Until the first reset, a distance reaching before the first decoded byte
  // reads zeros, never whatever the allocator handed out.
  memset(decoder->window, 0, decoder->windowSize);
  InitModels(decoder);
  return true;
}

QuantumBlockResult DecodeQuantumBlock(QuantumDecoder* decoder, const uint8_t* data,
                                      uint32_t dataLength, uint8_t* output, uint16_t outputLength) {
  QuantumDecoder* const d = decoder;
  BitInput in{0, 0, 0, data, data + dataLength};
  d->inputStart = data;
  Coder c;
  StartCoder(c, in);

  uint8_t* const window = d->window;
  const uint32_t mask = d->windowMask;
  uint32_t pos = d->totalPos;  // of the next token decoded
  uint32_t left = outputLength;
  uint32_t writePos = pos;  // of the next token written
  uint8_t* out = output;
  const uint32_t windowSize = mask + 1;
  DecodedToken ring[kTokenRing];
  uint32_t decoded = 0;     // tokens decoded in this call
  uint32_t written = 0;     // of them, tokens written
  uint32_t exactUntil = 0;  // tokens before this one are written exactly
  QuantumBlockResult result = QUANTUM_BLOCK_OK;
  if (Exhausted(in)) result = QUANTUM_BLOCK_INPUT_EXHAUSTED;

  // Each token finishes, with zero bits if the data ran out; then the loop
  // stops.
  while (left > 0 && result == QUANTUM_BLOCK_OK) {
    // Refilled whether or not bits are short (a test of the count would be a
    // branch on the data): at least 56 bits, enough for the selector and the
    // next symbol (16 bits each at most) and 19 extra bits.
    Refill(in);
    const int selector = DecodeOne<kSelectorGroups>(c, in, &d->selectorModel);
    if (selector < 4) {
      const uint32_t b =
          64u * selector + DecodeOne<kLiteralGroups>(c, in, &d->literalModels[selector]);
      ring[decoded++ & (kTokenRing - 1)] = DecodedToken{0, 1, static_cast<uint8_t>(b), kLiteral};
      pos++;
      left--;
    } else {
      uint32_t length;
      int slot;
      if (selector < 6) {
        // Lengths 3 and 4 differ only in the model, chosen without a branch
        // (the model for length 3 has fewer symbols: its other values are 0).
        length = static_cast<uint32_t>(selector) - 1;
        slot = DecodeOne<kMatch4Groups>(
            c, in, selector == 4 ? &d->match3PositionModel : &d->match4PositionModel);
      } else {
        const int k = DecodeOne<kLengthGroups>(c, in, &d->lengthModel);
        length = kQuantumLengthBase[k] + TakeBits(in, kQuantumLengthExtraBits[k]) + 5;
        Refill(in);  // the position symbol and 19 extra bits
        slot = DecodeOne<kPositionGroups>(c, in, &d->matchPositionModel);
      }
      const uint32_t distance =
          kQuantumPositionBase[slot] + TakeBits(in, kQuantumPositionExtraBits[slot]) + 1;
      if (length > left) {
        result = QUANTUM_BLOCK_MATCH_TOO_LONG;
        break;
      }
      const uint32_t src = (pos - distance) & mask;
      __builtin_prefetch(window + src);
      ring[decoded++ & (kTokenRing - 1)] = DecodedToken{
          src, static_cast<uint16_t>(length), 0, MatchKind(src, distance, length, windowSize)};
      // A source less than 8 bytes ahead of its destination (reaching round
      // the window) reads bytes that the stray bytes of the tokens before it
      // would overwrite: those tokens, and this one, are written exactly.
      if (__builtin_expect(distance > windowSize - 8, 0)) exactUntil = decoded;
      pos += length;
      left -= length;
    }
    if (decoded - written > kWriteLag) {
      WriteToken(window, mask, ring[written & (kTokenRing - 1)], written < exactUntil, &writePos,
                 &out);
      written++;
    }
    if (Exhausted(in)) result = QUANTUM_BLOCK_INPUT_EXHAUSTED;
  }
  // The tokens still waiting, exactly: they cover any stray bytes of the
  // last token written in pieces (kWriteLag tokens wait after it).
  for (; written < decoded; written++)
    WriteTokenExactly(window, mask, ring[written & (kTokenRing - 1)], &writePos, &out);

  d->totalPos = pos;
  StoreInput(d, in);
  StoreCoder(d, c);
  return result;
}

void ResetQuantumDecoder(QuantumDecoder* decoder) {
  decoder->totalPos = 0;
  InitModels(decoder);
}

void ReleaseQuantumDecoder(QuantumDecoder* decoder, DecoderFree pfnfree) {
  if (decoder->window != nullptr) pfnfree(decoder->window);
  decoder->window = nullptr;
}

// ---- test access ------------------------------------------------------------

void StartQuantumInput(QuantumDecoder* decoder, const uint8_t* data, uint32_t size) {
  BitInput in{0, 0, 0, data, data + size};
  decoder->inputStart = data;
  Coder c;
  StartCoder(c, in);
  StoreInput(decoder, in);
  StoreCoder(decoder, c);
}

uint32_t ReadRawBits(QuantumDecoder* decoder, int n) {
  BitInput in = LoadInput(decoder);
  Need(in, n);
  const uint32_t v = TakeBits(in, n);
  StoreInput(decoder, in);
  return v;
}

namespace {

template <int kGroups, Search kSearch>
int DecodeSymbolWith(QuantumDecoder* decoder, QuantumModel* model) {
  BitInput in = LoadInput(decoder);
  Coder c{decoder->low, decoder->code - decoder->low, decoder->high - decoder->low + 1};
  Need(in, 16);
  const int symbol = DecodeOne<kGroups, kSearch>(c, in, model);
  StoreInput(decoder, in);
  StoreCoder(decoder, c);
  return symbol;
}

}  // namespace

int DecodeSymbol(QuantumDecoder* decoder, QuantumModel* model, QuantumSearch search) {
  // The selector model's search, or the one for any model.
  if (model->symbolCount <= 8) {
    return search == QUANTUM_SEARCH_PLAIN ? DecodeSymbolWith<1, Search::kPlain>(decoder, model)
                                          : DecodeSymbolWith<1, Search::kVector>(decoder, model);
  }
  return search == QUANTUM_SEARCH_PLAIN ? DecodeSymbolWith<8, Search::kPlain>(decoder, model)
                                        : DecodeSymbolWith<8, Search::kVector>(decoder, model);
}

uint32_t QuantumBitsTaken(const QuantumDecoder* decoder) {
  const int64_t loaded =
      8 * static_cast<int64_t>(decoder->input - decoder->inputStart) + decoder->padBits;
  return static_cast<uint32_t>(loaded - decoder->bitCount);
}

bool QuantumInputExhausted(const QuantumDecoder* decoder) {
  return decoder->bitCount < decoder->padBits;
}

// The MSZIP block loop: payload framing, the Deflate block headers, stored
// blocks, dynamic headers and Huffman-coded blocks, and the decoder's life
// cycle. Tables are in mszip_tables.cc, match copies in mszip_copy.h.
//
// Map of this file:
//   bit reader      one 64-bit reader (MszipBits) for headers and codes
//   decode step     DecodeSymbol: one code through the root table and its
//                   sub-tables, then a literal, the end of the block or a
//                   match; the fast and the careful loop both run it
//   Huffman blocks  DecodeHuffmanBlock: the two loops
//   headers         dynamic headers, stored blocks, the Deflate block loop
//   life cycle      create, destroy, one payload
#include <cstring>

#include "decoders/mszip/mszip_copy.h"
#include "decoders/mszip/mszip_decoder.h"
#include "decoders/mszip/mszip_internal.h"

#if defined(__GNUC__)
#define MSZIP_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MSZIP_ALWAYS_INLINE inline
#endif

namespace {

using mszip_copy::CopyMatch;
using mszip_copy::kFastRoom;

// ---------------------------------------------------------------------------
// Bit reader
//
// The reader tops its register up to at least 56 bits, which covers the
// longest literal/length code (15 bits), its extra bits (5), the longest
// distance code (15) and its extra bits (13) together. Bits above count are
// zero or the input bytes that follow, so refilling by OR is exact. Input
// past the end reads as zero bytes, which are counted so that a stored block
// can hand back exactly the whole bytes fetched and not consumed: the result
// is as if every byte had been fetched only when needed.

inline uint32_t Mask(uint32_t n) { return (1u << n) - 1; }

// Masks of the extra bits of lengths and distances (0 to 13 bits), as one
// load instead of a shift. Indexed by the op of an entry FollowLinks
// reached, which is at most MSZIP_OP_LITERAL (entries 14 to 16 are never
// used for a value), so the index needs no masking.
const uint32_t kExtraMasks[MSZIP_OP_LITERAL + 1] = {0x0,   0x1,    0x3,    0x7,    0xF,   0x1F,
                                                    0x3F,  0x7F,   0xFF,   0x1FF,  0x3FF, 0x7FF,
                                                    0xFFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

inline uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Tops the register up to 56..63 bits with one word load; the 8 bytes at pos
// must lie inside the input. All 64 bits of the register are then input bits.
MSZIP_ALWAYS_INLINE void RefillWord(MszipBits& r, const uint8_t* in) {
  r.buffer |= LoadLittle64(in + r.pos) << r.count;
  r.pos += (63 - r.count) >> 3;
  r.count |= 56;
}

// Tops the register up to at least 56 bits: one word load while 8 input
// bytes remain, else byte by byte, with zero bytes past the end.
MSZIP_ALWAYS_INLINE void Refill(MszipBits& r, const uint8_t* in, uint32_t length) {
  if (r.pos < length && length - r.pos >= 8) {
    RefillWord(r, in);
    return;
  }
  while (r.count < 56) {
    if (r.pos < length) {
      r.buffer |= static_cast<uint64_t>(in[r.pos++]) << r.count;
    } else {
      ++r.zeros;
    }
    r.count += 8;
  }
}

// The fast loop's reader: the same register, with the next input byte as a
// pointer (one register instead of the input's base and a position).
struct FastBits {
  uint64_t buffer;
  uint32_t count;
  const uint8_t* next;
};

// RefillWord for the fast loop's reader; the 8 bytes at next must lie
// inside the input.
MSZIP_ALWAYS_INLINE void RefillWord(FastBits& r) {
  r.buffer |= LoadLittle64(r.next) << r.count;
  r.next += (63 - r.count) >> 3;
  r.count |= 56;
}

template <typename Reader>
MSZIP_ALWAYS_INLINE uint32_t Peek(const Reader& r, uint32_t n) {
  return static_cast<uint32_t>(r.buffer) & Mask(n);
}

template <typename Reader>
MSZIP_ALWAYS_INLINE void Drop(Reader& r, uint32_t n) {
  r.buffer >>= n;
  r.count -= n;
}

// Takes n bits (n <= 16).
uint32_t Take(MszipDecoder* decoder, uint32_t n) {
  MszipBits& r = decoder->bits;
  if (r.count < n) Refill(r, decoder->input, decoder->inputLength);
  const uint32_t v = Peek(r, n);
  Drop(r, n);
  return v;
}

// Hands back the whole bytes fetched and not consumed (the register must
// hold whole bytes only); the next input byte is then at pos.
void HandBackBytes(MszipBits& r) {
  const uint32_t back = r.count >> 3;
  const uint32_t zerosBack = back < r.zeros ? back : r.zeros;
  r.pos -= back - zerosBack;
  r.zeros -= zerosBack;
  r.buffer = 0;
  r.count = 0;
}

// ---------------------------------------------------------------------------
// Decode step

// A literal/length table and a distance table with the masks of their roots.
struct Codes {
  const CodeTableEntry* litLen;
  const CodeTableEntry* dist;
  uint32_t litLenMask;
  uint32_t distMask;
};

// Stands in for the distance table of a block without distance codes: a
// length code there meets this invalid entry.
const CodeTableEntry kNoDistanceCode[1] = {{MSZIP_OP_INVALID, 0, {0}}};

// A table entry held in one register: op in bits 0-7, bits in 8-15, value
// (or sub-table index) in 16-31. One load instead of three.
struct Entry {
  uint32_t v;
  uint32_t op() const { return v & 0xFF; }
  uint32_t bits() const { return (v >> 8) & 0xFF; }
  uint32_t value() const { return v >> 16; }
};

MSZIP_ALWAYS_INLINE Entry Load(const CodeTableEntry* table, uint32_t index) {
  const CodeTableEntry* p = table + index;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static_assert(sizeof(CodeTableEntry) == 4);
  Entry e;
  std::memcpy(&e.v, p, 4);
  return e;
#else
  return Entry{p->op | (static_cast<uint32_t>(p->bits) << 8) |
               (static_cast<uint32_t>(p->value) << 16)};
#endif
}

// Consumes the bits of an entry.
template <typename Reader>
MSZIP_ALWAYS_INLINE void DropEntry(Reader& r, Entry e) {
  Drop(r, e.bits());
}

// From the root entry of a code to its own entry: consumes the bits of each
// link followed, not those of the entry reached. False at an invalid entry.
template <typename Reader>
MSZIP_ALWAYS_INLINE bool FollowLinks(Reader& r, const CodeTableEntry* table, Entry& e) {
  if (e.op() > MSZIP_OP_LITERAL) [[unlikely]] {
    do {
      if (e.op() == MSZIP_OP_INVALID) return false;
      DropEntry(r, e);
      e = Load(table, e.value() + Peek(r, e.op() - 16u));
    } while (e.op() > MSZIP_OP_LITERAL);
  }
  return true;
}

enum class Next { kMore, kEndOfBlock, kOutputFull, kBadData };

// Decodes one literal, end of block or match. The careful loop refills
// within the input, looks the code up and stops the output at end. The fast
// loop comes with the code's root entry e already looked up (at least 16
// input bits were in the register for it) and refills first, while e is
// loaded: the register's 64 bits are then all input bits, at least 56 of
// them counted, enough for a match's codes and extra bits (48 at most) or
// three literals (45) and the next lookup after them, so the next lookup
// never waits for a refill. It may load one input word and write the
// longest match with its spill without a check, takes up to two more
// literals from the bits left, and leaves e looked up for the next code
// (before a match is copied, so that the lookup does not wait for the
// copy's branches).
template <bool kFast, typename Reader>
MSZIP_ALWAYS_INLINE Next DecodeSymbol(Reader& r, const uint8_t* in, uint32_t inLength,
                                      const Codes& c, uint8_t* start, uint8_t*& out, uint8_t* end,
                                      Entry& e) {
  if constexpr (!kFast) {
    Refill(r, in, inLength);
    e = Load(c.litLen, static_cast<uint32_t>(r.buffer) & c.litLenMask);
  } else {
    RefillWord(r);
  }
  if (!FollowLinks(r, c.litLen, e)) return Next::kBadData;
  // The fast loop looks up the next code in both tables before the branch
  // on the code's kind (after a literal a literal/length code follows, after
  // a length a distance code), so that the lookup need not wait for a
  // mispredicted branch.
  [[maybe_unused]] Entry litLenNext, distNext;
  if constexpr (kFast) {
    const uint32_t after = static_cast<uint32_t>(r.buffer >> e.bits());
    litLenNext = Load(c.litLen, after & c.litLenMask);
    distNext = Load(c.dist, after & c.distMask);
  }
  if (e.op() == MSZIP_OP_LITERAL) {
    DropEntry(r, e);
    *out++ = static_cast<uint8_t>(e.value());
    if constexpr (kFast) {
      // At least 41 bits remain: a second literal needs no refill, nor a
      // third one whose code the root table holds, nor the next lookup (19
      // bits remain).
      e = litLenNext;
      if (e.op() == MSZIP_OP_LITERAL) {
        DropEntry(r, e);
        *out++ = static_cast<uint8_t>(e.value());
        e = Load(c.litLen, static_cast<uint32_t>(r.buffer) & c.litLenMask);
        if (e.op() == MSZIP_OP_LITERAL) {
          DropEntry(r, e);
          *out++ = static_cast<uint8_t>(e.value());
          e = Load(c.litLen, static_cast<uint32_t>(r.buffer) & c.litLenMask);
        }
      }
      return Next::kMore;
    } else {
      return out == end ? Next::kOutputFull : Next::kMore;
    }
  }
  if (e.op() == MSZIP_OP_END_OF_BLOCK) {
    DropEntry(r, e);
    return Next::kEndOfBlock;
  }
  // A length: its code and extra bits (the entry's bits count both), then
  // a distance code and its extra bits; the register holds enough bits for
  // all of them.
  const uint32_t length =
      e.value() + (static_cast<uint32_t>(r.buffer >> (e.bits() - e.op())) & kExtraMasks[e.op()]);
  DropEntry(r, e);
  if constexpr (kFast) {
    e = distNext;
  } else {
    e = Load(c.dist, static_cast<uint32_t>(r.buffer) & c.distMask);
  }
  if (!FollowLinks(r, c.dist, e)) return Next::kBadData;
  const uint32_t distance =
      e.value() + (static_cast<uint32_t>(r.buffer >> (e.bits() - e.op())) & kExtraMasks[e.op()]);
  DropEntry(r, e);
  if constexpr (kFast) {
    e = Load(c.litLen, static_cast<uint32_t>(r.buffer) & c.litLenMask);
  }
  if (!CopyMatch<kFast>(start, out, end, length, distance)) return Next::kBadData;
  if constexpr (!kFast) {
    if (out == end) return Next::kOutputFull;
  }
  return Next::kMore;
}

// The fast loop, in a function of its own so that its values keep
// registers (the careful loop's do not compete for them). Runs while the
// read position is at most posLast and out at most outLast. With kWide the
// roots are the wide ones at their full widths, whose masks are then
// constants and take no register.
template <bool kWide>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
Next FastLoop(MszipBits& bits, const uint8_t* in, uint32_t inLength, const Codes& codes,
              uint8_t* start, uint8_t*& outRef, uint8_t* end, uint32_t posLast,
              uint8_t* outLast) {
  FastBits r = {bits.buffer, bits.count, in + bits.pos};
  const uint8_t* const nextLast = in + posLast;
  Codes c = codes;
  if constexpr (kWide) {
    c.litLenMask = Mask(MSZIP_FAST_LIT_LEN_WIDTH);
    c.distMask = Mask(MSZIP_FAST_DIST_WIDTH);
  }
  uint8_t* out = outRef;
  Next next;
  RefillWord(r);
  Entry e = Load(c.litLen, static_cast<uint32_t>(r.buffer) & c.litLenMask);
  do {
    next = DecodeSymbol<true>(r, in, inLength, c, start, out, end, e);
  } while (next == Next::kMore && r.next <= nextLast && out <= outLast);
  bits.buffer = r.buffer;
  bits.count = r.count;
  bits.pos = static_cast<uint32_t>(r.next - in);
  outRef = out;
  return next;
}

}  // namespace

// ---------------------------------------------------------------------------
// Huffman-coded blocks

MszipStatus DecodeHuffmanBlock(MszipDecoder* decoder, const CodeTableEntry* litLenTable,
                               int litLenWidth, const CodeTableEntry* distTable, int distWidth) {
  if (litLenWidth <= 0) return MSZIP_BAD_DATA;
  if (distWidth <= 0) {
    // No distance code in this block: the first length code fails.
    distTable = kNoDistanceCode;
    distWidth = 0;
  }
  const Codes c = {litLenTable, distTable, Mask(static_cast<uint32_t>(litLenWidth)),
                   Mask(static_cast<uint32_t>(distWidth))};
  const uint8_t* const in = decoder->input;
  const uint32_t inLength = decoder->inputLength;
  uint8_t* const start = decoder->outStart;
  uint8_t* out = decoder->outPos;
  uint8_t* const end = out + decoder->outLeft;
  MszipBits r = decoder->bits;
  Next next = Next::kMore;

  // The fast loop runs while two input words can be loaded (it refills once
  // before its first round and at the start of each, each refill advancing
  // at most 7 bytes) and the output has room for the longest match and the
  // spill of a wide copy, so it checks neither per byte. The careful loop
  // takes over for the last input bytes and the last output bytes.
  if (r.pos + 15 <= inLength && static_cast<uint32_t>(end - out) >= kFastRoom) {
    if (litLenWidth == MSZIP_FAST_LIT_LEN_WIDTH && distWidth == MSZIP_FAST_DIST_WIDTH) {
      next = FastLoop<true>(r, in, inLength, c, start, out, end, inLength - 15, end - kFastRoom);
    } else {
      next = FastLoop<false>(r, in, inLength, c, start, out, end, inLength - 15, end - kFastRoom);
    }
  }
  Entry e;
  while (next == Next::kMore) next = DecodeSymbol<false>(r, in, inLength, c, start, out, end, e);

  decoder->bits = r;
  decoder->outPos = out;
  decoder->outLeft = static_cast<uint32_t>(end - out);
  return next == Next::kBadData ? MSZIP_BAD_DATA : MSZIP_OK;
}

// ---------------------------------------------------------------------------
// Dynamic headers, stored blocks, the Deflate block loop

namespace {

// Order in which a dynamic header sends the code-length code's lengths.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

MszipStatus FromTable(MszipTableStatus status) { return static_cast<MszipStatus>(status); }

// Repeats a root table of width bits that has no sub-tables up to
// fullWidth bits (each slot above reads the code of its low bits), so that
// the fast loop sees every wide root at its full width.
void WidenRoot(CodeTableEntry* table, int* width, int fullWidth) {
  for (uint32_t filled = 1u << *width; filled < (1u << fullWidth); filled <<= 1)
    std::memcpy(&table[filled], &table[0], filled * sizeof(CodeTableEntry));
  *width = fullWidth;
}

}  // namespace

MszipStatus ReadDynamicTables(MszipDecoder* decoder) {
  const uint32_t litLenCount = Take(decoder, 5) + 257;
  const uint32_t distCount = Take(decoder, 5) + 1;
  const uint32_t codeLengthCount = Take(decoder, 4) + 4;
  if (litLenCount > 286 || distCount > 30) return MSZIP_BAD_DATA;

  uint8_t lengths[286 + 30];
  std::memset(lengths, 0, 19);
  MszipTableStatus table;
  for (uint32_t i = 0; i < codeLengthCount; ++i)
    lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Take(decoder, 3));

  int width = 7;
  table = BuildCodeTable(lengths, 19, 19, nullptr, nullptr, 0, 0, decoder->litLenArena,
                         MSZIP_LIT_LEN_ARENA_SLOTS, &width);
  if (table != MSZIP_TABLE_OK) return FromTable(table);
  if (width == 0) return MSZIP_BAD_DATA;

  // The code-length code has no sub-tables (its width is its longest code).
  MszipBits& r = decoder->bits;
  const uint32_t total = litLenCount + distCount;
  const uint32_t codeMask = Mask(static_cast<uint32_t>(width));
  uint32_t previous = 0;
  for (uint32_t i = 0; i < total;) {
    if (r.count < static_cast<uint32_t>(width)) Refill(r, decoder->input, decoder->inputLength);
    const CodeTableEntry e = decoder->litLenArena[static_cast<uint32_t>(r.buffer) & codeMask];
    if (e.op == MSZIP_OP_INVALID) return MSZIP_BAD_DATA;
    Drop(r, e.bits);
    if (e.value < 16) {
      lengths[i++] = static_cast<uint8_t>(e.value);
      previous = e.value;
      continue;
    }
    uint32_t repeat;
    uint32_t value;
    if (e.value == 16) {
      repeat = 3 + Take(decoder, 2);
      value = previous;
    } else if (e.value == 17) {
      repeat = 3 + Take(decoder, 3);
      value = 0;
    } else {
      repeat = 11 + Take(decoder, 7);
      value = 0;
    }
    if (i + repeat > total) {
      decoder->inputError = 2;
      return MSZIP_BAD_DATA;
    }
    std::memset(lengths + i, static_cast<int>(value), repeat);
    i += repeat;
    previous = value;
  }

  // The codes are decoded through wide root tables, where nearly every code
  // takes one lookup and the fast loop runs with constant masks.
  // Whether a code is accepted is the same at any root width as long as its
  // tables fit: a complete code always fits the narrow space at the narrow
  // width, and every other code fails. So the narrow tables are built when
  // the wide ones fail (for that failure's exact status, or to decode a code
  // too big for the wide space).
  const CodeTableEntry* litLenTable = decoder->fastLitLen;
  int litLenWidth = MSZIP_FAST_LIT_LEN_WIDTH;
  table = BuildCodeTable(lengths, litLenCount, 257, kMszipLengthBases, kMszipLengthExtras, 31, 31,
                         decoder->fastLitLen, MSZIP_FAST_LIT_LEN_SLOTS, &litLenWidth);
  if (table != MSZIP_TABLE_OK) {
    litLenTable = decoder->litLenArena;
    litLenWidth = 9;
    table = BuildCodeTable(lengths, litLenCount, 257, kMszipLengthBases, kMszipLengthExtras, 31, 31,
                           decoder->litLenArena, MSZIP_LIT_LEN_ARENA_SLOTS, &litLenWidth);
    if (table != MSZIP_TABLE_OK) return FromTable(table);
  } else if (litLenWidth > 0 && litLenWidth < MSZIP_FAST_LIT_LEN_WIDTH) {
    // (Width 0, no code at all, stays 0: the block's first symbol fails.)
    WidenRoot(decoder->fastLitLen, &litLenWidth, MSZIP_FAST_LIT_LEN_WIDTH);
  }
  // The distance code is built at the narrow width first: whether its
  // tables fit that space decides whether the block is accepted.
  int distWidth = 6;
  table =
      BuildCodeTable(lengths + litLenCount, distCount, 0, kMszipDistanceBases, kMszipDistanceExtras,
                     30, 30, decoder->distArena, MSZIP_DIST_ARENA_SLOTS, &distWidth);
  if (table != MSZIP_TABLE_OK) return FromTable(table);
  const CodeTableEntry* distTable = decoder->distArena;
  int fastDistWidth = MSZIP_FAST_DIST_WIDTH;
  if (distWidth > 0 && BuildCodeTable(lengths + litLenCount, distCount, 0, kMszipDistanceBases,
                                      kMszipDistanceExtras, 30, 30, decoder->fastDist,
                                      MSZIP_FAST_DIST_SLOTS, &fastDistWidth) == MSZIP_TABLE_OK) {
    WidenRoot(decoder->fastDist, &fastDistWidth, MSZIP_FAST_DIST_WIDTH);
    distTable = decoder->fastDist;
    distWidth = fastDistWidth;
  }
  return DecodeHuffmanBlock(decoder, litLenTable, litLenWidth, distTable, distWidth);
}

MszipStatus CopyStoredBlock(MszipDecoder* decoder) {
  MszipBits& r = decoder->bits;
  Drop(r, r.count & 7);
  const uint32_t len = Take(decoder, 16);
  const uint32_t nlen = Take(decoder, 16);
  if (len != (nlen ^ 0xFFFFu)) return MSZIP_BAD_DATA;
  HandBackBytes(r);
  const uint32_t n = len < decoder->outLeft ? len : decoder->outLeft;
  if (r.pos > decoder->inputLength || n > decoder->inputLength - r.pos) {
    decoder->inputError = 1;
    return MSZIP_BAD_DATA;
  }
  std::memcpy(decoder->outPos, decoder->input + r.pos, n);
  decoder->outPos += n;
  decoder->outLeft -= n;
  r.pos += len;
  return MSZIP_OK;
}

MszipStatus DecodeDeflateBlock(MszipDecoder* decoder) {
  decoder->lastBlock = Take(decoder, 1);
  switch (Take(decoder, 2)) {
    case 0:
      return CopyStoredBlock(decoder);
    case 1:
      return DecodeHuffmanBlock(decoder, fixedLitLenTable, 9, fixedDistTable, 5);
    case 2:
      return ReadDynamicTables(decoder);
    default:
      return MSZIP_BAD_LENGTHS;  // reserved block type
  }
}

// ---------------------------------------------------------------------------
// Life cycle and one payload

void StartMszipStream(MszipDecoder* decoder, const uint8_t* stream, uint32_t length,
                      uint8_t* output, uint32_t capacity) {
  decoder->lastBlock = 0;
  decoder->inputError = 0;
  decoder->input = stream;
  decoder->inputLength = length;
  decoder->bits = MszipBits{0, 0, 0, 0};
  decoder->outPos = output;
  decoder->outStart = output;
  decoder->outLeft = capacity;
}

bool DecodeMszipBlock(MszipDecoder* decoder, const uint8_t* data, uint32_t dataLength,
                      uint8_t* output, uint32_t blockMax, uint32_t requested, uint32_t* produced) {
  if (dataLength < 2 || data[0] != 'C' || data[1] != 'K') return false;
  const uint32_t capacity = requested < blockMax ? requested : blockMax;
  StartMszipStream(decoder, data + 2, dataLength - 2, output, capacity);
  while (decoder->lastBlock == 0 && decoder->outLeft > 0) {
    if (DecodeDeflateBlock(decoder) != MSZIP_OK) return false;
  }
  *produced = capacity - decoder->outLeft;
  return true;
}

MszipDecoder* CreateMszipDecoder(DecoderAlloc pfnalloc) {
  static bool fixedTablesBuilt = false;
  MszipDecoder* decoder = static_cast<MszipDecoder*>(pfnalloc(sizeof(MszipDecoder)));
  if (decoder == nullptr) return nullptr;
  std::memset(static_cast<void*>(decoder), 0, sizeof(MszipDecoder));
  if (!fixedTablesBuilt) {
    BuildFixedTables();
    fixedTablesBuilt = true;
  }
  return decoder;
}

void DestroyMszipDecoder(MszipDecoder* decoder, DecoderFree pfnfree) { pfnfree(decoder); }

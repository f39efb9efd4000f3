// LZX trees: position slot tables, reading code lengths (pretree-coded deltas
// against the previous block's lengths) and building the decode tables.
#include "decoders/lzx/lzx_decoder.h"
#include "decoders/lzx/lzx_internal.h"

namespace {

struct SlotTables {
  uint8_t footerBits[LZX_MAX_POSITION_SLOTS];
  uint32_t baseMinus2[LZX_MAX_POSITION_SLOTS];
};

constexpr SlotTables MakeSlotTables() {
  SlotTables t{};
  for (int s = 0; s < LZX_MAX_POSITION_SLOTS; ++s) {
    t.footerBits[s] = static_cast<uint8_t>(LzxFooterBitsOf(s));
    // Slots 0-2 are repeated offsets; their value is unused.
    t.baseMinus2[s] = LzxPositionBaseOf(s) - 2;
  }
  return t;
}

constexpr SlotTables kSlotTables = MakeSlotTables();

// i % 17 for every previous length (a byte) minus a delta of 0-16, plus 17.
struct Mod17Table {
  uint8_t value[256 + 17];
};

constexpr Mod17Table MakeMod17Table() {
  Mod17Table t{};
  for (int i = 0; i < 256 + 17; ++i) t.value[i] = static_cast<uint8_t>(i % 17);
  return t;
}

constexpr Mod17Table kMod17 = MakeMod17Table();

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

uint32_t CountPositionSlots(uint32_t windowSize) {
  uint32_t count = 4;
  uint64_t total = 4;
  while (total < windowSize && count < LZX_MAX_POSITION_SLOTS) {
    total += uint64_t{1} << kLzxFooterBits[count];
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Decode tables

namespace {

// Fills the runs of the `codes` codes of length `len`, 2^runShift entries
// each, from `entry` on, in the order of `symbols`; returns the entry after
// the last run. Each run is written with stores as wide as it (up to 8
// bytes, then a loop of them); the run's width is the same for every code of
// a length, so the choice is made once per length.
template <bool kExtraBits>
uint16_t* FillRuns(uint16_t* entry, const uint16_t* symbols, uint32_t codes, int len, int runShift,
                   const uint8_t* extraBits) {
  auto value = [&](uint32_t k) -> uint64_t {
    const uint32_t symbol = symbols[k];
    const uint32_t bits = kExtraBits ? len + extraBits[symbol] : static_cast<uint32_t>(len);
    return symbol << LZX_ENTRY_SYMBOL_SHIFT | bits;
  };
  switch (runShift) {
    case 0:
      for (uint32_t k = 0; k < codes; ++k) entry[k] = static_cast<uint16_t>(value(k));
      return entry + codes;
    case 1:
      for (uint32_t k = 0; k < codes; ++k) {
        const uint32_t v = static_cast<uint32_t>(value(k)) * 0x00010001u;
        std::memcpy(entry + 2 * k, &v, 4);
      }
      return entry + 2 * codes;
    case 2:
      for (uint32_t k = 0; k < codes; ++k) {
        const uint64_t v = value(k) * 0x0001000100010001ull;
        std::memcpy(entry + 4 * k, &v, 8);
      }
      return entry + 4 * codes;
    default: {
      const uint32_t run = 1u << runShift;
      for (uint32_t k = 0; k < codes; ++k, entry += run) {
        const uint64_t v = value(k) * 0x0001000100010001ull;
        for (uint32_t i = 0; i < run; i += 8) {
          std::memcpy(entry + i, &v, 8);
          std::memcpy(entry + i + 4, &v, 8);
        }
      }
      return entry;
    }
  }
}

}  // namespace

// Counts the symbols of each code length; false for a length above 16.
static bool CountLengths(int count, const uint8_t* lengths,
                         uint32_t codesOfLength[LZX_MAX_CODE_LENGTH + 1]) {
  for (int len = 0; len <= LZX_MAX_CODE_LENGTH; ++len) codesOfLength[len] = 0;
  for (int s = 0; s < count; ++s) {
    if (lengths[s] > LZX_MAX_CODE_LENGTH) return false;
    ++codesOfLength[lengths[s]];
  }
  return true;
}

// The first canonical code of each length, left aligned in 16 bits: shorter
// codes first, equal lengths in symbol order. start[17] is the code space
// used: 65536 for a complete code, 0 when every length is 0. Sums are full
// width, as a 16-bit sum would wrap and let some over-subscribed codes
// through (for example lengths 1, 1, 2, 2, 2, 2, 0, 0).
static void CanonicalStarts(const uint32_t codesOfLength[LZX_MAX_CODE_LENGTH + 1],
                            uint32_t start[LZX_MAX_CODE_LENGTH + 2]) {
  start[1] = 0;
  for (int len = 1; len <= LZX_MAX_CODE_LENGTH; ++len)
    start[len + 1] = start[len] + (codesOfLength[len] << (16 - len));
}

// BuildDecodeTable with the lengths already counted (every length at most 16).
static bool BuildCountedTable(int count, const uint8_t* lengths,
                              const uint32_t codesOfLength[LZX_MAX_CODE_LENGTH + 1],
                              int maxTableBits, uint16_t* table, uint16_t* sorted,
                              LzxTableShape* shape, const uint8_t* extraBits) {
  uint32_t start[LZX_MAX_CODE_LENGTH + 2];
  CanonicalStarts(codesOfLength, start);
  // The table always has maxTableBits index bits, so that the block decoders
  // index it with a constant shift; codes shorter than that fill runs of
  // entries.
  const int tableBits = maxTableBits;
  shape->tableBits = tableBits;
  if (start[17] != 65536) {
    if (start[17] != 0) return false;  // incomplete or over-subscribed
    // Every length 0: each lookup yields symbol 0 and consumes no bits.
    shape->maxLength = 0;
    std::memset(table, 0, sizeof(uint16_t) << tableBits);
    return true;
  }
  int maxLength = LZX_MAX_CODE_LENGTH;
  while (codesOfLength[maxLength] == 0) --maxLength;
  shape->maxLength = maxLength;

  // Symbols sorted by code length, then symbol: the order of their codes.
  // Symbols of length 0 go after them, so that every symbol is stored
  // without a test.
  uint32_t next[LZX_MAX_CODE_LENGTH + 1];
  uint32_t index = 0;
  for (int len = 1; len <= LZX_MAX_CODE_LENGTH; ++len) {
    shape->firstCode[len] = start[len];
    shape->limit[len] = start[len + 1];
    shape->firstIndex[len] = static_cast<uint16_t>(index);
    next[len] = index;
    index += codesOfLength[len];
  }
  next[0] = index;
  for (int s = 0; s < count; ++s) sorted[next[lengths[s]]++] = static_cast<uint16_t>(s);

  // The codes of up to tableBits bits take consecutive runs of entries from
  // the table's start; the prefixes of longer codes take the rest.
  uint16_t* entry = table;
  for (int len = 1; len <= tableBits; ++len) {
    const uint32_t codes = codesOfLength[len];
    if (codes == 0) continue;
    const uint16_t* const symbols = sorted + shape->firstIndex[len];
    if (extraBits != nullptr)
      entry = FillRuns<true>(entry, symbols, codes, len, tableBits - len, extraBits);
    else
      entry = FillRuns<false>(entry, symbols, codes, len, tableBits - len, nullptr);
  }
  uint16_t* const end = table + (size_t{1} << tableBits);
  std::memset(entry, 0xFF, static_cast<size_t>(end - entry) * sizeof(uint16_t));
  static_assert(LZX_ENTRY_LONG == 0xFFFF, "the long-code fill writes bytes of all ones");
  return true;
}

bool BuildDecodeTable(int count, const uint8_t* lengths, int maxTableBits, uint16_t* table,
                      uint16_t* sorted, LzxTableShape* shape, const uint8_t* extraBits) {
  uint32_t codesOfLength[LZX_MAX_CODE_LENGTH + 1];
  return CountLengths(count, lengths, codesOfLength) &&
         BuildCountedTable(count, lengths, codesOfLength, maxTableBits, table, sorted, shape,
                           extraBits);
}

uint32_t LzxDecodeLong(uint64_t bits, const LzxTableShape& shape, const uint16_t* sorted) {
  const uint32_t code = static_cast<uint32_t>(bits >> 48);
  for (int len = shape.tableBits + 1; len <= shape.maxLength; ++len) {
    if (code < shape.limit[len]) {
      const uint32_t symbol =
          sorted[shape.firstIndex[len] + ((code - shape.firstCode[len]) >> (16 - len))];
      return symbol << LZX_ENTRY_SYMBOL_SHIFT | static_cast<uint32_t>(len);
    }
  }
  return 0;  // unreachable for the complete codes a table is built from
}

bool BuildAlignedTable(const uint8_t* lengths, uint8_t* table) {
  uint32_t codesOfLength[LZX_MAX_CODE_LENGTH + 1];
  uint32_t start[LZX_MAX_CODE_LENGTH + 2];
  if (!CountLengths(LZX_ALIGNED_SYMBOLS, lengths, codesOfLength)) return false;
  CanonicalStarts(codesOfLength, start);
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

// ---------------------------------------------------------------------------
// Reading trees

namespace {

// Symbols of each code length, counted while a tree's lengths are read (the
// main tree's two parts into one count); `bad` once a length above 16 was
// stored.
struct LengthCounts {
  uint32_t ofLength[LZX_MAX_CODE_LENGTH + 1];
  bool bad;
};

// ReadTreeLengths, adding the lengths stored to *counts.
bool ReadLengths(LzxDecoder* decoder, int count, const uint8_t* previous, uint8_t* lengths,
                 LengthCounts* counts) {
  // The reader and the error flag in locals: stores to the lengths may alias
  // anything, and would otherwise force them back to memory.
  LzxBitReader r = decoder->reader;
  uint32_t error = decoder->inputError;
  const uint8_t* const dataEnd = decoder->dataEnd;
  bool ok = false;

  uint8_t preLengths[LZX_PRETREE_SYMBOLS];
  uint16_t preTable[1 << LZX_PRETREE_TABLE_BITS];
  uint16_t preSorted[LZX_PRETREE_SYMBOLS];
  LzxTableShape preShape;
  for (int i = 0; i < LZX_PRETREE_SYMBOLS; ++i)
    preLengths[i] = static_cast<uint8_t>(LzxReadBits(r, dataEnd, &error, 4));

  // Decodes and consumes one pretree symbol (the caller has refilled).
  auto decodePre = [&]() -> uint32_t {
    uint32_t e = preTable[r.bits >> (64 - LZX_PRETREE_TABLE_BITS)];
    if (e == LZX_ENTRY_LONG) e = LzxDecodeLong(r.bits, preShape, preSorted);
    const int len = static_cast<int>(e & LZX_ENTRY_LENGTH_MASK);
    r.bits <<= len;
    r.avail -= len;
    return e >> LZX_ENTRY_SYMBOL_SHIFT;
  };
  // The input's end is not tested per symbol: avail - failAt only falls (a
  // refill raises both alike), so a load at or past the end mark, once made,
  // is still seen by the test after the loop. The loop leaves at the first
  // refill after such a load, so it never runs far past the data; what it
  // wrote meanwhile belongs to a read that fails.
  auto exhausted = [&r]() { return r.avail + 16 <= r.failAt; };

  if (!error && BuildDecodeTable(LZX_PRETREE_SYMBOLS, preLengths, LZX_PRETREE_TABLE_BITS, preTable,
                                 preSorted, &preShape)) {
    uint32_t* const ofLength = counts->ofLength;
    int i = 0;
    while (i < count) {
      if (r.avail < 32) {
        if (exhausted()) break;
        LzxRefill(r, dataEnd);
      }
      const uint32_t sym = decodePre();
      if (sym <= 16) {
        // A length of 0-16 whatever the previous one was.
        const uint8_t len = kMod17.value[previous[i] + 17 - sym];
        lengths[i] = len;
        ++ofLength[len];
        ++i;
        continue;
      }
      int run;
      int value = 0;
      if (sym == 17) {
        run = static_cast<int>(LzxReadBits(r, dataEnd, &error, 4)) + 4;
      } else if (sym == 18) {
        run = static_cast<int>(LzxReadBits(r, dataEnd, &error, 5)) + 20;
      } else {
        run = static_cast<int>(LzxReadBits(r, dataEnd, &error, 1)) + 4;
        if (r.avail < 32) LzxRefill(r, dataEnd);
        const int second = static_cast<int>(decodePre());
        // Truncating remainder: a second symbol of 17-19 can give a negative
        // value, stored as a length above 16 that the next build rejects.
        value = (previous[i] - second + 17) % 17;
      }
      if (run > count - i) run = count - i;
      std::memset(lengths + i, value, static_cast<size_t>(run));
      if (value >= 0)
        ofLength[value] += static_cast<uint32_t>(run);
      else
        counts->bad = true;
      i += run;
    }
    if (exhausted()) error = 1;
    ok = i >= count && !error;
  }
  decoder->reader = r;
  decoder->inputError = error;
  return ok;
}

}  // namespace

bool ReadTreeLengths(LzxDecoder* decoder, int count, const uint8_t* previous, uint8_t* lengths) {
  LengthCounts counts{};
  return ReadLengths(decoder, count, previous, lengths, &counts);
}

bool ReadMainAndLengthTrees(LzxDecoder* decoder) {
  const int slotSymbols = 8 * decoder->positionSlots;
  LengthCounts main{};
  LengthCounts length{};
  return ReadLengths(decoder, LZX_NUM_CHARS, decoder->prevMainLengths, decoder->mainLengths,
                     &main) &&
         ReadLengths(decoder, slotSymbols, decoder->prevMainLengths + LZX_NUM_CHARS,
                     decoder->mainLengths + LZX_NUM_CHARS, &main) &&
         !main.bad &&
         BuildCountedTable(
             LZX_NUM_CHARS + slotSymbols, decoder->mainLengths, main.ofLength, LZX_MAIN_TABLE_BITS,
             decoder->mainTable, decoder->mainSorted, &decoder->mainShape,
             decoder->blockType == LZX_BLOCKTYPE_ALIGNED ? kLzxAlignedExtraBits.bits
                                                         : kLzxVerbatimExtraBits.bits) &&
         ReadLengths(decoder, LZX_LENGTH_SYMBOLS, decoder->prevLengthLengths,
                     decoder->lengthLengths, &length) &&
         !length.bad &&
         BuildCountedTable(LZX_LENGTH_SYMBOLS, decoder->lengthLengths, length.ofLength,
                           LZX_LENGTH_TABLE_BITS, decoder->lengthTable, decoder->lengthSorted,
                           &decoder->lengthShape, nullptr);
}

bool ReadAlignedTree(LzxDecoder* decoder) {
  for (int i = 0; i < LZX_ALIGNED_SYMBOLS; ++i)
    decoder->alignedLengths[i] = static_cast<uint8_t>(LzxReadBits(decoder, 3));
  if (decoder->inputError) return false;
  uint8_t symbols[1 << LZX_ALIGNED_TABLE_BITS];
  if (!BuildAlignedTable(decoder->alignedLengths, symbols)) return false;
  for (int i = 0; i < (1 << LZX_ALIGNED_TABLE_BITS); ++i)
    decoder->alignedTable[i] =
        static_cast<uint8_t>(symbols[i] | decoder->alignedLengths[symbols[i]] << 3);
  return true;
}

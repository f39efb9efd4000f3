// Decode tables: the constant tables of Deflate, the table builder and the
// process-wide fixed-code tables.
#include <cstring>

#include "decoders/mszip/mszip_internal.h"

CodeTableEntry fixedLitLenTable[MSZIP_FIXED_LIT_LEN_SLOTS];
CodeTableEntry fixedDistTable[MSZIP_FIXED_DIST_SLOTS];

const uint16_t kMszipLengthBases[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                        17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                        99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t kMszipLengthExtras[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                        3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t kMszipDistanceBases[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kMszipDistanceExtras[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

namespace {

inline uint32_t Mask(uint32_t n) { return (1u << n) - 1; }

const int kMaxTableLevels = 16;
const uint32_t kMaxSymbols = 288;

// Bytes with their bits reversed.
struct ReversedBytes {
  uint8_t value[256];
};

constexpr ReversedBytes MakeReversedBytes() {
  ReversedBytes t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t.value[i] = static_cast<uint8_t>(r);
  }
  return t;
}

constexpr ReversedBytes kReversedBytes = MakeReversedBytes();

// The low 16 bits of v in reverse order.
inline uint32_t Reverse16(uint32_t v) {
  return static_cast<uint32_t>(kReversedBytes.value[v & 0xFF]) << 8 |
         kReversedBytes.value[(v >> 8) & 0xFF];
}

}  // namespace

MszipTableStatus BuildCodeTable(const uint8_t* lengths, uint32_t n, uint32_t s,
                                const uint16_t* bases, const uint8_t* extras, uint32_t baseCount,
                                uint32_t extraCount, CodeTableEntry* space, uint32_t spaceSlots,
                                int* width) {
  if (n > kMaxSymbols) return MSZIP_TABLE_BAD_LENGTHS;

  uint32_t count[17] = {};
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] > 16) return MSZIP_TABLE_BAD_LENGTHS;
    ++count[lengths[i]];
  }
  if (count[0] == n) {
    *width = 0;
    return MSZIP_TABLE_OK;
  }

  uint32_t minLen = 1;
  while (count[minLen] == 0) ++minLen;
  uint32_t maxLen = 16;
  while (count[maxLen] == 0) --maxLen;
  int w = *width;
  if (w < static_cast<int>(minLen)) w = static_cast<int>(minLen);
  if (w > static_cast<int>(maxLen)) w = static_cast<int>(maxLen);
  *width = w;
  const uint32_t rootBits = static_cast<uint32_t>(w);

  // Kraft check; the code space left over becomes spare codes of the longest
  // length, so that every table slot is filled.
  int32_t left = 1 << minLen;
  for (uint32_t len = minLen; len < maxLen; ++len) {
    left -= static_cast<int32_t>(count[len]);
    if (left < 0) return MSZIP_TABLE_BAD_LENGTHS;
    left <<= 1;
  }
  left -= static_cast<int32_t>(count[maxLen]);
  if (left < 0) return MSZIP_TABLE_BAD_LENGTHS;
  const uint32_t spare = static_cast<uint32_t>(left);

  // Used symbols ordered by length, then by symbol number.
  uint32_t offsets[18];
  offsets[1] = 0;
  for (uint32_t len = 1; len <= 16; ++len) offsets[len + 1] = offsets[len] + count[len];
  uint16_t sorted[kMaxSymbols];
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] != 0) sorted[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  const uint32_t used = n - count[0];
  count[maxLen] += spare;

  uint32_t remaining[17];
  std::memcpy(remaining, count, sizeof(remaining));

  uint32_t slotsUsed = 1u << rootBits;
  if (slotsUsed > spaceSlots) return MSZIP_TABLE_NO_SPACE;

  // The entry of the code with this index in code order, taking `bits`
  // bits at its level (codes past the used symbols are the spare codes of
  // an incomplete code).
  auto entryOf = [&](uint32_t index, uint32_t bits) {
    CodeTableEntry entry;
    entry.value = 0;
    entry.bits = static_cast<uint8_t>(bits);
    if (index < used) {
      const uint32_t symbol = sorted[index];
      if (symbol < s) {
        entry.op = symbol < 256 ? MSZIP_OP_LITERAL : MSZIP_OP_END_OF_BLOCK;
        entry.value = static_cast<uint16_t>(symbol);
      } else if (symbol - s < baseCount && symbol - s < extraCount) {
        entry.op = extras[symbol - s];
        entry.value = bases[symbol - s];
        entry.bits = static_cast<uint8_t>(entry.bits + entry.op);
      } else {
        entry.op = MSZIP_OP_INVALID;
      }
    } else {
      entry.op = MSZIP_OP_INVALID;  // spare code of an incomplete code
    }
    return entry;
  };

  // The codes up to the root width fill the root table by doubling: while
  // the codes of length len are placed, only its first 2^len slots are
  // current, each code written once at its own index (the code with its
  // bits reversed, as the first bit read is the index's lowest); before the
  // next length they are copied to the slots above, where the same low bits
  // repeat. Every slot of the full root is reached by exactly one code (or
  // link) of the complete code space, placed while its prefix is current.
  uint32_t filled = 1u << minLen;
  uint32_t index = 0;
  uint32_t canonical = 0;  // the next code, first bit highest, of length len
  const uint32_t rootMax = maxLen < rootBits ? maxLen : rootBits;
  for (uint32_t len = minLen; len <= rootMax; ++len) {
    for (; filled < (1u << len); filled <<= 1) {
      std::memcpy(&space[filled], &space[0], filled * sizeof(CodeTableEntry));
    }
    const uint32_t shift = 16 - len;
    for (uint32_t k = remaining[len]; k > 0; --k, ++canonical, ++index)
      space[Reverse16(canonical) >> shift] = entryOf(index, len);
    remaining[len] = 0;
    canonical <<= 1;
  }
  if (maxLen <= rootBits)
    return (spare != 0 && maxLen > 1) ? MSZIP_TABLE_INCOMPLETE : MSZIP_TABLE_OK;

  // Longer codes go into sub-tables. Table levels: where each open table
  // starts in the code, its width, the code prefix it serves and its first
  // slot in the space.
  uint32_t levelStart[kMaxTableLevels];
  uint32_t levelBits[kMaxTableLevels];
  uint32_t levelPrefix[kMaxTableLevels];
  uint32_t levelBase[kMaxTableLevels];
  int level = 0;
  levelStart[0] = 0;
  levelBits[0] = rootBits;
  levelPrefix[0] = 0;
  levelBase[0] = 0;
  // The root is whole: its last length placed above was rootBits itself.
  // The next code with its bits reversed; as its length grows, zeros are
  // added at its top, so its reversed form stays (rootBits + 1 <= 16 here).
  uint32_t code = Reverse16(canonical) >> (16 - (rootBits + 1));
  for (uint32_t len = rootBits + 1; len <= maxLen; ++len) {
    while (remaining[len] > 0) {
      // Drop back to the table that serves this code's prefix.
      while (level > 0 && (code & Mask(levelStart[level])) != levelPrefix[level]) --level;

      // Open sub-tables until the code fits.
      while (len > levelStart[level] + levelBits[level]) {
        const uint32_t b = levelStart[level] + levelBits[level];
        uint32_t z = maxLen - b;
        if (z > rootBits) z = rootBits;
        uint32_t j = len - b;
        if (j > z) j = z;  // the code goes on in a deeper table
        uint32_t f = 1u << j;
        if (j == len - b && f > remaining[len]) {
          f -= remaining[len];
          for (uint32_t next = len + 1; j < z;) {
            ++j;
            if (j == z) break;
            f <<= 1;
            if (f <= count[next]) break;
            f -= count[next];
            ++next;
          }
        }
        if (level + 1 >= kMaxTableLevels) return MSZIP_TABLE_BAD_LENGTHS;
        const uint32_t size = 1u << j;
        if (slotsUsed + size > spaceSlots) return MSZIP_TABLE_NO_SPACE;
        CodeTableEntry* link =
            &space[levelBase[level] + ((code >> levelStart[level]) & Mask(levelBits[level]))];
        link->op = static_cast<uint8_t>(16 + j);
        link->bits = static_cast<uint8_t>(levelBits[level]);
        link->subTable = static_cast<uint16_t>(slotsUsed);
        ++level;
        levelStart[level] = b;
        levelBits[level] = j;
        levelPrefix[level] = code & Mask(b);
        levelBase[level] = slotsUsed;
        slotsUsed += size;
      }

      const CodeTableEntry entry = entryOf(index, len - levelStart[level]);
      const uint32_t step = 1u << (len - levelStart[level]);
      const uint32_t slots = 1u << levelBits[level];
      CodeTableEntry* table = &space[levelBase[level]];
      for (uint32_t i = code >> levelStart[level]; i < slots; i += step) table[i] = entry;

      // Next code of this length, in reversed bit order.
      uint32_t inc = 1u << (len - 1);
      while (code & inc) inc >>= 1;
      code = inc != 0 ? (code & (inc - 1)) + inc : 0;
      --remaining[len];
      ++index;
    }
  }
  return (spare != 0 && maxLen > 1) ? MSZIP_TABLE_INCOMPLETE : MSZIP_TABLE_OK;
}

void BuildFixedTables() {
  uint8_t lengths[288];
  for (int i = 0; i < 144; ++i) lengths[i] = 8;
  for (int i = 144; i < 256; ++i) lengths[i] = 9;
  for (int i = 256; i < 280; ++i) lengths[i] = 7;
  for (int i = 280; i < 288; ++i) lengths[i] = 8;
  int width = 9;
  BuildCodeTable(lengths, 288, 257, kMszipLengthBases, kMszipLengthExtras, 31, 31, fixedLitLenTable,
                 MSZIP_FIXED_LIT_LEN_SLOTS, &width);
  for (int i = 0; i < 30; ++i) lengths[i] = 5;
  width = 5;
  // Incomplete (distance codes 30 and 31 are spare, hence invalid): accepted.
  BuildCodeTable(lengths, 30, 0, kMszipDistanceBases, kMszipDistanceExtras, 30, 30, fixedDistTable,
                 MSZIP_FIXED_DIST_SLOTS, &width);
}

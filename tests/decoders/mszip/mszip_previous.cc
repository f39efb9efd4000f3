// Test-only copy of the previous MSZIP block decoder; see mszip_previous.h.
#include "tests/decoders/mszip/mszip_previous.h"

#include <cstring>

namespace mszip_previous {

CodeTableEntry fixedLitLenTable[MSZIP_FIXED_LIT_LEN_SLOTS];
CodeTableEntry fixedDistTable[MSZIP_FIXED_DIST_SLOTS];
bool fixedTablesBuilt = false;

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

// Order in which a dynamic header sends the code-length code's lengths.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

inline uint32_t Mask(uint32_t n) { return (1u << n) - 1; }

// Masks of the extra bits of lengths and distances (0 to 13 bits; op values
// 14 and 15 never reach a lookup), as one load instead of a shift.
const uint32_t kExtraMasks[16] = {0x0,  0x1,   0x3,   0x7,   0xF,   0x1F,   0x3F,   0x7F,
                                  0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};

const int kMaxTableLevels = 16;
const uint32_t kMaxSymbols = 288;

}  // namespace

// ---------------------------------------------------------------------------
// Bit reader (header fields, stored blocks, dynamic headers)

uint32_t FetchInputByte(MszipDecoder* decoder) {
  if (decoder->inputPos < decoder->inputLength) return decoder->input[decoder->inputPos++];
  if (decoder->inputPos > decoder->inputLength) decoder->inputError = 1;
  return 0;
}

void NeedBits(MszipDecoder* decoder, uint32_t n) {
  while (decoder->bitCount < n) {
    decoder->bitBuffer |= FetchInputByte(decoder) << decoder->bitCount;
    decoder->bitCount += 8;
  }
}

void DropBits(MszipDecoder* decoder, uint32_t n) {
  decoder->bitBuffer >>= n;
  decoder->bitCount -= n;
}

// Takes n bits (n <= 16) from the reader.
static uint32_t TakeBits(MszipDecoder* decoder, uint32_t n) {
  NeedBits(decoder, n);
  uint32_t v = decoder->bitBuffer & Mask(n);
  DropBits(decoder, n);
  return v;
}

// ---------------------------------------------------------------------------
// Decode tables

int BuildCodeTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases,
                   const uint8_t* extras, uint32_t baseCount, uint32_t extraCount,
                   CodeTableEntry* space, uint32_t spaceSlots, int* width) {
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

  // Table levels: where each open table starts in the code, its width, the
  // code prefix it serves and its first slot in the space.
  uint32_t levelStart[kMaxTableLevels];
  uint32_t levelBits[kMaxTableLevels];
  uint32_t levelPrefix[kMaxTableLevels];
  uint32_t levelBase[kMaxTableLevels];
  int level = 0;
  levelStart[0] = 0;
  levelBits[0] = rootBits;
  levelPrefix[0] = 0;
  levelBase[0] = 0;
  uint32_t slotsUsed = 1u << rootBits;
  if (slotsUsed > spaceSlots) return MSZIP_TABLE_NO_SPACE;

  uint32_t code = 0;  // current code, bit-reversed (first bit in bit 0)
  uint32_t index = 0;
  for (uint32_t len = minLen; len <= maxLen; ++len) {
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

      CodeTableEntry entry;
      entry.value = 0;
      entry.bits = static_cast<uint8_t>(len - levelStart[level]);
      if (index < used) {
        const uint32_t symbol = sorted[index];
        if (symbol < s) {
          entry.op = symbol < 256 ? MSZIP_OP_LITERAL : MSZIP_OP_END_OF_BLOCK;
          entry.value = static_cast<uint16_t>(symbol);
        } else if (symbol - s < baseCount && symbol - s < extraCount) {
          entry.op = extras[symbol - s];
          entry.value = bases[symbol - s];
        } else {
          entry.op = MSZIP_OP_INVALID;
        }
      } else {
        entry.op = MSZIP_OP_INVALID;  // spare code of an incomplete code
      }
      const uint32_t step = 1u << entry.bits;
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

// ---------------------------------------------------------------------------
// Huffman-coded blocks

namespace {

// The Huffman decoder keeps its bits in a 64-bit register and tops it up to
// at least 56 bits before each symbol, which covers the longest
// literal/length code (15 bits), its extra bits (5), the longest distance
// code (15) and its extra bits (13) together. Bits above count are either
// zero or the input bytes that follow, so refilling by OR is exact. Whatever
// was fetched and not consumed is handed back when the block ends, so the
// record looks as if every byte had been fetched only when needed.
struct FastBits {
  uint64_t buffer;
  uint32_t count;
  uint32_t pos;    // next real input byte
  uint32_t zeros;  // zero bytes supplied past the end, still (partly) in buffer
};

inline uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Tops the register up to 56..63 bits: one word load while at least 8 input
// bytes remain, else byte by byte, with zero bytes past the end.
inline void Refill(FastBits& r, const uint8_t* in, uint32_t length) {
  if (r.pos + 8 <= length) {
    r.buffer |= LoadLittle64(in + r.pos) << r.count;
    r.pos += (63 - r.count) >> 3;
    r.count |= 56;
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

inline uint32_t Peek(const FastBits& r, uint32_t n) {
  return static_cast<uint32_t>(r.buffer) & Mask(n);
}

inline void Drop(FastBits& r, uint32_t n) {
  r.buffer >>= n;
  r.count -= n;
}

// Room a wide copy needs beyond the end of its match: it may spill up to 31
// bytes there and then puts them back.
const uint32_t kCopySpill = 32;

// Output room the fast loop keeps: the longest match and its spill.
const uint32_t kFastRoom = 258 + kCopySpill;

inline void Move16(uint8_t* out, const uint8_t* src) {
  uint8_t t[16];
  std::memcpy(t, src, 16);
  std::memcpy(out, t, 16);
}

inline void Move8(uint8_t* out, const uint8_t* src) {
  uint8_t t[8];
  std::memcpy(t, src, 8);
  std::memcpy(out, t, 8);
}

// Copies n bytes from src to out in 16-byte (or, with step8, 8-byte) pieces,
// front to back, so that each piece reads bytes already final: src at least
// one piece before out, or anywhere at or after it. The pieces may write up
// to 31 bytes past out + n; the kCopySpill bytes there are saved first and
// restored after, because they may still be the previous block's history.
// The buffer must extend at least kCopySpill bytes past out + n and past
// src + n.
inline void CopyWide(uint8_t* out, const uint8_t* src, uint32_t n, bool step8) {
  uint8_t* const end = out + n;
  uint8_t saved[kCopySpill];
  std::memcpy(saved, end, kCopySpill);
  if (step8) {
    do {
      Move8(out, src);
      out += 8;
      src += 8;
    } while (out < end);
  } else {
    // Two pieces unconditionally: most matches are done without a branch.
    Move16(out, src);
    Move16(out + 16, src + 16);
    for (out += 32, src += 32; out < end; out += 16, src += 16) Move16(out, src);
  }
  std::memcpy(end, saved, kCopySpill);
}

// Copies n bytes from distance (1 to 7) bytes back: the first 8 bytes one at
// a time, the rest in 8-byte pieces from a multiple of the distance that is
// at least 8 bytes back, which holds the same repeating bytes. Spills like
// CopyWide and needs the same room.
inline void CopyShortDistance(uint8_t* out, uint32_t distance, uint32_t n) {
  uint8_t* const end = out + n;
  uint8_t saved[kCopySpill];
  std::memcpy(saved, end, kCopySpill);
  const uint8_t* src = out - distance;
  for (int i = 0; i < 8; ++i) out[i] = src[i];
  const uint32_t period = distance * ((8 + distance - 1) / distance);
  for (out += 8; out < end; out += 8) Move8(out, out - period);
  std::memcpy(end, saved, kCopySpill);
}

// Copies n bytes from distance bytes back, one byte at a time where the
// pieces would overlap; writes exactly n bytes.
inline void CopyExact(uint8_t* out, uint32_t distance, uint32_t n) {
  const uint8_t* src = out - distance;
  if (distance >= n) {
    std::memcpy(out, src, n);
  } else if (distance == 1) {
    std::memset(out, *src, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) out[i] = src[i];
  }
}

// Copies a match that reaches back past this call's first byte: its first
// bytes come from the previous block's output at the same buffer offsets,
// wrapping from the buffer's last byte to its first. Whatever the buffer
// holds there is copied, as the window is the buffer itself (a stream that
// reaches before its folder's first byte gets what the buffer held). Only a
// source beyond the capacity of this call's buffer (a handle whose blockMax
// is below 32768) is refused: nothing is written and the answer is false.
inline bool CopyFromPreviousBlock(uint8_t* start, uint8_t*& out, uint8_t* end, uint32_t length,
                                  uint32_t distance) {
  const uint32_t capacity = static_cast<uint32_t>(end - start);
  const uint32_t history = capacity;
  const uint32_t room = static_cast<uint32_t>(end - out);
  const uint32_t back = distance - static_cast<uint32_t>(out - start);
  uint32_t from = MSZIP_WINDOW_SIZE - back;
  uint32_t fromHistory = length < back ? length : back;
  if (fromHistory > room) fromHistory = room;
  if (from + fromHistory > history) return false;
  if (length <= back && length + kCopySpill <= room && from + length + kCopySpill <= capacity) {
    // The source lies at or after the destination and does not wrap: a
    // forward copy reads every byte before it is overwritten.
    CopyWide(out, start + from, length, false);
    out += length;
    return true;
  }
  uint32_t n = length < room ? length : room;
  while (n-- > 0) {
    *out++ = start[from];
    if (++from == MSZIP_WINDOW_SIZE) from = 0;
  }
  return true;
}

// Stands in for the distance table of a block without distance codes: a
// length code there meets this invalid entry.
const CodeTableEntry kNoDistanceCode[1] = {{MSZIP_OP_INVALID, 0, {0}}};

}  // namespace

int DecodeHuffmanBlock(MszipDecoder* decoder, const CodeTableEntry* litLenTable, int litLenWidth,
                       const CodeTableEntry* distTable, int distWidth) {
  if (litLenWidth <= 0) return MSZIP_TABLE_INCOMPLETE;
  if (decoder->inputError != 0) return MSZIP_TABLE_INCOMPLETE;
  if (distWidth <= 0) {
    // No distance code in this block: the first length code fails.
    distTable = kNoDistanceCode;
    distWidth = 0;
  }

  const uint8_t* const in = decoder->input;
  const uint32_t inLength = decoder->inputLength;
  uint8_t* const start = decoder->outStart;
  uint8_t* out = decoder->outPos;
  uint8_t* const end = out + decoder->outLeft;
  const uint32_t litMask = Mask(static_cast<uint32_t>(litLenWidth));
  const uint32_t distMask = Mask(static_cast<uint32_t>(distWidth));

  FastBits r;
  r.buffer = decoder->bitBuffer;
  r.count = decoder->bitCount;
  r.pos = decoder->inputPos;
  r.zeros = 0;

  int status = MSZIP_TABLE_OK;

  // The fast loop runs while a whole input word can be loaded before every
  // symbol and the output has room for the longest match and the spill of a
  // wide copy, so it checks neither per byte. The careful loop below takes
  // over for the last input bytes and the last output bytes.
  if (r.pos + 15 <= inLength && static_cast<uint32_t>(end - out) >= kFastRoom) {
    const uint8_t* p = in + r.pos;
    // Up to two word loads per round, each advancing at most 7 bytes.
    const uint8_t* const pLast = in + inLength - 15;
    uint8_t* const outLast = end - kFastRoom;
    do {
      // The root lookup uses bits already in the register, so it need not
      // wait for the word load that follows it. Only a match that took more
      // than 41 bits leaves fewer than 15 (the widest root table).
      if (r.count < 15) [[unlikely]] {
        r.buffer |= LoadLittle64(p) << r.count;
        p += (63 - r.count) >> 3;
        r.count |= 56;
      }
      CodeTableEntry e = litLenTable[static_cast<uint32_t>(r.buffer) & litMask];
      r.buffer |= LoadLittle64(p) << r.count;
      p += (63 - r.count) >> 3;
      r.count |= 56;
      if (e.op > MSZIP_OP_LITERAL) [[unlikely]] {
        do {
          if (e.op == MSZIP_OP_INVALID) {
            status = MSZIP_TABLE_INCOMPLETE;
            r.pos = static_cast<uint32_t>(p - in);
            goto done;
          }
          Drop(r, e.bits);
          e = litLenTable[e.subTable + Peek(r, e.op - 16u)];
        } while (e.op > MSZIP_OP_LITERAL);
      }
      if (e.op == MSZIP_OP_LITERAL) {
        Drop(r, e.bits);
        *out++ = static_cast<uint8_t>(e.value);
        // At least 41 bits remain: a second literal needs no word load.
        e = litLenTable[static_cast<uint32_t>(r.buffer) & litMask];
        if (e.op == MSZIP_OP_LITERAL) {
          Drop(r, e.bits);
          *out++ = static_cast<uint8_t>(e.value);
        }
        continue;
      }
      if (e.op == MSZIP_OP_END_OF_BLOCK) {
        Drop(r, e.bits);
        r.pos = static_cast<uint32_t>(p - in);
        goto done;
      }
      const uint32_t length =
          e.value + (static_cast<uint32_t>(r.buffer >> e.bits) & kExtraMasks[e.op & 15]);
      Drop(r, e.bits + e.op);
      e = distTable[static_cast<uint32_t>(r.buffer) & distMask];
      if (e.op > MSZIP_OP_LITERAL) [[unlikely]] {
        do {
          if (e.op == MSZIP_OP_INVALID) {
            status = MSZIP_TABLE_INCOMPLETE;
            r.pos = static_cast<uint32_t>(p - in);
            goto done;
          }
          Drop(r, e.bits);
          e = distTable[e.subTable + Peek(r, e.op - 16u)];
        } while (e.op > MSZIP_OP_LITERAL);
      }
      const uint32_t distance =
          e.value + (static_cast<uint32_t>(r.buffer >> e.bits) & kExtraMasks[e.op & 15]);
      Drop(r, e.bits + e.op);
      if (distance <= static_cast<uint32_t>(out - start)) [[likely]] {
        if (distance >= 8) [[likely]] {
          CopyWide(out, out - distance, length, distance < 16);
        } else {
          CopyShortDistance(out, distance, length);
        }
        out += length;
      } else if (!CopyFromPreviousBlock(start, out, end, length, distance)) {
        status = MSZIP_TABLE_INCOMPLETE;
        r.pos = static_cast<uint32_t>(p - in);
        goto done;
      }
    } while (p <= pLast && out <= outLast);
    r.pos = static_cast<uint32_t>(p - in);
  }

  for (;;) {
    Refill(r, in, inLength);
    CodeTableEntry e = litLenTable[static_cast<uint32_t>(r.buffer) & litMask];
    if (e.op > MSZIP_OP_LITERAL) [[unlikely]] {
      do {
        if (e.op == MSZIP_OP_INVALID) {
          status = MSZIP_TABLE_INCOMPLETE;
          goto done;
        }
        Drop(r, e.bits);
        e = litLenTable[e.subTable + Peek(r, e.op - 16u)];
      } while (e.op > MSZIP_OP_LITERAL);
    }
    if (e.op == MSZIP_OP_LITERAL) {
      Drop(r, e.bits);
      *out++ = static_cast<uint8_t>(e.value);
      if (out == end) goto done;
      continue;
    }
    if (e.op == MSZIP_OP_END_OF_BLOCK) {
      Drop(r, e.bits);
      goto done;
    }

    // A length: its code and extra bits, then a distance code and its extra
    // bits; the register holds enough bits for all of them.
    const uint32_t length =
        e.value + (static_cast<uint32_t>(r.buffer >> e.bits) & kExtraMasks[e.op & 15]);
    Drop(r, e.bits + e.op);
    e = distTable[static_cast<uint32_t>(r.buffer) & distMask];
    if (e.op > MSZIP_OP_LITERAL) [[unlikely]] {
      do {
        if (e.op == MSZIP_OP_INVALID) {
          status = MSZIP_TABLE_INCOMPLETE;
          goto done;
        }
        Drop(r, e.bits);
        e = distTable[e.subTable + Peek(r, e.op - 16u)];
      } while (e.op > MSZIP_OP_LITERAL);
    }
    const uint32_t distance =
        e.value + (static_cast<uint32_t>(r.buffer >> e.bits) & kExtraMasks[e.op & 15]);
    Drop(r, e.bits + e.op);

    const uint32_t written = static_cast<uint32_t>(out - start);
    const uint32_t room = static_cast<uint32_t>(end - out);
    if (distance <= written) [[likely]] {
      // Source inside this call's output.
      if (length + kCopySpill <= room && distance >= 8) [[likely]] {
        CopyWide(out, out - distance, length, distance < 16);
        out += length;
        continue;
      }
      const uint32_t n = length < room ? length : room;
      CopyExact(out, distance, n);
      out += n;
    } else if (!CopyFromPreviousBlock(start, out, end, length, distance)) {
      status = MSZIP_TABLE_INCOMPLETE;
      goto done;
    }
    if (out == end) goto done;
  }

done:
  decoder->outPos = out;
  decoder->outLeft = static_cast<uint32_t>(end - out);
  // Hand back whole unconsumed bytes so the record holds fewer than 8 bits,
  // as if every byte had been fetched only when needed.
  {
    uint32_t back = r.count >> 3;
    const uint32_t virtualBack = back < r.zeros ? back : r.zeros;
    back -= virtualBack;
    r.count &= 7;
    r.pos -= back;
    decoder->inputPos = r.pos;
    decoder->bitCount = r.count;
    decoder->bitBuffer = static_cast<uint32_t>(r.buffer) & Mask(r.count);
  }
  return status;
}

int ReadDynamicTables(MszipDecoder* decoder) {
  const uint32_t litLenCount = TakeBits(decoder, 5) + 257;
  const uint32_t distCount = TakeBits(decoder, 5) + 1;
  const uint32_t codeLengthCount = TakeBits(decoder, 4) + 4;
  if (decoder->inputError != 0 || litLenCount > 286 || distCount > 30)
    return MSZIP_TABLE_INCOMPLETE;

  uint8_t lengths[286 + 30];
  std::memset(lengths, 0, 19);
  for (uint32_t i = 0; i < codeLengthCount; ++i)
    lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(TakeBits(decoder, 3));
  if (decoder->inputError != 0) return MSZIP_TABLE_INCOMPLETE;

  int width = 7;
  int status = BuildCodeTable(lengths, 19, 19, nullptr, nullptr, 0, 0, decoder->litLenArena,
                              MSZIP_LIT_LEN_ARENA_SLOTS, &width);
  if (status != MSZIP_TABLE_OK) return status;
  if (width == 0) return MSZIP_TABLE_INCOMPLETE;

  const uint32_t total = litLenCount + distCount;
  const uint32_t codeMask = Mask(static_cast<uint32_t>(width));
  uint32_t previous = 0;
  for (uint32_t i = 0; i < total;) {
    NeedBits(decoder, static_cast<uint32_t>(width));
    if (decoder->inputError != 0) return MSZIP_TABLE_INCOMPLETE;
    const CodeTableEntry e = decoder->litLenArena[decoder->bitBuffer & codeMask];
    if (e.op == MSZIP_OP_INVALID) return MSZIP_TABLE_INCOMPLETE;
    DropBits(decoder, e.bits);
    uint32_t repeat;
    uint32_t value;
    if (e.value < 16) {
      lengths[i++] = static_cast<uint8_t>(e.value);
      previous = e.value;
      continue;
    }
    if (e.value == 16) {
      repeat = 3 + TakeBits(decoder, 2);
      value = previous;
    } else if (e.value == 17) {
      repeat = 3 + TakeBits(decoder, 3);
      value = 0;
    } else {
      repeat = 11 + TakeBits(decoder, 7);
      value = 0;
    }
    if (decoder->inputError != 0) return MSZIP_TABLE_INCOMPLETE;
    if (i + repeat > total) {
      decoder->inputError = 2;
      return MSZIP_TABLE_INCOMPLETE;
    }
    std::memset(lengths + i, static_cast<int>(value), repeat);
    i += repeat;
    previous = value;
  }
  if (decoder->inputError != 0) return MSZIP_TABLE_INCOMPLETE;

  int litLenWidth = 9;
  status = BuildCodeTable(lengths, litLenCount, 257, kMszipLengthBases, kMszipLengthExtras, 31, 31,
                          decoder->litLenArena, MSZIP_LIT_LEN_ARENA_SLOTS, &litLenWidth);
  if (status != MSZIP_TABLE_OK) return status;
  int distWidth = 6;
  status =
      BuildCodeTable(lengths + litLenCount, distCount, 0, kMszipDistanceBases, kMszipDistanceExtras,
                     30, 30, decoder->distArena, MSZIP_DIST_ARENA_SLOTS, &distWidth);
  if (status != MSZIP_TABLE_OK) return status;
  return DecodeHuffmanBlock(decoder, decoder->litLenArena, litLenWidth, decoder->distArena,
                            distWidth);
}

// ---------------------------------------------------------------------------
// Stored blocks, block loop, payload framing

int CopyStoredBlock(MszipDecoder* decoder) {
  DropBits(decoder, decoder->bitCount & 7);
  const uint32_t len = TakeBits(decoder, 16);
  const uint32_t nlen = TakeBits(decoder, 16);
  if (len != (nlen ^ 0xFFFFu) || decoder->inputError != 0) return MSZIP_TABLE_INCOMPLETE;
  // Every byte fetched so far has been consumed: the stored bytes start at inputPos.
  decoder->bitBuffer = 0;
  decoder->bitCount = 0;
  const uint32_t n = len < decoder->outLeft ? len : decoder->outLeft;
  if (decoder->inputPos > decoder->inputLength || n > decoder->inputLength - decoder->inputPos) {
    decoder->inputError = 1;
    return MSZIP_TABLE_INCOMPLETE;
  }
  std::memcpy(decoder->outPos, decoder->input + decoder->inputPos, n);
  decoder->outPos += n;
  decoder->outLeft -= n;
  decoder->inputPos += len;
  return MSZIP_TABLE_OK;
}

int DecodeDeflateBlock(MszipDecoder* decoder) {
  decoder->lastBlock = TakeBits(decoder, 1);
  const uint32_t type = TakeBits(decoder, 2);
  if (decoder->inputError != 0) return MSZIP_TABLE_INCOMPLETE;
  switch (type) {
    case 0:
      return CopyStoredBlock(decoder);
    case 1:
      return DecodeHuffmanBlock(decoder, fixedLitLenTable, 9, fixedDistTable, 5);
    case 2:
      return ReadDynamicTables(decoder);
    default:
      return MSZIP_TABLE_BAD_LENGTHS;  // reserved block type
  }
}

int DecodeMszipBlock(MszipDecoder* decoder, const uint8_t* data, uint32_t dataLength,
                     uint8_t* output, uint32_t blockMax, uint32_t requested, uint16_t* produced) {
  if (dataLength < 2 || data[0] != 0x43 || data[1] != 0x4B) return MSZIP_BLOCK_BAD_DATA;
  decoder->input = data + 2;
  decoder->inputLength = dataLength - 2;
  decoder->outMax = blockMax;
  decoder->inputPos = 0;
  decoder->bitBuffer = 0;
  decoder->bitCount = 0;
  decoder->lastBlock = 0;
  decoder->inputError = 0;
  decoder->outPos = output;
  decoder->outStart = output;
  decoder->outLeft = requested < decoder->outMax ? requested : decoder->outMax;
  const uint32_t capacity = decoder->outLeft;
  if (capacity == 0) {
    *produced = 0;
    return MSZIP_BLOCK_OK;
  }
  int result = MSZIP_BLOCK_OK;
  while (decoder->lastBlock == 0 && decoder->outLeft > 0) {
    const int status = DecodeDeflateBlock(decoder);
    if (status != MSZIP_TABLE_OK) {
      result = status == MSZIP_TABLE_NO_SPACE ? MSZIP_BLOCK_NO_TABLE_SPACE : MSZIP_BLOCK_BAD_DATA;
      break;
    }
  }
  const uint32_t written = capacity - decoder->outLeft;
  if (result == MSZIP_BLOCK_OK) *produced = static_cast<uint16_t>(written);
  return result;
}

// ---------------------------------------------------------------------------
// Life cycle

MszipDecoder* CreateMszipDecoder(DecoderAlloc pfnalloc) {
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

}  // namespace mszip_previous

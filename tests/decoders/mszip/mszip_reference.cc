/*
 * A plain, byte-at-a-time model of the MSZIP block decoder. Decode checks the "CK" signature,
 * resets the bit state and output limit, then runs Block until a final block ends or the output is
 * full. Block reads the Deflate block header and hands off to Stored, to Codes with the shared
 * fixed tables, or to Dynamic, which builds its own tables in litLen_ and dist_ and then runs
 * Codes. Need fetches bytes only as bits are demanded, supplying zero bits past the end. Every
 * stage returns an MSZIP_TABLE_* status, and any nonzero one makes Decode return false without
 * setting *produced.
 */
#include "tests/decoders/mszip/mszip_reference.h"

#include <cstdlib>
#include <cstring>

namespace mszip_test {

namespace {

// Order in which a dynamic header lists the 19 code-length code lengths.
const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t LowBits(uint32_t v, uint32_t n) { return v & ((1u << n) - 1); }

void* Alloc(uint32_t cb) { return std::malloc(cb); }
void Free(void* p) { std::free(p); }

}  // namespace

ReferenceMszip::ReferenceMszip() {
  // The first decoder of the process builds the shared fixed tables.
  DestroyMszipDecoder(CreateMszipDecoder(Alloc), Free);
}

bool ReferenceMszip::Need(uint32_t n) {
  while (count_ < n) {
    uint32_t byte = 0;
    // Reading up to exactly inLength_ and beyond yields zero bytes with no error; error_ is set
    // only once pos_ has been pushed past inLength_ by Stored skipping a block longer than the
    // room left.
    if (pos_ < inLength_) {
      byte = in_[pos_++];
    } else if (pos_ > inLength_) {
      error_ = true;
    }
    bits_ |= byte << count_;
    count_ += 8;
  }
  return !error_;
}

uint32_t ReferenceMszip::Take(uint32_t n) {
  Need(n);
  // Bits come out least significant first: with bits_ 0b10110 and n 3, v is 0b110 and bits_
  // becomes 0b10.
  const uint32_t v = LowBits(bits_, n);
  bits_ >>= n;
  count_ -= n;
  return v;
}

bool ReferenceMszip::Decode(const uint8_t* data, uint32_t dataLength, uint8_t* output,
                            uint32_t blockMax, uint32_t requested, uint32_t* produced) {
  // Framing failures return before out_ or the buffer is touched.
  if (dataLength < 2 || data[0] != 'C' || data[1] != 'K') return false;
  in_ = data + 2;
  inLength_ = dataLength - 2;
  pos_ = bits_ = count_ = 0;
  error_ = last_ = false;
  out_ = output;
  written_ = 0;
  capacity_ = requested < blockMax ? requested : blockMax;
  // With a capacity of 0 no block header is read, so any bytes after "CK" succeed with *produced
  // 0.
  while (!last_ && written_ < capacity_) {
    if (Block() != MSZIP_TABLE_OK) return false;
  }
  *produced = written_;
  return true;
}

int ReferenceMszip::Block() {
  last_ = Take(1) != 0;
  const uint32_t type = Take(2);
  if (error_) return MSZIP_TABLE_INCOMPLETE;
  if (type == 0) return Stored();
  if (type == 1) return Codes(fixedLitLenTable, 9, fixedDistTable, 5);
  if (type == 2) return Dynamic();
  return MSZIP_TABLE_BAD_LENGTHS;
}

int ReferenceMszip::Stored() {
  // Drops the rest of the current byte; any whole bytes already fetched stay and become LEN's
  // first bytes.
  bits_ >>= count_ % 8;
  count_ -= count_ % 8;
  const uint32_t len = Take(16);
  const uint32_t nlen = Take(16);
  if (len != (nlen ^ 0xFFFF) || error_) return MSZIP_TABLE_INCOMPLETE;
  bits_ = count_ = 0;
  const uint32_t room = capacity_ - written_;
  const uint32_t n = len < room ? len : room;
  // Only the bytes that will be copied must be present: LEN 40 with 16 bytes of room needs just 16
  // input bytes.
  if (pos_ + n > inLength_) {
    error_ = true;
    return MSZIP_TABLE_INCOMPLETE;
  }
  for (uint32_t i = 0; i < n; ++i) out_[written_++] = in_[pos_ + i];
  // Skipping the whole LEN can move pos_ past inLength_, but the call is then full and reads
  // nothing more.
  pos_ += len;
  return MSZIP_TABLE_OK;
}

int ReferenceMszip::Dynamic() {
  const uint32_t litLenCount = Take(5) + 257;
  const uint32_t distCount = Take(5) + 1;
  const uint32_t clCount = Take(4) + 4;
  // Counts above 286 and 30 are rejected; for example, HLIT 30 gives 287.
  if (error_ || litLenCount > 286 || distCount > 30) return MSZIP_TABLE_INCOMPLETE;
  uint8_t lengths[286 + 30] = {};
  // Code-length symbols not listed in the header keep length 0.
  for (uint32_t i = 0; i < clCount; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(Take(3));
  if (error_) return MSZIP_TABLE_INCOMPLETE;
  int width = 7;
  int status = BuildCodeTable(lengths, 19, 19, nullptr, nullptr, 0, 0, litLen_,
                              MSZIP_LIT_LEN_ARENA_SLOTS, &width);
  if (status != MSZIP_TABLE_OK) return status;
  // Width 0 means every code-length length was 0.
  if (width == 0) return MSZIP_TABLE_INCOMPLETE;
  const uint32_t total = litLenCount + distCount;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < total;) {
    if (!Need(static_cast<uint32_t>(width))) return MSZIP_TABLE_INCOMPLETE;
    // Code-length codes are at most 7 bits and the root width asked for is 7, so no links are
    // followed here.
    const CodeTableEntry e = litLen_[LowBits(bits_, static_cast<uint32_t>(width))];
    if (e.op == MSZIP_OP_INVALID) return MSZIP_TABLE_INCOMPLETE;
    bits_ >>= e.bits;
    count_ -= e.bits;
    // Symbols 0..15 are lengths; 16 repeats the previous length (0 before any), and 17 and 18
    // write zero runs.
    if (e.value < 16) {
      previous = lengths[i++] = static_cast<uint8_t>(e.value);
      continue;
    }
    uint32_t repeat, value = 0;
    if (e.value == 16) {
      repeat = 3 + Take(2);
      value = previous;
    } else if (e.value == 17) {
      repeat = 3 + Take(3);
    } else {
      repeat = 11 + Take(7);
    }
    if (error_) return MSZIP_TABLE_INCOMPLETE;
    // A run may cross from literal/length into distance lengths but not past their total.
    if (i + repeat > total) return MSZIP_TABLE_INCOMPLETE;
    while (repeat-- > 0) lengths[i++] = static_cast<uint8_t>(value);
    previous = value;
  }
  int litLenWidth = 9;
  // Reuses litLen_, since the code-length table is no longer needed.
  status = BuildCodeTable(lengths, litLenCount, 257, kMszipLengthBases, kMszipLengthExtras, 31, 31,
                          litLen_, MSZIP_LIT_LEN_ARENA_SLOTS, &litLenWidth);
  if (status != MSZIP_TABLE_OK) return status;
  int distWidth = 6;
  status = BuildCodeTable(lengths + litLenCount, distCount, 0, kMszipDistanceBases,
                          kMszipDistanceExtras, 30, 30, dist_, MSZIP_DIST_ARENA_SLOTS, &distWidth);
  if (status != MSZIP_TABLE_OK) return status;
  return Codes(litLen_, litLenWidth, dist_, distWidth);
}

bool ReferenceMszip::Symbol(const CodeTableEntry* table, int width, CodeTableEntry* entry) {
  if (!Need(static_cast<uint32_t>(width))) return false;
  CodeTableEntry e = table[LowBits(bits_, static_cast<uint32_t>(width))];
  // Links have op 17..32, and op 99 also exceeds 16, so literals (16) and end of block (15) stop
  // the loop.
  while (e.op > MSZIP_OP_LITERAL) {
    if (e.op == MSZIP_OP_INVALID) return false;
    bits_ >>= e.bits;
    count_ -= e.bits;
    const uint32_t k = e.op - 16u;
    if (!Need(k)) return false;
    e = table[e.subTable + LowBits(bits_, k)];
  }
  // A length or distance entry's bits count its extra bits too; only the
  // code's own bits are consumed here.
  const uint32_t codeBits = e.op < MSZIP_OP_END_OF_BLOCK ? e.bits - e.op : e.bits;
  bits_ >>= codeBits;
  count_ -= codeBits;
  *entry = e;
  return true;
}

int ReferenceMszip::Codes(const CodeTableEntry* litLen, int litLenWidth, const CodeTableEntry* dist,
                          int distWidth) {
  // An empty literal/length code fails at the first symbol; an empty distance code fails only if a
  // match appears.
  if (litLenWidth <= 0) return MSZIP_TABLE_INCOMPLETE;
  for (;;) {
    CodeTableEntry e;
    if (!Symbol(litLen, litLenWidth, &e)) return MSZIP_TABLE_INCOMPLETE;
    if (e.op == MSZIP_OP_LITERAL) {
      out_[written_++] = static_cast<uint8_t>(e.value);
      if (written_ == capacity_) return MSZIP_TABLE_OK;
      continue;
    }
    if (e.op == MSZIP_OP_END_OF_BLOCK) return MSZIP_TABLE_OK;
    if (!Need(e.op)) return MSZIP_TABLE_INCOMPLETE;
    // For example, symbol 284 has base 227 and 5 extra bits, so extra 31 gives a length of 258.
    const uint32_t length = e.value + Take(e.op);
    if (distWidth <= 0 || !Symbol(dist, distWidth, &e)) return MSZIP_TABLE_INCOMPLETE;
    if (!Need(e.op)) return MSZIP_TABLE_INCOMPLETE;
    const uint32_t distance = e.value + Take(e.op);
    const uint32_t n = length < capacity_ - written_ ? length : capacity_ - written_;
    // Every byte this match takes from the previous block must lie inside
    // the buffer this call may use; the match fails before writing anything
    // otherwise (only a buffer below 32768 bytes can fall short).
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t at = written_ + i;
      // A source byte before this block's start lies at at + 32768 - distance; with capacity 64,
      // offset 0 and distance 100, that is 32668, so the match fails.
      if (distance > at && at + MSZIP_WINDOW_SIZE - distance >= capacity_)
        return MSZIP_TABLE_INCOMPLETE;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // Wraps into the previous block's bytes: with written_ 10 and distance 100, from is 32678.
      const uint32_t from = (written_ + MSZIP_WINDOW_SIZE - distance) % MSZIP_WINDOW_SIZE;
      out_[written_++] = out_[from];
    }
    if (written_ == capacity_) return MSZIP_TABLE_OK;
  }
}

}  // namespace mszip_test

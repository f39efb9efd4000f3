/*
 * Turns token lists into Quantum block payloads by running the same adaptive models and 16-bit
 * arithmetic coder as the decoder. EncodeFolder makes a greedy hash-chain LZ parse of the whole
 * input and cuts it into blocks of at most blockSize bytes. Each block's tokens pass through
 * EncodeBlock and EncodeToken into a new BlockWriter. The models in QuantumTestEncoder carry over
 * from block to block until Reset, but each BlockWriter's coder state lasts for one block only.
 * BlockWriter keeps code bits and raw extra bits apart, and Finish merges them in the order the
 * decoder reads them. ExpandTokens rebuilds the plain bytes for comparison.
 */
#include "tests/decoders/quantum/quantum_encoder.h"

#include <algorithm>
#include <cstdlib>

namespace qtmtest {
namespace {

// Base of each length slot, taken against length minus 5; a base plus 2^kLengthExtra reaches the
// next base, e.g. slot 10 has base 14 and 2 extra bits, so it covers 14..17 and slot 11 starts at
// 18; the last slot, 254 with no extra bits, gives length 259.
const uint32_t kLengthBase[27] = {0,  1,  2,  3,  4,  5,  6,  8,   10,  12,  14,  18,  22, 26,
                                  30, 38, 46, 54, 62, 78, 94, 110, 126, 158, 190, 222, 254};
const int kLengthExtra[27] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                              3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base of each position slot, taken against distance minus 1; slot 9 has base 24 and
// PositionExtra(9) = 3 extra bits, so it covers 24..31, and slot 10 starts at 32.
const uint32_t kPositionBase[42] = {
    0,     1,      2,      3,      4,      6,      8,      12,      16,     24,    32,
    48,    64,     96,     128,    192,    256,    384,    512,     768,    1024,  1536,
    2048,  3072,   4096,   6144,   8192,   12288,  16384,  24576,   32768,  49152, 65536,
    98304, 131072, 196608, 262144, 393216, 524288, 786432, 1048576, 1572864};

// Slots 0..3 take no extra bits; from slot 4 on, each pair of slots shares a count, so slot 4
// takes 1 and slot 41 takes 19.
int PositionExtra(int slot) { return slot < 4 ? 0 : slot / 2 - 1; }

// Symbols of the three position models by window bits 10..21.
const int kMatchSlots[12] = {20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42};
// Capped at 24 slots because kPositionBase[24] is 4096, so these slots reach exactly the distances
// MaxDistance(3) allows.
const int kMatch3Slots[12] = {20, 22, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24};
// Capped at 36 because kPositionBase[36] is 262144, the limit that MaxDistance(4) sets for length
// 4.
const int kMatch4Slots[12] = {20, 22, 24, 26, 28, 30, 32, 34, 36, 36, 36, 36};

// Aborts the process on any failed condition, so a token that cannot be coded never turns into a
// stream.
void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

// cum[i] is the sum of the frequencies of items i..n-1, so n - i gives every symbol frequency 1
// and ends with cum[n] = 0; n must not exceed 64 (cum has 65 entries, and Update's freq has 64).
void EncModel::Init(int count) {
  n = count;
  rescalesLeft = 4;
  for (int i = 0; i <= n; i++) {
    cum[i] = static_cast<uint32_t>(n - i);
    sym[i] = static_cast<uint32_t>(i);
  }
}

// Adds 8 to items 0..index, which raises both the coded item's frequency and the total by 8, as
// the decoder does while it searches.
void EncModel::Update(int index) {
  for (int i = 0; i <= index; i++) cum[i] += 8;
  if (cum[0] <= 3800) return;
  // rescalesLeft counts down from 4: three halvings, then a reordering, after which 49 halvings
  // come before each further reordering.
  if (--rescalesLeft != 0) {
    for (int i = n - 1; i >= 0; i--) {
      cum[i] /= 2;
      // Halving can make neighbours equal, which would give a symbol zero frequency; lifting it to
      // the next value plus 1 keeps every frequency at least 1.
      if (cum[i] <= cum[i + 1]) cum[i] = cum[i + 1] + 1;
    }
    return;
  }
  rescalesLeft = 50;
  uint32_t freq[64];
  // Halved frequencies, rounded up: a frequency of 9 becomes 5.
  for (int i = 0; i < n; i++) freq[i] = (cum[i] - cum[i + 1] + 1) / 2;
  // Makes the same swaps as the decoder's sort and moves sym with freq, so symbols with equal
  // frequency end up in the same order on both sides.
  for (int i = 0; i < n; i++) {
    for (int j = i + 1; j < n; j++) {
      if (freq[j] > freq[i]) {
        std::swap(freq[i], freq[j]);
        std::swap(sym[i], sym[j]);
      }
    }
  }
  cum[n] = 0;
  for (int i = n - 1; i >= 0; i--) cum[i] = cum[i + 1] + freq[i];
}

// The search is linear because reordering moves symbols; the item's share of [low, high] becomes
// the new interval, and settled bits are shifted out.
void BlockWriter::Encode(EncModel& model, int symbol) {
  int i = 0;
  while (i < model.n && model.sym[i] != static_cast<uint32_t>(symbol)) i++;
  Check(i < model.n);
  const uint32_t total = model.cum[0];
  const uint32_t range = high_ - low_ + 1;
  const uint32_t oldLow = low_;
  // Item i covers [cum[i+1], cum[i]); on a fresh selector with total 7, item 0 gives high 65535
  // and low 6*65536/7 = 56173.
  high_ = (oldLow + model.cum[i] * range / total - 1) & 0xFFFF;
  low_ = (oldLow + model.cum[i + 1] * range / total) & 0xFFFF;
  for (;;) {
    // Equal top bits are settled: emit that bit, then each pending underflow bit as its
    // complement.
    if (((low_ ^ high_) & 0x8000) == 0) {
      const int bit = static_cast<int>(low_ >> 15);
      Put(bit);
      for (; pending_ > 0; pending_--) Put(!bit);
    } else if ((low_ & 0x4000) != 0 && (high_ & 0x4000) == 0) {
      pending_++;
      low_ &= 0x3FFF;
      high_ |= 0x4000;
    } else {
      break;
    }
    low_ = (low_ << 1) & 0xFFFF;
    high_ = ((high_ << 1) | 1) & 0xFFFF;
    // Each shift makes the decoder read one more code bit after its first 16, so shifts_ is where
    // the decoder's input stands.
    shifts_++;
  }
  // The update comes after coding, so the interval uses the counts the decoder sees before its own
  // update.
  model.Update(i);
}

void BlockWriter::Raw(uint32_t value, int bits) {
  // The decoder reads raw bits from the same input right after its 16 starting bits plus the
  // shifts so far; groups of zero bits are never recorded.
  if (bits > 0) raw_.push_back(RawGroup{16 + shifts_, value, bits});
}

std::vector<uint8_t> BlockWriter::Finish(size_t* bitCount) {
  // The decoder's code register ends holding 16 bits that must lie inside
  // [low, high]: write low itself, its top bit followed by the pending
  // underflow bits.
  const int top = static_cast<int>(low_ >> 15);
  Put(top);
  for (; pending_ > 0; pending_--) Put(!top);
  for (int b = 14; b >= 0; b--) Put(static_cast<int>((low_ >> b) & 1));
  // Every earlier shift produced either one bit or one pending bit, so after the flush code_ holds
  // exactly 16 bits more than shifts_.
  Check(code_.size() == 16 + shifts_);

  std::vector<uint8_t> bits;
  size_t rawBits = 0;
  for (const RawGroup& g : raw_) rawBits += static_cast<size_t>(g.bits);
  bits.reserve(code_.size() + rawBits);
  size_t ci = 0;
  // raw_ is in rising position order because shifts_ only grows; code bits up to each group's
  // position come first, then the group's value, most significant bit first.
  for (const RawGroup& g : raw_) {
    while (ci < g.codeBitsBefore) bits.push_back(code_[ci++]);
    for (int b = g.bits - 1; b >= 0; b--) bits.push_back(static_cast<uint8_t>((g.value >> b) & 1));
  }
  while (ci < code_.size()) bits.push_back(code_[ci++]);
  if (bitCount != nullptr) *bitCount = bits.size();

  // Bits packed most significant first; the last byte is padded with zeros, e.g. 10 bits make 2
  // bytes.
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t k = 0; k < bits.size(); k++) {
    if (bits[k]) out[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
  }
  return out;
}

QuantumTestEncoder::QuantumTestEncoder(int windowBits) : windowBits_(windowBits) {
  // The slot tables are indexed by windowBits - 10, so only 10..21 are valid.
  Check(windowBits >= 10 && windowBits <= 21);
  Reset();
}

void QuantumTestEncoder::Reset() {
  selector_.Init(7);
  for (EncModel& m : literal_) m.Init(64);
  length_.Init(27);
  // Slot counts come from the window size: windowBits 10 gives 20 slots, because kPositionBase[20]
  // is 1024.
  matchPos_.Init(kMatchSlots[windowBits_ - 10]);
  match3Pos_.Init(kMatch3Slots[windowBits_ - 10]);
  match4Pos_.Init(kMatch4Slots[windowBits_ - 10]);
}

// With windowBits 20: 4096 for length 3, 262144 for length 4, and 1048576 for longer ones; with
// windowBits 12, all three are 4096.
uint32_t QuantumTestEncoder::MaxDistance(uint32_t length) const {
  const uint32_t window = 1u << windowBits_;
  if (length == 3) return std::min<uint32_t>(window, 4096);
  if (length == 4) return std::min<uint32_t>(window, 262144);
  return window;
}

void QuantumTestEncoder::EncodeToken(BlockWriter& w, const Token& t) {
  if (t.length == 0) {
    // The selector is the byte's top two bits, and that selector's literal model codes the low
    // six: 197 goes as selector 3 and symbol 5.
    const int sel = t.literal >> 6;
    w.Encode(selector_, sel);
    w.Encode(literal_[sel], t.literal & 63);
    return;
  }
  // 259 is the largest length, the last length base 254 plus 5.
  Check(t.length >= 3 && t.length <= 259 && t.distance >= 1);
  const uint32_t d = t.distance - 1;
  int slot = 41;
  while (kPositionBase[slot] > d) slot--;
  Check(d - kPositionBase[slot] < (1u << PositionExtra(slot)));
  EncModel* posModel;
  // Symbols and raw bits go in the order the decoder reads them: selector, then length slot and
  // length bits, then position slot and position bits.
  if (t.length == 3) {
    w.Encode(selector_, 4);
    posModel = &match3Pos_;
  } else if (t.length == 4) {
    w.Encode(selector_, 5);
    posModel = &match4Pos_;
  } else {
    w.Encode(selector_, 6);
    const uint32_t l = t.length - 5;
    int k = 26;
    while (kLengthBase[k] > l) k--;
    w.Encode(length_, k);
    w.Raw(l - kLengthBase[k], kLengthExtra[k]);
    posModel = &matchPos_;
  }
  // A slot outside the chosen model makes Encode abort; EncodeFolder keeps distances within
  // MaxDistance to avoid that.
  w.Encode(*posModel, slot);
  w.Raw(d - kPositionBase[slot], PositionExtra(slot));
}

std::vector<uint8_t> QuantumTestEncoder::EncodeBlock(const std::vector<Token>& tokens,
                                                     size_t* bitCount) {
  // A new writer for each block, since every block starts a new arithmetic coder while the models
  // carry over.
  BlockWriter w;
  for (const Token& t : tokens) EncodeToken(w, t);
  return w.Finish(bitCount);
}

std::vector<EncodedBlock> QuantumTestEncoder::EncodeFolder(const std::vector<uint8_t>& data,
                                                           bool literalsOnly, uint32_t blockSize) {
  const size_t n = data.size();
  // Hash heads: 2^16, or fewer for a shorter input, so that a short input
  // (the fuzz target's round trips) does not pay for filling a large table.
  uint32_t hashSize = 256;
  while (hashSize < (1u << 16) && hashSize < n) hashSize <<= 1;
  // At most 48 candidates per position, to bound the search work.
  const int kMaxChain = 48;
  std::vector<int64_t> head(hashSize, -1);
  // prev[p] links to the previous position with the same hash, and head[h] to the latest; -1 ends
  // a chain.
  std::vector<int64_t> prev(n, -1);
  // Reads p..p+2, so callers need three bytes left: insert checks p + 3 > n, and the search runs
  // only when maxLen is at least 3.
  auto hashAt = [&](size_t p) {
    return ((data[p] << 10) ^ (data[p + 1] << 5) ^ data[p + 2]) & (hashSize - 1);
  };
  auto insert = [&](size_t p) {
    if (p + 3 > n) return;
    const uint32_t h = hashAt(p);
    prev[p] = head[h];
    head[h] = static_cast<int64_t>(p);
  };

  std::vector<EncodedBlock> blocks;
  size_t pos = 0;
  // head and prev span all blocks, so matches may reach into earlier blocks.
  while (pos < n) {
    const size_t blockEnd = std::min(n, pos + blockSize);
    std::vector<Token> tokens;
    tokens.reserve(blockEnd - pos);
    const size_t blockStart = pos;
    while (pos < blockEnd) {
      uint32_t bestLen = 0, bestDist = 0;
      // Matches stop at blockEnd, so no token spans two blocks.
      const uint32_t maxLen = static_cast<uint32_t>(std::min<size_t>(259, blockEnd - pos));
      if (!literalsOnly && maxLen >= 3) {
        int chain = kMaxChain;
        // Chains run from newest to oldest, so distances only grow and the first candidate that is
        // too far ends the search.
        for (int64_t c = head[hashAt(pos)]; c >= 0 && chain-- > 0; c = prev[c]) {
          const uint32_t dist = static_cast<uint32_t>(pos - static_cast<size_t>(c));
          if (dist > MaxDistance(5)) break;
          uint32_t len = 0;
          while (len < maxLen && data[c + len] == data[pos + len]) len++;
          if (len == 3 && dist > MaxDistance(3)) continue;
          // A length-4 match beyond its limit falls back to length 3 if that limit allows, else it
          // is dropped; with windowBits 20, distance 300000 drops it.
          if (len == 4 && dist > MaxDistance(4)) len = dist <= MaxDistance(3) ? 3 : 0;
          if (len > bestLen) {
            bestLen = len;
            bestDist = dist;
            // A match of full length cannot be beaten.
            if (len == maxLen) break;
          }
        }
      }
      if (bestLen >= 3) {
        tokens.push_back(Match(bestLen, bestDist));
        // Every covered position is hashed so that later searches can find it.
        for (uint32_t k = 0; k < bestLen; k++) insert(pos + k);
        pos += bestLen;
      } else {
        tokens.push_back(Lit(data[pos]));
        insert(pos);
        pos++;
      }
    }
    // The block's output size is the bytes consumed, never more than blockSize.
    blocks.push_back(EncodedBlock{EncodeBlock(tokens), static_cast<uint32_t>(pos - blockStart)});
  }
  return blocks;
}

// Copies byte by byte, so a distance shorter than the length repeats the pattern (distance 1,
// length 5 repeats the last byte five times); a distance before the start gives 0, as in a
// zero-filled window.
void ExpandTokens(const std::vector<Token>& tokens, std::vector<uint8_t>& history) {
  for (const Token& t : tokens) {
    if (t.length == 0) {
      history.push_back(t.literal);
      continue;
    }
    for (uint32_t k = 0; k < t.length; k++) {
      const size_t size = history.size();
      history.push_back(t.distance <= size ? history[size - t.distance] : 0);
    }
  }
}

}  // namespace qtmtest

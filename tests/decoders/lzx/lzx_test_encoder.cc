/*
 * Compresses a byte buffer into a sequence of output frames made of Huffman-coded or raw blocks
 * over a sliding window. Compress builds an Encoder, which applies InvertE8 to its own copy of the
 * input and plans the blocks, splitting them where a window boundary falls inside a frame. Each
 * block is then written either as raw bytes or in two passes: first the tokens become main,
 * length, footer and aligned symbols and their frequencies are counted, then the trees and codes
 * are written. The parser and the encoder share one hash table, with optional chains, and insert
 * positions as they go, so matches can reach into earlier blocks. BitWriter packs bits into 16-bit
 * words, each frame is padded to a word before the next begins, and any inconsistent option or
 * token aborts through Fail.
 */
#include "tests/decoders/lzx/lzx_test_encoder.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace lzxtest {
namespace {

// Every inconsistency in options, frames, blocks or tokens ends the process here rather than
// returning an error, so callers never see partial output.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "lzx test encoder: %s\n", what);
  std::abort();
}

// Slots 0 to 3 carry no footer, slots 4 and 5 carry 1 bit, each later pair carries one bit more up
// to 16 at slot 35, and every slot from 36 on carries 17.
int FooterBits(int slot) { return slot < 4 ? 0 : slot < 36 ? slot / 2 - 1 : 17; }

// Sums the range sizes of all lower slots, so SlotBase(4) = 4, SlotBase(6) = 8 and SlotBase(2k) =
// 2^k up to slot 36. The sum is recomputed from zero on each call.
uint32_t SlotBase(int slot) {
  uint32_t base = 0;
  for (int s = 0; s < slot; ++s) base += 1u << FooterBits(s);
  return base;
}

// Smallest slot count of at least 4 whose ranges cover the window. For 2^15 this gives 30, and for
// 2^21 it gives 50, because slots from 36 on add 2^17 each after SlotBase(36) = 2^18.
int PositionSlots(uint32_t windowSize) {
  int n = 4;
  while (SlotBase(n) < windowSize) ++n;
  return n;
}

// Per-symbol code lengths and canonical code values. A length of 0 means the symbol has no code.
struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
};

Code MakeCode(const std::vector<uint8_t>& lengths);

}  // namespace

// Writes the low `bits` of value MSB first into a 16-bit accumulator. Each full word is stored low
// byte first, so the bit order is most significant first within a word but the bytes are
// little-endian. Higher bits of value are ignored, and a value spanning a word boundary is split
// with its high part finishing the current word.
void BitWriter::Put(uint32_t value, int bits) {
  while (bits > 0) {
    const int take = std::min(bits, 16 - count_);
    const uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1);
    acc_ = (acc_ << take) | chunk;
    count_ += take;
    bits -= take;
    if (count_ == 16) {
      out_->push_back(static_cast<uint8_t>(acc_));
      out_->push_back(static_cast<uint8_t>(acc_ >> 8));
      acc_ = 0;
      count_ = 0;
    }
  }
}

// Pads with zero bits to the next 16-bit boundary and does nothing when already aligned.
void BitWriter::Flush() {
  if (count_ != 0) Put(0, 16 - count_);
}

std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  return MakeCode(lengths).codes;
}

namespace {

// Assigns canonical codes: shorter lengths get numerically smaller prefixes, and within a length
// codes rise with symbol index. countOf[0] is cleared so unused symbols do not shift the codes.
// Example: lengths {2,1,3,3} give next[1]=0, next[2]=2, next[3]=6, so the codes are 10, 0, 110 and
// 111. Lengths must be at most 16.
Code MakeCode(const std::vector<uint8_t>& lengths) {
  Code c;
  c.lengths = lengths;
  c.codes.assign(lengths.size(), 0);
  uint32_t countOf[17] = {};
  for (uint8_t l : lengths) ++countOf[l];
  countOf[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    code = (code + countOf[l - 1]) << 1;
    next[l] = code;
  }
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) c.codes[s] = next[lengths[s]]++;
  return c;
}

// A zero-length symbol would write no bits at all, so it aborts instead.
void PutSymbol(BitWriter& bw, const Code& code, int sym) {
  if (code.lengths[sym] == 0) Fail("symbol without a code");
  bw.Put(code.codes[sym], code.lengths[sym]);
}

// One token with every symbol resolved in pass 1, so pass 2 only writes bits. mainSym is a literal
// byte or 256 + slot * 8 + length header.
struct Coded {
  int mainSym;
  int lengthSym;     // -1: none
  int verbatimBits;  // footer bits sent directly
  uint32_t verbatimValue;
  int alignedSym;  // -1: none
};

}  // namespace

// Builds Huffman code lengths limited to maxLength. A lone used symbol gets a weight-1 partner at
// the first unused index, so it receives length 1 rather than 0. If the tree is too deep, every
// nonzero count is halved (rounding up, so none becomes zero) and the tree is rebuilt. Flattening
// the weights shortens the longest paths. Example: counts {1,1,2,4} give lengths {3,3,2,1}.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& countsIn, int maxLength) {
  const size_t n = countsIn.size();
  std::vector<uint32_t> counts = countsIn;
  size_t used = 0;
  for (uint32_t c : counts) used += c != 0;
  std::vector<uint8_t> lengths(n, 0);
  if (used == 0) return lengths;
  if (used == 1) {
    for (size_t s = 0; s < n; ++s)
      if (counts[s] == 0) {
        counts[s] = 1;
        break;
      }
  }
  for (;;) {
    // Plain Huffman over the used symbols; parents record the tree. Two
    // queues: the leaves sorted by (weight, index), and the merged nodes,
    // which are made in that order too; each step takes the two smallest
    // fronts, as a single priority queue would.
    struct Node {
      uint64_t weight;
      int index;
      bool operator<(const Node& o) const {
        return weight != o.weight ? weight < o.weight : index < o.index;
      }
    };
    std::vector<Node> leaves;
    for (size_t s = 0; s < n; ++s)
      if (counts[s] != 0) leaves.push_back({counts[s], static_cast<int>(s)});
    std::sort(leaves.begin(), leaves.end());
    std::vector<Node> merged;
    merged.reserve(leaves.size());
    // Leaves are indexed by symbol and merged nodes from n upward. At most n - 1 merges happen, so
    // 2n entries suffice, and the root keeps parent -1.
    std::vector<int> parent(2 * n, -1);
    size_t leaf = 0, node = 0;
    // On equal weight the lower index wins. Merged nodes always have indices of n or more, so a
    // leaf beats a merged node of the same weight.
    auto take = [&]() {
      if (node < merged.size() && (leaf == leaves.size() || merged[node] < leaves[leaf]))
        return merged[node++];
      return leaves[leaf++];
    };
    int next = static_cast<int>(n);
    while ((leaves.size() - leaf) + (merged.size() - node) > 1) {
      const Node a = take();
      const Node b = take();
      parent[a.index] = next;
      parent[b.index] = next;
      merged.push_back({a.weight + b.weight, next});
      ++next;
    }
    int longest = 0;
    for (size_t s = 0; s < n; ++s) {
      if (counts[s] == 0) {
        lengths[s] = 0;
        continue;
      }
      int depth = 0;
      // Depth counts the edges from the leaf up to the root, which is the code length.
      for (int p = parent[s]; p != -1; p = parent[p]) ++depth;
      lengths[s] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= maxLength) return lengths;
    for (uint32_t& c : counts)
      if (c != 0) c = (c + 1) / 2;
  }
}

// Splits the input into 32768-byte frames with the remainder last. For example, 70000 gives 32768,
// 32768 and 4464, and 0 gives no frames.
std::vector<uint32_t> DefaultFrameSizes(uint32_t total) {
  std::vector<uint32_t> sizes;
  for (uint32_t done = 0; done < total; done += 32768)
    sizes.push_back(std::min(32768u, total - done));
  return sizes;
}

// Rewrites the 4-byte little-endian operand after each 0xE8 byte using the byte's absolute
// position pos and the translation size, and skips the operand once it is rewritten. Only the
// first 32768 frames are touched, frames of 6 bytes or fewer are skipped, and the last 10 bytes of
// each frame are never scanned. Example with size 1000 and pos 100: x = 50 becomes 150, x = 950
// becomes 950 - 1000 modulo 2^32, and x = 2000 stays unchanged.
void InvertE8(Bytes& data, const std::vector<uint32_t>& frameSizes, uint32_t size) {
  uint32_t e8Position = 0;
  size_t frameStart = 0;
  for (size_t f = 0; f < frameSizes.size() && f < 32768; ++f) {
    const uint32_t length = frameSizes[f];
    uint8_t* buf = data.data() + frameStart;
    frameStart += length;
    if (length <= 6 || e8Position + length < 10) {
      e8Position += length;
      continue;
    }
    // Stopping 10 bytes short keeps buf[i + 4] inside the current frame.
    for (int64_t i = 0; i < static_cast<int64_t>(length) - 10;) {
      if (buf[i] != 0xE8) {
        ++i;
        continue;
      }
      const uint32_t pos = e8Position + static_cast<uint32_t>(i);
      uint32_t x =
          buf[i + 1] | buf[i + 2] << 8 | buf[i + 3] << 16 | static_cast<uint32_t>(buf[i + 4]) << 24;
      uint32_t v;
      if (x + pos < size)
        v = x + pos;
      else if (x - (size - pos) < pos)
        v = x - size;
      else
        v = x;
      for (int k = 0; k < 4; ++k) buf[i + 1 + k] = static_cast<uint8_t>(v >> (8 * k));
      i += 5;
    }
    e8Position += length;
  }
}

namespace {

// Holds the whole input after E8 inversion, the frame layout, the bit writer and the state carried
// between blocks: repeated offsets, previous tree lengths and the match index. Run is called once.
class Encoder {
 public:
  // Window bits must be 15 to 21, and the frame sizes must sum exactly to the input size.
  // hashBits_ grows from 8 until the table covers the input, up to 16 or 20 bits, so a 5000-byte
  // input gets 13 bits. Chains, one entry per window position, exist only when more than one
  // candidate is searched.
  Encoder(const Bytes& input, const Options& options, Stats* stats)
      : opt_(options), w_(input), stats_(stats) {
    if (opt_.windowBits < 15 || opt_.windowBits > 21) Fail("window bits");
    windowSize_ = 1u << opt_.windowBits;
    slots_ = PositionSlots(windowSize_);
    frames_ = opt_.frameSizes.empty() ? DefaultFrameSizes(static_cast<uint32_t>(w_.size()))
                                      : opt_.frameSizes;
    uint64_t total = 0;
    for (uint32_t f : frames_) {
      total += f;
      frameEnds_.push_back(total);
    }
    if (total != w_.size()) Fail("frame sizes do not add up to the input");
    if (opt_.e8TranslationSize != 0) InvertE8(w_, frames_, opt_.e8TranslationSize);
    std::fill(std::begin(prevMain_), std::end(prevMain_), 0);
    std::fill(std::begin(prevLength_), std::end(prevLength_), 0);
    // A hash table no larger than the input needs (16 bits above 32 KB):
    // filling a large one for every small input is what made round trips slow.
    // A thorough search keeps chains of earlier positions and a larger table.
    const int maxHashBits = opt_.matchCandidates > 1 ? 20 : 16;
    while (hashBits_ < maxHashBits && (uint64_t{1} << hashBits_) < w_.size()) ++hashBits_;
    head_.assign(size_t{1} << hashBits_, -1);
    if (opt_.matchCandidates > 1) chain_.assign(windowSize_, -1);
  }

  // Creates one output frame per planned frame, each labeled with its uncompressed size, and
  // starts writing into the first. The final Flush pads the last frame to a word.
  std::vector<Frame> Run() {
    for (uint32_t f : frames_) out_.push_back(Frame{{}, f});
    if (!out_.empty()) bw_.Attach(&out_[0].data);
    for (const BlockSpec& block : PlanBlocks()) EncodeBlock(block);
    bw_.Flush();
    if (pos_ != w_.size()) Fail("blocks do not cover the input");
    return out_;
  }

 private:
  // Without an explicit plan, the input is cut into 1 MiB blocks. Each block is then split at
  // every window multiple that lies strictly inside a frame. Example: window 32768, frames 30000
  // and 10000, and one 40000-byte block; 32768 is not a frame end, so the block becomes 32768 +
  // 7232.
  std::vector<BlockSpec> PlanBlocks() {
    std::vector<BlockSpec> plan = opt_.blocks;
    if (plan.empty()) {
      for (uint32_t done = 0; done < w_.size(); done += 1u << 20) {
        BlockSpec b;
        b.size = std::min<uint32_t>(1u << 20, static_cast<uint32_t>(w_.size()) - done);
        plan.push_back(b);
      }
    }
    // A run may not pass the window's end: when a frame straddles it, the
    // block must end exactly there.
    std::vector<BlockSpec> split;
    uint64_t start = 0;
    for (const BlockSpec& b : plan) {
      uint64_t end = start + b.size;
      uint64_t at = start;
      BlockSpec cur = b;
      for (uint64_t edge = (start / windowSize_ + 1) * windowSize_; edge < end;
           edge += windowSize_) {
        if (!StraddlesFrame(edge)) continue;
        if (!b.tokens.empty()) Fail("token block crosses the window's end inside a frame");
        cur.size = static_cast<uint32_t>(edge - at);
        split.push_back(cur);
        at = edge;
      }
      cur.size = static_cast<uint32_t>(end - at);
      split.push_back(cur);
      start = end;
    }
    return split;
  }

  // frameEnds_ is cumulative and so ascending. A position is at a frame boundary exactly when it
  // equals some end.
  bool StraddlesFrame(uint64_t position) const {
    return !std::binary_search(frameEnds_.begin(), frameEnds_.end(), position);
  }

  // Returns the first frame end strictly after position. position must lie below the last frame
  // end.
  uint64_t FrameEndAfter(uint64_t position) const {
    return *std::upper_bound(frameEnds_.begin(), frameEnds_.end(), position);
  }

  // Moves to the next frame when the current one is full.
  void NextFrameIfFull() {
    // The loop steps past zero-size frames with equal ends. It never leaves the last frame, and
    // each frame is padded to a word before the switch.
    while (frame_ < out_.size() && pos_ == frameEnds_[frame_] && frame_ + 1 < out_.size()) {
      bw_.Flush();
      ++frame_;
      bw_.Attach(&out_[frame_].data);
    }
  }

  // The E8 flag (with the size as two 16-bit halves) comes only before the first header. After a
  // raw block of odd size, one zero byte goes straight into the frame. Type takes 3 bits, and the
  // size takes 24 bits written high byte first.
  void WriteHeader(int type, uint32_t size) {
    NextFrameIfFull();
    if (lastType_ == 3 && (lastSize_ & 1) != 0) out_[frame_].data.push_back(0);  // pad byte
    if (e8Pending_) {
      e8Pending_ = false;
      if (opt_.e8TranslationSize != 0) {
        bw_.Put(1, 1);
        bw_.Put(opt_.e8TranslationSize >> 16, 16);
        bw_.Put(opt_.e8TranslationSize & 0xFFFF, 16);
      } else {
        bw_.Put(0, 1);
      }
    }
    bw_.Put(static_cast<uint32_t>(type), 3);
    bw_.Put(size >> 16, 8);
    bw_.Put((size >> 8) & 0xFF, 8);
    bw_.Put(size & 0xFF, 8);
    lastType_ = type;
    lastSize_ = size;
  }

  // Blocks that start at the end of the input are dropped. Raw blocks copy bytes directly, while
  // blocks of type 1 and 2 are Huffman-coded, with type 2 adding an aligned-offset tree.
  void EncodeBlock(const BlockSpec& block) {
    if (pos_ == w_.size()) return;  // a header after the last byte is never read
    if (block.type == 3) {
      WriteHeader(3, block.size);
      // 1 to 16 bits of padding up to the next word boundary.
      if (bw_.PendingBits() == 0 && stats_ != nullptr) ++stats_->uncompressedHeadersOnBoundary;
      // This pads to the word boundary, and when already aligned it writes a full 16 zero bits.
      // The repeated offsets R_[0..2] then follow as 4 little-endian bytes each, before the raw
      // bytes.
      bw_.Put(0, 16 - bw_.PendingBits());
      Bytes& data = out_[frame_].data;
      for (uint32_t r : {R_[0], R_[1], R_[2]})
        for (int k = 0; k < 4; ++k) data.push_back(static_cast<uint8_t>(r >> (8 * k)));
      for (uint32_t i = 0; i < block.size; ++i) {
        NextFrameIfFull();
        // Raw bytes still enter the match index, so later blocks can match against them.
        Insert(pos_);
        out_[frame_].data.push_back(w_[pos_++]);
      }
      return;
    }
    if (block.type != 1 && block.type != 2) Fail("block type");
    const bool aligned = block.type == 2;
    const uint64_t end = pos_ + block.size;
    std::vector<Token> tokens = block.tokens.empty() ? Parse(pos_, end) : block.tokens;

    // Pass 1: symbols and statistics.
    std::vector<Coded> coded;
    // There are 8 main symbols per position slot: one for each length header 0 to 7.
    const size_t mainCount = 256 + 8 * static_cast<size_t>(slots_);
    std::vector<uint32_t> mainFreq(mainCount, 0), lengthFreq(249, 0), alignedFreq(8, 0);
    uint64_t p = pos_;
    for (const Token& t : tokens) {
      Coded c{t.literal, -1, 0, 0, -1};
      if (t.length == 0) {
        p += 1;
      } else {
        CheckMatch(p, t, end);
        const int slot = SlotFor(t.offset);
        if (stats_ != nullptr) {
          ++stats_->slotUse[std::min(slot, 3)];
          stats_->matchLengths.push_back(t.length);
        }
        // Lengths 2 to 8 fit in the header. From 9 on, the header is 7 and length - 9 goes through
        // the length tree. Example: length 12, offset 100, no repeat: offset + 2 = 102 falls in
        // slot 13 (base 96, 5 footer bits), value 6, main symbol 367 and length symbol 3. In an
        // aligned block this sends 2 verbatim bits of 0 and aligned symbol 6.
        const uint32_t header = std::min<uint32_t>(t.length - 2, 7);
        c.mainSym = static_cast<int>(256 + slot * 8 + header);
        if (header == 7) c.lengthSym = static_cast<int>(t.length - 9);
        // Slots 0 to 2 stand for repeated offsets and carry no footer. Slot 3 has 0 footer bits,
        // so it sends nothing extra.
        if (slot >= 3) {
          const int footer = FooterBits(slot);
          const uint32_t value = t.offset + 2 - SlotBase(slot);
          if (aligned && footer >= 3) {
            c.verbatimBits = footer - 3;
            c.verbatimValue = value >> 3;
            c.alignedSym = static_cast<int>(value & 7);
          } else {
            c.verbatimBits = footer;
            c.verbatimValue = value;
          }
        }
        p += t.length;
      }
      ++mainFreq[c.mainSym];
      if (c.lengthSym >= 0) ++lengthFreq[c.lengthSym];
      if (c.alignedSym >= 0) ++alignedFreq[c.alignedSym];
      coded.push_back(c);
    }
    if (p != end) Fail("tokens do not add up to the block size");
    // With all frequencies set to 1, every main and length symbol gets a code.
    if (tokens.empty()) {  // an empty block still sends complete trees
      std::fill(mainFreq.begin(), mainFreq.end(), 1);
      std::fill(lengthFreq.begin(), lengthFreq.end(), 1);
    }
    const Code mainCode = MakeCode(HuffmanLengths(mainFreq, 16));
    const Code lengthCode = MakeCode(HuffmanLengths(lengthFreq, 16));
    std::vector<uint8_t> alignedLengths = HuffmanLengths(alignedFreq, 7);
    // If no aligned symbol was used, all eight lengths become 3, which forms a complete 3-bit
    // code. Aligned lengths are capped at 7 because each is sent in 3 bits.
    if (aligned && std::count(alignedLengths.begin(), alignedLengths.end(), 0) == 8)
      alignedLengths.assign(8, 3);
    const Code alignedCode = MakeCode(alignedLengths);

    // Pass 2: header, trees, codes.
    WriteHeader(block.type, block.size);
    if (aligned)
      for (uint8_t l : alignedLengths) bw_.Put(l, 3);
    // The main tree is sent as two runs, literals and then match symbols. Each is delta-coded
    // against the previous block's lengths, which start at zero, and the lengths are saved
    // afterwards for the next block.
    WriteTree(prevMain_, mainCode.lengths.data(), 256);
    WriteTree(prevMain_ + 256, mainCode.lengths.data() + 256, static_cast<int>(mainCount - 256));
    WriteTree(prevLength_, lengthCode.lengths.data(), 249);
    std::copy(mainCode.lengths.begin(), mainCode.lengths.end(), prevMain_);
    std::copy(lengthCode.lengths.begin(), lengthCode.lengths.end(), prevLength_);

    for (size_t i = 0; i < tokens.size(); ++i) {
      // Matches never cross a frame end, so frames switch only between tokens. Each token writes
      // its main symbol, then its length symbol, verbatim footer and aligned symbol.
      NextFrameIfFull();
      const Coded& c = coded[i];
      PutSymbol(bw_, mainCode, c.mainSym);
      if (c.lengthSym >= 0) PutSymbol(bw_, lengthCode, c.lengthSym);
      if (c.verbatimBits > 0) bw_.Put(c.verbatimValue, c.verbatimBits);
      if (c.alignedSym >= 0) PutSymbol(bw_, alignedCode, c.alignedSym);
      for (uint32_t k = 0; k < std::max<uint32_t>(tokens[i].length, 1); ++k) Insert(pos_ + k);
      pos_ += std::max<uint32_t>(tokens[i].length, 1);
    }
  }

  // Length must be 2 to 257 and offset 1 to window - 3. Bytes before the input start compare as
  // zero. Overlapping matches are checked byte by byte against the input itself.
  void CheckMatch(uint64_t p, const Token& t, uint64_t blockEnd) {
    if (t.length < 2 || t.length > 257) Fail("match length");
    if (t.offset == 0 || t.offset > windowSize_ - 3) Fail("match offset");
    if (p + t.length > blockEnd) Fail("match crosses the block's end");
    if (p + t.length > FrameEndAfter(p)) Fail("match crosses a frame's end");
    for (uint32_t k = 0; k < t.length; ++k) {
      const uint64_t at = p + k;
      const uint8_t from = at >= t.offset ? w_[at - t.offset] : 0;
      if (w_[at] != from) Fail("match does not reproduce the input");
    }
  }

  // Slot for an offset, updating the repeated offsets as the decoder does.
  int SlotFor(uint32_t offset) {
    if (opt_.useRepeatedOffsets) {
      if (offset == R_[0]) return 0;
      if (offset == R_[1]) {
        std::swap(R_[0], R_[1]);
        return 1;
      }
      if (offset == R_[2]) {
        std::swap(R_[0], R_[2]);
        return 2;
      }
    }
    int slot = 3;
    while (SlotBase(slot + 1) <= offset + 2) ++slot;
    if (slot >= slots_) Fail("offset beyond the position slots");
    if (stats_ != nullptr) stats_->maxExplicitOffset = std::max(stats_->maxExplicitOffset, offset);
    R_[2] = R_[1];
    R_[1] = R_[0];
    R_[0] = offset;
    return slot;
  }

  // Pretree symbols 0 to 16 encode (previous - new) mod 17, so previous 5 and new 3 give 2, and
  // previous 0 and new 7 give 10. Symbol 17 covers 4 to 19 zeros with 4 extra bits, and 18 covers
  // 20 to 51 zeros with 5 bits. Symbol 19 covers 4 or 5 equal lengths with 1 bit, followed by one
  // delta symbol.
  void WriteTree(const uint8_t* prev, const uint8_t* lengths, int n) {
    struct Item {
      int sym;
      int extraBits;
      uint32_t extra;
      int second;
    };
    std::vector<Item> items;
    std::vector<uint32_t> freq(20, 0);
    for (int i = 0; i < n;) {
      const auto delta = [&](int at, int value) { return (prev[at] - value + 17) % 17; };
      if (opt_.useRunCodes) {
        int zeros = 0;
        while (i + zeros < n && lengths[i + zeros] == 0 && zeros < 51) ++zeros;
        if (zeros >= 20) {
          items.push_back({18, 5, static_cast<uint32_t>(zeros - 20), -1});
          i += zeros;
          continue;
        }
        if (zeros >= 4) {
          items.push_back({17, 4, static_cast<uint32_t>(zeros - 4), -1});
          i += zeros;
          continue;
        }
        // Four or more zeros were already taken as a zero run, so a run of equal lengths reaching
        // here never consists of zeros.
        int same = 1;
        while (i + same < n && lengths[i + same] == lengths[i] && same < 5) ++same;
        if (same >= 4) {
          items.push_back({19, 1, static_cast<uint32_t>(same - 4), delta(i, lengths[i])});
          i += same;
          continue;
        }
      }
      items.push_back({delta(i, lengths[i]), 0, 0, -1});
      ++i;
    }
    for (const Item& it : items) {
      ++freq[it.sym];
      if (it.second >= 0) ++freq[it.second];
      if (stats_ != nullptr) ++stats_->pretreeSymbols[it.sym];
    }
    // All 20 pretree lengths are sent first, 4 bits each, so they are capped at 15.
    const Code pre = MakeCode(HuffmanLengths(freq, 15));
    for (uint8_t l : pre.lengths) bw_.Put(l, 4);
    for (const Item& it : items) {
      PutSymbol(bw_, pre, it.sym);
      if (it.extraBits > 0) bw_.Put(it.extra, it.extraBits);
      if (it.second >= 0) PutSymbol(bw_, pre, it.second);
    }
  }

  // Multiplies the next three bytes by a constant and keeps the top hashBits_ bits. It needs p + 2
  // inside the input.
  uint32_t Hash(uint64_t p) const {
    return ((w_[p] << 16 | w_[p + 1] << 8 | w_[p + 2]) * 2654435761u) >> (32 - hashBits_);
  }

  void Insert(uint64_t p) {
    // The last two positions have no three bytes to hash, so they are never indexed.
    if (p + 3 > w_.size()) return;
    const uint32_t h = Hash(p);
    if (!chain_.empty()) {
      // Positions come in order, some twice (parsed, then sent); a chain
      // takes each once, or it would lead back to itself.
      if (p < chained_) return;
      chained_ = p + 1;
      // The window size is a power of two, so the mask gives p mod window. A slot is overwritten
      // one window later.
      chain_[p & (windowSize_ - 1)] = head_[h];
    }
    head_[h] = static_cast<int64_t>(p);
  }

  // Counts matching bytes up to limit. Because it compares against the input itself, the offset
  // may be shorter than the match.
  uint32_t MatchLength(uint64_t p, uint32_t offset, uint32_t limit) const {
    uint32_t l = 0;
    while (l < limit && w_[p + l] == w_[p + l - offset]) ++l;
    return l;
  }

  // The match the parser would take at p (length 0 or 1: none): repeated
  // offsets first, then earlier positions with the same three bytes (most
  // recent first, up to matchCandidates of them), then the farthest offset
  // the window allows. An explicit offset must beat a repeated one by two
  // bytes. Matches end within their frame.
  void FindMatch(uint64_t p, uint64_t end, const uint32_t R[3], uint32_t* length,
                 uint32_t* offset) const {
    // The longest match wins among the repeated offsets, and a tie keeps the earlier entry. An
    // explicit candidate replaces a best of 5 only at 7 or more, or at 3 or more when best is
    // below 2.
    const uint32_t maxOffset = windowSize_ - 3;
    const uint64_t runEnd = std::min<uint64_t>(end, FrameEndAfter(p));
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(257, runEnd - p));
    uint32_t best = 0, bestOffset = 0;
    if (opt_.useRepeatedOffsets && limit >= 2) {
      for (int i = 0; i < 3; ++i) {
        const uint32_t r = R[i];
        if (r == 0 || r > p || r > maxOffset) continue;
        const uint32_t l = MatchLength(p, r, limit);
        if (l > best) {
          best = l;
          bestOffset = r;
        }
      }
    }
    auto consider = [&](uint32_t candidateOffset) {
      // Quick reject: a longer match must agree at the byte after `best`.
      if (best >= limit || w_[p + best] != w_[p + best - candidateOffset]) return;
      const uint32_t l = MatchLength(p, candidateOffset, limit);
      if (l > best + 1 || (best < 2 && l >= 3)) {
        best = l;
        bestOffset = candidateOffset;
      }
    };
    if (limit >= 3 && p + 3 <= w_.size()) {
      int64_t cand = head_[Hash(p)];
      for (int tries = opt_.matchCandidates; tries > 0 && cand >= 0; --tries) {
        // The chain is stopped by a candidate beyond the window, or by a link that is not older,
        // which shows its slot was reused.
        if (p - static_cast<uint64_t>(cand) > maxOffset) break;
        consider(static_cast<uint32_t>(p - static_cast<uint64_t>(cand)));
        if (chain_.empty()) break;
        const int64_t next = chain_[static_cast<uint64_t>(cand) & (windowSize_ - 1)];
        if (next >= cand) break;
        cand = next;
      }
    }
    // Probes exactly the largest allowed offset, which the hash can miss.
    if (limit >= 3 && p >= maxOffset) consider(maxOffset);
    *length = best;
    *offset = bestOffset;
  }

  // Keeps a local copy of the repeated offsets, updated the way SlotFor updates R_, so FindMatch
  // sees the offsets the decoder will hold.
  std::vector<Token> Parse(uint64_t start, uint64_t end) {
    std::vector<Token> tokens;
    uint32_t R[3] = {R_[0], R_[1], R_[2]};
    const int minMatch = std::max(2, opt_.minMatch);
    uint64_t p = start;
    while (p < end) {
      uint32_t best, bestOffset;
      FindMatch(p, end, R, &best, &bestOffset);
      const bool repeated = bestOffset == R[0] || bestOffset == R[1] || bestOffset == R[2];
      // A repeated offset is taken at length 2 even when minMatch is higher. Length-1 results are
      // never taken.
      bool take = best >= static_cast<uint32_t>(minMatch) ||
                  (repeated && best >= 2 && opt_.useRepeatedOffsets);
      if (take && opt_.lazyMatching && best < 32 && p + 1 < end) {
        // Put the match off when the next position has a clearly longer one.
        Insert(p);
        uint32_t next, nextOffset;
        FindMatch(p + 1, end, R, &next, &nextOffset);
        if (next > best + 1) take = false;
      }
      if (take) {
        tokens.push_back(Match(best, bestOffset));
        if (opt_.useRepeatedOffsets && bestOffset == R[0]) {
        } else if (opt_.useRepeatedOffsets && bestOffset == R[1]) {
          std::swap(R[0], R[1]);
        } else if (opt_.useRepeatedOffsets && bestOffset == R[2]) {
          std::swap(R[0], R[2]);
        } else {
          R[2] = R[1];
          R[1] = R[0];
          R[0] = bestOffset;
        }
        // All covered positions enter the index so later searches can start inside this match.
        for (uint32_t k = 0; k < best; ++k) Insert(p + k);
        p += best;
      } else {
        tokens.push_back(Lit(w_[p]));
        Insert(p);
        ++p;
      }
    }
    // Parsing inserted positions ahead of the encoder; that only helps later
    // blocks find matches.
    return tokens;
  }

  Options opt_;
  Bytes w_;
  uint32_t windowSize_ = 0;
  int slots_ = 0;
  std::vector<uint32_t> frames_;
  std::vector<uint64_t> frameEnds_;
  std::vector<Frame> out_;
  size_t frame_ = 0;
  BitWriter bw_;
  uint64_t pos_ = 0;
  // Repeated offsets start at 1, and raw blocks copy them into the output.
  uint32_t R_[3] = {1, 1, 1};
  // Sized for 51 slots, which covers the 50 slots of a 21-bit window.
  uint8_t prevMain_[256 + 8 * 51];
  uint8_t prevLength_[249];
  // Only the first header carries the E8 flag.
  bool e8Pending_ = true;
  // These let the next header add the pad byte after an odd-sized raw block.
  int lastType_ = 0;
  uint32_t lastSize_ = 0;
  std::vector<int64_t> head_;
  std::vector<int64_t> chain_;  // per window position: the previous one with its hash
  uint64_t chained_ = 0;        // positions below this are in the chains
  // The minimum table size, before it grows with the input.
  int hashBits_ = 8;
  Stats* stats_ = nullptr;
};

}  // namespace

// The encoder is used once and discarded, so no state carries over between calls.
std::vector<Frame> Compress(const Bytes& input, const Options& options, Stats* stats) {
  Encoder encoder(input, options, stats);
  return encoder.Run();
}

}  // namespace lzxtest

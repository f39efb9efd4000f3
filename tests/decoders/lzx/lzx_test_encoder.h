// Test-side LZX compressor, written to drive the decoder through every
// feature: verbatim, aligned offset and uncompressed blocks of any size
// (zero included), blocks spanning frames, trees sent as deltas with the
// pretree's run codes, repeated and explicit offsets, and the E8 header with
// the exact inverse of the decoder's call translation.
//
// Output is a list of frames, one per CFDATA block: each frame's coded bits
// start at its first byte, no match crosses a frame or block end, and every
// Huffman code sent is complete (or, for the length and aligned trees, all
// zero when unused).
#ifndef TESTS_DECODERS_LZX_LZX_TEST_ENCODER_H_
#define TESTS_DECODERS_LZX_LZX_TEST_ENCODER_H_

#include <cstdint>
#include <vector>

namespace lzxtest {

using Bytes = std::vector<uint8_t>;

// length 0: a literal; otherwise a match of `length` (2-257) at `offset`.
struct Token {
  uint32_t length = 0;
  uint32_t offset = 0;
  uint8_t literal = 0;
};

inline Token Lit(uint8_t b) { return Token{0, 0, b}; }
inline Token Match(uint32_t length, uint32_t offset) { return Token{length, offset, 0}; }

struct BlockSpec {
  int type = 1;       // 1 verbatim, 2 aligned offset, 3 uncompressed
  uint32_t size = 0;  // uncompressed bytes
  // Compressed blocks: tokens to send instead of the encoder's own parse.
  // They must reproduce the input (checked) and total `size` bytes.
  std::vector<Token> tokens;
};

struct Options {
  int windowBits = 16;               // 15..21
  uint32_t e8TranslationSize = 0;    // 0: E8 flag 0
  std::vector<uint32_t> frameSizes;  // empty: 32768 each, the last shorter
  std::vector<BlockSpec> blocks;     // empty: verbatim blocks of up to 1 MB
  bool useRunCodes = true;           // pretree codes 17, 18 and 19
  bool useRepeatedOffsets = true;    // slots 0-2
  int minMatch = 3;                  // shortest match the parser takes (2 or more)
  // How thoroughly the parser searches. 1 and no lazy matching: only the most
  // recent earlier position with the same three bytes, taken greedily (fast,
  // what the tests use). More candidates and lazy matching (a match put off
  // by a byte when the next position has a longer one) give the fewer, longer
  // matches of a real compressor's parse, for speed measurements.
  int matchCandidates = 1;
  bool lazyMatching = false;
};

struct Frame {
  Bytes data;
  uint32_t size = 0;  // cbUncomp
};

// What the encoder sent, so a test can check that its fixture forces the
// feature it is about.
struct Stats {
  uint32_t pretreeSymbols[20] = {};  // uses of each pretree symbol
  uint32_t slotUse[4] = {};          // slots 0, 1, 2 and explicit (3 on)
  uint32_t maxExplicitOffset = 0;
  std::vector<uint32_t> matchLengths;          // every match sent
  uint32_t uncompressedHeadersOnBoundary = 0;  // headers ending on a word boundary
};

// Compresses `input` (the folder's bytes as the caller expects to get them).
std::vector<Frame> Compress(const Bytes& input, const Options& options, Stats* stats = nullptr);

// The inverse of the decoder's E8 translation over a whole group's output,
// frame by frame (frames from number 32768 on are left alone).
void InvertE8(Bytes& data, const std::vector<uint32_t>& frameSizes, uint32_t translationSize);

// Frame sizes the encoder uses for `total` bytes when none are given.
std::vector<uint32_t> DefaultFrameSizes(uint32_t total);

// Canonical Huffman code lengths (at most maxLength bits) for the counts;
// with fewer than two used symbols a second one is added so the code is
// complete. All-zero counts give all-zero lengths.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& counts, int maxLength);

// Bits packed into 16-bit little-endian words, most significant bit first,
// for hand-made streams.
class BitWriter {
 public:
  explicit BitWriter(Bytes* out = nullptr) : out_(out) {}
  void Attach(Bytes* out) { out_ = out; }
  void Put(uint32_t value, int bits);  // bits 0-32
  void Flush();                        // zero bits up to the word boundary
  int PendingBits() const { return count_; }

 private:
  Bytes* out_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// Canonical codes for the lengths: shorter codes first, equal lengths in
// symbol order.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);

}  // namespace lzxtest

#endif  // TESTS_DECODERS_LZX_LZX_TEST_ENCODER_H_

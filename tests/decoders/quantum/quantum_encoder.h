// Test-side Quantum encoder.
//
// Mirrors the decoder's adaptive models and 16-bit coder registers symbol for
// symbol (its own implementation, not the product's), so that streams it
// writes decode to the tokens it was given. Raw extra bits sit 16 bits ahead
// of the code register in the decoder's bit input, so a block's code bits are
// produced first and the raw bits are laid in afterwards at the place where
// the decoder reads them. Every block holds exactly the bits the decoder reads
// for it, padded with zero bits to a whole byte.
#ifndef TESTS_DECODERS_QUANTUM_QUANTUM_ENCODER_H_
#define TESTS_DECODERS_QUANTUM_QUANTUM_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qtmtest {

struct EncModel {
  int n = 0;
  int rescalesLeft = 4;
  uint32_t cum[65] = {};
  uint32_t sym[65] = {};
  void Init(int count);
  void Update(int index);  // +8 up to index, rescale past 3800
};

// Arithmetic coder for one data block.
class BlockWriter {
 public:
  BlockWriter() { code_.reserve(4096); }
  void Encode(EncModel& model, int symbol);
  void Raw(uint32_t value, int bits);
  // Lays out code and raw bits in the decoder's reading order. bitCount
  // receives the number of bits the decoder reads for the block.
  std::vector<uint8_t> Finish(size_t* bitCount = nullptr);

 private:
  void Put(int bit) { code_.push_back(static_cast<uint8_t>(bit)); }
  struct RawGroup {
    size_t codeBitsBefore;
    uint32_t value;
    int bits;
  };
  uint32_t low_ = 0, high_ = 0xFFFF;
  int pending_ = 0;
  size_t shifts_ = 0;
  std::vector<uint8_t> code_;
  std::vector<RawGroup> raw_;
};

struct Token {
  uint32_t length;  // 0: literal
  uint32_t distance;
  uint8_t literal;
};
inline Token Lit(uint8_t b) { return Token{0, 0, b}; }
inline Token Match(uint32_t length, uint32_t distance) { return Token{length, distance, 0}; }

struct EncodedBlock {
  std::vector<uint8_t> payload;
  uint32_t uncompSize;
};

class QuantumTestEncoder {
 public:
  explicit QuantumTestEncoder(int windowBits);
  void Reset();  // fresh models, as at a folder start
  // One block from a token list; models carry over to the next call.
  std::vector<uint8_t> EncodeBlock(const std::vector<Token>& tokens, size_t* bitCount = nullptr);
  // A whole folder: greedy LZ parse (matches may reach into earlier blocks),
  // blocks of at most blockSize output bytes. literalsOnly skips matching.
  std::vector<EncodedBlock> EncodeFolder(const std::vector<uint8_t>& data,
                                         bool literalsOnly = false, uint32_t blockSize = 32768);
  // Largest distance codable with each match length (3, 4, 5+).
  uint32_t MaxDistance(uint32_t length) const;
  int windowBits() const { return windowBits_; }

 private:
  void EncodeToken(BlockWriter& w, const Token& t);
  int windowBits_;
  EncModel selector_, literal_[4], length_, matchPos_, match3Pos_, match4Pos_;
};

// Expands tokens the plain way (reference for expected output).
void ExpandTokens(const std::vector<Token>& tokens, std::vector<uint8_t>& history);

}  // namespace qtmtest

#endif  // TESTS_DECODERS_QUANTUM_QUANTUM_ENCODER_H_

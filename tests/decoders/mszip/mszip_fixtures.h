// Test-side builders of MSZIP payloads.
//
// ZlibPayloads compresses a folder's bytes block by block with zlib (used as
// a black-box compressor only): each payload is "CK" plus a raw Deflate
// stream of one 32768-byte block, with the previous block given as the preset
// dictionary so that matches reach back into it.
//
// BitWriter and the Fixed*/Dynamic* helpers write Deflate streams by hand,
// for the malformed and corner cases that zlib never produces.
#ifndef TESTS_DECODERS_MSZIP_MSZIP_FIXTURES_H_
#define TESTS_DECODERS_MSZIP_MSZIP_FIXTURES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mszip_test {

using Bytes = std::vector<uint8_t>;

enum class Flavor {
  kDefault,      // zlib's choice, dynamic blocks for most data
  kFixed,        // fixed-code blocks only
  kHuffmanOnly,  // dynamic blocks with literals only
  kStored,       // level 0: stored blocks
  kMixed,        // stored, fixed and dynamic blocks inside each payload
  kSyncFlush,    // no final block: the stream ends with an empty stored block
};

// Folder contents of the kinds the tests use (tests/support/content.h).
Bytes TextLike(size_t n, uint32_t seed);
Bytes BinaryLike(size_t n, uint32_t seed);
Bytes RandomBytes(size_t n, uint32_t seed);

// One payload per 32768-byte block of data.
std::vector<Bytes> ZlibPayloads(const Bytes& data, Flavor flavor, int level = 6);
// Raw Deflate stream of block `block`, with `dictionary` preset (may be empty).
Bytes ZlibDeflate(const uint8_t* data, size_t n, const uint8_t* dictionary, size_t dictSize,
                  Flavor flavor, int level);

// Writes bits least significant first; Huffman codes most significant first.
class BitWriter {
 public:
  BitWriter() : bytes_({'C', 'K'}) {}
  void Bits(uint32_t value, int n);
  void Code(uint32_t code, int length);
  void AlignToByte();
  void Byte(uint8_t b);
  Bytes Finish();  // pads the last byte with zeros

 private:
  Bytes bytes_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// Fixed-code symbols.
void FixedLiteral(BitWriter& w, int symbol);  // 0..287 (286/287 are invalid)
void FixedMatch(BitWriter& w, int length, int distance);
void FixedDistanceCode(BitWriter& w, int code);  // raw 5-bit distance code

// Canonical codes for lengths (0 = unused), as in a Deflate encoder.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths);

// A dynamic block header and a way to write symbols with its codes.
struct DynamicCode {
  std::vector<int> litLen;  // 257..288 lengths
  std::vector<int> dist;    // 1..32 lengths
  std::vector<uint32_t> litLenCodes, distCodes;
};
// Writes BFINAL, BTYPE 2 and a header that sends every length as a plain
// code-length symbol with a complete 4-bit code-length code. HLIT and HDIST
// come from the sizes of the vectors.
DynamicCode DynamicHeader(BitWriter& w, bool final, const std::vector<int>& litLen,
                          const std::vector<int>& dist);
void DynamicLiteral(BitWriter& w, const DynamicCode& c, int symbol);
void DynamicMatch(BitWriter& w, const DynamicCode& c, int length, int distance);

// Symbol and extra bits of a length (3..258) or distance (1..32768).
void LengthSymbol(int length, int* symbol, int* extraBits, int* extra);
void DistanceSymbol(int distance, int* code, int* extraBits, int* extra);

}  // namespace mszip_test

#endif  // TESTS_DECODERS_MSZIP_MSZIP_FIXTURES_H_

// Fuzz target for the Quantum decoder.
//
// The first byte chooses the window bits (low bits) and the mode (top bit).
// Decode mode: the rest is a sequence of blocks, each a 16-bit output size,
// a 16-bit payload size and the payload; a zero output size with a zero
// payload size resets the decoder. Every payload and output buffer has
// exactly its own size, so a read or write past it is caught by the
// sanitizers. Round-trip mode: the rest is content that the test encoder
// compresses into blocks; decoding must give it back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoders/quantum/quantum.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/support/fuzz_input.h"

namespace {

void* FuzzAlloc(uint32_t cb) { return malloc(cb); }
void FuzzFree(void* p) { free(p); }

using cabtest::TakeLe16;

void DecodeMode(void* handle, const uint8_t* p, size_t left) {
  while (left > 0) {
    const uint32_t outSize = TakeLe16(p, left) % 32769;
    uint32_t srcSize = TakeLe16(p, left);
    if (srcSize > left) srcSize = static_cast<uint32_t>(left);
    if (outSize == 0 && srcSize == 0) {
      if (QuantumReset(handle) != DECODER_OK) abort();
      continue;
    }
    std::vector<uint8_t> src(p, p + srcSize);
    p += srcSize;
    left -= srcSize;
    std::vector<uint8_t> out(outSize);
    uint32_t n = outSize;
    const int rc = QuantumDecompress(handle, src.data(), srcSize, out.data(), &n);
    if ((rc != DECODER_OK && rc != DECODER_FAILED) || n != outSize) abort();
  }
}

void RoundTripMode(void* handle, int windowBits, const uint8_t* p, size_t left) {
  const std::vector<uint8_t> data(p, p + left);
  qtmtest::QuantumTestEncoder enc(windowBits);
  // Small blocks so that short inputs still span several of them.
  const uint32_t blockSize = 1 + (data.empty() ? 0 : data[0]) * 16u;
  size_t at = 0;
  for (const qtmtest::EncodedBlock& b : enc.EncodeFolder(data, false, blockSize)) {
    std::vector<uint8_t> out(b.uncompSize);
    uint32_t n = b.uncompSize;
    if (QuantumDecompress(handle, b.payload.data(), static_cast<uint32_t>(b.payload.size()),
                          out.data(), &n) != DECODER_OK) {
      abort();
    }
    if (memcmp(out.data(), data.data() + at, out.size()) != 0) abort();
    at += out.size();
  }
  if (at != data.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int windowBits = 10 + (data[0] & 0x7F) % 12;
  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  if (QuantumCreate(&blockMax, windowBits, FuzzAlloc, FuzzFree, &srcMin, &handle) != DECODER_OK) {
    abort();
  }
  if (data[0] & 0x80) {
    RoundTripMode(handle, windowBits, data + 1, size - 1);
  } else {
    DecodeMode(handle, data + 1, size - 1);
  }
  if (QuantumDestroy(handle) != DECODER_OK) abort();
  return 0;
}

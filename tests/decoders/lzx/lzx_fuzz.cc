// Fuzz target for the LZX decoder.
//
// The first byte chooses the window (15 + low three bits mod 7) and the mode
// (top bit). Decode mode: the rest is a sequence of frames, each a 16-bit
// output size, a 16-bit payload size and the payload; a zero output size
// with a zero payload size resets the decoder. Every payload and output
// buffer has exactly its own size, so a read or write past it is caught by
// the sanitizers. Round-trip mode: the second byte picks block types and E8
// translation, the rest is content that the test encoder compresses; the
// decoder must give it back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decoders/lzx/lzx.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"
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
      if (LzxReset(handle) != DECODER_OK) abort();
      continue;
    }
    std::vector<uint8_t> src(p, p + srcSize);
    p += srcSize;
    left -= srcSize;
    std::vector<uint8_t> out(outSize);
    uint32_t n = outSize;
    const int rc = LzxDecompress(handle, src.data(), srcSize, out.data(), &n);
    if (rc == DECODER_OK ? n != outSize : (rc != DECODER_FAILED || n != 0)) abort();
  }
}

void RoundTripMode(void* handle, int windowBits, const uint8_t* p, size_t left) {
  if (left < 1) return;
  const uint8_t knobs = p[0];
  const lzxtest::Bytes input(p + 1, p + left);
  lzxtest::Options opt;
  opt.windowBits = windowBits;
  opt.e8TranslationSize = (knobs & 1) ? 12000000 : (knobs & 2) ? 3000 : 0;
  opt.useRunCodes = (knobs & 4) == 0;
  opt.minMatch = (knobs & 8) ? 2 : 3;
  const int types[3] = {1, 2, 3};
  for (size_t done = 0, i = knobs >> 4; done < input.size(); ++i) {
    lzxtest::BlockSpec b;
    b.type = types[i % 3];
    b.size = static_cast<uint32_t>(std::min<size_t>(1 + (knobs >> 4) * 997, input.size() - done));
    opt.blocks.push_back(b);
    done += b.size;
  }
  const auto frames = lzxtest::Compress(input, opt);
  lzxtest::Bytes out;
  for (const lzxtest::Frame& f : frames) {
    std::vector<uint8_t> src(f.data);
    std::vector<uint8_t> dst(f.size);
    uint32_t n = f.size;
    if (LzxDecompress(handle, src.data(), static_cast<uint32_t>(src.size()), dst.data(), &n) !=
        DECODER_OK)
      abort();
    out.insert(out.end(), dst.begin(), dst.end());
  }
  if (out != input) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int windowBits = 15 + (data[0] & 7) % 7;
  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  if (LzxCreate(&blockMax, 1u << windowBits, FuzzAlloc, FuzzFree, &srcMin, &handle) != DECODER_OK)
    abort();
  if (data[0] & 0x80)
    RoundTripMode(handle, windowBits, data + 1, size - 1);
  else
    DecodeMode(handle, data + 1, size - 1);
  if (LzxDestroy(handle) != DECODER_OK) abort();
  return 0;
}

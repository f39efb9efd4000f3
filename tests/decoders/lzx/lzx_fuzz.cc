// Fuzz target for the LZX decoder.
//
// The first byte chooses the window (15 + low three bits mod 7) and the mode
// (top bit). Decode mode: the rest is a sequence of frames, each a 16-bit
// output size, a 16-bit payload size and the payload; a zero output size
// with a zero payload size resets the decoder. Every payload and output
// buffer has exactly its own size, so a read or write past it is caught by
// the sanitizers. Each frame also goes through the frozen copy of the
// decoder before its rework (tests/decoders/lzx/lzx_reference.h): both must
// give the same result and the same bytes. Round-trip mode: the second byte
// picks block types and sizes (at most 8 blocks) and E8 translation, the
// rest is content that the test encoder compresses; the decoder must give it
// back byte for byte.
//
// One decoder per window size serves every input: between inputs it is reset
// and the part of its window the input can have touched is cleared, so each
// input starts as on a freshly created decoder without allocating and
// clearing a window of up to 2 MB every time.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoders/lzx/lzx.h"
#include "decoders/lzx/lzx_internal.h"
#include "tests/decoders/lzx/lzx_reference.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/support/fuzz_input.h"

namespace {

void* FuzzAlloc(uint32_t cb) { return malloc(cb); }
void FuzzFree(void* p) { free(p); }

using cabtest::TakeLe16;

constexpr int kWindowKinds = 7;

struct Decoders {
  void* handle = nullptr;  // the decoder, through its entry points
  lzxref::LzxDecoder* reference = nullptr;
};

Decoders& DecodersFor(int windowBits) {
  static Decoders all[kWindowKinds];
  Decoders& d = all[windowBits - 15];
  if (d.handle == nullptr) {
    uint32_t blockMax = 32768, srcMin = 0;
    if (LzxCreate(&blockMax, 1u << windowBits, FuzzAlloc, FuzzFree, &srcMin, &d.handle) !=
        DECODER_OK)
      abort();
    d.reference = new lzxref::LzxDecoder;
    if (!lzxref::InitLzxDecoder(d.reference, 1u << windowBits, FuzzAlloc, FuzzFree)) abort();
  }
  return d;
}

// Back to the state of a fresh decoder: reset, and zeros in the window bytes
// that `written` bytes of output (and a last match running past them) reach.
void Restore(Decoders& d, uint64_t written) {
  if (LzxReset(d.handle) != DECODER_OK) abort();
  const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(written + 512, 1u << 21));
  ClearLzxWindow(LzxStateOf(d.handle), bytes);
  lzxref::ResetLzxDecoder(d.reference);
  const uint32_t windowSize = d.reference->windowSize;
  std::memset(d.reference->window, 0, std::min(bytes, windowSize));
  std::memset(d.reference->window + windowSize, 0, lzxref::LZX_WINDOW_EXTRA);
}

uint64_t DecodeMode(Decoders& d, const uint8_t* p, size_t left) {
  uint64_t written = 0;
  while (left > 0) {
    const uint32_t outSize = TakeLe16(p, left) % 32769;
    uint32_t srcSize = TakeLe16(p, left);
    if (srcSize > left) srcSize = static_cast<uint32_t>(left);
    if (outSize == 0 && srcSize == 0) {
      if (LzxReset(d.handle) != DECODER_OK) abort();
      lzxref::ResetLzxDecoder(d.reference);
      continue;
    }
    std::vector<uint8_t> src(p, p + srcSize);
    p += srcSize;
    left -= srcSize;
    written += outSize;
    std::vector<uint8_t> out(outSize), refOut(outSize);
    uint32_t n = outSize;
    const int rc = LzxDecompress(d.handle, src.data(), srcSize, out.data(), &n);
    if (rc == DECODER_OK ? n != outSize : (rc != DECODER_FAILED || n != 0)) abort();
    uint32_t refN = 0;
    const int refFailed = lzxref::DecodeLzxFrame(d.reference, outSize, src.data(), srcSize,
                                                 refOut.data(), outSize, &refN);
    if ((rc == DECODER_OK) != (refFailed == 0) || refN != n) abort();
    if (rc == DECODER_OK && out != refOut) abort();
  }
  return written;
}

uint64_t RoundTripMode(Decoders& d, int windowBits, const uint8_t* p, size_t left) {
  if (left < 1) return 0;
  const uint8_t knobs = p[0];
  const lzxtest::Bytes input(p + 1, p + left);
  lzxtest::Options opt;
  opt.windowBits = windowBits;
  opt.e8TranslationSize = (knobs & 1) ? 12000000 : (knobs & 2) ? 3000 : 0;
  opt.useRunCodes = (knobs & 4) == 0;
  opt.minMatch = (knobs & 8) ? 2 : 3;
  const int types[3] = {1, 2, 3};
  // At most 8 blocks: each sends whole trees, and encoding thousands of
  // one-byte blocks made a round trip slow.
  const size_t blockSize = std::max<size_t>(1 + (knobs >> 4) * 997u, (input.size() + 7) / 8);
  for (size_t done = 0, i = knobs >> 4; done < input.size(); ++i) {
    lzxtest::BlockSpec b;
    b.type = types[i % 3];
    b.size = static_cast<uint32_t>(std::min<size_t>(blockSize, input.size() - done));
    opt.blocks.push_back(b);
    done += b.size;
  }
  const auto frames = lzxtest::Compress(input, opt);
  lzxtest::Bytes out;
  for (const lzxtest::Frame& f : frames) {
    std::vector<uint8_t> src(f.data);
    std::vector<uint8_t> dst(f.size);
    uint32_t n = f.size;
    if (LzxDecompress(d.handle, src.data(), static_cast<uint32_t>(src.size()), dst.data(), &n) !=
        DECODER_OK)
      abort();
    out.insert(out.end(), dst.begin(), dst.end());
  }
  if (out != input) abort();
  return input.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int windowBits = 15 + (data[0] & 7) % 7;
  Decoders& d = DecodersFor(windowBits);
  const uint64_t written = (data[0] & 0x80) ? RoundTripMode(d, windowBits, data + 1, size - 1)
                                            : DecodeMode(d, data + 1, size - 1);
  Restore(d, written);
  return 0;
}

// Fuzz target for the Quantum decoder.
//
// The first byte chooses the window bits (low bits) and the mode (top bit).
// Decode mode: the rest is a sequence of blocks, each a 16-bit output size,
// a 16-bit payload size and the payload; a zero output size with a zero
// payload size resets the decoder. Every payload and output buffer has
// exactly its own size, so a read or write past it is caught by the
// sanitizers. The same blocks also go through the decoder as it was before it
// was made faster (quantum_reference.h): both must give the same result and
// the same bytes, block after block, whatever the data. Round-trip mode: the
// rest is content that the test encoder compresses into blocks; decoding
// must give it back byte for byte.
//
// Windows come from a cache, one per size, so that an input does not pay for
// mapping and faulting in up to 2 MB afresh; a cached window that is not in
// use is poisoned for the address sanitizer, so a use after destroy is still
// caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoders/quantum/quantum.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/decoders/quantum/quantum_reference.h"
#include "tests/support/fuzz_input.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

// Windows are 1 KB to 2 MB; everything else goes straight to malloc. Two
// windows of a size may be in use at once: the decoder's and the reference's.
struct CachedBlock {
  void* p;
  uint32_t size;
  bool inUse;
};
CachedBlock g_cache[12][2];

void* FuzzAlloc(uint32_t cb) {
  if (cb < 1024 || cb > (1u << 21) || (cb & (cb - 1)) != 0) return malloc(cb);
  // A reused window holds the bytes of an earlier input, not zeros.
  for (CachedBlock& c : g_cache[__builtin_ctz(cb) - 10]) {
    if (c.inUse) continue;
    if (c.p == nullptr) c.p = malloc(cb);
    c.size = cb;
    c.inUse = true;
    ASAN_UNPOISON_MEMORY_REGION(c.p, cb);
    return c.p;
  }
  return malloc(cb);
}

void FuzzFree(void* p) {
  for (auto& size : g_cache) {
    for (CachedBlock& c : size) {
      if (c.p == p && c.inUse) {
        c.inUse = false;
        ASAN_POISON_MEMORY_REGION(c.p, c.size);
        return;
      }
    }
  }
  free(p);
}

using cabtest::TakeLe16;

// The decoder before it was made faster, on a window of its own.
struct Reference {
  qtmref::Decoder d;
  explicit Reference(int windowBits) {
    memset(&d, 0, sizeof(d));
    d.pfnalloc = FuzzAlloc;
    d.pfnfree = FuzzFree;
    if (!qtmref::Init(&d, windowBits)) abort();
  }
  ~Reference() { qtmref::Release(&d); }
};

void DecodeMode(void* handle, int windowBits, const uint8_t* p, size_t left) {
  Reference ref(windowBits);
  while (left > 0) {
    const uint32_t outSize = TakeLe16(p, left) % 32769;
    uint32_t srcSize = TakeLe16(p, left);
    if (srcSize > left) srcSize = static_cast<uint32_t>(left);
    if (outSize == 0 && srcSize == 0) {
      if (QuantumReset(handle) != DECODER_OK) abort();
      qtmref::Reset(&ref.d);
      continue;
    }
    std::vector<uint8_t> src(p, p + srcSize);
    p += srcSize;
    left -= srcSize;
    std::vector<uint8_t> out(outSize, 0x5A);
    uint32_t n = outSize;
    const int rc = QuantumDecompress(handle, src.data(), srcSize, out.data(), &n);
    if ((rc != DECODER_OK && rc != DECODER_FAILED) || n != outSize) abort();
    // The reference's output needs no bounds of its own: one buffer serves.
    static uint8_t expected[32768];
    memset(expected, 0x5A, outSize);
    const int refRc =
        qtmref::DecodeBlock(&ref.d, src.data(), srcSize, expected, static_cast<uint16_t>(outSize));
    if ((rc == DECODER_OK) != (refRc == 0)) abort();
    if (outSize > 0 && memcmp(out.data(), expected, outSize) != 0) abort();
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
    DecodeMode(handle, windowBits, data + 1, size - 1);
  }
  if (QuantumDestroy(handle) != DECODER_OK) abort();
  return 0;
}

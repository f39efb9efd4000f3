// Helpers shared by the LZX tests: the content kinds they use and a driver
// that feeds frames through the decoder's entry points.
#ifndef TESTS_DECODERS_LZX_LZX_TEST_UTIL_H_
#define TESTS_DECODERS_LZX_LZX_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "decoders/lzx/lzx.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/support/content.h"

namespace lzxtest {

// kX86 is a dense stress mix (an 0xE8 every 4-5 bytes, mostly random call
// targets); kX86Code imitates compiled 32-bit code: functions with prologues
// and epilogues, frame-relative moves, short branches and relative calls to a
// pool of functions, so 0xE8 call opcodes come every few dozen bytes.
enum class Content { kText, kRandom, kRepetitive, kX86, kX86Code };

inline Bytes MakeContent(Content kind, size_t size, uint32_t seed) {
  switch (kind) {
    case Content::kText:
      return cabtest::WordContent(size, seed);
    case Content::kRandom:
      return cabtest::IncompressibleContent(size, seed);
    case Content::kRepetitive:
      return cabtest::RepetitiveContent(size, seed);
    case Content::kX86:
      return cabtest::DenseCallContent(size, seed);
    case Content::kX86Code:
      break;
  }
  return cabtest::CodeContent(size, seed);
}

// Counting allocator, so tests can see that everything is released.
struct AllocCounter {
  static inline int live = 0;
  static inline int total = 0;
  static void* Alloc(uint32_t cb) {
    ++live;
    ++total;
    return std::malloc(cb);
  }
  static void Free(void* p) {
    if (p != nullptr) --live;
    std::free(p);
  }
};

// Decodes frames through the entry points with an already created handle.
// Each frame's bytes sit in a buffer of exactly their size, so a read past
// them is caught by the address sanitizer. Returns false on the first failure.
inline bool DecodeWith(void* handle, const std::vector<Frame>& frames, Bytes* out) {
  for (const Frame& f : frames) {
    Bytes src(f.data);
    const uint8_t* data = src.empty() ? nullptr : src.data();
    std::vector<uint8_t> dst(f.size + 1);
    uint32_t size = f.size;
    if (LzxDecompress(handle, data, static_cast<uint32_t>(src.size()), dst.data(), &size) !=
        DECODER_OK)
      return false;
    if (size != f.size) return false;
    out->insert(out->end(), dst.begin(), dst.begin() + size);
  }
  return true;
}

inline bool DecodeAll(const std::vector<Frame>& frames, int windowBits, Bytes* out) {
  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  if (LzxCreate(&blockMax, 1u << windowBits, AllocCounter::Alloc, AllocCounter::Free, &srcMin,
                &handle) != DECODER_OK)
    return false;
  const bool ok = DecodeWith(handle, frames, out);
  LzxDestroy(handle);
  return ok;
}

}  // namespace lzxtest

#endif  // TESTS_DECODERS_LZX_LZX_TEST_UTIL_H_

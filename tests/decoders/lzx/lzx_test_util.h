// Helpers shared by the LZX tests: content generators and a driver that feeds
// frames through the decoder's entry points.
#ifndef TESTS_DECODERS_LZX_LZX_TEST_UTIL_H_
#define TESTS_DECODERS_LZX_LZX_TEST_UTIL_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoders/lzx/lzx.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"

namespace lzxtest {

enum class Content { kText, kRandom, kRepetitive, kX86 };

inline Bytes MakeContent(Content kind, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  switch (kind) {
    case Content::kText: {
      static const char* const kWords[] = {"the ",    "cabinet ", "folder ", "window ", "match ",
                                           "offset ", "frame\n",  "of ",     "and ",    "block ",
                                           "tree ",   "length ",  "bits ",   "data, ",  "E8 "};
      while (out.size() < size) {
        const char* w = kWords[rng() % 15];
        out.insert(out.end(), w, w + std::strlen(w));
      }
      break;
    }
    case Content::kRandom:
      while (out.size() < size) out.push_back(static_cast<uint8_t>(rng()));
      break;
    case Content::kRepetitive: {
      Bytes unit(97 + rng() % 400);
      for (uint8_t& b : unit) b = static_cast<uint8_t>(rng() % 8);
      while (out.size() < size) {
        out.insert(out.end(), unit.begin(), unit.end());
        if (rng() % 4 == 0) out.push_back(static_cast<uint8_t>(rng()));
      }
      break;
    }
    case Content::kX86:
      // Call instructions with near and far targets among ordinary bytes.
      while (out.size() < size) {
        const uint32_t r = rng() % 10;
        if (r < 3) {
          out.push_back(0xE8);
          const uint32_t target =
              r == 0 ? rng() : static_cast<uint32_t>(out.size() + rng() % 20000) - 10000;
          for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(target >> (8 * k)));
        } else if (r < 5) {
          out.push_back(0xE8);
        } else {
          static const uint8_t kOps[] = {0x55, 0x8B, 0xEC, 0x83, 0xC4,
                                         0x89, 0x45, 0xFC, 0xC3, 0x90};
          out.push_back(kOps[rng() % 10]);
        }
      }
      break;
  }
  out.resize(size);
  return out;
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

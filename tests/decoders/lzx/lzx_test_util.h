// Helpers shared by the LZX tests: content generators and a driver that feeds
// frames through the decoder's entry points.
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

namespace lzxtest {

// kX86 is a dense stress mix (an 0xE8 every 4-5 bytes, mostly random call
// targets); kX86Code imitates compiled 32-bit code: functions with prologues
// and epilogues, frame-relative moves, short branches and relative calls to a
// pool of functions, so 0xE8 call opcodes come every few dozen bytes.
enum class Content { kText, kRandom, kRepetitive, kX86, kX86Code };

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
    case Content::kX86Code: {
      std::vector<uint32_t> functions;  // start offsets, called by later code
      auto put = [&](std::initializer_list<uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
      };
      auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
      };
      auto disp = [&]() { return static_cast<uint8_t>(0xF0 - 4 * (rng() % 12)); };
      static const uint32_t kGlobals[] = {0x00412F30, 0x00412F34, 0x00413008, 0x00414A10,
                                          0x00414A14, 0x0041510C, 0x00416000, 0x00416004};
      while (out.size() < size) {
        functions.push_back(static_cast<uint32_t>(out.size()));
        put({0x55, 0x8B, 0xEC});
        if (rng() % 2) put({0x83, 0xEC, static_cast<uint8_t>(4 * (1 + rng() % 16))});
        if (rng() % 2) put({0x53, 0x56, 0x57});
        const uint32_t instructions = 8 + rng() % 60;
        for (uint32_t n = 0; n < instructions; ++n) {
          const uint32_t r = rng() % 100;
          if (r < 12 && functions.size() > 1) {
            // call rel32 to a function, popular ones more often
            const size_t pick = rng() % 4 == 0 ? rng() % functions.size()
                                               : functions.size() - 1 -
                                                     rng() % std::min<size_t>(functions.size(), 24);
            const uint32_t next = static_cast<uint32_t>(out.size()) + 5;
            out.push_back(0xE8);
            put32(functions[pick] - next);
          } else if (r < 30) {
            put({0x8B, static_cast<uint8_t>(0x45 + 8 * (rng() % 3)), disp()});  // mov reg, [ebp-x]
          } else if (r < 42) {
            put({0x89, static_cast<uint8_t>(0x45 + 8 * (rng() % 3)), disp()});  // mov [ebp-x], reg
          } else if (r < 50) {
            put({static_cast<uint8_t>(0x50 + rng() % 8)});  // push reg
          } else if (r < 56) {
            put({0x6A, static_cast<uint8_t>(rng() % 32)});  // push imm8
          } else if (r < 64) {
            put({0x85, 0xC0, static_cast<uint8_t>(0x74 + rng() % 2),
                 static_cast<uint8_t>(rng() % 64)});  // test eax, eax; jz/jnz
          } else if (r < 70) {
            put({0x3B, static_cast<uint8_t>(0xC1 + rng() % 6), 0x7C,
                 static_cast<uint8_t>(rng() % 48)});  // cmp; jl
          } else if (r < 77) {
            put({0x8D, static_cast<uint8_t>(0x45 + 8 * (rng() % 3)), disp()});  // lea
          } else if (r < 83) {
            out.push_back(static_cast<uint8_t>(0xB8 + rng() % 4));  // mov reg, imm32
            put32(rng() % 3 == 0 ? rng() : rng() % 256);
          } else if (r < 89) {
            out.push_back(0xA1);  // mov eax, [global]
            put32(kGlobals[rng() % 8]);
          } else if (r < 93) {
            put({0x83, 0xC4, static_cast<uint8_t>(4 * (1 + rng() % 4))});  // add esp, x
          } else if (r < 96) {
            put({0x33, 0xC0});  // xor eax, eax
          } else {
            put({0xEB, static_cast<uint8_t>(rng() % 100)});  // jmp short
          }
        }
        put({0x5F, 0x5E, 0x5B, 0x8B, 0xE5, 0x5D, 0xC3});
        while (out.size() % 16 != 0) out.push_back(0xCC);
      }
      break;
    }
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

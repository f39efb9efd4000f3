/*
 * Generates deterministic byte content for tests and benchmarks. Each generator draws from
 * std::mt19937 or a 32-bit xorshift seeded with `seed`, so the same size and seed always give the
 * same bytes, and each returns exactly `size` bytes. The kinds differ in how they repeat: words
 * from fixed tables, copies of earlier output at chosen distances, instruction-like patterns with
 * relative call targets, fixed-length records, or uniform random bytes. MixedContent interleaves
 * text, code and incompressible segments at fixed shares, each built by its own generator with a
 * seed drawn from the mixer's generator.
 */
#include "tests/support/content.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

namespace cabtest {

namespace {

using Bytes = std::vector<uint8_t>;

// A zero state stays zero forever, which is why the callers below seed it with seed | 1.
uint32_t Xorshift(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

}  // namespace

// With chance 28 in 32 it emits a word; otherwise it copies 20 to 219 earlier bytes from up to 1
// MiB back. The first 1000 bytes are words only, so a copy always has history. One word in five is
// followed by a number below 1000 and CRLF instead of a space.
Bytes TextContent(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"cabinet", "folder", "window", "model",    "the",
                                       "of",      "slot",   "length", "distance", "literal",
                                       "block",   "data",   "file",   "entry",    "header",
                                       "reserve", "set",    "next",   "previous"};
  std::mt19937 rng(seed);
  Bytes v;
  v.reserve(size + 256);
  while (v.size() < size) {
    const uint32_t r = rng() % 32;
    if (r < 28 || v.size() < 1000) {
      std::string w = kWords[rng() % 19];
      w += (r % 5 == 0) ? std::to_string(rng() % 1000) + "\r\n" : " ";
      v.insert(v.end(), w.begin(), w.end());
    } else {
      const size_t len = 20 + rng() % 200;
      // With m = min(size - 1, 2^20), the source lies in [size - m, size - 1]. A source near the
      // end makes the copy overlap its own output and repeat a short pattern; e.g. a source at the
      // last byte repeats it len times.
      const size_t from = v.size() - 1 - rng() % std::min<size_t>(v.size() - 1, 1u << 20);
      for (size_t k = 0; k < len; k++) v.push_back(v[from + k]);
    }
  }
  v.resize(size);
  return v;
}

// Builds function-shaped runs: fixed opening bytes, optional extras, 8 to 67 instructions chosen
// by r, and fixed closing bytes, padded with 0xCC to a 16-byte boundary. The result is cut to
// size.
Bytes CodeContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 512);
  std::vector<uint32_t> functions;  // start offsets, called by later code
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  auto put32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  // Gives multiples of 4 from 0xC4 to 0xF0.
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
      // Needs at least one function before the current one. The pick may still land on the current
      // function. Three picks in four come from the last 24 functions, so recent ones are called
      // more often.
      if (r < 12 && functions.size() > 1) {
        // call rel32 to a function, popular ones more often
        const size_t pick =
            rng() % 4 == 0 ? rng() % functions.size()
                           : functions.size() - 1 - rng() % std::min<size_t>(functions.size(), 24);
        // The relative target counts from the end of the 5-byte instruction; e.g. a function at
        // 0x100 called from 0x400 stores 0x100 - 0x405 = 0xFFFFFCFB.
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
  out.resize(size);
  return out;
}

Bytes IncompressibleContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes MixedContent(size_t size, uint32_t seed) {
  // Each segment is of the kind furthest below its share so far, so that the
  // shares hold at every size, not only on average.
  static const double kShares[3] = {0.4, 0.5, 0.1};  // text, code, incompressible
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  size_t have[3] = {0, 0, 0};
  while (out.size() < size) {
    // Segments run from 16 KiB to 1 MiB inclusive, clamped to what is left, so the output ends at
    // exactly size without trimming.
    const size_t length =
        std::min<size_t>(size - out.size(), (16u << 10) + rng() % ((1u << 20) - (16u << 10) + 1));
    const double total = static_cast<double>(out.size() + length);
    int kind = 0;
    // Each kind's deficit is its share of the total after this segment minus what it already has;
    // strict > keeps the lower index on ties. E.g. a first segment of length L gives deficits
    // 0.4L, 0.5L and 0.1L, so code. An equal second segment gives text 0.8L, code 0 and
    // incompressible 0.2L, so text.
    for (int k = 1; k < 3; ++k) {
      if (kShares[k] * total - static_cast<double>(have[k]) >
          kShares[kind] * total - static_cast<double>(have[kind]))
        kind = k;
    }
    have[kind] += length;
    // Drawn from the mixer's generator, so each segment's content also follows from seed.
    const uint32_t segmentSeed = rng();
    const Bytes segment = kind == 0   ? TextContent(length, segmentSeed)
                          : kind == 1 ? CodeContent(length, segmentSeed)
                                      : IncompressibleContent(length, segmentSeed);
    out.insert(out.end(), segment.begin(), segment.end());
  }
  return out;
}

// Uniform word choice with no back copies, so all repetition comes from the 15-word table.
Bytes WordContent(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ",    "cabinet ", "folder ", "window ", "match ",
                                       "offset ", "frame\n",  "of ",     "and ",    "block ",
                                       "tree ",   "length ",  "bits ",   "data, ",  "E8 "};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* w = kWords[rng() % 15];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

// After 1000 bytes, one step in eight copies 5 to 404 bytes from a source anywhere in [0, size -
// 500). The last byte read is at least 98 bytes before the end, so a copy reads only bytes that
// existed before it began.
Bytes FarCopyTextContent(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"alpha ",       "beta ",      "gamma ",   "delta ",
                                       "\r\n",         "0123456789", "cabinet ", "folder ",
                                       "aaaaaaaaaaaa", "window "};
  std::mt19937 rng(seed);
  Bytes v;
  while (v.size() < size) {
    if (rng() % 8 != 0 || v.size() < 1000) {
      const char* w = kWords[rng() % 10];
      v.insert(v.end(), w, w + std::strlen(w));
    } else {
      const size_t len = 5 + rng() % 400;
      const size_t from = rng() % (v.size() - 500);
      for (size_t k = 0; k < len; k++) v.push_back(v[from + k]);
    }
  }
  v.resize(size);
  return v;
}

// Of 16 draws, 11 emit a word (words only for the first 300 bytes), 3 copy 5 to 304 bytes from any
// earlier position, possibly overlapping their own output, and 2 emit one random byte.
Bytes MatchHeavyContent(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"cabinet ",  "folder ",  "window ", "quantum ", "model ",
                                       "the ",      "of ",      "slot ",   "\r\n",     "length ",
                                       "distance ", "literal ", "0000",    "zzzzzzzz", "block "};
  std::mt19937 rng(seed);
  Bytes v;
  while (v.size() < size) {
    const uint32_t r = rng() % 16;
    if (r < 11 || v.size() < 300) {
      const char* w = kWords[rng() % 15];
      v.insert(v.end(), w, w + std::strlen(w));
    } else if (r < 14) {
      // A long run from far back, reaching into earlier blocks and across
      // a window's wrap.
      const size_t len = 5 + rng() % 300;
      const size_t from = rng() % (v.size() - 1);
      for (size_t k = 0; k < len; k++) v.push_back(v[from + k % (v.size() - from)]);
    } else {
      v.push_back(static_cast<uint8_t>(rng()));
    }
  }
  v.resize(size);
  return v;
}

// A unit of 97 to 496 bytes with values 0 to 7 is repeated. After one repeat in four a random byte
// is inserted, which shifts where the next repeat starts.
Bytes RepetitiveContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  Bytes unit(97 + rng() % 400);
  for (uint8_t& b : unit) b = static_cast<uint8_t>(rng() % 8);
  while (out.size() < size) {
    out.insert(out.end(), unit.begin(), unit.end());
    if (rng() % 4 == 0) out.push_back(static_cast<uint8_t>(rng()));
  }
  out.resize(size);
  return out;
}

// Three draws in ten emit 0xE8 with a 4-byte little-endian value. Two emit a lone 0xE8, so
// whatever follows it becomes its value. The rest emit one byte from a 10-entry table.
Bytes DenseCallContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 8);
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
      static const uint8_t kOps[] = {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0x89, 0x45, 0xFC, 0xC3, 0x90};
      out.push_back(kOps[rng() % 10]);
    }
  }
  out.resize(size);
  return out;
}

// Each byte is the product of a value from 0 to 63 and one from 0 to 3, so it is at most 189 and
// zero with chance 1/4 + 1/64 - 1/256, about 0.26.
Bytes SkewedContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(size);
  for (auto& b : v) b = static_cast<uint8_t>((rng() % 64) * (rng() % 4));
  return v;
}

// Picks from 32 words and stops mid-word once size is reached, so no trim is needed.
Bytes XorshiftWordContent(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the ", "cabinet ", "folder ", "of ",    "data ",    "block ", "and ",     "window ",
      "a ",   "decoder ", "stream ", "bytes ", "is ",      "in ",    "length ",  "distance ",
      "to ",  "history ", "output ", "code ",  "table ",   "with ",  "literal ", "match ",
      "\n",   ", ",       ". ",      "The ",   "Huffman ", "reads ", "writes ",  "file "};
  uint32_t s = seed | 1;
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* word = kWords[Xorshift(s) % 32];
    for (const char* p = word; *p != 0 && out.size() < size; ++p)
      out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

// Emits 16-byte records. Each starts with a little-endian counter that begins at a fixed base and
// rises by 4, 8 or 12 per record, followed by fixed bytes mixed with parts of r (only its low 2
// bits at byte 14). The last record is cut at size.
Bytes XorshiftRecordContent(size_t size, uint32_t seed) {
  uint32_t s = seed | 1;
  Bytes out;
  out.reserve(size);
  uint32_t counter = 0x00401000;
  while (out.size() < size) {
    counter += 4 + (Xorshift(s) % 3) * 4;
    const uint32_t r = Xorshift(s);
    const uint8_t rec[16] = {static_cast<uint8_t>(counter),
                             static_cast<uint8_t>(counter >> 8),
                             static_cast<uint8_t>(counter >> 16),
                             static_cast<uint8_t>(counter >> 24),
                             0xE8,
                             static_cast<uint8_t>(r),
                             0,
                             0,
                             0xFF,
                             0x15,
                             static_cast<uint8_t>(r >> 8),
                             0x40,
                             0,
                             0,
                             static_cast<uint8_t>((r >> 16) & 3),
                             0x90};
    for (uint8_t b : rec) {
      if (out.size() < size) out.push_back(b);
    }
  }
  return out;
}

Bytes XorshiftRandomContent(size_t size, uint32_t seed) {
  uint32_t s = seed | 1;
  Bytes out(size);
  // Takes bits 7 to 14 of the state.
  for (auto& b : out) b = static_cast<uint8_t>(Xorshift(s) >> 7);
  return out;
}

}  // namespace cabtest

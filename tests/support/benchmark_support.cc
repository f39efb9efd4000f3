#include "tests/support/benchmark_support.h"

#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

namespace cabtest {

void RunZlibInflateBenchmark(benchmark::State& state, const std::vector<uint8_t>& data) {
  uLongf packedSize = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, data.data(), static_cast<uLong>(data.size()), 6) !=
      Z_OK) {
    state.SkipWithError("compress failed");
    return;
  }
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    uLongf outSize = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &outSize, packed.data(), packedSize) != Z_OK) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(packedSize) / static_cast<double>(data.size());
}

std::vector<uint8_t> BenchmarkTextContent(size_t size) {
  static const char* const kWords[] = {"cabinet", "folder", "window", "model",    "the",
                                       "of",      "slot",   "length", "distance", "literal",
                                       "block",   "data",   "file",   "entry",    "header",
                                       "reserve", "set",    "next",   "previous"};
  std::mt19937 rng(1);
  std::vector<uint8_t> v;
  while (v.size() < size) {
    const uint32_t r = rng() % 32;
    if (r < 28 || v.size() < 1000) {
      std::string w = kWords[rng() % 19];
      w += (r % 5 == 0) ? std::to_string(rng() % 1000) + "\r\n" : " ";
      v.insert(v.end(), w.begin(), w.end());
    } else {
      const size_t len = 20 + rng() % 200;
      const size_t from = v.size() - 1 - rng() % std::min<size_t>(v.size() - 1, 1u << 20);
      for (size_t k = 0; k < len; k++) v.push_back(v[from + k]);
    }
  }
  v.resize(size);
  return v;
}

}  // namespace cabtest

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

}  // namespace cabtest

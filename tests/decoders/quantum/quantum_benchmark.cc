// Quantum decode throughput on a multi-megabyte folder, beside zlib's
// inflate on the same content for scale. Rates are bytes of output per
// second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoders/quantum/quantum.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/support/benchmark_support.h"
#include "tests/support/content.h"

namespace {

void* BenchAlloc(uint32_t cb) { return malloc(cb); }
void BenchFree(void* p) { free(p); }

const size_t kContentSize = 8u << 20;

std::vector<uint8_t> TextContent() { return cabtest::TextContent(kContentSize, 1); }

std::vector<uint8_t> SkewedContent() { return cabtest::SkewedContent(kContentSize, 2); }

const std::vector<uint8_t>& Content(int which) {
  static const std::vector<uint8_t> text = TextContent();
  static const std::vector<uint8_t> skewed = SkewedContent();
  return which == 0 ? text : skewed;
}

void BM_QuantumDecode(benchmark::State& state) {
  const std::vector<uint8_t>& data = Content(static_cast<int>(state.range(0)));
  const int windowBits = static_cast<int>(state.range(1));
  qtmtest::QuantumTestEncoder enc(windowBits);
  const std::vector<qtmtest::EncodedBlock> blocks = enc.EncodeFolder(data);
  size_t compressed = 0;
  for (const auto& b : blocks) compressed += b.payload.size();

  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  if (QuantumCreate(&blockMax, windowBits, BenchAlloc, BenchFree, &srcMin, &handle) != DECODER_OK) {
    state.SkipWithError("create failed");
    return;
  }
  std::vector<uint8_t> src(srcMin + DECODER_INPUT_SLACK);
  std::vector<uint8_t> out(blockMax);
  for (auto _ : state) {
    QuantumReset(handle);
    for (const auto& b : blocks) {
      memcpy(src.data(), b.payload.data(), b.payload.size());
      uint32_t n = b.uncompSize;
      if (QuantumDecompress(handle, src.data(), static_cast<uint32_t>(b.payload.size()), out.data(),
                            &n) != DECODER_OK) {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  QuantumDestroy(handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(data.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  cabtest::RunZlibInflateBenchmark(state, Content(static_cast<int>(state.range(0))));
}

}  // namespace

// range(0): 0 text-like, 1 skewed literals; range(1): window bits.
BENCHMARK(BM_QuantumDecode)
    ->Args({0, 21})
    ->Args({0, 16})
    ->Args({1, 21})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

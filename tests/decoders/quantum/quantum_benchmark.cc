// Quantum decode throughput on multi-megabyte folders, beside zlib's inflate
// on the same content. Rates are bytes of output per second; after the
// Google Benchmark runs, a table prints both speeds side by side.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "decoders/quantum/quantum.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/support/benchmark_support.h"
#include "tests/support/content.h"

namespace {

using cabtest::BenchContent;

// Allocation callbacks handed to QuantumCreate, so the decoder's memory comes from plain malloc
// and free.
void* BenchAlloc(uint32_t cb) { return malloc(cb); }
void BenchFree(void* p) { free(p); }

// 0 text-like; 1 skewed literals (byte values with a skewed distribution and
// no repeats worth matching); 2 code-like x86; 3 mixed.
const char* const kNames[] = {"text", "skewed", "code", "mixed"};

// Cases 0 to 2 pick a content set and any other value falls through to the mixed set. The skewed
// buffer is built once, on the first call, at 8u << 20 = 8388608 bytes.
const std::vector<uint8_t>& Content(int which) {
  static const std::vector<uint8_t> skewed = cabtest::SkewedContent(8u << 20, 2);
  switch (which) {
    case 0:
      return cabtest::BenchmarkContent(BenchContent::kText);
    case 1:
      return skewed;
    case 2:
      return cabtest::BenchmarkContent(BenchContent::kCode);
  }
  return cabtest::BenchmarkContent(BenchContent::kMixed);
}

struct Folder {
  std::vector<qtmtest::EncodedBlock> blocks;
  size_t compressed = 0;
};

// Encodes each (content, window bits) pair only on its first request and caches the folder. An
// empty block list marks an entry not yet encoded. The compressed total sums the payload bytes of
// every block.
const Folder& GetFolder(int which, int windowBits) {
  static std::map<std::pair<int, int>, Folder> folders;
  Folder& f = folders[{which, windowBits}];
  if (f.blocks.empty()) {
    qtmtest::QuantumTestEncoder enc(windowBits);
    f.blocks = enc.EncodeFolder(Content(which));
    for (const auto& b : f.blocks) f.compressed += b.payload.size();
  }
  return f;
}

// One decoder handle is reused across all benchmark iterations, with fixed input and output
// buffers sized at creation.
struct Decoder {
  void* handle = nullptr;
  std::vector<uint8_t> src, out;
  explicit Decoder(int windowBits) {
    // QuantumCreate may rewrite both values: the output buffer is sized from the returned
    // blockMax, and the input buffer from srcMin.
    uint32_t blockMax = 32768, srcMin = 0;
    if (QuantumCreate(&blockMax, windowBits, BenchAlloc, BenchFree, &srcMin, &handle) != DECODER_OK)
      abort();
    src.resize(srcMin + DECODER_INPUT_SLACK);
    out.resize(blockMax);
  }
  ~Decoder() { QuantumDestroy(handle); }
  void Run(const Folder& f) {
    // Resetting at the start of every pass makes each run decode the folder from the same starting
    // state.
    QuantumReset(handle);
    for (const auto& b : f.blocks) {
      memcpy(src.data(), b.payload.data(), b.payload.size());
      // n carries the expected output size in and is passed by address so the call can update it.
      uint32_t n = b.uncompSize;
      if (QuantumDecompress(handle, src.data(), static_cast<uint32_t>(b.payload.size()), out.data(),
                            &n) != DECODER_OK)
        abort();
      // Keeps the compiler from discarding decode work whose output is never read.
      benchmark::DoNotOptimize(out.data());
    }
  }
};

void BM_QuantumDecode(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int windowBits = static_cast<int>(state.range(1));
  const Folder& f = GetFolder(which, windowBits);
  Decoder d(windowBits);
  for (auto _ : state) d.Run(f);
  const size_t size = Content(which).size();
  // Throughput is counted in uncompressed bytes, so the rate is output per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  // Compressed over original size, for example 2 MiB from 8 MiB gives 0.25.
  state.counters["ratio"] = static_cast<double>(f.compressed) / static_cast<double>(size);
  state.SetLabel(kNames[which]);
}

void BM_ZlibInflate(benchmark::State& state) {
  cabtest::RunZlibInflateBenchmark(state, Content(static_cast<int>(state.range(0))));
  state.SetLabel(kNames[state.range(0)]);
}

}  // namespace

// range(0): the content (kNames); range(1): window bits.
BENCHMARK(BM_QuantumDecode)
    ->Args({0, 21})
    ->Args({0, 16})
    ->Args({1, 21})
    ->Args({2, 21})
    ->Args({3, 21})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Static so the lambdas below can call it without capturing it.
  static Decoder d21(21);
  static std::vector<cabtest::ZlibBlocks> zlib;
  const int shown[] = {0, 2, 3};
  // Every push_back finishes before the loop below takes element addresses, so no reallocation can
  // invalidate them.
  for (int which : shown) zlib.push_back(cabtest::ZlibCompressBlocks(Content(which)));
  std::vector<cabtest::SpeedRow> rows;
  for (size_t i = 0; i < 3; ++i) {
    const Folder* f = &GetFolder(shown[i], 21);
    const cabtest::ZlibBlocks* z = &zlib[i];
    rows.push_back({kNames[shown[i]], Content(shown[i]).size(), [f] { d21.Run(*f); },
                    [z] { cabtest::ZlibInflateBlocks(*z); }});
  }
  // Window 21.
  cabtest::PrintSpeedTable("quantum", rows, 5);
  return 0;
}

// Decoding speed of this MSZIP decoder beside zlib's inflate on the same
// blocks (32 KB, the previous block as preset dictionary), in MB/s of output.
// After the Google Benchmark runs, a table prints both speeds side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "decoders/mszip/mszip.h"
#include "tests/decoders/mszip/mszip_fixtures.h"
#include "tests/support/benchmark_support.h"

namespace {

using cabtest::BenchContent;
using mszip_test::Bytes;

// The folder slot, the DenseRange(0, 3) argument and the rows built in main all pick a content by
// its position in this array.
const BenchContent kContents[] = {BenchContent::kText, BenchContent::kCode, BenchContent::kMixed,
                                  BenchContent::kIncompressible};

struct Folder {
  std::vector<Bytes> payloads;
  cabtest::ZlibBlocks zlib;
};

// Each content's payloads and zlib blocks are built on first use and kept in a static array of
// four, so no timing includes compression; `which` must be 0 to 3.
const Folder& GetFolder(int which) {
  static Folder folders[4];
  Folder& f = folders[which];
  if (f.payloads.empty()) {
    const std::vector<uint8_t>& data = cabtest::BenchmarkContent(kContents[which]);
    f.payloads = mszip_test::ZlibPayloads(data, mszip_test::Flavor::kDefault, 6);
    f.zlib = cabtest::ZlibCompressBlocks(data);
  }
  return f;
}

void* Alloc(uint32_t cb) { return malloc(cb); }
void Free(void* p) { free(p); }

struct Decoder {
  void* handle = nullptr;
  std::vector<uint8_t> src, window;
  Decoder() {
    uint32_t blockMax = 32768, srcMin = 0;
    if (MszipCreate(&blockMax, Alloc, Free, &srcMin, &handle) != DECODER_OK) abort();
    // srcMin plus DECODER_INPUT_SLACK bytes leaves room after any payload, so the decoder's reads
    // ahead stay inside memory the benchmark owns.
    src.resize(srcMin + DECODER_INPUT_SLACK);
    window.resize(blockMax);
  }
  ~Decoder() { MszipDestroy(handle); }
  // Decodes the folder once, each payload copied into a buffer laid out as the
  // engine's; the output buffer is the window.
  void Run(const Folder& f) {
    // Resetting makes every run begin with no history, as ZlibPayloads' first payload has no
    // preset dictionary; later payloads reach back into the previous block's output.
    MszipReset(handle);
    for (const Bytes& p : f.payloads) {
      std::copy(p.begin(), p.end(), src.begin());
      uint32_t n = 32768;
      if (MszipDecompress(handle, src.data(), static_cast<uint32_t>(p.size()), window.data(), &n) !=
          DECODER_OK)
        abort();
      // Keeps the compiler from discarding the decoded output.
      benchmark::DoNotOptimize(window.data());
    }
  }
};

void BM_Mszip(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Folder& f = GetFolder(which);
  Decoder d;
  for (auto _ : state) d.Run(f);
  // The byte count per iteration is f.zlib.size, the same figure the speed table uses, so the MB/s
  // of both benchmarks compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.zlib.size));
  state.SetLabel(cabtest::BenchmarkContentName(kContents[which]));
}

void BM_ZlibInflate(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  cabtest::RunZlibInflateBenchmark(state, cabtest::BenchmarkContent(kContents[which]));
  state.SetLabel(cabtest::BenchmarkContentName(kContents[which]));
}

BENCHMARK(BM_Mszip)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Being static, it is usable in the row lambdas without capture; one decoder serves all four
  // rows, since Run resets it each time.
  static Decoder d;
  std::vector<cabtest::SpeedRow> rows;
  for (int which = 0; which < 4; ++which) {
    const Folder* f = &GetFolder(which);
    rows.push_back({cabtest::BenchmarkContentName(kContents[which]), f->zlib.size,
                    [f] { d.Run(*f); }, [f] { cabtest::ZlibInflateBlocks(f->zlib); }});
  }
  cabtest::PrintSpeedTable("mszip", rows, 20);
  return 0;
}

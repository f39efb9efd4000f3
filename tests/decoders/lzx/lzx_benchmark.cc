// LZX decode throughput on multi-megabyte folders (windows of 2 MB and
// 32 KB), beside zlib's inflate on the same content. Rates are bytes of
// output per second; after the Google Benchmark runs, a table prints both
// speeds side by side.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decoders/lzx/lzx.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/support/benchmark_support.h"
#include "tests/support/content.h"

namespace {

using cabtest::BenchContent;

void* BenchAlloc(uint32_t cb) { return malloc(cb); }
void BenchFree(void* p) { free(p); }

// 0 text-like; 1 the dense x86-like stress mix (an 0xE8 every 4-5 bytes);
// 2 code-like x86 (an 0xE8 every 25 bytes or so, as in compiled code);
// 3 mixed (text, code and incompressible segments).
const char* const kNames[] = {"text", "dense-e8", "code", "mixed"};

const std::vector<uint8_t>& Content(int which) {
  static const std::vector<uint8_t> x86 = cabtest::DenseCallContent(8u << 20, 5);
  switch (which) {
    case 0:
      return cabtest::BenchmarkContent(BenchContent::kText);
    case 1:
      return x86;
    case 2:
      return cabtest::BenchmarkContent(BenchContent::kCode);
  }
  return cabtest::BenchmarkContent(BenchContent::kMixed);
}

struct Folder {
  std::vector<lzxtest::Frame> frames;
  size_t compressed = 0;
};

// One verbatim block per 32 KB frame, with E8 translation for all but text,
// parsed as thoroughly as zlib's default level parses its side (as many
// candidates per position, lazy matching), so that both decoders get a parse
// of the same quality.
const Folder& GetFolder(int which, int windowBits) {
  static std::map<std::pair<int, int>, Folder> folders;
  Folder& f = folders[{which, windowBits}];
  if (f.frames.empty()) {
    const std::vector<uint8_t>& data = Content(which);
    lzxtest::Options opt;
    opt.windowBits = windowBits;
    opt.e8TranslationSize = which != 0 ? 12000000 : 0;
    opt.matchCandidates = 128;
    opt.lazyMatching = true;
    for (size_t done = 0; done < data.size(); done += 32768) {
      lzxtest::BlockSpec b;
      b.size = static_cast<uint32_t>(std::min<size_t>(32768, data.size() - done));
      opt.blocks.push_back(b);
    }
    f.frames = lzxtest::Compress(data, opt);
    for (const auto& frame : f.frames) f.compressed += frame.data.size();
  }
  return f;
}

struct Decoder {
  void* handle = nullptr;
  std::vector<uint8_t> src, out;
  explicit Decoder(int windowBits) {
    uint32_t blockMax = 32768, srcMin = 0;
    if (LzxCreate(&blockMax, 1u << windowBits, BenchAlloc, BenchFree, &srcMin, &handle) !=
        DECODER_OK)
      abort();
    src.resize(srcMin + DECODER_INPUT_SLACK);
    out.resize(blockMax);
  }
  ~Decoder() { LzxDestroy(handle); }
  // Decodes the folder once; the source is copied into a buffer laid out as
  // the engine's, as the engine does.
  void Run(const Folder& f) {
    LzxReset(handle);
    for (const auto& frame : f.frames) {
      memcpy(src.data(), frame.data.data(), frame.data.size());
      uint32_t n = frame.size;
      if (LzxDecompress(handle, src.data(), static_cast<uint32_t>(frame.data.size()), out.data(),
                        &n) != DECODER_OK)
        abort();
      benchmark::DoNotOptimize(out.data());
    }
  }
};

void BM_LzxDecode(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int windowBits = static_cast<int>(state.range(1));
  const Folder& f = GetFolder(which, windowBits);
  Decoder d(windowBits);
  for (auto _ : state) d.Run(f);
  const size_t size = Content(which).size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.counters["ratio"] = static_cast<double>(f.compressed) / static_cast<double>(size);
  state.SetLabel(kNames[which]);
}

void BM_ZlibInflate(benchmark::State& state) {
  cabtest::RunZlibInflateBenchmark(state, Content(static_cast<int>(state.range(0))));
  state.SetLabel(kNames[state.range(0)]);
}

}  // namespace

// range(0): the content (kNames); range(1): window bits.
BENCHMARK(BM_LzxDecode)->ArgsProduct({{0, 1, 2, 3}, {21, 15}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<cabtest::SpeedRow> rows;
  static Decoder d21(21), d15(15);
  static std::vector<cabtest::ZlibBlocks> zlib;
  const int shown[] = {0, 2, 3};
  for (int which : shown) zlib.push_back(cabtest::ZlibCompressBlocks(Content(which)));
  for (size_t i = 0; i < 3; ++i) {
    const int which = shown[i];
    const cabtest::ZlibBlocks* z = &zlib[i];
    const Folder* f21 = &GetFolder(which, 21);
    rows.push_back({kNames[which], Content(which).size(), [f21] { d21.Run(*f21); },
                    [z] { cabtest::ZlibInflateBlocks(*z); }});
  }
  const Folder* f15 = &GetFolder(3, 15);
  rows.push_back({"mixed, window 15", Content(3).size(), [f15] { d15.Run(*f15); },
                  [z = &zlib[2]] { cabtest::ZlibInflateBlocks(*z); }});
  // Window 21 unless the row says otherwise.
  cabtest::PrintSpeedTable("lzx", rows);
  return 0;
}

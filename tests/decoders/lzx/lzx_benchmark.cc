// LZX decode throughput on a multi-megabyte folder (windows of 2 MB and
// 32 KB), beside zlib's inflate on the same content for scale. Rates are
// bytes of output per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoders/lzx/lzx.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/decoders/lzx/lzx_test_util.h"
#include "tests/support/benchmark_support.h"
#include "tests/support/content.h"

namespace {

void* BenchAlloc(uint32_t cb) { return malloc(cb); }
void BenchFree(void* p) { free(p); }

const size_t kContentSize = 8u << 20;

std::vector<uint8_t> TextContent() { return cabtest::TextContent(kContentSize, 1); }

// 0 text-like; 1 the dense x86-like stress mix (an 0xE8 every 4-5 bytes);
// 2 code-like x86 (an 0xE8 every 25 bytes or so, as in compiled code).
const std::vector<uint8_t>& Content(int which) {
  static const std::vector<uint8_t> text = TextContent();
  static const std::vector<uint8_t> x86 =
      lzxtest::MakeContent(lzxtest::Content::kX86, kContentSize, 5);
  static const std::vector<uint8_t> code =
      lzxtest::MakeContent(lzxtest::Content::kX86Code, kContentSize, 7);
  return which == 0 ? text : which == 1 ? x86 : code;
}

void BM_LzxDecode(benchmark::State& state) {
  const std::vector<uint8_t>& data = Content(static_cast<int>(state.range(0)));
  const int windowBits = static_cast<int>(state.range(1));
  lzxtest::Options opt;
  opt.windowBits = windowBits;
  opt.e8TranslationSize = state.range(0) != 0 ? 12000000 : 0;
  const std::vector<lzxtest::Frame> frames = lzxtest::Compress(data, opt);
  size_t compressed = 0;
  for (const auto& f : frames) compressed += f.data.size();

  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  if (LzxCreate(&blockMax, 1u << windowBits, BenchAlloc, BenchFree, &srcMin, &handle) !=
      DECODER_OK) {
    state.SkipWithError("create failed");
    return;
  }
  std::vector<uint8_t> src(srcMin + DECODER_INPUT_SLACK);
  std::vector<uint8_t> out(blockMax);
  for (auto _ : state) {
    LzxReset(handle);
    for (const auto& f : frames) {
      memcpy(src.data(), f.data.data(), f.data.size());
      uint32_t n = f.size;
      if (LzxDecompress(handle, src.data(), static_cast<uint32_t>(f.data.size()), out.data(), &n) !=
          DECODER_OK) {
        state.SkipWithError("decode failed");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  LzxDestroy(handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(data.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  cabtest::RunZlibInflateBenchmark(state, Content(static_cast<int>(state.range(0))));
}

}  // namespace

// range(0): the content (see Content; both x86-like ones with E8
// translation); range(1): window bits.
BENCHMARK(BM_LzxDecode)
    ->Args({0, 21})
    ->Args({0, 15})
    ->Args({1, 21})
    ->Args({1, 15})
    ->Args({2, 21})
    ->Args({2, 15})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

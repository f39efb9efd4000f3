// Decoding speed of this MSZIP decoder beside zlib's inflate on the same
// payloads (same blocks, same preset dictionaries), in MB/s of output.
// After the Google Benchmark runs, a direct comparison prints the ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "decoders/mszip/mszip.h"
#include "tests/decoders/mszip/mszip_fixtures.h"

namespace {

using mszip_test::Bytes;

struct Folder {
  const char* name;
  Bytes data;
  std::vector<Bytes> payloads;
};

const size_t kFolderSize = 8u << 20;

Folder& GetFolder(int kind) {
  static Folder folders[3] = {{"text", {}, {}}, {"binary", {}, {}}, {"random", {}, {}}};
  Folder& f = folders[kind];
  if (f.payloads.empty()) {
    f.data = kind == 0   ? mszip_test::TextLike(kFolderSize, 1)
             : kind == 1 ? mszip_test::BinaryLike(kFolderSize, 2)
                         : mszip_test::RandomBytes(kFolderSize, 3);
    f.payloads = mszip_test::ZlibPayloads(f.data, mszip_test::Flavor::kDefault, 6);
  }
  return f;
}

void* Alloc(uint32_t cb) { return malloc(cb); }
void Free(void* p) { free(p); }

// Decodes the folder once with this decoder; returns the bytes produced.
size_t DecodeWithMszip(void* handle, const Folder& f, uint8_t* window) {
  size_t total = 0;
  MszipReset(handle);
  for (const Bytes& p : f.payloads) {
    uint32_t n = 32768;
    if (MszipDecompress(handle, p.data(), static_cast<uint32_t>(p.size()), window, &n) !=
        DECODER_OK)
      abort();
    total += n;
  }
  return total;
}

// The same with zlib: each block is a raw stream with the previous block as
// its dictionary.
size_t DecodeWithZlib(z_stream* z, const Folder& f, uint8_t* window, uint8_t* previous) {
  size_t total = 0;
  for (size_t i = 0; i < f.payloads.size(); ++i) {
    const Bytes& p = f.payloads[i];
    inflateReset(z);
    if (i > 0) inflateSetDictionary(z, previous, 32768);
    z->next_in = const_cast<Bytef*>(p.data() + 2);
    z->avail_in = static_cast<uInt>(p.size() - 2);
    z->next_out = window;
    z->avail_out = 32768;
    const int rc = inflate(z, Z_FINISH);
    if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) abort();
    const size_t n = 32768 - z->avail_out;
    total += n;
    std::swap(window, previous);  // keep this block as the next dictionary
  }
  return total;
}

void BM_Mszip(benchmark::State& state) {
  const Folder& f = GetFolder(static_cast<int>(state.range(0)));
  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  MszipCreate(&blockMax, Alloc, Free, &srcMin, &handle);
  std::vector<uint8_t> window(32768);
  size_t bytes = 0;
  for (auto _ : state) bytes += DecodeWithMszip(handle, f, window.data());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(f.name);
  MszipDestroy(handle);
}

void BM_ZlibInflate(benchmark::State& state) {
  const Folder& f = GetFolder(static_cast<int>(state.range(0)));
  z_stream z{};
  inflateInit2(&z, -15);
  std::vector<uint8_t> a(32768), b(32768);
  size_t bytes = 0;
  for (auto _ : state) bytes += DecodeWithZlib(&z, f, a.data(), b.data());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(f.name);
  inflateEnd(&z);
}

BENCHMARK(BM_Mszip)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Processor time of this process (a single thread): time other processes
// take on a busy machine does not count.
double Seconds(auto&& decode) {
  const std::clock_t t0 = std::clock();
  decode();
  return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
}

// The two decoders take turns, round by round, and each keeps its best time,
// so that other work on the machine weighs on both alike.
void PrintComparison() {
  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  MszipCreate(&blockMax, Alloc, Free, &srcMin, &handle);
  z_stream z{};
  inflateInit2(&z, -15);
  std::vector<uint8_t> window(32768), a(32768), b(32768);
  std::printf("\n%-8s %12s %12s %8s\n", "content", "mszip MB/s", "zlib MB/s", "ratio");
  for (int kind = 0; kind < 3; ++kind) {
    const Folder& f = GetFolder(kind);
    const double mb = static_cast<double>(f.data.size()) / 1e6;
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 20; ++round) {
      ours = std::min(ours, Seconds([&] { DecodeWithMszip(handle, f, window.data()); }));
      theirs = std::min(theirs, Seconds([&] { DecodeWithZlib(&z, f, a.data(), b.data()); }));
    }
    std::printf("%-8s %12.1f %12.1f %8.2f\n", f.name, mb / ours, mb / theirs, theirs / ours);
  }
  inflateEnd(&z);
  MszipDestroy(handle);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintComparison();
  return 0;
}

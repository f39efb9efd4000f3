// Benchmark support for the decoders: the content the speed figures are
// quoted on, zlib's inflate as the speed reference, and a side-by-side table.
//
// zlib is used as a black box: the content is compressed with it once, in
// 32768-byte blocks, each a raw Deflate stream with the previous block as its
// preset dictionary (the MSZIP layout), and the reference times inflating
// those blocks one after another into a 32 KB buffer, as a cabinet decoder
// produces them.
#ifndef TESTS_SUPPORT_BENCHMARK_SUPPORT_H_
#define TESTS_SUPPORT_BENCHMARK_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "benchmark/benchmark.h"

namespace cabtest {

// 8 MB of each kind of tests/support/content.h, made once per process.
enum class BenchContent { kText, kCode, kMixed, kIncompressible };
const std::vector<uint8_t>& BenchmarkContent(BenchContent kind);
const char* BenchmarkContentName(BenchContent kind);

// The zlib reference: `data` deflated (level 6) in 32 KB blocks.
struct ZlibBlocks {
  std::vector<std::vector<uint8_t>> streams;  // raw Deflate, one per block
  std::vector<uint32_t> sizes;                // uncompressed size of each
  size_t packedSize = 0;
  size_t size = 0;
};
ZlibBlocks ZlibCompressBlocks(const std::vector<uint8_t>& data);
// Inflates every block in order; returns the bytes produced (aborts on error).
size_t ZlibInflateBlocks(const ZlibBlocks& blocks);

// Times ZlibInflateBlocks over `data`; reports bytes per second of output and
// the counter "ratio" (compressed size / size).
void RunZlibInflateBenchmark(benchmark::State& state, const std::vector<uint8_t>& data);

// After the Google Benchmark runs: for each row, the decoder and zlib take
// turns for several rounds, each keeps its best processor time, and one line
// prints both speeds in MB/s of output and their ratio.
struct SpeedRow {
  const char* content;
  size_t size;                 // bytes of output per run
  std::function<void()> ours;  // one full decode
  std::function<void()> zlib;  // the same content through zlib
};
void PrintSpeedTable(const char* method, const std::vector<SpeedRow>& rows, int rounds = 10);

}  // namespace cabtest

#endif  // TESTS_SUPPORT_BENCHMARK_SUPPORT_H_

/*
 * Supplies fixed benchmark inputs and a zlib baseline for cabinet decoder speed tests.
 * BenchmarkContent builds four 8 MiB inputs once. ZlibCompressBlocks splits an input into 32 KiB
 * raw-deflate streams, each after the first primed with the preceding block. ZlibInflateBlocks
 * decodes them the same way, and RunZlibInflateBenchmark times only that decoding. PrintSpeedTable
 * times paired callbacks by processor time, keeps the best of several rounds for each, and prints
 * a row of speeds.
 */
#include "tests/support/benchmark_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tests/support/content.h"

namespace cabtest {

namespace {

const size_t kContentSize = 8u << 20;
const uint32_t kBlock = 32768;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "benchmark support: %s\n", what);
  std::abort();
}

// Processor time of this process (a single thread): time other processes
// take on a busy machine does not count.
double Seconds(const std::function<void()>& run) {
  const std::clock_t t0 = std::clock();
  run();
  return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
}

}  // namespace

// All four statics are built on the first call, whatever kind is asked for, so that call pays for
// every input.
const std::vector<uint8_t>& BenchmarkContent(BenchContent kind) {
  static const std::vector<uint8_t> text = TextContent(kContentSize, 1);
  static const std::vector<uint8_t> code = CodeContent(kContentSize, 7);
  static const std::vector<uint8_t> mixed = MixedContent(kContentSize, 2026);
  static const std::vector<uint8_t> random = IncompressibleContent(kContentSize, 3);
  switch (kind) {
    case BenchContent::kText:
      return text;
    case BenchContent::kCode:
      return code;
    case BenchContent::kMixed:
      return mixed;
    case BenchContent::kIncompressible:
      break;
  }
  return random;
}

const char* BenchmarkContentName(BenchContent kind) {
  switch (kind) {
    case BenchContent::kText:
      return "text";
    case BenchContent::kCode:
      return "code";
    case BenchContent::kMixed:
      return "mixed";
    case BenchContent::kIncompressible:
      break;
  }
  return "random";
}

ZlibBlocks ZlibCompressBlocks(const std::vector<uint8_t>& data) {
  ZlibBlocks out;
  out.size = data.size();
  z_stream z{};
  // Window bits of -15 select raw deflate with a 32 KiB window and no header or checksum, matching
  // kBlock.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Die("deflateInit2");
  for (size_t off = 0; off < data.size(); off += kBlock) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, data.size() - off));
    // Each block is its own stream finished with Z_FINISH. Setting the preceding 32 KiB of input
    // as the dictionary lets matches reach back across the boundary; the block at offset 65536
    // gets bytes 32768 to 65535.
    deflateReset(&z);
    if (off > 0 && deflateSetDictionary(&z, data.data() + off - kBlock, kBlock) != Z_OK)
      Die("deflateSetDictionary");
    std::vector<uint8_t> stream(deflateBound(&z, n) + 64);
    z.next_in = const_cast<Bytef*>(data.data() + off);
    z.avail_in = n;
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) Die("deflate");
    stream.resize(stream.size() - z.avail_out);
    out.packedSize += stream.size();
    out.streams.push_back(std::move(stream));
    out.sizes.push_back(n);
  }
  deflateEnd(&z);
  return out;
}

size_t ZlibInflateBlocks(const ZlibBlocks& blocks) {
  // The inflate state and both buffers are static and shared by every call, so setup happens once
  // and is not timed again.
  static z_stream z{};
  static bool ready = false;
  if (!ready && inflateInit2(&z, -15) != Z_OK) Die("inflateInit2");
  ready = true;
  static uint8_t buffers[2][kBlock];
  uint8_t* window = buffers[0];
  uint8_t* previous = buffers[1];
  size_t total = 0;
  for (size_t i = 0; i < blocks.streams.size(); ++i) {
    inflateReset(&z);
    // For blocks from ZlibCompressBlocks, every block but the last is exactly kBlock bytes, so the
    // previous output buffer is the whole dictionary.
    if (i > 0) inflateSetDictionary(&z, previous, kBlock);
    z.next_in = const_cast<Bytef*>(blocks.streams[i].data());
    z.avail_in = static_cast<uInt>(blocks.streams[i].size());
    z.next_out = window;
    z.avail_out = kBlock;
    const int rc = inflate(&z, Z_FINISH);
    // Z_OK and Z_BUF_ERROR are accepted, but the output length must equal the recorded block size,
    // which confirms the block decoded in full.
    if ((rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) ||
        kBlock - z.avail_out != blocks.sizes[i])
      Die("inflate");
    total += blocks.sizes[i];
    std::swap(window, previous);  // this block is the next one's dictionary
  }
  return total;
}

void RunZlibInflateBenchmark(benchmark::State& state, const std::vector<uint8_t>& data) {
  const ZlibBlocks blocks = ZlibCompressBlocks(data);
  // Compression runs once before the loop, so only inflation is measured.
  for (auto _ : state) benchmark::DoNotOptimize(ZlibInflateBlocks(blocks));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  // Packed size over original size; 2 MB packed from 8 MB gives 0.25.
  state.counters["ratio"] =
      static_cast<double>(blocks.packedSize) / static_cast<double>(data.size());
}

void PrintSpeedTable(const char* method, const std::vector<SpeedRow>& rows, int rounds) {
  std::printf("\n%-16s %12s %12s %8s\n", "content", method, "zlib", "ratio");
  for (const SpeedRow& row : rows) {
    // With a starting value of 1e9 seconds, the first round's time always wins the minimum.
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < rounds; ++round) {
      ours = std::min(ours, Seconds(row.ours));
      theirs = std::min(theirs, Seconds(row.zlib));
    }
    const double mb = static_cast<double>(row.size) / 1e6;
    // The last column is zlib time over ours, so above 1 means ours is faster; 0.2 s against 0.1 s
    // prints 2.00x.
    std::printf("%-16s %7.1f MB/s %7.1f MB/s %7.2fx\n", row.content, mb / ours, mb / theirs,
                theirs / ours);
  }
}

}  // namespace cabtest

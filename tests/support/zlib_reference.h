// Benchmark support: zlib's inflate as the speed reference for a decoder's
// benchmark. zlib is used as a black box: the content is compressed with it
// once, and the benchmark times its decompression of the whole content.
#ifndef TESTS_SUPPORT_ZLIB_REFERENCE_H_
#define TESTS_SUPPORT_ZLIB_REFERENCE_H_

#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"

namespace cabtest {

// Times zlib inflating `data` (compressed at level 6); reports bytes per
// second of output and the counter "ratio" (compressed size / size).
void RunZlibInflateBenchmark(benchmark::State& state, const std::vector<uint8_t>& data);

}  // namespace cabtest

#endif  // TESTS_SUPPORT_ZLIB_REFERENCE_H_

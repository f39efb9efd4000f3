// Deterministic content for the decoders' tests, benchmarks and speed
// comparisons. Every generator gives the same bytes for the same size and
// seed on every platform and in every run.
//
// The four kinds the speed figures are quoted on:
//   TextContent            words, numbers, line breaks and long repeats
//   CodeContent            32-bit x86 code: functions with prologues, frame
//                          moves, short branches and E8 relative calls
//   IncompressibleContent  uniformly random bytes
//   MixedContent           segments of 16 KB to 1 MB of the three kinds above,
//                          40% text, 50% code and 10% incompressible (each
//                          segment of the kind furthest below its share, so
//                          the shares hold within a segment at any size)
//
// The other generators are the particular fixtures that existing tests were
// written against (their bytes are kept as they were).
#ifndef TESTS_SUPPORT_CONTENT_H_
#define TESTS_SUPPORT_CONTENT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cabtest {

std::vector<uint8_t> TextContent(size_t size, uint32_t seed);
std::vector<uint8_t> CodeContent(size_t size, uint32_t seed);
std::vector<uint8_t> IncompressibleContent(size_t size, uint32_t seed);
std::vector<uint8_t> MixedContent(size_t size, uint32_t seed);

// Plain words separated as in prose, no long repeats (mt19937 words).
std::vector<uint8_t> WordContent(size_t size, uint32_t seed);
// Words with many copies from far back, reaching anywhere in the earlier
// output (long matches across blocks and window wraps).
std::vector<uint8_t> FarCopyTextContent(size_t size, uint32_t seed);
// Words, long copies from far back, and some random bytes: many matches at
// short and long distances.
std::vector<uint8_t> MatchHeavyContent(size_t size, uint32_t seed);
// One short unit of a few byte values repeated, with a random byte now and
// then: very long matches.
std::vector<uint8_t> RepetitiveContent(size_t size, uint32_t seed);
// A dense stress mix for E8 translation: an 0xE8 every few bytes, near and
// far call targets and lone 0xE8 bytes.
std::vector<uint8_t> DenseCallContent(size_t size, uint32_t seed);
// Byte values with a skewed distribution and no repeats worth matching.
std::vector<uint8_t> SkewedContent(size_t size, uint32_t seed);

// A second family on a xorshift generator (different bytes for a seed):
// words; records of little-endian counters, flags and noise as in an
// executable's tables; random bytes.
std::vector<uint8_t> XorshiftWordContent(size_t size, uint32_t seed);
std::vector<uint8_t> XorshiftRecordContent(size_t size, uint32_t seed);
std::vector<uint8_t> XorshiftRandomContent(size_t size, uint32_t seed);

}  // namespace cabtest

#endif  // TESTS_SUPPORT_CONTENT_H_

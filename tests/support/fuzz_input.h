// Fuzz-target support: reading fields off the fuzzer's bytes.
#ifndef TESTS_SUPPORT_FUZZ_INPUT_H_
#define TESTS_SUPPORT_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>

namespace cabtest {

// Takes a little-endian 16-bit value off the front of the input; when fewer
// than 2 bytes are left, the input is used up and the value is 0.
inline uint32_t TakeLe16(const uint8_t*& p, size_t& left) {
  if (left < 2) {
    left = 0;
    return 0;
  }
  const uint32_t v = p[0] | (p[1] << 8);
  p += 2;
  left -= 2;
  return v;
}

}  // namespace cabtest

#endif  // TESTS_SUPPORT_FUZZ_INPUT_H_

// Infected-file fixtures for end-to-end tests: some leading bytes, then a
// cabinet of one folder with two entries (the host and a companion), then
// optional trailing bytes.
#ifndef TESTS_TESTING_INFECTED_FILES_H_
#define TESTS_TESTING_INFECTED_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/cab_builder.h"

namespace testing_fs {

struct InfectedSpec {
  std::string hostName;       // the entry name of the clean host
  std::vector<uint8_t> host;  // its bytes
  std::string companionName = "durnap.dll";
  std::vector<uint8_t> companion = std::vector<uint8_t>(700, 0x5A);
  bool hostFirst = true;     // host is entry 0, else entry 1
  size_t blockSize = 32768;  // stored blocks of at most this size
  std::vector<uint8_t> leading = std::vector<uint8_t>{'M', 'Z', 0x90, 0x00, 0x03, 0x00};
  std::vector<uint8_t> trailing;
};

// The cabinet description, for tests that change a field before building.
cabtest::CabSpec InfectedCabinet(const InfectedSpec& spec);
// The whole infected file.
std::vector<uint8_t> InfectedFile(const InfectedSpec& spec);
std::vector<uint8_t> InfectedFile(const InfectedSpec& spec, const cabtest::CabSpec& cabinet);

// Deterministic filler bytes.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

}  // namespace testing_fs

#endif  // TESTS_TESTING_INFECTED_FILES_H_

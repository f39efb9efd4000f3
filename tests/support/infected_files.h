// Infected-file fixtures for end-to-end tests: some leading bytes, then a
// cabinet of one folder with two entries (the host and a companion), then
// optional trailing bytes.
#ifndef TESTS_SUPPORT_INFECTED_FILES_H_
#define TESTS_SUPPORT_INFECTED_FILES_H_

#include <cstdint>
#include <functional>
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
cabtest::CabSpec InfectedCabinet(const InfectedSpec& desc);
// The whole infected file.
std::vector<uint8_t> InfectedFile(const InfectedSpec& desc);
std::vector<uint8_t> InfectedFile(const InfectedSpec& desc, const cabtest::CabSpec& cabinet);

// The infected file of `desc` whose folder is made by `makeFolder` from the
// folder's uncompressed stream (the two entries' bytes in list order), for
// folders of a compression method.
using FolderMaker = std::function<cabtest::FolderSpec(const std::vector<uint8_t>& folderData)>;
std::vector<uint8_t> InfectedFile(const InfectedSpec& desc, const FolderMaker& makeFolder);

// Writes each infected file in a scratch directory under its host's name,
// runs the program on all of them in one run, and returns "" when every one
// was cleaned: the messages, the host in the file's place and the infected
// file as its ".org" backup. Otherwise says what differs.
struct InfectedCase {
  InfectedSpec desc;
  std::vector<uint8_t> file;
};
std::string CleanWithProgram(const std::vector<InfectedCase>& cases);

// Deterministic filler bytes.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

}  // namespace testing_fs

#endif  // TESTS_SUPPORT_INFECTED_FILES_H_

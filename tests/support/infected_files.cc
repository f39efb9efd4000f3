#include "tests/support/infected_files.h"

namespace testing_fs {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}

cabtest::CabSpec InfectedCabinet(const InfectedSpec& spec) {
  std::vector<uint8_t> first = spec.hostFirst ? spec.host : spec.companion;
  std::vector<uint8_t> second = spec.hostFirst ? spec.companion : spec.host;
  std::vector<uint8_t> folderData = first;
  folderData.insert(folderData.end(), second.begin(), second.end());

  cabtest::CabSpec cab;
  cab.folders.push_back(cabtest::StoredFolder(folderData, spec.blockSize));
  cabtest::FileSpec a;
  a.name = spec.hostFirst ? spec.hostName : spec.companionName;
  a.cbFile = static_cast<uint32_t>(first.size());
  cabtest::FileSpec b;
  b.name = spec.hostFirst ? spec.companionName : spec.hostName;
  b.cbFile = static_cast<uint32_t>(second.size());
  b.uoffFolderStart = a.cbFile;
  cab.files = {a, b};
  return cab;
}

std::vector<uint8_t> InfectedFile(const InfectedSpec& spec, const cabtest::CabSpec& cabinet) {
  return cabtest::MakeInfectedFile(spec.leading, cabtest::BuildCabinet(cabinet), spec.trailing);
}

std::vector<uint8_t> InfectedFile(const InfectedSpec& spec) {
  return InfectedFile(spec, InfectedCabinet(spec));
}

}  // namespace testing_fs

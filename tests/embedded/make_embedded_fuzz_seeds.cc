// Writes the seed corpus of embedded_fuzz into the directory given:
//   make_embedded_fuzz_seeds tests/embedded/fuzz_seeds/embedded_fuzz
#include <cstdio>
#include <string>

#include "tests/support/cab_builder.h"
#include "tests/support/infected_files.h"

namespace {

void Write(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  testing_fs::InfectedSpec spec;
  spec.hostName = "input.exe";
  spec.host = testing_fs::Pattern(300, 1);
  spec.companion = testing_fs::Pattern(200, 2);
  spec.blockSize = 128;  // several blocks, files crossing block boundaries
  Write(dir, "stored-two-entries", testing_fs::InfectedFile(spec));

  spec.hostFirst = false;
  spec.trailing = {1, 2, 3, 4};
  cabtest::CabSpec reserved = testing_fs::InfectedCabinet(spec);
  reserved.cbCFHeader = 6;
  reserved.cbCFFolder = 3;
  reserved.cbCFData = 2;
  reserved.headerReserve = {9, 8, 7, 6, 5, 4};
  Write(dir, "stored-reserves", testing_fs::InfectedFile(spec, reserved));

  cabtest::CabSpec zeroSum = testing_fs::InfectedCabinet(spec);
  for (auto& block : zeroSum.folders[0].blocks) block.csum = cabtest::Csum::kZero;
  zeroSum.next = std::make_pair(std::string("next.cab"), std::string("disk2"));
  Write(dir, "stored-no-checksums-next", testing_fs::InfectedFile(spec, zeroSum));
  return 0;
}

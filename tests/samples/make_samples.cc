// Writes harmless samples shaped like infected files into the directory
// given, one per cabinet compression method, so that an installation can be
// tried end to end:
//   kdc_make_samples DIR
// Each sample-METHOD.exe is a few leading bytes, then a cabinet whose folder
// holds a small host (plain text under the sample's own name) and a stand-in
// companion (plain text as well). Nothing in them is executable code. The
// cleaner puts the host in the sample's place and keeps the sample as
// sample-METHOD.exe.org; a backup left by an earlier run is removed here, so
// that the samples can be made and cleaned again.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/decoders/mszip/mszip_fixtures.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/support/cab_builder.h"
#include "tests/support/infected_files.h"
#include "tests/support/temp_dir.h"

namespace {

using cabtest::Bytes;

// Numbered lines of text, about `n` bytes.
Bytes TextLines(const std::string& line, size_t n) {
  std::string text;
  for (int i = 1; text.size() < n; i++) text += std::to_string(i) + ": " + line + "\n";
  return Bytes(text.begin(), text.end());
}

cabtest::FolderSpec MszipFolder(const Bytes& data) {
  std::vector<Bytes> payloads = mszip_test::ZlibPayloads(data, mszip_test::Flavor::kDefault);
  std::vector<std::pair<Bytes, uint16_t>> blocks;
  for (size_t i = 0; i < payloads.size(); i++) {
    size_t n = std::min<size_t>(32768, data.size() - i * 32768);
    blocks.emplace_back(payloads[i], static_cast<uint16_t>(n));
  }
  return cabtest::CompressedFolder(1, blocks);
}

constexpr int kQuantumWindowBits = 16;
cabtest::FolderSpec QuantumFolder(const Bytes& data) {
  qtmtest::QuantumTestEncoder encoder(kQuantumWindowBits);
  std::vector<std::pair<Bytes, uint16_t>> blocks;
  for (const auto& b : encoder.EncodeFolder(data)) {
    blocks.emplace_back(b.payload, static_cast<uint16_t>(b.uncompSize));
  }
  return cabtest::CompressedFolder(2 | (kQuantumWindowBits << 8), blocks);
}

constexpr int kLzxWindowBits = 16;
cabtest::FolderSpec LzxFolder(const Bytes& data) {
  lzxtest::Options options;
  options.windowBits = kLzxWindowBits;
  std::vector<std::pair<Bytes, uint16_t>> blocks;
  for (const auto& f : lzxtest::Compress(data, options)) blocks.emplace_back(f.data, f.size);
  return cabtest::CompressedFolder(3 | (kLzxWindowBits << 8), blocks);
}

struct Sample {
  const char* method;
  testing_fs::FolderMaker makeFolder;  // empty: stored
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<Sample> samples = {
      {"stored", nullptr}, {"mszip", MszipFolder}, {"quantum", QuantumFolder}, {"lzx", LzxFolder}};
  try {
    testing_fs::MakeDirs(dir);
    for (const Sample& s : samples) {
      testing_fs::InfectedSpec desc;
      desc.hostName = std::string("sample-") + s.method + ".exe";
      desc.host = TextLines(std::string("harmless sample host of KelvaroDurnapOCleaner (") +
                                s.method + "); this file holds text only",
                            3000);
      desc.companion = TextLines("harmless stand-in for the companion file; text only", 1000);
      Bytes file = s.makeFolder ? testing_fs::InfectedFile(desc, s.makeFolder)
                                : testing_fs::InfectedFile(desc);
      const std::string path = dir + "/" + desc.hostName;
      std::filesystem::remove(path + ".org");
      testing_fs::WriteFile(path, file);
      printf("%s: %s cabinet, %zu bytes\n", path.c_str(), s.method, file.size());
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "kdc_make_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}

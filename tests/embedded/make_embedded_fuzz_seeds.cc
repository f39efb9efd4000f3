// Writes the seed corpus of embedded_fuzz into the directory given:
//   make_embedded_fuzz_seeds tests/embedded/fuzz_seeds/embedded_fuzz
#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/decoders/mszip/mszip_fixtures.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/support/cab_builder.h"
#include "tests/support/infected_files.h"

namespace {

// Creates or truncates dir/name and writes the bytes; if the file cannot be opened the seed is
// silently left out and main still returns 0.
void Write(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The infected file of `desc` with its folder compressed by `method`'s test
// encoder, cut into blocks of about `blockSize` bytes.
std::vector<uint8_t> Compressed(const testing_fs::InfectedSpec& desc, int method, int windowBits,
                                uint32_t blockSize) {
  return testing_fs::InfectedFile(desc, [&](const cabtest::Bytes& data) {
    std::vector<std::pair<cabtest::Bytes, uint16_t>> blocks;
    // The folder type keeps the method in the low byte and the window bits in the high byte, e.g.
    // Quantum with 10 bits gives 2 | (10 << 8) = 0x0A02.
    uint16_t type = static_cast<uint16_t>(method | (windowBits << 8));
    if (method == 1) {
      std::vector<cabtest::Bytes> payloads =
          mszip_test::ZlibPayloads(data, mszip_test::Flavor::kDefault);
      for (size_t i = 0; i < payloads.size(); i++) {
        // Payload i is paired with the size of the i-th 32768-byte slice of the data, so 40000
        // bytes would give 32768 and then 7232.
        size_t n = std::min<size_t>(32768, data.size() - i * 32768);
        blocks.emplace_back(payloads[i], static_cast<uint16_t>(n));
      }
      // MSZIP ignores both windowBits and blockSize, so the type drops the window byte.
      type = 1;
    } else if (method == 2) {
      qtmtest::QuantumTestEncoder encoder(windowBits);
      for (const auto& b : encoder.EncodeFolder(data, false, blockSize)) {
        blocks.emplace_back(b.payload, static_cast<uint16_t>(b.uncompSize));
      }
    } else {
      lzxtest::Options options;
      options.windowBits = windowBits;
      options.e8TranslationSize = 12000000;
      // Frames are blockSize bytes with a shorter last one: 2200 bytes at 1024 give frames of
      // 1024, 1024 and 152.
      for (uint32_t done = 0; done < data.size(); done += blockSize) {
        options.frameSizes.push_back(
            std::min<uint32_t>(blockSize, static_cast<uint32_t>(data.size()) - done));
      }
      for (const auto& f : lzxtest::Compress(data, options)) blocks.emplace_back(f.data, f.size);
    }
    return cabtest::CompressedFolder(type, blocks);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument count other than one directory exits with status 2.
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  testing_fs::InfectedSpec desc;
  desc.hostName = "input.exe";
  desc.host = testing_fs::Pattern(300, 1);
  desc.companion = testing_fs::Pattern(200, 2);
  desc.blockSize = 128;  // several blocks, files crossing block boundaries
  Write(dir, "stored-two-entries", testing_fs::InfectedFile(desc));

  // desc is reused, so this order and these trailing bytes also shape the next two seeds.
  desc.hostFirst = false;
  desc.trailing = {1, 2, 3, 4};
  cabtest::CabSpec reserved = testing_fs::InfectedCabinet(desc);
  // The header reserve holds exactly cbCFHeader (6) bytes.
  reserved.cbCFHeader = 6;
  reserved.cbCFFolder = 3;
  reserved.cbCFData = 2;
  reserved.headerReserve = {9, 8, 7, 6, 5, 4};
  Write(dir, "stored-reserves", testing_fs::InfectedFile(desc, reserved));

  cabtest::CabSpec zeroSum = testing_fs::InfectedCabinet(desc);
  // Every data block gets a zero checksum, and the cabinet also names a following cabinet.
  for (auto& block : zeroSum.folders[0].blocks) block.csum = cabtest::Csum::kZero;
  zeroSum.next = std::make_pair(std::string("next.cab"), std::string("disk2"));
  Write(dir, "stored-no-checksums-next", testing_fs::InfectedFile(desc, zeroSum));

  // Compressed folders, so that the decoders are reached through the engine.
  desc.hostFirst = true;
  // Host-first order is restored and the trailing bytes dropped, so only the compression changes
  // the compressed seeds.
  desc.trailing.clear();
  desc.host = mszip_test::TextLike(1500, 3);
  desc.companion = mszip_test::BinaryLike(700, 4);
  Write(dir, "mszip", Compressed(desc, 1, 0, 32768));
  Write(dir, "quantum-w10", Compressed(desc, 2, 10, 512));
  Write(dir, "lzx-w15-e8", Compressed(desc, 3, 15, 1024));
  return 0;
}

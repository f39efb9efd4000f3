// Quantum folders through the engine, and infected files with Quantum
// folders through the program.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/support/cab_builder.h"
#include "tests/support/cab_memory_io.h"
#include "tests/support/content.h"
#include "tests/support/folder_files.h"
#include "tests/support/infected_files.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

using cabtest::Bytes;

using cabtest::AddFolder;
using cabtest::CompareExtracted;
using cabtest::ConcatFiles;
using cabtest::FileData;

namespace {

// Method 2 in the low byte and window bits in the high byte: 15 gives 0x0F02.
uint16_t QuantumType(int windowBits) { return static_cast<uint16_t>(2 | (windowBits << 8)); }

// Compresses the concatenated files as one Quantum folder.
cabtest::FolderSpec QuantumFolder(int windowBits, const Bytes& data, bool literalsOnly = false,
                                  uint32_t blockSize = 32768) {
  // A new encoder for each folder, because the decoder resets its models at each folder start.
  qtmtest::QuantumTestEncoder enc(windowBits);
  std::vector<std::pair<Bytes, uint16_t>> blocks;
  for (const qtmtest::EncodedBlock& b : enc.EncodeFolder(data, literalsOnly, blockSize)) {
    // Blocks here hold at most 32768 bytes, so the 16-bit cast keeps the size.
    blocks.emplace_back(b.payload, static_cast<uint16_t>(b.uncompSize));
  }
  return cabtest::CompressedFolder(QuantumType(windowBits), blocks);
}

Bytes Random(size_t n, uint32_t seed) { return cabtest::IncompressibleContent(n, seed); }
Bytes Text(size_t n, uint32_t seed) { return cabtest::FarCopyTextContent(n, seed); }

TEST(QuantumEngineTest, FoldersOfEveryWindowSizeExtract) {
  // Every window size from 10 to 21 bits, with random, text, tiny and empty files in one folder.
  for (int bits = 10; bits <= 21; bits++) {
    SCOPED_TRACE(bits);
    const std::vector<FileData> files = {
        {"random.bin", Random(40000, bits)},
        {"text.txt", Text(bits >= 17 ? 150000 : 90000, bits)},
        {"small.txt", Text(77, bits + 100)},
        {"empty", {}},
    };
    cabtest::CabSpec cab;
    AddFolder(cab, QuantumFolder(bits, ConcatFiles(files)), files);
    // 40000 + 90000 + 77 bytes in 32768-byte blocks make 4 blocks, so decoding must carry state
    // across blocks.
    ASSERT_GE(cab.folders[0].blocks.size(), 4u);
    EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), files), "");
  }
}

// Two folders of the same type share one decoder that is reset between
// them; a third with another window gets a new decoder. Small blocks mean
// many blocks per folder, with matches reaching into earlier blocks.
TEST(QuantumEngineTest, SeveralFoldersShareOrReplaceTheDecoder) {
  const std::vector<FileData> a = {{"a1", Text(30000, 1)}, {"a2", Random(5000, 2)}};
  const std::vector<FileData> b = {{"b1", Text(20000, 3)}};
  const std::vector<FileData> c = {{"c1", Text(25000, 4)}, {"c2", Text(9000, 5)}};
  cabtest::CabSpec cab;
  // Blocks of 3000 and 1000 bytes give many blocks per folder.
  AddFolder(cab, QuantumFolder(12, ConcatFiles(a), false, 3000), a);
  AddFolder(cab, QuantumFolder(12, ConcatFiles(b), false, 32768), b);
  AddFolder(cab, QuantumFolder(18, ConcatFiles(c), false, 1000), c);
  std::vector<FileData> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), all), "");
}

TEST(QuantumEngineTest, BadFoldersFailTheExtraction) {
  const std::vector<FileData> files = {{"f", Text(20000, 9)}};
  struct Case {
    const char* name;
    int windowBits;
    uint16_t typeOverride;  // 0: none
    int cutBytes;           // taken off the last block's payload
    int expectedErf;
  };
  // The folder types name window bits 9 and 22, just outside 10..21; the third case cuts 3 bytes
  // off a folder that is otherwise valid.
  const Case cases[] = {
      {"window bits 9", 10, QuantumType(9), 0, FDIERROR_MDI_FAIL},
      {"window bits 22", 21, QuantumType(22), 0, FDIERROR_MDI_FAIL},
      {"truncated last block", 15, 0, 3, FDIERROR_MDI_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cabtest::CabSpec cab;
    AddFolder(cab, QuantumFolder(c.windowBits, ConcatFiles(files)), files);
    // The type is changed after encoding, so the payload stays valid for the real window size and
    // only the type is wrong.
    if (c.typeOverride != 0) cab.folders[0].typeCompress = c.typeOverride;
    Bytes& last = cab.folders[0].blocks.back().payload;
    last.resize(last.size() - static_cast<size_t>(c.cutBytes));
    cabtest::ExtractResult r = cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.erf.erfOper, c.expectedErf);
    // No extracted entry may match the full original content.
    for (const cabtest::ExtractedEntry& e : r.entries) EXPECT_NE(e.data, files[0].data);
  }
}

TEST(QuantumEngineTest, ProgramCleansInfectedFilesWithQuantumFolders) {
  std::vector<testing_fs::InfectedCase> cases;
  // Four window sizes; the host comes first for the even ones (10 and 16).
  for (int bits : {10, 13, 16, 21}) {
    testing_fs::InfectedSpec desc;
    desc.hostName = "host" + std::to_string(bits) + ".exe";
    desc.host = Text(60000 + static_cast<size_t>(bits) * 1000, static_cast<uint32_t>(bits));
    desc.hostFirst = (bits % 2) == 0;
    // Compresses whatever folder bytes InfectedFile passes in, with this case's window size.
    cases.push_back({desc, testing_fs::InfectedFile(desc, [bits](const Bytes& folderData) {
                       return QuantumFolder(bits, folderData);
                     })});
  }
  EXPECT_EQ(testing_fs::CleanWithProgram(cases), "");
}

}  // namespace

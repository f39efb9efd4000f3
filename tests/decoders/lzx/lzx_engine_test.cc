// LZX folders through the engine, and infected files with LZX folders
// through the program.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/decoders/lzx/lzx_test_util.h"
#include "tests/support/cab_builder.h"
#include "tests/support/cab_memory_io.h"
#include "tests/support/folder_files.h"
#include "tests/support/infected_files.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

using cabtest::AddFolder;
using cabtest::CompareExtracted;
using cabtest::ConcatFiles;
using cabtest::FileData;

namespace {

using cabtest::Bytes;
using lzxtest::Content;
using lzxtest::MakeContent;

// Packs the window size into the high byte over a low value of 3; for example, 15 bits gives 3 |
// (15 << 8) = 0x0F03.
uint16_t LzxType(int windowBits) { return static_cast<uint16_t>(3 | (windowBits << 8)); }

// Builds a compressed folder whose blocks cycle through blockTypes, which must not be empty
// because it is indexed modulo its size. Empty data gives no blocks.
cabtest::FolderSpec LzxFolder(int windowBits, const Bytes& data, uint32_t e8 = 0,
                              std::vector<int> blockTypes = {1, 2, 3}) {
  lzxtest::Options opt;
  opt.windowBits = windowBits;
  opt.e8TranslationSize = e8;
  // Blocks that do not line up with frames.
  size_t done = 0;
  // Each block takes at most 45001 bytes, so a 195001-byte input becomes four blocks of 45001 and
  // one of 15001.
  for (size_t i = 0; done < data.size(); ++i) {
    lzxtest::BlockSpec b;
    b.type = blockTypes[i % blockTypes.size()];
    b.size = static_cast<uint32_t>(std::min<size_t>(45001, data.size() - done));
    opt.blocks.push_back(b);
    done += b.size;
  }
  std::vector<std::pair<Bytes, uint16_t>> blocks;
  // Each frame's output size is narrowed to 16 bits, which assumes frames never exceed 65535
  // bytes.
  for (const lzxtest::Frame& f : lzxtest::Compress(data, opt))
    blocks.emplace_back(f.data, static_cast<uint16_t>(f.size));
  return cabtest::CompressedFolder(LzxType(windowBits), blocks);
}

TEST(LzxEngineTest, FoldersOfEveryWindowSizeExtract) {
  // Covers window sizes from 15 to 21 bits, seven folders in all.
  for (int bits = 15; bits <= 21; ++bits) {
    SCOPED_TRACE(bits);
    // The zero-length "empty" entry checks that a file with no bytes still extracts next to the
    // others.
    const std::vector<FileData> files = {
        {"text.txt", MakeContent(Content::kText, 70000, static_cast<uint32_t>(bits))},
        {"random.bin", MakeContent(Content::kRandom, 30000, static_cast<uint32_t>(bits))},
        {"code.exe", MakeContent(Content::kX86, 50000, static_cast<uint32_t>(bits))},
        {"repeat.dat", MakeContent(Content::kRepetitive, 40001, static_cast<uint32_t>(bits))},
        {"empty", {}},
    };
    cabtest::CabSpec cab;
    // Odd window sizes turn on E8 translation with size 12000000, and even ones leave it off, so
    // both paths run.
    AddFolder(cab, LzxFolder(bits, ConcatFiles(files), bits % 2 ? 12000000 : 0), files);
    // An empty string from CompareExtracted means every entry matched.
    EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), files), "");
  }
}

// Two LZX folders of one window share a decoder that is reset between them;
// a third of another window gets a new one.
TEST(LzxEngineTest, SeveralFoldersShareOrReplaceTheDecoder) {
  const std::vector<FileData> a = {{"a1", MakeContent(Content::kX86, 40000, 1)},
                                   {"a2", MakeContent(Content::kText, 5000, 2)}};
  const std::vector<FileData> b = {{"b1", MakeContent(Content::kX86, 20000, 3)}};
  const std::vector<FileData> c = {{"c1", MakeContent(Content::kText, 25000, 4)}};
  cabtest::CabSpec cab;
  // Each folder gets a different E8 translation size (30000, 0, 1000000), so a setting left over
  // from one folder would corrupt the next.
  AddFolder(cab, LzxFolder(16, ConcatFiles(a), 30000), a);
  AddFolder(cab, LzxFolder(16, ConcatFiles(b), 0), b);
  AddFolder(cab, LzxFolder(17, ConcatFiles(c), 1000000), c);
  std::vector<FileData> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), all), "");
}

TEST(LzxEngineTest, BadFoldersFailTheExtraction) {
  const std::vector<FileData> files = {{"f", MakeContent(Content::kText, 40000, 9)}};
  struct Case {
    const char* name;
    // The override replaces the folder's compression type after the data was compressed with a
    // 15-bit window.
    uint16_t typeOverride;  // 0: none
    int cutBytes;           // taken off the last block's payload
    int expectedErf;
  };
  const Case cases[] = {
      {"window bits 14", LzxType(14), 0, FDIERROR_ALLOC_FAIL},
      {"window bits 22", LzxType(22), 0, FDIERROR_ALLOC_FAIL},
      {"truncated last block", 0, 40, FDIERROR_MDI_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cabtest::CabSpec cab;
    // Only one block type is used here, so the cut falls in a single known block.
    AddFolder(cab, LzxFolder(15, ConcatFiles(files), 0, {1}), files);
    if (c.typeOverride != 0) cab.folders[0].typeCompress = c.typeOverride;
    Bytes& last = cab.folders[0].blocks.back().payload;
    // A cut of 0 leaves the payload whole. The truncated case needs the last payload to exceed 40
    // bytes.
    last.resize(last.size() - static_cast<size_t>(c.cutBytes));
    cabtest::ExtractResult r = cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.erf.erfOper, c.expectedErf);
    // Even a failed extraction must not hand back the original bytes of any entry.
    for (const cabtest::ExtractedEntry& e : r.entries) EXPECT_NE(e.data, files[0].data);
  }
}

TEST(LzxEngineTest, ProgramCleansInfectedFilesWithLzxFolders) {
  std::vector<testing_fs::InfectedCase> cases;
  for (int bits = 15; bits <= 21; ++bits) {
    testing_fs::InfectedSpec desc;
    desc.hostName = "host" + std::to_string(bits) + ".exe";
    // Host sizes grow with the window, from 65000 bytes at 15 bits to 71000 at 21 bits.
    desc.host = MakeContent(Content::kX86, 50000 + static_cast<size_t>(bits) * 1000,
                            static_cast<uint32_t>(bits));
    // Even window sizes put the host before the other content, and odd ones after it.
    desc.hostFirst = (bits % 2) == 0;
    // The lambda captures bits by value, so each case compresses its folder with its own window
    // and E8 size 12000000.
    cases.push_back({desc, testing_fs::InfectedFile(desc, [bits](const Bytes& folderData) {
                       return LzxFolder(bits, folderData, 12000000);
                     })});
  }
  EXPECT_EQ(testing_fs::CleanWithProgram(cases), "");
}

}  // namespace

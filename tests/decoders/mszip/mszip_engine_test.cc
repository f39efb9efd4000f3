// MSZIP folders through the engine, and infected files with MSZIP folders
// through the program.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/decoders/mszip/mszip_fixtures.h"
#include "tests/support/cab_builder.h"
#include "tests/support/cab_memory_io.h"
#include "tests/support/folder_files.h"
#include "tests/support/infected_files.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

using cabtest::Bytes;
using mszip_test::Flavor;

using cabtest::AddFolder;
using cabtest::CompareExtracted;
using cabtest::ConcatFiles;
using cabtest::FileData;

namespace {

// Every block holds 32768 bytes except the last; 210077 bytes give seven blocks, the last holding
// 13469. Empty data gives no payloads and a folder with no blocks.
cabtest::FolderSpec MszipFolder(const Bytes& data, Flavor flavor = Flavor::kDefault,
                                int level = 6) {
  std::vector<std::pair<Bytes, uint16_t>> blocks;
  const std::vector<Bytes> payloads = mszip_test::ZlibPayloads(data, flavor, level);
  for (size_t i = 0; i < payloads.size(); ++i) {
    const size_t n = data.size() - i * 32768 < 32768 ? data.size() - i * 32768 : 32768;
    blocks.emplace_back(payloads[i], static_cast<uint16_t>(n));
  }
  return cabtest::CompressedFolder(1, blocks);
}

TEST(MszipEngineTest, ManyBlockFoldersExtractByteForByte) {
  const std::vector<FileData> files = {
      {"text.txt", mszip_test::TextLike(100000, 1)},
      {"program.exe", mszip_test::BinaryLike(70000, 2)},
      {"random.bin", mszip_test::RandomBytes(40000, 3)},
      {"small.txt", mszip_test::TextLike(77, 4)},
      {"empty", {}},
  };
  const Flavor flavors[] = {Flavor::kDefault, Flavor::kFixed, Flavor::kStored, Flavor::kMixed,
                            Flavor::kSyncFlush};
  for (Flavor f : flavors) {
    SCOPED_TRACE(static_cast<int>(f));
    cabtest::CabSpec cab;
    AddFolder(cab, MszipFolder(ConcatFiles(files), f), files);
    // These files total 210077 bytes, seven blocks, so each flavor crosses several block
    // boundaries with preset dictionaries.
    ASSERT_GE(cab.folders[0].blocks.size(), 6u);
    // The empty string expected here means the comparison found no mismatch.
    EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), files), "");
  }
}

// Folders of one type share the decoder and are reset between them; a
// stored folder in between replaces it.
TEST(MszipEngineTest, SeveralFoldersShareOrReplaceTheDecoder) {
  const std::vector<FileData> a = {{"a1", mszip_test::TextLike(50000, 5)}};
  const std::vector<FileData> b = {{"b1", mszip_test::BinaryLike(40000, 6)},
                                   {"b2", mszip_test::TextLike(3000, 7)}};
  const std::vector<FileData> c = {{"c1", mszip_test::TextLike(1000, 8)}};
  const std::vector<FileData> d = {{"d1", mszip_test::TextLike(33000, 9)}};
  cabtest::CabSpec cab;
  AddFolder(cab, MszipFolder(ConcatFiles(a)), a);
  AddFolder(cab, MszipFolder(ConcatFiles(b), Flavor::kMixed), b);
  AddFolder(cab, cabtest::StoredFolder(ConcatFiles(c)), c);
  AddFolder(cab, MszipFolder(ConcatFiles(d)), d);
  // The expected entries follow the order in which the folders were added: a, b, c, then d.
  std::vector<FileData> all = a;
  for (const auto* v : {&b, &c, &d}) all.insert(all.end(), v->begin(), v->end());
  EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), all), "");
}

TEST(MszipEngineTest, BadPayloadsFailTheExtraction) {
  const std::vector<FileData> files = {{"f", mszip_test::TextLike(50000, 10)}};
  struct Case {
    const char* name;
    size_t block;
    Bytes payload;
  };
  // A first block that reaches back before the folder's first byte.
  mszip_test::BitWriter w;
  // BFINAL 1 and BTYPE 1 (fixed codes). A literal 'a' is followed by a length-5 match at distance
  // 2, which from output position 1 points one byte before the folder's start, and then
  // end-of-block symbol 256.
  w.Bits(1, 1), w.Bits(1, 2);
  mszip_test::FixedLiteral(w, 'a');
  mszip_test::FixedMatch(w, 5, 2);
  mszip_test::FixedLiteral(w, 256);
  // Read least significant bit first, 0x07 is BFINAL 1 and BTYPE 3. "No signature" corrupts the
  // second block, so the first decodes before the failure.
  const Case cases[] = {
      {"no signature", 1, Bytes{'X', 'K', 0x03, 0x00}},
      {"reserved block type", 0, Bytes{'C', 'K', 0x07}},
      {"reach before the folder start", 0, w.Finish()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cabtest::CabSpec cab;
    // A fresh cabinet for each case with one block's payload replaced; every case must end the
    // extraction with FDIERROR_MDI_FAIL.
    AddFolder(cab, MszipFolder(ConcatFiles(files)), files);
    cab.folders[0].blocks[c.block].payload = c.payload;
    cabtest::ExtractResult r = cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.erf.erfOper, FDIERROR_MDI_FAIL);
  }
}

TEST(MszipEngineTest, ProgramCleansInfectedFilesWithMszipFolders) {
  std::vector<testing_fs::InfectedCase> cases;
  int i = 0;
  // Case 1 uses a 90000-byte binary-like host and cases 0 and 2 text of 70000 and 72000 bytes;
  // hostFirst is set for the even cases.
  for (Flavor f : {Flavor::kDefault, Flavor::kMixed, Flavor::kStored}) {
    testing_fs::InfectedSpec desc;
    desc.hostName = "host" + std::to_string(i) + ".exe";
    desc.host =
        i == 1 ? mszip_test::BinaryLike(90000, 20) : mszip_test::TextLike(70000 + 1000 * i, 21);
    desc.hostFirst = (i % 2) == 0;
    // The flavor is captured by value, so each case's folder builder keeps its own flavor after
    // the loop moves on.
    cases.push_back({desc, testing_fs::InfectedFile(desc, [f](const Bytes& folderData) {
                       return MszipFolder(folderData, f);
                     })});
    ++i;
  }
  EXPECT_EQ(testing_fs::CleanWithProgram(cases), "");
}

}  // namespace

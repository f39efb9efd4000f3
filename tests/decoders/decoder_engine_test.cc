// The three compression methods through the engine, and infected files with
// folders of each method through the program: one table over the methods,
// each row saying how to compress a folder and how the method fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/lzx/lzx.h"
#include "decoders/mszip/mszip.h"
#include "decoders/quantum/quantum.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/decoders/mszip/mszip_fixtures.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/support/cab_builder.h"
#include "tests/support/cab_memory_io.h"
#include "tests/support/content.h"
#include "tests/support/folder_files.h"
#include "tests/support/infected_files.h"

using cabtest::AddFolder;
using cabtest::Bytes;
using cabtest::CompareExtracted;
using cabtest::ConcatFiles;
using cabtest::FileData;
using cabtest::FolderSpec;

namespace {

using Blocks = std::vector<std::pair<Bytes, uint16_t>>;

// MSZIP variants: how zlib writes each block.
FolderSpec MszipFolder(int, int variant, const Bytes& data) {
  using mszip_test::Flavor;
  static const Flavor kFlavors[] = {Flavor::kDefault, Flavor::kFixed, Flavor::kStored,
                                    Flavor::kMixed, Flavor::kSyncFlush};
  const std::vector<Bytes> payloads = mszip_test::ZlibPayloads(data, kFlavors[variant]);
  Blocks blocks;
  for (size_t i = 0; i < payloads.size(); ++i)
    blocks.emplace_back(payloads[i],
                        static_cast<uint16_t>(std::min<size_t>(32768, data.size() - i * 32768)));
  return cabtest::CompressedFolder(1, blocks);
}

// LZX variants: E8 translation size and the block types, in blocks that do
// not line up with frames.
FolderSpec LzxFolder(int windowBits, int variant, const Bytes& data) {
  struct Variant {
    uint32_t e8;
    std::vector<int> types;
  };
  static const Variant kVariants[] = {
      {0, {1, 2, 3}}, {12000000, {1, 2, 3}}, {0, {1}}, {1000000, {2}}};
  const Variant& v = kVariants[variant];
  lzxtest::Options opt;
  opt.windowBits = windowBits;
  opt.e8TranslationSize = v.e8;
  for (size_t done = 0, i = 0; done < data.size(); ++i) {
    lzxtest::BlockSpec b;
    b.type = v.types[i % v.types.size()];
    b.size = static_cast<uint32_t>(std::min<size_t>(45001, data.size() - done));
    opt.blocks.push_back(b);
    done += b.size;
  }
  Blocks blocks;
  for (const lzxtest::Frame& f : lzxtest::Compress(data, opt))
    blocks.emplace_back(f.data, static_cast<uint16_t>(f.size));
  return cabtest::CompressedFolder(static_cast<uint16_t>(3 | windowBits << 8), blocks);
}

// Quantum variants: block size (small blocks: matches reach into earlier
// blocks) and literals only.
FolderSpec QuantumFolder(int windowBits, int variant, const Bytes& data) {
  static const uint32_t kBlockSizes[] = {32768, 3000, 32768, 1000};
  qtmtest::QuantumTestEncoder enc(windowBits);
  Blocks blocks;
  for (const qtmtest::EncodedBlock& b : enc.EncodeFolder(data, variant == 2, kBlockSizes[variant]))
    blocks.emplace_back(b.payload, static_cast<uint16_t>(b.uncompSize));
  return cabtest::CompressedFolder(static_cast<uint16_t>(2 | windowBits << 8), blocks);
}

// A folder whose blocks are spoilt, and how the extraction must fail.
struct BadCase {
  const char* name;
  int window;      // the window the folder is compressed with
  int typeWindow;  // -1: as compressed; otherwise typeCompress names this window
  int block;       // -1: none; otherwise this block's payload becomes `payload`
  Bytes payload;
  int cutBytes;  // taken off the last block's payload
  int expectedErf;
};

struct Method {
  const char* name;
  int type;                  // the method's typeCompress bits
  std::vector<int> windows;  // every window it takes (MSZIP: none, 0)
  int variants;
  FolderSpec (*folder)(int window, int variant, const Bytes& data);
  std::vector<BadCase> badCases;
};

const std::vector<Method>& Methods() {
  static const std::vector<Method> methods = {
      {"MSZIP",
       1,
       {0},
       5,
       MszipFolder,
       {
           {"no signature", 0, -1, 1, Bytes{'X', 'K', 0x03, 0x00}, 0, FDIERROR_MDI_FAIL},
           {"reserved block type", 0, -1, 0, Bytes{'C', 'K', 0x07}, 0, FDIERROR_MDI_FAIL},
           {"truncated last block", 0, -1, -1, {}, 40, FDIERROR_MDI_FAIL},
       }},
      {"LZX",
       3,
       {15, 16, 17, 18, 19, 20, 21},
       4,
       LzxFolder,
       {
           {"window bits 14", 15, 14, -1, {}, 0, FDIERROR_ALLOC_FAIL},
           {"window bits 22", 15, 22, -1, {}, 0, FDIERROR_ALLOC_FAIL},
           {"truncated last block", 15, -1, -1, {}, 40, FDIERROR_MDI_FAIL},
       }},
      {"Quantum",
       2,
       {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
       4,
       QuantumFolder,
       {
           {"window bits 9", 10, 9, -1, {}, 0, FDIERROR_MDI_FAIL},
           {"window bits 22", 21, 22, -1, {}, 0, FDIERROR_MDI_FAIL},
           {"truncated last block", 15, -1, -1, {}, 3, FDIERROR_MDI_FAIL},
       }},
  };
  return methods;
}

uint32_t Seed(const Method& m, int i) { return static_cast<uint32_t>(m.type * 100 + i); }

// Every window of every method, with its ways of compressing in turn, over
// files of every kind: several blocks per folder, matches across them.
TEST(DecoderEngineTest, FoldersOfEveryWindowSizeExtract) {
  for (const Method& m : Methods()) {
    const int combos = std::max(static_cast<int>(m.windows.size()), m.variants);
    for (int i = 0; i < combos; ++i) {
      const int window = m.windows[static_cast<size_t>(i) % m.windows.size()];
      const int variant = i % m.variants;
      SCOPED_TRACE(testing::Message() << m.name << " window " << window << " variant " << variant);
      const std::vector<FileData> files = {
          {"text.txt", cabtest::TextContent(window >= 17 ? 150000 : 70000, Seed(m, i))},
          {"code.exe", cabtest::CodeContent(50000, Seed(m, i))},
          {"random.bin", cabtest::IncompressibleContent(30000, Seed(m, i))},
          {"calls.bin", cabtest::DenseCallContent(20000, Seed(m, i))},
          {"repeat.dat", cabtest::RepetitiveContent(40001, Seed(m, i))},
          {"small.txt", cabtest::WordContent(77, Seed(m, i))},
          {"empty", {}},
      };
      cabtest::CabSpec cab;
      AddFolder(cab, m.folder(window, variant, ConcatFiles(files)), files);
      ASSERT_GE(cab.folders[0].blocks.size(), 6u);
      EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), files),
                "");
    }
  }
}

// Consecutive folders of one typeCompress share the decoder, which is reset
// between them; a stored folder, or another window, replaces it.
TEST(DecoderEngineTest, SeveralFoldersShareOrReplaceTheDecoder) {
  for (const Method& m : Methods()) {
    SCOPED_TRACE(m.name);
    const int w0 = m.windows[m.windows.size() / 3];
    const int w1 = m.windows.back();
    const std::vector<std::vector<FileData>> folders = {
        {{"a1", cabtest::TextContent(30000, 1)}, {"a2", cabtest::IncompressibleContent(5000, 2)}},
        {{"b1", cabtest::CodeContent(40000, 3)}, {"b2", cabtest::TextContent(3000, 4)}},
        {{"c1", cabtest::TextContent(1000, 5)}},
        {{"d1", cabtest::FarCopyTextContent(33000, 6)}},
        {{"e1", cabtest::TextContent(25000, 7)}, {"e2", cabtest::CodeContent(9000, 8)}},
    };
    cabtest::CabSpec cab;
    AddFolder(cab, m.folder(w0, 0, ConcatFiles(folders[0])), folders[0]);
    AddFolder(cab, m.folder(w0, 1, ConcatFiles(folders[1])), folders[1]);
    AddFolder(cab, cabtest::StoredFolder(ConcatFiles(folders[2])), folders[2]);
    AddFolder(cab, m.folder(w0, 3, ConcatFiles(folders[3])), folders[3]);
    AddFolder(cab, m.folder(w1, 0, ConcatFiles(folders[4])), folders[4]);
    std::vector<FileData> all;
    for (const auto& f : folders) all.insert(all.end(), f.begin(), f.end());
    EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), all), "");
  }
}

TEST(DecoderEngineTest, BadFoldersFailTheExtraction) {
  const std::vector<FileData> files = {{"f", cabtest::TextContent(50000, 9)}};
  for (const Method& m : Methods()) {
    for (const BadCase& c : m.badCases) {
      SCOPED_TRACE(testing::Message() << m.name << ": " << c.name);
      cabtest::CabSpec cab;
      AddFolder(cab, m.folder(c.window, 0, ConcatFiles(files)), files);
      FolderSpec& folder = cab.folders[0];
      if (c.typeWindow >= 0)
        folder.typeCompress = static_cast<uint16_t>(m.type | c.typeWindow << 8);
      if (c.block >= 0) folder.blocks[static_cast<size_t>(c.block)].payload = c.payload;
      Bytes& last = folder.blocks.back().payload;
      last.resize(last.size() - static_cast<size_t>(c.cutBytes));
      const cabtest::ExtractResult r = cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab));
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.erf.erfOper, c.expectedErf);
      for (const cabtest::ExtractedEntry& e : r.entries) EXPECT_NE(e.data, files[0].data);
    }
  }
}

// A first block whose match reaches before the folder's first byte reads the
// output buffer, which is MSZIP's window: zeros while the decoder is new,
// the previous folder's last bytes after a folder of the same method.
TEST(DecoderEngineTest, MszipMatchReachingBeforeTheFolderStartReadsTheWindow) {
  // 'a', then a match of 5 at distance 2: a ? a ? a ?, where ? is the byte
  // one before the folder's first.
  mszip_test::BitWriter w;
  w.Bits(1, 1), w.Bits(1, 2);
  mszip_test::FixedLiteral(w, 'a');
  mszip_test::FixedMatch(w, 5, 2);
  mszip_test::FixedLiteral(w, 256);
  const Bytes reaching = w.Finish();
  auto expected = [](uint8_t before) { return Bytes{'a', before, 'a', before, 'a', before}; };

  const std::vector<FileData> first = {{"first", expected(0)}};
  const Bytes previous = cabtest::TextContent(32768, 11);  // one full block
  const std::vector<FileData> full = {{"full", previous}};
  const std::vector<FileData> after = {{"after", expected(previous.back())}};
  cabtest::CabSpec cab;
  AddFolder(cab, cabtest::CompressedFolder(1, {{reaching, 6}}), first);
  AddFolder(cab, MszipFolder(0, 0, previous), full);
  AddFolder(cab, cabtest::CompressedFolder(1, {{reaching, 6}}), after);
  std::vector<FileData> all = first;
  all.insert(all.end(), full.begin(), full.end());
  all.insert(all.end(), after.begin(), after.end());
  EXPECT_EQ(CompareExtracted(cabtest::ExtractAllEntries(cabtest::BuildCabinet(cab)), all), "");
}

// The three methods' handles share one record layout, so only the tag tells
// them apart: each method's entry points refuse a live handle of another.
TEST(DecoderEngineTest, EntryPointsRefuseAnotherMethodsHandle) {
  struct EntryPoints {
    const char* name;
    int (*create)(void** handle);
    int (*decompress)(void* handle, const uint8_t* source, uint32_t sourceSize,
                      uint8_t* destination, uint32_t* size);
    int (*reset)(void* handle);
    int (*destroy)(void* handle);
  };
  static const auto alloc = [](uint32_t cb) { return std::malloc(cb); };
  static const auto release = [](void* p) { std::free(p); };
  static const EntryPoints kMethods[] = {
      {"MSZIP",
       [](void** h) {
         uint32_t blockMax = 32768, srcMin = 0;
         return MszipCreate(&blockMax, alloc, release, &srcMin, h);
       },
       MszipDecompress, MszipReset, MszipDestroy},
      {"Quantum",
       [](void** h) {
         uint32_t blockMax = 32768, srcMin = 0;
         return QuantumCreate(&blockMax, 15, alloc, release, &srcMin, h);
       },
       QuantumDecompress, QuantumReset, QuantumDestroy},
      {"LZX",
       [](void** h) {
         uint32_t blockMax = 32768, srcMin = 0;
         return LzxCreate(&blockMax, 1u << 15, alloc, release, &srcMin, h);
       },
       LzxDecompress, LzxReset, LzxDestroy},
  };
  std::vector<uint8_t> source(64 + DECODER_INPUT_SLACK), destination(32768);
  for (const EntryPoints& owner : kMethods) {
    void* handle = nullptr;
    ASSERT_EQ(owner.create(&handle), DECODER_OK);
    for (const EntryPoints& other : kMethods) {
      if (&other == &owner) continue;
      SCOPED_TRACE(testing::Message()
                   << owner.name << " handle, " << other.name << " entry points");
      uint32_t size = 100;
      EXPECT_EQ(other.decompress(handle, source.data(), 64, destination.data(), &size),
                DECODER_BAD_HANDLE);
      EXPECT_EQ(other.reset(handle), DECODER_BAD_HANDLE);
      EXPECT_EQ(other.destroy(handle), DECODER_BAD_HANDLE);
    }
    EXPECT_EQ(owner.reset(handle), DECODER_OK);
    EXPECT_EQ(owner.destroy(handle), DECODER_OK);
  }
}

// The program cleans infected files whose folder is of each method, the
// host first or second in it, in one run.
TEST(DecoderEngineTest, ProgramCleansInfectedFilesOfEveryMethod) {
  std::vector<testing_fs::InfectedCase> cases;
  for (const Method& m : Methods()) {
    for (int i = 0; i < 3; ++i) {
      const int window = m.windows[static_cast<size_t>(i * 3) % m.windows.size()];
      const int variant = i % m.variants;
      testing_fs::InfectedSpec desc;
      desc.hostName = std::string(m.name) + std::to_string(i) + ".exe";
      desc.host = cabtest::MixedContent(60000 + static_cast<size_t>(i) * 21000, Seed(m, i));
      desc.hostFirst = (i % 2) == 0;
      cases.push_back({desc, testing_fs::InfectedFile(desc, [&](const Bytes& folderData) {
                         return m.folder(window, variant, folderData);
                       })});
    }
  }
  EXPECT_EQ(testing_fs::CleanWithProgram(cases), "");
}

}  // namespace

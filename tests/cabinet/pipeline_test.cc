// Data-block pipeline, cabinet sets and decoder dispatch.
#include <gtest/gtest.h>

#include <algorithm>

#include "decoders/decoder.h"
#include "tests/cabinet/engine_harness.h"

namespace cabtest {
namespace {

using T = FDINOTIFICATIONTYPE;

// Each byte is i*31 + seed + (i >> 8), kept modulo 256. Since 256*31 is a multiple of 256, the
// i*31 part repeats every 256 bytes, and the i >> 8 term shifts each run by one. With seed 1, byte
// 0 is 1 and byte 256 is 2, so slices taken at different offsets rarely compare equal by chance.
Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return b;
}
// Copies bytes [at, at+n) of b. There is no bounds check, so the caller must keep at+n within
// b.size().
Bytes Slice(const Bytes& b, size_t at, size_t n) {
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// Three stored blocks of 1000 bytes.
const Bytes kData = Pattern(3000);

// One stored folder holding all of kData in 1000-byte blocks, plus the given entries. Each
// FileSpec is read below as name, length, offset in the folder's uncompressed data, and folder
// index.
CabSpec ThreeBlocks(std::vector<FileSpec> files) {
  CabSpec s;
  s.folders.push_back(StoredFolder(kData, 1000));
  s.files = std::move(files);
  return s;
}

// Each fdidtNEW_FOLDER decrypt event marks one selection of a folder by the engine, so this counts
// how often a folder was set up.
size_t CountNewFolder(const Harness& h) {
  return static_cast<size_t>(
      std::count_if(h.decrypts.begin(), h.decrypts.end(),
                    [](const DecryptEvent& d) { return d.type == fdidtNEW_FOLDER; }));
}

// Each case lists the size of every write the engine made to the output, one per block the range
// touches. For example, 500..2500 takes 500 bytes from block 0, all of block 1 and 500 from block
// 2. A range starting at 1000 lies wholly in block 1, and 1999..3000 takes 1 byte from block 1 and
// 1000 from block 2.
TEST(Pipeline, WritesOnePiecePerBlockTouched) {
  struct Case {
    const char* what;
    uint32_t off, len;
    std::vector<uint32_t> writes;
  } cases[] = {
      {"whole first block", 0, 1000, {1000}},       {"starts at a block end", 1000, 10, {10}},
      {"inside one block", 1200, 300, {300}},       {"three blocks", 500, 2000, {500, 1000, 500}},
      {"to the folder end", 1999, 1001, {1, 1000}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(ThreeBlocks({{"f", c.len, c.off, 0}}));
    ASSERT_TRUE(h.Copy("t.cab")) << c.what << " " << h.erf.erfOper;
    EXPECT_EQ(h.Output("f"), Slice(kData, c.off, c.len)) << c.what;
    EXPECT_EQ(h.Writes("f"), c.writes) << c.what;
  }
}

// Block 1 fails its checksum, yet the copy succeeds. This shows the engine stops once the file's
// last byte, at the end of block 0, is written, and neither reads nor verifies block 1.
TEST(Pipeline, FileEndingAtBlockEndDoesNotReadNextBlock) {
  CabSpec s = ThreeBlocks({{"f", 1000, 0, 0}});
  s.folders[0].blocks[1].csum = Csum::kWrong;
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(s);
  ASSERT_TRUE(h.Copy("t.cab"));
  EXPECT_EQ(h.Output("f"), Slice(kData, 0, 1000));
}

// Ascending order needs one folder selection. In descending order "a" at offset 0 lies behind the
// position reached for "b" at 1500, so the folder is selected a second time.
TEST(Pipeline, FilesOfOneFolderInOrderAndReversed) {
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    size_t folderSelections;
  } cases[] = {
      {"ascending", {{"a", 1500, 0, 0}, {"b", 1500, 1500, 0}}, 1},
      {"descending", {{"b", 1500, 1500, 0}, {"a", 1500, 0, 0}}, 2},
  };
  for (const Case& c : cases) {
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(ThreeBlocks(c.files));
    // The third argument is true in every test here that inspects h.decrypts.
    ASSERT_TRUE(h.Copy("t.cab", "", true)) << c.what;
    EXPECT_EQ(h.Output("a"), Slice(kData, 0, 1500)) << c.what;
    EXPECT_EQ(h.Output("b"), Slice(kData, 1500, 1500)) << c.what;
    EXPECT_EQ(CountNewFolder(h), c.folderSelections) << c.what;
  }
}

// Failures while a file's bytes are read, decoded or written.
TEST(Pipeline, BlockAndWriteFailures) {
  // patch damages the cabinet, writeBudget caps the bytes the output accepts (-1 leaves it
  // uncapped), and bytesWritten is what reached the output before the failure. For example, a bad
  // block 1 leaves block 0's 1000 bytes, short data in block 2 leaves 2000, and method 15 fails
  // before any data.
  struct Case {
    const char* what;
    std::function<void(CabSpec&)> patch;
    long writeBudget;
    int erfOper;
    size_t bytesWritten;
  } cases[] = {
      {"zero checksum accepted", [](CabSpec& s) { s.folders[0].blocks[1].csum = Csum::kZero; }, -1,
       FDIERROR_NONE, 3000},
      {"wrong checksum", [](CabSpec& s) { s.folders[0].blocks[1].csum = Csum::kWrong; }, -1,
       FDIERROR_CORRUPT_CABINET, 1000},
      {"size mismatch", [](CabSpec& s) { s.folders[0].blocks[1].cbUncomp = 999; }, -1,
       FDIERROR_MDI_FAIL, 1000},
      {"stored block over 32768",
       [](CabSpec& s) { s.folders[0].blocks[1].payload = Pattern(32769); }, -1,
       FDIERROR_CORRUPT_CABINET, 1000},
      {"short block data", [](CabSpec& s) { s.folders[0].blocks[2].cbDataOverride = 60000; }, -1,
       FDIERROR_CORRUPT_CABINET, 2000},
      {"short write", [](CabSpec&) {}, 1501, FDIERROR_TARGET_FILE, 1501},
      {"method 15", [](CabSpec& s) { s.folders[0].typeCompress = 0x000F; }, -1,
       FDIERROR_BAD_COMPR_TYPE, 0},
  };
  for (const Case& c : cases) {
    CabSpec s = ThreeBlocks({{"f", 3000, 0, 0}});
    s.folders[0].cCFDataOverride = 5;  // failures are not taken for the folder's end
    c.patch(s);
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(s);
    h.fs.writeBudget = c.writeBudget;
    // Copy reports success only in the case whose expected code is FDIERROR_NONE.
    EXPECT_EQ(h.Copy("t.cab"), c.erfOper == FDIERROR_NONE) << c.what;
    EXPECT_EQ(h.erf.erfOper, c.erfOper) << c.what;
    // outputOf maps an entry name to its index in fs.outputs; at() throws if the engine never
    // opened an output for "f".
    const MemoryOutput& out = h.fs.outputs[h.outputOf.at("f")];
    EXPECT_EQ(out.data.size(), c.bytesWritten) << c.what;
    EXPECT_TRUE(out.closed) << c.what;  // by the engine on failure, by the caller otherwise
    if (c.erfOper != FDIERROR_NONE) {
      // On failure the caller is never told the file is complete, because the engine closes the
      // output itself.
      EXPECT_NE(h.Types().back(), fdintCLOSE_FILE_INFO) << c.what;
    }
  }
}

// The answer to fdintCLOSE_FILE_INFO decides the outcome. 0 fails with FDIERROR_TARGET_FILE, -1
// aborts with FDIERROR_USER_ABORT, and here 2 lets the pass go on to "g".
TEST(Pipeline, CloseFileInfoAnswers) {
  struct Case {
    INT_PTR answer;
    BOOL ok;
    int erfOper;
  } cases[] = {{0, FALSE, FDIERROR_TARGET_FILE}, {-1, FALSE, FDIERROR_USER_ABORT}, {2, TRUE, 0}};
  for (const Case& c : cases) {
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(ThreeBlocks({{"f", 3000, 0, 0}, {"g", 1, 0, 0}}));
    h.onNotify = [&](T type, FDINOTIFICATION*) -> std::optional<INT_PTR> {
      if (type == fdintCLOSE_FILE_INFO) return c.answer;
      return std::nullopt;
    };
    EXPECT_EQ(h.Copy("t.cab"), c.ok);
    EXPECT_EQ(h.erf.erfOper, c.erfOper);
    EXPECT_EQ(h.Output("f"), kData);                        // all bytes were written first
    EXPECT_FALSE(h.fs.outputs[h.outputOf.at("f")].closed);  // the caller's to close
    // "g" is opened only when the answer lets the copy continue, so a failing answer stops the
    // pass right after "f".
    EXPECT_EQ(h.outputOf.count("g"), c.ok ? 1u : 0u);
  }
}

// A caller that saves curFolder and curBlockStart at fdintCLOSE_FILE_INFO and
// writes them back at the fdintCOPY_FILE of a later FDICopy is served from the
// block still in the buffer: no folder selection and no block read.
TEST(Pipeline, FolderStateCarriedAcrossCopies) {
  // Both runs extract "a" and then "b" in separate copies; only the writeBack run restores the
  // saved folder state.
  for (bool writeBack : {true, false}) {
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(ThreeBlocks({{"a", 1200, 0, 0}, {"b", 300, 1200, 0}}));
    std::string wanted = "a";
    // Both values are overwritten at the first fdintCLOSE_FILE_INFO, which the checks after the
    // first copy confirm.
    uint32_t savedFolder = 0xFFFF, savedStart = 0;
    h.onNotify = [&](T type, FDINOTIFICATION* n) -> std::optional<INT_PTR> {
      if (type == fdintCOPY_FILE) {
        // Returning 0 skips every entry but the wanted one.
        if (n->psz1 != wanted) return 0;
        if (writeBack) {
          // These writes go straight into the engine's context and are made before it starts on
          // "b".
          h.hfdi->curFolder = savedFolder;
          h.hfdi->curBlockStart = savedStart;
        }
      }
      if (type == fdintCLOSE_FILE_INFO) {
        savedFolder = h.hfdi->curFolder;
        savedStart = h.hfdi->curBlockStart;
      }
      return std::nullopt;
    };
    ASSERT_TRUE(h.Copy("t.cab", "", true));
    EXPECT_EQ(savedFolder, 0u);
    // "a" ends at 1200, inside block 1 (1000..1999), so the last block read starts at 1000.
    EXPECT_EQ(savedStart, 1000u);  // block 1 is in the buffer
    wanted = "b";
    // The list is cleared so that only the second copy's decrypt calls are compared.
    h.decrypts.clear();
    ASSERT_TRUE(h.Copy("t.cab", "", true)) << writeBack;
    EXPECT_EQ(h.Output("b"), Slice(kData, 1200, 300)) << writeBack;
    std::vector<FDIDECRYPTTYPE> calls;
    for (const DecryptEvent& d : h.decrypts) calls.push_back(d.type);
    // Without the write-back the folder is selected again and blocks 0 and 1 are decrypted again
    // to reach offset 1200. With it, only the cabinet call remains.
    const std::vector<FDIDECRYPTTYPE> expected =
        writeBack ? std::vector<FDIDECRYPTTYPE>{fdidtNEW_CABINET}
                  : std::vector<FDIDECRYPTTYPE>{fdidtNEW_CABINET, fdidtNEW_FOLDER, fdidtDECRYPT,
                                                fdidtDECRYPT};
    EXPECT_EQ(calls, expected) << writeBack;
  }
}

// Block 2 is the last of the three blocks declared, and a failure there makes the engine ask for a
// next cabinet. This is the case the declared-block override in BlockAndWriteFailures avoids.
// Refusing with -1 aborts the copy, and the output is still closed.
TEST(Pipeline, LastDeclaredBlockFailingAsksForNextCabinet) {
  CabSpec s = ThreeBlocks({{"f", 3000, 0, 0}});
  s.folders[0].blocks[2].csum = Csum::kWrong;
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(s);
  h.onNotify = [](T type, FDINOTIFICATION*) -> std::optional<INT_PTR> {
    if (type == fdintNEXT_CABINET) return -1;
    return std::nullopt;
  };
  EXPECT_FALSE(h.Copy("t.cab"));
  EXPECT_EQ(h.erf.erfOper, FDIERROR_USER_ABORT);
  EXPECT_EQ(h.Types().back(), fdintNEXT_CABINET);
  EXPECT_TRUE(h.fs.outputs[h.outputOf.at("f")].closed);
}

// Reserve areas of 3, 2 and 1 bytes are declared for the header, folder and data blocks, and each
// call must carry its own area.
TEST(Pipeline, DecryptCallsCarryTheirFields) {
  CabSpec s = ThreeBlocks({{"f", 1500, 0, 0}});
  s.cbCFHeader = 3;
  s.headerReserve = {1, 2, 3};
  s.cbCFFolder = 2;
  s.folders[0].reserve = {9, 8};
  s.cbCFData = 1;
  s.folders[0].blocks[0].reserve = {0x55};
  s.folders[0].blocks[1].reserve = {0x66};
  // A longer block first leaves bytes behind; the slack after a shorter one is zero.
  s.folders[0].blocks[1].payload.resize(600);
  // The declared size must match the shortened payload, or the block would fail as a size
  // mismatch.
  s.folders[0].blocks[1].cbUncomp = 600;
  {
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(s);
    ASSERT_TRUE(h.Copy("t.cab", "", true)) << h.erf.erfOper;
    // There are four calls: the cabinet, the folder, and blocks 0 and 1, which the 1500-byte file
    // spans.
    ASSERT_EQ(h.decrypts.size(), 4u);
    EXPECT_EQ(h.decrypts[0].type, fdidtNEW_CABINET);
    EXPECT_EQ(h.decrypts[0].reserve, (Bytes{1, 2, 3}));
    EXPECT_EQ(h.decrypts[1].type, fdidtNEW_FOLDER);
    EXPECT_EQ(h.decrypts[1].reserve, (Bytes{9, 8}));
    EXPECT_EQ(h.decrypts[1].iFolder, 0);
    for (int i = 0; i < 2; ++i) {
      const DecryptEvent& d = h.decrypts[2 + i];
      EXPECT_EQ(d.type, fdidtDECRYPT);
      EXPECT_EQ(d.reserve, Bytes{static_cast<uint8_t>(i ? 0x66 : 0x55)});
      EXPECT_EQ(d.data, s.folders[0].blocks[i].payload);
      EXPECT_EQ(d.cbData, s.folders[0].blocks[i].payload.size());
      // No block here is split across cabinets, so no partial length is carried.
      EXPECT_EQ(d.cbPartial, 0);
      EXPECT_EQ(d.fSplit, FALSE);
      // Even after the 1000-byte block 0, the DECODER_INPUT_SLACK bytes after the 600-byte block 1
      // must be zero.
      EXPECT_EQ(d.slack, Bytes(DECODER_INPUT_SLACK, 0));
    }
  }
  // Without reserve areas the pointers are null.
  Harness plain;
  plain.fs.files["t.cab"] = BuildCabinet(ThreeBlocks({{"f", 10, 0, 0}}));
  ASSERT_TRUE(plain.Copy("t.cab", "", true));
  // reserveNull is checked for every call, the cabinet and folder calls included.
  for (const DecryptEvent& d : plain.decrypts) EXPECT_TRUE(d.reserveNull);
}

TEST(Pipeline, DecryptAbortsPerCallType) {
  for (FDIDECRYPTTYPE type : {fdidtNEW_CABINET, fdidtNEW_FOLDER, fdidtDECRYPT}) {
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(ThreeBlocks({{"f", 10, 0, 0}}));
    // Returning -1 for one call type aborts the copy, and that call is the last one recorded.
    h.onDecrypt = [&](FDIDECRYPT* d) { return d->fdidt == type ? -1 : 0; };
    EXPECT_FALSE(h.Copy("t.cab", "", true));
    EXPECT_EQ(h.erf.erfOper, FDIERROR_USER_ABORT);
    EXPECT_EQ(h.decrypts.back().type, type);
  }
}

// A two-cabinet set: block 1 of the folder is split at 400 bytes.
//   one.cab: A (0..500, folder 0), S (declined, continues), B (500..2500, continues)
//   two.cab: S, B, T (continued from one.cab), C (begins here, folder 0)
struct SetFixture {
  // The built bytes of one.cab and two.cab.
  Bytes one, two;
  // The defaults make two.cab match one.cab's set 7 as cabinet index 1; the parameters let a test
  // build a mismatching second cabinet.
  SetFixture(uint16_t twoSetID = 7, uint16_t twoICabinet = 1,
             const std::function<void(CabSpec&)>& patchTwo = nullptr) {
    std::vector<DataBlockSpec> blocks = StoredBlocks(kData, 1000);
    // The first 400 bytes of block 1 end one.cab and the remaining 600 begin two.cab.
    auto [first, second] = SplitBlock(blocks[1], 400);
    CabSpec a;
    a.setID = 7;
    a.next = {{"two.cab", "disk two"}};
    a.folders.push_back(FolderSpec{0, {blocks[0], first}, {}, {}, {}});
    // In the cabinet format 0xFFFE marks an entry continuing into the next cabinet, and 0xFFFD one
    // continued from the previous. For example, one.cab holds folder bytes 0..1400 only, so B
    // (500..2500) and S (2900..2910) cannot end there.
    a.files = {{"A", 500, 0, 0}, {"S", 10, 2900, 0xFFFE}, {"B", 2000, 500, 0xFFFE}};
    one = BuildCabinet(a);
    CabSpec b;
    b.setID = twoSetID;
    b.iCabinet = twoICabinet;
    b.prev = {{"one.cab", "disk one"}};
    b.folders.push_back(FolderSpec{0, {second, blocks[2]}, {}, {}, {}});
    b.files = {{"S", 10, 2900, 0xFFFD},
               {"B", 2000, 500, 0xFFFD},
               {"T", 100, 2500, 0xFFFD},
               {"C", 200, 2600, 0}};
    // The patch runs before the build so it can change any field of two.cab.
    if (patchTwo) patchTwo(b);
    two = BuildCabinet(b);
  }
};

// Returning 0 skips S; std::nullopt leaves every other notification to the harness's default
// answer.
std::optional<INT_PTR> DeclineS(T type, FDINOTIFICATION* n) {
  if (type == fdintCOPY_FILE && std::string(n->psz1) == "S") return 0;
  return std::nullopt;
}

TEST(CabinetSet, ContinuesThroughSecondCabinet) {
  SetFixture set;
  Harness h;
  h.fs.files["one.cab"] = set.one;
  h.fs.files["two.cab"] = set.two;
  h.onNotify = DeclineS;
  ASSERT_TRUE(h.Copy("one.cab", "", true)) << h.erf.erfOper;
  EXPECT_EQ(h.Output("A"), Slice(kData, 0, 500));
  EXPECT_EQ(h.Output("B"), Slice(kData, 500, 2000));
  EXPECT_EQ(h.Output("T"), Slice(kData, 2500, 100));
  EXPECT_EQ(h.outputOf.count("C"), 0u);  // the pass ends at the first entry not continued
  std::vector<std::string> copies;
  for (const Event& e : h.events) {
    if (e.type == fdintCOPY_FILE) copies.push_back(e.psz1);
    if (e.type == fdintNEXT_CABINET) {
      EXPECT_EQ(e.psz1, "two.cab");
      EXPECT_EQ(e.psz2, "disk two");
      EXPECT_EQ(e.setID, 7);
      EXPECT_EQ(e.iCabinet, 1);
      EXPECT_EQ(e.fdie, FDIERROR_NONE);
    }
  }
  // S and B are offered once, although both cabinets list them.
  EXPECT_EQ(copies, (std::vector<std::string>{"A", "S", "B", "T"}));
  const std::vector<T> types = h.Types();
  EXPECT_EQ(std::count(types.begin(), types.end(), fdintNEXT_CABINET), 1);
  // The split block's pieces: each checked alone, decoded joined.
  std::vector<DecryptEvent> split;
  for (const DecryptEvent& d : h.decrypts) {
    if (d.type == fdidtDECRYPT && d.fSplit) split.push_back(d);
  }
  // cbPartial is the 400 bytes already held from one.cab, cbData is the joined block of 1000 (400
  // + 600), and data holds only the 600 new bytes from offset 1400.
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].cbData, 400);
  EXPECT_EQ(split[0].cbPartial, 0);
  EXPECT_EQ(split[1].cbData, 1000);
  EXPECT_EQ(split[1].cbPartial, 400);
  EXPECT_EQ(split[1].data, Slice(kData, 1400, 600));
  // Every cabinet file opened during the pass is closed by its end.
  EXPECT_EQ(h.fs.OpenInputCount(), 0);
}

TEST(CabinetSet, RetriesUntilTheCallerSuppliesTheCabinet) {
  // The order of the checks decides the code of a cabinet with several faults.
  struct Case {
    const char* what;
    uint16_t setID, iCabinet;
    std::function<void(CabSpec&)> patch;
    // This is the code reported at the first retry. "Wrong set and version 1.4" reports the
    // version, so the version check comes before the set check. "Wrong index and folder reserve"
    // reports FDIERROR_WRONG_CABINET, so the index check comes before the folder reserve check.
    FDIERROR firstFailure;
  } cases[] = {
      {"not found", 7, 1, nullptr, FDIERROR_CABINET_NOT_FOUND},
      {"wrong set", 8, 1, nullptr, FDIERROR_WRONG_CABINET},
      {"wrong index", 7, 2, nullptr, FDIERROR_WRONG_CABINET},
      {"wrong set and version 1.4", 8, 1, [](CabSpec& b) { b.version = 0x0104; },
       FDIERROR_UNKNOWN_CABINET_VERSION},
      {"wrong index and folder reserve", 7, 2, [](CabSpec& b) { b.cbCFFolder = 4; },
       FDIERROR_WRONG_CABINET},
      {"data reserve", 7, 1, [](CabSpec& b) { b.cbCFData = 4; }, FDIERROR_RESERVE_MISMATCH},
      // Attached far enough to read its names: the retry asks for its next one.
      {"folder 0 of method 15", 7, 1,
       [](CabSpec& b) {
         b.folders[0].typeCompress = 0x000F;
         b.next = {{"three.cab", "disk three"}};
       },
       FDIERROR_BAD_COMPR_TYPE},
  };
  for (const Case& c : cases) {
    // bad holds the faulty second cabinet and good the healthy pair; one.cab always comes from
    // good.
    SetFixture bad(c.setID, c.iCabinet, c.patch), good;
    Harness h;
    h.fs.files["one.cab"] = good.one;
    // In the not-found case no two.cab exists at all.
    if (c.firstFailure != FDIERROR_CABINET_NOT_FOUND) h.fs.files["two.cab"] = bad.two;
    const std::string retried =
        c.firstFailure == FDIERROR_BAD_COMPR_TYPE ? "disk2/three.cab" : "disk2/two.cab";
    h.fs.files[retried] = good.two;
    std::vector<FDIERROR> fdies;
    h.onNotify = [&](T type, FDINOTIFICATION* n) -> std::optional<INT_PTR> {
      if (type == fdintNEXT_CABINET) {
        fdies.push_back(n->fdie);
        // The good cabinet is stored under "disk2/", so the retry finds it only through the path
        // written into psz3.
        if (fdies.size() == 2) std::snprintf(n->psz3, CAB_NAME_FIELD, "disk2/");
        return fdies.size() <= 2 ? 0 : -1;  // never more than one retry
      }
      return DeclineS(type, n);
    };
    ASSERT_TRUE(h.Copy("one.cab")) << c.what << " " << h.erf.erfOper;
    // The first request carries no error, and the second carries the fault found in the bad
    // cabinet.
    EXPECT_EQ(fdies, (std::vector<FDIERROR>{FDIERROR_NONE, c.firstFailure})) << c.what;
    EXPECT_EQ(h.Output("B"), Slice(kData, 500, 2000)) << c.what;
  }
}

// B is open when the next cabinet is refused, so its output must be closed by the engine, along
// with the cabinet files.
TEST(CabinetSet, RefusedNextCabinetAbortsAndClosesOutput) {
  SetFixture set;
  Harness h;
  h.fs.files["one.cab"] = set.one;
  h.onNotify = [](T type, FDINOTIFICATION* n) -> std::optional<INT_PTR> {
    if (type == fdintNEXT_CABINET) return -1;
    return DeclineS(type, n);
  };
  EXPECT_FALSE(h.Copy("one.cab"));
  EXPECT_EQ(h.erf.erfOper, FDIERROR_USER_ABORT);
  EXPECT_TRUE(h.fs.outputs[h.outputOf.at("B")].closed);
  EXPECT_EQ(h.fs.OpenInputCount(), 0);
}

TEST(CabinetSet, UnclosableCabinetIsCorrupt) {
  SetFixture set;
  Harness h;
  h.fs.files["one.cab"] = set.one;
  h.fs.files["two.cab"] = set.two;
  // Every close of a cabinet file fails here, and the failure is reported as
  // FDIERROR_CORRUPT_CABINET.
  h.fs.closeInputResult = -1;
  h.onNotify = DeclineS;
  EXPECT_FALSE(h.Copy("one.cab"));
  EXPECT_EQ(h.erf.erfOper, FDIERROR_CORRUPT_CABINET);
}

// "early" is marked continued but starts at 0, before the split block that is still buffered after
// B. This is reported as corrupt, after B completes.
TEST(CabinetSet, ContinuedEntryBeforeBufferedBlockIsCorrupt) {
  SetFixture set;
  CabSpec b;
  b.setID = 7;
  b.iCabinet = 1;
  std::vector<DataBlockSpec> blocks = StoredBlocks(kData, 1000);
  b.folders.push_back(FolderSpec{0, {SplitBlock(blocks[1], 400).second, blocks[2]}, {}, {}, {}});
  b.files = {{"S", 10, 2900, 0xFFFD}, {"B", 2000, 500, 0xFFFD}, {"early", 100, 0, 0xFFFD}};
  Harness h;
  h.fs.files["one.cab"] = set.one;
  h.fs.files["two.cab"] = BuildCabinet(b);
  h.onNotify = DeclineS;
  EXPECT_FALSE(h.Copy("one.cab"));
  EXPECT_EQ(h.erf.erfOper, FDIERROR_CORRUPT_CABINET);
  EXPECT_EQ(h.Output("B"), Slice(kData, 500, 2000));
  // The output for "early" is created, but no bytes reach it.
  EXPECT_TRUE(h.fs.outputs[h.outputOf.at("early")].data.empty());
}

// Counts the engine's compressed-buffer allocations of a given size.
long CountAllocs(const MemoryFs& fs, uint32_t size) {
  // allocSizes records every allocation size the engine requested.
  return std::count(fs.allocSizes.begin(), fs.allocSizes.end(), size);
}

TEST(DecoderDispatch, ReusedForSameTypeReplacedOtherwise) {
  // Folders differ only in bits that stored data ignores, so the decoder is
  // still replaced for the third one.
  CabSpec s;
  s.folders = {StoredFolder(ToBytes("first")), StoredFolder(ToBytes("second")),
               StoredFolder(ToBytes("third"))};
  s.folders[2].typeCompress = 0x0100;
  s.files = {{"1", 5, 0, 0}, {"2", 6, 0, 1}, {"3", 5, 0, 2}};
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(s);
  ASSERT_TRUE(h.Copy("t.cab"));
  EXPECT_EQ(h.Output("3"), ToBytes("third"));
  // Folders 0 and 1 share typeCompress 0, so one setup serves both; folder 2's 0x0100 forces a
  // second. That gives two buffers of each size.
  EXPECT_EQ(CountAllocs(h.fs, 32768 + DECODER_INPUT_SLACK), 2);
  EXPECT_EQ(CountAllocs(h.fs, 32768), 2);
  FDIDestroy(h.hfdi);
  h.hfdi = nullptr;
  // Destroying the context must free every allocation still live.
  EXPECT_TRUE(h.fs.live.empty());
}

// Compressed folders whose second block has a bad checksum: the folder is
// selected (and its decoder set up) before anything reaches a decoder.
TEST(DecoderDispatch, SetupByMethodAndWindow) {
  // Each folder's first block fails its checksum, so each copy ends before any data is decoded.
  // compAllocs counts buffers of compSize plus DECODER_INPUT_SLACK over both copies. An equal
  // typeCompress, as in "lzx same window", reuses the first setup; a different value allocates
  // again.
  struct Case {
    const char* what;
    uint16_t first, second;  // typeCompress of two folders extracted in turn
    int erfOper;             // of the second FDICopy
    long compAllocs;         // compressed buffers of the expected size
    uint32_t compSize;
  } cases[] = {
      {"lzx same window", 0x1003, 0x1003, FDIERROR_CORRUPT_CABINET, 1, 38912},
      {"lzx other window", 0x1103, 0x1003, FDIERROR_CORRUPT_CABINET, 2, 38912},
      {"lzx window 14", 0x1003, 0x0E03, FDIERROR_ALLOC_FAIL, 2, 38912},
      {"lzx window 22", 0x1003, 0x1603, FDIERROR_ALLOC_FAIL, 2, 38912},
      {"mszip", 0x0001, 0x0001, FDIERROR_CORRUPT_CABINET, 1, 32780},
      {"quantum", 0x0A02, 0x1502, FDIERROR_CORRUPT_CABINET, 2, 43008},
      {"quantum window 9", 0x0A02, 0x0902, FDIERROR_MDI_FAIL, 1, 43008},
      {"quantum window 22", 0x0A02, 0x1602, FDIERROR_MDI_FAIL, 1, 43008},
  };
  for (const Case& c : cases) {
    CabSpec s;
    for (uint16_t t : {c.first, c.second}) {
      FolderSpec f = CompressedFolder(t, {{Pattern(50), 100}, {Pattern(50), 100}});
      f.blocks[0].csum = Csum::kWrong;
      s.folders.push_back(f);
    }
    // "x" lies in folder 0 and "y" in folder 1, so the second copy switches folders.
    s.files = {{"x", 100, 0, 0}, {"y", 100, 0, 1}};
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(s);
    // Builds a notify handler that skips every entry except the one named.
    auto only = [](const char* name) {
      return [name](T type, FDINOTIFICATION* n) -> std::optional<INT_PTR> {
        if (type == fdintCOPY_FILE && std::string(n->psz1) != name) return 0;
        return std::nullopt;
      };
    };
    h.onNotify = only("x");
    EXPECT_FALSE(h.Copy("t.cab")) << c.what;
    // The first copy always fails on the bad checksum, whatever the method.
    EXPECT_EQ(h.erf.erfOper, FDIERROR_CORRUPT_CABINET) << c.what;
    h.onNotify = only("y");
    EXPECT_FALSE(h.Copy("t.cab")) << c.what;
    EXPECT_EQ(h.erf.erfOper, c.erfOper) << c.what;
    EXPECT_EQ(CountAllocs(h.fs, c.compSize + DECODER_INPUT_SLACK), c.compAllocs) << c.what;
    FDIDestroy(h.hfdi);
    h.hfdi = nullptr;
    EXPECT_TRUE(h.fs.live.empty()) << c.what;
  }
}

TEST(DecoderDispatch, UnknownMethodsAreRejected) {
  // Each method value from 4 to 15 is tried in a fresh harness.
  for (uint16_t method = 4; method <= 15; ++method) {
    CabSpec s;
    s.folders = {StoredFolder(ToBytes("data"))};
    s.folders[0].typeCompress = method;
    s.files = {{"x", 4, 0, 0}};
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(s);
    EXPECT_FALSE(h.Copy("t.cab")) << method;
    EXPECT_EQ(h.erf.erfOper, FDIERROR_BAD_COMPR_TYPE) << method;
    EXPECT_EQ(h.fs.allocSizes.size(), 3u) << method;  // context, folder and data headers only
    // The context stays usable for stored data.
    h.fs.files["ok.cab"] = BuildCabinet(ThreeBlocks({{"f", 10, 0, 0}}));
    EXPECT_TRUE(h.Copy("ok.cab")) << method;
  }
}

TEST(DecoderDispatch, AllocationFailuresAreReported) {
  // Allocation order: context, folder entry, data header, compressed, uncompressed.
  for (long failAt : {3L, 4L}) {
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(ThreeBlocks({{"f", 10, 0, 0}}));
    // failAllocAt makes the allocation with that count fail; -1 turns the failure off for the
    // retry.
    h.fs.failAllocAt = failAt;
    EXPECT_FALSE(h.Copy("t.cab"));
    EXPECT_EQ(h.erf.erfOper, FDIERROR_ALLOC_FAIL);
    h.fs.failAllocAt = -1;
    EXPECT_TRUE(h.Copy("t.cab"));  // a later copy sets the decoder up again
    EXPECT_EQ(h.Output("f"), Slice(kData, 0, 10));
  }
}

TEST(ExtractAllEntries, StoredRoundTrip) {
  CabSpec s;
  // 70000 bytes exceed the 32768-byte stored block limit, so the first folder needs several
  // blocks.
  s.folders = {StoredFolder(Pattern(70000)), StoredFolder(ToBytes("tail"))};
  s.files = {{"big", 70000, 0, 0}, {"t", 4, 0, 1}};
  ExtractResult r = ExtractAllEntries(BuildCabinet(s));
  ASSERT_TRUE(r.ok);
  // ByName maps each entry name to its extracted bytes.
  auto byName = r.ByName();
  EXPECT_EQ(byName["big"], Pattern(70000));
  EXPECT_EQ(byName["t"], ToBytes("tail"));
}

}  // namespace
}  // namespace cabtest

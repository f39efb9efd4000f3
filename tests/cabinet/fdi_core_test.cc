// Engine interface, cabinet login and the copy loop's notifications.
#include <gtest/gtest.h>

#include <cstring>

#include "cabinet/cab_format.h"
#include "tests/cabinet/engine_harness.h"

namespace cabtest {
namespace {

using T = FDINOTIFICATIONTYPE;

// Three entries in one stored folder of "aaaabbbbbbcc": a.txt takes 4 bytes from offset 0, b.txt 6
// from 4 and c.txt 2 from 10, each with its own date, time and attributes so a field mixed up
// between entries shows in the checks.
CabSpec ThreeFiles() {
  CabSpec s;
  s.setID = 0x1234;
  s.iCabinet = 2;
  s.folders.push_back(StoredFolder(ToBytes("aaaabbbbbbcc")));
  s.files = {{"a.txt", 4, 0, 0, 1, 2, 0x20},
             {"b.txt", 6, 4, 0, 3, 4, 0x01},
             {"c.txt", 2, 10, 0, 5, 6, 0x00}};
  return s;
}

// Whole four-byte groups are XOR-ed read low byte first, then a leftover of one to three bytes is
// XOR-ed read first byte highest: "abcdef" gives 0x64636261 ^ 0x6566 = 0x64630707, and "abc" alone
// gives 0x616263.
TEST(CabChecksum, Examples) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {{"", 0},
               {"a", 0x61},
               {"abc", 0x616263},
               {"abcd", 0x64636261},
               {"abcdef", 0x64630707},
               {"abcde", 0x64636261 ^ 0x65}};
  for (const Case& c : cases) {
    EXPECT_EQ(CabChecksum(c.text, static_cast<uint32_t>(std::strlen(c.text)), 0), c.expected)
        << c.text;
  }
  // Seeding with the bytes' own sum cancels it to zero.
  EXPECT_EQ(CabChecksum("abcd", 4, 0x64636261), 0u);  // the seed is XOR-ed in
}

// With no ERF to record into, FDICreate must fail before it allocates anything.
TEST(FdiCreate, NullErfAllocatesNothing) {
  MemoryFs fs;
  EXPECT_EQ(FDICreate(MemAlloc, MemFree, MemOpen, MemRead, MemWrite, MemClose, MemSeek, 0, nullptr),
            nullptr);
  EXPECT_EQ(fs.allocCount, 0);
}

// failAllocAt 0 makes the context's allocation fail; the ERF starts filled with 7s so each field
// checked is shown to be written.
TEST(FdiCreate, AllocFailureIsRecorded) {
  MemoryFs fs;
  fs.failAllocAt = 0;
  ERF erf{7, 7, 0};
  EXPECT_EQ(fs.Create(&erf), nullptr);
  EXPECT_EQ(erf.erfOper, FDIERROR_ALLOC_FAIL);
  EXPECT_EQ(erf.erfType, 0);
  EXPECT_EQ(erf.fError, TRUE);
}

// A null context gives FALSE. On success Create clears erfOper and fError from the 9s and 1 they
// start with, and a context that never copied makes one allocation, closes no input and frees all
// it took.
TEST(FdiDestroy, NullAndUnusedContext) {
  EXPECT_EQ(FDIDestroy(nullptr), FALSE);
  MemoryFs fs;
  ERF erf{9, 9, 1};
  HFDI h = fs.Create(&erf);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(erf.erfOper, 0);
  EXPECT_EQ(erf.fError, FALSE);
  EXPECT_EQ(FDIDestroy(h), TRUE);
  EXPECT_EQ(fs.inputCloseCount, 0);
  EXPECT_EQ(fs.allocCount, 1);
  EXPECT_TRUE(fs.live.empty());
}

// The header is 36 bytes, so a 35-byte image is too short; byte 24 holds the minor version, and
// version 1.4 is reported with erfType 0x0104. Only the version failure writes the ERF: the other
// cases leave the 99s in place.
TEST(FdiIsCabinet, Cases) {
  CabSpec valid = ThreeFiles();
  valid.prev = {{"p.cab", "disk p"}};
  valid.next = {{"n.cab", "disk n"}};
  valid.cbCFHeader = 2;
  Bytes good = BuildCabinet(valid);
  Bytes badSig = good;
  badSig[0] = 'X';
  Bytes v14 = good;
  v14[24] = 4;
  struct Case {
    const char* what;
    Bytes image;
    BOOL result;
    int erfOper;
    int erfType;
  } cases[] = {
      {"short", Bytes(good.begin(), good.begin() + 35), FALSE, 99, 99},
      {"signature", badSig, FALSE, 99, 99},
      {"version 1.4", v14, FALSE, FDIERROR_UNKNOWN_CABINET_VERSION, 0x0104},
      {"valid", good, TRUE, 99, 99},
  };
  for (const Case& c : cases) {
    Harness h;
    h.fs.files["x"] = c.image;
    h.erf = ERF{99, 99, 0};
    INT_PTR hf = h.fs.OpenInput("x");
    FDICABINETINFO info{};
    EXPECT_EQ(FDIIsCabinet(h.hfdi, hf, &info), c.result) << c.what;
    EXPECT_EQ(h.erf.erfOper, c.erfOper) << c.what;
    EXPECT_EQ(h.erf.erfType, c.erfType) << c.what;
    if (c.result) {
      EXPECT_EQ(info.cbCabinet, static_cast<int32_t>(good.size()));
      EXPECT_EQ(info.cFolders, 1);
      EXPECT_EQ(info.cFiles, 3);
      EXPECT_EQ(info.setID, 0x1234);
      EXPECT_EQ(info.iCabinet, 2);
      // hasprev and hasnext are checked as 1 and 2, not both 1; fReserve is 1 because cbCFHeader 2
      // gives the cabinet a reserve area.
      EXPECT_EQ(info.fReserve, 1);
      EXPECT_EQ(info.hasprev, 1);
      EXPECT_EQ(info.hasnext, 2);
      EXPECT_EQ(MemSeek(hf, 0, 1), 36);  // nothing read past the header
      MemSeek(hf, 0, 0);
      // After rewinding, a null info pointer is accepted and the check still passes.
      EXPECT_EQ(FDIIsCabinet(h.hfdi, hf, nullptr), TRUE);
    }
  }
  EXPECT_EQ(FDIIsCabinet(nullptr, 0, nullptr), FALSE);
}

// Every format check met while attaching, with the code it records.
TEST(FdiCopyAttach, FormatChecks) {
  auto image = [](CabSpec s) { return BuildCabinet(s); };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  // lay records where each CFFILE starts, so the last case can cut the image inside the third
  // entry's record.
  CabSpec base = ThreeFiles();
  CabLayout lay;
  BuildCabinet(base, &lay);
  CabSpec reserved = base;
  reserved.cbCFHeader = 100;
  CabSpec longPrev = base;
  longPrev.prev = {{std::string(256, 'p'), "d"}};
  CabSpec maxPrev = base;
  maxPrev.prev = {{std::string(255, 'p'), "d"}};
  CabSpec badName = base;
  badName.files[2].name = std::string(300, 'n');
  Bytes v12 = image(base);
  v12[24] = 2;
  Bytes sig = image(base);
  sig[3] = 'G';
  Bytes prevCut = image(maxPrev);
  prevCut.resize(36 + 100);  // the name read comes back short, without a NUL

  // Cut points: 38 falls inside the four bytes of reserve sizes after the 36-byte header, and 90
  // inside the 100-byte header reserve that starts at 40. A previous-cabinet name of 255 bytes is
  // accepted and one of 256 is corrupt.
  struct Case {
    const char* what;
    Bytes image;
    int erfOper;
    int erfType;
  } cases[] = {
      {"valid", image(base), FDIERROR_NONE, 0},
      {"short header", cut(image(base), 20), FDIERROR_NOT_A_CABINET, 0},
      {"signature", sig, FDIERROR_NOT_A_CABINET, 0},
      {"version 1.2", v12, FDIERROR_UNKNOWN_CABINET_VERSION, 0x0102},
      {"reserve sizes cut", cut(image(reserved), 38), FDIERROR_NOT_A_CABINET, 0},
      {"reserve area cut", cut(image(reserved), 90), FDIERROR_NOT_A_CABINET, 0},
      {"name of 255 bytes", image(maxPrev), FDIERROR_NONE, 0},
      {"name of 256 bytes", image(longPrev), FDIERROR_CORRUPT_CABINET, 0},
      {"name cut without NUL", prevCut, FDIERROR_CORRUPT_CABINET, 0},
      {"file name too long", image(badName), FDIERROR_CORRUPT_CABINET, 0},
      {"CFFILE cut", cut(image(base), lay.filePos[2] + 10), FDIERROR_CORRUPT_CABINET, 0},
  };
  for (const Case& c : cases) {
    Harness h;
    h.fs.files["t.cab"] = c.image;
    h.onNotify = [](T type, FDINOTIFICATION*) -> std::optional<INT_PTR> {
      if (type == fdintCOPY_FILE) return 0;  // the list alone is checked here
      return std::nullopt;
    };
    BOOL ok = h.Copy("t.cab");
    // Copy succeeds exactly when no error is expected, and every case, failing or not, must leave
    // no input handle open.
    EXPECT_EQ(ok, c.erfOper == FDIERROR_NONE) << c.what;
    EXPECT_EQ(h.erf.erfOper, c.erfOper) << c.what;
    EXPECT_EQ(h.erf.erfType, c.erfType) << c.what;
    EXPECT_EQ(h.fs.OpenInputCount(), 0) << c.what;
  }
  // A cabinet absent from MemoryFs fails as not found.
  Harness missing;
  EXPECT_FALSE(missing.Copy("none.cab"));
  EXPECT_EQ(missing.erf.erfOper, FDIERROR_CABINET_NOT_FOUND);
}

// With no notification callback FDICopy fails for a real context and a null one alike, before
// recording an error or opening the cabinet.
TEST(FdiCopy, NullArgumentsRecordNothing) {
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(ThreeFiles());
  char name[] = "t.cab";
  char path[] = "";
  EXPECT_FALSE(FDICopy(h.hfdi, name, path, 0, nullptr, nullptr, nullptr));
  EXPECT_FALSE(FDICopy(nullptr, name, path, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(h.erf.fError, FALSE);
  EXPECT_TRUE(h.fs.opens.empty());
}

// The path is prefixed to the name as given, so "dir/" and "t.cab" open "dir/t.cab". The walk is
// one cabinet-info, an enumerate, a copy and close for each of the three entries, and a closing
// enumerate.
TEST(FdiCopy, FullWalkNotifiesEveryEntry) {
  Harness h;
  CabSpec s = ThreeFiles();
  s.next = {{"next.cab", "disk 2"}};
  h.fs.files["dir/t.cab"] = BuildCabinet(s);
  ASSERT_TRUE(h.Copy("t.cab", "dir/"));
  EXPECT_EQ(h.Types(), (std::vector<T>{fdintCABINET_INFO, fdintENUMERATE, fdintCOPY_FILE,
                                       fdintCLOSE_FILE_INFO, fdintCOPY_FILE, fdintCLOSE_FILE_INFO,
                                       fdintCOPY_FILE, fdintCLOSE_FILE_INFO, fdintENUMERATE}));
  // The cabinet-info event names the next cabinet and its disk and hands back the path; setID and
  // iCabinet come from ThreeFiles.
  const Event& info = h.events[0];
  EXPECT_EQ(info.psz1, "next.cab");
  EXPECT_EQ(info.psz2, "disk 2");
  EXPECT_EQ(info.psz3, "dir/");
  EXPECT_EQ(info.setID, 0x1234);
  EXPECT_EQ(info.iCabinet, 2);
  // The opening enumerate carries iFolder 3 here, with three entries to come, and the closing one
  // 0; the steering test below keeps a walk going with a nonzero iFolder and ends it with 0.
  EXPECT_EQ(h.events[1].iFolder, 3);
  EXPECT_EQ(h.events[8].iFolder, 0);
  const Event& copyB = h.events[4];
  EXPECT_EQ(copyB.psz1, "b.txt");
  EXPECT_EQ(copyB.cb, 6);
  EXPECT_EQ(copyB.date, 3);
  EXPECT_EQ(copyB.time, 4);
  EXPECT_EQ(copyB.attribs, 1);
  EXPECT_EQ(h.Output("a.txt"), ToBytes("aaaa"));
  EXPECT_EQ(h.Output("b.txt"), ToBytes("bbbbbb"));
  EXPECT_EQ(h.Output("c.txt"), ToBytes("cc"));
  // The cabinet is opened twice in one copy, and both handles are closed by the end.
  EXPECT_EQ(h.fs.opens, (std::vector<std::string>{"dir/t.cab", "dir/t.cab"}));
  EXPECT_EQ(h.fs.OpenInputCount(), 0);
}

TEST(FdiCopy, EmptyCabinetReadsNoEntry) {
  Harness h;
  CabSpec s;
  h.fs.files["e.cab"] = BuildCabinet(s);
  ASSERT_TRUE(h.Copy("e.cab"));
  EXPECT_EQ(h.Types(), (std::vector<T>{fdintCABINET_INFO, fdintENUMERATE}));
  EXPECT_EQ(h.events[1].iFolder, 0);
}

TEST(FdiCopy, SteeringThroughEnumerate) {
  CabLayout lay;
  Bytes img = BuildCabinet(ThreeFiles(), &lay);
  {  // One entry per pass: cb names the position of the next CFFILE.
    Harness h;
    h.fs.files["t.cab"] = img;
    std::vector<int32_t> positions;
    h.onNotify = [&](T type, FDINOTIFICATION* n) -> std::optional<INT_PTR> {
      if (type == fdintENUMERATE) {
        positions.push_back(n->cb);
        // iFolder 1 on the first three enumerates reads one more entry each time; 0 on the fourth
        // ends the walk, so positions holds four values and the first three match the CFFILE
        // offsets from the layout.
        n->iFolder = positions.size() <= 3 ? 1 : 0;
        return 0;
      }
      if (type == fdintCOPY_FILE) return 0;
      return std::nullopt;
    };
    ASSERT_TRUE(h.Copy("t.cab"));
    ASSERT_EQ(positions.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(positions[i], static_cast<int32_t>(lay.filePos[i]));
  }
  {  // Jump straight to the second entry.
    Harness h;
    h.fs.files["t.cab"] = img;
    int enumerates = 0;
    h.onNotify = [&](T type, FDINOTIFICATION* n) -> std::optional<INT_PTR> {
      if (type != fdintENUMERATE) return std::nullopt;
      // Every enumerate also writes cb, moving the read to b.txt's record; with iFolder 1 only the
      // first time, exactly b.txt is copied before the walk ends.
      n->iFolder = enumerates++ == 0 ? 1 : 0;
      n->cb = static_cast<int32_t>(lay.filePos[1]);
      return 0;
    };
    ASSERT_TRUE(h.Copy("t.cab"));
    EXPECT_EQ(h.Types(), (std::vector<T>{fdintCABINET_INFO, fdintENUMERATE, fdintCOPY_FILE,
                                         fdintCLOSE_FILE_INFO, fdintENUMERATE}));
    EXPECT_EQ(h.events[2].psz1, "b.txt");
    EXPECT_EQ(h.Output("b.txt"), ToBytes("bbbbbb"));
  }
  {  // Never ending the walk reads past the list into the data.
    Harness h;
    h.fs.files["t.cab"] = img;
    h.onNotify = [&](T type, FDINOTIFICATION* n) -> std::optional<INT_PTR> {
      // iFolder stays 1 on every enumerate, so after c.txt the next record is read from the data
      // and the copy fails as corrupt.
      if (type == fdintENUMERATE) n->iFolder = 1;
      if (type == fdintCOPY_FILE) return 0;
      return type == fdintENUMERATE ? std::optional<INT_PTR>(0) : std::nullopt;
    };
    EXPECT_FALSE(h.Copy("t.cab"));
    EXPECT_EQ(h.erf.erfOper, FDIERROR_CORRUPT_CABINET);
  }
}

// Where the caller's -1 (or a seek it asked for) ends FDICopy.
TEST(FdiCopy, AbortsAndFailedSteering) {
  struct Case {
    const char* what;
    T abortAt;
    int32_t seekTo;  // used when abortAt is fdintENUMERATE and the answer is not -1
  } cases[] = {{"cabinet info", fdintCABINET_INFO, 0},
               {"enumerate", fdintENUMERATE, 0},
               {"copy file", fdintCOPY_FILE, 0},
               {"close file", fdintCLOSE_FILE_INFO, 0},
               {"bad seek", fdintENUMERATE, -100}};
  for (const Case& c : cases) {
    Harness h;
    h.fs.files["t.cab"] = BuildCabinet(ThreeFiles());
    // An answer of -1 at the chosen notification, or on enumerate a cb of -100 that cannot be
    // sought to, ends the copy as a user abort; the input is closed and that notification is the
    // last one recorded.
    h.onNotify = [&](T type, FDINOTIFICATION* n) -> std::optional<INT_PTR> {
      if (type != c.abortAt) return std::nullopt;
      if (c.seekTo != 0) {
        n->cb = c.seekTo;
        return 0;
      }
      return -1;
    };
    EXPECT_FALSE(h.Copy("t.cab")) << c.what;
    EXPECT_EQ(h.erf.erfOper, FDIERROR_USER_ABORT) << c.what;
    EXPECT_EQ(h.fs.OpenInputCount(), 0) << c.what;
    EXPECT_EQ(h.Types().back(), c.abortAt) << c.what;
  }
}

// Two folders exist, so index 5 gets neither a copy nor a partial-file notification while 0xFFFC
// is copied; 0xFFFD and 0xFFFF come as partial files and 0xFFFE as a normal copy.
TEST(FdiCopy, DecisionByFolderIndex) {
  CabSpec s;
  s.prev = {{"prev.cab", "prev disk"}};
  s.folders = {StoredFolder(ToBytes("0123456789")), StoredFolder(ToBytes("abcdefghij"))};
  s.files = {{"in0", 2, 0, 0},       {"in1", 2, 0, 1},       {"out5", 2, 0, 5},
             {"fffc", 2, 0, 0xFFFC}, {"prev", 2, 0, 0xFFFD}, {"next", 2, 0, 0xFFFE},
             {"both", 2, 0, 0xFFFF}};
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(s);
  h.onNotify = [](T type, FDINOTIFICATION*) -> std::optional<INT_PTR> {
    if (type == fdintCOPY_FILE || type == fdintPARTIAL_FILE) return 0;
    return std::nullopt;
  };
  ASSERT_TRUE(h.Copy("t.cab"));
  std::vector<std::pair<T, std::string>> seen;
  for (const Event& e : h.events) {
    if (e.type == fdintCOPY_FILE || e.type == fdintPARTIAL_FILE) seen.push_back({e.type, e.psz1});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<T, std::string>>{{fdintCOPY_FILE, "in0"},
                                                          {fdintCOPY_FILE, "in1"},
                                                          {fdintCOPY_FILE, "fffc"},
                                                          {fdintPARTIAL_FILE, "prev"},
                                                          {fdintCOPY_FILE, "next"},
                                                          {fdintPARTIAL_FILE, "both"}}));
  for (const Event& e : h.events) {
    // Each partial-file event names the previous cabinet and its disk from the header.
    if (e.type == fdintPARTIAL_FILE) {
      EXPECT_EQ(e.psz2, "prev.cab");
      EXPECT_EQ(e.psz3, "prev disk");
    }
  }
}

// An entry continued into the next cabinet is read from the cabinet's last folder: 3 bytes from
// offset 2 of "abcdefghij" give "cde".
TEST(FdiCopy, EntryContinuedToNextReadsLastFolder) {
  CabSpec s;
  s.folders = {StoredFolder(ToBytes("0123456789")), StoredFolder(ToBytes("abcdefghij"))};
  s.files = {{"next", 3, 2, 0xFFFE}};
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(s);
  ASSERT_TRUE(h.Copy("t.cab"));
  EXPECT_EQ(h.Output("next"), ToBytes("cde"));
}

// The close event reports attributes without bit 0x40 and gives cb 1 where that bit was set: 0x61
// closes as 0x21 with cb 1, 0x40 as 0x00 with cb 1, and 0x21 as 0x21 with cb 0. Each close hands
// back the handle the copy made, and a zero-length entry gets no write.
TEST(FdiCopy, CloseReportsExecSeparately) {
  CabSpec s;
  s.folders = {StoredFolder(ToBytes("xyz"))};
  s.files = {
      {"run", 3, 0, 0, 7, 8, 0x61}, {"empty", 0, 0, 0, 0, 0, 0x40}, {"plain", 1, 0, 0, 0, 0, 0x21}};
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(s);
  ASSERT_TRUE(h.Copy("t.cab"));
  std::vector<std::tuple<std::string, uint16_t, int32_t>> closes;
  for (const Event& e : h.events) {
    if (e.type == fdintCLOSE_FILE_INFO) {
      closes.emplace_back(e.psz1, e.attribs, e.cb);
      EXPECT_EQ(e.hf, h.outputOf[e.psz1]);
    }
  }
  EXPECT_EQ(closes, (std::vector<std::tuple<std::string, uint16_t, int32_t>>{
                        {"run", 0x21, 1}, {"empty", 0x00, 1}, {"plain", 0x21, 0}}));
  EXPECT_TRUE(h.Writes("empty").empty());
}

// Path and name are joined with nothing between them and the result is cut to 256 bytes: 200 path
// bytes leave room for 56 of the name, and a 300-byte path keeps 256 bytes of itself and none of
// the name. Each case opens once and fails as not found.
TEST(FdiCopyAttach, PathJoiningAndCutting) {
  struct Case {
    std::string path, name, opened;
  } cases[] = {
      {"dir", "a.cab", "dira.cab"},
      {"dir/", "a.cab", "dir/a.cab"},
      {std::string(200, 'p'), std::string(100, 'n'), std::string(200, 'p') + std::string(56, 'n')},
      {std::string(300, 'p'), "a.cab", std::string(256, 'p')},
  };
  for (const Case& c : cases) {
    Harness h;
    EXPECT_FALSE(h.Copy(c.name, c.path));
    EXPECT_EQ(h.erf.erfOper, FDIERROR_CABINET_NOT_FOUND);
    ASSERT_EQ(h.fs.opens.size(), 1u);
    EXPECT_EQ(h.fs.opens[0], c.opened);
  }
}

// The same context copies a.cab and then b.cab; a folder or data reserve size that differs from
// the first cabinet's fails with a reserve mismatch, while a different header reserve is accepted.
TEST(FdiCopyAttach, ReserveSizesAcrossCabinets) {
  CabSpec plain = ThreeFiles();
  struct Case {
    const char* what;
    uint16_t cbCFHeader;
    uint8_t cbCFFolder, cbCFData;
    int erfOper;
  } cases[] = {{"data reserve differs", 0, 0, 4, FDIERROR_RESERVE_MISMATCH},
               {"folder reserve differs", 0, 3, 0, FDIERROR_RESERVE_MISMATCH},
               {"header reserve differs", 20, 0, 0, FDIERROR_NONE}};
  for (const Case& c : cases) {
    Harness h;
    h.fs.files["a.cab"] = BuildCabinet(plain);
    CabSpec second = plain;
    second.cbCFHeader = c.cbCFHeader;
    second.cbCFFolder = c.cbCFFolder;
    second.cbCFData = c.cbCFData;
    h.fs.files["b.cab"] = BuildCabinet(second);
    ASSERT_TRUE(h.Copy("a.cab")) << c.what;
    EXPECT_EQ(h.Copy("b.cab"), c.erfOper == FDIERROR_NONE) << c.what;
    EXPECT_EQ(h.erf.erfOper, c.erfOper) << c.what;
  }
}

// A header reserve of the largest size, 65535 bytes of i*7 kept to eight bits, must reach the
// first decrypt call, the new-cabinet one, whole, and extraction must still reach c.txt.
TEST(FdiCopyAttach, LargeHeaderReserveReachesDecrypt) {
  CabSpec s = ThreeFiles();
  s.cbCFHeader = 65535;
  s.headerReserve.resize(65535);
  for (size_t i = 0; i < s.headerReserve.size(); ++i)
    s.headerReserve[i] = static_cast<uint8_t>(i * 7);
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(s);
  ASSERT_TRUE(h.Copy("t.cab", "", true));
  ASSERT_FALSE(h.decrypts.empty());
  EXPECT_EQ(h.decrypts[0].type, fdidtNEW_CABINET);
  EXPECT_EQ(h.decrypts[0].reserve, s.headerReserve);
  EXPECT_EQ(h.decrypts[0].setID, 0x1234);
  EXPECT_EQ(h.decrypts[0].iCabinet, 2);
  EXPECT_EQ(h.Output("c.txt"), ToBytes("cc"));
}

// With only a next cabinet and a 3-byte header reserve, the next names are still found and reach
// the cabinet-info event, while the copy event's previous names stay empty.
TEST(FdiCopyAttach, NextNamesWithoutPrevious) {
  CabSpec s = ThreeFiles();
  s.cbCFHeader = 3;
  s.next = {{"n.cab", "disk n"}};
  Harness h;
  h.fs.files["t.cab"] = BuildCabinet(s);
  h.onNotify = [](T type, FDINOTIFICATION*) -> std::optional<INT_PTR> {
    if (type == fdintCOPY_FILE) return 0;
    return std::nullopt;
  };
  ASSERT_TRUE(h.Copy("t.cab"));
  EXPECT_EQ(h.events[0].psz1, "n.cab");
  EXPECT_EQ(h.events[0].psz2, "disk n");
  EXPECT_EQ(h.events[2].psz2, "");  // szCabinetPrev
  EXPECT_EQ(h.events[2].psz3, "");  // szDiskPrev
}

}  // namespace
}  // namespace cabtest

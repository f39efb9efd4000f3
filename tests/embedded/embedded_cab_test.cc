/*
 * Tests that locate a cabinet embedded inside another file, decide whether it has the shape these
 * tests treat as infected, and extract the entry named like the host file. Each test writes bytes
 * to a temporary file and calls OpenEmbeddedCabinet to get a record; LooksInfected, ChooseEntry
 * and ExtractMatchingEntry then work on that record, and CloseEmbeddedCabinet must follow every
 * successful open. Cabinet I/O goes through CabOpen, CabSeek, CabRead and CabClose on two slots
 * owned by the record, reached through a handle name that encodes the record's address. Anything
 * the code prints to stdout is captured and compared, and an empty capture means the search stayed
 * silent.
 */
#include "embedded/embedded_cab.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "tests/support/cab_builder.h"
#include "tests/support/infected_files.h"
#include "tests/support/temp_dir.h"

using testing_fs::InfectedSpec;
using testing_fs::Pattern;
using testing_fs::ReadFile;
using testing_fs::TempDir;
using testing_fs::WriteFile;

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order; an empty list gives an empty vector.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Builds an infected-shaped cabinet whose host entry holds hostSize pattern bytes generated with
// seed 1, so an extraction can be checked against Pattern(hostSize, 1).
Bytes SmallCabinet(const std::string& host = "app.exe", size_t hostSize = 100) {
  InfectedSpec desc;
  desc.hostName = host;
  desc.host = Pattern(hostSize, 1);
  return cabtest::BuildCabinet(testing_fs::InfectedCabinet(desc));
}

// Opens `bytes` written to a file; returns the cabinet offset found (0 for
// none) and what was printed.
struct OpenResult {
  // 1 when OpenEmbeddedCabinet succeeded, 0 otherwise.
  int ok = 0;
  int64_t cabOffset = 0;
  int entryCount = 0;
  std::string printed;
};

// Points descriptor 1 at a fresh temporary file while body runs, then restores it and returns what
// was written. stdout is flushed before the switch and after body, so buffered text lands in the
// right file. Without the second flush, output from body could surface after the restore and
// escape the capture.
std::string CaptureStdout(const std::function<void()>& body) {
  fflush(stdout);
  char name[] = "/dev/shm/kdc-stdout-XXXXXX";
  int fd = mkstemp(name);
  int saved = dup(1);
  dup2(fd, 1);
  body();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fd);
  std::string text;
  for (uint8_t b : ReadFile(name)) text.push_back(static_cast<char>(b));
  unlink(name);
  return text;
}

// Each call overwrites the same file.bin in dir. The record's fields are copied inside the capture
// before the record is closed, so nothing reads it once CloseEmbeddedCabinet has run.
OpenResult OpenBytes(const TempDir& dir, const Bytes& bytes) {
  std::string path = dir / "file.bin";
  WriteFile(path, bytes);
  OpenResult r;
  r.printed = CaptureStdout([&] {
    EmbeddedCab* record = nullptr;
    r.ok = OpenEmbeddedCabinet(path.c_str(), &record);
    if (record != nullptr) {
      r.cabOffset = record->cabOffset;
      r.entryCount = record->entryCount;
      CloseEmbeddedCabinet(record);
    }
  });
  return r;
}

TEST(HandleName, EncodesTheRecordAddressInLetters) {
  char name[HANDLE_NAME_SIZE];
  BuildHandleName(reinterpret_cast<const EmbeddedCab*>(uintptr_t{0x3A2F18}), name);
  EXPECT_STREQ(name, "DKCPBI?");
  BuildHandleName(reinterpret_cast<const EmbeddedCab*>(~uintptr_t{0}), name);
  EXPECT_EQ(std::string(name), std::string(2 * sizeof(uintptr_t), 'P') + "?");
}

TEST(CabOpenRule, DecodesTheNameAndHandsOutTwoSlots) {
  EmbeddedCab record;
  memset(&record, 0, sizeof(record));
  // Both slots must point back at the record, because CabOpen returns the slot addresses as
  // handles.
  record.headerSlot.owner = record.dataSlot.owner = &record;
  record.dataSlot.pos = 77;
  char handle[HANDLE_NAME_SIZE];
  BuildHandleName(&record, handle);
  std::string joined = std::string(handle) + "ABCD/dir/app.exe";  // letters after "?" are ignored

  // The first open hands out the header slot and the second hands out the data slot. A third open
  // fails while both slots are still out.
  INT_PTR first = CabOpen(joined.data(), 0x8000, 0x180);
  INT_PTR second = CabOpen(joined.data(), 0x8000, 0x180);
  EXPECT_EQ(first, reinterpret_cast<INT_PTR>(&record.headerSlot));
  EXPECT_EQ(second, reinterpret_cast<INT_PTR>(&record.dataSlot));
  EXPECT_EQ(record.dataSlot.pos, 77);           // the data slot keeps its position
  EXPECT_EQ(CabOpen(joined.data(), 0, 0), -1);  // a third open while both are out

  // A position set before the close shows that reopening the header slot resets it to 0 and
  // switches it to view mode.
  record.headerSlot.pos = 500;
  EXPECT_EQ(CabClose(first), 0);
  EXPECT_EQ(CabOpen(joined.data(), 0, 0), first);
  EXPECT_EQ(record.headerSlot.pos, 0);
  EXPECT_EQ(record.headerSlot.view, 1);

  // Each of these must fail: '?' at the front, letters that encode no open record, an empty name,
  // non-ASCII bytes, and a name without '?'.
  for (std::string bad : {std::string("?DKCPBI"), std::string("AAAA?x"), std::string(""),
                          std::string("\x81\x82"), std::string("Qabc")}) {
    EXPECT_EQ(CabOpen(bad.data(), 0, 0), -1) << bad;
  }
}

TEST(ViewMode, SeeksAreRelativeToTheCabinetAndReadsStopAtTheFileEnd) {
  TempDir dir;
  Bytes content = Pattern(1000, 3);
  WriteFile(dir / "f", content);
  EmbeddedCab record;
  memset(&record, 0, sizeof(record));
  // In view mode, every position is relative to byte 100 of the file, so the 1000-byte file looks
  // 900 bytes long.
  record.cabOffset = 100;
  record.dataSlot.owner = &record;
  record.dataSlot.fd = PlatformOpenRead((dir / "f").c_str());
  record.dataSlot.view = 1;
  INT_PTR hf = reinterpret_cast<INT_PTR>(&record.dataSlot);

  // Seeking to 100 from the start puts the file at byte 200, and -40 from there gives 60. The read
  // after that takes content[160], which is the cabinet offset 100 plus 60.
  EXPECT_EQ(CabSeek(hf, 100, 0), 100);
  EXPECT_EQ(CabSeek(hf, -40, 1), 60);
  uint8_t buf[8];
  EXPECT_EQ(CabRead(hf, buf, 8), 8u);
  EXPECT_EQ(0, memcmp(buf, &content[160], 8));
  // An origin of 7 leaves the position where it was and returns it: 60 plus the 8 bytes just read
  // gives 68.
  EXPECT_EQ(CabSeek(hf, 0, 7), 68);
  EXPECT_EQ(CabSeek(hf, 0, 2), 900);
  EXPECT_EQ(CabSeek(hf, -1000, 2), -1);  // before the cabinet's first byte

  // Seeking past the end is allowed and keeps its position, but reads return nothing there. From
  // 895, a read of 8 gets only the 5 bytes left before 900.
  EXPECT_EQ(CabSeek(hf, 5000, 0), 5000);
  EXPECT_EQ(CabRead(hf, buf, 8), 0u);
  EXPECT_EQ(CabSeek(hf, 0, 1), 5000);
  EXPECT_EQ(CabSeek(hf, 895, 0), 895);
  EXPECT_EQ(CabRead(hf, buf, 8), 5u);
  PlatformClose(record.dataSlot.fd);
}

TEST(Locator, FindsTheFirstAcceptedCabinetAfterOffsetZero) {
  TempDir dir;
  Bytes cab = SmallCabinet();
  Bytes badVersion = cab;
  badVersion[24] = 0x04;  // version 1.4
  struct Case {
    const char* what;
    Bytes file;
    int64_t expectedOffset;  // 0: none
  };
  // An expected offset of 0 also means the file itself is a cabinet. A cabinet that starts at
  // offset 0 is never reported, so the search only accepts cabinets after the first byte.
  const Case cases[] = {
      {"cabinet after one byte", Concat({Bytes{0x4D}, cab}), 1},
      {"signature straddling the first 4096 bytes", Concat({Pattern(4094, 1), cab}), 4094},
      {"far into the file", Concat({Pattern(200000, 2), cab, Pattern(5000, 3)}), 200000},
      // Around the 1 MiB pieces the file is read in: the version word, or the
      // signature itself, lies across two reads.
      {"version word across two reads", Concat({Pattern((1 << 20) - 20, 2), cab}), (1 << 20) - 20},
      {"signature across two reads", Concat({Pattern((1 << 20) - 2, 2), cab}), (1 << 20) - 2},
      {"unsupported version first", Concat({Pattern(10, 4), badVersion, Pattern(3, 5), cab}),
       static_cast<int64_t>(10 + badVersion.size() + 3)},
      {"two cabinets: the lower", Concat({Pattern(50, 6), cab, cab}), 50},
      {"the file is itself a cabinet", cab, 0},
      {"a cabinet at 0 and one after the first chunk", Concat({cab, Pattern(5000, 7), cab}),
       static_cast<int64_t>(cab.size() + 5000)},
      {"a signature without a header", Concat({Pattern(100, 8), cabtest::ToBytes("MSCF")}), 0},
      {"no signature", Pattern(70000, 9), 0},
  };
  for (const Case& c : cases) {
    OpenResult r = OpenBytes(dir, c.file);
    EXPECT_EQ(r.cabOffset, c.expectedOffset) << c.what;
    // The search prints nothing whether or not it finds a cabinet, and every accepted cabinet here
    // lists two entries.
    EXPECT_EQ(r.ok, c.expectedOffset != 0 ? 1 : 0) << c.what;
    EXPECT_EQ(r.printed, "") << c.what;
    if (r.ok) {
      EXPECT_EQ(r.entryCount, 2) << c.what;
    }
  }
  // Every position within the blocks the scan compares at once, behind a
  // signature of another version.
  Bytes decoy = cabtest::ToBytes("MSCF");
  // A 26-byte header with the signature and an unaccepted version. The real cabinet after it must
  // still be found.
  decoy.resize(26, 0xEE);
  decoy[24] = 0x04;
  decoy[25] = 0x01;
  // Shifting the decoy by 1000+k bytes and the gap by k%7 bytes moves both across every alignment
  // of the blocks the scan compares at once.
  for (size_t k = 0; k < 80; k++) {
    Bytes file = Concat({Pattern(1000 + k, 10), decoy, Pattern(k % 7, 11), cab});
    OpenResult r = OpenBytes(dir, file);
    EXPECT_EQ(r.cabOffset, static_cast<int64_t>(file.size() - cab.size())) << k;
  }
  // Files of 0 to 4 bytes, from nothing up to the bare signature, are rejected without printing
  // anything.
  for (size_t n = 0; n <= 4; n++) {
    Bytes tiny = cabtest::ToBytes("MSCF");
    tiny.resize(n);
    OpenResult r = OpenBytes(dir, tiny);
    EXPECT_EQ(r.ok, 0) << n;
    EXPECT_EQ(r.printed, "") << n;
  }
}

// File offsets are 64-bit: a cabinet beyond 4 GiB (sparse file) is found and
// its host extracted.
TEST(Locator, FindsACabinetBeyondFourGibibytes) {
  TempDir dir;
  std::string path = dir / "huge.exe";
  Bytes cab = SmallCabinet("huge.exe", 5000);
  // 12345 bytes past 4 GiB, so any 32-bit truncation of the offset would point somewhere else.
  const int64_t offset = (int64_t{1} << 32) + 12345;
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // pwrite at that offset leaves a hole before the cabinet. If the file system cannot hold the
  // file, the test is skipped rather than failed.
  if (pwrite(fd, cab.data(), cab.size(), offset) != static_cast<ssize_t>(cab.size())) {
    close(fd);
    GTEST_SKIP() << "the file system refuses a sparse file of this size";
  }
  close(fd);
  EmbeddedCab* record = nullptr;
  ASSERT_EQ(OpenEmbeddedCabinet(path.c_str(), &record), 1);
  EXPECT_EQ(record->cabOffset, offset);
  EXPECT_EQ(LooksInfected(record, path.c_str()), 1);
  std::string out = dir / "out";
  EXPECT_EQ(ExtractMatchingEntry(record, path.c_str(), out.c_str()), 1);
  CloseEmbeddedCabinet(record);
  EXPECT_EQ(ReadFile(out), Pattern(5000, 1));
}

// The holes of sparse files read as zeros and are skipped, wherever the
// pieces the file is read in end.
TEST(Locator, SkipsTheHolesOfSparseFiles) {
  TempDir dir;
  Bytes cab = SmallCabinet("s.exe", 3000);
  const int64_t kGiB = int64_t{1} << 30, kPiece = 1 << 20;
  Bytes endsInZeros = Pattern(kPiece, 2);
  // A 1 MiB piece whose last 100 bytes are zero, so the hole that follows continues a run of
  // zeros.
  std::fill(endsInZeros.end() - 100, endsInZeros.end(), 0);
  // The signature sits in the last bytes of the first piece, with zeros after it, so no header can
  // follow it there.
  Bytes signatureBeforeHole = Concat({Pattern(kPiece - 10, 3), cabtest::ToBytes("MSCF")});
  signatureBeforeHole.resize(kPiece, 0);
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, Bytes>> writes;
    int64_t expectedOffset;
  };
  const Case cases[] = {
      {"a hole first", {{8 * kGiB + 1, cab}}, 8 * kGiB + 1},
      {"a piece ending in zeros, then a hole",
       {{0, endsInZeros}, {2 * kGiB + 77, cab}},
       2 * kGiB + 77},
      {"a signature just before a hole", {{0, signatureBeforeHole}, {3 * kGiB, cab}}, 3 * kGiB},
      {"data between holes",
       {{0, Bytes{1}}, {kGiB + 5, Pattern(5000, 4)}, {5 * kGiB - 3, cab}},
       5 * kGiB - 3},
      {"a cabinet ending where a hole starts", {{kPiece - 2, cab}}, kPiece - 2},
      {"nothing but holes and zeros", {{kGiB, Bytes(100, 0)}}, 0},
  };
  for (const Case& c : cases) {
    std::string path = dir / "sparse.exe";
    // Removing the file first means each case starts from an empty sparse file, with nothing left
    // over from the case before.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    bool written = true;
    for (const auto& [offset, bytes] : c.writes) {
      written = written && pwrite(fd, bytes.data(), bytes.size(), offset) ==
                               static_cast<ssize_t>(bytes.size());
    }
    // Extending the file to 16 GiB makes it end in a hole after the last write.
    written = written && ftruncate(fd, 16 * kGiB) == 0;
    close(fd);
    // GTEST_SKIP returns from the whole test, so the remaining cases are skipped too.
    if (!written) GTEST_SKIP() << "the file system refuses sparse files of this size";
    EmbeddedCab* record = nullptr;
    EXPECT_EQ(OpenEmbeddedCabinet(path.c_str(), &record), c.expectedOffset != 0 ? 1 : 0) << c.what;
    EXPECT_EQ(record != nullptr ? record->cabOffset : 0, c.expectedOffset) << c.what;
    CloseEmbeddedCabinet(record);
  }
}

TEST(OpenEmbeddedCabinet, ReportsFilesThatCannotBeOpenedOrListed) {
  TempDir dir;
  std::string missing = dir / "missing.exe";
  std::string printed = CaptureStdout([&] {
    // The record pointer starts out non-null so the test can see that a failed open sets it to
    // nullptr.
    EmbeddedCab* record = reinterpret_cast<EmbeddedCab*>(1);
    EXPECT_EQ(OpenEmbeddedCabinet(missing.c_str(), &record), 0);
    EXPECT_EQ(record, nullptr);
  });
  EXPECT_EQ(printed, "Error opening file " + missing + "\n");

  // A cabinet whose file list is damaged fails its enumerate pass.
  InfectedSpec desc;
  desc.hostName = "app.exe";
  cabtest::CabSpec cab = testing_fs::InfectedCabinet(desc);
  // A 400-character name without its terminating NUL damages the file list. The open prints its
  // error and returns 0.
  cab.files[0].nameNul = false;
  cab.files[0].name = std::string(400, 'x');
  OpenResult r = OpenBytes(dir, Concat({Bytes{1, 2, 3}, cabtest::BuildCabinet(cab)}));
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.printed, "Error opening file " + (dir / "file.bin") + "\n");
}

TEST(Detection, NeedsOneFolderTwoEntriesAndOneNamedLikeTheFile) {
  TempDir dir;
  struct Case {
    const char* what;
    int folders;
    int files;
    std::string path;
    std::vector<std::string> names;
    int expected;
  };
  // The rule these cases check is one folder, exactly two entries, and one non-empty entry name
  // that ends the path, compared without regard to case. Any ending counts here, even one inside a
  // path component.
  const Case cases[] = {
      {"the infection's shape", 1, 2, "C/dir/HOST.EXE", {"x.dll", "host.exe"}, 1},
      {"suffix without separator", 1, 2, "dir/host.exe", {"ost.exe", "x"}, 1},
      {"name equal to the whole path", 1, 2, "host.exe", {"a", "host.exe"}, 1},
      {"an empty name matches nothing", 1, 2, "whatever", {"", "x"}, 0},
      {"two rows end the path", 1, 2, "dir/data.exe", {"a.exe", "data.exe"}, 1},
      {"no entry named like the file", 1, 2, "dir/host.exe", {"a.exe", "b.exe"}, 0},
      {"name longer than the path", 1, 2, "t.exe", {"host.exe", "b"}, 0},
      {"two folders", 2, 2, "host.exe", {"host.exe", "b"}, 0},
      {"one entry", 1, 1, "host.exe", {"host.exe"}, 0},
      {"three entries", 1, 3, "host.exe", {"host.exe", "b", "c"}, 0},
  };
  for (const Case& c : cases) {
    cabtest::CabSpec cab;
    for (int i = 0; i < c.folders; i++)
      cab.folders.push_back(cabtest::StoredFolder(Pattern(64, 1)));
    for (int i = 0; i < c.files; i++) {
      cabtest::FileSpec f;
      f.name = c.names[static_cast<size_t>(i)];
      f.cbFile = 8;
      cab.files.push_back(f);
    }
    std::string path = dir / "f";
    WriteFile(path, Concat({Bytes{7}, cabtest::BuildCabinet(cab)}));
    EmbeddedCab* record = nullptr;
    ASSERT_EQ(OpenEmbeddedCabinet(path.c_str(), &record), 1) << c.what;
    EXPECT_EQ(LooksInfected(record, c.path.c_str()), c.expected) << c.what;
    CloseEmbeddedCabinet(record);
  }
}

TEST(EntryChoice, AWholeLastComponentWinsOverAMereEnding) {
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> names;
    int32_t expected;
  };
  // ChooseEntry returns the row index, or -1 when no row fits. A name that ends the path on whole
  // components, compared without regard to case, beats a name that ends it partway through a
  // component. Among rows of the same kind, the earlier row wins, and empty names are never
  // chosen.
  const Case cases[] = {
      {"the name of the file wins, listed second", "d/data.exe", {"a.exe", "data.exe"}, 1},
      {"the name of the file wins, listed first", "d/data.exe", {"DATA.EXE", "a.exe"}, 0},
      {"the whole path", "data.exe", {"a.exe", "data.exe"}, 1},
      {"whole components beyond the last", "c/d/data.exe", {"ta.exe", "d/data.exe"}, 1},
      {"among equals the earlier", "d/data.exe", {"data.exe", "data.exe"}, 0},
      {"among mere endings the earlier", "d/data.exe", {"ta.exe", "a.exe"}, 0},
      {"an empty name first", "d/x.exe", {"", "x.exe"}, 1},
      {"only empty names", "d/x.exe", {"", ""}, -1},
      {"an ending inside a component is a mere ending", "d/xdata.exe", {"data.exe", "a.exe"}, 0},
      {"no row ends the path", "d/x.exe", {"y.exe", "d/x.ex"}, -1},
  };
  for (const Case& c : cases) {
    EntryInfo rows[2];
    memset(rows, 0, sizeof(rows));
    // snprintf cuts each name to the size of the row's buffer and keeps the terminating NUL.
    for (size_t i = 0; i < 2; i++)
      snprintf(rows[i].name, sizeof(rows[i].name), "%s", c.names[i].c_str());
    EmbeddedCab record;
    memset(&record, 0, sizeof(record));
    record.entries = rows;
    record.entryCount = 2;
    EXPECT_EQ(ChooseEntry(&record, c.path.c_str()), c.expected) << c.what;
  }
}

// A folder holding hostA then hostB, listed under the given names in the
// given order (the list order may differ from the folder order).
cabtest::CabSpec TwoEntryCab(const Bytes& hostA, const std::string& nameA, const Bytes& hostB,
                             const std::string& nameB, bool bListedFirst) {
  cabtest::CabSpec cab;
  cab.folders.push_back(cabtest::StoredFolder(Concat({hostA, hostB})));
  cabtest::FileSpec a;
  a.name = nameA;
  a.cbFile = static_cast<uint32_t>(hostA.size());
  cabtest::FileSpec b;
  b.name = nameB;
  b.cbFile = static_cast<uint32_t>(hostB.size());
  // hostB starts right where hostA ends inside the folder's data. bListedFirst only swaps the
  // order of the list and leaves the data layout alone.
  b.uoffFolderStart = a.cbFile;
  cab.files =
      bListedFirst ? std::vector<cabtest::FileSpec>{b, a} : std::vector<cabtest::FileSpec>{a, b};
  return cab;
}

Bytes InFile(const cabtest::CabSpec& cab) {
  // Two leading bytes place the cabinet at offset 2, because a cabinet at offset 0 is not
  // reported.
  return Concat({Bytes{9, 9}, cabtest::BuildCabinet(cab)});
}

TEST(Extraction, TakesTheRowNamingTheFileIntoANewFile) {
  TempDir dir;
  Bytes host = Pattern(40000, 5), body = Pattern(300, 6);
  testing_fs::MakeDirs(dir / "c/dir");
  std::string path = dir / "c/dir/data.exe";
  for (bool bodyFirst : {true, false}) {
    // "a.exe" (the other body) also ends the path.
    WriteFile(path, InFile(TwoEntryCab(host, "data.exe", body, "a.exe", bodyFirst)));
    EmbeddedCab* record = nullptr;
    ASSERT_EQ(OpenEmbeddedCabinet(path.c_str(), &record), 1);
    EXPECT_EQ(LooksInfected(record, path.c_str()), 1);
    std::string out = dir / (bodyFirst ? "out1" : "out2");
    EXPECT_EQ(ExtractMatchingEntry(record, path.c_str(), out.c_str()), 1) << bodyFirst;
    CloseEmbeddedCabinet(record);
    // The extraction takes the entry named exactly like the file, whichever position it is listed
    // in. "a.exe" is only a partial ending of the path.
    EXPECT_EQ(ReadFile(out), host) << bodyFirst;
    // The extraction's descriptor must be closed again once it returns.
    EXPECT_EQ(g_extractFd, -1);
  }

  // An empty name is never taken, wherever it is listed, and a file whose
  // only other row does not match yields nothing.
  for (const char* other : {"data.exe", "b.exe"}) {
    // The empty name is listed first. Only "data.exe" matches the path, and "b.exe" leaves nothing
    // to detect or extract.
    WriteFile(path, InFile(TwoEntryCab(host, other, body, "", true)));
    EmbeddedCab* record = nullptr;
    ASSERT_EQ(OpenEmbeddedCabinet(path.c_str(), &record), 1);
    bool matches = strcmp(other, "data.exe") == 0;
    EXPECT_EQ(LooksInfected(record, path.c_str()), matches ? 1 : 0) << other;
    std::string out = dir / "out3";
    EXPECT_EQ(ExtractMatchingEntry(record, path.c_str(), out.c_str()), matches ? 1 : 0) << other;
    CloseEmbeddedCabinet(record);
    EXPECT_EQ(testing_fs::Exists(out), matches) << other;
    if (matches) {
      EXPECT_EQ(ReadFile(out), host);
    }
    unlink(out.c_str());
  }

  // An output name that exists is left untouched.
  cabtest::CabSpec cab = TwoEntryCab(host, "data.exe", body, "a.exe", true);
  WriteFile(path, InFile(cab));
  EmbeddedCab* record = nullptr;
  WriteFile(dir / "taken", "keep");
  ASSERT_EQ(OpenEmbeddedCabinet(path.c_str(), &record), 1);
  // Extraction returns 0 and does not overwrite a file that already exists at the output path.
  EXPECT_EQ(ExtractMatchingEntry(record, path.c_str(), (dir / "taken").c_str()), 0);
  CloseEmbeddedCabinet(record);
  EXPECT_EQ(ReadFile(dir / "taken"), Bytes({'k', 'e', 'e', 'p'}));

  // A failed extraction removes its partial output.
  cab.folders[0].blocks[1].csum = cabtest::Csum::kWrong;
  WriteFile(path, InFile(cab));
  ASSERT_EQ(OpenEmbeddedCabinet(path.c_str(), &record), 1);
  std::string partial = dir / "partial";
  EXPECT_EQ(ExtractMatchingEntry(record, path.c_str(), partial.c_str()), 0);
  CloseEmbeddedCabinet(record);
  EXPECT_FALSE(testing_fs::Exists(partial));
}

}  // namespace

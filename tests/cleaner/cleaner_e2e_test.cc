// The program as users run it: trees made in a scratch directory, the
// program's standard output compared exactly, the files compared byte for
// byte afterwards.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/infected_files.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

using testing_fs::AfterBanner;
using testing_fs::Exists;
using testing_fs::InfectedFile;
using testing_fs::InfectedSpec;
using testing_fs::ListDir;
using testing_fs::Pattern;
using testing_fs::ProgramOptions;
using testing_fs::ProgramResult;
using testing_fs::ReadFile;
using testing_fs::RunCleanerProgram;
using testing_fs::TempDir;
using testing_fs::WriteFile;

namespace {

using Bytes = std::vector<uint8_t>;

class CleanerProgram : public ::testing::Test {
 protected:
  // Runs in the scratch tree with TMP set to a directory of its own, and
  // checks what every run must do.
  ProgramResult Run(const std::vector<std::string>& args, ProgramOptions options = {}) {
    if (options.cwd.empty()) options.cwd = root.path();
    if (options.env.find("TMP") == options.env.end()) options.env["TMP"] = tmp.path();
    ProgramResult r = RunCleanerProgram(args, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r;
  }
  // Writes an infected file whose host entry is named after the file.
  Bytes Infect(const std::string& relPath, const Bytes& host, InfectedSpec desc = {}) {
    desc.hostName = relPath.substr(relPath.find_last_of('/') + 1);
    desc.host = host;
    Bytes file = InfectedFile(desc);
    WriteFile(root / relPath, file);
    return file;
  }
  void ExpectCleaned(const std::string& relPath, const Bytes& host, const Bytes& infected) {
    EXPECT_EQ(ReadFile(root / relPath), host) << relPath;
    EXPECT_EQ(ReadFile(root / (relPath + ".org")), infected) << relPath;
  }
  static std::string Cleaned(const std::string& p) {
    return "Cleaning file " + p + "\nFile " + p + " cleaned, backup was saved as " + p + ".org\n";
  }

  TempDir root;
  TempDir tmp;
};

TEST_F(CleanerProgram, WithoutArgumentsPrintsBannerAndUsageOnly) {
  ProgramResult r = Run({});
  EXPECT_EQ(AfterBanner(r.out),
            "Usage:   \"KelvaroDurnapOCleaner.exe <filename or directory> <filename or "
            "directory> ... \"\n");
}

TEST_F(CleanerProgram, ArgumentsThatCannotBeScannedAreReportedInOrder) {
  WriteFile(root / "clean.exe", Pattern(5000, 1));
  testing_fs::MakeDirs(root / "dir");
  ProgramResult r = Run({"clean.exe", "missing.exe", "*.exe", "dir", "also/missing"});
  EXPECT_EQ(AfterBanner(r.out),
            "Processing ...\n"
            "Error: Can't scan missing.exe\n"
            "Error: Can't scan *.exe\n"
            "Error: Can't scan also/missing\n"
            "Durnap.O not found.\n");
}

TEST_F(CleanerProgram, CleansAnInfectedFileAndKeepsTheBackup) {
  Bytes host = Pattern(70000, 2);  // three stored blocks
  Bytes infected = Infect("app.exe", host);
  ProgramResult r = Run({"app.exe"});
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\n" + Cleaned("app.exe"));
  ExpectCleaned("app.exe", host, infected);
  EXPECT_TRUE(ListDir(tmp.path()).empty());
}

// Entries are matched by a case-insensitive suffix of the path; the host
// may stand first or second; a host of size 0 gives an empty file. An entry
// named like the whole file wins over an earlier one that only ends its name.
TEST_F(CleanerProgram, ChoosesTheEntryNamedLikeTheFile) {
  struct Case {
    std::string file;
    std::string entry;
    bool hostFirst;
    size_t hostSize;
    std::string companion = "zz-not-matching";
  };
  const Case cases[] = {
      {"first.exe", "first.exe", true, 1000},   {"second.exe", "second.exe", false, 1000},
      {"Upper.EXE", "upper.exe", false, 40000}, {"suffix.exe", "fix.exe", true, 10},
      {"empty.exe", "EMPTY.exe", false, 0},     {"data.exe", "data.exe", false, 500, "a.exe"},
  };
  std::vector<std::string> args;
  std::string expected = "Processing ...\n";
  std::vector<Bytes> hosts, files;
  for (const Case& c : cases) {
    InfectedSpec desc;
    desc.hostName = c.entry;
    desc.hostFirst = c.hostFirst;
    desc.host = Pattern(c.hostSize, static_cast<uint32_t>(c.hostSize + c.file.size()));
    desc.companionName = c.companion;
    hosts.push_back(desc.host);
    files.push_back(InfectedFile(desc));
    WriteFile(root / c.file, files.back());
    args.push_back(c.file);
    expected += Cleaned(c.file);
  }
  ProgramResult r = Run(args);
  EXPECT_EQ(AfterBanner(r.out), expected);
  for (size_t i = 0; i < args.size(); i++) ExpectCleaned(args[i], hosts[i], files[i]);
  EXPECT_TRUE(ListDir(tmp.path()).empty());
}

TEST_F(CleanerProgram, WalksDepthFirstPassingOverBackupsAndLinks) {
  testing_fs::MakeDirs(root / "tree/m/deep");
  testing_fs::MakeDirs(root / "tree/old.org");
  testing_fs::MakeDirs(root / "elsewhere");
  Bytes h1 = Pattern(100, 1), h2 = Pattern(200, 2), h3 = Pattern(300, 3), h4 = Pattern(400, 4);
  Bytes h5 = Pattern(500, 5), h6 = Pattern(600, 6);
  Bytes f1 = Infect("tree/a.exe", h1);
  Bytes f2 = Infect("tree/m/deep/x.exe", h2);
  Bytes f3 = Infect("tree/z.exe", h3);
  Bytes f4 = Infect("tree/k.exe.ORG", h4);  // case differs: examined
  Bytes f5 = Infect("tree/.org", h5);       // exactly ".org": examined
  Bytes f6 = Infect("tree/old.org/y.exe", h6);
  Bytes skipped = Infect("tree/s.exe.org", Pattern(50, 7));
  Bytes outside = Infect("elsewhere/l.exe", Pattern(60, 8));
  ASSERT_EQ(symlink("../elsewhere/l.exe", (root / "tree/link.exe").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere", (root / "tree/linkdir").c_str()), 0);

  ProgramResult r = Run({"tree"});
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\n" + Cleaned("tree/.org") + Cleaned("tree/a.exe") +
                                    Cleaned("tree/k.exe.ORG") + Cleaned("tree/m/deep/x.exe") +
                                    Cleaned("tree/old.org/y.exe") + Cleaned("tree/z.exe"));
  ExpectCleaned("tree/a.exe", h1, f1);
  ExpectCleaned("tree/m/deep/x.exe", h2, f2);
  ExpectCleaned("tree/z.exe", h3, f3);
  ExpectCleaned("tree/k.exe.ORG", h4, f4);
  ExpectCleaned("tree/.org", h5, f5);
  ExpectCleaned("tree/old.org/y.exe", h6, f6);
  EXPECT_EQ(ReadFile(root / "tree/s.exe.org"), skipped);
  EXPECT_EQ(ReadFile(root / "elsewhere/l.exe"), outside);
  EXPECT_FALSE(Exists(root / "elsewhere/l.exe.org"));
  EXPECT_FALSE(Exists(root / "tree/link.exe.org"));

  // A ".org" file named on the command line is examined like any other.
  Bytes direct = Infect("direct.exe.org", h1);
  r = Run({"direct.exe.org"});
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\n" + Cleaned("direct.exe.org"));
}

// Reads `name` in the directory reached from `top` through `parts` (paths
// longer than the system's limit cannot be opened whole).
Bytes ReadBelow(const std::string& top, const std::vector<std::string>& parts,
                const std::string& name) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& part : parts) {
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  Bytes bytes;
  int f = openat(fd, name.c_str(), O_RDONLY);
  close(fd);
  if (f < 0) return Bytes{'?'};
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = read(f, buffer, sizeof(buffer))) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  close(f);
  return bytes;
}

// The walk has no path-length limit: 17 levels of 250-character names, the
// deepest file's path far beyond 4096 bytes, are walked and cleaned.
TEST_F(CleanerProgram, PathsOfAnyLengthAreWalked) {
  testing_fs::MakeDirs(root / "deep");
  Bytes shallowHost = Pattern(10, 1);
  Bytes shallow = Infect("deep/s.exe", shallowHost);
  InfectedSpec desc;
  desc.hostName = "x.exe";
  desc.host = Pattern(10, 2);
  Bytes deepFile = InfectedFile(desc);
  int fd = open((root / "deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string part(250, 'p');
  std::vector<int> fds{fd};
  for (int level = 0; level < 17; level++) {
    ASSERT_EQ(mkdirat(fds.back(), part.c_str(), 0755), 0);
    int next = openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    fds.push_back(next);
  }
  int f = openat(fds.back(), "x.exe", O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(write(f, deepFile.data(), deepFile.size()), static_cast<ssize_t>(deepFile.size()));
  close(f);
  for (int d : fds) close(d);

  ProgramResult r = Run({"deep"});
  std::string deepPath = "deep/";
  for (int level = 0; level < 17; level++) deepPath += part + "/";
  deepPath += "x.exe";
  ASSERT_GT(deepPath.size(), 4096u);
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\n" + Cleaned(deepPath) + Cleaned("deep/s.exe"));
  ExpectCleaned("deep/s.exe", shallowHost, shallow);
  std::vector<std::string> parts(17, part);
  EXPECT_EQ(ReadBelow(root / "deep", parts, "x.exe"), desc.host);
  EXPECT_EQ(ReadBelow(root / "deep", parts, "x.exe.org"), deepFile);
}

// Every message reaches standard output in one write, whatever its length:
// here a file whose path (with a byte that is printed escaped) is longer
// than a pipe takes at once, and an argument that cannot be scanned.
TEST_F(CleanerProgram, EveryLineIsWrittenWholeInOneWrite) {
  const std::string name = "x\x01y.exe";
  InfectedSpec desc;
  desc.hostName = name;
  desc.host = Pattern(10, 3);
  Bytes infected = InfectedFile(desc);
  testing_fs::MakeDirs(root / "w");
  int fd = open((root / "w").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string part(250, 'q');
  std::string shown = "w/";
  for (int level = 0; level < 20; level++) {
    ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    shown += part + "/";
  }
  int f = openat(fd, name.c_str(), O_CREAT | O_WRONLY, 0644);
  close(fd);
  ASSERT_EQ(write(f, infected.data(), infected.size()), static_cast<ssize_t>(infected.size()));
  close(f);
  shown += "x\\x01y.exe";
  ASSERT_GT(shown.size(), 4096u);

  ProgramOptions options;
  options.recordWrites = true;
  ProgramResult r = Run({"missing\tone", "w"}, options);
  ASSERT_EQ(r.writes.size(), 5u) << r.out;
  EXPECT_EQ(AfterBanner(r.writes[0]), "");  // the banner and its empty line
  const std::vector<std::string> lines(r.writes.begin() + 1, r.writes.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Processing ...\n", "Error: Can't scan missing\\x09one\n",
                       "Cleaning file " + shown + "\n",
                       "File " + shown + " cleaned, backup was saved as " + shown + ".org\n"}));
}

TEST_F(CleanerProgram, TrailingSeparatorGivesTheSameChildPaths) {
  testing_fs::MakeDirs(root / "d");
  Infect("d/a.exe", Pattern(10, 1));
  ProgramResult r = Run({"d/"});
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\n" + Cleaned("d/a.exe"));
  // Absolute paths are printed as handed in, too.
  Infect("d/b.exe", Pattern(10, 2));
  std::string abs = root / "d";
  r = Run({abs});
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\n" + Cleaned(abs + "/b.exe"));
}

TEST_F(CleanerProgram, FilesThatAreNotInfectedAreLeftAloneSilently) {
  Bytes plain = Pattern(10000, 4);
  WriteFile(root / "plain.exe", plain);
  WriteFile(root / "empty", Bytes());
  WriteFile(root / "tiny", Bytes{'M', 'S', 'C', 'F'});

  // Shapes that are not the infection's: two folders, three entries, no
  // entry named like the file, and a file that is itself a cabinet.
  InfectedSpec desc;
  desc.hostName = "twofolders.exe";
  desc.host = Pattern(100, 5);
  cabtest::CabSpec two = testing_fs::InfectedCabinet(desc);
  two.folders.push_back(cabtest::StoredFolder(Pattern(10, 6)));
  WriteFile(root / "twofolders.exe", InfectedFile(desc, two));

  desc.hostName = "three.exe";
  cabtest::CabSpec three = testing_fs::InfectedCabinet(desc);
  cabtest::FileSpec extra = three.files[1];
  extra.name = "three.exe";
  three.files.push_back(extra);
  WriteFile(root / "three.exe", InfectedFile(desc, three));

  desc.hostName = "other.exe";
  WriteFile(root / "noname.exe", InfectedFile(desc));

  desc.hostName = "itself.cab";
  WriteFile(root / "itself.cab", cabtest::BuildCabinet(testing_fs::InfectedCabinet(desc)));

  std::vector<std::string> names = {"plain.exe", "empty",      "tiny",      "twofolders.exe",
                                    "three.exe", "noname.exe", "itself.cab"};
  std::vector<Bytes> before;
  for (const auto& n : names) before.push_back(ReadFile(root / n));
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  std::vector<std::string> args = names;
  args.push_back("fifo");  // must neither block nor be read without end
  ProgramResult r = Run(args);
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\nDurnap.O not found.\n");
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(ReadFile(root / names[i]), before[i]) << names[i];
  EXPECT_EQ(ListDir(root.path()).size(), names.size() + 1);
}

TEST_F(CleanerProgram, FailuresLeaveTheFileAsItWas) {
  // An existing backup: the rename is refused and nothing changes.
  Bytes infected = Infect("app.exe", Pattern(3000, 1));
  WriteFile(root / "app.exe.org", "older backup");
  // A data block whose checksum is wrong: the extraction fails.
  InfectedSpec desc;
  desc.hostName = "bad.exe";
  desc.host = Pattern(3000, 2);
  cabtest::CabSpec bad = testing_fs::InfectedCabinet(desc);
  bad.folders[0].blocks[0].csum = cabtest::Csum::kWrong;
  Bytes badFile = InfectedFile(desc, bad);
  WriteFile(root / "bad.exe", badFile);
  // A damaged file table: the cabinet cannot even be listed.
  desc.hostName = "damaged.exe";
  cabtest::CabSpec damaged = testing_fs::InfectedCabinet(desc);
  damaged.files[1].nameNul = false;
  damaged.files[1].name = std::string(300, 'n');
  Bytes damagedFile = InfectedFile(desc, damaged);
  WriteFile(root / "damaged.exe", damagedFile);

  ProgramResult r = Run({"app.exe", "bad.exe", "damaged.exe"});
  EXPECT_EQ(AfterBanner(r.out),
            "Processing ...\n"
            "Cleaning file app.exe\nError renaming file\n"
            "Cleaning file bad.exe\nError extracting file\n"
            "Error opening file damaged.exe\n");
  EXPECT_EQ(ReadFile(root / "app.exe"), infected);
  EXPECT_EQ(ReadFile(root / "app.exe.org"),
            Bytes({'o', 'l', 'd', 'e', 'r', ' ', 'b', 'a', 'c', 'k', 'u', 'p'}));
  EXPECT_EQ(ReadFile(root / "bad.exe"), badFile);
  EXPECT_FALSE(Exists(root / "bad.exe.org"));
  EXPECT_EQ(ReadFile(root / "damaged.exe"), damagedFile);
  EXPECT_TRUE(ListDir(tmp.path()).empty());  // temporary files are removed
}

// When the host cannot be put in place (here the file's own file system is
// full), the infected file is moved back and nothing else is left over.
TEST_F(CleanerProgram, FailedReplacementPutsTheInfectedFileBack) {
  TempDir mountPoint;
  if (mount("kdc-small", mountPoint.path().c_str(), "tmpfs", 0, "size=96k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  InfectedSpec desc;
  desc.hostName = "app.exe";
  desc.host = Pattern(56000, 3);
  Bytes infected = InfectedFile(desc);
  WriteFile(mountPoint / "app.exe", infected);
  ProgramResult r = Run({mountPoint / "app.exe"});
  Bytes after = ReadFile(mountPoint / "app.exe");
  std::vector<std::string> left = ListDir(mountPoint.path());
  umount(mountPoint.path().c_str());
  std::string p = mountPoint / "app.exe";
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\nCleaning file " + p + "\nError cleaning file\n");
  EXPECT_EQ(after, infected);
  EXPECT_EQ(left, std::vector<std::string>({"app.exe"}));
  EXPECT_TRUE(ListDir(tmp.path()).empty());
}

// Two infected files in one run take successive temporary names, passing
// over names that exist; the temporary directory may be another file system.
TEST_F(CleanerProgram, TemporaryFilesAcrossFileSystemsAndSuccessiveNames) {
  TempDir shm("/dev/shm/kdc-e2e");
  testing_fs::MakeDirs(shm / "dur2");
  WriteFile(shm / "dur4", "someone else's");
  Bytes h1 = Pattern(40000, 1), h2 = Pattern(50000, 2);
  Bytes f1 = Infect("one.exe", h1);
  Bytes f2 = Infect("two.exe", h2);
  ProgramOptions options;
  options.env["TMP"] = shm.path();
  ProgramResult r = Run({"one.exe", "two.exe"}, options);
  EXPECT_EQ(AfterBanner(r.out), "Processing ...\n" + Cleaned("one.exe") + Cleaned("two.exe"));
  ExpectCleaned("one.exe", h1, f1);
  ExpectCleaned("two.exe", h2, f2);
  EXPECT_EQ(ListDir(shm.path()), std::vector<std::string>({"dur2", "dur4"}));
  EXPECT_EQ(ReadFile(shm / "dur4"),
            Bytes({'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e', '\'', 's'}));
}

// Without a usable TMP the temporary file goes to the root directory.
TEST_F(CleanerProgram, WithoutTmpTheRootDirectoryIsUsed) {
  if (access("/", W_OK) != 0) GTEST_SKIP() << "the root directory is not writable";
  Bytes h = Pattern(1234, 9);
  Bytes f = Infect("app.exe", h);
  for (const char* tmpValue : {"<unset>", "/nonexistent-kdc-dir"}) {
    ProgramOptions options;
    if (std::string(tmpValue) == "<unset>") {
      options.env["TMP"] = std::nullopt;
    } else {
      options.env["TMP"] = tmpValue;
    }
    ProgramResult r = Run({"app.exe"}, options);
    EXPECT_EQ(AfterBanner(r.out), "Processing ...\n" + Cleaned("app.exe")) << tmpValue;
    ExpectCleaned("app.exe", h, f);
    unlink((root / "app.exe").c_str());
    rename((root / "app.exe.org").c_str(), (root / "app.exe").c_str());
  }
}

}  // namespace

namespace {

// Failures that a healthy machine rarely shows, injected into the platform
// layer: every row of the workflow's failure table that the platform can
// cause, with the state each one must leave behind.
TEST_F(CleanerProgram, InjectedPlatformFailuresLoseNothing) {
  struct Case {
    const char* faults;
    std::string messages;  // after "Cleaning file app.exe\n"
    bool cleaned;
    bool backupLeft;  // app.exe.org holds the infected file, app.exe is missing
    bool tempLeft;    // the extracted host stays in TMP
  };
  const Case cases[] = {
      // The second open (for the extraction) fails.
      {"OpenReadAt=2", "Error opening file app.exe\n", false, false, false},
      // The output cannot be created, or a write to it fails half-way, or
      // it cannot be flushed.
      {"CreateExclusiveAt=1", "Error extracting file\n", false, false, false},
      {"Write=1", "Error extracting file\n", false, false, false},
      {"FileSync=1", "Error extracting file\n", false, false, false},
      // The name no longer holds the examined file (as the test sees it).
      {"FileInfoAt=1", "Error renaming file\n", false, false, false},
      // The replacement fails after the backup link was made.
      {"RenameAt=1", "Error cleaning file\n", false, false, false},
      // Without hard links: the two renames, each of which may fail.
      {"LinkAt=*;RenameNoReplaceAt=1", "Error renaming file\n", false, false, false},
      {"LinkAt=*;RenameNoReplaceAt=2", "Error cleaning file\n", false, false, false},
      // The replacement and the move back both fail: the infected file stays
      // as the backup and the extracted host is kept, nothing is removed.
      {"LinkAt=*;RenameNoReplaceAt=2,3", "Error cleaning file\n", false, true, true},
      // Failures that change nothing: owner and mode that may not be set, a
      // directory that cannot be flushed.
      {"SetOwner=*;SetMode=*;DirSync=*", "File app.exe cleaned, backup was saved as app.exe.org\n",
       true, false, false},
      {"LinkAt=*", "File app.exe cleaned, backup was saved as app.exe.org\n", true, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TempDir tmpDir;
    Bytes host = Pattern(45000, 4);
    InfectedSpec desc;
    desc.hostName = "app.exe";
    desc.host = host;
    Bytes infected = InfectedFile(desc);
    WriteFile(dir / "app.exe", infected);
    ProgramOptions options;
    options.cwd = dir.path();
    options.env["TMP"] = tmpDir.path();
    options.env["KDC_FAULTS"] = c.faults;
    options.withFaults = true;
    ProgramResult r = Run({"app.exe"}, options);
    EXPECT_EQ(AfterBanner(r.out), "Processing ...\nCleaning file app.exe\n" + c.messages)
        << c.faults;
    if (c.cleaned) {
      EXPECT_EQ(ReadFile(dir / "app.exe"), host) << c.faults;
      EXPECT_EQ(ReadFile(dir / "app.exe.org"), infected) << c.faults;
    } else if (c.backupLeft) {
      EXPECT_FALSE(Exists(dir / "app.exe")) << c.faults;
      EXPECT_EQ(ReadFile(dir / "app.exe.org"), infected) << c.faults;
    } else {
      EXPECT_EQ(ReadFile(dir / "app.exe"), infected) << c.faults;
      EXPECT_FALSE(Exists(dir / "app.exe.org")) << c.faults;
    }
    std::vector<std::string> left = ListDir(tmpDir.path());
    if (c.tempLeft) {
      ASSERT_EQ(left.size(), 1u) << c.faults;
      EXPECT_EQ(ReadFile(tmpDir / left[0]), host) << c.faults;
    } else {
      EXPECT_TRUE(left.empty()) << c.faults;
    }
  }
}

}  // namespace

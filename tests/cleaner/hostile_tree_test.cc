// The program over trees that someone else can change while it works: paths
// swapped for links between any two platform calls (through the fault
// layer's hook), the process killed between any two calls, an unprivileged
// user's process racing the program, owner and mode of the restored host,
// names that hold terminal control bytes, pseudo file systems in the tree.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
namespace fs = std::filesystem;

Bytes Infected(const std::string& hostName, const Bytes& host) {
  InfectedSpec desc;
  desc.hostName = hostName;
  desc.host = host;
  return InfectedFile(desc);
}

// Every regular file below `dir` (links not followed) with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(fs::symlink_status(dir))) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink()) {
      files[e.path().string()] = Bytes{'-', '>'};
    } else if (e.is_regular_file()) {
      files[e.path().string()] = ReadFile(e.path().string());
    }
  }
  return files;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HostileTree : public ::testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& args, ProgramOptions options = {}) {
    if (options.cwd.empty()) options.cwd = root.path();
    if (options.env.find("TMP") == options.env.end()) options.env["TMP"] = tmp.path();
    ProgramResult r = RunCleanerProgram(args, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.err, "");
    return r;
  }
  // The platform calls of a run of the fault build, as "Name=N" lines.
  std::vector<std::string> Trace(const std::vector<std::string>& args, ProgramOptions options) {
    std::string trace = root / "trace";
    unlink(trace.c_str());
    options.withFaults = true;
    options.env["KDC_TRACE"] = trace;
    Run(args, options);
    std::vector<std::string> lines = ReadLines(trace);
    unlink(trace.c_str());
    return lines;
  }
  static std::string Cleaned(const std::string& p) {
    return "Cleaning file " + p + "\nFile " + p + " cleaned, backup was saved as " + p + ".org\n";
  }

  TempDir root;
  TempDir tmp;
};

// A directory on the path of the file, or the file itself, is swapped by a
// hook that runs before each platform call of the run in turn, once the
// argument is open. Whatever the moment, nothing outside the tree is
// touched, and the original file is either as it was or cleaned (host in
// place, infected file as backup).
TEST_F(HostileTree, SwapsBetweenAnyTwoCallsLeadNowhereElse) {
  const Bytes host = Pattern(45000, 1), victimHost = Pattern(45000, 2);
  const Bytes otherHost = Pattern(45000, 3);
  const Bytes infected = Infected("app.exe", host);
  const Bytes victimFile = Infected("app.exe", victimHost);
  const Bytes other = Infected("app.exe", otherHost);
  auto setUp = [&] {
    fs::remove_all(root / "tree");
    fs::remove_all(root / "tree.moved");
    fs::remove_all(root / "victim");
    testing_fs::MakeDirs(root / "tree/sub");
    testing_fs::MakeDirs(root / "victim/sub");
    WriteFile(root / "tree/sub/app.exe", infected);
    WriteFile(root / "victim/app.exe", victimFile);
    WriteFile(root / "victim/sub/app.exe", victimFile);
    WriteFile(root / "other.exe", other);
  };
  struct Scenario {
    const char* what;
    const char* command;
    const char* original;  // where the original directory of the file ends up
  };
  const Scenario scenarios[] = {
      {"file's directory becomes a link", "mv tree/sub tree/sub.moved && ln -s ../victim tree/sub",
       "tree/sub.moved"},
      {"walked directory becomes a link", "mv tree tree.moved && ln -s victim tree",
       "tree.moved/sub"},
      {"file replaced by another",
       "mv tree/sub/app.exe tree/sub/app.exe.moved && cp other.exe tree/sub/app.exe", "tree/sub"},
  };
  for (const char* argument : {"tree", "tree/sub/app.exe"}) {
    setUp();
    std::vector<std::string> steps = Trace({argument}, {});
    // Until the argument is opened, a swap only changes what the user's
    // path names; the swaps count from there on.
    auto opened = std::find(steps.begin(), steps.end(), "DirOpenPath=1");
    ASSERT_NE(opened, steps.end());
    steps.erase(steps.begin(), opened + 1);
    ASSERT_GT(steps.size(), 10u);
    for (const Scenario& s : scenarios) {
      for (const std::string& step : steps) {
        SCOPED_TRACE(std::string(argument) + ": " + s.what + " before " + step);
        setUp();
        std::map<std::string, Bytes> victimBefore = Snapshot(root / "victim");
        ProgramOptions options;
        options.withFaults = true;
        options.env["KDC_HOOK"] = step;
        options.env["KDC_HOOK_RUN"] = s.command;
        ProgramResult r = Run({argument}, options);
        EXPECT_EQ(Snapshot(root / "victim"), victimBefore);
        EXPECT_TRUE(ListDir(tmp.path()).empty());
        std::string out = AfterBanner(r.out);
        bool cleaned = out.find(" cleaned, backup") != std::string::npos;
        std::string dir = root / s.original;
        const std::map<std::string, Bytes> left = Snapshot(dir);
        auto at = [&](const char* name) {
          auto it = left.find(dir + "/" + name);
          return it == left.end() ? Bytes{'-'} : it->second;
        };
        Bytes file = at("app.exe");
        bool hasBackup = left.count(dir + "/app.exe.org") != 0;
        Bytes backup = at("app.exe.org");
        if (std::string(s.what) != "file replaced by another") {
          // The original is as it was, or cleaned; a run that says
          // "cleaned" cleaned it.
          if (cleaned) {
            EXPECT_EQ(file, host);
            EXPECT_EQ(backup, infected);
          } else {
            EXPECT_EQ(file, infected);
            EXPECT_FALSE(hasBackup);
          }
          EXPECT_EQ(left.size(), hasBackup ? 2u : 1u);
        } else {
          // Never the host of one file with the other file as its backup.
          if (hasBackup) {
            bool ownPair = (backup == infected && (file == host || at("app.exe.moved") == host)) ||
                           (backup == other && file == otherHost);
            EXPECT_TRUE(ownPair) << out;
          }
          // No bytes are lost: the original is somewhere in the directory.
          bool originalKept = false;
          for (const auto& [name, bytes] : left) originalKept |= bytes == infected;
          EXPECT_TRUE(originalKept || (cleaned && at("app.exe.moved") == host)) << out;
        }
      }
    }
  }
}

// The process killed before each platform call in turn: the file holds the
// infected file or the whole host, the infected bytes are in the file or its
// backup, and a second run finishes the cleaning. Also with TMP on another
// file system, where the host is first copied beside the file.
TEST_F(HostileTree, KilledBetweenAnyTwoCallsTheFileIsNeverMissing) {
  const Bytes host = Pattern(70000, 4);
  const Bytes infected = Infected("app.exe", host);
  TempDir shm("/dev/shm/kdc-hostile");
  for (const std::string& tmpDir : {tmp.path(), shm.path()}) {
    ProgramOptions base;
    base.env["TMP"] = tmpDir;
    WriteFile(root / "app.exe", infected);
    std::vector<std::string> steps = Trace({"app.exe"}, base);
    ASSERT_GT(steps.size(), 5u);
    for (const std::string& step : steps) {
      SCOPED_TRACE(tmpDir + ": killed before " + step);
      for (const std::string& name : ListDir(root.path())) fs::remove_all(root / name);
      WriteFile(root / "app.exe", infected);
      ProgramOptions options = base;
      options.cwd = root.path();
      options.withFaults = true;
      options.env["KDC_KILL"] = step;
      RunCleanerProgram({"app.exe"}, options);
      ASSERT_TRUE(Exists(root / "app.exe"));
      Bytes file = ReadFile(root / "app.exe");
      EXPECT_TRUE(file == infected || file == host);
      if (file != infected) {
        EXPECT_EQ(ReadFile(root / "app.exe.org"), infected);
      }
      // A second run finishes the work.
      options.withFaults = false;
      options.env.erase("KDC_KILL");
      ProgramResult again = RunCleanerProgram({"app.exe"}, options);
      std::string out = AfterBanner(again.out);
      EXPECT_TRUE(out == "Processing ...\nDurnap.O not found.\n" ||
                  out == "Processing ...\n" + Cleaned("app.exe"))
          << out;
      EXPECT_EQ(ReadFile(root / "app.exe"), host);
      EXPECT_EQ(ReadFile(root / "app.exe.org"), infected);
    }
    for (const std::string& name : ListDir(tmpDir)) fs::remove_all(tmpDir + "/" + name);
    for (const std::string& name : ListDir(root.path())) fs::remove_all(root / name);
  }
}

// As root: the host takes the infected file's owner, group and permission
// bits, setuid, setgid and sticky dropped; the temporary file is 0600 while
// it is written.
TEST_F(HostileTree, TheHostKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    mode_t expected;
  };
  const Case cases[] = {
      {"private.exe", 1234, 1234, 0600, 0600},
      {"program.exe", 4321, 1234, 0750, 0750},
      {"setuid.exe", 1234, 4321, 06755, 0755},
      {"sticky.exe", 0, 0, 01644, 0644},
  };
  // The temporary directory on the file's file system, and on another one
  // (the host is then copied beside the file).
  TempDir shm("/dev/shm/kdc-hostile");
  for (const std::string& tmpDir : {tmp.path(), shm.path()}) {
    SCOPED_TRACE(tmpDir);
    for (const std::string& name : ListDir(root.path())) fs::remove_all(root / name);
    std::vector<std::string> args;
    std::string expected = "Processing ...\n";
    for (const Case& c : cases) {
      WriteFile(root / c.name, Infected(c.name, Pattern(5000, c.mode)));
      ASSERT_EQ(chown((root / c.name).c_str(), c.owner, c.group), 0);
      ASSERT_EQ(chmod((root / c.name).c_str(), c.mode), 0);
      args.push_back(c.name);
      expected += Cleaned(c.name);
    }
    ProgramOptions options;
    options.withFaults = true;
    options.env["TMP"] = tmpDir;
    options.env["KDC_HOOK"] = "Write=1";
    options.env["KDC_HOOK_RUN"] = "stat -c %a \"$TMP\"/dur* > mode-while-written";
    ProgramResult r = Run(args, options);
    EXPECT_EQ(AfterBanner(r.out), expected);
    EXPECT_EQ(ReadLines(root / "mode-while-written"), std::vector<std::string>({"600"}));
    for (const Case& c : cases) {
      struct stat st;
      ASSERT_EQ(stat((root / c.name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner) << c.name;
      EXPECT_EQ(st.st_gid, c.group) << c.name;
      EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
      EXPECT_EQ(ReadFile(root / c.name), Pattern(5000, c.mode)) << c.name;
    }
    EXPECT_TRUE(ListDir(tmpDir).empty());
    EXPECT_EQ(ListDir(root.path()).size(), 2 * args.size() + 1);  // no copy left beside
  }
}

// Bytes below 0x20 and 0x7F in printed paths come out as \xHH; everything
// else (UTF-8 included) unchanged.
TEST_F(HostileTree, PrintedPathsCannotControlTheTerminal) {
  testing_fs::MakeDirs(root / "d");
  const std::string name = "a\x1b[2J\nDurnap.O not found.\n\x7f\xc3\xa9.exe";
  const Bytes host = Pattern(3000, 5);
  const Bytes infected = Infected(name, host);
  WriteFile(root / ("d/" + name), infected);
  ProgramResult r = Run({"d", "missing\x07\tname"});
  const std::string shown = "d/a\\x1B[2J\\x0ADurnap.O not found.\\x0A\\x7F\xc3\xa9.exe";
  EXPECT_EQ(AfterBanner(r.out),
            "Processing ...\n" + Cleaned(shown) + "Error: Can't scan missing\\x07\\x09name\n");
  EXPECT_EQ(ReadFile(root / ("d/" + name)), host);
  EXPECT_EQ(ReadFile(root / ("d/" + name + ".org")), infected);
}

// A walk does not enter a pseudo file system mounted in the tree, and goes
// on with the rest.
TEST_F(HostileTree, PseudoFileSystemsAreNotEntered) {
  testing_fs::MakeDirs(root / "tree/a-proc");
  testing_fs::MakeDirs(root / "tree/b");
  if (mount("proc", (root / "tree/a-proc").c_str(), "proc", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a proc file system here";
  }
  const Bytes host = Pattern(2000, 6);
  const Bytes infected = Infected("app.exe", host);
  WriteFile(root / "tree/b/app.exe", infected);
  ProgramOptions options;
  std::vector<std::string> steps = Trace({"tree"}, options);
  umount((root / "tree/a-proc").c_str());
  int listings = 0;
  for (const std::string& step : steps) listings += step.rfind("DirFindFirst=", 0) == 0;
  EXPECT_EQ(listings, 2);  // tree and tree/b
  EXPECT_EQ(ReadFile(root / "tree/b/app.exe"), host);
  EXPECT_EQ(ReadFile(root / "tree/b/app.exe.org"), infected);
}

// As root, over a tree owned by an unprivileged user whose own process keeps
// swapping the directory of the file for a link to a root-owned directory
// while the program runs: the root-owned directory is never touched.
TEST_F(HostileTree, AnUnprivilegedUsersRaceCannotRedirectTheCleaning) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
  const uid_t kUser = 65534;
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const Bytes host = Pattern(8 << 20, 7);  // long enough an extraction to race
  const Bytes infected = Infected("app.exe", host);
  const Bytes rootsFile = Infected("app.exe", Pattern(8 << 20, 8));
  testing_fs::MakeDirs(root / "victim");
  WriteFile(root / "victim/app.exe", rootsFile);
  std::map<std::string, Bytes> victimBefore = Snapshot(root / "victim");

  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(root / "tree");
    testing_fs::MakeDirs(root / "tree/sub");
    WriteFile(root / "tree/sub/app.exe", infected);
    for (const char* p : {"tree", "tree/sub", "tree/sub/app.exe"}) {
      ASSERT_EQ(chown((root / p).c_str(), kUser, kUser), 0);
    }
    pid_t attacker = fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
      if (chdir((root / "tree").c_str()) != 0) _exit(1);
      execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh",
            "-c",
            "while :; do mv sub s2 2>/dev/null && ln -s ../victim sub && rm sub && mv s2 sub; "
            "done",
            static_cast<char*>(nullptr));
      _exit(1);
    }
    ProgramResult r = Run({"tree"});
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    EXPECT_EQ(Snapshot(root / "victim"), victimBefore) << r.out;
    // The user's file is as it was or cleaned, wherever the race left it.
    std::string dir = Exists(root / "tree/sub") ? root / "tree/sub" : root / "tree/s2";
    if (fs::is_symlink(dir)) dir = root / "tree/s2";
    Bytes file = ReadFile(dir + "/app.exe");
    EXPECT_TRUE(file == infected || (file == host && ReadFile(dir + "/app.exe.org") == infected));
    EXPECT_TRUE(ListDir(tmp.path()).empty());
  }
}

}  // namespace

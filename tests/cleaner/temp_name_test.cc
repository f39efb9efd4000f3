#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cleaner/cleaner.h"
#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"

using testing_fs::TempDir;

namespace {

std::string Take(const char* dirArg, const char* prefix = "dur") {
  char* name = MakeTempName(dirArg, prefix);
  std::string s = name ? name : "<null>";
  free(name);
  return s;
}

class TempNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMP");
    if (tmp) saved_ = tmp;
    hadTmp_ = tmp != nullptr;
    ResetTempNameCounter();
  }
  void TearDown() override {
    if (hadTmp_) {
      setenv("TMP", saved_.c_str(), 1);
    } else {
      unsetenv("TMP");
    }
  }
  std::string saved_;
  bool hadTmp_ = false;
};

TEST_F(TempNameTest, CounterStartsAtTwoGoesOnAndPassesOverExistingNames) {
  TempDir dir;
  setenv("TMP", dir.path().c_str(), 1);
  EXPECT_EQ(Take(""), dir / "dur2");
  EXPECT_EQ(Take(""), dir / "dur3");
  testing_fs::WriteFile(dir / "dur4", "taken");
  testing_fs::MakeDirs(dir / "dur5");
  EXPECT_EQ(Take(""), dir / "dur6");
  // A longer prefix than the previous request starts the counter again.
  EXPECT_EQ(Take("", "durx"), dir / "durx2");
  EXPECT_EQ(Take(""), dir / "dur3");
}

TEST_F(TempNameTest, DirectoryChoice) {
  TempDir dir;
  TempDir other;
  struct Case {
    const char* what;
    std::string tmp;  // "<unset>" leaves TMP unset
    std::string dirArg;
    std::string expectedDir;
  };
  const Case cases[] = {
      {"TMP names an existing directory", dir.path(), other.path(), dir.path() + "/"},
      {"TMP ends in a slash", dir.path() + "/", "", dir.path() + "/"},
      {"TMP missing, directory argument used", dir / "missing", other.path(), other.path() + "/"},
      {"TMP empty, directory argument used", "", other.path(), other.path() + "/"},
      {"TMP unset and empty argument: the root", "<unset>", "", "/"},
      {"TMP missing and argument missing: the root", dir / "missing", dir / "nope", "/"},
      // A backslash is part of a POSIX name: the separator is still added.
      {"TMP ends in a backslash", dir / "back\\", "", dir / "back\\/"},
  };
  testing_fs::MakeDirs(dir / "back\\");
  for (const Case& c : cases) {
    ResetTempNameCounter();
    if (c.tmp == "<unset>") {
      unsetenv("TMP");
    } else {
      setenv("TMP", c.tmp.c_str(), 1);
    }
    std::string name = Take(c.dirArg.c_str());
    EXPECT_EQ(name.substr(0, c.expectedDir.size()), c.expectedDir) << c.what;
    EXPECT_EQ(name.find("dur", c.expectedDir.size()), c.expectedDir.size())
        << c.what << ": " << name;
  }
}

// A TMP under which every test is refused (here a link that loops: each
// name below it gives an error other than "not found") yields no name after
// a bounded search, not after 2^31 tests.
TEST_F(TempNameTest, GivesUpWhenEveryTestIsRefused) {
  TempDir dir;
  ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
  setenv("TMP", (dir / "loop").c_str(), 1);
  char* name = MakeTempName("", "dur");
  EXPECT_EQ(name, nullptr) << name;
  free(name);
}

}  // namespace

// The program over a sparse file of terabytes: the search for the cabinet
// skips the holes, so the file is cleaned in the time its data takes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/infected_files.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool WriteAt(int fd, const Bytes& bytes, int64_t offset) {
  return pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
}

TEST(SparseFile, ACabinetAfterTerabytesOfHolesIsCleaned) {
  testing_fs::TempDir root, tmp;
  const int64_t kTiB = int64_t{1} << 40;
  const int64_t kCabOffset = 3 * kTiB + 123, kSize = 4 * kTiB;
  testing_fs::InfectedSpec desc;
  desc.hostName = "big.exe";
  desc.host = testing_fs::Pattern(70000, 3);
  Bytes cabinet = cabtest::BuildCabinet(testing_fs::InfectedCabinet(desc));
  Bytes lead = desc.leading, middle = testing_fs::Pattern(10000, 4);

  std::string path = root / "big.exe";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  bool written = WriteAt(fd, lead, 0) && WriteAt(fd, middle, kTiB + 7) &&
                 WriteAt(fd, cabinet, kCabOffset) && ftruncate(fd, kSize) == 0;
  close(fd);
  if (!written) GTEST_SKIP() << "the file system refuses a sparse file of this size";

  testing_fs::ProgramOptions options;
  options.cwd = root.path();
  options.env["TMP"] = tmp.path();
  options.timeoutSeconds = 300;  // a guard against reading the holes, not a timing
  testing_fs::ProgramResult r = testing_fs::RunCleanerProgram({"big.exe"}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(testing_fs::AfterBanner(r.out),
            "Processing ...\nCleaning file big.exe\n"
            "File big.exe cleaned, backup was saved as big.exe.org\n");
  EXPECT_EQ(testing_fs::ReadFile(path), desc.host);

  // The backup is the sparse file itself.
  struct stat st;
  ASSERT_EQ(stat((path + ".org").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  fd = open((path + ".org").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Bytes back(cabinet.size());
  EXPECT_EQ(pread(fd, back.data(), back.size(), kCabOffset), static_cast<ssize_t>(back.size()));
  close(fd);
  EXPECT_EQ(back, cabinet);
}

}  // namespace

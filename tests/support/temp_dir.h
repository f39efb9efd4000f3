// Test helpers for files on disk: a scratch directory removed at the end of
// the test, and small file utilities.
#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testing_fs {

// A fresh directory under `parent` (default: the build's scratch area, never
// /tmp so that it is on the same file system as the work tree).
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);
// Device number of the file system holding `path`.
uint64_t DeviceOf(const std::string& path);

}  // namespace testing_fs

#endif  // TESTS_SUPPORT_TEMP_DIR_H_

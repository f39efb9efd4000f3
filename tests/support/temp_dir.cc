/*
 * Scratch directories and small file helpers for tests. TempDir creates a uniquely named directory
 * with mkdtemp, under the given parent or the build's scratch area. It removes that directory and
 * everything in it on destruction. The free functions read, write, list and stat paths, throwing
 * std::runtime_error on the failures they check.
 */
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_fs {

TempDir::TempDir(const std::string& parent) {
  std::string base = parent.empty() ? std::string(KDC_SCRATCH_DIR) : parent;
  std::filesystem::create_directories(base);
  std::string pattern = base + "/t.XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing; on failure files are left behind
  // without notice.
  std::error_code ec;
  // Make everything removable first (tests take permissions away).
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Only directories are opened up, since removing an entry needs write and search permission on
    // the directory holding it. Symlinks are skipped so chmod never reaches outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  // The top directory is not visited by the iterator, so it gets its permissions back here.
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // trunc replaces any earlier contents of an existing file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  // directory_iterator never yields "." or ".."; sorting makes the order independent of the file
  // system.
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t DeviceOf(const std::string& path) {
  struct stat st;
  // stat follows symlinks, so a link reports the device of its target.
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return static_cast<uint64_t>(st.st_dev);
}

}  // namespace testing_fs

// A fault-injecting platform layer for data-loss tests. It forwards every
// operation to the real one (compiled under other names, see
// CMakeLists.txt) and makes chosen calls fail, as named by the environment
// variable KDC_FAULTS of the process:
//
//   KDC_FAULTS="move=2,3;openread=2"   fail the 2nd and 3rd PlatformMoveFile
//                                      and the 2nd PlatformOpenRead
//   KDC_FAULTS="exists=*"              every call of that operation fails
//
// Operations: move, openread, create, write, exists (reports "exists").
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

uint32_t RealPlatformGetFileAttributes(const char* path);
PlatformFindHandle RealPlatformFindFirst(const char* pattern, PlatformFindData* data);
int RealPlatformFindNext(PlatformFindHandle handle, PlatformFindData* data);
void RealPlatformFindClose(PlatformFindHandle handle);
void* RealPlatformAllocZeroed(size_t size);
void RealPlatformFree(void* block);
int RealPlatformMoveFile(const char* from, const char* to);
int RealPlatformRemoveFile(const char* path);
int RealPlatformPathExists(const char* path);
int RealPlatformOpenRead(const char* path);
int RealPlatformCreateExclusive(const char* path);
int32_t RealPlatformRead(int fd, void* buffer, uint32_t count);
int32_t RealPlatformWrite(int fd, const void* buffer, uint32_t count);
int64_t RealPlatformSeek(int fd, int64_t offset, int origin);
int64_t RealPlatformSeekData(int fd, int64_t offset);
int RealPlatformClose(int fd);
const char* RealPlatformGetEnv(const char* name);
extern const char kRealPlatformSeparator;
extern const char* const kRealPlatformRoot;

const char kPlatformSeparator = kRealPlatformSeparator;
const char* const kPlatformRoot = "/";

namespace {

enum Op { kMove, kOpenRead, kCreate, kWrite, kExists, kOpCount };
const char* const kOpNames[kOpCount] = {"move", "openread", "create", "write", "exists"};
int g_calls[kOpCount];

// True when call number `n` (from 1) of `op` is to fail.
bool ShouldFail(Op op) {
  int n = ++g_calls[op];
  const char* desc = getenv("KDC_FAULTS");
  if (desc == nullptr) return false;
  std::string s = desc;
  std::string key = std::string(kOpNames[op]) + "=";
  size_t at = 0;
  while ((at = s.find(key, at)) != std::string::npos) {
    if (at == 0 || s[at - 1] == ';') break;
    at += key.size();
  }
  if (at == std::string::npos) return false;
  std::string list = s.substr(at + key.size(), s.find(';', at) - at - key.size());
  if (list == "*") return true;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (atoi(list.substr(pos, comma - pos).c_str()) == n) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

uint32_t PlatformGetFileAttributes(const char* path) { return RealPlatformGetFileAttributes(path); }
PlatformFindHandle PlatformFindFirst(const char* p, PlatformFindData* d) {
  return RealPlatformFindFirst(p, d);
}
int PlatformFindNext(PlatformFindHandle h, PlatformFindData* d) {
  return RealPlatformFindNext(h, d);
}
void PlatformFindClose(PlatformFindHandle h) { RealPlatformFindClose(h); }
void* PlatformAllocZeroed(size_t size) { return RealPlatformAllocZeroed(size); }
void PlatformFree(void* block) { RealPlatformFree(block); }
int PlatformMoveFile(const char* from, const char* to) {
  return ShouldFail(kMove) ? 0 : RealPlatformMoveFile(from, to);
}
int PlatformRemoveFile(const char* path) { return RealPlatformRemoveFile(path); }
int PlatformPathExists(const char* path) {
  return ShouldFail(kExists) ? 1 : RealPlatformPathExists(path);
}
int PlatformOpenRead(const char* path) {
  return ShouldFail(kOpenRead) ? -1 : RealPlatformOpenRead(path);
}
int PlatformCreateExclusive(const char* path) {
  return ShouldFail(kCreate) ? -1 : RealPlatformCreateExclusive(path);
}
int32_t PlatformRead(int fd, void* buffer, uint32_t count) {
  return RealPlatformRead(fd, buffer, count);
}
int32_t PlatformWrite(int fd, const void* buffer, uint32_t count) {
  // A failing write still writes half, as a full disk would.
  if (ShouldFail(kWrite)) {
    RealPlatformWrite(fd, buffer, count / 2);
    return -1;
  }
  return RealPlatformWrite(fd, buffer, count);
}
int64_t PlatformSeek(int fd, int64_t offset, int origin) {
  return RealPlatformSeek(fd, offset, origin);
}
int64_t PlatformSeekData(int fd, int64_t offset) { return RealPlatformSeekData(fd, offset); }
int PlatformClose(int fd) { return RealPlatformClose(fd); }
const char* PlatformGetEnv(const char* name) { return RealPlatformGetEnv(name); }

// A fault-injecting platform layer for data-loss and attack tests. It
// forwards every operation of platform_operations.h to the real layer
// (compiled under the names Real..., see CMakeLists.txt) and, as the
// environment of the process asks, before a chosen call:
//
//   KDC_FAULTS="MoveFile=2,3;OpenReadAt=2"  the 2nd and 3rd PlatformMoveFile
//                                           and the 2nd PlatformOpenReadAt fail
//   KDC_FAULTS="PathExists=*"               every call of that operation fails
//   KDC_HOOK="RenameAt=1" KDC_HOOK_RUN="sh command"
//                                           runs the command (through the
//                                           shell) before that call
//   KDC_KILL="LinkAt=1"                     the process kills itself (SIGKILL)
//                                           before that call
//   KDC_TRACE=/path/file                    appends the name of every call
//                                           but descriptor I/O and standard
//                                           output to the file
//
// Names are the operations' names without "Platform"; calls are counted per
// operation from 1. A failed call returns the operation's failure result;
// a failing PlatformWrite still writes half, as a full disk would.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

#define PLATFORM_OP(result, name, parameters, arguments, failure) result Real##name parameters;
#include "platform/platform_operations.h"
#undef PLATFORM_OP
extern const char kRealPlatformSeparator;
extern const char* const kRealPlatformRoot;

const char kPlatformSeparator = kRealPlatformSeparator;
const char* const kPlatformRoot = "/";

namespace {

enum Op {
#define PLATFORM_OP(result, name, parameters, arguments, failure) kOp##name,
#include "platform/platform_operations.h"
#undef PLATFORM_OP
  kOpCount
};

const char* const kOpNames[kOpCount] = {
#define PLATFORM_OP(result, name, parameters, arguments, failure) &#name[8],
#include "platform/platform_operations.h"
#undef PLATFORM_OP
};

int g_calls[kOpCount];

// True when `setting` (as in KDC_FAULTS: "Name=1,2;Other=*") names call `n` of
// `op`.
bool Names(const char* setting, Op op, int n) {
  if (setting == nullptr) return false;
  std::string s = setting;
  std::string key = std::string(kOpNames[op]) + "=";
  size_t at = 0;
  while ((at = s.find(key, at)) != std::string::npos) {
    if (at == 0 || s[at - 1] == ';') break;
    at += key.size();
  }
  if (at == std::string::npos) return false;
  size_t listStart = at + key.size();
  size_t listEnd = s.find(';', listStart);
  std::string list =
      s.substr(listStart, listEnd == std::string::npos ? listEnd : listEnd - listStart);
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

bool IsDescriptorIo(Op op) {
  return op == kOpPlatformRead || op == kOpPlatformWrite || op == kOpPlatformSeek ||
         op == kOpPlatformSeekData || op == kOpPlatformWriteOutput ||
         op == kOpPlatformAllocZeroed || op == kOpPlatformFree || op == kOpPlatformGetEnv;
}

// Counts the call, runs what the environment asks before it, and tells
// whether it is to fail.
bool BeforeCall(Op op) {
  int n = ++g_calls[op];
  const char* trace = getenv("KDC_TRACE");
  if (trace != nullptr && !IsDescriptorIo(op)) {
    int fd = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string line = std::string(kOpNames[op]) + "=" + std::to_string(n) + "\n";
      if (write(fd, line.data(), line.size()) < 0) abort();
      close(fd);
    }
  }
  if (Names(getenv("KDC_HOOK"), op, n)) {
    const char* command = getenv("KDC_HOOK_RUN");
    if (command != nullptr && system(command) != 0) abort();
  }
  if (Names(getenv("KDC_KILL"), op, n)) kill(getpid(), SIGKILL);
  return Names(getenv("KDC_FAULTS"), op, n);
}

// What a failing call does besides returning its failure result.
struct FaultEffect {
  Op op;
  template <typename... Arguments>
  void operator()(Arguments...) const {}
  void operator()(int fd, const void* buffer, uint32_t count) const {
    if (op == kOpPlatformWrite) RealPlatformWrite(fd, buffer, count / 2);
  }
};

}  // namespace

#define PLATFORM_OP(result, name, parameters, arguments, failure) \
  result name parameters {                                        \
    if (BeforeCall(kOp##name)) {                                  \
      FaultEffect{kOp##name} arguments;                           \
      return failure;                                             \
    }                                                             \
    return Real##name arguments;                                  \
  }
#include "platform/platform_operations.h"
#undef PLATFORM_OP

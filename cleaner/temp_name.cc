// Temporary names: "<dir><sep>dur<N>" in the first of TMP, the directory
// argument, the root directory and "." that names an existing path. The
// counter lives for the whole run and is advanced before every attempt, so
// the first name tried is ...dur2. Names that exist (or cannot be tested)
// are passed over, up to a bounded number of them: a directory that refuses
// every test yields no name rather than a search of 2^31 names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cleaner/cleaner.h"
#include "platform/narrow_names.h"
#include "platform/platform.h"

namespace {
const int32_t kMaxAttempts = 10000;
int32_t g_tempCounter = 1;
size_t g_lastPrefixLength = 0;

const char* ChooseDirectory(const char* dirArg) {
  const char* tmp = PlatformGetEnv("TMP");
  if (tmp != nullptr && tmp[0] != '\0' && PlatformPathExists(tmp)) return tmp;
  if (dirArg != nullptr && dirArg[0] != '\0' && PlatformPathExists(dirArg)) return dirArg;
  if (PlatformPathExists(kPlatformRoot)) return kPlatformRoot;
  return ".";
}
}  // namespace

void ResetTempNameCounter() {
  g_tempCounter = 1;
  g_lastPrefixLength = 0;
}

char* MakeTempName(const char* dirArg, const char* prefix) {
  size_t prefixLength = strlen(prefix);
  if (prefixLength > g_lastPrefixLength) g_tempCounter = 1;
  g_lastPrefixLength = prefixLength;

  const char* dir = ChooseDirectory(dirArg);
  size_t dirLength = strlen(dir);
  bool needSeparator = !PlatformEndsWithSeparator(dir, dirLength);
  const char separator[2] = {needSeparator ? kPlatformSeparator : '\0', '\0'};
  size_t size = dirLength + 1 + prefixLength + 11 + 1;
  char* name = static_cast<char*>(malloc(size));
  if (name == nullptr) return nullptr;

  for (int32_t attempt = 0; attempt < kMaxAttempts; attempt++) {
    // The counter wraps back to 1 rather than overflowing.
    g_tempCounter = (g_tempCounter == INT32_MAX) ? 1 : g_tempCounter + 1;
    snprintf(name, size, "%s%s%s%d", dir, separator, prefix, static_cast<int>(g_tempCounter));
    if (!PlatformPathExists(name)) return name;
  }
  free(name);
  return nullptr;
}

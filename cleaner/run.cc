// Run driver: banner, usage, one dispatch per argument, closing line.
#include <cstdlib>
#include <cstring>

#include "cleaner/cleaner.h"
#include "platform/output.h"
#include "platform/platform.h"

int32_t g_infectedCount = 0;

namespace {
const char kNotice[] = "Copyright (c) 2026 Kelvaro Security. All rights reserved.";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
}  // namespace

const char* PrintablePath(const char* path, char** owned) {
  *owned = nullptr;
  size_t controls = 0;
  size_t length = 0;
  for (; path[length] != '\0'; length++) {
    if (IsControl(static_cast<unsigned char>(path[length]))) controls++;
  }
  if (controls == 0) return path;
  char* out = static_cast<char*>(malloc(length + 3 * controls + 1));
  if (out == nullptr) return "?";  // never the raw bytes
  static const char kHex[] = "0123456789ABCDEF";
  char* o = out;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsControl(c)) {
      *o++ = '\\';
      *o++ = 'x';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 0xF];
    } else {
      *o++ = static_cast<char>(c);
    }
  }
  *o = '\0';
  *owned = out;
  return out;
}

int RunCleaner(int argc, char** argv) {
  // Everything goes to standard output, in order, each line written whole
  // as it is printed (OutputPrintf), so that it is out of the process at
  // once, whether standard output is a console, a pipe or a file, even if
  // the process dies afterwards.

  // KDC_VERSION_TEXT is the project's version, defined by the build.
  OutputPrintf("Kelvaro Win32/Durnap.O virus cleaner v" KDC_VERSION_TEXT " (%s %s) %s\n\n",
               __DATE__, __TIME__, kNotice);
  if (argc <= 1) {
    OutputPrintf(
        "Usage:   \"KelvaroDurnapOCleaner.exe <filename or directory> <filename or directory> ... "
        "\"\n");
    return 0;
  }
  OutputPrintf("Processing ...\n");
  PlatformRaiseOpenFileLimit();
  for (int i = 1; i < argc; i++) {
    const char* path = argv[i];
    uint32_t attributes = PlatformGetFileAttributes(path);
    if (attributes == PLATFORM_ATTR_INVALID) {
      char* owned = nullptr;
      OutputPrintf("Error: Can't scan %s\n", PrintablePath(path, &owned));
      free(owned);
      continue;
    }
    if (attributes & PLATFORM_ATTR_DIRECTORY) {
      ScanDirectory(path);
    } else {
      CleanFile(path);
    }
  }
  if (g_infectedCount == 0) OutputPrintf("Durnap.O not found.\n");
  return 0;
}

// Run driver: banner, usage, one dispatch per argument, closing line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cleaner/cleaner.h"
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
  // Everything goes to standard output, in order. Unbuffered, so that every
  // line printed is out of the process at once, whether stdout is a
  // terminal, a pipe or a file, even if the process dies afterwards. (Not
  // line buffering: some C runtimes treat that as full buffering.)
  setvbuf(stdout, nullptr, _IONBF, 0);

  // KDC_VERSION_TEXT is the project's version, defined by the build.
  printf("Kelvaro Win32/Durnap.O virus cleaner v" KDC_VERSION_TEXT " (%s %s) %s\n\n", __DATE__,
         __TIME__, kNotice);
  if (argc <= 1) {
    printf(
        "Usage:   \"KelvaroDurnapOCleaner.exe <filename or directory> <filename or directory> ... "
        "\"\n");
    fflush(stdout);
    return 0;
  }
  printf("Processing ...\n");
  PlatformRaiseOpenFileLimit();
  for (int i = 1; i < argc; i++) {
    const char* path = argv[i];
    uint32_t attributes = PlatformGetFileAttributes(path);
    if (attributes == PLATFORM_ATTR_INVALID) {
      char* owned = nullptr;
      printf("Error: Can't scan %s\n", PrintablePath(path, &owned));
      free(owned);
      continue;
    }
    if (attributes & PLATFORM_ATTR_DIRECTORY) {
      ScanDirectory(path);
    } else {
      CleanFile(path);
    }
  }
  if (g_infectedCount == 0) printf("Durnap.O not found.\n");
  fflush(stdout);
  return 0;
}

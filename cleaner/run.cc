// Run driver: banner, usage, one dispatch per argument, closing line.
#include <cstdio>

#include "cleaner/cleaner.h"
#include "platform/platform.h"

int32_t g_infectedCount = 0;

namespace {
const char kNotice[] = "Copyright (c) 2026 Kelvaro Security. All rights reserved.";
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
  for (int i = 1; i < argc; i++) {
    const char* path = argv[i];
    uint32_t attributes = PlatformGetFileAttributes(path);
    if (attributes == PLATFORM_ATTR_INVALID) {
      printf("Error: Can't scan %s\n", path);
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

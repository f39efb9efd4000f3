// Formatting of whole output lines.
#include "platform/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

void OutputPrintf(const char* format, ...) {
  // Most lines fit here; a longer one (a deep path) gets a buffer of its own.
  char local[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  va_list fallback;
  va_copy(fallback, args);
  int n = vsnprintf(local, sizeof(local), format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(local)) {
    PlatformWriteOutput(local, static_cast<size_t>(n));
  } else if (n >= 0) {
    size_t length = static_cast<size_t>(n);
    char* line = static_cast<char*>(malloc(length + 1));
    if (line != nullptr) {
      if (vsnprintf(line, length + 1, format, again) == n) PlatformWriteOutput(line, length);
      free(line);
    } else {
      // Without memory for the whole line the runtime writes it in pieces:
      // nothing is lost, and it is out before the next line.
      vfprintf(stdout, format, fallback);
      fflush(stdout);
    }
  }
  va_end(again);
  va_end(fallback);
}

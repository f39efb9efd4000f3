// Depth-first directory walk.
#include <cstring>

#include "cleaner/cleaner.h"
#include "platform/platform.h"

namespace {

enum { kPathBufferSize = 4096 };

// Names the walk passes over: longer than 4 characters and ending in ".org",
// compared case-sensitively. Directories are never passed over this way.
bool IsBackupName(const char* name) {
  size_t n = strlen(name);
  return n > 4 && memcmp(name + n - 4, ".org", 4) == 0;
}

// Builds prefix + name in a fresh zero-filled buffer, or null when the path
// does not fit (such an entry is passed over) or no buffer can be had.
char* ChildPath(const char* prefix, size_t prefixLength, const char* name) {
  size_t nameLength = strlen(name);
  if (prefixLength + nameLength + 1 > kPathBufferSize) return nullptr;
  char* path = static_cast<char*>(PlatformAllocZeroed(kPathBufferSize));
  if (path == nullptr) return nullptr;
  memcpy(path, prefix, prefixLength);
  memcpy(path + prefixLength, name, nameLength);
  return path;
}

}  // namespace

void ScanDirectory(const char* dir) {
  size_t dirLength = strlen(dir);
  // dir, a separator unless dir ends in one, "*" and the NUL must fit.
  if (dirLength + 3 > kPathBufferSize) return;
  char* pattern = static_cast<char*>(PlatformAllocZeroed(kPathBufferSize));
  if (pattern == nullptr) return;
  memcpy(pattern, dir, dirLength);
  size_t n = dirLength;
  if (n == 0 || pattern[n - 1] != kPlatformSeparator) pattern[n++] = kPlatformSeparator;
  pattern[n] = '*';

  PlatformFindData entry;
  memset(&entry, 0, sizeof(entry));
  PlatformFindHandle listing = PlatformFindFirst(pattern, &entry);
  pattern[n] = '\0';  // now the prefix of every child path
  if (listing == nullptr) {
    PlatformFree(pattern);
    return;
  }
  do {
    const char* name = entry.name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // Links and other special entries are neither entered nor examined.
    if (entry.attributes & PLATFORM_ATTR_SPECIAL) continue;
    bool isDirectory = (entry.attributes & PLATFORM_ATTR_DIRECTORY) != 0;
    if (!isDirectory && IsBackupName(name)) continue;
    char* child = ChildPath(pattern, n, name);
    if (child == nullptr) continue;
    if (isDirectory) {
      ScanDirectory(child);
    } else {
      CleanFile(child);
    }
    PlatformFree(child);
  } while (PlatformFindNext(listing, &entry));
  PlatformFindClose(listing);
  PlatformFree(pattern);
}

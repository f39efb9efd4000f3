// Depth-first directory walk through directory handles, with read-ahead of
// the files that come next.
#include <cstdlib>
#include <cstring>

#include "cleaner/cleaner.h"
#include "platform/platform.h"

namespace {

// Files that come next in a directory are opened ahead of their turn and the
// system asked to read them into its cache, so that their reading overlaps
// the scan of the files before them. The window is bounded in bytes and in
// open files, and ends at the next subdirectory (no file stays open while a
// subtree is walked).
enum { kReadAheadFiles = 32 };
const int64_t kReadAheadBytes = 16 << 20;

// Names the walk passes over: longer than 4 characters and ending in ".org",
// compared case-sensitively. Directories are never passed over this way.
bool IsBackupName(const char* name) {
  size_t n = strlen(name);
  return n > 4 && memcmp(name + n - 4, ".org", 4) == 0;
}

bool IsDotName(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// What the walk does with an entry.
enum Kind { kSkip, kEnter, kExamine };

Kind KindOf(const PlatformFindData& entry) {
  if (IsDotName(entry.name)) return kSkip;
  // Links and other special entries are neither entered nor examined.
  if (entry.attributes & PLATFORM_ATTR_SPECIAL) return kSkip;
  if (entry.attributes & PLATFORM_ATTR_DIRECTORY) return kEnter;
  return IsBackupName(entry.name) ? kSkip : kExamine;
}

// prefix + name in a new buffer (malloc), or null.
char* ChildPath(const char* prefix, size_t prefixLength, const char* name) {
  size_t nameLength = strlen(name);
  char* path = static_cast<char*>(malloc(prefixLength + nameLength + 1));
  if (path == nullptr) return nullptr;
  memcpy(path, prefix, prefixLength);
  memcpy(path + prefixLength, name, nameLength + 1);
  return path;
}

// The whole listing of `dir`, in order, in a malloc'd array.
PlatformFindData* ReadListing(PlatformDirHandle dir, size_t* count) {
  *count = 0;
  PlatformFindData entry;
  memset(&entry, 0, sizeof(entry));
  PlatformFindHandle listing = PlatformDirFindFirst(dir, &entry);
  if (listing == nullptr) return nullptr;
  PlatformFindData* entries = nullptr;
  size_t capacity = 0;
  do {
    if (KindOf(entry) == kSkip) continue;
    if (*count == capacity) {
      size_t grown = capacity ? capacity * 2 : 32;
      PlatformFindData* bigger =
          static_cast<PlatformFindData*>(realloc(entries, grown * sizeof(PlatformFindData)));
      if (bigger == nullptr) break;  // the entries listed so far are still walked
      entries = bigger;
      capacity = grown;
    }
    entries[(*count)++] = entry;
  } while (PlatformFindNext(listing, &entry));
  PlatformFindClose(listing);
  return entries;
}

}  // namespace

void ScanDirectory(const char* dir) {
  PlatformDirHandle handle = PlatformDirOpenPath(dir);
  if (handle == nullptr) return;  // a directory that cannot be opened is passed over
  ScanDirectoryAt(handle, dir);
  PlatformDirClose(handle);
}

void ScanDirectoryAt(PlatformDirHandle dir, const char* dirPath) {
  size_t count = 0;
  PlatformFindData* entries = ReadListing(dir, &count);
  if (entries == nullptr) return;

  // The prefix of every child path: dirPath and one separator.
  size_t n = strlen(dirPath);
  char* prefix = static_cast<char*>(malloc(n + 2));
  int* fds = static_cast<int*>(malloc((count ? count : 1) * sizeof(int)));
  if (prefix == nullptr || fds == nullptr) {
    free(prefix);
    free(fds);
    free(entries);
    return;
  }
  memcpy(prefix, dirPath, n);
  if (n == 0 || prefix[n - 1] != kPlatformSeparator) prefix[n++] = kPlatformSeparator;
  prefix[n] = '\0';
  for (size_t i = 0; i < count; i++) fds[i] = CLEAN_NOT_OPENED;

  size_t ahead = 0;         // entries before this one have been opened (or passed)
  size_t openAhead = 0;     // files opened ahead of their turn
  int64_t bytesAhead = 0;   // and their bytes asked for
  for (size_t i = 0; i < count; i++) {
    const PlatformFindData& entry = entries[i];
    Kind kind = KindOf(entry);
    if (kind == kEnter) {
      PlatformDirHandle child = PlatformDirOpenAt(dir, entry.name);
      // A directory that was replaced by a link, or vanished, is passed over.
      if (child == nullptr) continue;
      if (!PlatformDirIsPseudoFileSystem(child)) {
        char* childPath = ChildPath(prefix, n, entry.name);
        if (childPath != nullptr) ScanDirectoryAt(child, childPath);
        free(childPath);
      }
      PlatformDirClose(child);
      continue;
    }
    // Open this file and the next ones, up to the window's bounds.
    if (ahead < i) ahead = i;
    while (ahead < count && KindOf(entries[ahead]) == kExamine &&
           (ahead == i || (openAhead < kReadAheadFiles && bytesAhead < kReadAheadBytes))) {
      int fd = PlatformOpenReadAt(dir, entries[ahead].name);
      fds[ahead] = fd;
      if (fd >= 0) {
        int64_t want = entries[ahead].size;
        if (want > kReadAheadBytes - bytesAhead) want = kReadAheadBytes - bytesAhead;
        if (want > 0) PlatformReadAhead(fd, 0, want);
        openAhead++;
        bytesAhead += want > 0 ? want : 0;
        entries[ahead].size = want > 0 ? want : 0;  // now: the bytes counted in the window
      }
      ahead++;
    }
    if (fds[i] >= 0) {
      openAhead--;
      bytesAhead -= entries[i].size;
    }
    char* child = ChildPath(prefix, n, entry.name);
    if (child == nullptr) {
      if (fds[i] >= 0) PlatformClose(fds[i]);
      continue;
    }
    CleanFileAt(dir, entry.name, child, fds[i]);
    fds[i] = CLEAN_NOT_OPENED;
    free(child);
  }
  free(fds);
  free(prefix);
  free(entries);
}

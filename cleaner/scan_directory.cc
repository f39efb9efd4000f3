// Depth-first directory walk through directory handles, with read-ahead of
// the files that come next.
//
// The walk is a cursor over a stack of open directories. It runs ahead of
// the cleaning: the files it meets are opened at once, the system is asked
// to read them into its cache, and they wait in a queue, so that their
// reading from disk overlaps the scan of the files before them. The queue is
// bounded in files and in bytes asked for; the files still leave it, and are
// handed to CleanFileAt, in the walk's depth-first order.
#include <cstdlib>
#include <cstring>

#include "cleaner/cleaner.h"
#include "platform/narrow_names.h"
#include "platform/platform.h"

namespace {

enum { kReadAheadFiles = 32 };
const int64_t kReadAheadBytes = 16 << 20;

// Names the walk passes over: longer than 4 characters and ending in ".org",
// compared case-sensitively. Directories are never passed over this way.
bool IsBackupName(const char* name) {
  size_t n = strlen(name);
  return n > 4 && memcmp(name + n - 4, ".org", 4) == 0;
}

bool IsDotName(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

struct Entry {
  char* name;
  bool isDirectory;
  int64_t size;
};

// An open directory of the walk: its handle, the prefix of its children's
// printed paths, its listing and the cursor's place in it. It stays open
// while the cursor is in it or a queued file refers to it.
struct WalkDir {
  PlatformDirHandle handle;
  char* prefix;  // the directory's path and one separator
  size_t prefixLength;
  Entry* entries;
  size_t count;
  size_t next;
  int refs;
};

void Release(WalkDir* dir) {
  if (--dir->refs > 0) return;
  if (dir->handle != nullptr) PlatformDirClose(dir->handle);
  for (size_t i = 0; i < dir->count; i++) free(dir->entries[i].name);
  free(dir->entries);
  free(dir->prefix);
  free(dir);
}

// A record for `handle` (which it owns from then on, but not on failure)
// with its listing: the entries the walk enters or examines, in the
// listing's order.
WalkDir* OpenWalkDir(PlatformDirHandle handle, const char* path, size_t pathLength,
                     const char* name) {
  WalkDir* dir = static_cast<WalkDir*>(calloc(1, sizeof(WalkDir)));
  size_t nameLength = name != nullptr ? strlen(name) : 0;
  char* prefix = static_cast<char*>(malloc(pathLength + nameLength + 2));
  if (dir == nullptr || prefix == nullptr) {
    free(dir);
    free(prefix);
    return nullptr;
  }
  memcpy(prefix, path, pathLength);
  if (nameLength > 0) memcpy(prefix + pathLength, name, nameLength);
  size_t n = pathLength + nameLength;
  // (The last byte may be the second of a double-byte character that only
  // looks like a separator.)
  if (!PlatformEndsWithSeparator(prefix, n)) prefix[n++] = kPlatformSeparator;
  prefix[n] = '\0';
  dir->handle = handle;
  dir->prefix = prefix;
  dir->prefixLength = n;
  dir->refs = 1;

  PlatformFindData entry;
  memset(&entry, 0, sizeof(entry));
  PlatformFindHandle listing = PlatformDirFindFirst(handle, &entry);
  if (listing == nullptr) return dir;  // a directory that cannot be listed is empty to the walk
  size_t capacity = 0;
  do {
    if (IsDotName(entry.name)) continue;
    // Links and other special entries are neither entered nor examined.
    if (entry.attributes & PLATFORM_ATTR_SPECIAL) continue;
    bool isDirectory = (entry.attributes & PLATFORM_ATTR_DIRECTORY) != 0;
    if (!isDirectory && IsBackupName(entry.name)) continue;
    if (dir->count == capacity) {
      size_t grown = capacity ? capacity * 2 : 16;
      Entry* bigger = static_cast<Entry*>(realloc(dir->entries, grown * sizeof(Entry)));
      if (bigger == nullptr) break;  // the entries listed so far are still walked
      dir->entries = bigger;
      capacity = grown;
    }
    char* copy = strdup(entry.name);
    if (copy == nullptr) break;
    dir->entries[dir->count++] = Entry{copy, isDirectory, entry.size};
  } while (PlatformFindNext(listing, &entry));
  PlatformFindClose(listing);
  return dir;
}

// A file opened ahead of its turn.
struct Pending {
  WalkDir* dir;
  const char* name;
  int fd;
  int64_t bytes;  // asked to be read ahead
};

struct Walk {
  WalkDir** stack;
  size_t depth;
  size_t stackCapacity;
  Pending queue[kReadAheadFiles];
  size_t head;
  size_t queued;
  int64_t bytesAhead;
};

bool Push(Walk* walk, WalkDir* dir) {
  if (walk->depth == walk->stackCapacity) {
    size_t grown = walk->stackCapacity ? walk->stackCapacity * 2 : 16;
    WalkDir** bigger = static_cast<WalkDir**>(realloc(walk->stack, grown * sizeof(WalkDir*)));
    if (bigger == nullptr) return false;
    walk->stack = bigger;
    walk->stackCapacity = grown;
  }
  walk->stack[walk->depth++] = dir;
  return true;
}

// Moves the cursor one entry on: enters a directory, queues a file, or
// leaves a directory whose entries are all done.
void Step(Walk* walk) {
  WalkDir* top = walk->stack[walk->depth - 1];
  if (top->next == top->count) {
    walk->depth--;
    Release(top);
    return;
  }
  const Entry& entry = top->entries[top->next++];
  if (entry.isDirectory) {
    PlatformDirHandle child = PlatformDirOpenAt(top->handle, entry.name);
    // A directory that was replaced by a link, or vanished, is passed over,
    // and so is one of a pseudo file system.
    if (child == nullptr) return;
    if (PlatformDirIsPseudoFileSystem(child)) {
      PlatformDirClose(child);
      return;
    }
    WalkDir* dir = OpenWalkDir(child, top->prefix, top->prefixLength, entry.name);
    if (dir == nullptr) {
      PlatformDirClose(child);
    } else if (!Push(walk, dir)) {
      Release(dir);
    }
    return;
  }
  int fd = PlatformOpenReadAt(top->handle, entry.name);
  int64_t want = 0;
  if (fd >= 0) {
    want = entry.size;
    if (want > kReadAheadBytes - walk->bytesAhead) want = kReadAheadBytes - walk->bytesAhead;
    if (want > 0) {
      PlatformReadAhead(fd, 0, want);
    } else {
      want = 0;
    }
  }
  Pending& slot = walk->queue[(walk->head + walk->queued) % kReadAheadFiles];
  slot = Pending{top, entry.name, fd, want};
  top->refs++;
  walk->queued++;
  walk->bytesAhead += want;
}

}  // namespace

void ScanDirectory(const char* dir) {
  PlatformDirHandle handle = PlatformDirOpenPath(dir);
  if (handle == nullptr) return;  // a directory that cannot be opened is passed over
  ScanDirectoryAt(handle, dir);
  PlatformDirClose(handle);
}

void ScanDirectoryAt(PlatformDirHandle dir, const char* dirPath) {
  Walk walk;
  memset(&walk, 0, sizeof(walk));
  WalkDir* root = OpenWalkDir(dir, dirPath, strlen(dirPath), nullptr);
  if (root == nullptr) return;
  root->refs++;  // the caller's: the handle is not closed here
  if (Push(&walk, root)) {
    for (;;) {
      while (walk.depth > 0 && (walk.queued == 0 || (walk.queued < kReadAheadFiles &&
                                                     walk.bytesAhead < kReadAheadBytes))) {
        Step(&walk);
      }
      if (walk.queued == 0) break;
      Pending item = walk.queue[walk.head];
      walk.head = (walk.head + 1) % kReadAheadFiles;
      walk.queued--;
      walk.bytesAhead -= item.bytes;
      size_t nameLength = strlen(item.name);
      char* path = static_cast<char*>(malloc(item.dir->prefixLength + nameLength + 1));
      if (path != nullptr) {
        memcpy(path, item.dir->prefix, item.dir->prefixLength);
        memcpy(path + item.dir->prefixLength, item.name, nameLength + 1);
        CleanFileAt(item.dir->handle, item.name, path, item.fd);
        free(path);
      } else if (item.fd >= 0) {
        PlatformClose(item.fd);
      }
      Release(item.dir);
    }
  } else {
    root->refs--;
  }
  free(walk.stack);
  root->handle = nullptr;
  Release(root);
}

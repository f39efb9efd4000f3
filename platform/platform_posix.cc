// POSIX implementation of the platform layer.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

const char kPlatformSeparator = '/';
const char* const kPlatformRoot = "/";

struct PlatformDir {
  int fd;
};

namespace {

uint32_t AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return PLATFORM_ATTR_DIRECTORY;
  if (S_ISREG(st.st_mode)) return 0x80;  // a plain file
  return PLATFORM_ATTR_SPECIAL;
}

// Writes all of `count` bytes, retrying short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Flushes the directory that holds `path`, so that a new name in it survives
// a crash. Failure is not fatal: some file systems cannot sync directories.
void SyncParentDirectory(const char* path) {
  const char* slash = strrchr(path, '/');
  char dir[4096];
  if (slash == nullptr) {
    strcpy(dir, ".");
  } else if (slash == path) {
    strcpy(dir, "/");
  } else {
    size_t n = static_cast<size_t>(slash - path);
    if (n >= sizeof(dir)) return;
    memcpy(dir, path, n);
    dir[n] = '\0';
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

enum PlaceResult { kPlaced, kExists, kCrossDevice, kFailed };

// Gives `from` the name `to` on the same file system without ever replacing
// an existing `to`: an atomic no-replace rename where the file system has
// one, otherwise a hard link (which fails on an existing name) and unlink.
PlaceResult PlaceWithoutReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
#if defined(RENAME_NOREPLACE)
  if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return kPlaced;
  int err = errno;
  if (err == EEXIST) return kExists;
  if (err == EXDEV) return kCrossDevice;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return kFailed;
#endif
  if (linkat(fromDir, from, toDir, to, 0) != 0) {
    if (errno == EEXIST) return kExists;
    if (errno == EXDEV) return kCrossDevice;
    return kFailed;
  }
  if (unlinkat(fromDir, from, 0) != 0) {
    // Both names now hold the file; take the new one back so that nothing
    // has changed.
    unlinkat(toDir, to, 0);
    return kFailed;
  }
  return kPlaced;
}

PlaceResult PlaceWithoutReplace(const char* from, const char* to) {
  return PlaceWithoutReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

// Moves `from` to `to` on another file system: copy into a new file beside
// `to`, flush it, put it in place without replacing anything, then remove
// `from`. The destination name never holds a partial file, and on failure
// the partial copy is removed and `from` is left as it was.
int MoveAcrossFileSystems(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return 0;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return 0;
  }
  size_t toLength = strlen(to);
  char* staging = static_cast<char*>(malloc(toLength + 16));
  if (staging == nullptr) {
    close(in);
    return 0;
  }
  // "<to>.mvXXXXXX" sits in the destination directory, so the final step is
  // a rename within one file system.
  snprintf(staging, toLength + 16, "%s.mvXXXXXX", to);
  int out = mkstemp(staging);
  if (out < 0) {
    free(staging);
    close(in);
    return 0;
  }
  bool ok = true;
  static char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (ok) fchmod(out, st.st_mode & 07777);
  if (ok && fsync(out) != 0) ok = false;
  if (close(out) != 0) ok = false;
  close(in);
  if (ok) ok = PlaceWithoutReplace(staging, to) == kPlaced;
  if (!ok) {
    unlink(staging);
    free(staging);
    return 0;
  }
  free(staging);
  SyncParentDirectory(to);
  unlink(from);  // the copy is in place; a source that stays is only a leftover
  return 1;
}

void FillInfo(const struct stat& st, PlatformFileInfo* info) {
  info->volume = static_cast<uint64_t>(st.st_dev);
  info->index = static_cast<uint64_t>(st.st_ino);
  info->attributes = AttributesOf(st);
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
  info->owner = static_cast<uint32_t>(st.st_uid);
  info->group = static_cast<uint32_t>(st.st_gid);
  info->size = static_cast<int64_t>(st.st_size);
}

// A name relative to a directory handle must be one component that leads
// nowhere else: no separator, not "." or "..", not empty.
bool IsPlainName(const char* name) {
  if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int CompareNames(const void* a, const void* b) {
  return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

}  // namespace

uint32_t PlatformGetFileAttributes(const char* path) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || stat(path, &st) != 0) return PLATFORM_ATTR_INVALID;
  return AttributesOf(st);
}

// A listing is read whole when it starts: the names are sorted byte-wise and
// each entry's attributes taken without following links. No descriptor stays
// open while the walk works in the directory, however deep it goes.
struct PlatformFind {
  char** names;
  uint32_t* attributes;
  int64_t* sizes;
  size_t count;
  size_t next;
};

static void FreeFind(PlatformFind* find) {
  if (find == nullptr) return;
  for (size_t i = 0; i < find->count; i++) free(find->names[i]);
  free(find->names);
  free(find->attributes);
  free(find->sizes);
  free(find);
}

static void Deliver(PlatformFind* find, PlatformFindData* data) {
  const char* name = find->names[find->next];
  data->attributes = find->attributes[find->next];
  data->size = find->sizes[find->next];
  snprintf(data->name, sizeof(data->name), "%s", name);
  find->next++;
}

// Reads the whole listing of the directory open as `dirFd` (which it closes)
// and delivers the first entry.
static PlatformFindHandle ListDirectory(int dirFd, PlatformFindData* data) {
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return nullptr;
  }

  PlatformFind* find = static_cast<PlatformFind*>(calloc(1, sizeof(PlatformFind)));
  size_t capacity = 0;
  bool ok = find != nullptr;
  while (ok) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    if (strlen(entry->d_name) >= PLATFORM_NAME_MAX) continue;  // cannot be delivered whole
    if (find->count == capacity) {
      size_t grown = capacity ? capacity * 2 : 64;
      char** names = static_cast<char**>(realloc(find->names, grown * sizeof(char*)));
      if (names == nullptr) {
        ok = false;
        break;
      }
      find->names = names;
      capacity = grown;
    }
    find->names[find->count] = strdup(entry->d_name);
    if (find->names[find->count] == nullptr) {
      ok = false;
      break;
    }
    find->count++;
  }
  if (ok && find->count > 0) {
    qsort(find->names, find->count, sizeof(char*), CompareNames);
    find->attributes = static_cast<uint32_t*>(malloc(find->count * sizeof(uint32_t)));
    find->sizes = static_cast<int64_t*>(calloc(find->count, sizeof(int64_t)));
    ok = find->attributes != nullptr && find->sizes != nullptr;
    for (size_t i = 0; ok && i < find->count; i++) {
      struct stat st;
      if (fstatat(dirfd(dir), find->names[i], &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A directory that may be read but not searched: its entries are
        // handed on as files, so that the failure to open them is reported.
        // An entry that has vanished meanwhile is passed over.
        find->attributes[i] =
            errno == EACCES ? 0x80u : static_cast<uint32_t>(PLATFORM_ATTR_SPECIAL);
      } else if (S_ISLNK(st.st_mode)) {
        find->attributes[i] = PLATFORM_ATTR_SPECIAL;
      } else {
        find->attributes[i] = AttributesOf(st);
        if (S_ISREG(st.st_mode)) find->sizes[i] = static_cast<int64_t>(st.st_size);
      }
    }
  }
  closedir(dir);
  if (!ok || find->count == 0) {
    FreeFind(find);
    return nullptr;
  }
  Deliver(find, data);
  return find;
}

PlatformFindHandle PlatformFindFirst(const char* pattern, PlatformFindData* data) {
  size_t n = strlen(pattern);
  if (n < 2 || pattern[n - 1] != '*' || pattern[n - 2] != '/') return nullptr;
  char* dirPath = static_cast<char*>(malloc(n));
  if (dirPath == nullptr) return nullptr;
  memcpy(dirPath, pattern, n - 1);
  dirPath[n - 1] = '\0';  // keeps the trailing "/"
  int fd = open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  free(dirPath);
  if (fd < 0) return nullptr;
  return ListDirectory(fd, data);
}

int PlatformFindNext(PlatformFindHandle find, PlatformFindData* data) {
  if (find == nullptr || find->next >= find->count) return 0;
  Deliver(find, data);
  return 1;
}

void PlatformFindClose(PlatformFindHandle find) { FreeFind(find); }

void* PlatformAllocZeroed(size_t size) { return calloc(1, size); }

void PlatformFree(void* block) { free(block); }

int PlatformMoveFile(const char* from, const char* to) {
  switch (PlaceWithoutReplace(from, to)) {
    case kPlaced:
      return 1;
    case kCrossDevice:
      return MoveAcrossFileSystems(from, to);
    case kExists:
    case kFailed:
      break;
  }
  return 0;
}

int PlatformRemoveFile(const char* path) { return unlink(path) == 0; }

int PlatformPathExists(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0) return 1;
  return (errno == ENOENT || errno == ENOTDIR) ? 0 : 1;
}

// Opens `name` (relative to `dirFd`) for reading without blocking and hands
// out only regular files; see PlatformOpenRead.
static int OpenRegularAt(int dirFd, const char* name, int extraFlags) {
  // Non-blocking, so that opening a FIFO without a writer cannot hang; only
  // regular files are handed out.
  int fd;
  do {
    fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return PLATFORM_NOT_REGULAR;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int PlatformOpenRead(const char* path) { return OpenRegularAt(AT_FDCWD, path, 0); }

int PlatformCreateExclusive(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int32_t PlatformRead(int fd, void* buffer, uint32_t count) {
  ssize_t n;
  do {
    n = read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t PlatformWrite(int fd, const void* buffer, uint32_t count) {
  return WriteAll(fd, static_cast<const char*>(buffer), count) ? static_cast<int32_t>(count) : -1;
}

int64_t PlatformSeek(int fd, int64_t offset, int origin) {
  if (origin < 0 || origin > 2) return -1;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t result = lseek(fd, static_cast<off_t>(offset), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t PlatformSeekData(int fd, int64_t offset) {
  if (offset < 0) return -1;
#ifdef SEEK_DATA
  off_t result = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (result >= 0) return static_cast<int64_t>(result);
  if (errno == ENXIO) {
    // Nothing but a hole from `offset` on, or `offset` at or past the end.
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return st.st_size > offset ? static_cast<int64_t>(st.st_size) : offset;
  }
  if (errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
#endif
  return offset;
}

int PlatformClose(int fd) { return close(fd); }

const char* PlatformGetEnv(const char* name) { return getenv(name); }

char* PlatformResolvePath(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return realpath(path, nullptr);
}

// ---- Directory handles --------------------------------------------------------

static PlatformDirHandle WrapDirectory(int fd) {
  if (fd < 0) return nullptr;
  PlatformDir* dir = static_cast<PlatformDir*>(malloc(sizeof(PlatformDir)));
  if (dir == nullptr) {
    close(fd);
    return nullptr;
  }
  dir->fd = fd;
  return dir;
}

PlatformDirHandle PlatformDirOpenPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return WrapDirectory(fd);
}

PlatformDirHandle PlatformDirOpenAt(PlatformDirHandle parent, const char* name) {
  if (parent == nullptr || !IsPlainName(name)) return nullptr;
  int fd;
  do {
    fd = openat(parent->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return WrapDirectory(fd);
}

void PlatformDirClose(PlatformDirHandle dir) {
  if (dir == nullptr) return;
  close(dir->fd);
  free(dir);
}

int PlatformDirInfo(PlatformDirHandle dir, PlatformFileInfo* info) {
  struct stat st;
  if (dir == nullptr || fstat(dir->fd, &st) != 0) return 0;
  FillInfo(st, info);
  return 1;
}

int PlatformDirIsPseudoFileSystem(PlatformDirHandle dir) {
#if defined(__linux__)
  // File system types (statfs f_type) that show the kernel's state rather
  // than files someone stored. (devtmpfs reports the type of tmpfs, which
  // does hold user files; it only holds devices and links, which are not
  // examined anyway.)
  static const uint32_t kPseudoTypes[] = {
      0x00009fa0u,  // proc
      0x62656572u,  // sysfs
      0x00001cd1u,  // devpts
      0x0027e0ebu,  // cgroup
      0x63677270u,  // cgroup2
      0x64626720u,  // debugfs
      0x74726163u,  // tracefs
      0x73636673u,  // securityfs
      0x62656570u,  // configfs
      0xcafe4a11u,  // bpf
      0x6165676cu,  // pstore
      0xde5e81e4u,  // efivarfs
      0x19800202u,  // mqueue
      0x958458f6u,  // hugetlbfs
      0x65735543u,  // fusectl
      0x42494e4du,  // binfmt_misc
      0x00000187u,  // autofs
      0xf97cff8cu,  // selinuxfs
      0x43415d53u,  // smackfs
      0x6e736673u,  // nsfs
      0x50495045u,  // pipefs
      0x534f434bu,  // sockfs
      0x62646576u,  // bdev
      0x09041934u,  // anonymous inodes
      0x07655821u,  // resctrl
  };
  struct statfs fs;
  if (dir == nullptr || fstatfs(dir->fd, &fs) != 0) return 0;
  uint32_t type = static_cast<uint32_t>(fs.f_type);
  for (uint32_t pseudo : kPseudoTypes) {
    if (type == pseudo) return 1;
  }
#else
  (void)dir;
#endif
  return 0;
}

int PlatformDirSync(PlatformDirHandle dir) {
  if (dir == nullptr) return 0;
  return fsync(dir->fd) == 0;
}

PlatformFindHandle PlatformDirFindFirst(PlatformDirHandle dir, PlatformFindData* data) {
  if (dir == nullptr) return nullptr;
  // A description of its own, so that reading the listing moves no position
  // that the handle's owner sees; "." of an open directory is that directory.
  int fd;
  do {
    fd = openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return ListDirectory(fd, data);
}

// ---- Files relative to a directory handle --------------------------------------

int PlatformOpenReadAt(PlatformDirHandle dir, const char* name) {
  if (dir == nullptr || !IsPlainName(name)) return -1;
  return OpenRegularAt(dir->fd, name, O_NOFOLLOW);
}

int PlatformCreateExclusiveAt(PlatformDirHandle dir, const char* name) {
  if (dir == nullptr || !IsPlainName(name)) return -1;
  int fd;
  do {
    fd = openat(dir->fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST ? PLATFORM_EXISTS : -1;
  return fd;
}

int PlatformFileInfoAt(PlatformDirHandle dir, const char* name, PlatformFileInfo* info) {
  struct stat st;
  if (dir == nullptr || !IsPlainName(name)) return 0;
  if (fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  FillInfo(st, info);
  return 1;
}

int PlatformRenameAt(PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir,
                     const char* to) {
  if (fromDir == nullptr || toDir == nullptr || !IsPlainName(from) || !IsPlainName(to)) return 0;
  return renameat(fromDir->fd, from, toDir->fd, to) == 0;
}

int PlatformRenameNoReplaceAt(PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir,
                              const char* to) {
  if (fromDir == nullptr || toDir == nullptr || !IsPlainName(from) || !IsPlainName(to)) return 0;
  switch (PlaceWithoutReplaceAt(fromDir->fd, from, toDir->fd, to)) {
    case kPlaced:
      return 1;
    case kExists:
      return PLATFORM_EXISTS;
    case kCrossDevice:
    case kFailed:
      break;
  }
  return 0;
}

int PlatformLinkAt(PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir,
                   const char* to) {
  if (fromDir == nullptr || toDir == nullptr || !IsPlainName(from) || !IsPlainName(to)) return 0;
  if (linkat(fromDir->fd, from, toDir->fd, to, 0) == 0) return 1;
  switch (errno) {
    case EEXIST:
      return PLATFORM_EXISTS;
    // No links on this file system, too many of them, or links to this file
    // refused by the system's policy.
    case EPERM:
    case EMLINK:
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return PLATFORM_NOT_SUPPORTED;
    default:
      return 0;
  }
}

int PlatformRemoveAt(PlatformDirHandle dir, const char* name) {
  if (dir == nullptr || !IsPlainName(name)) return 0;
  return unlinkat(dir->fd, name, 0) == 0;
}

// ---- Open files ------------------------------------------------------------------

int PlatformFileInfoOf(int fd, PlatformFileInfo* info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  FillInfo(st, info);
  return 1;
}

int PlatformSetOwner(int fd, uint32_t owner, uint32_t group) {
  return fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0;
}

int PlatformSetMode(int fd, uint32_t mode) {
  return fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
}

int PlatformFileSync(int fd) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void PlatformReadAhead(int fd, int64_t offset, int64_t length) {
#if defined(POSIX_FADV_WILLNEED)
  if (offset < 0 || length <= 0) return;
  // One request: Linux reads at most the larger of the device's read-ahead
  // window and its largest transfer from it, which covers the start of the
  // file that is read first; its own read-ahead does the rest.
  posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

int PlatformWriteOutput(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard output was left non-blocking by whoever shares it: wait
      // until it takes more.
      struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return 0;
      continue;
    }
    if (n <= 0) return 0;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return 1;
}

void PlatformRaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

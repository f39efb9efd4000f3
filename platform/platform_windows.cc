// Windows implementation of the platform layer: the ANSI file-system calls
// of the Windows API and the C runtime's descriptor I/O in binary mode.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

const char kPlatformSeparator = '\\';
const char* const kPlatformRoot = "\\";

namespace {

// Reparse points that stand for another name (symbolic links, junctions and
// mount points: the "name surrogate" bit of the tag) and the special files
// of the Linux subsystem and of local sockets are not what the walk may
// enter or examine. Other reparse points hold their own data (deduplicated,
// compressed or cloud-backed files) and are ordinary files and directories.
bool IsSpecialReparseTag(DWORD tag) {
  const DWORD kNameSurrogate = 0x20000000u;
  const DWORD kAfUnix = 0x80000023u, kLxFifo = 0x80000024u, kLxChr = 0x80000025u,
              kLxBlk = 0x80000026u;
  return (tag & kNameSurrogate) != 0 || tag == kAfUnix || tag == kLxFifo || tag == kLxChr ||
         tag == kLxBlk;
}

// Windows attribute bits, mapped onto the layer's own. `reparseTag` is the
// tag of a reparse point (meaningful only when the attributes say so).
uint32_t MapAttributes(DWORD attributes, DWORD reparseTag) {
  uint32_t result = 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) result |= PLATFORM_ATTR_DIRECTORY;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsSpecialReparseTag(reparseTag)) {
    result |= PLATFORM_ATTR_SPECIAL;
  }
  if (result == 0) result = 0x80;  // a plain file
  return result;
}

// Attributes of what a reparse point leads to, or INVALID_FILE_ATTRIBUTES
// when it leads nowhere (a dangling link).
DWORD TargetAttributes(const char* path) {
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  BY_HANDLE_FILE_INFORMATION info;
  DWORD result =
      GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
  CloseHandle(handle);
  return result;
}

// The name to hand out for a listed entry. A name that cannot be expressed in
// the narrow character set comes back from the listing with '?' in place of
// the missing characters, and '?' never occurs in a real Windows name; such a
// name cannot be opened, so the entry's short name is used when it has one.
const char* UsableName(const WIN32_FIND_DATAA& entry) {
  if (strchr(entry.cFileName, '?') != nullptr && entry.cAlternateFileName[0] != '\0') {
    return entry.cAlternateFileName;
  }
  return entry.cFileName;
}

// Writes all of `count` bytes through the runtime, in pieces the runtime's
// int-sized counts can carry.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    unsigned piece = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
    int n = _write(fd, data, piece);
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the file `from` into `out`, a new file just created, flushes and
// closes it. Non-zero on success; on failure `out` may hold a partial copy
// that the caller removes.
bool CopyIntoNewFile(const char* from, HANDLE out) {
  HANDLE in = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  bool ok = in != INVALID_HANDLE_VALUE && GetFileType(in) == FILE_TYPE_DISK;
  static char buffer[1 << 16];
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof(buffer), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    for (DWORD offset = 0; ok && offset < got;) {
      DWORD put = 0;
      if (!WriteFile(out, buffer + offset, got - offset, &put, nullptr) || put == 0) ok = false;
      offset += put;
    }
  }
  if (ok && !FlushFileBuffers(out)) ok = false;
  if (!CloseHandle(out)) ok = false;
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  return ok;
}

// Moves `from` to `to` on another volume: copy into a new file beside `to`,
// flush it, put it in place without replacing anything, then remove `from`.
// The destination name never holds a partial file, and on failure the
// partial copy is removed and `from` is left as it was.
int MoveAcrossVolumes(const char* from, const char* to) {
  size_t size = strlen(to) + 32;
  char* staging = static_cast<char*>(malloc(size));
  if (staging == nullptr) return 0;
  // "<to>.mv<pid>.<n>" lies in the destination directory, so the final step
  // is a rename within one volume. CREATE_NEW claims the name.
  HANDLE out = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    snprintf(staging, size, "%s.mv%lu.%u", to, static_cast<unsigned long>(GetCurrentProcessId()),
             attempt);
    out =
        CreateFileA(staging, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (out == INVALID_HANDLE_VALUE) {
    free(staging);
    return 0;
  }
  bool ok = CopyIntoNewFile(from, out);
  if (ok) ok = MoveFileExA(staging, to, MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    DeleteFileA(staging);
    free(staging);
    return 0;
  }
  free(staging);
  DeleteFileA(from);  // the copy is in place; a source that stays is only a leftover
  return 1;
}

}  // namespace

uint32_t PlatformGetFileAttributes(const char* path) {
  if (path == nullptr || path[0] == '\0') return PLATFORM_ATTR_INVALID;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PLATFORM_ATTR_INVALID;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A path named by the user is taken as given: report what it leads to.
    attributes = TargetAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PLATFORM_ATTR_INVALID;
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
  }
  return MapAttributes(attributes, 0);
}

// A listing is read whole when it starts and sorted byte-wise by name, so
// the order does not depend on the file system and no listing handle stays
// open while the walk renames files in the directory.
struct PlatformFindEntry {
  char* name;
  uint32_t attributes;
};

struct PlatformFind {
  PlatformFindEntry* entries;
  size_t count;
  size_t next;
};

static void FreeFind(PlatformFind* find) {
  if (find == nullptr) return;
  for (size_t i = 0; i < find->count; i++) free(find->entries[i].name);
  free(find->entries);
  free(find);
}

static void Deliver(PlatformFind* find, PlatformFindData* data) {
  const PlatformFindEntry& entry = find->entries[find->next];
  data->attributes = entry.attributes;
  snprintf(data->name, sizeof(data->name), "%s", entry.name);
  find->next++;
}

static int CompareEntries(const void* a, const void* b) {
  return strcmp(static_cast<const PlatformFindEntry*>(a)->name,
                static_cast<const PlatformFindEntry*>(b)->name);
}

PlatformFindHandle PlatformFindFirst(const char* pattern, PlatformFindData* data) {
  size_t n = strlen(pattern);
  if (n < 2 || pattern[n - 1] != '*' || (pattern[n - 2] != '\\' && pattern[n - 2] != '/')) {
    return nullptr;
  }
  WIN32_FIND_DATAA entry;
  memset(&entry, 0, sizeof(entry));
  HANDLE listing = FindFirstFileA(pattern, &entry);
  if (listing == INVALID_HANDLE_VALUE) return nullptr;

  PlatformFind* find = static_cast<PlatformFind*>(calloc(1, sizeof(PlatformFind)));
  size_t capacity = 0;
  bool ok = find != nullptr;
  while (ok) {
    const char* name = UsableName(entry);
    if (strlen(name) < PLATFORM_NAME_MAX) {
      if (find->count == capacity) {
        size_t grown = capacity ? capacity * 2 : 64;
        void* entries = realloc(find->entries, grown * sizeof(PlatformFindEntry));
        if (entries == nullptr) {
          ok = false;
          break;
        }
        find->entries = static_cast<PlatformFindEntry*>(entries);
        capacity = grown;
      }
      PlatformFindEntry& slot = find->entries[find->count];
      slot.name = _strdup(name);
      // For a reparse point the listing gives its tag in dwReserved0.
      slot.attributes = MapAttributes(entry.dwFileAttributes, entry.dwReserved0);
      if (slot.name == nullptr) {
        ok = false;
        break;
      }
      find->count++;
    }
    if (!FindNextFileA(listing, &entry)) {
      ok = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  }
  FindClose(listing);

  if (!ok || find->count == 0) {
    FreeFind(find);
    return nullptr;
  }
  qsort(find->entries, find->count, sizeof(PlatformFindEntry), CompareEntries);
  Deliver(find, data);
  return find;
}

int PlatformFindNext(PlatformFindHandle find, PlatformFindData* data) {
  if (find == nullptr || find->next >= find->count) return 0;
  Deliver(find, data);
  return 1;
}

void PlatformFindClose(PlatformFindHandle find) { FreeFind(find); }

void* PlatformAllocZeroed(size_t size) {
  // LMEM_FIXED: the handle is the address.
  return reinterpret_cast<void*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size));
}

void PlatformFree(void* block) {
  if (block != nullptr) LocalFree(reinterpret_cast<HLOCAL>(block));
}

int PlatformMoveFile(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes the move fail.
  if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return 1;
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return 0;
  if (GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES) return 0;
  return MoveAcrossVolumes(from, to);
}

int PlatformRemoveFile(const char* path) { return DeleteFileA(path) != 0; }

int PlatformPathExists(const char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:  // exists, held open by someone (a page file...)
      return 1;
    default:
      return 0;  // not found, malformed, no such drive or share, drive not ready
  }
}

int PlatformOpenRead(const char* path) {
  int fd = _sopen(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO);
  if (fd < 0) return -1;
  // Devices (NUL, CON, COM1...) and pipes open like files; only files on
  // disk are handed out.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
    _close(fd);
    return PLATFORM_NOT_REGULAR;
  }
  return fd;
}

int PlatformCreateExclusive(const char* path) {
  // Others may read the new file but not write to it while it is being filled.
  return _sopen(path, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
                _S_IREAD | _S_IWRITE);
}

int32_t PlatformRead(int fd, void* buffer, uint32_t count) {
  // The runtime counts in int; a larger request is served in part, as any
  // read may be.
  unsigned piece = count > static_cast<uint32_t>(INT_MAX) ? static_cast<unsigned>(INT_MAX) : count;
  int n = _read(fd, buffer, piece);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t PlatformWrite(int fd, const void* buffer, uint32_t count) {
  if (count > static_cast<uint32_t>(INT32_MAX)) return -1;  // cannot be reported whole
  return WriteAll(fd, static_cast<const char*>(buffer), count) ? static_cast<int32_t>(count) : -1;
}

int64_t PlatformSeek(int fd, int64_t offset, int origin) {
  if (origin < 0 || origin > 2) return -1;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  __int64 result = _lseeki64(fd, offset, whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int PlatformClose(int fd) { return _close(fd); }

const char* PlatformGetEnv(const char* name) { return getenv(name); }

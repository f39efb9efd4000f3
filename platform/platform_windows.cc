// Windows implementation of the platform layer.
//
// Inside the layer every path is wide and full: the narrow path it is given
// is converted from the ANSI code page, made absolute, and prefixed with
// "\\?\" (or "\\?\UNC\" for a share), so that no length below the system's
// own limit of 32,767 characters fails. Listing, attribute queries, opens,
// creations and moves use the wide (...W) calls. The narrow names handed out
// are the ones that convert back to the wide name exactly (see
// narrow_names.h and platform_windows_text.cc); nothing is ever opened by a
// name the system "best fit".
//
// A directory handle is the directory opened without delete sharing (so that
// nobody can rename or remove it while it is held: the names below it keep
// leading to it) together with its full wide path. Operations "at" a
// directory build the child's full path from it and open the child itself
// without following a reparse point that stands for another name.
//
// Descriptors are the C runtime's, made from the system's handles, in
// binary mode.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/narrow_names.h"
#include "platform/platform.h"
#include "platform/platform_windows_internal.h"

const char kPlatformSeparator = '\\';
const char* const kPlatformRoot = "\\";

struct PlatformDir {
  HANDLE handle;
  wchar_t* path;  // full "\\?\" path (a root such as "\\?\C:\" ends in the separator)
};

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held directories may be read and written in, but not renamed or removed.
const DWORD kShareDirectory = FILE_SHARE_READ | FILE_SHARE_WRITE;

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

// Identity and attributes of an open handle.
bool InfoOfHandle(HANDLE handle, PlatformFileInfo* info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) return false;
  DWORD tag = 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tagInfo;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo, sizeof(tagInfo))) {
      return false;
    }
    tag = tagInfo.ReparseTag;
  }
  info->volume = data.dwVolumeSerialNumber;
  info->index = (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  info->attributes = MapAttributes(data.dwFileAttributes, tag);
  // No permission bits or numeric owners: see PlatformSetOwner.
  info->mode = 0;
  info->owner = 0;
  info->group = 0;
  info->size = (info->attributes & PLATFORM_ATTR_DIRECTORY)
                   ? 0
                   : static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                          data.nFileSizeLow);
  return true;
}

bool SameIdentity(const PlatformFileInfo& a, const PlatformFileInfo& b) {
  return a.volume == b.volume && a.index == b.index;
}

// A single component given to an "at" operation, wide, or null when it is
// not one (empty, "." or "..", a separator, a stream or wildcard character,
// or bytes that are not text in the ANSI code page).
wchar_t* ChildName(const char* name) {
  if (!NarrowNameIsPlain(name, PlatformLeadBytes())) return nullptr;
  wchar_t* wide = WidenName(name);
  if (wide == nullptr) return nullptr;
  for (const wchar_t* p = wide; *p != L'\0'; p++) {
    if (*p < 0x20 || *p == L'\\' || *p == L'/' || *p == L':' || *p == L'*' || *p == L'?' ||
        *p == L'"' || *p == L'<' || *p == L'>' || *p == L'|') {
      free(wide);
      return nullptr;
    }
  }
  return wide;
}

// The full path of `name` in `dir`, or null.
wchar_t* ChildPath(PlatformDirHandle dir, const char* name) {
  if (dir == nullptr) return nullptr;
  wchar_t* wide = ChildName(name);
  if (wide == nullptr) return nullptr;
  wchar_t* path = JoinWidePath(dir->path, wide);
  free(wide);
  return path;
}

// Gives a handle to the C runtime as a descriptor, or closes it on failure.
int HandleToDescriptor(HANDLE handle, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

HANDLE DescriptorHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// MoveFileExW that waits out a resident scanner which holds one of the
// files for a moment: a sharing violation is tried again a few times over
// about a second before it counts.
bool MoveWithRetry(const wchar_t* from, const wchar_t* to, DWORD flags) {
  for (int attempt = 0;; attempt++) {
    if (MoveFileExW(from, to, flags)) return true;
    DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
        attempt >= kMoveRetries) {
      SetLastError(error);
      return false;
    }
    Sleep(kMoveRetryMilliseconds);
  }
}

// ---- Files this process created ------------------------------------------------
//
// A file created by PlatformCreateExclusiveAt gets the permissions of the
// directory it is created in (for a temporary file, those of TMP, usually
// its user's alone). When it is later renamed into another directory, it
// takes the permissions a file created there would get instead, so that a
// cleaned file is readable by those who could read the folder's files, not
// only by the user who ran the cleaner. Files found on disk keep theirs.
enum { kCreatedMax = 64 };
PlatformFileInfo g_created[kCreatedMax];
int g_createdCount = 0;

void RememberCreated(HANDLE handle) {
  PlatformFileInfo info;
  if (!InfoOfHandle(handle, &info)) return;
  if (g_createdCount == kCreatedMax) {
    memmove(g_created, g_created + 1, (kCreatedMax - 1) * sizeof(g_created[0]));
    g_createdCount--;
  }
  g_created[g_createdCount++] = info;
}

// Removes `info` from the list; true when it was there.
bool ForgetCreated(const PlatformFileInfo& info) {
  for (int i = 0; i < g_createdCount; i++) {
    if (SameIdentity(g_created[i], info)) {
      g_created[i] = g_created[--g_createdCount];
      return true;
    }
  }
  return false;
}

// Identity of the file (not followed) at a full path.
bool InfoOfPath(const wchar_t* path, PlatformFileInfo* info) {
  HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = InfoOfHandle(handle, info);
  CloseHandle(handle);
  return ok;
}

// Whether the directory at `dirPath` has access entries that new files in
// it inherit. Where it has none, a new file gets its creator's default list
// instead, which an inherited list cannot stand for.
bool GivesFilesInheritance(const wchar_t* dirPath) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(dirPath, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool inherits = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !inherits; i++) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & OBJECT_INHERIT_ACE)) {
      inherits = true;
    }
  }
  LocalFree(descriptor);
  return inherits;
}

// Replaces the access list of the file at `path` by what its directory
// `dirPath` gives new files. Failure leaves the list it had.
void InheritFromDirectory(const wchar_t* dirPath, const wchar_t* path) {
  if (!GivesFilesInheritance(dirPath)) return;
  // An empty list of its own, open to inheritance: the file's list becomes
  // exactly what the directory passes on.
  ACL empty;
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return;
  SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &empty, nullptr);
}

// After a rename to `to`: a file this process created takes the permissions
// of its new directory.
void AfterRename(PlatformDirHandle toDir, const wchar_t* to, const PlatformFileInfo& moved,
                 bool known) {
  if (known && ForgetCreated(moved)) InheritFromDirectory(toDir->path, to);
}

// ---- Read-only files ---------------------------------------------------------------
//
// Windows refuses to replace or remove a file marked read-only, where POSIX
// looks only at the directory. The renames and removals of this layer clear
// the mark for that one step and give it back to the file afterwards,
// wherever it still has a name (a backup made by a hard link shares it).

const DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

// A file at `path` that is read-only: its identity and settable attributes.
struct ReadOnlyFile {
  PlatformFileInfo info;
  DWORD attributes;
};

// Clears the read-only mark of the plain file at `path`; false when it has
// none or it cannot be cleared.
bool ClearReadOnly(const wchar_t* path, ReadOnlyFile* file) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) || !InfoOfPath(path, &file->info)) {
    return false;
  }
  file->attributes = attributes & kSettableAttributes;
  DWORD cleared = file->attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesW(path, cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL) != 0;
}

// Gives the file its attributes back through its identity on the volume of
// `volumeHint`; nothing when it has no name left.
void RestoreReadOnly(HANDLE volumeHint, const ReadOnlyFile& file) {
  FILE_ID_DESCRIPTOR id;
  memset(&id, 0, sizeof(id));
  id.dwSize = sizeof(id);
  id.Type = FileIdType;
  id.FileId.QuadPart = static_cast<LONGLONG>(file.info.index);
  HANDLE handle = OpenFileById(volumeHint, &id, FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return;
  PlatformFileInfo now;
  if (InfoOfHandle(handle, &now) && SameIdentity(now, file.info)) {
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof(basic));  // zero times: unchanged
    basic.FileAttributes = file.attributes;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
  }
  CloseHandle(handle);
}

// ---- Moves across volumes ------------------------------------------------------

// Copies the open file `in` into `out`, a new file just created, flushes and
// closes `out`. On failure `out` may hold a partial copy that the caller
// removes.
bool CopyIntoNewFile(HANDLE in, HANDLE out) {
  bool ok = GetFileType(in) == FILE_TYPE_DISK;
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
  return ok;
}

// Moves `from` to `to` on another volume: copy into a new file beside `to`,
// flush it, put it in place without replacing anything, then remove `from`.
// The destination name never holds a partial file, and on failure the
// partial copy is removed and `from` is left as it was.
int MoveAcrossVolumes(const wchar_t* from, const wchar_t* to) {
  HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return 0;
  size_t size = wcslen(to) + 32;
  wchar_t* staging = static_cast<wchar_t*>(malloc(size * sizeof(wchar_t)));
  if (staging == nullptr) {
    CloseHandle(in);
    return 0;
  }
  // "<to>.mv<pid>.<n>" lies in the destination directory, so the final step
  // is a rename within one volume. CREATE_NEW claims the name.
  HANDLE out = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    swprintf(staging, size, L"%ls.mv%lu.%u", to, static_cast<unsigned long>(GetCurrentProcessId()),
             attempt);
    out =
        CreateFileW(staging, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    free(staging);
    return 0;
  }
  bool ok = CopyIntoNewFile(in, out);
  CloseHandle(in);
  if (ok) ok = MoveWithRetry(staging, to, MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    DeleteFileW(staging);
    free(staging);
    return 0;
  }
  free(staging);
  DeleteFileW(from);  // the copy is in place; a source that stays is only a leftover
  return 1;
}

// ---- Listings ------------------------------------------------------------------

struct FindEntry {
  char* name;
  uint32_t attributes;
  int64_t size;
};

}  // namespace

// A listing is read whole when it starts and sorted byte-wise by name, so
// the order does not depend on the file system and no listing handle stays
// open while the walk renames files in the directory.
struct PlatformFind {
  FindEntry* entries;
  size_t count;
  size_t next;
};

namespace {

void FreeFind(PlatformFind* find) {
  if (find == nullptr) return;
  for (size_t i = 0; i < find->count; i++) free(find->entries[i].name);
  free(find->entries);
  free(find);
}

void Deliver(PlatformFind* find, PlatformFindData* data) {
  const FindEntry& entry = find->entries[find->next];
  data->attributes = entry.attributes;
  data->size = entry.size;
  snprintf(data->name, sizeof(data->name), "%s", entry.name);
  find->next++;
}

int CompareEntries(const void* a, const void* b) {
  return strcmp(static_cast<const FindEntry*>(a)->name, static_cast<const FindEntry*>(b)->name);
}

// Reads the whole listing of the directory at the full path `dirPath` and
// delivers the first entry. "." and ".." are left out.
PlatformFindHandle ListDirectory(const wchar_t* dirPath, PlatformFindData* data) {
  wchar_t* pattern = JoinWidePath(dirPath, L"*");
  if (pattern == nullptr) return nullptr;
  WIN32_FIND_DATAW entry;
  memset(&entry, 0, sizeof(entry));
  // The standard level: the short name is the fallback for a long name
  // that has no narrow form.
  HANDLE listing = FindFirstFileExW(pattern, FindExInfoStandard, &entry, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
  free(pattern);
  if (listing == INVALID_HANDLE_VALUE) return nullptr;

  PlatformFind* find = static_cast<PlatformFind*>(calloc(1, sizeof(PlatformFind)));
  size_t capacity = 0;
  bool ok = find != nullptr;
  while (ok) {
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) {
      bool passOver = false;
      char* name = NarrowListedName(entry.cFileName, entry.cAlternateFileName, &passOver);
      if (name == nullptr) {
        ok = false;
        break;
      }
      if (find->count == capacity) {
        size_t grown = capacity ? capacity * 2 : 64;
        void* entries = realloc(find->entries, grown * sizeof(FindEntry));
        if (entries == nullptr) {
          free(name);
          ok = false;
          break;
        }
        find->entries = static_cast<FindEntry*>(entries);
        capacity = grown;
      }
      FindEntry& slot = find->entries[find->count++];
      slot.name = name;
      // For a reparse point the listing gives its tag in dwReserved0.
      slot.attributes = MapAttributes(entry.dwFileAttributes, entry.dwReserved0);
      slot.size = 0;
      if (passOver) {
        // Handed on as a file under a name that cannot be opened, so that
        // the walk reports it as a file it cannot open.
        slot.attributes = 0x80;
      } else if (slot.attributes == 0x80) {
        slot.size = static_cast<int64_t>((static_cast<uint64_t>(entry.nFileSizeHigh) << 32) |
                                         entry.nFileSizeLow);
      }
    }
    if (!FindNextFileW(listing, &entry)) {
      ok = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  }
  FindClose(listing);

  if (!ok || find->count == 0) {
    FreeFind(find);
    return nullptr;
  }
  qsort(find->entries, find->count, sizeof(FindEntry), CompareEntries);
  Deliver(find, data);
  return find;
}

// Opens the directory at the full path `path` (following links when
// `follow`) and makes a handle of it whose path is `path` (taken over).
PlatformDirHandle OpenDirectory(wchar_t* path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareDirectory, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    free(path);
    return nullptr;
  }
  PlatformFileInfo info;
  if (!InfoOfHandle(handle, &info) || info.attributes != PLATFORM_ATTR_DIRECTORY) {
    // Not a directory, or a link (junction, mount point) that is not followed.
    CloseHandle(handle);
    free(path);
    return nullptr;
  }
  if (follow) {
    // The path where the directory really is, so that names below it never
    // go through a link again (which someone might point elsewhere).
    wchar_t* final = FinalPathOfHandle(handle);
    if (final != nullptr) {
      free(path);
      path = final;
    }
  }
  PlatformDir* dir = static_cast<PlatformDir*>(malloc(sizeof(PlatformDir)));
  if (dir == nullptr) {
    CloseHandle(handle);
    free(path);
    return nullptr;
  }
  dir->handle = handle;
  dir->path = path;
  return dir;
}

// Opens the file at `path` for reading without following a reparse point
// that stands for another name; see PlatformOpenRead.
int OpenRegular(const wchar_t* path, bool follow) {
  DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle =
      CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A directory cannot be opened as a file: that is not a regular file,
    // not a failure to report.
    // (A link to a directory met where a file was listed is a link: -1.)
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(path);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (follow || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
      return PLATFORM_NOT_REGULAR;
    }
    return -1;
  }
  // Devices (NUL, CON, COM1...) and pipes open like files; only files on
  // disk are handed out.
  PlatformFileInfo info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !InfoOfHandle(handle, &info) ||
      (info.attributes & PLATFORM_ATTR_DIRECTORY)) {
    CloseHandle(handle);
    return PLATFORM_NOT_REGULAR;
  }
  if (info.attributes & PLATFORM_ATTR_SPECIAL) {
    CloseHandle(handle);
    return -1;  // a link: not the file that was listed
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (!follow && GetFileInformationByHandle(handle, &data) &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A reparse point that holds its own data (deduplicated, cloud-backed):
    // its bytes come through its file system filter, which the open above
    // bypassed. Opened again normally, it must be the same file.
    HANDLE again = CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    PlatformFileInfo second;
    bool same =
        again != INVALID_HANDLE_VALUE && InfoOfHandle(again, &second) && SameIdentity(info, second);
    CloseHandle(handle);
    if (!same) {
      if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
      return -1;
    }
    handle = again;
  }
  return HandleToDescriptor(handle, _O_RDONLY);
}

}  // namespace

wchar_t* FinalPathOfHandle(HANDLE handle) {
  const DWORD kinds[] = {FILE_NAME_NORMALIZED | VOLUME_NAME_DOS,
                         FILE_NAME_NORMALIZED | VOLUME_NAME_GUID};
  for (DWORD kind : kinds) {
    DWORD n = GetFinalPathNameByHandleW(handle, nullptr, 0, kind);
    if (n == 0) continue;
    wchar_t* path = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
    if (path == nullptr) return nullptr;
    DWORD got = GetFinalPathNameByHandleW(handle, path, n + 1, kind);
    if (got > 0 && got <= n) return path;
    free(path);
  }
  return nullptr;
}

// ---- Attributes -----------------------------------------------------------------

uint32_t PlatformGetFileAttributes(const char* path) {
  wchar_t* full = LongPath(path);
  if (full == nullptr) return PLATFORM_ATTR_INVALID;
  DWORD attributes = GetFileAttributesW(full);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A path named by the user is taken as given: report what it leads to.
    HANDLE handle = CreateFileW(full, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)) {
      attributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    } else {
      attributes = INVALID_FILE_ATTRIBUTES;  // a link that leads nowhere
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  free(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PLATFORM_ATTR_INVALID;
  return MapAttributes(attributes, 0);
}

// ---- Listings by path -----------------------------------------------------------

PlatformFindHandle PlatformFindFirst(const char* pattern, PlatformFindData* data) {
  size_t n = pattern != nullptr ? strlen(pattern) : 0;
  if (n < 2 || pattern[n - 1] != '*' || !PlatformEndsWithSeparator(pattern, n - 1)) {
    return nullptr;
  }
  char* dirPath = static_cast<char*>(malloc(n));
  if (dirPath == nullptr) return nullptr;
  memcpy(dirPath, pattern, n - 1);
  dirPath[n - 1] = '\0';  // keeps the separator, so that "C:\" stays the root
  wchar_t* full = LongPath(dirPath);
  free(dirPath);
  if (full == nullptr) return nullptr;
  PlatformFindHandle find = ListDirectory(full, data);
  free(full);
  return find;
}

int PlatformFindNext(PlatformFindHandle find, PlatformFindData* data) {
  if (find == nullptr || find->next >= find->count) return 0;
  Deliver(find, data);
  return 1;
}

void PlatformFindClose(PlatformFindHandle find) { FreeFind(find); }

// ---- Directory handles ----------------------------------------------------------

PlatformDirHandle PlatformDirOpenPath(const char* path) {
  wchar_t* full = LongPath(path);
  if (full == nullptr) return nullptr;
  return OpenDirectory(full, true);
}

PlatformDirHandle PlatformDirOpenAt(PlatformDirHandle parent, const char* name) {
  wchar_t* path = ChildPath(parent, name);
  if (path == nullptr) return nullptr;
  return OpenDirectory(path, false);
}

void PlatformDirClose(PlatformDirHandle dir) {
  if (dir == nullptr) return;
  CloseHandle(dir->handle);
  free(dir->path);
  free(dir);
}

int PlatformDirInfo(PlatformDirHandle dir, PlatformFileInfo* info) {
  return dir != nullptr && InfoOfHandle(dir->handle, info) ? 1 : 0;
}

// Windows has no file systems that show the kernel's state as files in a
// directory tree the walk could reach (its devices and pipes are outside
// every drive's tree).
int PlatformDirIsPseudoFileSystem(PlatformDirHandle dir) {
  (void)dir;
  return 0;
}

int PlatformDirSync(PlatformDirHandle dir) {
  if (dir == nullptr) return 0;
  // Flushing a directory needs a handle that may add to it; the held handle
  // only reads attributes. The moves of this layer are written through
  // already, so a directory that refuses is nothing to do.
  HANDLE handle = CreateFileW(dir->path, FILE_ADD_FILE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  PlatformFileInfo held, opened;
  bool ok = InfoOfHandle(dir->handle, &held) && InfoOfHandle(handle, &opened) &&
            SameIdentity(held, opened) && FlushFileBuffers(handle);
  CloseHandle(handle);
  return ok ? 1 : 0;
}

PlatformFindHandle PlatformDirFindFirst(PlatformDirHandle dir, PlatformFindData* data) {
  if (dir == nullptr) return nullptr;
  return ListDirectory(dir->path, data);
}

// ---- Memory -----------------------------------------------------------------------

void* PlatformAllocZeroed(size_t size) {
  // LMEM_FIXED: the handle is the address.
  return reinterpret_cast<void*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size));
}

void PlatformFree(void* block) {
  if (block != nullptr) LocalFree(reinterpret_cast<HLOCAL>(block));
}

// ---- Files by path ----------------------------------------------------------------

int PlatformMoveFile(const char* from, const char* to) {
  wchar_t* wideFrom = LongPath(from);
  wchar_t* wideTo = LongPath(to);
  int result = 0;
  if (wideFrom != nullptr && wideTo != nullptr) {
    // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes the move fail.
    if (MoveWithRetry(wideFrom, wideTo, MOVEFILE_WRITE_THROUGH)) {
      result = 1;
    } else if (GetLastError() == ERROR_NOT_SAME_DEVICE &&
               GetFileAttributesW(wideTo) == INVALID_FILE_ATTRIBUTES &&
               GetLastError() == ERROR_FILE_NOT_FOUND) {
      result = MoveAcrossVolumes(wideFrom, wideTo);
    }
  }
  free(wideFrom);
  free(wideTo);
  return result;
}

int PlatformRemoveFile(const char* path) {
  wchar_t* full = LongPath(path);
  int result = full != nullptr && DeleteFileW(full) ? 1 : 0;
  free(full);
  return result;
}

int PlatformPathExists(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  wchar_t* wide = WidenName(path);
  if (wide == nullptr) return 0;  // bytes that are no text in the code page name nothing
  wchar_t* full = LongPathFromWide(wide);
  free(wide);
  if (full == nullptr) return 1;  // no certainty
  DWORD attributes = GetFileAttributesW(full);
  DWORD error = GetLastError();
  free(full);
  if (attributes != INVALID_FILE_ATTRIBUTES) return 1;
  return ExistenceFromError(error);
}

char* PlatformResolvePath(const char* path) {
  wchar_t* full = LongPath(path);
  if (full == nullptr) return nullptr;
  HANDLE handle = CreateFileW(full, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    free(full);
    return nullptr;
  }
  wchar_t* final = FinalPathOfHandle(handle);
  CloseHandle(handle);
  // A file system that cannot tell where a file is: the full path as named.
  if (final == nullptr) {
    final = full;
  } else {
    free(full);
  }
  // Only a narrow form that names exactly this path will do.
  char* narrow = ExactNarrowPath(final);
  free(final);
  if (narrow == nullptr) return nullptr;
  size_t size = strlen(narrow) + 1;
  char* result = static_cast<char*>(PlatformAllocZeroed(size));
  if (result != nullptr) memcpy(result, narrow, size);
  free(narrow);
  return result;
}

int PlatformOpenRead(const char* path) {
  wchar_t* full = LongPath(path);
  if (full == nullptr) return -1;
  int fd = OpenRegular(full, true);
  free(full);
  return fd;
}

int PlatformCreateExclusive(const char* path) {
  wchar_t* full = LongPath(path);
  if (full == nullptr) return -1;
  // Others may read the new file but not write to it while it is being
  // filled; it may be renamed while open.
  HANDLE handle =
      CreateFileW(full, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  free(full);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  return HandleToDescriptor(handle, _O_RDWR);
}

// ---- Files relative to a directory handle ------------------------------------------

int PlatformOpenReadAt(PlatformDirHandle dir, const char* name) {
  wchar_t* path = ChildPath(dir, name);
  if (path == nullptr) return -1;
  int fd = OpenRegular(path, false);
  free(path);
  return fd;
}

int PlatformCreateExclusiveAt(PlatformDirHandle dir, const char* name) {
  wchar_t* path = ChildPath(dir, name);
  if (path == nullptr) return -1;
  // CREATE_NEW never opens an existing name, a link included. The new file
  // gets the permissions its directory gives new files (see RememberCreated).
  HANDLE handle =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = GetLastError();
  free(path);
  if (handle == INVALID_HANDLE_VALUE) {
    return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? PLATFORM_EXISTS : -1;
  }
  RememberCreated(handle);
  return HandleToDescriptor(handle, _O_RDWR);
}

int PlatformFileInfoAt(PlatformDirHandle dir, const char* name, PlatformFileInfo* info) {
  wchar_t* path = ChildPath(dir, name);
  if (path == nullptr) return 0;
  bool ok = InfoOfPath(path, info);
  free(path);
  return ok ? 1 : 0;
}

namespace {

// The renames at directory handles: `flags` for MoveFileExW. 1, or
// PLATFORM_EXISTS, or 0.
int RenameAt(PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir, const char* to,
             DWORD flags) {
  wchar_t* fromPath = ChildPath(fromDir, from);
  wchar_t* toPath = ChildPath(toDir, to);
  int result = 0;
  if (fromPath != nullptr && toPath != nullptr) {
    PlatformFileInfo moved;
    bool known = InfoOfPath(fromPath, &moved);
    // MoveFileExW renames a link itself, never what it leads to; without
    // MOVEFILE_COPY_ALLOWED it never copies to another volume.
    if (MoveWithRetry(fromPath, toPath, flags)) {
      result = 1;
    } else {
      DWORD error = GetLastError();
      ReadOnlyFile target;
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        result = PLATFORM_EXISTS;
      } else if (error == ERROR_ACCESS_DENIED && (flags & MOVEFILE_REPLACE_EXISTING) &&
                 ClearReadOnly(toPath, &target)) {
        // A read-only file in the way: replaced all the same, and the mark
        // goes back to it (it may live on under another name).
        if (MoveWithRetry(fromPath, toPath, flags)) {
          result = 1;
          RestoreReadOnly(toDir->handle, target);
        } else {
          SetFileAttributesW(toPath, target.attributes);
        }
      }
    }
    if (result == 1) AfterRename(toDir, toPath, moved, known);
  }
  free(fromPath);
  free(toPath);
  return result;
}

}  // namespace

int PlatformRenameAt(PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir,
                     const char* to) {
  int result =
      RenameAt(fromDir, from, toDir, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return result == 1 ? 1 : 0;
}

int PlatformRenameNoReplaceAt(PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir,
                              const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING the system's rename refuses an
  // existing name in the same step (no window between test and rename).
  return RenameAt(fromDir, from, toDir, to, MOVEFILE_WRITE_THROUGH);
}

int PlatformLinkAt(PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir,
                   const char* to) {
  wchar_t* fromPath = ChildPath(fromDir, from);
  wchar_t* toPath = ChildPath(toDir, to);
  int result = 0;
  PlatformFileInfo info;
  // Only a file that is no link gets a further name.
  if (fromPath != nullptr && toPath != nullptr && InfoOfPath(fromPath, &info) &&
      info.attributes == 0x80) {
    ReadOnlyFile file;
    if (CreateHardLinkW(toPath, fromPath, nullptr)) {
      result = 1;
    } else if (GetLastError() == ERROR_ACCESS_DENIED && ClearReadOnly(fromPath, &file)) {
      // Some file systems refuse a further name for a read-only file.
      result = CreateHardLinkW(toPath, fromPath, nullptr) ? 1 : LinkResultFromError(GetLastError());
      SetFileAttributesW(fromPath, file.attributes);
    } else {
      result = LinkResultFromError(GetLastError());
    }
  }
  free(fromPath);
  free(toPath);
  return result;
}

int PlatformRemoveAt(PlatformDirHandle dir, const char* name) {
  wchar_t* path = ChildPath(dir, name);
  if (path == nullptr) return 0;
  // DeleteFileW removes a link itself, never its target.
  int result = DeleteFileW(path) ? 1 : 0;
  ReadOnlyFile file;
  if (!result && GetLastError() == ERROR_ACCESS_DENIED && ClearReadOnly(path, &file)) {
    if (DeleteFileW(path)) {
      result = 1;
      RestoreReadOnly(dir->handle, file);  // for its other names, if any
    } else {
      SetFileAttributesW(path, file.attributes);
    }
  }
  free(path);
  return result;
}

// ---- Descriptor I/O ---------------------------------------------------------------

int32_t PlatformRead(int fd, void* buffer, uint32_t count) {
  // The runtime counts in int; a larger request is served in part, as any
  // read may be.
  unsigned piece = count > static_cast<uint32_t>(INT_MAX) ? static_cast<unsigned>(INT_MAX) : count;
  int n = _read(fd, buffer, piece);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t PlatformWrite(int fd, const void* buffer, uint32_t count) {
  if (count > static_cast<uint32_t>(INT32_MAX)) return -1;  // cannot be reported whole
  const char* data = static_cast<const char*>(buffer);
  uint32_t left = count;
  while (left > 0) {
    int n = _write(fd, data, left);
    if (n <= 0) return -1;
    data += n;
    left -= static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(count);
}

int64_t PlatformSeek(int fd, int64_t offset, int origin) {
  if (origin < 0 || origin > 2) return -1;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  __int64 result = _lseeki64(fd, offset, whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t PlatformSeekData(int fd, int64_t offset) {
  if (offset < 0) return -1;
  HANDLE handle = DescriptorHandle(fd);
  BY_HANDLE_FILE_INFORMATION data;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &data)) return -1;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)) return offset;  // no holes
  int64_t size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  if (offset >= size) return offset;
  // The first allocated range at or after `offset`.
  FILE_ALLOCATED_RANGE_BUFFER query;
  query.FileOffset.QuadPart = offset;
  query.Length.QuadPart = size - offset;
  FILE_ALLOCATED_RANGE_BUFFER range;
  DWORD got = 0;
  BOOL ok = DeviceIoControl(handle, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof(query), &range,
                            sizeof(range), &got, nullptr);
  if (!ok && GetLastError() != ERROR_MORE_DATA) return offset;  // no hole information
  if (got < sizeof(range)) return size;                         // nothing but a hole left
  return range.FileOffset.QuadPart > offset ? range.FileOffset.QuadPart : offset;
}

int PlatformClose(int fd) { return _close(fd); }

int PlatformFileInfoOf(int fd, PlatformFileInfo* info) {
  HANDLE handle = DescriptorHandle(fd);
  return handle != INVALID_HANDLE_VALUE && InfoOfHandle(handle, info) ? 1 : 0;
}

// Windows files have no numeric owner, group or permission bits: their
// owner is a security identifier and their permissions an access list. The
// calls report that they changed nothing; a file this layer created takes
// the permissions of the directory it is renamed into instead (see
// RememberCreated).
int PlatformSetOwner(int fd, uint32_t owner, uint32_t group) {
  (void)fd;
  (void)owner;
  (void)group;
  return 0;
}

int PlatformSetMode(int fd, uint32_t mode) {
  (void)fd;
  (void)mode;
  return 0;
}

int PlatformFileSync(int fd) {
  HANDLE handle = DescriptorHandle(fd);
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) ? 1 : 0;
}

// Windows has no hint to read a range of a file ahead without waiting; its
// cache reads ahead of sequential reads by itself (the files are opened for
// sequential scanning). Nothing to do.
void PlatformReadAhead(int fd, int64_t offset, int64_t length) {
  (void)fd;
  (void)offset;
  (void)length;
}

// The walk holds its directories as system handles, of which a process may
// have millions; the runtime's descriptors (2048) serve only the files it
// has open at once, a few dozen. Nothing to raise.
void PlatformRaiseOpenFileLimit() {}

// ---- Answers for the system's errors ------------------------------------------------

int ExistenceFromError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:  // no such drive
    case ERROR_INVALID_NAME:   // a name that no file can have
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:     // a component is a file, not a directory
    case ERROR_BAD_NETPATH:   // no such server
    case ERROR_BAD_NET_NAME:  // no such share
      return 0;
    default:
      // Refused (access, sharing), not ready, too long, network trouble...:
      // the name may well exist.
      return 1;
  }
}

int LinkResultFromError(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return PLATFORM_EXISTS;
    // No links on this file system (FAT, exFAT, many shares, some of which
    // answer "invalid parameter"), or too many links to this file already.
    // The caller's way without links never replaces anything, so a doubtful
    // answer goes there.
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_TOO_MANY_LINKS:
      return PLATFORM_NOT_SUPPORTED;
    default:
      return 0;
  }
}

// ---- Environment --------------------------------------------------------------------

const char* PlatformGetEnv(const char* name) { return EnvironmentValue(name); }

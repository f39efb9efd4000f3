// The operating-system layer. Everything above it (cleaner, embedded cabinet
// access) is the same on every platform; one source file per platform
// implements this header (platform_posix.cc, platform_windows.cc).
//
// Paths are narrow (8-bit) strings used unchanged. Results follow the
// cleaner's convention where it has one: non-zero for success.
#ifndef PLATFORM_PLATFORM_H_
#define PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

// Path separator of the walk and of temporary names, and the root directory.
extern const char kPlatformSeparator;
extern const char* const kPlatformRoot;

// ---- Attributes -----------------------------------------------------------
enum : uint32_t {
  PLATFORM_ATTR_INVALID = 0xFFFFFFFFu,  // path cannot be queried
  PLATFORM_ATTR_DIRECTORY = 0x10,
  // Not a regular file or directory that the walk should enter or examine:
  // symbolic links (to anything), junctions and mount points, FIFOs,
  // sockets, devices. (Reparse points that hold their own data, such as
  // deduplicated or cloud-backed files, are ordinary files.)
  PLATFORM_ATTR_SPECIAL = 0x400,
};

// Attribute bits of an existing path, following links (a path named by the
// user is taken as given), or PLATFORM_ATTR_INVALID.
uint32_t PlatformGetFileAttributes(const char* path);

// ---- Directory listing ----------------------------------------------------
enum { PLATFORM_NAME_MAX = 260 };

struct PlatformFindData {
  uint32_t attributes;  // DIRECTORY and SPECIAL bits of the entry itself (links not followed)
  char name[PLATFORM_NAME_MAX];
};

typedef struct PlatformFind* PlatformFindHandle;

// Starts a listing of `pattern`, which is a directory path followed by the
// separator and "*". Delivers the first entry into `data`. Entries come in a
// deterministic order (by name, byte-wise); "." and ".." may be among them.
// Returns null when the directory cannot be listed.
PlatformFindHandle PlatformFindFirst(const char* pattern, PlatformFindData* data);
// Next entry; 0 when there is none (or on any error).
int PlatformFindNext(PlatformFindHandle handle, PlatformFindData* data);
void PlatformFindClose(PlatformFindHandle handle);

// ---- Memory ---------------------------------------------------------------
void* PlatformAllocZeroed(size_t size);  // null on failure
void PlatformFree(void* block);

// ---- Files ----------------------------------------------------------------
// Moves `from` to `to`. Never replaces an existing `to` (atomically), and
// moves across file systems by copying to a new file beside `to`, flushing
// it, putting it in place without replacing anything and removing `from`;
// on any failure the partial copy is removed and `from` is left as it was.
// Non-zero on success.
int PlatformMoveFile(const char* from, const char* to);

// Removes a file; non-zero on success.
int PlatformRemoveFile(const char* path);

// 1 when a file or directory of that name exists, or when the existence
// test is refused (for lack of access); 0 when it certainly does not.
int PlatformPathExists(const char* path);

enum { PLATFORM_NOT_REGULAR = -2 };

// Descriptor I/O, binary (no newline translation).
// Opens for reading only, without sharing restrictions and without blocking.
// Returns a descriptor, -1 on failure, or PLATFORM_NOT_REGULAR (nothing left
// open) when the path names something other than a regular file.
int PlatformOpenRead(const char* path);
// Creates a new file for reading and writing; fails if the name exists.
int PlatformCreateExclusive(const char* path);
// Bytes read, 0 at end of file, -1 on error.
int32_t PlatformRead(int fd, void* buffer, uint32_t count);
// Bytes written, or -1 on error.
int32_t PlatformWrite(int fd, const void* buffer, uint32_t count);
// origin: 0 start, 1 current, 2 end. The new absolute offset, or -1.
int64_t PlatformSeek(int fd, int64_t offset, int origin);
// The offset of the first data byte at or after `offset` (holes skipped);
// the file size when only a hole remains; -1 on error. A file system without
// hole information answers `offset`. The file position afterwards is
// unspecified: seek before reading.
int64_t PlatformSeekData(int fd, int64_t offset);
int PlatformClose(int fd);

// ---- Environment ----------------------------------------------------------
// Value of an environment variable, or null.
const char* PlatformGetEnv(const char* name);

#endif  // PLATFORM_PLATFORM_H_

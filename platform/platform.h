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

// ---- Listing records ---------------------------------------------------------
enum { PLATFORM_NAME_MAX = 260 };

struct PlatformFindData {
  uint32_t attributes;  // DIRECTORY and SPECIAL bits of the entry itself (links not followed)
  int64_t size;         // bytes of a plain file; 0 for anything else
  char name[PLATFORM_NAME_MAX];
};

typedef struct PlatformFind* PlatformFindHandle;

// ---- Directory handles and file identity -----------------------------------
// An open directory. Names opened, created, renamed or removed relative to it
// stay in that directory whatever later happens to the path that led to it.
typedef struct PlatformDir* PlatformDirHandle;

// What the layer tells of a file or directory. Two records with the same
// volume and index describe the same file (POSIX: device and inode; Windows:
// volume serial number and file index).
struct PlatformFileInfo {
  uint64_t volume;
  uint64_t index;
  uint32_t attributes;  // as in a listing: DIRECTORY, SPECIAL, or 0x80 for a plain file
  uint32_t mode;        // permission bits, setuid/setgid/sticky included (0 where none)
  uint32_t owner;       // user and group ids (0 where the system has none)
  uint32_t group;
  int64_t size;
};

// Results beside success (1) and failure (0, or -1 for descriptors).
enum {
  PLATFORM_NOT_REGULAR = -2,    // the name is not a regular file
  PLATFORM_EXISTS = -3,         // the new name is taken
  PLATFORM_NOT_SUPPORTED = -4,  // the file system cannot do this
};

// ---- Operations ----------------------------------------------------------------
// Declared from the one list in platform_operations.h, which states each
// operation's contract.
#define PLATFORM_OP(result, name, parameters, arguments, failure) result name parameters;
#include "platform/platform_operations.h"
#undef PLATFORM_OP

#endif  // PLATFORM_PLATFORM_H_

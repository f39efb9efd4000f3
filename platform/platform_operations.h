// The one list of the platform layer's operations, with the contract of each.
//
// This file is included with PLATFORM_OP defined and has no include guard:
//
//   PLATFORM_OP(result type, name, (parameters), (arguments), failure result)
//
// platform.h declares every operation from it, and the fault-injecting test
// layer (tests/platform) generates its forwarding functions and the renaming
// of the real layer from it, so that no operation can be left out of either.
// The failure result is what a failed call returns (what an injected fault
// returns); operations without a result give (void)0.
//
// Paths are narrow (8-bit) strings used unchanged. Results follow the
// cleaner's convention where it has one: non-zero for success.
//
// Names relative to a directory handle (the `...At` operations) are single
// components: they never contain a separator. A symbolic link (a reparse
// point that stands for another name) met as such a name is never followed.

// ---- Attributes -----------------------------------------------------------

// Attribute bits of an existing path, following links (a path named by the
// user is taken as given), or PLATFORM_ATTR_INVALID.
PLATFORM_OP(uint32_t, PlatformGetFileAttributes, (const char* path), (path), PLATFORM_ATTR_INVALID)

// ---- Directory listing by path --------------------------------------------

// Starts a listing of `pattern`, which is a directory path followed by the
// separator and "*". Delivers the first entry into `data`. Entries come in a
// deterministic order (by name, byte-wise); "." and ".." may be among them.
// Returns null when the directory cannot be listed.
PLATFORM_OP(PlatformFindHandle, PlatformFindFirst, (const char* pattern, PlatformFindData* data),
            (pattern, data), nullptr)
// Next entry; 0 when there is none (or on any error). Serves listings started
// by PlatformFindFirst and by PlatformDirFindFirst alike.
PLATFORM_OP(int, PlatformFindNext, (PlatformFindHandle handle, PlatformFindData* data),
            (handle, data), 0)
PLATFORM_OP(void, PlatformFindClose, (PlatformFindHandle handle), (handle), (void)0)

// ---- Directory handles ------------------------------------------------------

// Opens the directory `path` as the user named it: links are followed in
// every component. Null when it is not a directory or cannot be opened.
PLATFORM_OP(PlatformDirHandle, PlatformDirOpenPath, (const char* path), (path), nullptr)
// Opens the subdirectory `name` of `parent` without following a link (on
// POSIX O_DIRECTORY | O_NOFOLLOW): null when `name` is a link, not a
// directory, or cannot be opened. Whatever is later done through the handle
// stays in the directory that was opened, whatever happens to its name.
PLATFORM_OP(PlatformDirHandle, PlatformDirOpenAt, (PlatformDirHandle parent, const char* name),
            (parent, name), nullptr)
PLATFORM_OP(void, PlatformDirClose, (PlatformDirHandle dir), (dir), (void)0)
// Identity (volume and index) of the directory itself; 1 on success.
PLATFORM_OP(int, PlatformDirInfo, (PlatformDirHandle dir, PlatformFileInfo* info), (dir, info), 0)
// 1 when the directory belongs to a pseudo file system that holds no user
// files (process, kernel and device information, control groups, debugging
// and tracing, security and configuration interfaces, and their kind); a
// walk does not enter such directories. 0 otherwise, and when unknown.
PLATFORM_OP(int, PlatformDirIsPseudoFileSystem, (PlatformDirHandle dir), (dir), 0)
// Flushes the directory's entries (names created, renamed or removed in it)
// to stable storage. 1 on success; 0 also where the file system cannot
// flush directories, which callers may treat as nothing to do.
PLATFORM_OP(int, PlatformDirSync, (PlatformDirHandle dir), (dir), 0)
// Starts a listing of the directory behind `dir`, as PlatformFindFirst does
// (same order, same attributes, "." and ".." possibly among the entries);
// PlatformFindNext and PlatformFindClose serve it. The handle stays `dir`'s
// owner's; the listing does not need it after this call.
PLATFORM_OP(PlatformFindHandle, PlatformDirFindFirst,
            (PlatformDirHandle dir, PlatformFindData* data), (dir, data), nullptr)

// ---- Memory ---------------------------------------------------------------

PLATFORM_OP(void*, PlatformAllocZeroed, (size_t size), (size), nullptr)  // null on failure
PLATFORM_OP(void, PlatformFree, (void* block), (block), (void)0)

// ---- Files by path ----------------------------------------------------------

// Moves `from` to `to`. Never replaces an existing `to` (atomically), and
// moves across file systems by copying to a new file beside `to`, flushing
// it, putting it in place without replacing anything and removing `from`;
// on any failure the partial copy is removed and `from` is left as it was.
// Non-zero on success.
PLATFORM_OP(int, PlatformMoveFile, (const char* from, const char* to), (from, to), 0)

// Removes a file; non-zero on success.
PLATFORM_OP(int, PlatformRemoveFile, (const char* path), (path), 0)

// 1 when a file or directory of that name exists, or when the existence
// test is refused (for lack of access); 0 when it certainly does not.
PLATFORM_OP(int, PlatformPathExists, (const char* path), (path), 1)

// The absolute path of what `path` names, links followed in every component,
// in memory that the caller releases with PlatformFree; null when `path`
// names nothing or the result cannot be had.
PLATFORM_OP(char*, PlatformResolvePath, (const char* path), (path), nullptr)

// Opens for reading only, without sharing restrictions and without blocking.
// Returns a descriptor, -1 on failure, or PLATFORM_NOT_REGULAR (nothing left
// open) when the path names something other than a regular file.
PLATFORM_OP(int, PlatformOpenRead, (const char* path), (path), -1)
// Creates a new file for reading and writing; fails if the name exists.
PLATFORM_OP(int, PlatformCreateExclusive, (const char* path), (path), -1)

// ---- Files relative to a directory handle ----------------------------------

// PlatformOpenRead of `name` in `dir`, without following a link: a link
// gives -1 (it is not the file the walk saw).
PLATFORM_OP(int, PlatformOpenReadAt, (PlatformDirHandle dir, const char* name), (dir, name), -1)
// Creates the new file `name` in `dir` for reading and writing, readable and
// writable by its owner only (0600 on POSIX; on Windows, which has access
// lists instead, what `dir` gives new files, and such a file later renamed
// into another directory takes what that one gives). Never opens an existing name
// (nor follows a link there): PLATFORM_EXISTS when the name is taken, -1 on
// any other failure, otherwise a descriptor.
PLATFORM_OP(int, PlatformCreateExclusiveAt, (PlatformDirHandle dir, const char* name), (dir, name),
            -1)
// Identity and attributes of `name` in `dir`, the entry itself when it is a
// link. 1 on success.
PLATFORM_OP(int, PlatformFileInfoAt,
            (PlatformDirHandle dir, const char* name, PlatformFileInfo* info), (dir, name, info), 0)
// Renames `from` in `fromDir` to `to` in `toDir`, atomically replacing a
// file of that name. 1 on success, 0 on failure (names unchanged), including
// when the two directories are on different file systems.
PLATFORM_OP(int, PlatformRenameAt,
            (PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir, const char* to),
            (fromDir, from, toDir, to), 0)
// As PlatformRenameAt, but never replaces an existing `to` (atomically where
// the system has a no-replace rename, otherwise by link and unlink): 1 on
// success, PLATFORM_EXISTS when `to` exists, 0 on any other failure.
PLATFORM_OP(int, PlatformRenameNoReplaceAt,
            (PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir, const char* to),
            (fromDir, from, toDir, to), 0)
// Gives the file `from` in `fromDir` the further name `to` in `toDir` (a hard
// link), never replacing an existing `to` and never following a link at
// `from`. 1 on success, PLATFORM_EXISTS when `to` exists,
// PLATFORM_NOT_SUPPORTED when the file system (or the system's policy for
// this file) allows no such link, 0 on any other failure. (An injected
// failure stands for a file system without links.)
PLATFORM_OP(int, PlatformLinkAt,
            (PlatformDirHandle fromDir, const char* from, PlatformDirHandle toDir, const char* to),
            (fromDir, from, toDir, to), PLATFORM_NOT_SUPPORTED)
// Removes the file `name` from `dir` (a link itself, never its target).
// 1 on success.
PLATFORM_OP(int, PlatformRemoveAt, (PlatformDirHandle dir, const char* name), (dir, name), 0)

// ---- Descriptor I/O, binary (no newline translation) -----------------------

// Bytes read, 0 at end of file, -1 on error.
PLATFORM_OP(int32_t, PlatformRead, (int fd, void* buffer, uint32_t count), (fd, buffer, count), -1)
// Bytes written, or -1 on error.
PLATFORM_OP(int32_t, PlatformWrite, (int fd, const void* buffer, uint32_t count),
            (fd, buffer, count), -1)
// origin: 0 start, 1 current, 2 end. The new absolute offset, or -1.
PLATFORM_OP(int64_t, PlatformSeek, (int fd, int64_t offset, int origin), (fd, offset, origin), -1)
// The offset of the first data byte at or after `offset` (holes skipped);
// the file size when only a hole remains; -1 on error. A file system without
// hole information answers `offset`. The file position afterwards is
// unspecified: seek before reading.
PLATFORM_OP(int64_t, PlatformSeekData, (int fd, int64_t offset), (fd, offset), -1)
PLATFORM_OP(int, PlatformClose, (int fd), (fd), -1)
// Identity, kind, owner, group, permission bits and size of an open file.
// 1 on success.
PLATFORM_OP(int, PlatformFileInfoOf, (int fd, PlatformFileInfo* info), (fd, info), 0)
// Gives the open file this owner and group. 1 on success; 0 when the process
// may not (or the system has no such notion, as on Windows), which leaves
// them unchanged.
PLATFORM_OP(int, PlatformSetOwner, (int fd, uint32_t owner, uint32_t group), (fd, owner, group), 0)
// Sets the open file's permission bits (the low 12 bits of `mode` on POSIX).
// 1 on success; 0 when the process may not or the system has no such bits.
PLATFORM_OP(int, PlatformSetMode, (int fd, uint32_t mode), (fd, mode), 0)
// Flushes the file's data and size to stable storage. 1 on success.
PLATFORM_OP(int, PlatformFileSync, (int fd), (fd), 0)
// Asks the system to start reading `length` bytes from `offset` of the open
// file into its cache, without waiting for them. Only a hint: nothing is
// reported, and it may do nothing.
PLATFORM_OP(void, PlatformReadAhead, (int fd, int64_t offset, int64_t length), (fd, offset, length),
            (void)0)

// ---- Process ----------------------------------------------------------------

// Raises the number of files and directories the process may hold open at
// once as far as the system lets it (a walk holds one directory open per
// level). Nothing is reported.
PLATFORM_OP(void, PlatformRaiseOpenFileLimit, (), (), (void)0)

// ---- Standard output ----------------------------------------------------------

// Writes `length` bytes of text, whole lines, to standard output in one
// piece as far as the system allows, waiting out interrupted and partial
// writes. Where standard output is a console (Windows), the text is
// converted from the narrow character set to the console's wide characters,
// so names show as they are; otherwise the bytes are written as they are
// (on Windows each line feed as CR LF, as text-mode output always had it).
// 1 when all of it was written.
PLATFORM_OP(int, PlatformWriteOutput, (const char* text, size_t length), (text, length), 0)

// ---- Environment ----------------------------------------------------------

// Value of an environment variable, or null.
PLATFORM_OP(const char*, PlatformGetEnv, (const char* name), (name), nullptr)

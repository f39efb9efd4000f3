// The cleaner front end: run driver, directory walk, cleaning workflow and
// temporary names. Every outcome is a line on standard output; nothing here
// returns an error to its caller and no failure stops the run.
//
// Below the arguments named on the command line, every directory and file
// is reached through the handle of the directory that holds it, so that no
// rename of a path component by someone else can lead the walk or the
// cleaning out of the directory where the file was found.
#ifndef CLEANER_CLEANER_H_
#define CLEANER_CLEANER_H_

#include <cstdint>

#include "platform/platform.h"

// Files that met the detection rule in this run.
extern int32_t g_infectedCount;

// The whole run: banner, usage or the arguments in order, closing line.
// Always returns 0.
int RunCleaner(int argc, char** argv);

// Walks `dir` (a path as the user named it, links followed) depth first;
// every regular file goes to CleanFile, except names ending in ".org".
// Symbolic links below `dir` are not followed, and directories of pseudo
// file systems (see PlatformDirIsPseudoFileSystem) are not entered. Paths
// have no length limit. Prints nothing.
void ScanDirectory(const char* dir);
// The same for the directory open as `dir`, whose path (for messages) is
// `dirPath`.
void ScanDirectoryAt(PlatformDirHandle dir, const char* dirPath);

// Detects, extracts, backs up and replaces one file named by the user (links
// followed).
void CleanFile(const char* path);

enum { CLEAN_NOT_OPENED = -100 };

// The same for the file `name` in the directory open as `dir`; `path` names
// it in messages and in the entry choice. `fd` is a descriptor that the
// caller already opened on it with PlatformOpenReadAt, or that call's
// failure result, or CLEAN_NOT_OPENED; CleanFileAt closes it.
void CleanFileAt(PlatformDirHandle dir, const char* name, const char* path, int fd);

// `path` as it may be printed: each byte below 0x20 and the byte 0x7F as
// "\xHH" (two upper-case hexadecimal digits), every other byte unchanged.
// Returns `path` itself when nothing needs escaping; otherwise an escaped
// copy that is also stored in *owned for the caller to free().
const char* PrintablePath(const char* path, char** owned);

// A new temporary name "<dir><sep>dur<N>" for `prefix`, chosen as described
// in temp_name.cc, allocated with malloc (the caller frees it), or null.
char* MakeTempName(const char* dirArg, const char* prefix);

// Restarts the temporary-name counter, as at process start (tests only).
void ResetTempNameCounter();

#endif  // CLEANER_CLEANER_H_

// Pieces of the Windows platform layer that its own test program calls
// directly. Not for the rest of the program, which uses platform.h.
#ifndef PLATFORM_PLATFORM_WINDOWS_INTERNAL_H_
#define PLATFORM_PLATFORM_WINDOWS_INTERNAL_H_

#include <windows.h>

// A sharing violation of a move is tried again this many times, this far
// apart (about a second in all).
enum { kMoveRetries = 5, kMoveRetryMilliseconds = 200 };

// The wide form of narrow text in the ANSI code page (malloc'd), or null
// when the bytes are not text in it.
wchar_t* WidenName(const char* narrow);
// The narrow form of `wide` without best-fit look-alikes (malloc'd; a
// missing character becomes "?"), and in *exact whether it converts back to
// `wide` exactly. Null only when there is no memory or no conversion.
char* NarrowName(const wchar_t* wide, bool* exact);
// The exact narrow form of a path, or of its short form when only that is
// exact (malloc'd), or null.
char* ExactNarrowPath(const wchar_t* path);
// The narrow name by which a listed entry is handed out (malloc'd): see
// ChooseNarrowName. When *passOver is set, the name holds a "?" and is for
// messages only. Null when there is no memory.
char* NarrowListedName(const wchar_t* longName, const wchar_t* shortName, bool* passOver);

// `dir` and `name` joined by one "\" (malloc'd), or null.
wchar_t* JoinWidePath(const wchar_t* dir, const wchar_t* name);
// The full "\\?\" (or "\\?\UNC\") form of a path (malloc'd), made absolute
// as the system makes paths absolute; paths already in "\\?\" or "\\.\"
// form are taken as they are. Null on failure.
wchar_t* LongPathFromWide(const wchar_t* path);
wchar_t* LongPath(const char* path);
// Where an open file or directory really is, in "\\?\" form (malloc'd).
wchar_t* FinalPathOfHandle(HANDLE handle);

// PlatformPathExists's answer for an error of the attribute query: 0 only
// for errors that say the name does not exist.
int ExistenceFromError(DWORD error);
// PlatformLinkAt's answer for an error of CreateHardLinkW.
int LinkResultFromError(DWORD error);

// PlatformGetEnv: the value of an environment variable as exact narrow
// text (or its short form, when only that is exact), or null.
const char* EnvironmentValue(const char* name);

#endif  // PLATFORM_PLATFORM_WINDOWS_INTERNAL_H_

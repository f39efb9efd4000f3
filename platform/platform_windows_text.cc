// The Windows layer's text: narrow names to and from the wide names of the
// system (never through "best fit" look-alikes), the full "\\?\" form of
// paths, environment values as exact narrow text, and standard output
// shown on a console as the text it stands for.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/narrow_names.h"
#include "platform/platform.h"
#include "platform/platform_windows_internal.h"

namespace {

wchar_t* CopyWide(const wchar_t* s, size_t length) {
  wchar_t* copy = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  memcpy(copy, s, length * sizeof(wchar_t));
  copy[length] = L'\0';
  return copy;
}

bool StartsWith(const wchar_t* s, const wchar_t* prefix) {
  return wcsncmp(s, prefix, wcslen(prefix)) == 0;
}

}  // namespace

wchar_t* WidenName(const char* narrow) {
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  wchar_t* wide = static_cast<wchar_t*>(malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
  if (wide == nullptr) return nullptr;
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow, -1, wide, n) != n) {
    free(wide);
    return nullptr;
  }
  return wide;
}

char* NarrowName(const wchar_t* wide, bool* exact) {
  // Without "best fit": a character the code page lacks becomes "?", never
  // a look-alike such as "\" for a fullwidth reverse solidus. (UTF-8 takes
  // no such flag and has every character.)
  bool utf8 = GetACP() == CP_UTF8;
  DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultArg = utf8 ? nullptr : &usedDefault;
  int n = WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, usedDefaultArg);
  if (n <= 0) return nullptr;
  char* narrow = static_cast<char*>(malloc(static_cast<size_t>(n)));
  if (narrow == nullptr) return nullptr;
  usedDefault = FALSE;
  if (WideCharToMultiByte(CP_ACP, flags, wide, -1, narrow, n, nullptr, usedDefaultArg) != n) {
    free(narrow);
    return nullptr;
  }
  *exact = false;
  if (!usedDefault) {
    wchar_t* back = WidenName(narrow);
    *exact = back != nullptr && wcscmp(back, wide) == 0;
    free(back);
  }
  return narrow;
}

char* ExactNarrowPath(const wchar_t* path) {
  bool exact = false;
  char* narrow = NarrowName(path, &exact);
  if (narrow != nullptr && exact) return narrow;
  free(narrow);
  // The short form of a path whose long form has no narrow spelling.
  DWORD n = GetShortPathNameW(path, nullptr, 0);
  wchar_t* shortForm = n > 0 ? static_cast<wchar_t*>(malloc(n * sizeof(wchar_t))) : nullptr;
  if (shortForm == nullptr) return nullptr;
  DWORD got = GetShortPathNameW(path, shortForm, n);
  narrow = got > 0 && got < n ? NarrowName(shortForm, &exact) : nullptr;
  free(shortForm);
  if (narrow != nullptr && exact) return narrow;
  free(narrow);
  return nullptr;
}

char* NarrowListedName(const wchar_t* longName, const wchar_t* shortName, bool* passOver) {
  NarrowConversion longForm = {true, false, nullptr};
  NarrowConversion shortForm = {shortName != nullptr && shortName[0] != L'\0', false, nullptr};
  char* longText = NarrowName(longName, &longForm.exact);
  if (longText == nullptr) return nullptr;
  longForm.exact = longForm.exact && strlen(longText) < PLATFORM_NAME_MAX;
  longForm.text = longText;
  char* shortText = nullptr;
  if (shortForm.present) {
    shortText = NarrowName(shortName, &shortForm.exact);
    shortForm.present = shortText != nullptr;
    shortForm.text = shortText;
  }
  *passOver = false;
  switch (ChooseNarrowName(longForm, shortForm, PlatformLeadBytes())) {
    case NARROW_NAME_LONG:
      free(shortText);
      return longText;
    case NARROW_NAME_SHORT:
      free(longText);
      return shortText;
    case NARROW_NAME_PASS_OVER:
      break;
  }
  free(shortText);
  // A name for the message only. It holds a "?", which no name given to the
  // layer may hold, so it can never open another file; it is cut (at a
  // character boundary) to fit a listing record.
  *passOver = true;
  char* shown = static_cast<char*>(malloc(PLATFORM_NAME_MAX));
  if (shown == nullptr) {
    free(longText);
    return nullptr;
  }
  const unsigned char* lead = PlatformLeadBytes();
  size_t keep = 0;
  for (size_t i = 0; longText[i] != '\0';) {
    size_t width =
        NarrowIsLeadByte(lead, static_cast<unsigned char>(longText[i])) && longText[i + 1] != '\0'
            ? 2
            : 1;
    if (i + width > PLATFORM_NAME_MAX - 2) break;
    i += width;
    keep = i;
  }
  memcpy(shown, longText, keep);
  shown[keep] = '\0';
  if (memchr(shown, '?', keep) == nullptr) {
    shown[keep] = '?';
    shown[keep + 1] = '\0';
  }
  free(longText);
  return shown;
}

wchar_t* JoinWidePath(const wchar_t* dir, const wchar_t* name) {
  size_t dirLength = wcslen(dir);
  size_t nameLength = wcslen(name);
  bool separator = dirLength > 0 && dir[dirLength - 1] != L'\\';
  wchar_t* path = static_cast<wchar_t*>(malloc((dirLength + 1 + nameLength + 1) * sizeof(wchar_t)));
  if (path == nullptr) return nullptr;
  memcpy(path, dir, dirLength * sizeof(wchar_t));
  size_t n = dirLength;
  if (separator) path[n++] = L'\\';
  memcpy(path + n, name, (nameLength + 1) * sizeof(wchar_t));
  return path;
}

wchar_t* LongPathFromWide(const wchar_t* wide) {
  // Already in the system's own form: taken as it is.
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) {
    return CopyWide(wide, wcslen(wide));
  }
  DWORD n = GetFullPathNameW(wide, 0, nullptr, nullptr);
  if (n == 0) return nullptr;
  wchar_t* full = static_cast<wchar_t*>(malloc(n * sizeof(wchar_t)));
  if (full == nullptr) return nullptr;
  DWORD got = GetFullPathNameW(wide, n, full, nullptr);
  if (got == 0 || got >= n) {
    free(full);
    return nullptr;
  }
  // A device name ("NUL", "COM1") comes back as "\\.\NUL": used as it is.
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  const wchar_t* prefix = L"\\\\?\\";
  const wchar_t* rest = full;
  if (StartsWith(full, L"\\\\")) {  // \\server\share\...
    prefix = L"\\\\?\\UNC\\";
    rest = full + 2;
  }
  size_t prefixLength = wcslen(prefix);
  size_t restLength = wcslen(rest);
  wchar_t* result =
      static_cast<wchar_t*>(malloc((prefixLength + restLength + 1) * sizeof(wchar_t)));
  if (result != nullptr) {
    memcpy(result, prefix, prefixLength * sizeof(wchar_t));
    memcpy(result + prefixLength, rest, (restLength + 1) * sizeof(wchar_t));
  }
  free(full);
  return result;
}

wchar_t* LongPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  wchar_t* wide = WidenName(path);
  if (wide == nullptr) return nullptr;
  wchar_t* result = LongPathFromWide(wide);
  free(wide);
  return result;
}

const char* EnvironmentValue(const char* name) {
  // One value per variable asked for; each call replaces the previous value
  // of its variable, as the runtime's getenv may.
  enum { kSlots = 8 };
  static char* names[kSlots];
  static char* values[kSlots];
  wchar_t* wideName = WidenName(name);
  if (wideName == nullptr) return nullptr;
  DWORD n = GetEnvironmentVariableW(wideName, nullptr, 0);
  wchar_t* wide = n > 0 ? static_cast<wchar_t*>(malloc(n * sizeof(wchar_t))) : nullptr;
  if (wide != nullptr) {
    DWORD got = GetEnvironmentVariableW(wideName, wide, n);
    if (got == 0 || got >= n) {
      free(wide);
      wide = nullptr;
    }
  }
  free(wideName);
  if (wide == nullptr) return nullptr;
  // A directory whose name has no narrow form may have a short one.
  char* value = ExactNarrowPath(wide);
  free(wide);
  if (value == nullptr) return nullptr;
  int slot = 0;
  while (slot < kSlots && names[slot] != nullptr && strcmp(names[slot], name) != 0) slot++;
  if (slot == kSlots) {
    slot = kSlots - 1;  // more variables than slots: the last slot is reused
    free(names[slot]);
    names[slot] = nullptr;
  }
  if (names[slot] == nullptr) {
    names[slot] = _strdup(name);
    if (names[slot] == nullptr) {
      free(value);
      return nullptr;
    }
  }
  free(values[slot]);
  values[slot] = value;
  return value;
}

// ---- Standard output ----------------------------------------------------------------

namespace {

bool WriteBytes(HANDLE out, const char* data, size_t length) {
  while (length > 0) {
    DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

bool WriteWide(HANDLE out, const wchar_t* text, size_t length) {
  while (length > 0) {
    // Older consoles take at most about 64 KB per call; a surrogate pair is
    // never cut.
    DWORD chunk = length > 8192 ? 8192 : static_cast<DWORD>(length);
    if (chunk < length && IS_HIGH_SURROGATE(text[chunk - 1])) chunk--;
    DWORD written = 0;
    if (!WriteConsoleW(out, text, chunk, &written, nullptr) || written == 0) return false;
    text += written;
    length -= written;
  }
  return true;
}

// Writes narrow text: to a console as the wide characters it stands for in
// the ANSI code page (the console would read the bytes in another code
// page), to anything else as the bytes themselves.
bool WriteText(HANDLE out, bool console, const char* text, size_t length) {
  if (!console || length == 0) return WriteBytes(out, text, length);
  int wideLength = length <= INT_MAX / 2
                       ? MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0)
                       : 0;
  wchar_t local[1024];
  wchar_t* wide = nullptr;
  if (wideLength > 0) {
    wide = static_cast<size_t>(wideLength) <= sizeof(local) / sizeof(local[0])
               ? local
               : static_cast<wchar_t*>(malloc(static_cast<size_t>(wideLength) * sizeof(wchar_t)));
  }
  if (wide == nullptr || MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide,
                                             wideLength) != wideLength) {
    // No conversion: the bytes, shown in the console's code page, rather
    // than nothing.
    if (wide != local) free(wide);
    return WriteBytes(out, text, length);
  }
  bool ok = WriteWide(out, wide, static_cast<size_t>(wideLength));
  if (wide != local) free(wide);
  return ok;
}

}  // namespace

int PlatformWriteOutput(const char* text, size_t length) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return 0;
  DWORD mode = 0;
  bool console = GetConsoleMode(out, &mode) != 0;
  // Each line feed becomes CR LF. (0x0A is never part of a double-byte
  // character.)
  size_t feeds = 0;
  for (size_t i = 0; i < length; i++) feeds += text[i] == '\n';
  char local[1024];
  size_t total = length + feeds;
  char* whole = total <= sizeof(local) ? local : static_cast<char*>(malloc(total));
  if (whole != nullptr) {
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
      if (text[i] == '\n') whole[n++] = '\r';
      whole[n++] = text[i];
    }
    bool ok = WriteText(out, console, whole, total);
    if (whole != local) free(whole);
    return ok ? 1 : 0;
  }
  // Without memory for the whole text: line by line.
  while (length > 0) {
    const char* feed = static_cast<const char*>(memchr(text, '\n', length));
    size_t line = feed != nullptr ? static_cast<size_t>(feed - text) : length;
    if (!WriteText(out, console, text, line)) return 0;
    if (feed == nullptr) break;
    if (!WriteText(out, console, "\r\n", 2)) return 0;
    text += line + 1;
    length -= line + 1;
  }
  return 1;
}

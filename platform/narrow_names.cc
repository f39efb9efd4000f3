// Narrow names in character sets with double-byte characters.
#include "platform/narrow_names.h"

#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

bool NarrowIsLeadByte(const unsigned char* leadRanges, unsigned char byte) {
  if (leadRanges == nullptr) return false;
  for (const unsigned char* r = leadRanges; r[0] != 0 || r[1] != 0; r += 2) {
    if (byte >= r[0] && byte <= r[1]) return true;
  }
  return false;
}

// Walks forward from the start, since a byte can only be known as a second byte by pairing it with
// its lead. A lead byte in the final position has no partner and counts as a one-byte character.
// Example: a lead byte then "\" (length 2) gives last 0, so the result is false.
bool NarrowEndsWithSeparator(const char* s, size_t length, const unsigned char* leadRanges,
                             bool backslash) {
  // Walk forward character by character: only the start of the last
  // character tells whether its byte is a separator.
  size_t last = length;  // start of the last character
  for (size_t i = 0; i < length;) {
    last = i;
    bool lead = NarrowIsLeadByte(leadRanges, static_cast<unsigned char>(s[i]));
    i += (lead && i + 1 < length) ? 2 : 1;
  }
  // `last` keeps its starting value only when `length` is 0, so an empty string has no separator
  // at its end.
  if (last == length) return false;
  if (last + 1 != length) return false;  // a double-byte character ends the string
  return s[last] == '/' || (backslash && s[last] == '\\');
}

size_t NarrowLastSeparator(const char* s, size_t length, const unsigned char* leadRanges,
                           bool backslash) {
  size_t last = length;
  for (size_t i = 0; i < length;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The same pairing as above: a lead byte that ends the range is checked as a character of its
    // own.
    if (NarrowIsLeadByte(leadRanges, c) && i + 1 < length) {
      i += 2;
      continue;
    }
    if (c == '/' || (backslash && c == '\\')) last = i;
    i++;
  }
  return last;
}

bool NarrowNameIsPlain(const char* name, const unsigned char* leadRanges) {
  if (name == nullptr || name[0] == '\0') return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (size_t i = 0; name[i] != '\0';) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (NarrowIsLeadByte(leadRanges, c)) {
      // This walk stops at NUL instead of at a length, so a lead byte with no second byte rejects
      // the name instead of counting alone.
      if (name[i + 1] == '\0') return false;  // a lead byte without its second byte
      i += 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') {
      return false;
    }
    i++;
  }
  return true;
}

NarrowNameChoice ChooseNarrowName(const NarrowConversion& longName,
                                  const NarrowConversion& shortName,
                                  const unsigned char* leadRanges) {
  // The long name wins; the short name is tried only when the long one is absent, inexact or not
  // plain.
  if (longName.present && longName.exact && NarrowNameIsPlain(longName.text, leadRanges)) {
    return NARROW_NAME_LONG;
  }
  if (shortName.present && shortName.exact && NarrowNameIsPlain(shortName.text, leadRanges)) {
    return NARROW_NAME_SHORT;
  }
  return NARROW_NAME_PASS_OVER;
}

const unsigned char* PlatformLeadBytes() {
#ifdef _WIN32
  // The ANSI code page is fixed for the life of the process.
  static unsigned char ranges[MAX_LEADBYTES + 2];
  // The answer is worked out on the first call; later calls return the stored table or null.
  static int state = 0;  // 0 not asked yet, 1 has lead bytes, 2 none
  if (state == 0) {
    CPINFO info;
    // The two spare bytes beyond MAX_LEADBYTES stay zero, so the list ends with a zero pair even
    // when LeadByte fills its space.
    memset(ranges, 0, sizeof(ranges));
    if (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) {
      memcpy(ranges, info.LeadByte, MAX_LEADBYTES);
      // A code page with multi-byte characters but no listed lead range is treated like a
      // single-byte one.
      state = ranges[0] != 0 ? 1 : 2;
    } else {
      state = 2;
    }
  }
  return state == 1 ? ranges : nullptr;
#else
  return nullptr;
#endif
}

bool PlatformEndsWithSeparator(const char* s, size_t length) {
#ifdef _WIN32
  // Windows counts "\" as a separator and uses the code page's lead bytes; other systems count
  // only "/" and have no double-byte characters.
  return NarrowEndsWithSeparator(s, length, PlatformLeadBytes(), true);
#else
  return NarrowEndsWithSeparator(s, length, nullptr, false);
#endif
}

size_t PlatformLastSeparator(const char* s, size_t length) {
#ifdef _WIN32
  return NarrowLastSeparator(s, length, PlatformLeadBytes(), true);
#else
  return NarrowLastSeparator(s, length, nullptr, false);
#endif
}

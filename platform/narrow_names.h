// Narrow (8-bit) names in a character set that may have double-byte
// characters, whose second byte can be any byte from 0x40 up, the byte of
// "\" included. The functions with a table argument are plain logic; the
// Platform... ones apply the system's own narrow character set.
#ifndef PLATFORM_NARROW_NAMES_H_
#define PLATFORM_NARROW_NAMES_H_

#include <cstddef>

// A character set's lead bytes in the form the system describes them: pairs
// of first and last byte of a range, ended by a pair of zeros. Null stands
// for a character set without double-byte characters.
bool NarrowIsLeadByte(const unsigned char* leadRanges, unsigned char byte);

// Whether the last character of s[0..length) is "\" or "/" (`backslash`
// says whether "\" counts). The second byte of a double-byte character is
// never taken for one.
bool NarrowEndsWithSeparator(const char* s, size_t length, const unsigned char* leadRanges,
                             bool backslash);

// The offset of the last separator character ("\" or "/", as above) in
// s[0..length), or `length` when there is none. The second byte of a
// double-byte character is never taken for one.
size_t NarrowLastSeparator(const char* s, size_t length, const unsigned char* leadRanges,
                           bool backslash);

// Whether `name` can be handed out as one component of a path: not empty,
// not "." or "..", and no character that separates or selects ("\", "/",
// ":", "*", "?") and no control character. Lead bytes as above.
bool NarrowNameIsPlain(const char* name, const unsigned char* leadRanges);

// The narrow form of a listed name, once converted: whether the entry has
// such a name at all (an entry has a short name only where the file system
// made one), and whether the conversion gives back exactly the wide name.
struct NarrowConversion {
  bool present;
  bool exact;
  const char* text;  // the narrow bytes (meaningful when present)
};

enum NarrowNameChoice {
  NARROW_NAME_LONG,       // the entry's own name
  NARROW_NAME_SHORT,      // its short (8.3) name, which leads to the same file
  NARROW_NAME_PASS_OVER,  // no narrow name leads to it: reported, never opened
};

// The name by which an entry is handed out: the long name when it converts
// exactly and is plain, otherwise the short name under the same terms,
// otherwise none.
NarrowNameChoice ChooseNarrowName(const NarrowConversion& longName,
                                  const NarrowConversion& shortName,
                                  const unsigned char* leadRanges);

// The lead-byte ranges of the system's narrow character set (the ANSI code
// page on Windows), or null where it has no double-byte characters.
const unsigned char* PlatformLeadBytes();

// NarrowEndsWithSeparator with the system's character set and separators
// ("/" everywhere, and "\" on Windows).
bool PlatformEndsWithSeparator(const char* s, size_t length);
// NarrowLastSeparator likewise.
size_t PlatformLastSeparator(const char* s, size_t length);

#endif  // PLATFORM_NARROW_NAMES_H_

// The narrow-name logic of the Windows layer, with the lead-byte tables of
// the double-byte code pages in which the byte of "\" can end a character.
#include "platform/narrow_names.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// Lead-byte ranges as the system reports them for code pages 932
// (Japanese), 936 (Simplified Chinese) and 950 (Traditional Chinese).
const unsigned char kCp932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
const unsigned char kCp936[] = {0x81, 0xFE, 0, 0};
const unsigned char kCp950[] = {0x81, 0xFE, 0, 0};

TEST(NarrowNames, SeparatorAtTheEndKnowsDoubleByteCharacters) {
  const struct {
    const char* what;
    std::string text;
    const unsigned char* lead;
    bool backslash;
    bool expected;
  } cases[] = {
      {"plain backslash", "C:\\dir\\", kCp932, true, true},
      {"plain slash", "C:/dir/", kCp932, true, true},
      {"no separator", "C:\\dir", kCp932, true, false},
      {"empty", "", kCp932, true, false},
      {"only a separator", "\\", kCp932, true, true},
      // U+8868 in code page 932 is 0x95 0x5C: a name, not a separator.
      {"932 character ending in 0x5C", "C:\\\x95\x5C", kCp932, true, false},
      {"932 character, then a separator", "C:\\\x95\x5C\\", kCp932, true, true},
      {"the same bytes in a single-byte code page", "C:\\\x95\x5C", nullptr, true, true},
      // A second byte that is itself in the lead range: the pairs are read
      // from the start, not from the end.
      {"932 pair whose second byte looks like a lead byte", "\x81\x81\x5C", kCp932, true, true},
      {"932 pair after a pair", "\x81\x81\x81\x5C", kCp932, true, false},
      {"a lead byte cut off at the end", "a\x95", kCp932, true, false},
      {"936 character ending in 0x5C", "D:\\x\xC4\x5C", kCp936, true, false},
      {"950 character ending in 0x5C", "D:\\x\xA5\x5C", kCp950, true, false},
      {"backslash not a separator (POSIX)", "/tmp/a\\", nullptr, false, false},
      {"slash is one everywhere", "/tmp/a/", nullptr, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NarrowEndsWithSeparator(c.text.data(), c.text.size(), c.lead, c.backslash),
              c.expected)
        << c.what;
  }
}

TEST(NarrowNames, LastSeparatorKnowsDoubleByteCharacters) {
  const size_t kNone = ~size_t{0};  // stands for "the length": no separator
  const struct {
    const char* what;
    std::string text;
    const unsigned char* lead;
    bool backslash;
    size_t expected;
  } cases[] = {
      {"plain path", "C:\\dir\\app.exe", kCp932, true, 6},
      {"slash after backslash", "C:\\dir/app.exe", kCp932, true, 6},
      {"no separator", "app.exe", kCp932, true, kNone},
      {"empty", "", kCp932, true, kNone},
      {"root only", "\\", kCp932, true, 0},
      // U+8868 in code page 932 is 0x95 0x5C: part of the name.
      {"932 file name ending in 0x5C", "C:\\dir\\\x95\x5C.exe", kCp932, true, 6},
      {"932 file name that is one such character", "C:\\dir\\\x95\x5C", kCp932, true, 6},
      {"932 directory name ending in 0x5C", "C:\\\x95\x5C\\a.exe", kCp932, true, 5},
      {"932 name ending in 0x5C without a directory", "\x95\x5C.exe", kCp932, true, kNone},
      {"the same bytes in a single-byte code page", "C:\\dir\\\x95\x5C.exe", nullptr, true, 8},
      // Pairs are read from the start: here 0x81 0x81 is a character, then
      // 0x5C is a separator of its own.
      {"932 pair whose second byte looks like a lead byte",
       "\x81\x81\x5C"
       "b",
       kCp932, true, 2},
      {"932 pair after a pair",
       "\x81\x81\x81\x5C"
       "b",
       kCp932, true, kNone},
      {"936 character ending in 0x5C", "D:\\x\\\xC4\x5C.exe", kCp936, true, 4},
      {"950 character ending in 0x5C", "D:\\x\\\xA5\x5C.exe", kCp950, true, 4},
      {"backslash not a separator (POSIX)", "/tmp/a\\b", nullptr, false, 4},
  };
  for (const auto& c : cases) {
    size_t expected = c.expected == kNone ? c.text.size() : c.expected;
    EXPECT_EQ(NarrowLastSeparator(c.text.data(), c.text.size(), c.lead, c.backslash), expected)
        << c.what;
  }
}

TEST(NarrowNames, PlainComponents) {
  const struct {
    const char* name;
    const unsigned char* lead;
    bool expected;
  } cases[] = {
      {"app.exe", nullptr, true},
      {"...", nullptr, true},
      {"", nullptr, false},
      {".", nullptr, false},
      {"..", nullptr, false},
      {"x\\..", nullptr, false},  // what best fit makes of a fullwidth reverse solidus
      {"a/b", nullptr, false},
      {"a:stream", nullptr, false},
      {"a?.exe", nullptr, false},
      {"*", nullptr, false},
      {"line\nfeed", nullptr, false},
      {"\x95\x5C.exe", kCp932, true},    // a character whose second byte is 0x5C
      {"\x95\x5C.exe", nullptr, false},  // the same bytes where 0x5C is "\"
      {"\x81\x3F", kCp932, true},        // 0x3F ("?") as a second byte
      {"ab\x95", kCp932, false},         // a lead byte without its second byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NarrowNameIsPlain(c.name, c.lead), c.expected) << c.name;
  }
}

TEST(NarrowNames, ChoiceBetweenLongNameShortNameAndPassingOver) {
  const NarrowConversion none = {false, false, ""};
  const struct {
    const char* what;
    NarrowConversion longName;
    NarrowConversion shortName;
    NarrowNameChoice expected;
  } cases[] = {
      {"exact long name", {true, true, "report.txt"}, none, NARROW_NAME_LONG},
      {"exact long name wins over a short one",
       {true, true, "Long name.txt"},
       {true, true, "LONGNA~1.TXT"},
       NARROW_NAME_LONG},
      // "ā.exe" without best fit is "?.exe"; its short name may be exact.
      {"inexact long name, exact short name",
       {true, false, "?.exe"},
       {true, true, "A~1.EXE"},
       NARROW_NAME_SHORT},
      {"inexact long name, no short names on the volume",
       {true, false, "?.exe"},
       none,
       NARROW_NAME_PASS_OVER},
      {"inexact long and short names",
       {true, false, "??.txt"},
       {true, false, "??~1.TXT"},
       NARROW_NAME_PASS_OVER},
      // Should a conversion ever report an exact name that separates or
      // climbs, it is not handed out.
      {"exact but climbing", {true, true, ".."}, none, NARROW_NAME_PASS_OVER},
      {"exact but separating, short name instead",
       {true, true, "x\\.."},
       {true, true, "X~1"},
       NARROW_NAME_SHORT},
      {"exact short name that separates",
       {true, false, "?"},
       {true, true, "a:b"},
       NARROW_NAME_PASS_OVER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseNarrowName(c.longName, c.shortName, nullptr), c.expected) << c.what;
  }
  // Lead bytes decide whether a trailing 0x5C is a separator.
  const NarrowConversion table = {true, true, "\x95\x5C"};
  EXPECT_EQ(ChooseNarrowName(table, none, kCp932), NARROW_NAME_LONG);
  EXPECT_EQ(ChooseNarrowName(table, none, nullptr), NARROW_NAME_PASS_OVER);
}

TEST(NarrowNames, ThisSystemHasNoLeadBytes) {
  EXPECT_EQ(PlatformLeadBytes(), nullptr);
  EXPECT_TRUE(PlatformEndsWithSeparator("/tmp/", 5));
  EXPECT_FALSE(PlatformEndsWithSeparator("/tmp\\", 5));
  EXPECT_EQ(PlatformLastSeparator("/tmp/a\\b", 8), 4u);
}

}  // namespace

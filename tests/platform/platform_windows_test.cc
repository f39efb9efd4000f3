// The Windows platform layer's tests, for a Windows machine (this program is
// cross-compiled by scripts/check-windows-build; see the README). They are
// the cases of the POSIX layer's tests that apply on Windows, and the
// Windows cases: names that have no exact narrow form, paths beyond 260
// characters, files deleted or renamed while open, code page 932, the
// permissions of a file renamed into place, read-only files, moves that
// meet a sharing violation, and standard output redirected or on a console
// (the console case needs the program to run in a console window).
//
// No test framework exists for the target: each case is a function, a
// failed check prints its place and the case goes on; the exit status is 1
// when any check failed. Run it from any directory; it works in a directory
// of its own under %TEMP% and removes it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/narrow_names.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "platform/platform_windows_internal.h"

namespace {

// ---- Checks ------------------------------------------------------------------

int g_failures = 0;
const char* g_case = "";

bool Check(bool ok, const char* what, int line) {
  if (!ok) {
    g_failures++;
    printf("  FAILED %s (line %d): %s\n", g_case, line, what);
  }
  return ok;
}

bool CheckEq(long long a, long long b, const char* what, int line) {
  if (a != b) {
    g_failures++;
    printf("  FAILED %s (line %d): %s: %lld != %lld\n", g_case, line, what, a, b);
  }
  return a == b;
}

bool CheckEqText(const std::string& a, const std::string& b, const char* what, int line) {
  if (a != b) {
    g_failures++;
    printf("  FAILED %s (line %d): %s: \"%s\" != \"%s\"\n", g_case, line, what, a.c_str(),
           b.c_str());
  }
  return a == b;
}

#define CHECK(c) Check((c), #c, __LINE__)
#define CHECK_EQ(a, b) CheckEq(static_cast<long long>(a), static_cast<long long>(b), #a, __LINE__)
#define CHECK_TEXT(a, b) CheckEqText((a), (b), #a, __LINE__)
// Ends the case when a check it needs fails.
#define REQUIRE(c) \
  if (!CHECK(c)) return

void Skip(const char* why) { printf("  skipped in %s: %s\n", g_case, why); }

// ---- Files, by wide full paths -------------------------------------------------

std::wstring Join(const std::wstring& dir, const std::wstring& name) {
  return dir.empty() || dir.back() == L'\\' ? dir + name : dir + L"\\" + name;
}

bool Put(const std::wstring& path, const std::string& content) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
            put == content.size();
  CloseHandle(h);
  return ok;
}

std::string Get(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(h);
  return content;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDir(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }

// A junction (a mount point reparse point) at `link` that leads to the
// directory `target` (a full "\\?\" path).
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!MakeDir(link)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + target.substr(4);  // "\\?\C:\x" -> "\??\C:\x"
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
  USHORT substituteBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  // Tag, data length, reserved; then substitute name offset and length,
  // print name offset and length, and the names, each ended by a zero.
  struct Header {
    DWORD tag;
    USHORT dataLength;
    USHORT reserved;
    USHORT substituteOffset, substituteLength, printOffset, printLength;
  };
  Header* header = reinterpret_cast<Header*>(buffer.data());
  header->tag = IO_REPARSE_TAG_MOUNT_POINT;
  header->substituteOffset = 0;
  header->substituteLength = substituteBytes;
  header->printOffset = static_cast<USHORT>(substituteBytes + sizeof(wchar_t));
  header->printLength = 0;
  memcpy(buffer.data() + sizeof(Header), substitute.c_str(), substituteBytes);
  header->dataLength = static_cast<USHORT>(8 + substituteBytes + 2 * sizeof(wchar_t));
  DWORD size = 8 + header->dataLength, got = 0;
  bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), size, nullptr, 0, &got,
                            nullptr) != 0;
  CloseHandle(h);
  return ok;
}

void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {  // never into a link
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(Join(path, L"*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") RemoveTree(Join(path, name));
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
  }
  RemoveDirectoryW(path.c_str());
}

// The narrow form of a wide path that the layer is given.
std::string Narrow(const std::wstring& path) {
  char* narrow = ExactNarrowPath(path.c_str());
  std::string result = narrow != nullptr ? narrow : "<no narrow form>";
  free(narrow);
  return result;
}

// A new directory under %TEMP%, removed with everything in it at the end.
struct TempDir {
  std::wstring wide;
  std::string narrow;
  TempDir() {
    static unsigned counter = 0;
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    wchar_t* full = LongPathFromWide(n > 0 ? base : L".");
    wchar_t* resolved = nullptr;
    wide = full != nullptr ? full : L".";
    free(full);
    wide = Join(wide, L"kdc-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(++counter));
    MakeDir(wide);
    // The directory's real path (no short components), so that paths
    // compare as the layer reports them.
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      resolved = FinalPathOfHandle(h);
      CloseHandle(h);
    }
    if (resolved != nullptr) wide = resolved;
    free(resolved);
    // The narrow path as a user writes it ("C:\..." or "\\server\..."), so
    // that the layer's own conversion to the long form is exercised.
    narrow = Narrow(wide);
    if (narrow.compare(0, 8, "\\\\?\\UNC\\") == 0) {
      narrow = "\\\\" + narrow.substr(8);
    } else if (narrow.compare(0, 4, "\\\\?\\") == 0) {
      narrow = narrow.substr(4);
    }
  }
  ~TempDir() { RemoveTree(wide); }
  std::wstring operator/(const std::wstring& name) const { return Join(wide, name); }
  std::string At(const std::string& name) const { return narrow + "\\" + name; }
};

std::vector<std::string> Names(PlatformFindHandle h, PlatformFindData* data) {
  std::vector<std::string> names;
  if (h == nullptr) return names;
  do {
    names.push_back(data->name);
  } while (PlatformFindNext(h, data));
  PlatformFindClose(h);
  return names;
}

std::string ReadAll(int fd) {
  std::string content;
  char buffer[4096];
  int32_t n;
  while ((n = PlatformRead(fd, buffer, sizeof(buffer))) > 0) content.append(buffer, n);
  return content;
}

// ---- Cases that the POSIX layer has as well ------------------------------------

void MoveRenamesAndNeverReplaces() {
  TempDir dir;
  REQUIRE(Put(dir / L"a", "alpha") && Put(dir / L"b", "beta"));
  CHECK_EQ(PlatformMoveFile(dir.At("a").c_str(), dir.At("b").c_str()), 0);
  CHECK_TEXT(Get(dir / L"a"), "alpha");
  CHECK_TEXT(Get(dir / L"b"), "beta");
  CHECK(PlatformMoveFile(dir.At("a").c_str(), dir.At("c").c_str()) != 0);
  CHECK(!Exists(dir / L"a"));
  CHECK_TEXT(Get(dir / L"c"), "alpha");
  CHECK_EQ(PlatformMoveFile(dir.At("missing").c_str(), dir.At("d").c_str()), 0);
  CHECK(!Exists(dir / L"d"));
}

void ListingIsSortedAndDoesNotFollowLinks() {
  TempDir dir;
  REQUIRE(MakeDir(dir / L"sub") && Put(dir / L"b.txt", "b") && Put(dir / L"A.txt", "a"));
  bool junction = MakeJunction(dir / L"link-dir", dir / L"sub");
  if (!junction) Skip("no junction could be made");
  PlatformFindData data;
  PlatformFindHandle h = PlatformFindFirst((dir.narrow + "\\*").c_str(), &data);
  REQUIRE(h != nullptr);
  std::vector<std::pair<std::string, uint32_t>> seen;
  do {
    seen.emplace_back(data.name, data.attributes);
  } while (PlatformFindNext(h, &data));
  PlatformFindClose(h);
  std::vector<std::pair<std::string, uint32_t>> expected = {{"A.txt", 0x80}, {"b.txt", 0x80}};
  if (junction) expected.emplace_back("link-dir", PLATFORM_ATTR_DIRECTORY | PLATFORM_ATTR_SPECIAL);
  expected.emplace_back("sub", PLATFORM_ATTR_DIRECTORY);
  CHECK_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size() && i < expected.size(); i++) {
    CHECK_TEXT(seen[i].first, expected[i].first);
    CHECK_EQ(seen[i].second, expected[i].second);
  }
  // "/" works as the separator of a pattern as well.
  CHECK(Names(PlatformFindFirst((dir.narrow + "/*").c_str(), &data), &data).size() ==
        expected.size());
  CHECK(PlatformFindFirst(dir.At("missing\\*").c_str(), &data) == nullptr);
}

void AttributesExistenceAndOpening() {
  TempDir dir;
  REQUIRE(Put(dir / L"f", "x"));
  CHECK_EQ(PlatformGetFileAttributes(dir.narrow.c_str()), PLATFORM_ATTR_DIRECTORY);
  CHECK_EQ(PlatformGetFileAttributes(dir.At("f").c_str()), 0x80);
  CHECK_EQ(PlatformGetFileAttributes(dir.At("missing").c_str()), PLATFORM_ATTR_INVALID);
  CHECK_EQ(PlatformGetFileAttributes(""), PLATFORM_ATTR_INVALID);

  CHECK_EQ(PlatformPathExists(dir.At("f").c_str()), 1);
  CHECK_EQ(PlatformPathExists(dir.At("missing").c_str()), 0);
  CHECK_EQ(PlatformPathExists(dir.At("f\\sub").c_str()), 0);
  CHECK_EQ(PlatformPathExists(dir.At("missing\\sub").c_str()), 0);

  // Devices and directories are not regular files, whichever way they come.
  CHECK_EQ(PlatformOpenRead("NUL"), PLATFORM_NOT_REGULAR);
  CHECK_EQ(PlatformOpenRead(dir.narrow.c_str()), PLATFORM_NOT_REGULAR);
  CHECK_EQ(PlatformOpenRead(dir.At("missing").c_str()), -1);
  int fd = PlatformOpenRead(dir.At("f").c_str());
  REQUIRE(fd >= 0);
  char c = 0;
  CHECK_EQ(PlatformRead(fd, &c, 1), 1);
  CHECK_EQ(c, 'x');
  CHECK_EQ(PlatformRead(fd, &c, 1), 0);
  CHECK_EQ(PlatformSeek(fd, 0, 2), 1);
  PlatformClose(fd);

  CHECK_EQ(PlatformCreateExclusive(dir.At("f").c_str()), -1);
  CHECK_TEXT(Get(dir / L"f"), "x");
  int out = PlatformCreateExclusive(dir.At("new").c_str());
  REQUIRE(out >= 0);
  CHECK_EQ(PlatformWrite(out, "a\nb", 3), 3);  // binary: no "\r" added
  PlatformClose(out);
  CHECK_TEXT(Get(dir / L"new"), "a\nb");
  CHECK(PlatformRemoveFile(dir.At("new").c_str()) != 0);
  CHECK(!Exists(dir / L"new"));
}

void DirectoryHandlesStayWhereTheyWereOpened() {
  TempDir dir;
  REQUIRE(MakeDir(dir / L"tree") && MakeDir(dir / L"tree\\sub") && MakeDir(dir / L"elsewhere"));
  REQUIRE(Put(dir / L"tree\\sub\\f", "mine") && Put(dir / L"elsewhere\\f", "theirs"));
  bool junction = MakeJunction(dir / L"tree\\link", dir / L"elsewhere");
  bool fileLink = CreateSymbolicLinkW((dir / L"tree\\sub\\flink").c_str(), L"f",
                                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  if (!fileLink) Skip("symbolic links cannot be made here (no privilege, no developer mode)");

  PlatformDirHandle tree = PlatformDirOpenPath(dir.At("tree").c_str());
  REQUIRE(tree != nullptr);
  if (junction) CHECK(PlatformDirOpenAt(tree, "link") == nullptr);  // never entered
  const char* notComponents[] = {"..", ".", "", "sub\\..", "sub/..", "sub:stream", "s?b", "s*"};
  for (const char* name : notComponents) CHECK(PlatformDirOpenAt(tree, name) == nullptr);
  PlatformDirHandle sub = PlatformDirOpenAt(tree, "sub");
  REQUIRE(sub != nullptr);
  if (fileLink) {
    CHECK_EQ(PlatformOpenReadAt(sub, "flink"), -1);  // nor a link to a file opened
    CHECK_EQ(PlatformCreateExclusiveAt(sub, "flink"), PLATFORM_EXISTS);  // nor followed
  }

  // While the handle is held, nobody can move the directory away.
  CHECK(!MoveFileExW((dir / L"tree\\sub").c_str(), (dir / L"tree\\moved").c_str(), 0));
  int fd = PlatformOpenReadAt(sub, "f");
  REQUIRE(fd >= 0);
  CHECK_TEXT(ReadAll(fd), "mine");
  PlatformClose(fd);

  CHECK_EQ(PlatformLinkAt(sub, "f", sub, "f.org"), 1);
  CHECK_EQ(PlatformLinkAt(sub, "f", sub, "f.org"), PLATFORM_EXISTS);
  CHECK_EQ(PlatformRenameNoReplaceAt(sub, "f", sub, "f.org"), PLATFORM_EXISTS);
  int out = PlatformCreateExclusiveAt(sub, "new");
  REQUIRE(out >= 0);
  CHECK_EQ(PlatformCreateExclusiveAt(sub, "new"), PLATFORM_EXISTS);
  CHECK_EQ(PlatformWrite(out, "host", 4), 4);
  CHECK_EQ(PlatformFileSync(out), 1);
  PlatformFileInfo info;
  REQUIRE(PlatformFileInfoOf(out, &info) == 1);
  CHECK_EQ(info.size, 4);
  CHECK_EQ(info.attributes, 0x80);
  CHECK_EQ(PlatformSetMode(out, 0644), 0);  // no such bits: nothing changed
  CHECK_EQ(PlatformSetOwner(out, 0, 0), 0);
  // The host goes into place while its descriptor is still open.
  CHECK_EQ(PlatformRenameAt(sub, "new", sub, "f"), 1);
  PlatformClose(out);
  CHECK_EQ(PlatformRenameNoReplaceAt(sub, "f.org", sub, "g"), 1);
  if (fileLink) CHECK_EQ(PlatformRemoveAt(sub, "flink"), 1);
  PlatformDirSync(sub);  // 1, or 0 where the directory may not be flushed

  PlatformFileInfo a, b;
  REQUIRE(PlatformFileInfoAt(sub, "g", &a) == 1 && PlatformDirInfo(sub, &b) == 1);
  CHECK(a.volume == b.volume);
  CHECK(a.index != b.index);
  CHECK_EQ(b.attributes, PLATFORM_ATTR_DIRECTORY);
  CHECK_EQ(PlatformFileInfoAt(sub, "missing", &a), 0);

  PlatformFindData data;
  std::vector<std::string> names = Names(PlatformDirFindFirst(sub, &data), &data);
  CHECK_EQ(names.size(), 2);
  if (names.size() == 2) {
    CHECK_TEXT(names[0], "f");
    CHECK_TEXT(names[1], "g");
  }
  CHECK_EQ(PlatformDirIsPseudoFileSystem(sub), 0);
  PlatformDirClose(sub);
  PlatformDirClose(tree);

  CHECK_TEXT(Get(dir / L"tree\\sub\\f"), "host");
  CHECK_TEXT(Get(dir / L"tree\\sub\\g"), "mine");
  CHECK_TEXT(Get(dir / L"elsewhere\\f"), "theirs");
  // Released, the directory can be moved again.
  CHECK(MoveFileExW((dir / L"tree\\sub").c_str(), (dir / L"tree\\moved").c_str(), 0));
}

void ResolvedPathsAndMissingDirectories() {
  TempDir dir;
  REQUIRE(MakeDir(dir / L"real") && Put(dir / L"real\\f", "x"));
  CHECK(PlatformDirOpenPath(dir.At("missing").c_str()) == nullptr);
  CHECK(PlatformDirOpenPath(dir.At("real\\f").c_str()) == nullptr);  // not a directory
  char* direct = PlatformResolvePath(dir.At("real\\f").c_str());
  REQUIRE(direct != nullptr);
  CHECK(strncmp(direct, "\\\\?\\", 4) == 0);
  std::string expected = direct;
  CHECK(expected.size() > 7 && expected.compare(expected.size() - 7, 7, "\\real\\f") == 0);
  PlatformFree(direct);
  if (MakeJunction(dir / L"link", dir / L"real")) {
    char* through = PlatformResolvePath(dir.At("link\\f").c_str());
    REQUIRE(through != nullptr);
    CHECK_TEXT(std::string(through), expected);  // the link is followed
    PlatformFree(through);
    // A directory opened by a path through a link is the link's target.
    PlatformDirHandle viaLink = PlatformDirOpenPath(dir.At("link").c_str());
    PlatformDirHandle real = PlatformDirOpenPath(dir.At("real").c_str());
    PlatformFileInfo a, b;
    REQUIRE(viaLink != nullptr && real != nullptr);
    CHECK(PlatformDirInfo(viaLink, &a) == 1 && PlatformDirInfo(real, &b) == 1 &&
          a.index == b.index);
    PlatformDirClose(viaLink);
    PlatformDirClose(real);
  } else {
    Skip("no junction could be made");
  }
  CHECK(PlatformResolvePath(dir.At("missing").c_str()) == nullptr);
}

// Holes of sparse files: NTFS keeps data in units of 64 KiB.
void SeekDataSkipsHoles() {
  TempDir dir;
  std::wstring path = dir / L"sparse";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  REQUIRE(h != INVALID_HANDLE_VALUE);
  DWORD got = 0;
  if (!DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr)) {
    CloseHandle(h);
    Skip("the file system keeps no holes");
    return;
  }
  const int64_t kBlock = 1 << 20, kFar = int64_t{5} << 30, kSize = int64_t{6} << 30;
  std::vector<char> block(kBlock, 'd');
  LARGE_INTEGER at;
  DWORD put = 0;
  bool ok = WriteFile(h, block.data(), kBlock, &put, nullptr);
  at.QuadPart = kFar;
  ok = ok && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
       WriteFile(h, block.data(), kBlock, &put, nullptr);
  at.QuadPart = kSize;
  ok = ok && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  REQUIRE(ok);
  int fd = PlatformOpenRead(Narrow(path).c_str());
  REQUIRE(fd >= 0);
  const struct {
    int64_t from, expected;
  } cases[] = {
      {0, 0},
      {100, 100},
      {kBlock, kFar},
      {kFar - 1, kFar},
      {kFar, kFar},
      {kFar + 10, kFar + 10},
      {kFar + kBlock, kSize},
      {kSize - 1, kSize},
      {kSize, kSize},
  };
  for (const auto& c : cases) CHECK_EQ(PlatformSeekData(fd, c.from), c.expected);
  PlatformClose(fd);
}

// ---- Names that have no exact narrow form --------------------------------------

// The walk's rules, counting the directories it enters (never more than
// `limit` levels deep).
int CountDirectories(PlatformDirHandle dir, int limit) {
  if (limit == 0) return 1000000;  // the walk would not end
  int count = 0;
  PlatformFindData data;
  PlatformFindHandle h = PlatformDirFindFirst(dir, &data);
  if (h == nullptr) return 0;
  do {
    if (strcmp(data.name, ".") == 0 || strcmp(data.name, "..") == 0) continue;
    if ((data.attributes & PLATFORM_ATTR_SPECIAL) || !(data.attributes & PLATFORM_ATTR_DIRECTORY)) {
      continue;
    }
    PlatformDirHandle child = PlatformDirOpenAt(dir, data.name);
    if (child == nullptr) continue;
    count += 1 + CountDirectories(child, limit - 1);
    PlatformDirClose(child);
  } while (PlatformFindNext(h, &data));
  PlatformFindClose(h);
  return count;
}

// Fullwidth reverse solidus, solidus, colon and full stop become "\", "/",
// ":" and "." under best fit, and "a" with macron becomes "a".
void NamesAreNeverLookAlikes() {
  TempDir dir;
  const wchar_t* directories[] = {L"x\uFF3C..", L"\uFF0E\uFF0E", L"y\uFF3C..\uFF3C.."};
  for (const wchar_t* name : directories) REQUIRE(MakeDir(dir / name));
  REQUIRE(Put(dir / L"x\uFF3C..\\inside.exe", "inside"));
  REQUIRE(Put(dir / L"a.exe", "plain a") && Put(dir / L"\u0101.exe", "a with macron"));
  REQUIRE(Put(dir / L"a\uFF0Fb", "solidus") && Put(dir / L"c\uFF1Ad", "colon"));

  PlatformDirHandle root = PlatformDirOpenPath(dir.narrow.c_str());
  REQUIRE(root != nullptr);
  PlatformFindData data;
  std::vector<std::string> names;
  int listedDirectories = 0;
  PlatformFindHandle h = PlatformDirFindFirst(root, &data);
  REQUIRE(h != nullptr);
  do {
    names.push_back(data.name);
    if (data.attributes == PLATFORM_ATTR_DIRECTORY) listedDirectories++;
  } while (PlatformFindNext(h, &data));
  PlatformFindClose(h);
  CHECK_EQ(names.size(), 7);
  // The directories that have a narrow name (all three where the code page
  // has their characters or the volume has short names), entered once each:
  // no name climbs back to a parent.
  CHECK(listedDirectories <= 3);
  CHECK_EQ(CountDirectories(root, 8), listedDirectories);
  std::multiset<std::string> contents;
  for (const std::string& name : names) {
    CHECK(name != "." && name != "..");
    CHECK(name.find('/') == std::string::npos && name.find(':') == std::string::npos);
    bool passOver = name.find('?') != std::string::npos;
    if (!passOver) {
      CHECK(NarrowNameIsPlain(name.c_str(), PlatformLeadBytes()));
    }
    int fd = PlatformOpenReadAt(root, name.c_str());
    if (passOver) {
      CHECK_EQ(fd, -1);  // reported, never another file opened
    } else if (fd >= 0) {
      contents.insert(ReadAll(fd));
      PlatformClose(fd);
    }
  }
  // Each file reached by its own name at most once; "a.exe" is itself.
  for (const char* content : {"plain a", "a with macron", "solidus", "colon"}) {
    CHECK(contents.count(content) <= 1);
  }
  CHECK_EQ(contents.count("plain a"), 1);
  int fd = PlatformOpenReadAt(root, "a.exe");
  REQUIRE(fd >= 0);
  CHECK_TEXT(ReadAll(fd), "plain a");
  PlatformClose(fd);
  PlatformDirClose(root);

  // The narrow name of an entry: exact, or the short name, or passed over.
  bool passOver = false;
  char* chosen = NarrowListedName(L"\u0101.exe", L"A~1.EXE", &passOver);
  REQUIRE(chosen != nullptr);
  bool exact = false;
  char* direct = NarrowName(L"\u0101.exe", &exact);
  CHECK_TEXT(std::string(chosen), exact ? std::string(direct) : std::string("A~1.EXE"));
  CHECK(!passOver);
  free(direct);
  free(chosen);
  chosen = NarrowListedName(L"x\uFF3C..", L"", &passOver);
  REQUIRE(chosen != nullptr);
  CHECK(passOver ? strchr(chosen, '?') != nullptr : NarrowNameIsPlain(chosen, PlatformLeadBytes()));
  free(chosen);
}

// TMP read as narrow text has the same look-alikes.
void EnvironmentValuesAreExact() {
  TempDir dir;
  std::wstring odd = dir / L"t\uFF3C..";
  REQUIRE(MakeDir(odd));
  wchar_t saved[32768];
  DWORD n = GetEnvironmentVariableW(L"TMP", saved, 32768);
  SetEnvironmentVariableW(L"TMP", odd.c_str());
  const char* value = PlatformGetEnv("TMP");
  if (value != nullptr) {
    // Only an exact spelling (the short one) of that very directory.
    PlatformDirHandle a = PlatformDirOpenPath(value);
    PlatformDirHandle b = PlatformDirOpenPath(Narrow(odd).c_str());
    PlatformFileInfo ia, ib;
    CHECK(a != nullptr && PlatformDirInfo(a, &ia) == 1);
    if (b != nullptr && a != nullptr && PlatformDirInfo(b, &ib) == 1) CHECK(ia.index == ib.index);
    if (a != nullptr) PlatformDirClose(a);
    if (b != nullptr) PlatformDirClose(b);
  }
  SetEnvironmentVariableW(L"TMP", L"C:\\plain");
  value = PlatformGetEnv("TMP");
  CHECK(value != nullptr && strcmp(value, "C:\\plain") == 0);
  SetEnvironmentVariableW(L"TMP", n > 0 && n < 32768 ? saved : nullptr);
  CHECK(PlatformGetEnv("KDC_SURELY_UNSET_VARIABLE") == nullptr);
}

// ---- No path-length cliff --------------------------------------------------------

void PathsBeyond260Characters() {
  TempDir dir;
  std::wstring deep = dir.wide;
  std::string narrow = dir.narrow;
  const std::string part(60, 'd');
  while (narrow.size() < 300) {
    deep = Join(deep, std::wstring(part.begin(), part.end()));
    narrow += "\\" + part;
    REQUIRE(MakeDir(deep));
  }
  // A file whose own name brings the path near the system's limit.
  const std::string fileName = std::string(200, 'f') + ".exe";
  const std::string file = narrow + "\\" + fileName;
  REQUIRE(Put(Join(deep, std::wstring(fileName.begin(), fileName.end())), "long"));

  CHECK_EQ(PlatformGetFileAttributes(narrow.c_str()), PLATFORM_ATTR_DIRECTORY);
  CHECK_EQ(PlatformPathExists(file.c_str()), 1);
  PlatformFindData data;
  std::vector<std::string> names = Names(PlatformFindFirst((narrow + "\\*").c_str(), &data), &data);
  CHECK(names.size() == 1 && names[0] == fileName);
  int fd = PlatformOpenRead(file.c_str());
  REQUIRE(fd >= 0);
  CHECK_TEXT(ReadAll(fd), "long");
  PlatformClose(fd);
  // The backup name of such a file is longer still.
  CHECK(PlatformMoveFile(file.c_str(), (file + ".org").c_str()) != 0);
  CHECK_EQ(PlatformPathExists((file + ".org").c_str()), 1);
  int out = PlatformCreateExclusive(file.c_str());
  REQUIRE(out >= 0);
  PlatformClose(out);

  PlatformDirHandle handle = PlatformDirOpenPath(narrow.c_str());
  REQUIRE(handle != nullptr);
  PlatformFileInfo info;
  CHECK_EQ(PlatformFileInfoAt(handle, (fileName + ".org").c_str(), &info), 1);
  CHECK_EQ(PlatformLinkAt(handle, (fileName + ".org").c_str(), handle, "linked"), 1);
  CHECK_EQ(PlatformRenameAt(handle, "linked", handle, fileName.c_str()), 1);
  fd = PlatformOpenReadAt(handle, fileName.c_str());
  REQUIRE(fd >= 0);
  CHECK_TEXT(ReadAll(fd), "long");
  PlatformClose(fd);
  CHECK_EQ(PlatformRemoveAt(handle, (fileName + ".org").c_str()), 1);
  PlatformDirClose(handle);
  char* resolved = PlatformResolvePath(file.c_str());
  CHECK(resolved != nullptr && strlen(resolved) > 300);
  PlatformFree(resolved);
}

// ---- Opens for reading ---------------------------------------------------------------

// A file being scanned can be deleted, renamed or replaced by others.
void OpenFilesShareReadWriteAndDelete() {
  TempDir dir;
  REQUIRE(Put(dir / L"gone", "1") && Put(dir / L"moved", "2") && Put(dir / L"replaced", "3"));
  REQUIRE(Put(dir / L"other", "4") && MakeDir(dir / L"sub"));
  PlatformDirHandle handle = PlatformDirOpenPath(dir.narrow.c_str());
  REQUIRE(handle != nullptr);
  int gone = PlatformOpenReadAt(handle, "gone");
  int moved = PlatformOpenReadAt(handle, "moved");
  int replaced = PlatformOpenRead(dir.At("replaced").c_str());
  REQUIRE(gone >= 0 && moved >= 0 && replaced >= 0);
  CHECK(DeleteFileW((dir / L"gone").c_str()));
  CHECK(MoveFileExW((dir / L"moved").c_str(), (dir / L"moved2").c_str(), 0));
  HANDLE writer = CreateFileW((dir / L"replaced").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  CHECK(writer != INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  CHECK_TEXT(ReadAll(moved), "2");
  PlatformClose(gone);
  PlatformClose(moved);
  PlatformClose(replaced);
  CHECK(!Exists(dir / L"gone"));
  // A directory where a file was listed is not a regular file.
  CHECK_EQ(PlatformOpenReadAt(handle, "sub"), PLATFORM_NOT_REGULAR);
  PlatformDirClose(handle);
}

// ---- Code page 932 --------------------------------------------------------------------

void DoubleByteSeparators() {
  // The tables of code page 932: U+8868 is 0x95 0x5C.
  const unsigned char cp932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  CHECK(!NarrowEndsWithSeparator("C:\\\x95\x5C", 4, cp932, true));
  CHECK(NarrowEndsWithSeparator("C:\\\x95\x5C\\", 5, cp932, true));
  CHECK(NarrowNameIsPlain("\x95\x5C.exe", cp932));
  CHECK_EQ(NarrowLastSeparator("C:\\d\\\x95\x5C.exe", 9, cp932, true), 4);
  if (GetACP() != 932) {
    Skip("the ANSI code page is not 932; the directory case needs it");
    return;
  }
  TempDir dir;
  REQUIRE(MakeDir(dir / L"\u8868") && Put(dir / L"\u8868\\f.exe", "f"));
  std::string name = dir.At("\x95\x5C");
  CHECK(!PlatformEndsWithSeparator(name.c_str(), name.size()));
  CHECK_EQ(PlatformLastSeparator(name.c_str(), name.size()), dir.narrow.size());
  CHECK_EQ(PlatformGetFileAttributes(name.c_str()), PLATFORM_ATTR_DIRECTORY);
  PlatformFindData data;
  std::vector<std::string> names = Names(PlatformFindFirst((name + "\\*").c_str(), &data), &data);
  CHECK(names.size() == 1 && names[0] == "f.exe");
  PlatformDirHandle root = PlatformDirOpenPath(dir.narrow.c_str());
  REQUIRE(root != nullptr);
  names = Names(PlatformDirFindFirst(root, &data), &data);
  CHECK(names.size() == 1 && names[0] == "\x95\x5C");
  PlatformDirHandle sub = PlatformDirOpenAt(root, "\x95\x5C");
  CHECK(sub != nullptr);
  if (sub != nullptr) {
    int fd = PlatformOpenReadAt(sub, "f.exe");
    CHECK(fd >= 0);
    if (fd >= 0) PlatformClose(fd);
    PlatformDirClose(sub);
  }
  PlatformDirClose(root);
  // TMP naming that directory is used as it is.
  std::wstring saved(32768, L'\0');
  DWORD n = GetEnvironmentVariableW(L"TMP", &saved[0], 32768);
  SetEnvironmentVariableW(L"TMP", (dir / L"\u8868").c_str());
  const char* value = PlatformGetEnv("TMP");
  CHECK(value != nullptr && !PlatformEndsWithSeparator(value, strlen(value)));
  SetEnvironmentVariableW(L"TMP", n > 0 && n < 32768 ? saved.c_str() : nullptr);
}

// ---- Standard output ------------------------------------------------------------------

// Redirected to a file, standard output gets the bytes of the text (each
// line feed as CR LF, as text-mode output had it) whatever they mean in the
// code page; on a console, the characters that the text stands for in the
// ANSI code page (not what its bytes mean in the console's code page).
void OutputIsBytesWhenRedirectedAndTextOnAConsole() {
  TempDir dir;
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE file = CreateFileW((dir / L"out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  REQUIRE(file != INVALID_HANDLE_VALUE);
  const std::string high = "Cleaning file C:\\d\\\xE9\x95\x5C\x81\xFF.exe\n";
  const std::string longPath(3000, 'p');
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  int wrote = PlatformWriteOutput(high.data(), high.size());
  int wroteNothing = PlatformWriteOutput("", 0);
  OutputPrintf("File %s cleaned, backup was saved as %s.org\n", longPath.c_str(), longPath.c_str());
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(file);
  CHECK_EQ(wrote, 1);
  CHECK_EQ(wroteNothing, 1);
  CHECK_TEXT(Get(dir / L"out"), "Cleaning file C:\\d\\\xE9\x95\x5C\x81\xFF.exe\r\nFile " +
                                    longPath + " cleaned, backup was saved as " + longPath +
                                    ".org\r\n");

  // A screen buffer of the console this program runs in, never shown.
  HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) {
    Skip("no console; run the program in a console window for the console case");
    return;
  }
  // A character beyond ASCII that the ANSI code page has, one byte long
  // (or any length in UTF-8), so that it takes one cell of the screen.
  wchar_t chosen = 0;
  std::string narrow;
  for (const wchar_t* c = L"\u00E9\u00FC\u0161\u0436\u03B1\u05D0\u0627\u0E01\uFF71"; *c != 0; c++) {
    const wchar_t wide[2] = {*c, 0};
    bool exact = false;
    char* text = NarrowName(wide, &exact);
    if (text != nullptr && exact && (strlen(text) == 1 || GetACP() == CP_UTF8)) {
      chosen = *c;
      narrow = text;
    }
    free(text);
    if (chosen != 0) break;
  }
  if (chosen == 0) {
    CloseHandle(screen);
    Skip("the ANSI code page has none of the characters tried as one byte");
    return;
  }
  const std::string line = "a" + narrow + "b\n";
  SetStdHandle(STD_OUTPUT_HANDLE, screen);
  wrote = PlatformWriteOutput(line.data(), line.size());
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CHECK_EQ(wrote, 1);
  wchar_t cells[3] = {0, 0, 0};
  DWORD got = 0;
  CHECK(ReadConsoleOutputCharacterW(screen, cells, 3, COORD{0, 0}, &got) != 0);
  CHECK_EQ(got, 3);
  CHECK_EQ(cells[0], L'a');
  CHECK_EQ(cells[1], chosen);
  CHECK_EQ(cells[2], L'b');
  // The line feed ended the line.
  CONSOLE_SCREEN_BUFFER_INFO info;
  CHECK(GetConsoleScreenBufferInfo(screen, &info) != 0);
  CHECK_EQ(info.dwCursorPosition.X, 0);
  CHECK_EQ(info.dwCursorPosition.Y, 1);
  CloseHandle(screen);
}

// ---- Existence -------------------------------------------------------------------------

void ExistenceIsCertainOnlyForNotFound() {
  const struct {
    DWORD error;
    int expected;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 0},  {ERROR_PATH_NOT_FOUND, 0},        {ERROR_INVALID_NAME, 0},
      {ERROR_BAD_NETPATH, 0},     {ERROR_ACCESS_DENIED, 1},         {ERROR_SHARING_VIOLATION, 1},
      {ERROR_NOT_READY, 1},       {ERROR_NETWORK_ACCESS_DENIED, 1}, {ERROR_FILENAME_EXCED_RANGE, 1},
      {ERROR_NETNAME_DELETED, 1}, {ERROR_UNEXP_NET_ERR, 1},         {ERROR_LOGON_FAILURE, 1},
  };
  for (const auto& c : cases) CHECK_EQ(ExistenceFromError(c.error), c.expected);
  const struct {
    DWORD error;
    int expected;
  } links[] = {
      {ERROR_ALREADY_EXISTS, PLATFORM_EXISTS},
      {ERROR_INVALID_FUNCTION, PLATFORM_NOT_SUPPORTED},
      {ERROR_NOT_SUPPORTED, PLATFORM_NOT_SUPPORTED},
      {ERROR_TOO_MANY_LINKS, PLATFORM_NOT_SUPPORTED},
      {ERROR_ACCESS_DENIED, 0},
      {ERROR_NOT_SAME_DEVICE, 0},
  };
  for (const auto& c : links) CHECK_EQ(LinkResultFromError(c.error), c.expected);
}

// ---- Permissions of a file put into place ------------------------------------------------

bool HasAceFor(const std::wstring& path, const wchar_t* sidText, bool inherited) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(sidText, &sid)) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool found = false;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; i++) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
      if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      if (!EqualSid(reinterpret_cast<PSID>(&ace->SidStart), sid)) continue;
      if (((ace->Header.AceFlags & INHERITED_ACE) != 0) == inherited) found = true;
    }
    LocalFree(descriptor);
  }
  LocalFree(sid);
  return found;
}

// A file created in one directory and renamed into another takes what the
// other gives new files; a file found on disk keeps its own list.
void RenamedNewFilesInheritFromTheirFolder() {
  TempDir dir;
  REQUIRE(MakeDir(dir / L"tmp") && MakeDir(dir / L"program"));
  // The program folder passes "Everyone may read" on to its files.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;OICI;FR;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring program = dir / L"program";
  DWORD set =
      SetNamedSecurityInfoW(&program[0], SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  REQUIRE(set == ERROR_SUCCESS);
  REQUIRE(Put(dir / L"tmp\\found", "found"));

  PlatformDirHandle tmp = PlatformDirOpenPath(dir.At("tmp").c_str());
  PlatformDirHandle target = PlatformDirOpenPath(dir.At("program").c_str());
  REQUIRE(tmp != nullptr && target != nullptr);
  int out = PlatformCreateExclusiveAt(tmp, "dur2");
  REQUIRE(out >= 0);
  CHECK_EQ(PlatformWrite(out, "host", 4), 4);
  CHECK(!HasAceFor(dir / L"tmp\\dur2", L"WD", true));
  CHECK_EQ(PlatformRenameAt(tmp, "dur2", target, "app.exe"), 1);
  PlatformClose(out);
  CHECK(HasAceFor(dir / L"program\\app.exe", L"WD", true));
  CHECK_EQ(PlatformRenameNoReplaceAt(tmp, "found", target, "found.exe"), 1);
  CHECK(!HasAceFor(dir / L"program\\found.exe", L"WD", true));
  PlatformDirClose(tmp);
  PlatformDirClose(target);
}

// ---- Read-only files ----------------------------------------------------------------------

void ReadOnlyFilesAreReplacedAndRemoved() {
  TempDir dir;
  REQUIRE(Put(dir / L"app.exe", "infected") && Put(dir / L"host", "host"));
  REQUIRE(Put(dir / L"lone", "lone"));
  REQUIRE(SetFileAttributesW((dir / L"app.exe").c_str(), FILE_ATTRIBUTE_READONLY));
  REQUIRE(SetFileAttributesW((dir / L"lone").c_str(), FILE_ATTRIBUTE_READONLY));
  PlatformDirHandle handle = PlatformDirOpenPath(dir.narrow.c_str());
  REQUIRE(handle != nullptr);
  CHECK_EQ(PlatformLinkAt(handle, "app.exe", handle, "app.exe.org"), 1);
  CHECK_EQ(PlatformRenameAt(handle, "host", handle, "app.exe"), 1);
  CHECK_TEXT(Get(dir / L"app.exe"), "host");
  CHECK_TEXT(Get(dir / L"app.exe.org"), "infected");
  DWORD attributes = GetFileAttributesW((dir / L"app.exe.org").c_str());
  CHECK(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
  CHECK_EQ(PlatformRemoveAt(handle, "lone"), 1);
  CHECK(!Exists(dir / L"lone"));
  PlatformDirClose(handle);
}

// ---- Moves that meet a sharing violation ---------------------------------------------------

struct Holder {
  HANDLE handle;
  DWORD milliseconds;
};

DWORD WINAPI ReleaseLater(void* argument) {
  Holder* holder = static_cast<Holder*>(argument);
  Sleep(holder->milliseconds);
  CloseHandle(holder->handle);
  return 0;
}

// A resident scanner holds a new file for a moment: the move waits.
void MovesWaitOutAShortSharingViolation() {
  TempDir dir;
  REQUIRE(Put(dir / L"held", "held") && Put(dir / L"stuck", "stuck"));
  PlatformDirHandle handle = PlatformDirOpenPath(dir.narrow.c_str());
  REQUIRE(handle != nullptr);
  // Open without delete sharing: nobody may rename the file meanwhile.
  Holder holder = {CreateFileW((dir / L"held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr),
                   400};
  REQUIRE(holder.handle != INVALID_HANDLE_VALUE);
  HANDLE thread = CreateThread(nullptr, 0, ReleaseLater, &holder, 0, nullptr);
  REQUIRE(thread != nullptr);
  CHECK_EQ(PlatformRenameNoReplaceAt(handle, "held", handle, "placed"), 1);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CHECK_TEXT(Get(dir / L"placed"), "held");

  // Held for good: the failure comes after about a second.
  HANDLE stuck = CreateFileW((dir / L"stuck").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  REQUIRE(stuck != INVALID_HANDLE_VALUE);
  DWORD start = GetTickCount();
  CHECK_EQ(PlatformRenameAt(handle, "stuck", handle, "placed"), 0);
  DWORD spent = GetTickCount() - start;
  CHECK(spent >= 500 && spent < 5000);
  CloseHandle(stuck);
  CHECK_TEXT(Get(dir / L"placed"), "held");
  CHECK_TEXT(Get(dir / L"stuck"), "stuck");
  PlatformDirClose(handle);
}

struct Case {
  const char* name;
  void (*run)();
};

const Case kCases[] = {
    {"MoveRenamesAndNeverReplaces", MoveRenamesAndNeverReplaces},
    {"ListingIsSortedAndDoesNotFollowLinks", ListingIsSortedAndDoesNotFollowLinks},
    {"AttributesExistenceAndOpening", AttributesExistenceAndOpening},
    {"DirectoryHandlesStayWhereTheyWereOpened", DirectoryHandlesStayWhereTheyWereOpened},
    {"ResolvedPathsAndMissingDirectories", ResolvedPathsAndMissingDirectories},
    {"SeekDataSkipsHoles", SeekDataSkipsHoles},
    {"NamesAreNeverLookAlikes", NamesAreNeverLookAlikes},
    {"EnvironmentValuesAreExact", EnvironmentValuesAreExact},
    {"PathsBeyond260Characters", PathsBeyond260Characters},
    {"OpenFilesShareReadWriteAndDelete", OpenFilesShareReadWriteAndDelete},
    {"DoubleByteSeparators", DoubleByteSeparators},
    {"OutputIsBytesWhenRedirectedAndTextOnAConsole", OutputIsBytesWhenRedirectedAndTextOnAConsole},
    {"ExistenceIsCertainOnlyForNotFound", ExistenceIsCertainOnlyForNotFound},
    {"RenamedNewFilesInheritFromTheirFolder", RenamedNewFilesInheritFromTheirFolder},
    {"ReadOnlyFilesAreReplacedAndRemoved", ReadOnlyFilesAreReplacedAndRemoved},
    {"MovesWaitOutAShortSharingViolation", MovesWaitOutAShortSharingViolation},
};

}  // namespace

int main() {
  printf("Windows platform layer tests (ANSI code page %u)\n", GetACP());
  int failedCases = 0;
  for (const Case& c : kCases) {
    g_case = c.name;
    int before = g_failures;
    c.run();
    bool ok = g_failures == before;
    if (!ok) failedCases++;
    printf("%s %s\n", ok ? "[  OK  ]" : "[FAILED]", c.name);
  }
  int total = static_cast<int>(sizeof(kCases) / sizeof(kCases[0]));
  printf("%d cases, %d failed\n", total, failedCases);
  return failedCases == 0 ? 0 : 1;
}

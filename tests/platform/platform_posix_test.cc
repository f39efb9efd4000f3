/*
 * Google Test cases for the POSIX platform layer, each working in its own TempDir and checking the
 * layer's results with plain system calls. Moves rename within one file system and copy across
 * file systems, and they never replace a destination. Listings come sorted and mark links and
 * FIFOs as special. Directory handles keep pointing at the directory that was opened and refuse
 * links and parent names. Further cases cover seeking past sparse holes and writing all of
 * standard output through a slow non-blocking pipe; a case skips itself when the machine lacks a
 * second file system, a tmpfs mount or holes.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

using testing_fs::Exists;
using testing_fs::ListDir;
using testing_fs::ReadFile;
using testing_fs::TempDir;
using testing_fs::WriteFile;

namespace {

// Byte i is seed + 7i + i/256, truncated to 8 bits, so the pattern does not repeat every 256
// bytes. With seed 3, bytes 0, 1 and 256 are 3, 10 and 4, since 7*256 wraps to 0 and i>>8 adds 1.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// The move returns 0 for failure and nonzero for success. An existing destination ("b") fails and
// leaves both files as they were. A free name ("c") takes the content and removes the source, and
// a missing source creates nothing.
TEST(PlatformMove, RenamesWithinOneFileSystemAndNeverReplaces) {
  TempDir dir;
  WriteFile(dir / "a", "alpha");
  WriteFile(dir / "b", "beta");
  EXPECT_EQ(PlatformMoveFile((dir / "a").c_str(), (dir / "b").c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "a"), std::vector<uint8_t>({'a', 'l', 'p', 'h', 'a'}));
  EXPECT_EQ(ReadFile(dir / "b"), std::vector<uint8_t>({'b', 'e', 't', 'a'}));

  EXPECT_NE(PlatformMoveFile((dir / "a").c_str(), (dir / "c").c_str()), 0);
  EXPECT_FALSE(Exists(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "c"), std::vector<uint8_t>({'a', 'l', 'p', 'h', 'a'}));
  EXPECT_EQ(PlatformMoveFile((dir / "missing").c_str(), (dir / "d").c_str()), 0);
  EXPECT_FALSE(Exists(dir / "d"));
}

// The temporary directory of a real run is often another file system
// (tmpfs) than the cleaned file; the move must copy then.
TEST(PlatformMove, CopiesAcrossFileSystems) {
  // Only when the two directories' device numbers differ does the move take its copying path,
  // hence the skip.
  TempDir here;
  TempDir shm("/dev/shm/kdc-test");
  if (testing_fs::DeviceOf(here.path()) == testing_fs::DeviceOf(shm.path())) {
    GTEST_SKIP() << "/dev/shm is on the same file system as the build tree";
  }
  std::vector<uint8_t> content = Bytes(300000, 3);
  WriteFile(shm / "host", content);
  // The mode is set on the source so the check at the end shows that permission bits travel with
  // the copy.
  chmod((shm / "host").c_str(), 0750);

  ASSERT_NE(PlatformMoveFile((shm / "host").c_str(), (here / "app.exe").c_str()), 0);
  EXPECT_EQ(ReadFile(here / "app.exe"), content);
  EXPECT_FALSE(Exists(shm / "host"));
  EXPECT_EQ(ListDir(here.path()), std::vector<std::string>({"app.exe"}));  // no staging file left
  struct stat st;
  ASSERT_EQ(stat((here / "app.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // Never replaces, across file systems either.
  WriteFile(shm / "other", "other");
  // The destination already holds the first copy, so this move must fail, keep that content, keep
  // the source and add no file.
  EXPECT_EQ(PlatformMoveFile((shm / "other").c_str(), (here / "app.exe").c_str()), 0);
  EXPECT_EQ(ReadFile(here / "app.exe"), content);
  EXPECT_TRUE(Exists(shm / "other"));
  EXPECT_EQ(ListDir(here.path()), std::vector<std::string>({"app.exe"}));
}

// A copy that cannot complete (the destination file system is full) leaves
// no partial destination and the source intact.
TEST(PlatformMove, FailedCrossFileSystemCopyLeavesNothingBehind) {
  TempDir here;
  TempDir mountPoint;
  // Mounting needs privilege, so unprivileged runs skip. The 64 KiB limit makes the 1 MiB copy
  // below run out of space.
  if (mount("kdc-tiny", mountPoint.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  std::vector<uint8_t> content = Bytes(1 << 20, 9);
  WriteFile(here / "big", content);
  int moved = PlatformMoveFile((here / "big").c_str(), (mountPoint / "big").c_str());
  // The mount point is listed before unmounting, because afterwards it shows the empty directory
  // underneath instead of the tmpfs contents.
  std::vector<std::string> left = ListDir(mountPoint.path());
  umount(mountPoint.path().c_str());
  EXPECT_EQ(moved, 0);
  // The streamed message is only evaluated when the check fails, that is when left has an entry,
  // so front() never meets an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(ReadFile(here / "big"), content);
}

TEST(PlatformListing, DeliversSortedEntriesWithoutFollowingLinks) {
  TempDir dir;
  testing_fs::MakeDirs(dir / "sub");
  WriteFile(dir / "b.txt", "b");
  WriteFile(dir / "A.txt", "a");
  ASSERT_EQ(symlink("sub", (dir / "link-dir").c_str()), 0);
  ASSERT_EQ(symlink("b.txt", (dir / "link-file").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  PlatformFindData data;
  std::string pattern = dir.path() + "/*";
  PlatformFindHandle h = PlatformFindFirst(pattern.c_str(), &data);
  ASSERT_NE(h, nullptr);
  std::vector<std::pair<std::string, uint32_t>> seen;
  do {
    // Only the directory and special bits are compared, so any other attribute bits the layer sets
    // do not matter.
    seen.emplace_back(data.name,
                      data.attributes & (PLATFORM_ATTR_DIRECTORY | PLATFORM_ATTR_SPECIAL));
  } while (PlatformFindNext(h, &data));
  PlatformFindClose(h);
  // Order is by bytes: "." and ".." first, then uppercase "A.txt" before "b.txt". Both links are
  // special whatever they point to, and "link-dir" is not marked a directory although its target
  // is one.
  std::vector<std::pair<std::string, uint32_t>> expected = {
      {".", PLATFORM_ATTR_DIRECTORY},
      {"..", PLATFORM_ATTR_DIRECTORY},
      {"A.txt", 0},
      {"b.txt", 0},
      {"fifo", PLATFORM_ATTR_SPECIAL},
      {"link-dir", PLATFORM_ATTR_SPECIAL},
      {"link-file", PLATFORM_ATTR_SPECIAL},
      {"sub", PLATFORM_ATTR_DIRECTORY},
  };
  EXPECT_EQ(seen, expected);

  // A pattern inside a missing directory yields no handle rather than an empty listing.
  EXPECT_EQ(PlatformFindFirst((dir.path() + "/missing/*").c_str(), &data), nullptr);
}

TEST(PlatformFiles, AttributesExistenceAndOpening) {
  TempDir dir;
  WriteFile(dir / "f", "x");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

  EXPECT_EQ(PlatformGetFileAttributes(dir.path().c_str()) & PLATFORM_ATTR_DIRECTORY,
            PLATFORM_ATTR_DIRECTORY);
  EXPECT_EQ(PlatformGetFileAttributes((dir / "f").c_str()) & PLATFORM_ATTR_DIRECTORY, 0u);
  EXPECT_EQ(PlatformGetFileAttributes((dir / "missing").c_str()), PLATFORM_ATTR_INVALID);
  EXPECT_EQ(PlatformGetFileAttributes(""), PLATFORM_ATTR_INVALID);

  EXPECT_EQ(PlatformPathExists((dir / "f").c_str()), 1);
  EXPECT_EQ(PlatformPathExists((dir / "dangling").c_str()), 1);  // the name is taken
  EXPECT_EQ(PlatformPathExists((dir / "missing").c_str()), 0);
  // A path that runs through a regular file ("f/sub") counts as absent.
  EXPECT_EQ(PlatformPathExists((dir / "f/sub").c_str()), 0);

  // A FIFO without a writer neither blocks nor is handed out.
  EXPECT_EQ(PlatformOpenRead((dir / "fifo").c_str()), PLATFORM_NOT_REGULAR);
  // A directory is refused with the same code as the FIFO, while a missing path gives plain -1.
  EXPECT_EQ(PlatformOpenRead(dir.path().c_str()), PLATFORM_NOT_REGULAR);
  EXPECT_EQ(PlatformOpenRead((dir / "missing").c_str()), -1);

  int fd = PlatformOpenRead((dir / "f").c_str());
  ASSERT_GE(fd, 0);
  char c = 0;
  EXPECT_EQ(PlatformRead(fd, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(PlatformRead(fd, &c, 1), 0);
  EXPECT_EQ(PlatformSeek(fd, 0, 2), 1);
  PlatformClose(fd);

  // Exclusive creation fails with -1 on an existing name and must not truncate it, which the next
  // check confirms.
  EXPECT_EQ(PlatformCreateExclusive((dir / "f").c_str()), -1);
  EXPECT_EQ(ReadFile(dir / "f"), std::vector<uint8_t>({'x'}));
  int out = PlatformCreateExclusive((dir / "new").c_str());
  ASSERT_GE(out, 0);
  EXPECT_EQ(PlatformWrite(out, "abc", 3), 3);
  PlatformClose(out);
  EXPECT_EQ(ReadFile(dir / "new"), std::vector<uint8_t>({'a', 'b', 'c'}));
  EXPECT_NE(PlatformRemoveFile((dir / "new").c_str()), 0);
  EXPECT_FALSE(Exists(dir / "new"));
}

// Handles: a directory opened through a parent never through a link, and
// every name relative to it stays in it after the path that led there has
// been swapped for a link elsewhere.
TEST(PlatformDirectoryHandles, StayInTheDirectoryThatWasOpened) {
  TempDir dir;
  testing_fs::MakeDirs(dir / "tree/sub");
  testing_fs::MakeDirs(dir / "elsewhere");
  WriteFile(dir / "tree/sub/f", "mine");
  WriteFile(dir / "elsewhere/f", "theirs");
  // tree/link leads out to elsewhere, and flink is a link inside sub to sub's own f.
  ASSERT_EQ(symlink("../elsewhere", (dir / "tree/link").c_str()), 0);
  ASSERT_EQ(symlink("f", (dir / "tree/sub/flink").c_str()), 0);

  PlatformDirHandle tree = PlatformDirOpenPath((dir / "tree").c_str());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(PlatformDirOpenAt(tree, "link"), nullptr);  // a link is never entered
  // ".." and a path that climbs through sub back up are refused, so a name can only go down from
  // the handle.
  EXPECT_EQ(PlatformDirOpenAt(tree, ".."), nullptr);
  EXPECT_EQ(PlatformDirOpenAt(tree, "sub/.."), nullptr);
  PlatformDirHandle sub = PlatformDirOpenAt(tree, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(PlatformOpenReadAt(sub, "flink"), -1);  // nor a link to a file opened

  // The directory is swapped for a link; the handle still means the original.
  ASSERT_EQ(rename((dir / "tree/sub").c_str(), (dir / "tree/moved").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere", (dir / "tree/sub").c_str()), 0);
  int fd = PlatformOpenReadAt(sub, "f");
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  EXPECT_EQ(PlatformRead(fd, buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer), "mine");
  PlatformClose(fd);
  // The hard link f.org keeps the original "mine" after f is replaced further down. Linking again
  // onto the taken name gives PLATFORM_EXISTS.
  EXPECT_EQ(PlatformLinkAt(sub, "f", sub, "f.org"), 1);
  EXPECT_EQ(PlatformLinkAt(sub, "f", sub, "f.org"), PLATFORM_EXISTS);
  EXPECT_EQ(PlatformRenameNoReplaceAt(sub, "f", sub, "f.org"), PLATFORM_EXISTS);
  int out = PlatformCreateExclusiveAt(sub, "new");
  ASSERT_GE(out, 0);
  EXPECT_EQ(PlatformCreateExclusiveAt(sub, "new"), PLATFORM_EXISTS);
  EXPECT_EQ(PlatformCreateExclusiveAt(sub, "flink"), PLATFORM_EXISTS);  // not followed
  EXPECT_EQ(PlatformWrite(out, "host", 4), 4);
  EXPECT_EQ(PlatformFileSync(out), 1);
  PlatformFileInfo info;
  ASSERT_EQ(PlatformFileInfoOf(out, &info), 1);
  // umask can only be read by setting it, so it is set and at once restored to the value it
  // returned.
  mode_t mask = umask(022);
  umask(mask);
  // The exclusive create uses mode 0600 filtered by the umask; with the usual 022 the result stays
  // 0600.
  EXPECT_EQ(info.mode, 0600u & ~static_cast<uint32_t>(mask));
  // The setuid bit (04000) in 04751 must survive, so the whole mode is set, not only the
  // permission bits.
  EXPECT_EQ(PlatformSetMode(out, 04751), 1);
  ASSERT_EQ(PlatformFileInfoOf(out, &info), 1);
  EXPECT_EQ(info.mode, 04751u);
  EXPECT_EQ(info.size, 4);
  PlatformClose(out);
  // f (then "mine") is replaced by new ("host"), while f.org still holds "mine" and then becomes g
  // without replacing anything.
  EXPECT_EQ(PlatformRenameAt(sub, "new", sub, "f"), 1);  // replaces
  EXPECT_EQ(PlatformRenameNoReplaceAt(sub, "f.org", sub, "g"), 1);
  EXPECT_EQ(PlatformRemoveAt(sub, "flink"), 1);
  EXPECT_EQ(PlatformDirSync(sub), 1);

  PlatformFileInfo a, b;
  ASSERT_EQ(PlatformFileInfoAt(sub, "g", &a), 1);
  ASSERT_EQ(PlatformDirInfo(sub, &b), 1);
  EXPECT_EQ(a.volume, b.volume);
  // g and sub share a volume but are distinct objects, so their indexes differ.
  EXPECT_NE(a.index, b.index);
  EXPECT_EQ(b.attributes & PLATFORM_ATTR_DIRECTORY, PLATFORM_ATTR_DIRECTORY);

  PlatformFindData data;
  PlatformFindHandle h = PlatformDirFindFirst(sub, &data);
  ASSERT_NE(h, nullptr);
  std::vector<std::pair<std::string, int64_t>> seen;
  do {
    if (data.name[0] != '.') seen.emplace_back(data.name, data.size);
  } while (PlatformFindNext(h, &data));
  PlatformFindClose(h);
  // Both entries are 4 bytes: f holds "host" and g holds "mine". The removed flink no longer
  // appears.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{{"f", 4}, {"g", 4}}));
  PlatformDirClose(sub);
  PlatformDirClose(tree);

  // Reading by path from moved shows that the handle followed the renamed directory, and elsewhere
  // still holds only its own f.
  EXPECT_EQ(ReadFile(dir / "tree/moved/f"), std::vector<uint8_t>({'h', 'o', 's', 't'}));
  EXPECT_EQ(ReadFile(dir / "tree/moved/g"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(ListDir(dir / "elsewhere"), std::vector<std::string>({"f"}));
  EXPECT_EQ(ReadFile(dir / "elsewhere/f"), std::vector<uint8_t>({'t', 'h', 'e', 'i', 'r', 's'}));
}

TEST(PlatformDirectoryHandles, PseudoFileSystemsAndResolvedPaths) {
  // The /proc check runs only where /proc can be opened.
  PlatformDirHandle proc = PlatformDirOpenPath("/proc");
  if (proc != nullptr) {
    EXPECT_EQ(PlatformDirIsPseudoFileSystem(proc), 1);
    PlatformDirClose(proc);
  }
  TempDir dir;
  PlatformDirHandle plain = PlatformDirOpenPath(dir.path().c_str());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(PlatformDirIsPseudoFileSystem(plain), 0);
  PlatformDirClose(plain);
  EXPECT_EQ(PlatformDirOpenPath((dir / "missing").c_str()), nullptr);

  testing_fs::MakeDirs(dir / "real");
  WriteFile(dir / "real/f", "x");
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  char* resolved = PlatformResolvePath((dir / "link/f").c_str());
  ASSERT_NE(resolved, nullptr);
  // realpath with nullptr allocates with malloc, so its result goes to free while the layer's
  // string goes to PlatformFree.
  char* expected = realpath((dir / "real/f").c_str(), nullptr);
  EXPECT_EQ(std::string(resolved), std::string(expected));
  free(expected);
  PlatformFree(resolved);
  EXPECT_EQ(PlatformResolvePath((dir / "missing").c_str()), nullptr);
}

}  // namespace

// Data at the start, after a hole of 5 GiB and then a hole to the end.
TEST(PlatformSeekData, SkipsHolesAndAnswersTheSizeAfterTheLastData) {
  TempDir dir;
  std::string path = dir / "sparse";
  // 5 GiB and 6 GiB exceed 32-bit offsets, so offsets and results must be carried as 64-bit
  // values.
  const int64_t kFar = int64_t{5} << 30, kSize = int64_t{6} << 30;
  std::vector<char> block(8192, 'd');
  int fd = open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, block.data(), block.size(), 0), 8192);
  ASSERT_EQ(pwrite(fd, block.data(), block.size(), kFar), 8192);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  // st_blocks counts 512-byte units. More than 1 MiB allocated for 16 KiB of data means the holes
  // were filled, and the expectations could not hold.
  if (st.st_blocks * 512 > (int64_t{1} << 20)) {
    close(fd);
    GTEST_SKIP() << "the file system keeps no holes";
  }
  // A start inside data returns itself, a start inside a hole returns the next data, and a start
  // past the last data returns the file size. For example, 8192 (the end of the first block) gives
  // kFar, and kFar + 8192 gives kSize.
  const struct {
    int64_t from, expected;
  } cases[] = {
      {0, 0},
      {100, 100},
      {8192, kFar},
      {kFar - 1, kFar},
      {kFar, kFar},
      {kFar + 10, kFar + 10},
      {kFar + 8192, kSize},
      {kSize - 1, kSize},
      {kSize, kSize},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlatformSeekData(fd, c.from), c.expected) << c.from;
  }
  close(fd);
  // On a closed descriptor the call reports -1.
  EXPECT_EQ(PlatformSeekData(fd, 0), -1);
}

// Standard output that takes little at a time and answers "try again" when
// full (a non-blocking pipe drained slowly): the whole text arrives, in
// order, and the call says so.
TEST(PlatformOutput, WritesEverythingThroughPartialWrites) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The pipe is shrunk to 4096 bytes, far below the 300000-byte text; the result is not checked,
  // and even the default size is smaller than the text.
  fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
  // With the pipe non-blocking, a full pipe makes write fail with EAGAIN, the "try again" the
  // layer must retry.
  ASSERT_EQ(fcntl(pipeFds[1], F_SETFL, O_NONBLOCK), 0);
  std::vector<uint8_t> text = Bytes(300000, 5);
  std::vector<uint8_t> received;
  // The reader sleeps 100 microseconds after each read of up to 1000 bytes so the writer keeps
  // finding the pipe full. It stops when read returns 0 once every write end is closed.
  std::thread reader([&] {
    uint8_t buffer[1000];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
      received.insert(received.end(), buffer, buffer + n);
      usleep(100);
    }
  });
  // Buffered test output is flushed first so none of it lands in the pipe and spoils the
  // comparison.
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  dup2(pipeFds[1], 1);
  // Closing the original write end leaves fd 1 as the only one, so restoring fd 1 ends the
  // reader's loop.
  close(pipeFds[1]);
  int wrote = PlatformWriteOutput(reinterpret_cast<const char*>(text.data()), text.size());
  dup2(saved, 1);  // the last write end closes: the reader sees the end
  close(saved);
  // Joining before the comparison ensures the reader no longer touches received.
  reader.join();
  close(pipeFds[0]);
  // PlatformWriteOutput returns 1 when every byte was written.
  EXPECT_EQ(wrote, 1);
  EXPECT_TRUE(received == text);
}

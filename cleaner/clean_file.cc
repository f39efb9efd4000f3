// The cleaning workflow for one file: detect, extract the host to a
// temporary file, keep the infected file as "<name>.org", put the host in
// its place.
//
// Every step works relative to the handle of the directory where the file
// was found, so nothing outside that directory can be read, renamed or
// replaced, whatever happens to the path that led there. Where the file
// system has hard links, the backup is a second name of the infected file
// and the host replaces the file in one rename: the file's name holds the
// infected file or the whole host at every instant.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cleaner/cleaner.h"
#include "embedded/embedded_cab.h"
#include "platform/narrow_names.h"
#include "platform/output.h"
#include "platform/platform.h"

namespace {

bool SameFile(const PlatformFileInfo& a, const PlatformFileInfo& b) {
  return a.volume == b.volume && a.index == b.index;
}

// Splits `path` at its last separator into a directory path (malloc'd) and
// the name after it. A path without a separator lies in ".", and a separator
// that starts the path (or follows a drive letter) stays with the directory.
// The second byte of a double-byte character is never taken for a separator.
char* SplitDirectory(const char* path, const char** name) {
  size_t pathLength = strlen(path);
  size_t last = PlatformLastSeparator(path, pathLength);
  if (last == pathLength) {
    *name = path;
    char* dot = static_cast<char*>(malloc(2));
    if (dot != nullptr) memcpy(dot, ".", 2);
    return dot;
  }
  *name = path + last + 1;
  size_t length = last;
  if (length == 0 || path[length - 1] == ':') length++;
  char* dir = static_cast<char*>(malloc(length + 1));
  if (dir == nullptr) return nullptr;
  memcpy(dir, path, length);
  dir[length] = '\0';
  return dir;
}

// The host extracted into a new file, ready to go into place: the
// temporary file in the directory of TMP, or a copy of it in the file's own
// directory when TMP is on another file system.
struct Host {
  PlatformDirHandle tempDir;
  char* tempName;  // leaf name in tempDir; the whole path is tempPath
  char* tempPath;
  int tempFd;
  char* stagedName;  // a copy beside the file, or null
  int stagedFd;
};

void ReleaseHost(Host* host, bool removeFiles, PlatformDirHandle dir) {
  if (host->tempFd >= 0) PlatformClose(host->tempFd);
  if (host->stagedFd >= 0) PlatformClose(host->stagedFd);
  if (removeFiles) {
    if (host->tempDir != nullptr && host->tempName != nullptr) {
      PlatformRemoveAt(host->tempDir, host->tempName);
    }
    if (host->stagedName != nullptr) PlatformRemoveAt(dir, host->stagedName);
  }
  if (host->tempDir != nullptr) PlatformDirClose(host->tempDir);
  free(host->tempPath);
  free(host->stagedName);
  host->tempDir = nullptr;
  host->tempName = nullptr;
  host->tempPath = nullptr;
  host->tempFd = -1;
  host->stagedName = nullptr;
  host->stagedFd = -1;
}

// Gives the new file the infected file's owner, group and permission bits
// (setuid, setgid and sticky dropped) where the process may, and flushes it.
bool Finish(int fd, const PlatformFileInfo& examined) {
  PlatformSetOwner(fd, examined.owner, examined.group);
  PlatformSetMode(fd, examined.mode & 0777);
  return PlatformFileSync(fd) != 0;
}

// Copies the host into a new file beside the infected one (named
// "<name>.dur<N>"), so that the last step is a rename within one file
// system.
bool StageBesideFile(Host* host, PlatformDirHandle dir, const char* name,
                     const PlatformFileInfo& examined) {
  size_t size = strlen(name) + 16;
  host->stagedName = static_cast<char*>(malloc(size));
  if (host->stagedName == nullptr) return false;
  for (int attempt = 1; host->stagedFd < 0; attempt++) {
    if (attempt > 1000) return false;
    snprintf(host->stagedName, size, "%s.dur%d", name, attempt);
    int fd = PlatformCreateExclusiveAt(dir, host->stagedName);
    if (fd == PLATFORM_EXISTS) continue;
    if (fd < 0) {
      free(host->stagedName);
      host->stagedName = nullptr;
      return false;
    }
    host->stagedFd = fd;
  }
  if (PlatformSeek(host->tempFd, 0, 0) != 0) return false;
  static char buffer[1 << 16];
  for (;;) {
    int32_t n = PlatformRead(host->tempFd, buffer, sizeof(buffer));
    if (n < 0) return false;
    if (n == 0) break;
    if (PlatformWrite(host->stagedFd, buffer, static_cast<uint32_t>(n)) != n) return false;
  }
  return Finish(host->stagedFd, examined);
}

enum PlaceResult { kCleaned, kRenameFailed, kCleanFailed, kCleanFailedKeepHost };

// Backs up the infected file as `orgName` and puts the host at `name`.
PlaceResult PlaceHost(PlatformDirHandle dir, const char* name, const char* orgName,
                      const PlatformFileInfo& examined, PlatformDirHandle fromDir,
                      const char* from) {
  // The name must still hold the file that was examined.
  PlatformFileInfo now;
  if (!PlatformFileInfoAt(dir, name, &now) || !SameFile(now, examined)) return kRenameFailed;

  int linked = PlatformLinkAt(dir, name, dir, orgName);
  PlatformFileInfo existing;
  if (linked == PLATFORM_EXISTS && PlatformFileInfoAt(dir, orgName, &existing) &&
      SameFile(existing, examined)) {
    // The backup name is already a second name of this very file (a run
    // that stopped between the link and the rename): it is the backup.
    linked = 1;
  }
  if (linked == 1) {
    // The backup must be the examined file too (the name may have been
    // replaced between the test and the link).
    PlatformFileInfo backup;
    if (!PlatformFileInfoAt(dir, orgName, &backup) || !SameFile(backup, examined)) {
      PlatformRemoveAt(dir, orgName);
      return kRenameFailed;
    }
    if (PlatformRenameAt(fromDir, from, dir, name)) return kCleaned;
    // The infected file is still at `name`: the second name goes again.
    PlatformRemoveAt(dir, orgName);
    return kCleanFailed;
  }
  if (linked != PLATFORM_NOT_SUPPORTED) return kRenameFailed;

  // No links here: two renames, neither of which replaces anything.
  if (PlatformRenameNoReplaceAt(dir, name, dir, orgName) != 1) return kRenameFailed;
  PlatformFileInfo backup;
  if (!PlatformFileInfoAt(dir, orgName, &backup) || !SameFile(backup, examined)) {
    PlatformRenameNoReplaceAt(dir, orgName, dir, name);
    return kRenameFailed;
  }
  if (PlatformRenameNoReplaceAt(fromDir, from, dir, name) == 1) return kCleaned;
  // Put the infected file back. Only when that worked is the extracted host
  // certainly of no further use; otherwise it is left for the user.
  if (PlatformRenameNoReplaceAt(dir, orgName, dir, name) == 1) return kCleanFailed;
  return kCleanFailedKeepHost;
}

// Everything after the detection: `fd` is closed, messages printed.
void CleanDetected(PlatformDirHandle dir, const char* name, const char* path, const char* shown,
                   const PlatformFileInfo& examined) {
  size_t nameLength = strlen(name);
  char* orgName = static_cast<char*>(malloc(nameLength + 5));
  size_t shownLength = strlen(shown);
  char* shownOrg = static_cast<char*>(malloc(shownLength + 5));
  if (orgName == nullptr || shownOrg == nullptr) {
    OutputPrintf("Error allocation memmory\n");
    free(orgName);
    free(shownOrg);
    return;
  }
  if (snprintf(orgName, nameLength + 5, "%s.org", name) < 0 ||
      snprintf(shownOrg, shownLength + 5, "%s.org", shown) < 0) {
    OutputPrintf("Error scaning\n");
    free(orgName);
    free(shownOrg);
    return;
  }

  // The second open: it must be the file that was examined, and it must
  // still meet the detection rule.
  EmbeddedCab* record = nullptr;
  int fd = PlatformOpenReadAt(dir, name);
  if (fd < 0) {
    if (fd != PLATFORM_NOT_REGULAR) OutputPrintf("Error opening file %s\n", shown);
    free(orgName);
    free(shownOrg);
    return;
  }
  if (!OpenEmbeddedCabinetFd(fd, shown, &record)) {
    PlatformClose(fd);
    free(orgName);
    free(shownOrg);
    return;
  }
  PlatformFileInfo second;
  bool same = PlatformFileInfoOf(fd, &second) && SameFile(second, examined);
  Host host = {nullptr, nullptr, nullptr, -1, nullptr, -1};
  bool extracted = false;
  bool crossDevice = false;
  if (same && LooksInfected(record, path)) {
    host.tempPath = MakeTempName("", "dur");
    if (host.tempPath == nullptr) {
      OutputPrintf("Error creating temporary file\n");
      CloseEmbeddedCabinet(record);
      PlatformClose(fd);
      free(orgName);
      free(shownOrg);
      return;
    }
    const char* leaf = nullptr;
    char* tempDirPath = SplitDirectory(host.tempPath, &leaf);
    host.tempDir = tempDirPath != nullptr ? PlatformDirOpenPath(tempDirPath) : nullptr;
    free(tempDirPath);
    if (host.tempDir != nullptr) {
      int out = PlatformCreateExclusiveAt(host.tempDir, leaf);
      if (out >= 0) {
        host.tempFd = out;
        host.tempName = const_cast<char*>(leaf);  // points into tempPath
        // A temporary file on another file system is copied beside the file
        // below; only that copy goes into place and needs finishing.
        PlatformFileInfo dirInfo, tempInfo;
        crossDevice = PlatformDirInfo(dir, &dirInfo) && PlatformFileInfoOf(out, &tempInfo) &&
                      dirInfo.volume != tempInfo.volume;
        extracted =
            ExtractMatchingEntryFd(record, path, out) && (crossDevice || Finish(out, examined));
      }
    }
  }
  CloseEmbeddedCabinet(record);
  PlatformClose(fd);
  if (!extracted) {
    // Whatever output was created is ours and of no use; a name that could
    // not be created is someone else's and stays.
    OutputPrintf("Error extracting file\n");
    ReleaseHost(&host, true, dir);
    free(orgName);
    free(shownOrg);
    return;
  }

  PlatformDirHandle fromDir = host.tempDir;
  const char* from = host.tempName;
  if (crossDevice) {
    if (!StageBesideFile(&host, dir, name, examined)) {
      // As a failed move of the host into place would have been.
      OutputPrintf("Error cleaning file\n");
      ReleaseHost(&host, true, dir);
      free(orgName);
      free(shownOrg);
      return;
    }
    fromDir = dir;
    from = host.stagedName;
  }
  PlaceResult result = PlaceHost(dir, name, orgName, examined, fromDir, from);
  switch (result) {
    case kCleaned:
      PlatformDirSync(dir);
      if (fromDir != dir) PlatformDirSync(fromDir);
      if (host.stagedName != nullptr) {
        // The copy is in place; the temporary file is of no further use.
        free(host.stagedName);
        host.stagedName = nullptr;
      } else {
        host.tempName = nullptr;  // renamed into place
      }
      OutputPrintf("File %s cleaned, backup was saved as %s\n", shown, shownOrg);
      ReleaseHost(&host, true, dir);
      break;
    case kRenameFailed:
      OutputPrintf("Error renaming file\n");
      ReleaseHost(&host, true, dir);
      break;
    case kCleanFailed:
      OutputPrintf("Error cleaning file\n");
      ReleaseHost(&host, true, dir);
      break;
    case kCleanFailedKeepHost:
      OutputPrintf("Error cleaning file\n");
      ReleaseHost(&host, false, dir);
      break;
  }
  free(orgName);
  free(shownOrg);
}

}  // namespace

void CleanFileAt(PlatformDirHandle dir, const char* name, const char* path, int fd) {
  char* ownedShown = nullptr;
  const char* shown = PrintablePath(path, &ownedShown);
  if (fd == CLEAN_NOT_OPENED) fd = PlatformOpenReadAt(dir, name);
  if (fd < 0) {
    // Not a regular file (a FIFO, a device...): nothing to scan.
    if (fd != PLATFORM_NOT_REGULAR) OutputPrintf("Error opening file %s\n", shown);
    free(ownedShown);
    return;
  }
  PlatformFileInfo examined;
  EmbeddedCab* record = nullptr;
  if (!PlatformFileInfoOf(fd, &examined)) {
    OutputPrintf("Error opening file %s\n", shown);
  } else if (OpenEmbeddedCabinetFd(fd, shown, &record)) {
    bool infected = LooksInfected(record, path);
    CloseEmbeddedCabinet(record);
    PlatformClose(fd);
    fd = -1;
    if (infected) {
      g_infectedCount++;
      OutputPrintf("Cleaning file %s\n", shown);
      CleanDetected(dir, name, path, shown, examined);
    }
  }
  if (fd >= 0) PlatformClose(fd);
  free(ownedShown);
}

void CleanFile(const char* path) {
  // The argument is resolved once, as the user named it; from there on the
  // file is reached through its directory's handle.
  char* resolved = PlatformResolvePath(path);
  const char* name = nullptr;
  char* dirPath = resolved != nullptr ? SplitDirectory(resolved, &name) : nullptr;
  PlatformDirHandle dir = dirPath != nullptr ? PlatformDirOpenPath(dirPath) : nullptr;
  if (dir == nullptr || name == nullptr || name[0] == '\0') {
    char* owned = nullptr;
    OutputPrintf("Error opening file %s\n", PrintablePath(path, &owned));
    free(owned);
  } else {
    CleanFileAt(dir, name, path, CLEAN_NOT_OPENED);
  }
  if (dir != nullptr) PlatformDirClose(dir);
  free(dirPath);
  PlatformFree(resolved);
}

// The cleaning workflow for one file: detect, extract the host to a
// temporary file, keep the infected file as "<path>.org", put the host in
// its place, and put the infected file back if that last move fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cleaner/cleaner.h"
#include "embedded/embedded_cab.h"
#include "platform/platform.h"

void CleanFile(const char* path) {
  EmbeddedCab* record = nullptr;
  if (!OpenEmbeddedCabinet(path, &record)) return;
  if (!LooksInfected(record, path)) {
    CloseEmbeddedCabinet(record);
    return;
  }
  g_infectedCount++;
  printf("Cleaning file %s\n", path);
  CloseEmbeddedCabinet(record);
  record = nullptr;

  size_t orgSize = strlen(path) + 5;
  char* orgName = static_cast<char*>(malloc(orgSize));
  if (orgName == nullptr) {
    printf("Error allocation memmory\n");
    return;
  }
  if (snprintf(orgName, orgSize, "%s.org", path) < 0) {
    printf("Error scaning\n");
    free(orgName);
    return;
  }

  if (!OpenEmbeddedCabinet(path, &record)) {
    free(orgName);
    return;
  }
  char* tempName = MakeTempName("", "dur");
  if (tempName == nullptr) {
    printf("Error creating temporary file\n");
    CloseEmbeddedCabinet(record);
    free(orgName);
    return;
  }
  if (!ExtractMatchingEntry(record, path, tempName)) {
    printf("Error extracting file\n");
    // ExtractMatchingEntry has removed whatever output it created; a file of
    // that name that it could not create is someone else's and stays.
    CloseEmbeddedCabinet(record);
    free(tempName);
    free(orgName);
    return;
  }
  CloseEmbeddedCabinet(record);

  if (!PlatformMoveFile(path, orgName)) {
    printf("Error renaming file\n");
    PlatformRemoveFile(tempName);  // ours, and of no use now
  } else if (PlatformMoveFile(tempName, path)) {
    printf("File %s cleaned, backup was saved as %s\n", path, orgName);
  } else {
    printf("Error cleaning file\n");
    // Put the infected file back. Only when that worked is the extracted
    // host certainly of no further use; otherwise leave it for the user.
    if (PlatformMoveFile(orgName, path)) PlatformRemoveFile(tempName);
  }
  free(tempName);
  free(orgName);
}

// PLACEHOLDER until embedded cabinet access lands: no file has an embedded
// cabinet, so every run ends with "Durnap.O not found.".
#include "embedded/embedded_cab.h"

int g_extractFd = -1;

int OpenEmbeddedCabinet(const char*, EmbeddedCab** record) {
  *record = nullptr;
  return 0;
}
void CloseEmbeddedCabinet(EmbeddedCab*) {}
int LooksInfected(EmbeddedCab*, const char*) { return 0; }
int ExtractMatchingEntry(EmbeddedCab*, const char*, const char*) { return 0; }

// Drives the engine exactly as the cleaner does, over fuzzer-provided file
// contents: locate the embedded cabinet, enumerate it, apply the detection
// rule, then extract every listed entry (each through a fresh record, as a
// record serves one extraction).
//
//   CXX=clang++ cmake -S . -B build/fuzz -DKDC_FUZZ=ON -DKDC_SANITIZE=ON
//   cmake --build build/fuzz --target embedded_fuzz
//   build/fuzz/tests/embedded/embedded_fuzz -max_total_time=600 \
//       build/fuzz/tests/embedded/embedded_fuzz_corpus tests/embedded/fuzz_seeds/embedded_fuzz
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "embedded/embedded_cab.h"

namespace {

std::string ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir = std::string(base) + "/kdc-embedded-fuzz-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
  }
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dir = ScratchDir();
  std::string path = dir + "/input.exe";
  std::string out = dir + "/out";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  // The cleaner's messages (written to descriptor 1) would flood the
  // fuzzer's output.
  static const bool quiet = [] {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && null != 1) {
      dup2(null, 1);
      close(null);
    }
    return true;
  }();
  (void)quiet;

  EmbeddedCab* record = nullptr;
  if (OpenEmbeddedCabinet(path.c_str(), &record)) {
    LooksInfected(record, path.c_str());
    int count = record->entryCount;
    CloseEmbeddedCabinet(record);
    for (int i = 0; i < count; i++) {
      if (!OpenEmbeddedCabinet(path.c_str(), &record)) break;
      if (i < record->entryCount) {
        // Extract row i by naming the file after it.
        std::string named = std::string("x/") + record->entries[i].name;
        unlink(out.c_str());
        ExtractMatchingEntry(record, named.c_str(), out.c_str());
      }
      CloseEmbeddedCabinet(record);
    }
  }
  unlink(out.c_str());
  unlink(path.c_str());
  return 0;
}

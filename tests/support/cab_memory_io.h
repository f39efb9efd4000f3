// Test support: an engine caller over in-memory files.
//
// MemoryFs holds named cabinet images and the outputs written by the engine.
// Constructing one installs it as the target of the plain callbacks below
// (MemAlloc ... MemSeek), which the engine gets from FDICreate; destroying it
// uninstalls it. Only one MemoryFs may exist at a time (tests are
// single-threaded). It counts allocations, remembers every open name, every
// write and close, and has a few knobs to make callbacks fail.
//
// ExtractAllEntries runs FDICreate/FDICopy/FDIDestroy over an image, accepts
// every entry offered through fdintCOPY_FILE and returns what was written.
#ifndef TESTS_SUPPORT_CAB_MEMORY_IO_H_
#define TESTS_SUPPORT_CAB_MEMORY_IO_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cabinet/fdi.h"
#include "tests/support/cab_builder.h"

namespace cabtest {

struct MemoryOutput {
  std::string name;
  Bytes data;
  std::vector<uint32_t> writes;  // size of every write call
  bool closed = false;
};

struct MemoryFs {
  MemoryFs();
  ~MemoryFs();
  MemoryFs(const MemoryFs&) = delete;
  MemoryFs& operator=(const MemoryFs&) = delete;

  // Inputs by the full name the engine opens (path prefix + cabinet name).
  std::map<std::string, Bytes> files;

  // Knobs.
  long failAllocAt = -1;     // the allocation with this index (0-based) returns null
  long writeBudget = -1;     // bytes accepted in total before writes come back short
  int closeInputResult = 0;  // answer of close for input (cabinet) handles
  long failSeekAt = -1;      // the seek with this index (0-based) answers -1

  // Records.
  long allocCount = 0;
  long freeCount = 0;
  std::map<void*, uint32_t> live;  // allocations not yet freed
  std::vector<uint32_t> allocSizes;
  std::vector<std::string> opens;  // every name handed to open, in order
  long seekCount = 0;
  long inputCloseCount = 0;
  std::map<INT_PTR, MemoryOutput> outputs;

  // A new output handle (never 0 or -1); writes to it land in outputs[h].
  INT_PTR CreateOutput(const std::string& name);
  // An input handle on files[name] at position 0, as the engine's open gives.
  INT_PTR OpenInput(const std::string& name);
  // Number of input handles still open.
  int OpenInputCount() const;
  // FDICreate with the callbacks below.
  HFDI Create(ERF* erf, int cpuType = cpuUNKNOWN);

  struct Input {
    std::string name;
    int64_t pos = 0;
    bool open = true;
  };
  std::map<INT_PTR, Input> inputs;
  INT_PTR nextHandle = 100;
};

// The current MemoryFs (aborts when none is installed).
MemoryFs& Fs();

void* MemAlloc(uint32_t cb);
void MemFree(void* pv);
INT_PTR MemOpen(char* pszFile, int oflag, int pmode);
uint32_t MemRead(INT_PTR hf, void* pv, uint32_t cb);
uint32_t MemWrite(INT_PTR hf, void* pv, uint32_t cb);
int MemClose(INT_PTR hf);
int32_t MemSeek(INT_PTR hf, int32_t dist, int seektype);

struct ExtractedEntry {
  std::string name;
  Bytes data;
  uint16_t date = 0, time = 0, attribs = 0, iFolder = 0;
  bool exec = false;  // cb of fdintCLOSE_FILE_INFO
  bool closed = false;
};

struct ExtractResult {
  BOOL ok = FALSE;
  ERF erf{};
  std::vector<ExtractedEntry> entries;  // in the order offered
  std::vector<FDINOTIFICATIONTYPE> notifications;
  // Data of closed entries by name (a later entry of the same name wins).
  std::map<std::string, Bytes> ByName() const;
};

// One FDICopy over `image` (named "test.cab"), accepting every entry. Both
// overloads install their own MemoryFs, so none may be installed by the caller.
ExtractResult ExtractAllEntries(const Bytes& image);
// One FDICopy over cabinets[first]; further cabinets of a set are served by
// name when the engine asks for them (an attempt that failed is not retried).
ExtractResult ExtractAllEntries(const std::map<std::string, Bytes>& cabinets,
                                const std::string& first);

}  // namespace cabtest

#endif  // TESTS_SUPPORT_CAB_MEMORY_IO_H_

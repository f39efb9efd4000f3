/*
 * Routes the engine's allocation and file callbacks to a single MemoryFs through a process-wide
 * pointer that its constructor sets and its destructor clears. Each call is recorded and the
 * failure knobs are applied on the way. Input and output handles come from one counter starting at
 * 100, so a handle lives in at most one of inputs and outputs. ExtractAllEntries builds a MemoryFs
 * on its own stack and runs one FDICopy; its notification callback turns each offered file into an
 * output and collects the written bytes when the engine closes it.
 */
#include "tests/support/cab_memory_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cabtest {
namespace {

MemoryFs* g_fs = nullptr;

}  // namespace

MemoryFs::MemoryFs() {
  if (g_fs != nullptr) {
    std::fprintf(stderr, "MemoryFs: only one may exist at a time\n");
    std::abort();
  }
  g_fs = this;
}

// Frees whatever the engine never released, without touching the counters, so tests can still read
// freeCount and live beforehand.
MemoryFs::~MemoryFs() {
  for (auto& [p, n] : live) std::free(p);
  g_fs = nullptr;
}

MemoryFs& Fs() {
  if (g_fs == nullptr) {
    std::fprintf(stderr, "MemoryFs: callback used without an installed MemoryFs\n");
    std::abort();
  }
  return *g_fs;
}

INT_PTR MemoryFs::CreateOutput(const std::string& name) {
  INT_PTR h = nextHandle++;
  outputs[h].name = name;
  return h;
}

INT_PTR MemoryFs::OpenInput(const std::string& name) {
  INT_PTR h = nextHandle++;
  inputs[h] = Input{name, 0, true};
  return h;
}

int MemoryFs::OpenInputCount() const {
  int n = 0;
  for (const auto& [h, in] : inputs) n += in.open ? 1 : 0;
  return n;
}

HFDI MemoryFs::Create(ERF* erf, int cpuType) {
  return FDICreate(MemAlloc, MemFree, MemOpen, MemRead, MemWrite, MemClose, MemSeek, cpuType, erf);
}

// The index is taken before the failure check, so a refused allocation is still counted and its
// size recorded. A request for 0 bytes mallocs 1, so a distinct pointer can be tracked in live.
void* MemAlloc(uint32_t cb) {
  MemoryFs& fs = Fs();
  long index = fs.allocCount++;
  fs.allocSizes.push_back(cb);
  if (index == fs.failAllocAt) return nullptr;
  void* p = std::malloc(cb == 0 ? 1 : cb);
  // Fill with garbage so that code relying on cleared memory shows up.
  std::memset(p, 0xA5, cb);
  fs.live[p] = cb;
  return p;
}

// Fs() runs before the null check, so even a free of null aborts when no MemoryFs is installed; an
// unknown or already freed pointer also aborts.
void MemFree(void* pv) {
  MemoryFs& fs = Fs();
  if (pv == nullptr) return;
  auto it = fs.live.find(pv);
  if (it == fs.live.end()) {
    std::fprintf(stderr, "MemoryFs: free of an unknown pointer\n");
    std::abort();
  }
  fs.live.erase(it);
  fs.freeCount++;
  std::free(pv);
}

// The name is recorded before the lookup, so failed opens appear in opens too. Flags and mode are
// ignored, and a name missing from files gives -1.
INT_PTR MemOpen(char* pszFile, int, int) {
  MemoryFs& fs = Fs();
  fs.opens.push_back(pszFile);
  if (fs.files.count(pszFile) == 0) return -1;
  return fs.OpenInput(pszFile);
}

// An unknown or closed handle gives all ones, and a position at or past the end gives 0. Otherwise
// the read is short near the end; e.g. a 100-byte file at position 90 with cb 32 copies 10 bytes.
uint32_t MemRead(INT_PTR hf, void* pv, uint32_t cb) {
  MemoryFs& fs = Fs();
  auto it = fs.inputs.find(hf);
  if (it == fs.inputs.end() || !it->second.open) return static_cast<uint32_t>(-1);
  const Bytes& data = fs.files[it->second.name];
  int64_t pos = it->second.pos;
  if (pos >= static_cast<int64_t>(data.size())) return 0;
  uint32_t n =
      static_cast<uint32_t>(std::min<int64_t>(cb, static_cast<int64_t>(data.size()) - pos));
  std::memcpy(pv, data.data() + pos, n);
  it->second.pos += n;
  return n;
}

uint32_t MemWrite(INT_PTR hf, void* pv, uint32_t cb) {
  MemoryFs& fs = Fs();
  auto it = fs.outputs.find(hf);
  if (it == fs.outputs.end() || it->second.closed) return static_cast<uint32_t>(-1);
  uint32_t n = cb;
  // A negative budget means unlimited. E.g. budget 10 and a write of 16 accept 10 and leave 0, and
  // later writes accept nothing. writes still records the requested size.
  if (fs.writeBudget >= 0) {
    n = static_cast<uint32_t>(std::min<long>(cb, fs.writeBudget));
    fs.writeBudget -= n;
  }
  const uint8_t* p = static_cast<const uint8_t*>(pv);
  it->second.data.insert(it->second.data.end(), p, p + n);
  it->second.writes.push_back(cb);
  return n;
}

// Input closes are counted even when a forced result is returned; a non-zero closeInputResult
// leaves the handle open, so OpenInputCount still sees it. Closing twice gives -1, and an output
// closes only once.
int MemClose(INT_PTR hf) {
  MemoryFs& fs = Fs();
  auto in = fs.inputs.find(hf);
  if (in != fs.inputs.end()) {
    fs.inputCloseCount++;
    if (fs.closeInputResult != 0) return fs.closeInputResult;
    if (!in->second.open) return -1;
    in->second.open = false;
    return 0;
  }
  auto out = fs.outputs.find(hf);
  if (out != fs.outputs.end() && !out->second.closed) {
    out->second.closed = true;
    return 0;
  }
  return -1;
}

// seekCount advances before the failure check. seektype 0, 1 and 2 count from the start, the
// current position and the end. A position past the end is allowed (reads there give 0); a
// negative or over-large one gives -1 and leaves the position unchanged.
int32_t MemSeek(INT_PTR hf, int32_t dist, int seektype) {
  MemoryFs& fs = Fs();
  long index = fs.seekCount++;
  if (index == fs.failSeekAt) return -1;
  auto it = fs.inputs.find(hf);
  if (it == fs.inputs.end() || !it->second.open) return -1;
  int64_t base = 0;
  if (seektype == 1) base = it->second.pos;
  if (seektype == 2) base = static_cast<int64_t>(fs.files[it->second.name].size());
  int64_t pos = base + dist;
  if (pos < 0 || pos > INT32_MAX) return -1;
  it->second.pos = pos;
  return static_cast<int32_t>(pos);
}

std::map<std::string, Bytes> ExtractResult::ByName() const {
  std::map<std::string, Bytes> out;
  for (const ExtractedEntry& e : entries) {
    if (e.closed) out[e.name] = e.data;
  }
  return out;
}

namespace {

struct ExtractState {
  MemoryFs* fs;
  ExtractResult* result;
  std::map<INT_PTR, size_t> entryOfHandle;
};

// Entries are tracked by index rather than by pointer because the entries vector grows as files
// are offered.
INT_PTR ExtractNotify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
  ExtractState* st = static_cast<ExtractState*>(n->pv);
  st->result->notifications.push_back(type);
  switch (type) {
    case fdintCOPY_FILE: {
      ExtractedEntry e;
      e.name = n->psz1;
      e.date = n->date;
      e.time = n->time;
      e.attribs = n->attribs;
      e.iFolder = n->iFolder;
      st->result->entries.push_back(e);
      INT_PTR h = st->fs->CreateOutput(e.name);
      st->entryOfHandle[h] = st->result->entries.size() - 1;
      return h;
    }
    // An unknown handle answers -1. The output's bytes are copied into the entry, a non-zero cb
    // marks it executable, and the attributes given at close replace those offered earlier.
    case fdintCLOSE_FILE_INFO: {
      auto it = st->entryOfHandle.find(n->hf);
      if (it == st->entryOfHandle.end()) return -1;
      ExtractedEntry& e = st->result->entries[it->second];
      e.data = st->fs->outputs[n->hf].data;
      e.exec = n->cb != 0;
      e.attribs = n->attribs;
      e.closed = true;
      MemClose(n->hf);
      return TRUE;
    }
    // Continues only when the engine reports no error for the cabinet it just tried; otherwise -1
    // stops, so a failed attempt is never retried.
    case fdintNEXT_CABINET:
      return n->fdie == FDIERROR_NONE ? 0 : -1;
    // Every other notification is answered 0.
    default:
      return 0;
  }
}

}  // namespace

ExtractResult ExtractAllEntries(const std::map<std::string, Bytes>& cabinets,
                                const std::string& first) {
  MemoryFs fs;
  fs.files = cabinets;
  ExtractResult result;
  ExtractState st{&fs, &result, {}};
  HFDI h = fs.Create(&result.erf);
  // When creation fails, ok stays FALSE and erf holds what FDICreate reported.
  if (h == nullptr) return result;
  // Copies because FDICopy takes non-const char pointers; the empty path means the engine opens
  // the cabinet name as given, matching the keys of files.
  std::string name = first;
  std::string path;
  result.ok = FDICopy(h, name.data(), path.data(), 0, ExtractNotify, nullptr, &st);
  FDIDestroy(h);
  return result;
}

ExtractResult ExtractAllEntries(const Bytes& image) {
  return ExtractAllEntries({{"test.cab", image}}, "test.cab");
}

}  // namespace cabtest

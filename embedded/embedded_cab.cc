// Embedded cabinet record, locator, stream callbacks, notification handler,
// detection rule and single-entry extraction.
#include "embedded/embedded_cab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/narrow_names.h"
#include "platform/output.h"
#include "platform/platform.h"

int g_extractFd = -1;

namespace {

StreamSlot* SlotOf(INT_PTR hf) { return reinterpret_cast<StreamSlot*>(hf); }

// Releases everything a record holds. The descriptor is closed only when the
// record owns one.
void ReleaseRecord(EmbeddedCab* record) {
  if (record->headerSlot.fd >= 0 && record->ownsDescriptor) PlatformClose(record->headerSlot.fd);
  if (record->hfdi != nullptr) FDIDestroy(record->hfdi);
  free(record->entries);
  free(record);
}

// Size of the locator's read buffer. The scan finds what a scan in 4096-byte
// chunks overlapping by 4 bytes would find (see LocateCabinet); a larger
// buffer only saves system calls.
enum { kScanBufferSize = 1 << 20, kLogicalChunk = 4096 };

// Candidate header starts in [p, end): positions holding "MSCF" whose
// version word (offset 24) reads 0x0103 wherever the buffer shows it.
// Positions from end - 25 on, whose version word lies past the buffer, are
// candidates on their signature alone. Returns the first candidate, or null.
//
// Clean files are scanned 64 positions at a time by comparing the
// signature's first byte and the version word's low byte, a pair that
// neither ordinary data nor a file full of "MSCF" often shows; only where it
// is seen are the signature's last byte and the version's high byte compared
// too, 16 positions at a time. Kept out of line, so that the loop keeps its
// constants in registers whatever the caller looks like.
__attribute__((noinline)) const unsigned char* NextCandidate(const unsigned char* p,
                                                             const unsigned char* end) {
  typedef unsigned char Lanes __attribute__((vector_size(16)));
  typedef signed char Mask __attribute__((vector_size(16)));
  auto load = [](const unsigned char* at) {
    Lanes v;
    memcpy(&v, at, sizeof(v));
    return v;
  };
  auto any = [](Mask m) {
    uint64_t halves[2];
    memcpy(halves, &m, sizeof(halves));
    return (halves[0] | halves[1]) != 0;
  };
  auto pairs = [&](const unsigned char* at) -> Mask {
    return (load(at) == 'M') & (load(at + 24) == 0x03);
  };
  // The first candidate among the 16 positions from `at` whose pair test
  // gave `pair`, or null.
  auto settle = [&](const unsigned char* at, Mask pair) -> const unsigned char* {
    Mask hit = pair & (load(at + 3) == 'F') & (load(at + 25) == 0x01);
    if (!any(hit)) return nullptr;
    for (int k = 0; k < 16; k++) {
      if (hit[k] && at[k + 1] == 'S' && at[k + 2] == 'C') return at + k;
    }
    return nullptr;
  };
  for (; end - p >= 64 + 25; p += 64) {
    Mask m0 = pairs(p), m1 = pairs(p + 16), m2 = pairs(p + 32), m3 = pairs(p + 48);
    if (!any(m0 | m1 | m2 | m3)) continue;
    const unsigned char* found;
    if ((found = settle(p, m0)) != nullptr || (found = settle(p + 16, m1)) != nullptr ||
        (found = settle(p + 32, m2)) != nullptr || (found = settle(p + 48, m3)) != nullptr) {
      return found;
    }
  }
  for (; end - p >= 16 + 25; p += 16) {
    const unsigned char* found = settle(p, pairs(p));
    if (found != nullptr) return found;
  }
  for (; end - p >= 4; p++) {
    if (p[0] != 'M' || p[1] != 'S' || p[2] != 'C' || p[3] != 'F') continue;
    if (end - p < 26 || (p[24] == 0x03 && p[25] == 0x01)) return p;
  }
  return nullptr;
}

// The locator's buffer: kScanBufferSize bytes from a page boundary, with 16
// bytes in front. Made at the first scan and kept for the life of the
// process, so that a file costs no allocation; files are scanned one at a
// time. Null when memory ran out.
unsigned char* ScanBuffer() {
  static unsigned char* data = nullptr;
  if (data == nullptr) {
    const size_t kHead = 16, kAlign = 4096;
    unsigned char* block = static_cast<unsigned char*>(malloc(kHead + kAlign + kScanBufferSize));
    if (block == nullptr) return nullptr;
    data = block + kHead + kAlign;
    data -= reinterpret_cast<uintptr_t>(data) % kAlign;
  }
  return data;
}

// Creates the engine context of a record; false when memory ran out.
bool CreateContext(EmbeddedCab* record) {
  record->hfdi = FDICreate(CabAlloc, CabFree, CabOpen, CabRead, CabWrite, CabClose, CabSeek,
                           cpu80386, &record->erf);
  return record->hfdi != nullptr;
}

enum LocateResult { kNoCabinet, kCabinetFound, kOutOfMemory };

// Finds the first offset above 0 where "MSCF" starts a header that the engine
// accepts, and records it in cabOffset and cabInfo. Offsets are 64-bit, so
// the whole of a large file is scanned. The engine context is created at the
// first candidate, so that a clean file costs no more than its reads.
//
// A cabinet that passes at offset 0 means the file is itself a cabinet, which
// does not count; the rest of that first 4096-byte chunk is then not tested,
// and the scan goes on from the chunk that follows it.
LocateResult LocateCabinet(EmbeddedCab* record) {
  int fd = record->headerSlot.fd;
  // The file is read front to back in large pieces into `data`, from offset 0
  // where the descriptor was just opened. The last 3 bytes of each piece are
  // carried into the 16 bytes in front of it, so a signature that straddles
  // two reads is still seen.
  unsigned char* const data = ScanBuffer();
  if (data == nullptr) return kOutOfMemory;
  int64_t readPos = 0;  // file offset of the next read
  int32_t carry = 0;    // bytes carried over in front of `data`
  bool descriptorMoved = false;
  int64_t skipUntil = 0;  // positions below this are not tested
  LocateResult result = kNoCabinet;
  while (result == kNoCabinet) {
    if (descriptorMoved && PlatformSeek(fd, readPos, 0) != readPos) break;
    descriptorMoved = false;
    int32_t n = PlatformRead(fd, data, kScanBufferSize);
    if (n <= 0) break;
    const unsigned char* begin = data - carry;
    const unsigned char* end = data + n;
    int64_t beginOffset = readPos - carry;
    readPos += n;
    const unsigned char* p = begin;
    while ((p = NextCandidate(p, end)) != nullptr) {
      int64_t offset = beginOffset + (p - begin);
      if (offset >= skipUntil) {
        if (record->hfdi == nullptr && !CreateContext(record)) {
          result = kOutOfMemory;
          break;
        }
        descriptorMoved = true;
        if (PlatformSeek(fd, offset, 0) == offset &&
            FDIIsCabinet(record->hfdi, reinterpret_cast<INT_PTR>(&record->headerSlot),
                         &record->cabInfo)) {
          if (offset != 0) {
            record->cabOffset = offset;
            result = kCabinetFound;
            break;
          }
          skipUntil = kLogicalChunk - 4;
        }
      }
      p++;
    }
    carry = static_cast<int32_t>(end - begin < 3 ? end - begin : 3);
    memmove(data - carry, end - carry, static_cast<size_t>(carry));
    // A full piece ending in a zero byte may run into a hole of a sparse
    // file. A hole reads as zeros and none of "MSCF" is zero, so no signature
    // reaches into one: the scan goes on at the hole's end with nothing
    // carried over.
    if (n == kScanBufferSize && data[n - 1] == 0) {
      descriptorMoved = true;
      int64_t next = PlatformSeekData(fd, readPos);
      if (next > readPos) {
        readPos = next;
        carry = 0;
      }
    }
  }
  return result;
}

}  // namespace

// ---- Handle name ------------------------------------------------------------

void BuildHandleName(const EmbeddedCab* record, char* out) {
  uintptr_t value = reinterpret_cast<uintptr_t>(record);
  char digits[2 * sizeof(uintptr_t)];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('A' + (value & 0xF));
    value >>= 4;
  } while (value != 0);
  int k = 0;
  while (count > 0) out[k++] = digits[--count];
  out[k++] = '?';
  out[k] = '\0';
}

// ---- I/O callbacks ----------------------------------------------------------

void* CabAlloc(uint32_t cb) { return malloc(cb); }

void CabFree(void* pv) { free(pv); }

INT_PTR CabOpen(char* pszFile, int, int) {
  uintptr_t value = 0;
  for (const signed char* c = reinterpret_cast<const signed char*>(pszFile); *c >= 'A' && *c <= 'P';
       c++) {
    value = (value << 4) | static_cast<uintptr_t>(*c - 'A');
  }
  if (value == 0) return -1;
  EmbeddedCab* record = reinterpret_cast<EmbeddedCab*>(value);
  StreamSlot* slot;
  if (!record->headerSlot.inUse) {
    slot = &record->headerSlot;
    slot->pos = 0;
  } else {
    slot = &record->dataSlot;
  }
  if (slot->inUse) return -1;
  slot->inUse = 1;
  slot->view = 1;
  return reinterpret_cast<INT_PTR>(slot);
}

uint32_t CabRead(INT_PTR hf, void* pv, uint32_t cb) {
  StreamSlot* slot = SlotOf(hf);
  if (!slot->view) {
    int32_t n = PlatformRead(slot->fd, pv, cb);
    return n < 0 ? 0 : static_cast<uint32_t>(n);
  }
  // The view has no bytes before the cabinet's first one.
  if (slot->pos < 0) return static_cast<uint32_t>(-1);
  int64_t absolute = slot->owner->cabOffset + slot->pos;
  if (PlatformSeek(slot->fd, absolute, 0) != absolute) return static_cast<uint32_t>(-1);
  // Positions are 32-bit: never read past the last one that can be named.
  uint32_t room = static_cast<uint32_t>(INT32_MAX - slot->pos);
  if (cb > room) cb = room;
  int32_t n = PlatformRead(slot->fd, pv, cb);
  if (n <= 0) return 0;
  slot->pos += n;
  return static_cast<uint32_t>(n);
}

uint32_t CabWrite(INT_PTR, void* pv, uint32_t cb) {
  int32_t n = PlatformWrite(g_extractFd, pv, cb);
  return n < 0 ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(n);
}

int CabClose(INT_PTR hf) {
  SlotOf(hf)->inUse = 0;
  return 0;
}

int32_t CabSeek(INT_PTR hf, int32_t dist, int seektype) {
  StreamSlot* slot = SlotOf(hf);
  if (!slot->view) {
    int64_t result = PlatformSeek(slot->fd, dist, seektype & 0xFF);
    return (result < 0 || result > INT32_MAX) ? -1 : static_cast<int32_t>(result);
  }
  int64_t target;
  switch (seektype) {
    case 0:
      target = dist;
      break;
    case 1:
      target = static_cast<int64_t>(slot->pos) + dist;
      break;
    case 2: {
      int64_t absolute = PlatformSeek(slot->fd, dist, 2);
      if (absolute < 0 || absolute < slot->owner->cabOffset) return -1;
      target = absolute - slot->owner->cabOffset;
      break;
    }
    default:
      return slot->pos;
  }
  // Only record the position; the next read checks it. A position that does
  // not fit 32 bits cannot be named in a cabinet.
  if (target < INT32_MIN || target > INT32_MAX) return -1;
  slot->pos = static_cast<int32_t>(target);
  return slot->pos;
}

// ---- Notifications ------------------------------------------------------------

INT_PTR CabNotify(FDINOTIFICATIONTYPE fdint, FDINOTIFICATION* pfdin) {
  EmbeddedCab* record = static_cast<EmbeddedCab*>(pfdin->pv);
  switch (fdint) {
    case fdintCABINET_INFO:
      return 0;
    case fdintCOPY_FILE:
      if (record->mode == ModeEnumerate) {
        if (record->entryCount >= record->entryCapacity) return -1;
        EntryInfo* row = &record->entries[record->entryCount];
        snprintf(row->name, sizeof(row->name), "%s", pfdin->psz1);
        row->cffilePos = record->curCffilePos;
        row->size = pfdin->cb;
        record->entryCount++;
        return 0;
      }
      if (record->mode == ModeExtract) {
        record->hfdi->curFolder = record->savedCurFolder;
        record->hfdi->curBlockStart = record->savedCurBlockStart;
        record->mode = ModeDone;
        return reinterpret_cast<INT_PTR>(&record->outputSlot);
      }
      return -1;
    case fdintCLOSE_FILE_INFO:
      record->savedCurFolder = record->hfdi->curFolder;
      record->savedCurBlockStart = record->hfdi->curBlockStart;
      return 1;
    case fdintENUMERATE:
      if (record->mode == ModeEnumerate) {
        if (record->entryCount >= record->entryCapacity) return 0;
        record->curCffilePos = pfdin->cb;
        pfdin->iFolder = 1;
        return 0;
      }
      if (record->mode == ModeExtract) {
        // The engine is sent to the chosen entry once. Being asked again while
        // still waiting for it means the entry did not come out as it did in
        // the enumerate pass (the file changed meanwhile): give up rather than
        // send the engine back to the same place for ever.
        if (record->curCffilePos < 0) return -1;
        pfdin->cb = record->curCffilePos;
        record->curCffilePos = -1;
        pfdin->iFolder = 1;
        return 0;
      }
      pfdin->iFolder = 0;
      return 0;
    case fdintPARTIAL_FILE:
    case fdintNEXT_CABINET:
    default:
      return -1;
  }
}

// ---- Open and close -------------------------------------------------------------

int OpenEmbeddedCabinetFd(int fd, const char* path, EmbeddedCab** out) {
  *out = nullptr;
  EmbeddedCab* record = static_cast<EmbeddedCab*>(calloc(1, sizeof(EmbeddedCab)));
  if (record == nullptr) return 0;
  record->headerSlot.fd = -1;
  record->ownsDescriptor = fd < 0;
  if (fd < 0) fd = PlatformOpenRead(path);
  if (fd == PLATFORM_NOT_REGULAR) {
    // Not a regular file (a FIFO, a device...): nothing to scan.
    ReleaseRecord(record);
    return 0;
  }
  if (fd < 0) {
    OutputPrintf("Error opening file %s\n", path);
    ReleaseRecord(record);
    return 0;
  }
  record->headerSlot.owner = record;
  record->dataSlot.owner = record;
  record->outputSlot.owner = record;
  record->headerSlot.fd = fd;
  record->dataSlot.fd = fd;

  record->savedCurFolder = 0xFFFF;
  record->savedCurBlockStart = 0;

  LocateResult located = LocateCabinet(record);
  if (located != kCabinetFound) {
    if (located == kOutOfMemory) OutputPrintf("Can't allocate memory\n");
    ReleaseRecord(record);
    return 0;
  }

  record->entryCapacity = record->cabInfo.cFiles;
  if (record->entryCapacity > 0) {
    record->entries = static_cast<EntryInfo*>(
        calloc(static_cast<size_t>(record->entryCapacity), sizeof(EntryInfo)));
    if (record->entries == nullptr) {
      OutputPrintf("Error opening file %s\n", path);
      ReleaseRecord(record);
      return 0;
    }
  }
  BuildHandleName(record, record->handleName);
  record->mode = ModeEnumerate;
  if (!FDICopy(record->hfdi, const_cast<char*>(path), record->handleName, 0, CabNotify, nullptr,
               record)) {
    OutputPrintf("Error opening file %s\n", path);
    ReleaseRecord(record);
    return 0;
  }
  *out = record;
  return 1;
}

int OpenEmbeddedCabinet(const char* path, EmbeddedCab** out) {
  return OpenEmbeddedCabinetFd(-1, path, out);
}

void CloseEmbeddedCabinet(EmbeddedCab* record) {
  if (record == nullptr) return;
  ReleaseRecord(record);
}

// ---- Detection and extraction -----------------------------------------------------

int EntryNameEndsPath(const char* name, const char* path) {
  size_t nameLength = strlen(name);
  size_t pathLength = strlen(path);
  if (nameLength == 0 || nameLength > pathLength) return 0;
  const char* tail = path + (pathLength - nameLength);
  for (size_t i = 0; i < nameLength; i++) {
    unsigned char a = static_cast<unsigned char>(name[i]);
    unsigned char b = static_cast<unsigned char>(tail[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return 0;
  }
  if (nameLength == pathLength) return 2;
  // A whole component when a separator character (not the second byte of a
  // double-byte character) comes before it.
  return PlatformEndsWithSeparator(path, pathLength - nameLength) ? 2 : 1;
}

int32_t ChooseEntry(const EmbeddedCab* record, const char* path) {
  int32_t chosen = -1;
  int chosenRank = 0;
  for (int32_t i = 0; i < record->entryCount; i++) {
    int rank = EntryNameEndsPath(record->entries[i].name, path);
    if (rank > chosenRank) {
      chosen = i;
      chosenRank = rank;
    }
  }
  return chosen;
}

int LooksInfected(EmbeddedCab* record, const char* path) {
  if (record == nullptr || record->hfdi == nullptr) return 0;
  if (record->cabInfo.cFolders != 1 || record->cabInfo.cFiles != 2 || record->entryCount != 2) {
    return 0;
  }
  return ChooseEntry(record, path) >= 0 ? 1 : 0;
}

int ExtractMatchingEntryFd(EmbeddedCab* record, const char* path, int outFd) {
  int32_t chosen = ChooseEntry(record, path);
  if (chosen < 0) return 0;
  record->curCffilePos = record->entries[chosen].cffilePos;
  record->mode = ModeExtract;
  if (outFd < 0) return 0;
  g_extractFd = outFd;
  BOOL ok = FDICopy(record->hfdi, const_cast<char*>(path), record->handleName, 0, CabNotify,
                    nullptr, record);
  // A record serves one extraction; the entry must also have been written.
  if (record->mode != ModeDone) ok = FALSE;
  g_extractFd = -1;
  return ok ? 1 : 0;
}

int ExtractMatchingEntry(EmbeddedCab* record, const char* path, const char* tempName) {
  int fd = PlatformCreateExclusive(tempName);
  if (fd < 0) return 0;
  int ok = ExtractMatchingEntryFd(record, path, fd);
  if (PlatformClose(fd) != 0) ok = 0;
  // The partial output is ours and of no use to anyone.
  if (!ok) PlatformRemoveFile(tempName);
  return ok;
}

// Embedded cabinet access: makes the cabinet hidden somewhere after the first
// byte of an arbitrary file look like a cabinet file of its own to the engine,
// lists its entries, judges its shape and extracts one entry.
//
// OpenEmbeddedCabinet locates the cabinet (first "MSCF" above offset 0 that
// the engine accepts; the holes of sparse files are skipped, not read), runs
// an enumerate pass that fills the entry table, and hands the record to the
// caller, who releases it with CloseEmbeddedCabinet.
// A record serves at most one extraction. Only one extraction may be in
// progress in the process (g_extractFd is global).
#ifndef EMBEDDED_EMBEDDED_CAB_H_
#define EMBEDDED_EMBEDDED_CAB_H_

#include <cstdint>

#include "cabinet/fdi.h"

struct EmbeddedCab;

// A pseudo file handle; its address is the handle the engine receives.
struct StreamSlot {
  EmbeddedCab* owner;
  int fd;
  int32_t pos;  // view mode: position counted from cabOffset
  int inUse;
  int view;  // 0 plain: the descriptor directly; 1 view: relative to cabOffset
};

struct EntryInfo {
  char name[256];
  int32_t cffilePos;  // position of the CFFILE record from the cabinet's first byte
  int32_t size;
};

enum { ModeEnumerate = 0, ModeExtract = 1, ModeDone = 2 };

// Up to 16 letters for a 64-bit address, then "?" and NUL.
enum { HANDLE_NAME_SIZE = 24 };

struct EmbeddedCab {
  HFDI hfdi;
  ERF erf;
  char handleName[HANDLE_NAME_SIZE];
  StreamSlot headerSlot;
  StreamSlot dataSlot;
  StreamSlot outputSlot;
  int32_t curCffilePos;
  int32_t mode;
  EntryInfo* entries;
  int32_t entryCount;
  int32_t entryCapacity;
  uint32_t savedCurFolder;
  uint32_t savedCurBlockStart;
  // File offset of the cabinet's "MSCF"; 0 means none was found. 64-bit so
  // that cabinets beyond 2 GiB (or 4 GiB) are reached; positions inside the
  // cabinet stay 32-bit as the format has them.
  int64_t cabOffset;
  FDICABINETINFO cabInfo;
  int ownsDescriptor;  // the record opened the descriptor and closes it
};

// Descriptor of the output file of the extraction in progress; -1 when none.
extern int g_extractFd;

// 1 with an opened record in *record; 0 with none. Prints "Error opening
// file %s\n" or "Can't allocate memory\n" where they apply, nothing for a
// file without an embedded cabinet.
int OpenEmbeddedCabinet(const char* path, EmbeddedCab** record);
// The same over `fd`, a descriptor open for reading that stays the caller's
// (the record reads it but never closes it); `path` only names the file in
// messages, as given. A negative `fd` opens `path` as OpenEmbeddedCabinet
// does.
int OpenEmbeddedCabinetFd(int fd, const char* path, EmbeddedCab** record);
// Closes the file, destroys the engine context, frees the table and record.
void CloseEmbeddedCabinet(EmbeddedCab* record);

// The detection rule: one folder, two entries, both listed, and an entry
// that ExtractMatchingEntry would choose for `path`.
int LooksInfected(EmbeddedCab* record, const char* path);
// Extracts the entry ChooseEntry picks for `path` into the new file
// `tempName`, which it removes again on failure. 1 on success; prints
// nothing.
int ExtractMatchingEntry(EmbeddedCab* record, const char* path, const char* tempName);
// The same into `outFd`, a descriptor open for writing that the caller
// created and still owns (it is neither closed nor removed here; on failure
// it may hold part of the entry).
int ExtractMatchingEntryFd(EmbeddedCab* record, const char* path, int outFd);

// ---- Internals, exposed for tests ------------------------------------------
void BuildHandleName(const EmbeddedCab* record, char* out);
void* CabAlloc(uint32_t cb);
void CabFree(void* pv);
INT_PTR CabOpen(char* pszFile, int oflag, int pmode);
uint32_t CabRead(INT_PTR hf, void* pv, uint32_t cb);
uint32_t CabWrite(INT_PTR hf, void* pv, uint32_t cb);
int CabClose(INT_PTR hf);
int32_t CabSeek(INT_PTR hf, int32_t dist, int seektype);
INT_PTR CabNotify(FDINOTIFICATIONTYPE fdint, FDINOTIFICATION* pfdin);
// How well an entry's name matches `path`, ASCII case ignored: 2 when the
// name is whole last components of the path (it equals the path, or the
// character before it is a separator), 1 when it merely ends the path, 0
// when it does not end it. An empty name matches nothing.
int EntryNameEndsPath(const char* name, const char* path);
// The entry the extraction takes for `path`, or -1 when none matches: the
// first of the best-matching rows, so that a row naming the file itself
// wins over one that only ends its name ("a.exe" in "dir/data.exe").
int32_t ChooseEntry(const EmbeddedCab* record, const char* path);

#endif  // EMBEDDED_EMBEDDED_CAB_H_

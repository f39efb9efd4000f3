// Cabinet extraction interface (format version 1.3, read only).
//
// Contract: the engine owns no file, memory or output. Everything goes
// through the callbacks handed to FDICreate (allocation and file I/O) and
// FDICopy (notifications, optional decrypt). Every failure is reported by a
// null/FALSE result and described in the caller's ERF. Handles are
// pointer-sized integers that only the callbacks interpret; -1 means failure.
//
// HFDI points to the engine's FdiContext. The caller treats it as opaque
// except for `curFolder` and `curBlockStart`, which its notification handler
// may read at fdintCLOSE_FILE_INFO and write at fdintCOPY_FILE to continue a
// folder where an earlier FDICopy stopped.
#ifndef CABINET_FDI_H_
#define CABINET_FDI_H_

#include <cstdint>

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef intptr_t INT_PTR;

// Callback types, in the order FDICreate takes them.
typedef void* (*PFNALLOC)(uint32_t cb);
typedef void (*PFNFREE)(void* pv);
typedef INT_PTR (*PFNOPEN)(char* pszFile, int oflag, int pmode);
typedef uint32_t (*PFNREAD)(INT_PTR hf, void* pv, uint32_t cb);
typedef uint32_t (*PFNWRITE)(INT_PTR hf, void* pv, uint32_t cb);
typedef int (*PFNCLOSE)(INT_PTR hf);
typedef int32_t (*PFNSEEK)(INT_PTR hf, int32_t dist, int seektype);

// Processor types accepted by FDICreate; kept, with no effect.
enum { cpuUNKNOWN = -1, cpu80286 = 0, cpu80386 = 1 };

// Error codes stored in ERF::erfOper.
typedef enum {
  FDIERROR_NONE = 0,
  FDIERROR_CABINET_NOT_FOUND = 1,
  FDIERROR_NOT_A_CABINET = 2,
  FDIERROR_UNKNOWN_CABINET_VERSION = 3,
  FDIERROR_CORRUPT_CABINET = 4,
  FDIERROR_ALLOC_FAIL = 5,
  FDIERROR_BAD_COMPR_TYPE = 6,
  FDIERROR_MDI_FAIL = 7,
  FDIERROR_TARGET_FILE = 8,
  FDIERROR_RESERVE_MISMATCH = 9,
  FDIERROR_WRONG_CABINET = 10,
  FDIERROR_USER_ABORT = 11,
} FDIERROR;

typedef struct {
  int erfOper;  // an FDIERROR code
  int erfType;  // rejected version word for FDIERROR_UNKNOWN_CABINET_VERSION, else 0
  BOOL fError;  // set to 1 whenever an error is recorded
} ERF;

typedef struct {
  int32_t cbCabinet;
  uint16_t cFolders;
  uint16_t cFiles;
  uint16_t setID;
  uint16_t iCabinet;
  BOOL fReserve;
  BOOL hasprev;
  BOOL hasnext;  // flags & 0x0002: 2 when set
} FDICABINETINFO;

typedef enum {
  fdintCABINET_INFO = 0,
  fdintPARTIAL_FILE = 1,
  fdintCOPY_FILE = 2,
  fdintCLOSE_FILE_INFO = 3,
  fdintNEXT_CABINET = 4,
  fdintENUMERATE = 5,
} FDINOTIFICATIONTYPE;

typedef struct {
  int32_t cb;
  char* psz1;
  char* psz2;
  char* psz3;
  void* pv;
  INT_PTR hf;
  uint16_t date;
  uint16_t time;
  uint16_t attribs;
  uint16_t setID;
  uint16_t iCabinet;
  uint16_t iFolder;
  FDIERROR fdie;
} FDINOTIFICATION;

typedef enum {
  fdidtNEW_CABINET = 0,
  fdidtNEW_FOLDER = 1,
  fdidtDECRYPT = 2,
} FDIDECRYPTTYPE;

// The three groups of FDIDECRYPT, one per call type.
struct FdiDecryptCabinet {
  void* pHeaderReserve;
  uint16_t cbHeaderReserve;
  uint16_t setID;
  int iCabinet;
};
struct FdiDecryptFolder {
  void* pFolderReserve;
  uint16_t cbFolderReserve;
  uint16_t iFolder;
};
struct FdiDecryptData {
  void* pDataReserve;
  uint16_t cbDataReserve;
  void* pbData;
  uint16_t cbData;
  BOOL fSplit;
  uint16_t cbPartial;
};

typedef struct {
  FDIDECRYPTTYPE fdidt;
  void* pvUser;
  union {
    FdiDecryptCabinet cabinet;
    FdiDecryptFolder folder;
    FdiDecryptData decrypt;
  };
} FDIDECRYPT;

typedef INT_PTR (*PFNFDINOTIFY)(FDINOTIFICATIONTYPE fdint, FDINOTIFICATION* pfdin);
typedef int (*PFNFDIDECRYPT)(FDIDECRYPT* pfdid);

// Attribute bit that the engine reports separately at fdintCLOSE_FILE_INFO.
enum { _A_EXEC = 0x40 };

// iFolder continuation values of CFFILE.
enum {
  ifoldCONTINUED_FROM_PREV = 0xFFFD,
  ifoldCONTINUED_TO_NEXT = 0xFFFE,
  ifoldCONTINUED_PREV_AND_NEXT = 0xFFFF,
};

enum { CAB_NAME_FIELD = 257 };  // size of every name field of the context

// The engine's context. Fields are in the documented order; the caller may
// touch only curFolder and curBlockStart, and only during a notification.
typedef struct FdiContext {
  ERF* perf;
  PFNFREE pfnfree;
  PFNALLOC pfnalloc;
  PFNOPEN pfnopen;
  PFNREAD pfnread;
  PFNWRITE pfnwrite;
  PFNCLOSE pfnclose;
  PFNSEEK pfnseek;
  int cpuType;
  PFNFDINOTIFY pfnfdin;
  PFNFDIDECRYPT pfnfdid;
  uint32_t coffFolders;
  uint32_t curBlockStart;
  void* decoderHandle;
  void* pvUser;
  uint8_t* pbCompressed;
  uint8_t* pbUncompressed;
  uint8_t* folderEntry;
  uint8_t* dataHeader;
  uint8_t* headerReserve;
  uint8_t cabHeader[36];
  uint8_t fileEntry[16];
  INT_PTR hfData;
  INT_PTR hfHeader;
  INT_PTR hfOutput;
  uint32_t curFolder;
  uint32_t cbUncompBuffer;
  uint32_t cbCompBuffer;
  BOOL fSwitched;
  uint32_t cbHdrReserve;
  uint32_t cbFolderEntry;
  uint32_t cbDataHeader;
  uint16_t cFilesRemaining;
  uint16_t cContinuedSkipped;
  uint16_t cBlocksRemaining;
  uint16_t typeLoaded;
  char szFile[CAB_NAME_FIELD];
  char szCabinetPrev[CAB_NAME_FIELD];
  char szDiskPrev[CAB_NAME_FIELD];
  char szCabinetNext[CAB_NAME_FIELD];
  char szDiskNext[CAB_NAME_FIELD];
  char szCabPath[CAB_NAME_FIELD];
  char szCabFile[CAB_NAME_FIELD];
  FDINOTIFICATION notifyRecord;
  FDIDECRYPT decryptRecord;
} FdiContext;

typedef FdiContext* HFDI;

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread,
               PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, ERF* perf);

// TRUE when the 36 bytes at hf's current position start a version 1.3 header.
BOOL FDIIsCabinet(HFDI hfdi, INT_PTR hf, FDICABINETINFO* pfdici);

BOOL FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin,
             PFNFDIDECRYPT pfnfdid, void* pvUser);

BOOL FDIDestroy(HFDI hfdi);

#endif  // CABINET_FDI_H_

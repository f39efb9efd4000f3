// PLACEHOLDER until the engine lands: no cabinet is ever recognised.
#include "cabinet/fdi.h"

// Clears the caller's ERF, then returns a block of FdiContext's size from pfnalloc as the handle;
// the other callbacks and cpuType are not kept.
HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK, int,
               ERF* perf) {
  if (perf == nullptr) return nullptr;
  perf->erfOper = FDIERROR_NONE;
  perf->erfType = 0;
  perf->fError = FALSE;
  HFDI h = static_cast<HFDI>(pfnalloc(sizeof(FdiContext)));
  return h;
}
// Ignores its arguments and reports FALSE without touching any ERF, as do FDICopy and FDIDestroy
// below.
BOOL FDIIsCabinet(HFDI, INT_PTR, FDICABINETINFO*) { return FALSE; }
BOOL FDICopy(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*) { return FALSE; }
BOOL FDIDestroy(HFDI) { return FALSE; }

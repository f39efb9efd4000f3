// Engine context: creation, cabinet recognition, teardown, error recording.
#include <cstring>

#include "cabinet/fdi_internal.h"

// Records the failure in the caller's ERF; the context keeps no error state of its own.
void SetError(FdiContext* ctx, int code, int type) {
  ctx->perf->erfOper = code;
  ctx->perf->erfType = type;
  ctx->perf->fError = TRUE;
}

// Copies at most PATH_FIELD_MAX characters and then the terminator, so field needs PATH_FIELD_MAX
// + 1 bytes; a longer src is cut short without notice.
void CopyPathField(char* field, const char* src) {
  size_t n = 0;
  while (n < PATH_FIELD_MAX && src[n] != '\0') {
    field[n] = src[n];
    ++n;
  }
  field[n] = '\0';
}

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread,
               PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, ERF* perf) {
  // Without an ERF no failure could be reported, so nothing is allocated.
  if (perf == nullptr) return nullptr;
  perf->erfOper = FDIERROR_NONE;
  perf->erfType = 0;
  perf->fError = FALSE;

  FdiContext* ctx = static_cast<FdiContext*>(pfnalloc(sizeof(FdiContext)));
  if (ctx == nullptr) {
    perf->erfOper = FDIERROR_ALLOC_FAIL;
    perf->erfType = 0;
    perf->fError = TRUE;
    return nullptr;
  }
  // Start from a known state so that no pointer field is ever stale.
  std::memset(static_cast<void*>(ctx), 0, sizeof(FdiContext));
  ctx->perf = perf;
  ctx->pfnfree = pfnfree;
  ctx->pfnalloc = pfnalloc;
  ctx->pfnopen = pfnopen;
  ctx->pfnread = pfnread;
  ctx->pfnwrite = pfnwrite;
  ctx->pfnclose = pfnclose;
  ctx->pfnseek = pfnseek;
  ctx->cpuType = cpuType;
  ctx->folderEntry = nullptr;
  ctx->dataHeader = nullptr;
  ctx->headerReserve = nullptr;
  ctx->pbCompressed = nullptr;
  ctx->pbUncompressed = nullptr;
  ctx->decoderHandle = nullptr;
  // -1 marks a handle as not open; FDIDestroy and CloseCabinetHandles test for it before closing.
  ctx->hfData = -1;
  ctx->hfHeader = -1;
  ctx->hfOutput = -1;
  // No folder is current, so the first EnsureFolder selects one and starts its decoder.
  ctx->curFolder = FOLDER_NONE;
  ctx->cbHdrReserve = 0x10000;  // no cbCFHeader can take this value
  ctx->cbFolderEntry = 0xFFFF;
  ctx->cbDataHeader = 0xFFFF;
  // tcompBAD means no decoder is loaded, so the first SelectDecoder has nothing to destroy.
  ctx->typeLoaded = tcompBAD;
  return ctx;
}

BOOL FDIIsCabinet(HFDI hfdi, INT_PTR hf, FDICABINETINFO* pfdici) {
  if (hfdi == nullptr) return FALSE;
  uint8_t header[CFHEADER_SIZE];
  // The read advances hf by the header's size; a short read or a wrong signature fails without
  // recording an error, unlike a wrong version.
  if (hfdi->pfnread(hf, header, CFHEADER_SIZE) != CFHEADER_SIZE) return FALSE;
  if (GetLe32(header + HDR_SIGNATURE) != CAB_SIGNATURE) return FALSE;
  uint16_t version = GetLe16(header + HDR_VERSION);
  if (version != CAB_VERSION) {
    SetError(hfdi, FDIERROR_UNKNOWN_CABINET_VERSION, version);
    return FALSE;
  }
  if (pfdici == nullptr) return TRUE;
  uint16_t flags = GetLe16(header + HDR_FLAGS);
  pfdici->cbCabinet = static_cast<int32_t>(GetLe32(header + HDR_CB_CABINET));
  pfdici->cFolders = GetLe16(header + HDR_C_FOLDERS);
  pfdici->cFiles = GetLe16(header + HDR_C_FILES);
  pfdici->setID = GetLe16(header + HDR_SET_ID);
  pfdici->iCabinet = GetLe16(header + HDR_I_CABINET);
  pfdici->fReserve = (flags & cfhdrRESERVE_PRESENT) ? TRUE : FALSE;
  pfdici->hasprev = (flags & cfhdrPREV_CABINET) ? TRUE : FALSE;
  pfdici->hasnext = flags & cfhdrNEXT_CABINET;
  return TRUE;
}

BOOL FDIDestroy(HFDI hfdi) {
  if (hfdi == nullptr) return FALSE;
  FdiContext* ctx = hfdi;
  // SelectDecoder with tcompBAD unloads the current decoder and frees both data buffers; it
  // returns FALSE only when that unloading fails.
  if (!SelectDecoder(ctx, tcompBAD)) {
    // The failure is recorded; the data buffers are released all the same.
    if (ctx->pbCompressed != nullptr) ctx->pfnfree(ctx->pbCompressed);
    if (ctx->pbUncompressed != nullptr) ctx->pfnfree(ctx->pbUncompressed);
    ctx->pbCompressed = nullptr;
    ctx->pbUncompressed = nullptr;
  }
  if (ctx->headerReserve != nullptr) ctx->pfnfree(ctx->headerReserve);
  if (ctx->folderEntry != nullptr) ctx->pfnfree(ctx->folderEntry);
  if (ctx->dataHeader != nullptr) ctx->pfnfree(ctx->dataHeader);
  // Only the two input handles are closed here; any non-null context gives TRUE.
  if (ctx->hfHeader != -1) ctx->pfnclose(ctx->hfHeader);
  if (ctx->hfData != -1) ctx->pfnclose(ctx->hfData);
  ctx->pfnfree(ctx);
  return TRUE;
}

// FDICopy: the walk over a cabinet's file list, steered by the caller through
// fdintENUMERATE, and the decision taken for every entry.
#include "cabinet/fdi_internal.h"

namespace {

// Describes the entry just read by ReadFileEntry for fdintPARTIAL_FILE or fdintCOPY_FILE: cb is
// the file's size, and psz2 and psz3 are the previous cabinet and disk names.
void FillEntryRecord(FdiContext* ctx) {
  FDINOTIFICATION* n = &ctx->notifyRecord;
  n->cb = static_cast<int32_t>(GetLe32(ctx->fileEntry + FILE_CB_FILE));
  n->psz1 = ctx->szFile;
  n->psz2 = ctx->szCabinetPrev;
  n->psz3 = ctx->szDiskPrev;
  n->date = GetLe16(ctx->fileEntry + FILE_DATE);
  n->time = GetLe16(ctx->fileEntry + FILE_TIME);
  n->attribs = GetLe16(ctx->fileEntry + FILE_ATTRIBS);
  n->pv = ctx->pvUser;
  n->iFolder = EntryIFolder(ctx);
}

// True for 0xFFFD and 0xFFFF; ContinuedToNext is true for 0xFFFE and 0xFFFF.
bool ContinuedFromPrev(uint16_t v) {
  return (v & ifoldCONTINUED_FROM_PREV) == ifoldCONTINUED_FROM_PREV;
}
bool ContinuedToNext(uint16_t v) { return (v & ifoldCONTINUED_TO_NEXT) == ifoldCONTINUED_TO_NEXT; }

enum Action { kPartial, kCopy, kIgnore, kEndPass };

// With 3 folders and no switch yet, 0xFFFD or 0xFFFF gives kPartial, 2 gives kCopy, 5 gives
// kIgnore and 0xFFFE gives kCopy, which EnsureFolder maps to the last folder. After a switch, only
// entries continued from the previous cabinet are copied and any other entry ends the pass.
Action Decide(const FdiContext* ctx, uint16_t v) {
  if (ctx->fSwitched) return ContinuedFromPrev(v) ? kCopy : kEndPass;
  if (ContinuedFromPrev(v)) return kPartial;
  if (v < HeaderCFolders(ctx)) return kCopy;
  if (v < 0xFFFC) return kIgnore;
  return kCopy;  // 0xFFFC or 0xFFFE
}

BOOL TakeOneEntry(FdiContext* ctx) {
  // The count drops before the read, so a failed read still uses up the entry.
  ctx->cFilesRemaining--;
  if (!ReadFileEntry(ctx)) return FALSE;
  FillEntryRecord(ctx);
  const uint16_t v = EntryIFolder(ctx);
  switch (Decide(ctx, v)) {
    case kIgnore:
      return TRUE;
    case kEndPass:
      ctx->cFilesRemaining = 0;
      return TRUE;
    case kPartial:
      if (ctx->pfnfdin(fdintPARTIAL_FILE, &ctx->notifyRecord) == -1) {
        SetError(ctx, FDIERROR_USER_ABORT);
        return FALSE;
      }
      return TRUE;
    case kCopy:
      break;
  }
  // The handler's answer is an output handle: -1 aborts the copy and 0 skips the entry.
  ctx->hfOutput = ctx->pfnfdin(fdintCOPY_FILE, &ctx->notifyRecord);
  if (ctx->hfOutput == -1) {
    SetError(ctx, FDIERROR_USER_ABORT);
    return FALSE;
  }
  if (ctx->hfOutput == 0) {
    // Counted so that a later cabinet switch also reads past this entry's record in the next
    // cabinet's file list.
    if (ContinuedToNext(v)) ctx->cContinuedSkipped++;
    return TRUE;
  }
  return ExtractCurrentFile(ctx);
}

void CloseCabinetHandles(FdiContext* ctx) {
  if (ctx->hfHeader != -1) ctx->pfnclose(ctx->hfHeader);
  if (ctx->hfData != -1) ctx->pfnclose(ctx->hfData);
  ctx->hfHeader = -1;
  ctx->hfData = -1;
}

// Alternates between asking the handler, through fdintENUMERATE, how many entries to take and then
// taking them; an answer of 0 ends the walk with TRUE.
BOOL Walk(FdiContext* ctx) {
  if (!NotifyEnumerate(ctx)) return FALSE;
  for (;;) {
    if (ctx->cFilesRemaining == 0) return TRUE;
    do {
      if (!TakeOneEntry(ctx)) return FALSE;
    } while (ctx->cFilesRemaining > 0);
    if (!NotifyEnumerate(ctx)) return FALSE;
  }
}

}  // namespace

BOOL ReadFileEntry(FdiContext* ctx) {
  if (ctx->pfnread(ctx->hfHeader, ctx->fileEntry, CFFILE_FIXED_SIZE) != CFFILE_FIXED_SIZE) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  if (!ReadNameString(ctx, ctx->szFile)) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  return TRUE;
}

// Reports the header handle's position in cb and the entries left in iFolder. The handler may
// change both, and the list is repositioned only when it moved cb and asked for more entries.
BOOL NotifyEnumerate(FdiContext* ctx) {
  int32_t pos = ctx->pfnseek(ctx->hfHeader, 0, 1);
  if (pos == -1) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  FDINOTIFICATION* n = &ctx->notifyRecord;
  n->cb = pos;
  n->iFolder = ctx->cFilesRemaining;
  n->setID = HeaderSetID(ctx);
  n->pv = ctx->pvUser;
  if (ctx->pfnfdin(fdintENUMERATE, n) == -1) {
    SetError(ctx, FDIERROR_USER_ABORT);
    return FALSE;
  }
  ctx->cFilesRemaining = n->iFolder;
  if (ctx->cFilesRemaining == 0) return TRUE;
  if (n->cb != pos && ctx->pfnseek(ctx->hfHeader, n->cb, 0) == -1) {
    SetError(ctx, FDIERROR_USER_ABORT);
    return FALSE;
  }
  return TRUE;
}

BOOL FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin,
             PFNFDIDECRYPT pfnfdid, void* pvUser) {
  (void)flags;
  if (hfdi == nullptr || pfnfdin == nullptr) return FALSE;
  FdiContext* ctx = hfdi;
  if (pszCabinet == nullptr) pszCabinet = const_cast<char*>("");
  if (pszCabPath == nullptr) pszCabPath = const_cast<char*>("");
  ctx->cContinuedSkipped = 0;
  ctx->pfnfdin = pfnfdin;
  ctx->pfnfdid = pfnfdid;
  ctx->pvUser = pvUser;
  CopyPathField(ctx->szCabPath, pszCabPath);

  BOOL result = AttachCabinet(ctx, pszCabinet, 0, ICABINET_ANY);
  if (result) {
    // Each call starts unswitched with no current folder, so its first copied entry selects its
    // folder and decodes it from the start.
    ctx->fSwitched = FALSE;
    ctx->curBlockStart = 0;
    ctx->curFolder = FOLDER_NONE;
    CopyPathField(ctx->szCabPath, pszCabPath);
    result = Walk(ctx);
  }
  // Reached on success and failure alike, so no cabinet handle stays open between calls.
  CloseCabinetHandles(ctx);
  return result;
}

// The data-block pipeline: folder selection, reading and verifying CFDATA
// blocks, joining split blocks across cabinets, and writing a file's bytes.
#include <cstring>

#include "cabinet/fdi_internal.h"
#include "decoders/decoder.h"

namespace {

BOOL Fail(FdiContext* ctx, int code) {
  SetError(ctx, code);
  return FALSE;
}

// Closes the output handle and clears it so it is never closed twice; the caller records the error
// before calling.
BOOL CloseOutputAndFail(FdiContext* ctx) {
  if (ctx->hfOutput != -1) {
    ctx->pfnclose(ctx->hfOutput);
    ctx->hfOutput = -1;
  }
  return FALSE;
}

// Reports a finished file; the _A_EXEC bit moves into cb, so attribs 0x61 arrive as cb 1 with
// attribs 0x21.
BOOL NotifyCloseFile(FdiContext* ctx) {
  FDINOTIFICATION* n = &ctx->notifyRecord;
  uint16_t attribs = GetLe16(ctx->fileEntry + FILE_ATTRIBS);
  n->psz1 = ctx->szFile;
  n->hf = ctx->hfOutput;
  n->date = GetLe16(ctx->fileEntry + FILE_DATE);
  n->time = GetLe16(ctx->fileEntry + FILE_TIME);
  n->cb = (attribs & _A_EXEC) ? 1 : 0;
  n->attribs = static_cast<uint16_t>(attribs & ~_A_EXEC);
  n->pv = ctx->pvUser;
  n->iFolder = EntryIFolder(ctx);
  INT_PTR answer = ctx->pfnfdin(fdintCLOSE_FILE_INFO, n);
  // The handle is the handler's from here on, whatever it answers, so the engine forgets it before
  // checking the answer.
  ctx->hfOutput = -1;
  if (answer == -1) return Fail(ctx, FDIERROR_USER_ABORT);
  if (answer == 0) return Fail(ctx, FDIERROR_TARGET_FILE);
  return TRUE;
}

}  // namespace

// Copies the entry's bytes out of the folder's decoded stream; pos is the offset in that stream
// and left is the number of bytes still to write.
BOOL ExtractCurrentFile(FdiContext* ctx) {
  uint32_t left = GetLe32(ctx->fileEntry + FILE_CB_FILE);
  uint32_t pos = GetLe32(ctx->fileEntry + FILE_UOFF_FOLDER_START);
  // An empty file needs no folder, so none is selected or decoded.
  if (left == 0) return NotifyCloseFile(ctx);

  if (pos < ctx->curBlockStart) {
    // Once extraction has moved to the next cabinet the folder cannot be
    // decoded again from its start: the entry is inconsistent with the set.
    if (ctx->fSwitched) {
      SetError(ctx, FDIERROR_CORRUPT_CABINET);
      return CloseOutputAndFail(ctx);
    }
    // The file starts before the loaded block, so the folder is chosen again and decoded from its
    // first block.
    ctx->curFolder = FOLDER_NONE;
  }
  if (!EnsureFolder(ctx, EntryIFolder(ctx))) return CloseOutputAndFail(ctx);
  // Whole blocks before the file are decoded and passed over; the sum is taken in 64 bits so that
  // a large curBlockStart cannot wrap.
  while (static_cast<uint64_t>(pos) >=
         static_cast<uint64_t>(ctx->curBlockStart) + BlockCbUncomp(ctx)) {
    if (!NextDataBlock(ctx)) return CloseOutputAndFail(ctx);
  }
  for (;;) {
    const uint32_t cbUncomp = BlockCbUncomp(ctx);
    if (pos < ctx->curBlockStart || ctx->pbUncompressed == nullptr ||
        cbUncomp > ctx->cbUncompBuffer) {
      // The loaded block does not hold this entry's bytes (a folder state
      // that does not describe the buffer): never address outside it.
      SetError(ctx, FDIERROR_CORRUPT_CABINET);
      return CloseOutputAndFail(ctx);
    }
    // With curBlockStart 32768, cbUncomp 32768, pos 40000 and left 30000, off is 7232, the first
    // write takes 25536 bytes and the next block gives the last 4464.
    const uint32_t off = pos - ctx->curBlockStart;
    uint32_t n = cbUncomp - off;
    if (left < n) n = left;
    if (ctx->pfnwrite(ctx->hfOutput, ctx->pbUncompressed + off, n) != n) {
      SetError(ctx, FDIERROR_TARGET_FILE);
      return CloseOutputAndFail(ctx);
    }
    pos += n;
    left -= n;
    if (left == 0) break;
    if (!NextDataBlock(ctx)) return CloseOutputAndFail(ctx);
  }
  return NotifyCloseFile(ctx);
}

BOOL EnsureFolder(FdiContext* ctx, uint16_t v) {
  // After a switch, MoveToNextCabinet has already selected the continued folder in the new
  // cabinet.
  if (ctx->fSwitched) return TRUE;
  if ((v & ifoldCONTINUED_TO_NEXT) == ifoldCONTINUED_TO_NEXT) {
    // Entries continued to the next cabinet (0xFFFE, 0xFFFF) belong to this cabinet's last folder.
    v = static_cast<uint16_t>(HeaderCFolders(ctx) - 1);
  }
  // A cabinet without folders has no last folder to continue.
  if (v == FOLDER_NONE) return Fail(ctx, FDIERROR_CORRUPT_CABINET);
  // Files of the current folder keep the decoder state, so consecutive files are decoded in one
  // pass.
  if (ctx->curFolder == v) return TRUE;
  if (!ResetDecoder(ctx)) return FALSE;
  if (!SelectFolder(ctx, v)) return FALSE;
  if (!NextDataBlock(ctx)) return FALSE;
  // Set after NextDataBlock, which added the previous block's size to curBlockStart, so the
  // folder's first block starts at 0.
  ctx->curBlockStart = 0;
  return TRUE;
}

BOOL SelectFolder(FdiContext* ctx, uint32_t i) {
  ctx->curFolder = i;
  // Folder entries lie cbFolderEntry bytes apart: with coffFolders 36 and cbFolderEntry 8, folder
  // 2 is read at 52.
  const uint32_t at = ctx->coffFolders + i * ctx->cbFolderEntry;
  if (ctx->pfnseek(ctx->hfData, static_cast<int32_t>(at), 0) == -1) {
    return Fail(ctx, FDIERROR_CORRUPT_CABINET);
  }
  if (ctx->pfnread(ctx->hfData, ctx->folderEntry, ctx->cbFolderEntry) != ctx->cbFolderEntry) {
    return Fail(ctx, FDIERROR_CORRUPT_CABINET);
  }
  const uint32_t coffCabStart = GetLe32(ctx->folderEntry + FOLDER_COFF_CAB_START);
  if (ctx->pfnseek(ctx->hfData, static_cast<int32_t>(coffCabStart), 0) == -1) {
    return Fail(ctx, FDIERROR_CORRUPT_CABINET);
  }
  const uint16_t typeCompress = GetLe16(ctx->folderEntry + FOLDER_TYPE_COMPRESS);
  if ((typeCompress & tcompMASK_TYPE) == tcompBAD) return Fail(ctx, FDIERROR_BAD_COMPR_TYPE);
  ctx->cBlocksRemaining = GetLe16(ctx->folderEntry + FOLDER_C_CFDATA);
  // The whole typeCompress is compared, so a folder with a different window size reloads the
  // decoder.
  if (!SelectDecoder(ctx, typeCompress)) return FALSE;
  // The handler sees the folder's reserve bytes, those past its fixed 8, or null when there are
  // none.
  if (ctx->pfnfdid != nullptr) {
    FDIDECRYPT* d = &ctx->decryptRecord;
    d->fdidt = fdidtNEW_FOLDER;
    d->pvUser = ctx->pvUser;
    d->folder.cbFolderReserve = static_cast<uint16_t>(ctx->cbFolderEntry - CFFOLDER_FIXED_SIZE);
    d->folder.pFolderReserve =
        d->folder.cbFolderReserve ? ctx->folderEntry + CFFOLDER_FIXED_SIZE : nullptr;
    d->folder.iFolder = static_cast<uint16_t>(i);
    if (ctx->pfnfdid(d) == -1) return Fail(ctx, FDIERROR_USER_ABORT);
  }
  return TRUE;
}

BOOL NextDataBlock(FdiContext* ctx) {
  ctx->curBlockStart += BlockCbUncomp(ctx);
  if (ctx->cBlocksRemaining > 0) ctx->cBlocksRemaining--;
  if (!ReadDataBlock(ctx, 0)) {
    // A read that fails while blocks remain is corruption; with none left, the folder continues in
    // the next cabinet.
    if (ctx->cBlocksRemaining != 0) return FALSE;
    if (!MoveToNextCabinet(ctx) || !ReadDataBlock(ctx, 0)) return FALSE;
  }
  // A cbUncomp of 0 marks a block split across cabinets: its first cbData bytes stay at the
  // buffer's start and the rest is read from the next cabinet after them.
  if (BlockCbUncomp(ctx) == 0) {
    const uint32_t partial = BlockCbData(ctx);
    if (!MoveToNextCabinet(ctx) || !ReadDataBlock(ctx, partial)) return FALSE;
    if (ctx->cBlocksRemaining > 0) ctx->cBlocksRemaining--;
  }
  uint16_t n = BlockCbUncomp(ctx);
  if (!DecodeBlock(ctx, &n)) return FALSE;
  // Every block must decode to exactly the size its header states.
  if (n != BlockCbUncomp(ctx)) return Fail(ctx, FDIERROR_MDI_FAIL);
  return TRUE;
}

BOOL ReadDataBlock(FdiContext* ctx, uint32_t partial) {
  // The header read includes the reserve bytes, cbDataHeader in all; the data then lands after any
  // partial bytes already held.
  if (ctx->pfnread(ctx->hfData, ctx->dataHeader, ctx->cbDataHeader) != ctx->cbDataHeader) {
    return Fail(ctx, FDIERROR_CORRUPT_CABINET);
  }
  const uint32_t cbData = BlockCbData(ctx);
  if (ctx->pbCompressed == nullptr || cbData + partial > ctx->cbCompBuffer) {
    return Fail(ctx, FDIERROR_CORRUPT_CABINET);
  }
  uint8_t* piece = ctx->pbCompressed + partial;
  if (ctx->pfnread(ctx->hfData, piece, cbData) != cbData) {
    return Fail(ctx, FDIERROR_CORRUPT_CABINET);
  }
  // Decoders may read a little past the data; they find zeros there.
  std::memset(piece + cbData, 0, DECODER_INPUT_SLACK);
  const uint32_t csum = GetLe32(ctx->dataHeader + DATA_CSUM);
  // A stored checksum of 0 means none; otherwise the data and then the header fields after the
  // checksum are folded together.
  if (csum != 0) {
    uint32_t c = CabChecksum(piece, cbData, 0);
    c = CabChecksum(ctx->dataHeader + DATA_CB_DATA, ctx->cbDataHeader - DATA_CB_DATA, c);
    if (c != csum) return Fail(ctx, FDIERROR_CORRUPT_CABINET);
  }
  // cbData is rewritten to the joined length so that decoding sees one block: a 1000-byte first
  // piece and 500 more bytes give 1500.
  const uint16_t joined = static_cast<uint16_t>(cbData + partial);
  PutLe16(ctx->dataHeader + DATA_CB_DATA, joined);
  // Both halves of a split block are flagged, the first by its cbUncomp of 0 and the second by a
  // nonzero partial.
  const BOOL fSplit = (partial > 0 || BlockCbUncomp(ctx) == 0) ? TRUE : FALSE;
  if (ctx->pfnfdid != nullptr) {
    FDIDECRYPT* d = &ctx->decryptRecord;
    d->fdidt = fdidtDECRYPT;
    d->pvUser = ctx->pvUser;
    d->decrypt.cbDataReserve = static_cast<uint16_t>(ctx->cbDataHeader - CFDATA_FIXED_SIZE);
    d->decrypt.pDataReserve =
        d->decrypt.cbDataReserve ? ctx->dataHeader + CFDATA_FIXED_SIZE : nullptr;
    d->decrypt.pbData = piece;
    d->decrypt.cbData = joined;
    d->decrypt.fSplit = fSplit;
    d->decrypt.cbPartial = static_cast<uint16_t>(partial);
    if (ctx->pfnfdid(d) == -1) return Fail(ctx, FDIERROR_USER_ABORT);
  }
  return TRUE;
}

BOOL MoveToNextCabinet(FdiContext* ctx) {
  // The next cabinet must carry the same set ID and the following index.
  const uint16_t s = HeaderSetID(ctx);
  const uint16_t k = static_cast<uint16_t>(HeaderICabinet(ctx) + 1);
  FDINOTIFICATION* n = &ctx->notifyRecord;
  n->psz1 = ctx->szCabinetNext;
  n->psz2 = ctx->szDiskNext;
  n->psz3 = ctx->szCabPath;
  n->pv = ctx->pvUser;
  n->setID = s;
  n->iCabinet = k;
  n->fdie = FDIERROR_NONE;
  for (;;) {
    // A handle whose close fails stays set and ends the switch as corruption.
    if (ctx->hfHeader != -1 && ctx->pfnclose(ctx->hfHeader) == 0) ctx->hfHeader = -1;
    if (ctx->hfData != -1 && ctx->pfnclose(ctx->hfData) == 0) ctx->hfData = -1;
    if (ctx->hfHeader != -1 || ctx->hfData != -1) return Fail(ctx, FDIERROR_CORRUPT_CABINET);
    // The record may have been rewritten by an attempt; restore what the
    // caller is asked about.
    n->psz1 = ctx->szCabinetNext;
    n->psz2 = ctx->szDiskNext;
    n->psz3 = ctx->szCabPath;
    n->pv = ctx->pvUser;
    n->setID = s;
    n->iCabinet = k;
    if (ctx->pfnfdin(fdintNEXT_CABINET, n) == -1) return Fail(ctx, FDIERROR_USER_ABORT);
    // Attach takes a copy of the name, since it may overwrite szCabinetNext.
    char name[CAB_NAME_FIELD];
    CopyPathField(name, ctx->szCabinetNext);
    // The continued folder is the first folder of the next cabinet. A failed attempt other than an
    // abort passes its error to the handler in fdie, and the handler is asked again.
    if (AttachCabinet(ctx, name, s, k) && SelectFolder(ctx, 0)) break;
    if (ctx->perf->erfOper == FDIERROR_USER_ABORT) return FALSE;
    n->fdie = static_cast<FDIERROR>(ctx->perf->erfOper);
  }
  // Reads past the first cContinuedSkipped + 1 entries of the new cabinet's file list and takes
  // each one off the remaining count.
  ctx->cContinuedSkipped++;
  while (ctx->cContinuedSkipped > 0) {
    ctx->cFilesRemaining--;
    ctx->cContinuedSkipped--;
    if (!ReadFileEntry(ctx)) return FALSE;
  }
  ctx->fSwitched = TRUE;
  return TRUE;
}

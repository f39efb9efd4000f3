// Attaching a cabinet: open it twice, read and check its header, set up the
// per-cabinet buffers, read the neighbour names and announce the cabinet.
#include <cstring>

#include "cabinet/fdi_internal.h"

namespace {

// Two cabinet names joined into szCabFile, cut at 256 bytes.
void JoinCabFile(FdiContext* ctx, const char* name) {
  // The directory part comes first and the name is appended only while fewer than PATH_FIELD_MAX
  // bytes are used, so the NUL lands at index PATH_FIELD_MAX at most; with a 250-byte path and a
  // 10-byte name, only 6 bytes of the name are kept.
  CopyPathField(ctx->szCabFile, ctx->szCabPath);
  size_t n = std::strlen(ctx->szCabFile);
  while (n < PATH_FIELD_MAX && *name != '\0') ctx->szCabFile[n++] = *name++;
  ctx->szCabFile[n] = '\0';
}

// The cabinet name is read before the disk name from the current position, and the disk name is
// skipped once the first read fails.
BOOL ReadBoth(FdiContext* ctx, char* cabinet, char* disk) {
  return ReadNameString(ctx, cabinet) && ReadNameString(ctx, disk);
}

}  // namespace

BOOL ReadNameString(FdiContext* ctx, char* field) {
  // Origin 1 asks for the current offset, so that the stream can be put back just after the name's
  // NUL once the overlong read below is done.
  int32_t pos = ctx->pfnseek(ctx->hfHeader, 0, 1);
  if (pos == -1) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  int32_t got = static_cast<int32_t>(ctx->pfnread(ctx->hfHeader, field, CAB_NAME_READ));
  if (got <= 0) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  // A callback that reports more bytes than were asked for is held to CAB_NAME_READ.
  if (got > CAB_NAME_READ) got = CAB_NAME_READ;
  // The name must end within the bytes actually delivered, and leave at most
  // 255 bytes before its NUL; bytes after a short read are never looked at.
  const void* nul = std::memchr(field, '\0', static_cast<size_t>(got));
  if (nul == nullptr) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  int32_t len = static_cast<int32_t>(static_cast<const char*>(nul) - field);
  // The field must have room for CAB_NAME_READ + 1 bytes.
  field[CAB_NAME_READ] = '\0';
  // For a nine-byte name that starts at offset 100, len is 9 and the stream goes to offset 110,
  // the byte after the NUL.
  if (ctx->pfnseek(ctx->hfHeader, pos + len + 1, 0) == -1) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  return TRUE;
}

// The shared notification record carries the next cabinet and disk names and the path; a -1 from
// either callback ends with USER_ABORT. The decrypt callback is optional and is called only after
// the cabinet-info callback has accepted.
BOOL NotifyCabinetInfo(FdiContext* ctx) {
  FDINOTIFICATION* n = &ctx->notifyRecord;
  n->psz1 = ctx->szCabinetNext;
  n->psz2 = ctx->szDiskNext;
  n->psz3 = ctx->szCabPath;
  n->pv = ctx->pvUser;
  n->setID = HeaderSetID(ctx);
  n->iCabinet = HeaderICabinet(ctx);
  if (ctx->pfnfdin(fdintCABINET_INFO, n) == -1) {
    SetError(ctx, FDIERROR_USER_ABORT);
    return FALSE;
  }
  if (ctx->pfnfdid != nullptr) {
    FDIDECRYPT* d = &ctx->decryptRecord;
    d->fdidt = fdidtNEW_CABINET;
    d->pvUser = ctx->pvUser;
    d->cabinet.pHeaderReserve = ctx->headerReserve;
    d->cabinet.cbHeaderReserve = static_cast<uint16_t>(ctx->cbHdrReserve);
    d->cabinet.setID = HeaderSetID(ctx);
    d->cabinet.iCabinet = HeaderICabinet(ctx);
    if (ctx->pfnfdid(d) == -1) {
      SetError(ctx, FDIERROR_USER_ABORT);
      return FALSE;
    }
  }
  return TRUE;
}

// The joined name is opened twice, so there is a second, independent file position on the same
// cabinet; every read here goes through hfHeader.
BOOL AttachCabinet(FdiContext* ctx, const char* name, uint16_t expectedSetID,
                   uint32_t expectedICabinet) {
  JoinCabFile(ctx, name);
  ctx->hfHeader = ctx->pfnopen(ctx->szCabFile, 0x8000, 0x180);
  if (ctx->hfHeader == -1) {
    SetError(ctx, FDIERROR_CABINET_NOT_FOUND);
    return FALSE;
  }
  ctx->hfData = ctx->pfnopen(ctx->szCabFile, 0x8000, 0x180);
  if (ctx->hfData == -1) {
    SetError(ctx, FDIERROR_CABINET_NOT_FOUND);
    return FALSE;
  }

  uint8_t header[CFHEADER_SIZE];
  if (ctx->pfnread(ctx->hfHeader, header, CFHEADER_SIZE) != CFHEADER_SIZE ||
      GetLe32(header + HDR_SIGNATURE) != CAB_SIGNATURE) {
    SetError(ctx, FDIERROR_NOT_A_CABINET);
    return FALSE;
  }
  uint16_t version = GetLe16(header + HDR_VERSION);
  if (version != CAB_VERSION) {
    SetError(ctx, FDIERROR_UNKNOWN_CABINET_VERSION, version);
    return FALSE;
  }
  // With ICABINET_ANY nothing is checked; otherwise both the set ID and the cabinet index must
  // match.
  if (expectedICabinet != ICABINET_ANY && (GetLe16(header + HDR_SET_ID) != expectedSetID ||
                                           GetLe16(header + HDR_I_CABINET) != expectedICabinet)) {
    SetError(ctx, FDIERROR_WRONG_CABINET);
    return FALSE;
  }
  // Copied only after every check, so the Header accessors never see a rejected cabinet.
  std::memcpy(ctx->cabHeader, header, CFHEADER_SIZE);
  const uint16_t flags = GetLe16(header + HDR_FLAGS);

  uint32_t cbCFHeader = 0, cbCFFolder = 0, cbCFData = 0;
  // The reserve sizes take 16 bits for the header and 8 bits each for folders and data blocks.
  if (flags & cfhdrRESERVE_PRESENT) {
    uint8_t sizes[CFHEADER_RESERVE_SIZES];
    if (ctx->pfnread(ctx->hfHeader, sizes, CFHEADER_RESERVE_SIZES) != CFHEADER_RESERVE_SIZES) {
      SetError(ctx, FDIERROR_NOT_A_CABINET);
      return FALSE;
    }
    cbCFHeader = GetLe16(sizes);
    cbCFFolder = sizes[2];
    cbCFData = sizes[3];
  }

  // The header reserve buffer is replaced only when its size changes. After a failed allocation,
  // cbHdrReserve is 0x10000, which no 16-bit size equals, so the next attach tries again.
  if (cbCFHeader != ctx->cbHdrReserve) {
    if (ctx->headerReserve != nullptr) ctx->pfnfree(ctx->headerReserve);
    ctx->headerReserve = nullptr;
    ctx->cbHdrReserve = cbCFHeader;
    if (cbCFHeader > 0) {
      ctx->headerReserve = static_cast<uint8_t*>(ctx->pfnalloc(cbCFHeader));
      if (ctx->headerReserve == nullptr) {
        // Keep the size consistent with the (missing) buffer.
        ctx->cbHdrReserve = 0x10000;
        SetError(ctx, FDIERROR_ALLOC_FAIL);
        return FALSE;
      }
    }
  }
  if (ctx->cbHdrReserve > 0 &&
      ctx->pfnread(ctx->hfHeader, ctx->headerReserve, ctx->cbHdrReserve) != ctx->cbHdrReserve) {
    SetError(ctx, FDIERROR_NOT_A_CABINET);
    return FALSE;
  }

  // The folder and data buffers are sized by the first cabinet attached; every later cabinet must
  // declare the same reserves or it fails with RESERVE_MISMATCH.
  const uint32_t folderSize = CFFOLDER_FIXED_SIZE + cbCFFolder;
  if (ctx->folderEntry == nullptr) {
    ctx->cbFolderEntry = folderSize;
    ctx->folderEntry = static_cast<uint8_t*>(ctx->pfnalloc(folderSize));
    if (ctx->folderEntry == nullptr) {
      ctx->cbFolderEntry = 0xFFFF;
      SetError(ctx, FDIERROR_ALLOC_FAIL);
      return FALSE;
    }
  } else if (folderSize != ctx->cbFolderEntry) {
    SetError(ctx, FDIERROR_RESERVE_MISMATCH);
    return FALSE;
  }

  const uint32_t dataSize = CFDATA_FIXED_SIZE + cbCFData;
  if (ctx->dataHeader == nullptr) {
    ctx->cbDataHeader = dataSize;
    ctx->dataHeader = static_cast<uint8_t*>(ctx->pfnalloc(dataSize));
    if (ctx->dataHeader == nullptr) {
      ctx->cbDataHeader = 0xFFFF;
      SetError(ctx, FDIERROR_ALLOC_FAIL);
      return FALSE;
    }
    // Zeroed, so the block fields read 0 until a data header is read.
    std::memset(ctx->dataHeader, 0, dataSize);
  } else if (dataSize != ctx->cbDataHeader) {
    SetError(ctx, FDIERROR_RESERVE_MISMATCH);
    return FALSE;
  }

  // Names that are absent become empty strings, which NotifyCabinetInfo passes on as they are.
  if (flags & cfhdrPREV_CABINET) {
    if (!ReadBoth(ctx, ctx->szCabinetPrev, ctx->szDiskPrev)) return FALSE;
  } else {
    ctx->szCabinetPrev[0] = '\0';
    ctx->szDiskPrev[0] = '\0';
  }
  if (flags & cfhdrNEXT_CABINET) {
    if (!ReadBoth(ctx, ctx->szCabinetNext, ctx->szDiskNext)) return FALSE;
  } else {
    ctx->szCabinetNext[0] = '\0';
    ctx->szDiskNext[0] = '\0';
  }

  // After the names, the stream stands at the first CFFOLDER entry; the header handle is then left
  // at the first CFFILE entry.
  int32_t folders = ctx->pfnseek(ctx->hfHeader, 0, 1);
  if (folders == -1) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  ctx->coffFolders = static_cast<uint32_t>(folders);
  if (ctx->pfnseek(ctx->hfHeader, static_cast<int32_t>(GetLe32(header + HDR_COFF_FILES)), 0) ==
      -1) {
    SetError(ctx, FDIERROR_CORRUPT_CABINET);
    return FALSE;
  }
  ctx->cFilesRemaining = GetLe16(header + HDR_C_FILES);
  return NotifyCabinetInfo(ctx);
}

// Internal operations of the extraction engine, shared by its sources.
// Every operation returning BOOL records an FDIERROR code in the caller's ERF
// when it answers FALSE.
#ifndef CABINET_FDI_INTERNAL_H_
#define CABINET_FDI_INTERNAL_H_

#include <cstdint>

#include "cabinet/cab_format.h"
#include "cabinet/fdi.h"

enum : uint32_t { FOLDER_NONE = 0xFFFF };      // curFolder when no folder is loaded
enum : uint32_t { ICABINET_ANY = 0xFFFF };     // AttachCabinet: no set membership required
enum { PATH_FIELD_MAX = CAB_NAME_FIELD - 1 };  // bytes kept of a copied path

// context.cc
void SetError(FdiContext* ctx, int code, int type = 0);
// Copies at most 256 bytes of src into a 257-byte field and ends it with NUL.
void CopyPathField(char* field, const char* src);
// Header fields of the attached cabinet.
inline uint16_t HeaderCFolders(const FdiContext* ctx) {
  return GetLe16(ctx->cabHeader + HDR_C_FOLDERS);
}
inline uint16_t HeaderSetID(const FdiContext* ctx) { return GetLe16(ctx->cabHeader + HDR_SET_ID); }
inline uint16_t HeaderICabinet(const FdiContext* ctx) {
  return GetLe16(ctx->cabHeader + HDR_I_CABINET);
}
// Fields of the current CFFILE and CFDATA header.
inline uint16_t EntryIFolder(const FdiContext* ctx) {
  return GetLe16(ctx->fileEntry + FILE_I_FOLDER);
}
inline uint16_t BlockCbData(const FdiContext* ctx) {
  return GetLe16(ctx->dataHeader + DATA_CB_DATA);
}
inline uint16_t BlockCbUncomp(const FdiContext* ctx) {
  return GetLe16(ctx->dataHeader + DATA_CB_UNCOMP);
}

// login.cc
BOOL AttachCabinet(FdiContext* ctx, const char* name, uint16_t expectedSetID,
                   uint32_t expectedICabinet);
BOOL ReadNameString(FdiContext* ctx, char* field);
BOOL NotifyCabinetInfo(FdiContext* ctx);

// copy.cc
BOOL NotifyEnumerate(FdiContext* ctx);
BOOL ReadFileEntry(FdiContext* ctx);

// data_blocks.cc
BOOL ExtractCurrentFile(FdiContext* ctx);
BOOL EnsureFolder(FdiContext* ctx, uint16_t v);
BOOL SelectFolder(FdiContext* ctx, uint32_t i);
BOOL NextDataBlock(FdiContext* ctx);
BOOL ReadDataBlock(FdiContext* ctx, uint32_t partial);
BOOL MoveToNextCabinet(FdiContext* ctx);

// decoder_dispatch.cc
BOOL SelectDecoder(FdiContext* ctx, uint16_t typeCompress);
BOOL CreateDecoder(FdiContext* ctx);
BOOL DestroyDecoder(FdiContext* ctx);
BOOL ResetDecoder(FdiContext* ctx);
BOOL DecodeBlock(FdiContext* ctx, uint16_t* size);

#endif  // CABINET_FDI_INTERNAL_H_

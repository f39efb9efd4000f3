// Decoder dispatch: one decoder per context, chosen by the selected folder's
// typeCompress, with the two data buffers sized as the decoder asks. Each
// method's operations come from one table; stored folders have an entry of
// their own, so every loaded method takes the same path.
#include <cstring>

#include "cabinet/fdi_internal.h"
#include "decoders/decoder.h"
#include "decoders/lzx/lzx.h"
#include "decoders/mszip/mszip.h"
#include "decoders/quantum/quantum.h"

namespace {

// A method's operations, with its entry points' answers (DECODER_*).
struct DecoderOps {
  // Query call (handle null) or creating call, with the configuration that
  // typeCompress gives the method.
  int (*create)(uint16_t typeCompress, uint32_t* blockMax, DecoderAlloc pfnalloc,
                DecoderFree pfnfree, uint32_t* srcBufferMin, void** handle);
  int (*decompress)(void* handle, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                    uint32_t* size);
  int (*reset)(void* handle);
  int (*destroy)(void* handle);
  // Asked for the whole output buffer rather than the block's cbUncomp.
  bool fillsBuffer;
};

uint32_t WindowBits(uint16_t typeCompress) { return (typeCompress >> 8) & 0x1F; }

// Stored data: no decoder, the block's bytes are the output.
int StoredCreate(uint16_t, uint32_t* blockMax, DecoderAlloc, DecoderFree, uint32_t* srcBufferMin,
                 void** handle) {
  *srcBufferMin = *blockMax;
  if (handle != nullptr) *handle = nullptr;
  return DECODER_OK;
}

int StoredDecompress(void*, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                     uint32_t* size) {
  if (sourceSize > *size) return DECODER_TOO_LARGE;
  std::memcpy(destination, source, sourceSize);
  *size = sourceSize;
  return DECODER_OK;
}

int NoDecoder(void*) { return DECODER_OK; }

int CreateMszip(uint16_t, uint32_t* blockMax, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                uint32_t* srcBufferMin, void** handle) {
  return MszipCreate(blockMax, pfnalloc, pfnfree, srcBufferMin, handle);
}

int CreateQuantum(uint16_t typeCompress, uint32_t* blockMax, DecoderAlloc pfnalloc,
                  DecoderFree pfnfree, uint32_t* srcBufferMin, void** handle) {
  return QuantumCreate(blockMax, static_cast<int>(WindowBits(typeCompress)), pfnalloc, pfnfree,
                       srcBufferMin, handle);
}

int CreateLzx(uint16_t typeCompress, uint32_t* blockMax, DecoderAlloc pfnalloc, DecoderFree pfnfree,
              uint32_t* srcBufferMin, void** handle) {
  return LzxCreate(blockMax, 1u << WindowBits(typeCompress), pfnalloc, pfnfree, srcBufferMin,
                   handle);
}

// Indexed by the method (typeCompress & tcompMASK_TYPE).
const DecoderOps kMethods[] = {
    {StoredCreate, StoredDecompress, NoDecoder, NoDecoder, true},             // stored
    {CreateMszip, MszipDecompress, MszipReset, MszipDestroy, true},           // MSZIP
    {CreateQuantum, QuantumDecompress, QuantumReset, QuantumDestroy, false},  // Quantum
    {CreateLzx, LzxDecompress, LzxReset, LzxDestroy, false},                  // LZX
};

// The loaded method's operations; null for "no decoder" (tcompBAD) and for
// the methods this engine does not know.
const DecoderOps* Ops(uint16_t typeCompress) {
  const unsigned method = typeCompress & tcompMASK_TYPE;
  return method < sizeof(kMethods) / sizeof(kMethods[0]) ? &kMethods[method] : nullptr;
}

bool NothingLoaded(uint16_t typeCompress) { return (typeCompress & tcompMASK_TYPE) == tcompBAD; }

BOOL Fail(FdiContext* ctx, int code) {
  SetError(ctx, code);
  return FALSE;
}

void FreeBuffers(FdiContext* ctx) {
  if (ctx->pbCompressed != nullptr) ctx->pfnfree(ctx->pbCompressed);
  ctx->pbCompressed = nullptr;
  if (ctx->pbUncompressed != nullptr) ctx->pfnfree(ctx->pbUncompressed);
  ctx->pbUncompressed = nullptr;
  ctx->cbCompBuffer = 0;
}

BOOL CreateFailed(FdiContext* ctx, int code) {
  ctx->typeLoaded = tcompBAD;
  return Fail(ctx, code);
}

}  // namespace

BOOL SelectDecoder(FdiContext* ctx, uint16_t typeCompress) {
  if (typeCompress == ctx->typeLoaded) return TRUE;
  if (!DestroyDecoder(ctx)) return Fail(ctx, FDIERROR_MDI_FAIL);
  ctx->typeLoaded = typeCompress;
  return CreateDecoder(ctx);
}

BOOL CreateDecoder(FdiContext* ctx) {
  const uint16_t t = ctx->typeLoaded;
  ctx->cbUncompBuffer = DECODER_BLOCK_MAX;
  if (NothingLoaded(t)) return TRUE;
  const DecoderOps* ops = Ops(t);
  if (ops == nullptr) return CreateFailed(ctx, FDIERROR_BAD_COMPR_TYPE);
  uint32_t blockMax = ctx->cbUncompBuffer;
  uint32_t srcBufferMin = 0;
  if (ops->create(t, &blockMax, ctx->pfnalloc, ctx->pfnfree, &srcBufferMin, nullptr) !=
      DECODER_OK) {
    return CreateFailed(ctx, FDIERROR_MDI_FAIL);
  }
  // The output buffer is fixed at one block; a decoder never gets more.
  if (blockMax == 0 || blockMax > DECODER_BLOCK_MAX) blockMax = DECODER_BLOCK_MAX;
  ctx->cbUncompBuffer = blockMax;
  ctx->cbCompBuffer = srcBufferMin;
  ctx->pbCompressed = static_cast<uint8_t*>(ctx->pfnalloc(ctx->cbCompBuffer + DECODER_INPUT_SLACK));
  if (ctx->pbCompressed == nullptr) {
    ctx->cbCompBuffer = 0;
    return CreateFailed(ctx, FDIERROR_ALLOC_FAIL);
  }
  std::memset(ctx->pbCompressed, 0, ctx->cbCompBuffer + DECODER_INPUT_SLACK);
  ctx->pbUncompressed = static_cast<uint8_t*>(ctx->pfnalloc(ctx->cbUncompBuffer));
  if (ctx->pbUncompressed == nullptr) {
    FreeBuffers(ctx);
    return CreateFailed(ctx, FDIERROR_ALLOC_FAIL);
  }
  // Output of a stream that reaches back before its start is zeros, never
  // leftover memory.
  std::memset(ctx->pbUncompressed, 0, ctx->cbUncompBuffer);
  blockMax = ctx->cbUncompBuffer;
  srcBufferMin = 0;
  const int rc =
      ops->create(t, &blockMax, ctx->pfnalloc, ctx->pfnfree, &srcBufferMin, &ctx->decoderHandle);
  if (rc != DECODER_OK) {
    FreeBuffers(ctx);
    return CreateFailed(ctx, rc == DECODER_NO_MEMORY ? FDIERROR_ALLOC_FAIL : FDIERROR_MDI_FAIL);
  }
  return TRUE;
}

BOOL DestroyDecoder(FdiContext* ctx) {
  if (NothingLoaded(ctx->typeLoaded)) return TRUE;
  const DecoderOps* ops = Ops(ctx->typeLoaded);
  if (ops == nullptr) return Fail(ctx, FDIERROR_BAD_COMPR_TYPE);
  if (ops->destroy(ctx->decoderHandle) != DECODER_OK) return Fail(ctx, FDIERROR_MDI_FAIL);
  ctx->decoderHandle = nullptr;
  FreeBuffers(ctx);
  return TRUE;
}

BOOL ResetDecoder(FdiContext* ctx) {
  if (NothingLoaded(ctx->typeLoaded)) return TRUE;
  const DecoderOps* ops = Ops(ctx->typeLoaded);
  if (ops == nullptr) return Fail(ctx, FDIERROR_BAD_COMPR_TYPE);
  return ops->reset(ctx->decoderHandle) == DECODER_OK ? TRUE : Fail(ctx, FDIERROR_MDI_FAIL);
}

BOOL DecodeBlock(FdiContext* ctx, uint16_t* size) {
  const DecoderOps* ops = Ops(ctx->typeLoaded);
  if (ops == nullptr) return Fail(ctx, FDIERROR_BAD_COMPR_TYPE);
  uint32_t n = ops->fillsBuffer ? ctx->cbUncompBuffer : *size;
  // A block larger than the output buffer cannot be decoded into it.
  if (n > ctx->cbUncompBuffer) return Fail(ctx, FDIERROR_MDI_FAIL);
  if (ops->decompress(ctx->decoderHandle, ctx->pbCompressed, BlockCbData(ctx), ctx->pbUncompressed,
                      &n) != DECODER_OK)
    return Fail(ctx, FDIERROR_MDI_FAIL);
  if (n > ctx->cbUncompBuffer) return Fail(ctx, FDIERROR_MDI_FAIL);
  *size = static_cast<uint16_t>(n);
  return TRUE;
}

// Decoder dispatch: one decoder per context, chosen by the selected folder's
// typeCompress, with the two data buffers sized as the decoder asks.
#include <cstring>

#include "cabinet/fdi_internal.h"
#include "decoders/decoder.h"
#include "decoders/lzx/lzx.h"
#include "decoders/mszip/mszip.h"
#include "decoders/quantum/quantum.h"

namespace {

BOOL Fail(FdiContext* ctx, int code) {
  SetError(ctx, code);
  return FALSE;
}

int Method(uint16_t typeCompress) { return typeCompress & tcompMASK_TYPE; }
uint32_t WindowBits(uint16_t typeCompress) { return (typeCompress >> 8) & 0x1F; }

void FreeBuffers(FdiContext* ctx) {
  if (ctx->pbCompressed != nullptr) ctx->pfnfree(ctx->pbCompressed);
  ctx->pbCompressed = nullptr;
  if (ctx->pbUncompressed != nullptr) ctx->pfnfree(ctx->pbUncompressed);
  ctx->pbUncompressed = nullptr;
  ctx->cbCompBuffer = 0;
}

// Query (handle null) or creating call of the loaded method's create.
int CallCreate(FdiContext* ctx, uint32_t* blockMax, uint32_t* srcBufferMin, void** handle) {
  const uint16_t t = ctx->typeLoaded;
  switch (Method(t)) {
    case tcompTYPE_MSZIP:
      return MszipCreate(blockMax, ctx->pfnalloc, ctx->pfnfree, srcBufferMin, handle);
    case tcompTYPE_QUANTUM:
      return QuantumCreate(blockMax, static_cast<int>(WindowBits(t)), ctx->pfnalloc, ctx->pfnfree,
                           srcBufferMin, handle);
    default:
      return LzxCreate(blockMax, 1u << WindowBits(t), ctx->pfnalloc, ctx->pfnfree, srcBufferMin,
                       handle);
  }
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
  const int method = Method(ctx->typeLoaded);
  ctx->cbUncompBuffer = DECODER_BLOCK_MAX;
  if (method == tcompBAD) return TRUE;
  if (method > tcompTYPE_LZX) return CreateFailed(ctx, FDIERROR_BAD_COMPR_TYPE);
  if (method == tcompTYPE_NONE) {
    ctx->cbCompBuffer = DECODER_BLOCK_MAX;
  } else {
    uint32_t blockMax = ctx->cbUncompBuffer;
    uint32_t srcBufferMin = 0;
    if (CallCreate(ctx, &blockMax, &srcBufferMin, nullptr) != DECODER_OK) {
      return CreateFailed(ctx, FDIERROR_MDI_FAIL);
    }
    // The output buffer is fixed at one block; a decoder never gets more.
    if (blockMax == 0 || blockMax > DECODER_BLOCK_MAX) blockMax = DECODER_BLOCK_MAX;
    ctx->cbUncompBuffer = blockMax;
    ctx->cbCompBuffer = srcBufferMin;
  }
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
  if (method != tcompTYPE_NONE) {
    uint32_t blockMax = ctx->cbUncompBuffer;
    uint32_t srcBufferMin = 0;
    int rc = CallCreate(ctx, &blockMax, &srcBufferMin, &ctx->decoderHandle);
    if (rc != DECODER_OK) {
      FreeBuffers(ctx);
      return CreateFailed(ctx, rc == DECODER_NO_MEMORY ? FDIERROR_ALLOC_FAIL : FDIERROR_MDI_FAIL);
    }
  }
  return TRUE;
}

BOOL DestroyDecoder(FdiContext* ctx) {
  const int method = Method(ctx->typeLoaded);
  if (method == tcompBAD) return TRUE;
  if (method > tcompTYPE_LZX) return Fail(ctx, FDIERROR_BAD_COMPR_TYPE);
  int rc = DECODER_OK;
  switch (method) {
    case tcompTYPE_MSZIP:
      rc = MszipDestroy(ctx->decoderHandle);
      break;
    case tcompTYPE_QUANTUM:
      rc = QuantumDestroy(ctx->decoderHandle);
      break;
    case tcompTYPE_LZX:
      rc = LzxDestroy(ctx->decoderHandle);
      break;
    default:
      break;
  }
  if (rc != DECODER_OK) return Fail(ctx, FDIERROR_MDI_FAIL);
  ctx->decoderHandle = nullptr;
  FreeBuffers(ctx);
  return TRUE;
}

BOOL ResetDecoder(FdiContext* ctx) {
  int rc = DECODER_OK;
  switch (Method(ctx->typeLoaded)) {
    case tcompTYPE_NONE:
    case tcompBAD:
      return TRUE;
    case tcompTYPE_MSZIP:
      rc = MszipReset(ctx->decoderHandle);
      break;
    case tcompTYPE_QUANTUM:
      rc = QuantumReset(ctx->decoderHandle);
      break;
    case tcompTYPE_LZX:
      rc = LzxReset(ctx->decoderHandle);
      break;
    default:
      return Fail(ctx, FDIERROR_BAD_COMPR_TYPE);
  }
  return rc == DECODER_OK ? TRUE : Fail(ctx, FDIERROR_MDI_FAIL);
}

BOOL DecodeBlock(FdiContext* ctx, uint16_t* size) {
  const uint32_t cbData = BlockCbData(ctx);
  const int method = Method(ctx->typeLoaded);
  if (method > tcompTYPE_LZX) return Fail(ctx, FDIERROR_BAD_COMPR_TYPE);
  if (method == tcompTYPE_NONE) {
    if (cbData > ctx->cbUncompBuffer) return Fail(ctx, FDIERROR_MDI_FAIL);
    std::memcpy(ctx->pbUncompressed, ctx->pbCompressed, cbData);
    *size = static_cast<uint16_t>(cbData);
    return TRUE;
  }
  uint32_t n = (method == tcompTYPE_MSZIP) ? ctx->cbUncompBuffer : *size;
  // A block larger than the output buffer cannot be decoded into it.
  if (n > ctx->cbUncompBuffer) return Fail(ctx, FDIERROR_MDI_FAIL);
  int rc = DECODER_OK;
  switch (method) {
    case tcompTYPE_MSZIP:
      rc = MszipDecompress(ctx->decoderHandle, ctx->pbCompressed, cbData, ctx->pbUncompressed, &n);
      break;
    case tcompTYPE_QUANTUM:
      rc =
          QuantumDecompress(ctx->decoderHandle, ctx->pbCompressed, cbData, ctx->pbUncompressed, &n);
      break;
    default:
      rc = LzxDecompress(ctx->decoderHandle, ctx->pbCompressed, cbData, ctx->pbUncompressed, &n);
      break;
  }
  if (rc != DECODER_OK) return Fail(ctx, FDIERROR_MDI_FAIL);
  if (n > ctx->cbUncompBuffer) return Fail(ctx, FDIERROR_MDI_FAIL);
  *size = static_cast<uint16_t>(n);
  return TRUE;
}

// LZX entry points, in the adapters' common shape (decoders/decoder_handle.h).
#include "decoders/lzx/lzx.h"

#include "decoders/decoder_handle.h"
#include "decoders/lzx/lzx_decoder.h"
#include "decoders/lzx/lzx_internal.h"

namespace {

// The decoder state with its window of windowSize bytes, or null (also for a
// window size the decoder refuses).
LzxDecoder* NewState(DecoderAlloc pfnalloc, DecoderFree pfnfree, uint32_t windowSize) {
  LzxDecoder* decoder = static_cast<LzxDecoder*>(pfnalloc(sizeof(LzxDecoder)));
  if (decoder == nullptr) return nullptr;
  // InitLzxDecoder zeroes the decoder before any check, so window is null unless it was allocated;
  // FreeLzxWindow skips a null window, so this cleanup holds for a refused window size and for a
  // failed window allocation alike.
  if (!InitLzxDecoder(decoder, windowSize, pfnalloc, pfnfree)) {
    FreeLzxWindow(decoder);
    pfnfree(decoder);
    return nullptr;
  }
  return decoder;
}

void FreeState(LzxDecoder* decoder, DecoderFree pfnfree) {
  FreeLzxWindow(decoder);
  pfnfree(decoder);
}

}  // namespace

int LzxCreate(uint32_t* blockMax, uint32_t windowSize, DecoderAlloc pfnalloc, DecoderFree pfnfree,
              uint32_t* srcBufferMin, void** handle) {
  *srcBufferMin = *blockMax + 6144;
  // The query call stops here, so windowSize is checked only by the creating call.
  if (handle == nullptr) return DECODER_OK;
  *handle = nullptr;
  DecoderHandle* h = NewDecoderHandle(pfnalloc, pfnfree, *blockMax);
  if (h == nullptr) return DECODER_NO_MEMORY;
  LzxDecoder* decoder = NewState(pfnalloc, pfnfree, windowSize);
  // The state failed (no memory, or a window size refused); the record goes back in reverse order
  // of creation.
  if (decoder == nullptr) {
    FreeDecoderHandle(h);
    return DECODER_NO_MEMORY;
  }
  return PublishDecoderHandle(h, LZX_TAG, decoder, handle);
}

int LzxDecompress(void* handle, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                  uint32_t* size) {
  DecoderHandle* h = CheckedDecoderHandle(handle, LZX_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  // Checked before decoding: with blockMax 32768, a cbUncomp of 32769 answers DECODER_TOO_LARGE
  // and leaves *size as it was.
  if (*size > h->blockMax) return DECODER_TOO_LARGE;
  LzxDecoder* decoder = static_cast<LzxDecoder*>(h->state);
  uint32_t produced = 0;
  // produced comes back as *size on success and as 0 on failure.
  const bool ok = DecodeLzxFrame(decoder, *size, source, sourceSize, destination, &produced);
  *size = produced;
  return ok ? DECODER_OK : DECODER_FAILED;
}

int LzxReset(void* handle) {
  DecoderHandle* h = CheckedDecoderHandle(handle, LZX_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  ResetLzxDecoder(static_cast<LzxDecoder*>(h->state));
  return DECODER_OK;
}

int LzxDestroy(void* handle) {
  DecoderHandle* h = CheckedDecoderHandle(handle, LZX_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  h->tag = 0;
  FreeState(static_cast<LzxDecoder*>(h->state), h->pfnfree);
  FreeDecoderHandle(h);
  return DECODER_OK;
}

// Null for anything but a live LZX handle.
LzxDecoder* LzxStateOf(void* handle) {
  DecoderHandle* h = CheckedDecoderHandle(handle, LZX_TAG);
  return h == nullptr ? nullptr : static_cast<LzxDecoder*>(h->state);
}

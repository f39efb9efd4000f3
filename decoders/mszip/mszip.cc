// MSZIP entry points, in the adapters' common shape (decoders/decoder_handle.h):
// the handle record, then the decoder record as the one further allocation,
// both made at create.
#include "decoders/mszip/mszip.h"

#include "decoders/decoder_handle.h"
#include "decoders/mszip/mszip_decoder.h"

int MszipCreate(uint32_t* blockMax, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                uint32_t* srcBufferMin, void** handle) {
  if (*blockMax == 0 || *blockMax > DECODER_BLOCK_MAX) *blockMax = DECODER_BLOCK_MAX;
  *srcBufferMin = *blockMax + 12;
  if (handle == nullptr) return DECODER_OK;
  *handle = nullptr;
  DecoderHandle* h = NewDecoderHandle(pfnalloc, pfnfree, *blockMax);
  if (h == nullptr) return DECODER_NO_MEMORY;
  MszipDecoder* decoder = CreateMszipDecoder(pfnalloc);
  if (decoder == nullptr) {
    FreeDecoderHandle(h);
    return DECODER_NO_MEMORY;
  }
  return PublishDecoderHandle(h, MSZIP_TAG, decoder, handle);
}

int MszipDecompress(void* handle, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                    uint32_t* size) {
  DecoderHandle* h = CheckedDecoderHandle(handle, MSZIP_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  if (sourceSize > h->blockMax + 12) return DECODER_TOO_LARGE;
  uint32_t produced = 0;
  if (!DecodeMszipBlock(static_cast<MszipDecoder*>(h->state), source, sourceSize, destination,
                        h->blockMax, *size, &produced))
    return DECODER_FAILED;
  *size = produced;
  return DECODER_OK;
}

// Nothing carries from one folder to the next but the caller's buffer, so a
// reset only checks the handle.
int MszipReset(void* handle) {
  return CheckedDecoderHandle(handle, MSZIP_TAG) != nullptr ? DECODER_OK : DECODER_BAD_HANDLE;
}

int MszipDestroy(void* handle) {
  DecoderHandle* h = CheckedDecoderHandle(handle, MSZIP_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  h->tag = 0;
  DestroyMszipDecoder(static_cast<MszipDecoder*>(h->state), h->pfnfree);
  FreeDecoderHandle(h);
  return DECODER_OK;
}

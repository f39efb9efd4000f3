#include "decoders/mszip/mszip.h"

#include "decoders/mszip/mszip_decoder.h"

namespace {

struct MszipHandle {
  uint32_t tag;
  DecoderFree pfnfree;
  uint32_t blockMax;
  MszipDecoder* decoder;
};

MszipHandle* Checked(void* handle) {
  MszipHandle* h = static_cast<MszipHandle*>(handle);
  return (h != nullptr && h->tag == MSZIP_TAG) ? h : nullptr;
}

}  // namespace

int MszipCreate(uint32_t* blockMax, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                uint32_t* srcBufferMin, void** handle) {
  if (*blockMax == 0 || *blockMax > DECODER_BLOCK_MAX) *blockMax = DECODER_BLOCK_MAX;
  *srcBufferMin = *blockMax + 12;
  if (handle == nullptr) return DECODER_OK;
  *handle = nullptr;
  MszipHandle* h = static_cast<MszipHandle*>(pfnalloc(sizeof(MszipHandle)));
  if (h == nullptr) return DECODER_NO_MEMORY;
  MszipDecoder* decoder = CreateMszipDecoder(pfnalloc);
  if (decoder == nullptr) {
    pfnfree(h);
    return DECODER_NO_MEMORY;
  }
  h->pfnfree = pfnfree;
  h->blockMax = *blockMax;
  h->decoder = decoder;
  h->tag = MSZIP_TAG;
  *handle = h;
  return DECODER_OK;
}

int MszipDecompress(void* handle, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                    uint32_t* size) {
  MszipHandle* h = Checked(handle);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  if (sourceSize > h->blockMax + 12) return DECODER_TOO_LARGE;
  uint16_t produced = 0;
  if (DecodeMszipBlock(h->decoder, source, sourceSize, destination, h->blockMax, *size,
                       &produced) != MSZIP_BLOCK_OK)
    return DECODER_FAILED;
  *size = produced;
  return DECODER_OK;
}

// Nothing carries from one folder to the next but the output buffer, which
// is the window itself, so a reset only checks the handle.
int MszipReset(void* handle) {
  return Checked(handle) != nullptr ? DECODER_OK : DECODER_BAD_HANDLE;
}

int MszipDestroy(void* handle) {
  MszipHandle* h = Checked(handle);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  h->tag = 0;
  DestroyMszipDecoder(h->decoder, h->pfnfree);
  h->pfnfree(h);
  return DECODER_OK;
}

// PLACEHOLDER until the MSZIP decoder lands: create/reset/destroy keep their
// contract, but decompress answers DECODER_FAILED for every block.
#include "decoders/mszip/mszip.h"

#include <cstring>

namespace {
struct MszipHandle {
  uint32_t tag;
  DecoderFree pfnfree;
  uint32_t blockMax;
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
  h->tag = MSZIP_TAG;
  h->pfnfree = pfnfree;
  h->blockMax = *blockMax;
  *handle = h;
  return DECODER_OK;
}

int MszipDecompress(void* handle, const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
  if (Checked(handle) == nullptr) return DECODER_BAD_HANDLE;
  return DECODER_FAILED;  // PLACEHOLDER: no Deflate decoding yet
}

int MszipReset(void* handle) { return Checked(handle) ? DECODER_OK : DECODER_BAD_HANDLE; }

int MszipDestroy(void* handle) {
  MszipHandle* h = Checked(handle);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  h->tag = 0;
  h->pfnfree(h);
  return DECODER_OK;
}

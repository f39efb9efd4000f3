// PLACEHOLDER until the LZX decoder lands: create/reset/destroy keep their
// contract, but decompress answers DECODER_FAILED for every frame.
#include "decoders/lzx/lzx.h"

namespace {
struct LzxHandle {
  uint32_t tag;
  DecoderAlloc pfnalloc;
  DecoderFree pfnfree;
  uint32_t blockMax;
};
LzxHandle* Checked(void* handle) {
  LzxHandle* h = static_cast<LzxHandle*>(handle);
  return (h != nullptr && h->tag == LZX_TAG) ? h : nullptr;
}
}  // namespace

int LzxCreate(uint32_t* blockMax, uint32_t windowSize, DecoderAlloc pfnalloc, DecoderFree pfnfree,
              uint32_t* srcBufferMin, void** handle) {
  *srcBufferMin = *blockMax + 6144;
  if (handle == nullptr) return DECODER_OK;
  *handle = nullptr;
  if (windowSize < 32768 || windowSize > 2097152 || (windowSize & (windowSize - 1)) != 0)
    return DECODER_NO_MEMORY;
  LzxHandle* h = static_cast<LzxHandle*>(pfnalloc(sizeof(LzxHandle)));
  if (h == nullptr) return DECODER_NO_MEMORY;
  h->tag = LZX_TAG;
  h->pfnalloc = pfnalloc;
  h->pfnfree = pfnfree;
  h->blockMax = *blockMax;
  *handle = h;
  return DECODER_OK;
}

int LzxDecompress(void* handle, const uint8_t*, uint32_t, uint8_t*, uint32_t* size) {
  if (Checked(handle) == nullptr) return DECODER_BAD_HANDLE;
  *size = 0;
  return DECODER_FAILED;  // PLACEHOLDER: no LZX decoding yet
}

int LzxReset(void* handle) { return Checked(handle) ? DECODER_OK : DECODER_BAD_HANDLE; }

int LzxDestroy(void* handle) {
  LzxHandle* h = Checked(handle);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  h->tag = 0;
  h->pfnfree(h);
  return DECODER_OK;
}

// LZX entry points: a tagged handle around a separately allocated LzxDecoder.
#include "decoders/lzx/lzx.h"

#include "decoders/lzx/lzx_decoder.h"

namespace {

struct LzxHandle {
  uint32_t tag;
  DecoderAlloc pfnalloc;
  DecoderFree pfnfree;
  uint32_t blockMax;
  LzxDecoder* decoder;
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
  LzxHandle* h = static_cast<LzxHandle*>(pfnalloc(sizeof(LzxHandle)));
  if (h == nullptr) return DECODER_NO_MEMORY;
  LzxDecoder* decoder = static_cast<LzxDecoder*>(pfnalloc(sizeof(LzxDecoder)));
  if (decoder == nullptr) {
    pfnfree(h);
    return DECODER_NO_MEMORY;
  }
  h->pfnalloc = pfnalloc;
  h->pfnfree = pfnfree;
  h->blockMax = *blockMax;
  h->decoder = decoder;
  h->tag = LZX_TAG;
  if (!InitLzxDecoder(decoder, windowSize, pfnalloc, pfnfree)) {
    FreeLzxWindow(decoder);
    h->tag = 0;
    pfnfree(decoder);
    pfnfree(h);
    return DECODER_NO_MEMORY;
  }
  *handle = h;
  return DECODER_OK;
}

int LzxDecompress(void* handle, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                  uint32_t* size) {
  LzxHandle* h = Checked(handle);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  if (*size > h->blockMax) return DECODER_TOO_LARGE;
  uint32_t produced = 0;
  const int failed =
      DecodeLzxFrame(h->decoder, *size, source, sourceSize, destination, *size, &produced);
  *size = produced;
  return failed ? DECODER_FAILED : DECODER_OK;
}

int LzxReset(void* handle) {
  LzxHandle* h = Checked(handle);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  ResetLzxDecoder(h->decoder);
  return DECODER_OK;
}

int LzxDestroy(void* handle) {
  LzxHandle* h = Checked(handle);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  FreeLzxWindow(h->decoder);
  h->tag = 0;
  h->pfnfree(h->decoder);
  h->pfnfree(h);
  return DECODER_OK;
}

// Quantum entry points, in the adapters' common shape (decoders/decoder_handle.h).
#include "decoders/quantum/quantum.h"

#include <cstring>

#include "decoders/decoder_handle.h"
#include "decoders/quantum/quantum_decoder.h"

namespace {

// The decoder state with its window of 2^windowBits bytes, or null.
QuantumDecoder* NewState(DecoderAlloc pfnalloc, DecoderFree pfnfree, int windowBits) {
  QuantumDecoder* d = static_cast<QuantumDecoder*>(pfnalloc(sizeof(QuantumDecoder)));
  if (d == nullptr) return nullptr;
  memset(d, 0, sizeof(*d));
  d->pfnalloc = pfnalloc;
  d->pfnfree = pfnfree;
  if (InitQuantumDecoder(d, windowBits) != 0) {
    pfnfree(d);
    return nullptr;
  }
  return d;
}

void FreeState(QuantumDecoder* d, DecoderFree pfnfree) {
  ReleaseQuantumDecoder(d);
  pfnfree(d);
}

}  // namespace

int QuantumCreate(uint32_t* blockMax, int windowBits, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                  uint32_t* srcBufferMin, void** handle) {
  if (windowBits < QUANTUM_MIN_WINDOW_BITS || windowBits > QUANTUM_MAX_WINDOW_BITS) {
    return DECODER_BAD_CONFIG;
  }
  if (*blockMax == 0 || *blockMax > DECODER_BLOCK_MAX) *blockMax = DECODER_BLOCK_MAX;
  *srcBufferMin = *blockMax + 10240;
  if (handle == nullptr) return DECODER_OK;
  *handle = nullptr;
  DecoderHandle* h = NewDecoderHandle(pfnalloc, pfnfree, *blockMax);
  if (h == nullptr) return DECODER_NO_MEMORY;
  QuantumDecoder* d = NewState(pfnalloc, pfnfree, windowBits);
  if (d == nullptr) {
    FreeDecoderHandle(h);
    return DECODER_NO_MEMORY;
  }
  return PublishDecoderHandle(h, QUANTUM_TAG, d, handle);
}

int QuantumDecompress(void* handle, const uint8_t* source, uint32_t sourceSize,
                      uint8_t* destination, uint32_t* size) {
  DecoderHandle* h = CheckedDecoderHandle(handle, QUANTUM_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  if (*size > h->blockMax) return DECODER_TOO_LARGE;
  QuantumDecoder* d = static_cast<QuantumDecoder*>(h->state);
  if (DecodeQuantumBlock(d, source, sourceSize, destination, static_cast<uint16_t>(*size)) != 0) {
    return DECODER_FAILED;
  }
  return DECODER_OK;
}

int QuantumReset(void* handle) {
  DecoderHandle* h = CheckedDecoderHandle(handle, QUANTUM_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  ResetQuantumDecoder(static_cast<QuantumDecoder*>(h->state));
  return DECODER_OK;
}

int QuantumDestroy(void* handle) {
  DecoderHandle* h = CheckedDecoderHandle(handle, QUANTUM_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  h->tag = 0;
  FreeState(static_cast<QuantumDecoder*>(h->state), h->pfnfree);
  FreeDecoderHandle(h);
  return DECODER_OK;
}

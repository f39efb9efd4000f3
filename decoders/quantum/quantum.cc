// Quantum entry points: the handle is the QuantumDecoder record itself, whose
// leading fields are the tag, the allocator pair and blockMax.
#include "decoders/quantum/quantum.h"

#include <cstring>

#include "decoders/quantum/quantum_decoder.h"

namespace {
QuantumDecoder* Checked(void* handle) {
  QuantumDecoder* d = static_cast<QuantumDecoder*>(handle);
  return (d != nullptr && d->tag == QUANTUM_TAG) ? d : nullptr;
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
  QuantumDecoder* d = static_cast<QuantumDecoder*>(pfnalloc(sizeof(QuantumDecoder)));
  if (d == nullptr) return DECODER_NO_MEMORY;
  memset(d, 0, sizeof(*d));
  d->pfnalloc = pfnalloc;
  d->pfnfree = pfnfree;
  d->blockMax = *blockMax;
  d->tag = QUANTUM_TAG;
  if (InitQuantumDecoder(d, windowBits) != 0) {
    d->tag = 0;
    pfnfree(d);
    return DECODER_NO_MEMORY;
  }
  *handle = d;
  return DECODER_OK;
}

int QuantumDecompress(void* handle, const uint8_t* source, uint32_t sourceSize,
                      uint8_t* destination, uint32_t* size) {
  QuantumDecoder* d = Checked(handle);
  if (d == nullptr) return DECODER_BAD_HANDLE;
  if (*size > d->blockMax) return DECODER_TOO_LARGE;
  if (DecodeQuantumBlock(d, source, sourceSize, destination, static_cast<uint16_t>(*size)) != 0) {
    return DECODER_FAILED;
  }
  return DECODER_OK;
}

int QuantumReset(void* handle) {
  QuantumDecoder* d = Checked(handle);
  if (d == nullptr) return DECODER_BAD_HANDLE;
  ResetQuantumDecoder(d);
  return DECODER_OK;
}

int QuantumDestroy(void* handle) {
  QuantumDecoder* d = Checked(handle);
  if (d == nullptr) return DECODER_BAD_HANDLE;
  ReleaseQuantumDecoder(d);
  d->tag = 0;
  d->pfnfree(d);
  return DECODER_OK;
}

// PLACEHOLDER until the Quantum decoder lands: create/reset/destroy keep their
// contract, but decompress answers DECODER_FAILED for every block.
#include "decoders/quantum/quantum.h"

namespace {
struct QuantumHandle {
  uint32_t tag;
  DecoderAlloc pfnalloc;
  DecoderFree pfnfree;
  uint32_t blockMax;
};
QuantumHandle* Checked(void* handle) {
  QuantumHandle* h = static_cast<QuantumHandle*>(handle);
  return (h != nullptr && h->tag == QUANTUM_TAG) ? h : nullptr;
}
}  // namespace

int QuantumCreate(uint32_t* blockMax, int windowBits, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                  uint32_t* srcBufferMin, void** handle) {
  if (windowBits < 10 || windowBits > 21) return DECODER_BAD_CONFIG;
  if (*blockMax == 0 || *blockMax > DECODER_BLOCK_MAX) *blockMax = DECODER_BLOCK_MAX;
  *srcBufferMin = *blockMax + 10240;
  if (handle == nullptr) return DECODER_OK;
  *handle = nullptr;
  QuantumHandle* h = static_cast<QuantumHandle*>(pfnalloc(sizeof(QuantumHandle)));
  if (h == nullptr) return DECODER_NO_MEMORY;
  h->tag = QUANTUM_TAG;
  h->pfnalloc = pfnalloc;
  h->pfnfree = pfnfree;
  h->blockMax = *blockMax;
  *handle = h;
  return DECODER_OK;
}

int QuantumDecompress(void* handle, const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
  if (Checked(handle) == nullptr) return DECODER_BAD_HANDLE;
  return DECODER_FAILED;  // PLACEHOLDER: no Quantum decoding yet
}

int QuantumReset(void* handle) { return Checked(handle) ? DECODER_OK : DECODER_BAD_HANDLE; }

int QuantumDestroy(void* handle) {
  QuantumHandle* h = Checked(handle);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  h->tag = 0;
  h->pfnfree(h);
  return DECODER_OK;
}

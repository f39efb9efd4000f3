// Quantum entry points, in the adapters' common shape (decoders/decoder_handle.h):
// the handle record, then the decoder state (one allocation made at create,
// which allocates the window itself); tag check, argument checks, work.
#include "decoders/quantum/quantum.h"

#include "decoders/decoder_handle.h"
#include "decoders/quantum/quantum_decoder.h"

namespace {

// The decoder state with its window of 2^windowBits bytes, or null.
QuantumDecoder* NewState(DecoderAlloc pfnalloc, DecoderFree pfnfree, int windowBits) {
  QuantumDecoder* decoder = static_cast<QuantumDecoder*>(pfnalloc(sizeof(QuantumDecoder)));
  if (decoder == nullptr) return nullptr;
  if (!InitQuantumDecoder(decoder, windowBits, pfnalloc)) {
    pfnfree(decoder);
    return nullptr;
  }
  return decoder;
}

void FreeState(QuantumDecoder* decoder, DecoderFree pfnfree) {
  ReleaseQuantumDecoder(decoder, pfnfree);
  pfnfree(decoder);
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
  QuantumDecoder* decoder = NewState(pfnalloc, pfnfree, windowBits);
  if (decoder == nullptr) {
    FreeDecoderHandle(h);
    return DECODER_NO_MEMORY;
  }
  return PublishDecoderHandle(h, QUANTUM_TAG, decoder, handle);
}

int QuantumDecompress(void* handle, const uint8_t* source, uint32_t sourceSize,
                      uint8_t* destination, uint32_t* size) {
  DecoderHandle* h = CheckedDecoderHandle(handle, QUANTUM_TAG);
  if (h == nullptr) return DECODER_BAD_HANDLE;
  if (*size > h->blockMax) return DECODER_TOO_LARGE;
  QuantumDecoder* decoder = static_cast<QuantumDecoder*>(h->state);
  if (DecodeQuantumBlock(decoder, source, sourceSize, destination, static_cast<uint16_t>(*size)) !=
      QUANTUM_BLOCK_OK) {
    return DECODER_FAILED;
  }
  return DECODER_OK;
}

// A new folder: fresh models and position; the window keeps its bytes.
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

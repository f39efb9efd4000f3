// The handle record the three method adapters (mszip.cc, quantum.cc, lzx.cc)
// share; internal to them, not part of the engine's contract.
//
// Every adapter follows one pattern:
//   create   the query part (sizes, configuration check) answers first; the
//            creating call then allocates the handle record, makes the
//            method's state (a separate allocation, with whatever it
//            allocates itself) through the same allocator pair, and only then
//            sets the tag and hands the handle out. A failure releases what
//            was made, in reverse order, and answers DECODER_NO_MEMORY.
//   others   look the handle up by its tag (DECODER_BAD_HANDLE otherwise).
//   destroy  clears the tag, releases the state, then the record.
#ifndef DECODERS_DECODER_HANDLE_H_
#define DECODERS_DECODER_HANDLE_H_

#include <cstdint>

#include "decoders/decoder.h"

struct DecoderHandle {
  uint32_t tag;  // the method's tag while the handle is live, 0 otherwise
  DecoderAlloc pfnalloc;
  DecoderFree pfnfree;
  uint32_t blockMax;
  void* state;  // the method's decoder state
};

// A record with the allocator pair and blockMax set, no tag and no state yet;
// null when the allocation fails.
inline DecoderHandle* NewDecoderHandle(DecoderAlloc pfnalloc, DecoderFree pfnfree,
                                       uint32_t blockMax) {
  DecoderHandle* h = static_cast<DecoderHandle*>(pfnalloc(sizeof(DecoderHandle)));
  if (h == nullptr) return nullptr;
  h->tag = 0;
  h->pfnalloc = pfnalloc;
  h->pfnfree = pfnfree;
  h->blockMax = blockMax;
  h->state = nullptr;
  return h;
}

// Completes a creating call: the handle becomes live and is handed out.
inline int PublishDecoderHandle(DecoderHandle* h, uint32_t tag, void* state, void** handle) {
  h->state = state;
  h->tag = tag;
  *handle = h;
  return DECODER_OK;
}

// The live handle of the method with this tag, or null.
inline DecoderHandle* CheckedDecoderHandle(void* handle, uint32_t tag) {
  DecoderHandle* h = static_cast<DecoderHandle*>(handle);
  return (h != nullptr && h->tag == tag) ? h : nullptr;
}

// Clears the tag and frees the record (its state must be released first).
inline void FreeDecoderHandle(DecoderHandle* h) {
  h->tag = 0;
  h->pfnfree(h);
}

#endif  // DECODERS_DECODER_HANDLE_H_

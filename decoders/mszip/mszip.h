// MSZIP decompressor: the entry points the cabinet engine calls (see
// decoders/decoder.h for the shape all methods share).
//
// One call decodes one CFDATA payload: "CK" followed by a raw Deflate stream
// of at most 32768 output bytes. The caller's output buffer is the history
// window: it must be the same buffer, untouched between calls, for every
// block of a folder and from one folder to the next. A match that reaches
// back before the first byte of a call reads the buffer's bytes from the
// call before at the same offsets; before a folder's first byte those are
// zeros in a buffer the caller cleared, and after a reset the previous
// folder's bytes. A call writes no byte of the buffer beyond those it
// produces.
#ifndef DECODERS_MSZIP_MSZIP_H_
#define DECODERS_MSZIP_MSZIP_H_

#include <cstdint>

#include "decoders/decoder.h"

enum : uint32_t { MSZIP_TAG = 0x4349444D };  // "MDIC" in memory order

// blockMax: in, the output buffer's size; 0 or above 32768 becomes 32768.
// srcBufferMin: out, blockMax + 12. handle null: only the sizes are
// answered, nothing is allocated.
int MszipCreate(uint32_t* blockMax, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                uint32_t* srcBufferMin, void** handle);
// sourceSize: at most blockMax + 12 (else DECODER_TOO_LARGE). size: in, the
// output capacity (the engine gives its whole buffer, capped at blockMax);
// out, the bytes produced. DECODER_FAILED for bad data.
int MszipDecompress(void* handle, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                    uint32_t* size);
// Starts a new folder: nothing carries over but the caller's buffer.
int MszipReset(void* handle);
int MszipDestroy(void* handle);

#endif  // DECODERS_MSZIP_MSZIP_H_

// MSZIP decompressor entry points: one CFDATA payload ("CK" + a raw Deflate
// stream) per call. The caller's 32 KB output buffer is the history window, so
// it must be the same buffer, untouched between calls, for every block of a
// folder.
#ifndef DECODERS_MSZIP_MSZIP_H_
#define DECODERS_MSZIP_MSZIP_H_

#include <cstdint>

#include "decoders/decoder.h"

enum : uint32_t { MSZIP_TAG = 0x4349444D };  // "MDIC" in memory order

// blockMax: 0 or above 32768 becomes 32768. srcBufferMin = blockMax + 12.
// handle null: query only.
int MszipCreate(uint32_t* blockMax, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                uint32_t* srcBufferMin, void** handle);
// size: in, the output capacity (32768); out, the bytes produced.
int MszipDecompress(void* handle, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                    uint32_t* size);
int MszipReset(void* handle);
int MszipDestroy(void* handle);

#endif  // DECODERS_MSZIP_MSZIP_H_

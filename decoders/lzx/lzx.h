// LZX decompressor entry points: one CFDATA block is one frame. The window
// (windowSize bytes, a power of two from 32 KB to 2 MB) lives in the decoder
// and carries across the frames of a folder; reset starts a new folder.
#ifndef DECODERS_LZX_LZX_H_
#define DECODERS_LZX_LZX_H_

#include <cstdint>

#include "decoders/decoder.h"

enum : uint32_t { LZX_TAG = 0x4349444C };  // "LDIC" in memory order

// blockMax is kept as asked. srcBufferMin = blockMax + 6144. A window size
// that is not a power of two from 32768 to 2097152 fails the creating call
// with DECODER_NO_MEMORY.
int LzxCreate(uint32_t* blockMax, uint32_t windowSize, DecoderAlloc pfnalloc, DecoderFree pfnfree,
              uint32_t* srcBufferMin, void** handle);
// Decodes the next frame of the folder from sourceSize bytes at source.
// size: in, the frame's cbUncomp (above blockMax: DECODER_TOO_LARGE); exactly
// that many bytes are written to destination, never more. Out, the bytes
// produced: *size on success, 0 on failure (DECODER_FAILED).
int LzxDecompress(void* handle, const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                  uint32_t* size);
int LzxReset(void* handle);
int LzxDestroy(void* handle);

#endif  // DECODERS_LZX_LZX_H_

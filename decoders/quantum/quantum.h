// Quantum decompressor entry points: one CFDATA block per call, decoding
// exactly the block's cbUncomp bytes. The LZ window (2^windowBits bytes,
// windowBits 10..21) lives in the decoder and carries across the blocks of a
// folder; reset starts a new folder.
#ifndef DECODERS_QUANTUM_QUANTUM_H_
#define DECODERS_QUANTUM_QUANTUM_H_

#include <cstdint>

#include "decoders/decoder.h"

enum : uint32_t { QUANTUM_TAG = 0x43494451 };  // "QDIC" in memory order

// windowBits outside 10..21: DECODER_BAD_CONFIG, also for the query call.
// blockMax: 0 or above 32768 becomes 32768. srcBufferMin = blockMax + 10240.
int QuantumCreate(uint32_t* blockMax, int windowBits, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                  uint32_t* srcBufferMin, void** handle);
// size: in, the block's cbUncomp; left unchanged on return.
int QuantumDecompress(void* handle, const uint8_t* source, uint32_t sourceSize,
                      uint8_t* destination, uint32_t* size);
int QuantumReset(void* handle);
int QuantumDestroy(void* handle);

#endif  // DECODERS_QUANTUM_QUANTUM_H_

// Quantum decompressor: the four entry points the cabinet engine calls for a
// folder of compression type 2 (the results and the handle's shape are those
// of decoders/decoder.h).
//
// A decoder holds a window of 2^windowBits bytes that carries over from one
// data block to the next within a folder, so a match may copy bytes decoded
// by earlier blocks. Each call decodes one data block into exactly its
// uncompressed size. Reset starts a new folder: decoding restarts at the
// window's first byte with fresh models, but the window keeps its contents, so
// a match reaching before the new folder's first byte reads the previous
// folder's bytes there. Before the first reset such a match reads zeros.
#ifndef DECODERS_QUANTUM_QUANTUM_H_
#define DECODERS_QUANTUM_QUANTUM_H_

#include <cstdint>

#include "decoders/decoder.h"

enum : uint32_t { QUANTUM_TAG = 0x43494451 };  // "QDIC" in memory order

// windowBits outside 10..21: DECODER_BAD_CONFIG, also for the query call
// (handle null), which allocates nothing. blockMax: 0 or above 32768 becomes
// 32768. srcBufferMin = blockMax + 10240. Allocates the handle, the decoder
// state and the window through pfnalloc; DECODER_NO_MEMORY when one fails
// (what was allocated is freed and *handle is null).
int QuantumCreate(uint32_t* blockMax, int windowBits, DecoderAlloc pfnalloc, DecoderFree pfnfree,
                  uint32_t* srcBufferMin, void** handle);
// Decodes the sourceSize bytes at source into exactly *size bytes at
// destination (*size is the block's uncompressed size, left unchanged).
// DECODER_TOO_LARGE when *size exceeds blockMax; DECODER_FAILED when the data
// needs a bit after its last byte or holds a match longer than the output
// still to be produced (bytes decoded before the fault stay in destination).
int QuantumDecompress(void* handle, const uint8_t* source, uint32_t sourceSize,
                      uint8_t* destination, uint32_t* size);
int QuantumReset(void* handle);
int QuantumDestroy(void* handle);

#endif  // DECODERS_QUANTUM_QUANTUM_H_

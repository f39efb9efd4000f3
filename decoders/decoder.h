// What every decompressor offers the cabinet engine.
//
// Each method (MSZIP, Quantum, LZX) exposes four entry points: create,
// decompress, reset and destroy. All of them answer one of the DECODER_*
// results below (0 is success). A handle is a record that begins with a
// 32-bit tag naming its method; every entry point but create checks the tag
// and answers DECODER_BAD_HANDLE on a mismatch, and destroy clears it.
//
// create is called twice by the engine: first with a null handle pointer to
// learn the sizes (nothing is allocated), then to create. All memory comes
// from the allocator pair handed to create, never while a block is decoded.
#ifndef DECODERS_DECODER_H_
#define DECODERS_DECODER_H_

#include <cstdint>

enum {
  DECODER_OK = 0,
  DECODER_NO_MEMORY = 1,
  DECODER_BAD_HANDLE = 2,
  DECODER_TOO_LARGE = 3,
  DECODER_FAILED = 4,
  DECODER_BAD_CONFIG = 5,
};

// Same shapes as the engine's allocation callbacks.
typedef void* (*DecoderAlloc)(uint32_t cb);
typedef void (*DecoderFree)(void* pv);

// The block size the engine always asks for, and the size of its output buffer.
enum { DECODER_BLOCK_MAX = 32768 };

// The engine's compressed buffer always has this many bytes after the data it
// hands to decompress, and they are zero: a decoder whose bit reader runs a
// few bytes ahead of the data reads zeros there, never memory outside the
// buffer. Decoders must still bound what they consume by sourceSize.
enum { DECODER_INPUT_SLACK = 16 };

#endif  // DECODERS_DECODER_H_

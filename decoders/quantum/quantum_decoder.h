// The Quantum decoder's state and the four operations its entry points
// (quantum.cc) use. Not for other modules: they use decoders/quantum/quantum.h.
//
// Entropy layer: a bit input over one data block, a 16-bit arithmetic decoder
// (low/high/code registers) and adaptive frequency models (QuantumModel) that
// grow a decoded symbol by 8 and rescale when their total passes 3800.
// LZ layer: a 2^windowBits-byte window, literal and match tokens chosen by a
// 7-symbol selector model, length and position slots with raw extra bits.
//
// Each data block starts a fresh bit input and arithmetic decoder; window,
// totalPos and models carry over until ResetQuantumDecoder. Nothing is
// allocated while decoding.
#ifndef DECODERS_QUANTUM_QUANTUM_DECODER_H_
#define DECODERS_QUANTUM_QUANTUM_DECODER_H_

#include <cstdint>

#include "decoders/decoder.h"

enum {
  QUANTUM_MIN_WINDOW_BITS = 10,
  QUANTUM_MAX_WINDOW_BITS = 21,
  QUANTUM_MAX_MODEL_SYMBOLS = 64,
  // Room for a model's cumulative values: the symbols, the terminating 0 and
  // zeros up to a whole number of groups of eight.
  QUANTUM_MODEL_SLOTS = 72,
  QUANTUM_RESCALE_LIMIT = 3800,
};

// An adaptive model of symbolCount symbols, kept ordered so that the symbols
// found most often come first. cumFreq[i] is the sum of the frequencies of
// items i to symbolCount - 1, so cumFreq[0] is the total (never above 3808);
// cumFreq[symbolCount] and every value after it are 0. The values are 16-bit
// so that the search compares eight of them at a time.
struct QuantumModel {
  uint16_t cumFreq[QUANTUM_MODEL_SLOTS];
  uint8_t symbol[QUANTUM_MAX_MODEL_SYMBOLS];
  int32_t symbolCount;
  int32_t rescalesLeft;  // rescales left before the next reordering
};

struct QuantumDecoder {
  // Bit input of the current data block. bits holds the next bitCount bits of
  // the stream, the next one in bit 63, and zeros below them. Past the
  // block's last byte the input supplies zero bits; padBits counts those
  // among the lowest of bitCount, so once bitCount < padBits a bit after the
  // last byte has been taken: the input is exhausted.
  uint64_t bits;
  int32_t bitCount;
  int32_t padBits;
  const uint8_t* input;  // next byte to load
  const uint8_t* inputEnd;
  const uint8_t* inputStart;

  // Arithmetic decoder registers (16-bit values).
  uint32_t low;
  uint32_t high;
  uint32_t code;

  uint8_t* window;  // windowSize bytes, from the engine's allocator
  uint32_t windowSize;
  uint32_t windowMask;
  uint32_t totalPos;  // bytes decoded since creation or the last reset

  QuantumModel selectorModel;
  QuantumModel literalModels[4];  // literals 0-63, 64-127, 128-191, 192-255
  QuantumModel lengthModel;
  QuantumModel matchPositionModel;   // matches of a coded length
  QuantumModel match3PositionModel;  // matches of length 3
  QuantumModel match4PositionModel;  // matches of length 4
};

enum QuantumBlockResult {
  QUANTUM_BLOCK_OK,
  QUANTUM_BLOCK_INPUT_EXHAUSTED,  // a bit was needed after the data's last byte
  QUANTUM_BLOCK_MATCH_TOO_LONG,   // a match longer than the output left
};

// Allocates the window (zero-filled) through pfnalloc and sets up the models
// for windowBits 10..21; false when the allocation fails.
bool InitQuantumDecoder(QuantumDecoder* decoder, int windowBits, DecoderAlloc pfnalloc);
// Decodes one data block of dataLength bytes into exactly outputLength bytes.
// On failure the tokens before the faulty one, and a faulty literal, stay
// written to output and window; a match too long writes nothing.
QuantumBlockResult DecodeQuantumBlock(QuantumDecoder* decoder, const uint8_t* data,
                                      uint32_t dataLength, uint8_t* output, uint16_t outputLength);
// A new folder: totalPos 0, fresh models; the window keeps its bytes.
void ResetQuantumDecoder(QuantumDecoder* decoder);
void ReleaseQuantumDecoder(QuantumDecoder* decoder, DecoderFree pfnfree);

#endif  // DECODERS_QUANTUM_QUANTUM_DECODER_H_

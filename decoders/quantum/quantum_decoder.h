// Quantum decoder state and algorithm.
//
// Entropy layer: a bit input over one data block, a 16-bit arithmetic decoder
// (low/high/code registers) and adaptive frequency models (QuantumModel) that
// grow a decoded symbol by 8 and rescale when their total passes 3800.
// LZ layer: a 2^windowBits-byte window, literal and match tokens chosen by a
// 7-symbol selector model, length and position slots with raw extra bits.
//
// The decoder record is also the entry points' handle: it begins with the
// handle fields (tag, allocator pair, blockMax). Each data block starts a
// fresh bit stream and arithmetic decoder; window, totalPos and models carry
// over until ResetQuantumDecoder. The window is zero-filled when allocated, so
// a distance reaching before the first decoded byte reads zeros, never stale
// memory. Nothing is allocated while decoding.
#ifndef DECODERS_QUANTUM_QUANTUM_DECODER_H_
#define DECODERS_QUANTUM_QUANTUM_DECODER_H_

#include <cstdint>

#include "decoders/decoder.h"

enum {
  QUANTUM_MIN_WINDOW_BITS = 10,
  QUANTUM_MAX_WINDOW_BITS = 21,
  QUANTUM_MAX_MODEL_SYMBOLS = 64,
  QUANTUM_LENGTH_SLOTS = 27,
  QUANTUM_POSITION_SLOTS = 42,
  QUANTUM_RESCALE_LIMIT = 3800,
};

struct QuantumModelItem {
  uint32_t cumFreq;  // sum of the frequencies of this item and all after it
  uint32_t symbol;
};

struct QuantumModel {
  int32_t symbolCount;
  int32_t rescalesLeft;  // rescales left before the next reordering
  QuantumModelItem items[QUANTUM_MAX_MODEL_SYMBOLS + 1];  // items[symbolCount] ends with 0
};

struct QuantumDecoder {
  // Handle fields, owned by the entry points.
  uint32_t tag;
  DecoderAlloc pfnalloc;
  DecoderFree pfnfree;
  uint32_t blockMax;

  // Bit input of the current data block.
  int32_t bitsLeft;
  uint32_t currentByte;
  uint32_t inputExhausted;
  uint32_t inputLeft;
  const uint8_t* input;

  uint32_t lengthBase[QUANTUM_LENGTH_SLOTS];
  uint32_t positionBase[QUANTUM_POSITION_SLOTS];

  // Arithmetic decoder registers.
  uint16_t low;
  uint16_t high;
  uint16_t code;

  uint8_t* window;
  uint8_t* windowEnd;
  uint8_t* windowPos;  // == window + (totalPos & windowMask)
  uint32_t totalPos;   // bytes decoded since creation or the last reset
  uint32_t windowMask;
  uint32_t windowSize;

  uint16_t outLeft;
  uint8_t* outPos;
  uint32_t matchError;
  uint8_t windowBits;

  QuantumModel selectorModel;
  QuantumModel literalModels[4];
  QuantumModel lengthModel;
  QuantumModel matchPositionModel;
  QuantumModel match3PositionModel;
  QuantumModel match4PositionModel;
};

// Extra raw bits of each length slot and each position slot.
extern const uint8_t kQuantumLengthExtraBits[QUANTUM_LENGTH_SLOTS];
extern const uint8_t kQuantumPositionExtraBits[QUANTUM_POSITION_SLOTS];

// Entropy layer.
uint32_t ReadBit(QuantumDecoder* decoder);
uint32_t ReadRawBits(QuantumDecoder* decoder, int n);  // n 0..19, first bit most significant
void StartArithDecoder(QuantumDecoder* decoder);
int DecodeSymbol(QuantumDecoder* decoder, QuantumModel* model);
void InitModel(QuantumModel* model, int n);
void RescaleModel(QuantumModel* model);

// Number of symbols of the three position models for a window size.
int QuantumPositionSlotCount(uint32_t windowSize, uint32_t baseLimit);

// LZ layer. pfnalloc/pfnfree must be set before InitQuantumDecoder, which
// returns 0, or 1 when the window cannot be allocated.
int InitQuantumDecoder(QuantumDecoder* decoder, int windowBits);
void InitQuantumTables(QuantumDecoder* decoder);
// Decodes exactly outputLength bytes; 0 on success, 1 on bad data (input
// exhausted or a match longer than the output left).
int DecodeQuantumBlock(QuantumDecoder* decoder, const uint8_t* data, uint32_t dataLength,
                       uint8_t* output, uint16_t outputLength);
void ResetQuantumDecoder(QuantumDecoder* decoder);
void ReleaseQuantumDecoder(QuantumDecoder* decoder);

#endif  // DECODERS_QUANTUM_QUANTUM_DECODER_H_

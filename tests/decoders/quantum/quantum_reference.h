// Test-only: the plain Quantum decoder as it stood before the decoder was
// made faster, kept unchanged apart from its names so that the fuzz target
// and the tests can run the same input through both and compare every byte.
// Never linked into the program.
//
// It takes one bit at a time, searches each model item by item and narrows
// the interval with three divisions per symbol. Each data block starts a
// fresh bit stream and arithmetic decoder; window, totalPos and models carry
// over until Reset. The window is zero-filled when allocated.
#ifndef TESTS_DECODERS_QUANTUM_QUANTUM_REFERENCE_H_
#define TESTS_DECODERS_QUANTUM_QUANTUM_REFERENCE_H_

#include <cstdint>

namespace qtmref {

enum {
  kLengthSlots = 27,
  kPositionSlots = 42,
  kMaxModelSymbols = 64,
  kRescaleLimit = 3800,
};

struct ModelItem {
  uint32_t cumFreq;  // sum of the frequencies of this item and all after it
  uint32_t symbol;
};

struct Model {
  int32_t symbolCount;
  int32_t rescalesLeft;                   // rescales left before the next reordering
  ModelItem items[kMaxModelSymbols + 1];  // items[symbolCount] ends with 0
};

typedef void* (*Alloc)(uint32_t cb);
typedef void (*Free)(void* pv);

struct Decoder {
  Alloc pfnalloc;  // set before Init
  Free pfnfree;

  int32_t bitsLeft;
  uint32_t currentByte;
  uint32_t inputExhausted;
  uint32_t inputLeft;
  const uint8_t* input;

  uint32_t lengthBase[kLengthSlots];
  uint32_t positionBase[kPositionSlots];

  uint16_t low;
  uint16_t high;
  uint16_t code;

  uint8_t* window;
  uint8_t* windowEnd;
  uint8_t* windowPos;  // == window + (totalPos & windowMask)
  uint32_t totalPos;
  uint32_t windowMask;
  uint32_t windowSize;

  uint16_t outLeft;
  uint8_t* outPos;
  uint32_t matchError;
  uint8_t windowBits;

  Model selectorModel;
  Model literalModels[4];
  Model lengthModel;
  Model matchPositionModel;
  Model match3PositionModel;
  Model match4PositionModel;
};

// windowBits 10..21; false when the window cannot be allocated.
bool Init(Decoder* decoder, int windowBits);
// Decodes exactly outputLength bytes; 0 on success, 1 on bad data.
int DecodeBlock(Decoder* decoder, const uint8_t* data, uint32_t dataLength, uint8_t* output,
                uint16_t outputLength);
void Reset(Decoder* decoder);
void Release(Decoder* decoder);

// The entropy layer, for symbol-level comparisons.
void StartArithDecoder(Decoder* decoder);
int DecodeSymbol(Decoder* decoder, Model* model);
void InitModel(Model* model, int n);

}  // namespace qtmref

#endif  // TESTS_DECODERS_QUANTUM_QUANTUM_REFERENCE_H_

// For tests only (unit tests, fuzz target, benchmark): the Quantum decoder's
// entropy layer and tables, one step at a time. The program uses
// decoders/quantum/quantum.h.
#ifndef DECODERS_QUANTUM_QUANTUM_INTERNAL_H_
#define DECODERS_QUANTUM_QUANTUM_INTERNAL_H_

#include <cstdint>

#include "decoders/quantum/quantum_decoder.h"

enum { QUANTUM_LENGTH_SLOTS = 27, QUANTUM_POSITION_SLOTS = 42 };

// Base (length less 5, distance less 1) and extra raw bits of each slot.
extern const uint32_t kQuantumLengthBase[QUANTUM_LENGTH_SLOTS];
extern const uint8_t kQuantumLengthExtraBits[QUANTUM_LENGTH_SLOTS];
extern const uint32_t kQuantumPositionBase[QUANTUM_POSITION_SLOTS];
extern const uint8_t kQuantumPositionExtraBits[QUANTUM_POSITION_SLOTS];

// Sets the bit input over size bytes and starts the arithmetic decoder on
// their first 16 bits, as at the start of a data block.
void StartQuantumInput(QuantumDecoder* decoder, const uint8_t* data, uint32_t size);
// n 0..19 raw bits, the first one most significant.
uint32_t ReadRawBits(QuantumDecoder* decoder, int n);
// The item search the decoder uses (SSE2 where available), or its plain form.
enum QuantumSearch { QUANTUM_SEARCH_VECTOR, QUANTUM_SEARCH_PLAIN };
// One symbol; a model of up to 8 symbols is searched as the selector model
// is, any other as a literal model is.
int DecodeSymbol(QuantumDecoder* decoder, QuantumModel* model,
                 QuantumSearch search = QUANTUM_SEARCH_VECTOR);
// Bits taken from the input since StartQuantumInput (the first 16 included),
// and whether one of them lay after the last byte.
uint32_t QuantumBitsTaken(const QuantumDecoder* decoder);
bool QuantumInputExhausted(const QuantumDecoder* decoder);

void InitModel(QuantumModel* model, int n);
void RescaleModel(QuantumModel* model);
// Slots whose base lies below both the window size and baseLimit: the
// number of symbols of a position model.
int QuantumPositionSlotCount(uint32_t windowSize, uint32_t baseLimit);

#endif  // DECODERS_QUANTUM_QUANTUM_INTERNAL_H_

/*
 * Decodes Quantum blocks bit by bit to serve as a reference for the main decoder. DecodeBlock
 * points the bit input at one block, fills the 16-bit code register, then calls DecodeQuantumToken
 * until the output is full or the input runs out. Each token decodes a selector, then a literal or
 * a match length and position, through DecodeSymbol, which adapts the model and renormalises. Init
 * allocates the window and builds tables and models, Reset rebuilds tables and models without
 * clearing the window, and Release frees it.
 */
#include "tests/decoders/quantum/quantum_reference.h"

#include <cstring>

namespace qtmref {

// Extra bits for each slot; InitQuantumTables derives the slot bases from them.
const uint8_t kLengthExtraBits[kLengthSlots] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

const uint8_t kPositionExtraBits[kPositionSlots] = {
    0, 0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,
    9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19};

// Returns bits most significant first; once input is gone it returns 0 and sets inputExhausted,
// which makes DecodeBlock fail.
inline uint32_t NextBit(Decoder* d) {
  if (d->bitsLeft > 0) {
    d->bitsLeft--;
  } else if (d->inputLeft > 0) {
    d->inputLeft--;
    d->currentByte = *d->input++;
    d->bitsLeft = 7;
  } else {
    d->inputExhausted = 1;
    return 0;
  }
  // Shifting left puts the outgoing bit at bit 8: a byte 0x80 gives 1 on the first call.
  d->currentByte <<= 1;
  return (d->currentByte >> 8) & 1;
}

// Most significant bit first; n = 0 reads nothing and returns 0.
uint32_t ReadRawBits(Decoder* decoder, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; i++) value = (value << 1) | NextBit(decoder);
  return value;
}

void StartArithDecoder(Decoder* decoder) {
  // Drops any bits left from the previous block's last byte, so the first bit comes from the new
  // input.
  decoder->bitsLeft = 0;
  uint32_t code = 0;
  for (int i = 0; i < 16; i++) code = (code << 1) | NextBit(decoder);
  decoder->code = static_cast<uint16_t>(code);
  decoder->low = 0;
  decoder->high = 0xFFFF;
}

// Each symbol starts with frequency 1: cumFreq n - i, ending with 0 at items[n].
void InitModel(Model* model, int n) {
  model->symbolCount = n;
  model->rescalesLeft = 4;
  for (int i = 0; i <= n; i++) {
    model->items[i].cumFreq = static_cast<uint32_t>(n - i);
    model->items[i].symbol = static_cast<uint32_t>(i);
  }
}

// Runs when the total passes kRescaleLimit.
void RescaleModel(Model* model) {
  const int n = model->symbolCount;
  ModelItem* items = model->items;
  model->rescalesLeft--;
  if (model->rescalesLeft != 0) {
    // Halve the cumulative values, keeping every frequency at least 1.
    for (int i = n - 1; i >= 0; i--) {
      items[i].cumFreq >>= 1;
      if (items[i].cumFreq <= items[i + 1].cumFreq) items[i].cumFreq = items[i + 1].cumFreq + 1;
    }
    return;
  }
  model->rescalesLeft = 50;
  // Turn cumulative values into halved frequencies (rounded up) ...
  for (int i = 0; i < n; i++) {
    // A frequency of 9 becomes 5.
    items[i].cumFreq = (items[i].cumFreq - items[i + 1].cumFreq + 1) >> 1;
  }
  // ... move the most frequent symbols to the front ...
  for (int i = 0; i < n - 1; i++) {
    for (int j = i + 1; j < n; j++) {
      if (items[j].cumFreq > items[i].cumFreq) {
        ModelItem t = items[i];
        items[i] = items[j];
        items[j] = t;
      }
    }
  }
  // ... and make them cumulative again.
  for (int i = n - 1; i >= 0; i--) items[i].cumFreq += items[i + 1].cumFreq;
}

int DecodeSymbol(Decoder* decoder, Model* model) {
  ModelItem* items = model->items;
  const uint32_t total = items[0].cumFreq;
  const uint32_t low = decoder->low;
  const uint32_t range = static_cast<uint32_t>(decoder->high) - low + 1;
  // With high >= low (kept by narrowing and renormalisation) range is never 0.
  const uint32_t quotient = ((static_cast<uint32_t>(decoder->code) - low + 1) * total - 1) / range;
  // The quotient is read as a signed 16-bit value; sign extension makes a
  // negative target compare above every cumulative value, selecting item 0.
  const uint32_t target = static_cast<uint32_t>(
      static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(quotient))));

  // Find the item, growing every item passed over by 8 on the way (the
  // decoded symbol's frequency and the total both grow by 8).
  int i = 0;
  // cumFreq falls from item to item and items[n] is 0, so a non-negative target stops at or before
  // item n-1.
  while (items[i + 1].cumFreq > target) {
    items[i].cumFreq += 8;
    i++;
  }
  const int symbol = static_cast<int>(items[i].symbol);
  const uint32_t upper = items[i].cumFreq;
  items[i].cumFreq = upper + 8;

  // Uses the total and the item's bound taken before the +8 updates, and items[i+1] was not
  // raised, so the interval matches the encoder's.
  uint32_t high = low + (upper * range) / total - 1;
  uint32_t newLow = low + (items[i + 1].cumFreq * range) / total;
  high &= 0xFFFF;
  newLow &= 0xFFFF;
  uint32_t code = decoder->code;
  for (;;) {
    if (((newLow ^ high) & 0x8000) != 0) {
      if ((newLow & 0x4000) != 0 && (high & 0x4000) == 0) {
        // Flipping bit 0x4000 undoes the encoder's dropping of the second bit when it stores a
        // pending underflow.
        code ^= 0x4000;
        newLow &= 0x3FFF;
        high |= 0x4000;
      } else {
        break;
      }
    }
    newLow = (newLow << 1) & 0xFFFF;
    high = ((high << 1) | 1) & 0xFFFF;
    code = ((code << 1) | NextBit(decoder)) & 0xFFFF;
  }
  decoder->low = static_cast<uint16_t>(newLow);
  decoder->high = static_cast<uint16_t>(high);
  decoder->code = static_cast<uint16_t>(code);

  // Rescaling comes after the symbol, so only the next symbol sees the new counts.
  if (items[0].cumFreq > kRescaleLimit) RescaleModel(model);
  return symbol;
}

// windowSize 4096 with limit 4096 stops when slot 24's base reaches 4096: 24 slots; windowSize
// 1024 gives 20.
int PositionSlotCount(uint32_t windowSize, uint32_t baseLimit) {
  // Slots whose base lies below both the window size and baseLimit.
  uint32_t base = 0;
  int count = 0;
  for (int slot = 0; slot < kPositionSlots; slot++) {
    if (base >= windowSize || base >= baseLimit) break;
    count++;
    base += 1u << kPositionExtraBits[slot];
  }
  return count;
}

// Bases are running sums: a base plus 2^extra gives the next base, so positionBase[4] is 4 and
// positionBase[5] is 6.
void InitQuantumTables(Decoder* decoder) {
  uint32_t base = 0;
  for (int k = 0; k < kLengthSlots; k++) {
    decoder->lengthBase[k] = base;
    base += 1u << kLengthExtraBits[k];
  }
  base = 0;
  for (int k = 0; k < kPositionSlots; k++) {
    decoder->positionBase[k] = base;
    base += 1u << kPositionExtraBits[k];
  }
  InitModel(&decoder->selectorModel, 7);
  for (Model& m : decoder->literalModels) InitModel(&m, 64);
  InitModel(&decoder->lengthModel, kLengthSlots);
  InitModel(&decoder->matchPositionModel, PositionSlotCount(decoder->windowSize, 0xFFFFFFFFu));
  InitModel(&decoder->match3PositionModel, PositionSlotCount(decoder->windowSize, 4096));
  InitModel(&decoder->match4PositionModel, PositionSlotCount(decoder->windowSize, 262144));
}

bool Init(Decoder* decoder, int windowBits) {
  decoder->totalPos = 0;
  decoder->windowSize = 1u << windowBits;
  decoder->windowMask = decoder->windowSize - 1;
  decoder->windowBits = static_cast<uint8_t>(windowBits);
  decoder->window = static_cast<uint8_t*>(decoder->pfnalloc(decoder->windowSize));
  if (decoder->window == nullptr) return false;
  // A distance reaching before the first decoded byte must read zeros, not
  // whatever the allocator handed out.
  memset(decoder->window, 0, decoder->windowSize);
  // windowEnd is one past the last byte, where writes wrap back to window.
  decoder->windowPos = decoder->window;
  decoder->windowEnd = decoder->window + decoder->windowSize;
  InitQuantumTables(decoder);
  return true;
}

// The caller's loop makes sure outLeft is at least 1.
inline void EmitLiteral(Decoder* d, uint8_t byte) {
  d->outLeft--;
  d->totalPos++;
  *d->outPos++ = byte;
  *d->windowPos++ = byte;
  if (d->windowPos == d->windowEnd) d->windowPos = d->window;
}

// A match longer than the output left fails the block; the byte-by-byte copy handles overlap and
// wraps both pointers.
inline void CopyMatch(Decoder* d, uint32_t length, uint32_t distance) {
  if (d->outLeft < length) {
    d->outLeft = 0;
    d->matchError = 1;
    return;
  }
  d->outLeft = static_cast<uint16_t>(d->outLeft - length);
  // The source wraps through windowMask: totalPos 10 and distance 20 with a 1024-byte window read
  // from 1014, still zero on the first pass.
  const uint8_t* src = d->window + ((d->totalPos - distance) & d->windowMask);
  d->totalPos += length;
  uint8_t* dst = d->windowPos;
  uint8_t* out = d->outPos;
  const uint8_t* end = d->windowEnd;
  for (uint32_t k = 0; k < length; k++) {
    const uint8_t b = *src++;
    *dst++ = b;
    *out++ = b;
    if (src == end) src = d->window;
    if (dst == end) dst = d->window;
  }
  d->windowPos = dst;
  d->outPos = out;
}

void DecodeQuantumToken(Decoder* d) {
  const int selector = DecodeSymbol(d, &d->selectorModel);
  if (selector < 4) {
    const int s = DecodeSymbol(d, &d->literalModels[selector]);
    EmitLiteral(d, static_cast<uint8_t>(64 * selector + s));
    return;
  }
  uint32_t length;
  int slot;
  if (selector == 4) {
    length = 3;
    slot = DecodeSymbol(d, &d->match3PositionModel);
  } else if (selector == 5) {
    length = 4;
    slot = DecodeSymbol(d, &d->match4PositionModel);
  } else {
    const int k = DecodeSymbol(d, &d->lengthModel);
    // Slot 10 with raw value 1 gives 14 + 1 + 5 = 20.
    length = d->lengthBase[k] + ReadRawBits(d, kLengthExtraBits[k]) + 5;
    slot = DecodeSymbol(d, &d->matchPositionModel);
  }
  // Slot 13 with raw value 3 gives 96 + 3 + 1 = 100.
  const uint32_t distance = d->positionBase[slot] + ReadRawBits(d, kPositionExtraBits[slot]) + 1;
  CopyMatch(d, length, distance);
}

int DecodeBlock(Decoder* decoder, const uint8_t* data, uint32_t dataLength, uint8_t* output,
                uint16_t outputLength) {
  decoder->outLeft = outputLength;
  decoder->outPos = output;
  decoder->input = data;
  decoder->inputLeft = dataLength;
  decoder->matchError = 0;
  decoder->inputExhausted = 0;
  StartArithDecoder(decoder);
  while (decoder->outLeft > 0 && decoder->inputExhausted == 0) DecodeQuantumToken(decoder);
  // Running out of input fails the block even when all output was written.
  return (decoder->inputExhausted != 0 || decoder->matchError != 0) ? 1 : 0;
}

// The window bytes are kept; only positions, bases and models start over.
void Reset(Decoder* decoder) {
  decoder->totalPos = 0;
  decoder->windowPos = decoder->window;
  InitQuantumTables(decoder);
}

void Release(Decoder* decoder) {
  if (decoder->window != nullptr) decoder->pfnfree(decoder->window);
  // Pointers are set to null so that a second Release frees nothing.
  decoder->window = nullptr;
  decoder->windowPos = nullptr;
  decoder->windowEnd = nullptr;
}

}  // namespace qtmref

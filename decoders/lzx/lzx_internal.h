// For tests only: the LZX decoder's pieces that its tests, benchmarks and
// fuzz targets reach into. The program uses lzx.h; the module's own files
// share lzx_decoder.h.
#ifndef DECODERS_LZX_LZX_INTERNAL_H_
#define DECODERS_LZX_LZX_INTERNAL_H_

#include <cstdint>

#include "decoders/lzx/lzx_decoder.h"

// Position slots needed to reach windowSize.
uint32_t CountPositionSlots(uint32_t windowSize);

// Points the decoder at `length` bytes of frame data and starts the bit
// reader there, as a frame does (not inside an uncompressed block).
void SetLzxInput(LzxDecoder* decoder, const uint8_t* data, uint32_t length);

// Trees: each returns true on success.
bool ReadTreeLengths(LzxDecoder* decoder, int count, const uint8_t* previous, uint8_t* lengths);
// Builds the one-load table (maxTableBits index bits, 2^maxTableBits
// entries) of the code with these lengths. Fails for a length above 16, an
// incomplete or an over-subscribed code; all lengths 0 build a table whose
// every lookup is symbol 0 with no bits. With `extraBits` (per symbol), each
// table entry's length is the code's length plus its symbol's extra bits;
// codes decoded by LzxDecodeLong have their code length only.
bool BuildDecodeTable(int count, const uint8_t* lengths, int maxTableBits, uint16_t* table,
                      uint16_t* sorted, LzxTableShape* shape, const uint8_t* extraBits = nullptr);
// The aligned offset code's symbols for the top 7 bits (lengths 0-7 only).
bool BuildAlignedTable(const uint8_t* lengths, uint8_t* table);

bool ReadUncompressedHeader(LzxDecoder* decoder);

// The decoder state behind a live handle of LzxCreate, or null.
LzxDecoder* LzxStateOf(void* handle);

// The window the decoder's first bytes may reach before the folder's start,
// cleared again (for fuzzing one decoder over many inputs).
void ClearLzxWindow(LzxDecoder* decoder, uint32_t bytes);

#endif  // DECODERS_LZX_LZX_INTERNAL_H_

// For tests only (unit tests, the plain reference model and the fuzz
// target): the MSZIP decoder's inner stages and tables, declared so that
// tests can drive them one at a time. The decoder's own sources share these
// declarations; other modules reach the decoder through mszip.h alone.
#ifndef DECODERS_MSZIP_MSZIP_INTERNAL_H_
#define DECODERS_MSZIP_MSZIP_INTERNAL_H_

#include <cstdint>

#include "decoders/mszip/mszip_decoder.h"

// Values of CodeTableEntry::op besides extra-bit counts (0..13) and links
// (17..32: a sub-table indexed by op - 16 further bits).
enum : uint8_t {
  MSZIP_OP_END_OF_BLOCK = 15,
  MSZIP_OP_LITERAL = 16,
  MSZIP_OP_INVALID = 99,
};

// Results of BuildCodeTable.
enum MszipTableStatus {
  MSZIP_TABLE_OK = 0,
  MSZIP_TABLE_INCOMPLETE = 1,   // an incomplete code (other than a single 1-bit code)
  MSZIP_TABLE_BAD_LENGTHS = 2,  // over-subscribed, a length above 16, too many lengths
  MSZIP_TABLE_NO_SPACE = 3,     // the tables need more slots than the space has
};

// Results of the Deflate block stages (DecodeDeflateBlock and the stages it
// calls). A table status passes through with the same number: an incomplete
// code is bad data.
enum MszipStatus {
  MSZIP_OK = 0,
  MSZIP_BAD_DATA = 1,     // invalid code, length without distance code, bad header, overrun
  MSZIP_BAD_LENGTHS = 2,  // bad code lengths, or the reserved block type
  MSZIP_NO_TABLE_SPACE = 3,
};

// Process-wide fixed-code tables (valid once a decoder has been created).
extern CodeTableEntry fixedLitLenTable[MSZIP_FIXED_LIT_LEN_SLOTS];
extern CodeTableEntry fixedDistTable[MSZIP_FIXED_DIST_SLOTS];

// Length and distance bases and extra bits (31 and 30 entries); symbols 286
// and 287 map to op 99.
extern const uint16_t kMszipLengthBases[31];
extern const uint8_t kMszipLengthExtras[31];
extern const uint16_t kMszipDistanceBases[30];
extern const uint8_t kMszipDistanceExtras[30];

// Builds a (multi-level) decode table for n code lengths in space. Symbols
// below s are literals (op 16, or 15 from 256 on); symbol s + i maps to
// bases[i] / extras[i], its entry's bits counting the code and the extra
// bits. *width: requested root width in, used width out (0
// when every length is 0).
MszipTableStatus BuildCodeTable(const uint8_t* lengths, uint32_t n, uint32_t s,
                                const uint16_t* bases, const uint8_t* extras, uint32_t baseCount,
                                uint32_t extraCount, CodeTableEntry* space, uint32_t spaceSlots,
                                int* width);
void BuildFixedTables();

// Points the decoder at a raw Deflate stream and an output buffer of
// capacity bytes, with an empty bit reader (DecodeMszipBlock does this after
// checking "CK").
void StartMszipStream(MszipDecoder* decoder, const uint8_t* stream, uint32_t length,
                      uint8_t* output, uint32_t capacity);

// Deflate block stages, on the stream StartMszipStream set up.
MszipStatus DecodeDeflateBlock(MszipDecoder* decoder);
MszipStatus ReadDynamicTables(MszipDecoder* decoder);
MszipStatus DecodeHuffmanBlock(MszipDecoder* decoder, const CodeTableEntry* litLenTable,
                               int litLenWidth, const CodeTableEntry* distTable, int distWidth);
MszipStatus CopyStoredBlock(MszipDecoder* decoder);

#endif  // DECODERS_MSZIP_MSZIP_INTERNAL_H_

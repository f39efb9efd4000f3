// Test-only copy of the MSZIP block decoder as it stood before its bit
// reader and decode step were merged (names moved into mszip_previous), kept
// to check the current decoder against it byte for byte in the differential
// fuzz mode. Never linked into the program.
// The MSZIP block decoder: one CFDATA payload ("CK" followed by a raw Deflate
// stream) per call, decoded into the folder's 32 KB output buffer.
//
// The decoder keeps no window of its own: the caller's output buffer, the same
// 32768-byte buffer for every data block of a folder and untouched between
// calls, is the history. A match that reaches back past the start of the
// current block reads the previous block's bytes at the same buffer offsets.
// Every call starts a fresh bit reader on a byte boundary right after "CK";
// input past dataLength is never read (zero bits are supplied instead). A
// call changes no byte of the buffer beyond those it produces, since any of
// them may still be read as the previous block's history.
//
// All memory is the one MszipDecoder record; the fixed-code tables are built
// once per process by the first CreateMszipDecoder and then only read.
#ifndef TESTS_DECODERS_MSZIP_MSZIP_PREVIOUS_H_
#define TESTS_DECODERS_MSZIP_MSZIP_PREVIOUS_H_

#include <cstdint>

#include "decoders/decoder.h"

namespace mszip_previous {

enum {
  MSZIP_WINDOW_SIZE = 32768,
  MSZIP_LIT_LEN_ARENA_SLOTS = 900,
  MSZIP_DIST_ARENA_SLOTS = 200,
  MSZIP_FIXED_LIT_LEN_SLOTS = 520,
  MSZIP_FIXED_DIST_SLOTS = 32,
};

// Values of CodeTableEntry::op besides extra-bit counts (0..13) and links
// (17..32: a sub-table indexed by op - 16 further bits).
enum : uint8_t {
  MSZIP_OP_END_OF_BLOCK = 15,
  MSZIP_OP_LITERAL = 16,
  MSZIP_OP_INVALID = 99,
};

// Results of BuildCodeTable, ReadDynamicTables and DecodeHuffmanBlock.
enum {
  MSZIP_TABLE_OK = 0,
  MSZIP_TABLE_INCOMPLETE = 1,  // also: bad data in the code stream
  MSZIP_TABLE_BAD_LENGTHS = 2,
  MSZIP_TABLE_NO_SPACE = 3,
};

// Results of DecodeMszipBlock.
enum {
  MSZIP_BLOCK_OK = 0,
  MSZIP_BLOCK_NO_TABLE_SPACE = 2,
  MSZIP_BLOCK_BAD_DATA = 3,
};

// One slot of a decode table, indexed by the next input bits (first bit read
// = least significant index bit).
struct CodeTableEntry {
  uint8_t op;
  uint8_t bits;  // bits consumed at this level (for a link: the width of its table)
  union {
    uint16_t value;     // literal byte, or base of a length or distance
    uint16_t subTable;  // link: index of the sub-table's first slot in the table space
  };
};

struct MszipDecoder {
  uint32_t lastBlock;    // BFINAL of the Deflate block header read last
  int32_t inputError;    // 0 none; 1 input overrun; 2 code-length repeat overran the header
  const uint8_t* input;  // Deflate stream of the current payload (after "CK")
  uint8_t* outPos;       // where the next output byte goes
  uint8_t* outStart;     // first byte of the output buffer, base of the window
  uint32_t inputLength;  // bytes in the Deflate stream
  uint32_t inputPos;     // next byte the bit reader fetches
  uint32_t outLeft;      // output bytes that may still be written in this call
  uint32_t outMax;       // output capacity of a call (the handle's blockMax)
  uint32_t bitBuffer;    // fetched, unconsumed bits, least significant first
  uint32_t bitCount;     // valid bits in bitBuffer
  CodeTableEntry litLenArena[MSZIP_LIT_LEN_ARENA_SLOTS];
  CodeTableEntry distArena[MSZIP_DIST_ARENA_SLOTS];
};

// Process-wide fixed-code tables (valid once a decoder has been created).
extern CodeTableEntry fixedLitLenTable[MSZIP_FIXED_LIT_LEN_SLOTS];
extern CodeTableEntry fixedDistTable[MSZIP_FIXED_DIST_SLOTS];
extern bool fixedTablesBuilt;

// Length and distance bases and extra bits (31 and 30 entries); symbols 286
// and 287 map to op 99.
extern const uint16_t kMszipLengthBases[31];
extern const uint8_t kMszipLengthExtras[31];
extern const uint16_t kMszipDistanceBases[30];
extern const uint8_t kMszipDistanceExtras[30];

MszipDecoder* CreateMszipDecoder(DecoderAlloc pfnalloc);
void DestroyMszipDecoder(MszipDecoder* decoder, DecoderFree pfnfree);

// Decodes one payload into output (requested bytes at most, and at most
// blockMax). On MSZIP_BLOCK_OK, *produced is the number of bytes written.
int DecodeMszipBlock(MszipDecoder* decoder, const uint8_t* data, uint32_t dataLength,
                     uint8_t* output, uint32_t blockMax, uint32_t requested, uint16_t* produced);

// Bit reader over decoder->input.
uint32_t FetchInputByte(MszipDecoder* decoder);
void NeedBits(MszipDecoder* decoder, uint32_t n);
void DropBits(MszipDecoder* decoder, uint32_t n);

// Builds a (multi-level) decode table for n code lengths in space. Symbols
// below s are literals (op 16, or 15 from 256 on); symbol s + i maps to
// bases[i] / extras[i]. *width: requested root width in, used width out (0
// when every length is 0). Returns an MSZIP_TABLE_* status.
int BuildCodeTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases,
                   const uint8_t* extras, uint32_t baseCount, uint32_t extraCount,
                   CodeTableEntry* space, uint32_t spaceSlots, int* width);
void BuildFixedTables();

// Deflate block stages; each returns an MSZIP_TABLE_* status.
int ReadDynamicTables(MszipDecoder* decoder);
int DecodeHuffmanBlock(MszipDecoder* decoder, const CodeTableEntry* litLenTable, int litLenWidth,
                       const CodeTableEntry* distTable, int distWidth);
int CopyStoredBlock(MszipDecoder* decoder);
int DecodeDeflateBlock(MszipDecoder* decoder);

}  // namespace mszip_previous

#endif  // TESTS_DECODERS_MSZIP_MSZIP_PREVIOUS_H_

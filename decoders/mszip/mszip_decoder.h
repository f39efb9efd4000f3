// The MSZIP decoder record and the calls its entry points (mszip.cc) make;
// private to decoders/mszip/. Tests reach further in through
// mszip_internal.h.
//
// One call decodes one CFDATA payload ("CK" followed by a raw Deflate
// stream) into the caller's output buffer. The decoder keeps no window of
// its own: the output buffer, the same buffer for every call and untouched
// between calls, is the history. A match that reaches back past the first
// byte of the current call reads the bytes the buffer holds at the same
// offsets from the call before (wrapping from offset 32767 to 0). The engine
// clears its buffer when it creates the decoder and keeps it over a reset,
// so the bytes before a folder's first byte read as zeros until the
// decoder's first reset, then as the previous folder's last bytes. A call
// changes no byte of the buffer beyond those it produces, since any of them
// may still be read as history.
//
// Every call starts a fresh bit reader right after "CK"; input past the
// payload's length is never read (zero bits are supplied instead).
//
// All memory is the one MszipDecoder record, allocated at create; the
// fixed-code tables are built once per process by the first
// CreateMszipDecoder and then only read.
#ifndef DECODERS_MSZIP_MSZIP_DECODER_H_
#define DECODERS_MSZIP_MSZIP_DECODER_H_

#include <cstdint>

#include "decoders/decoder.h"

enum {
  MSZIP_WINDOW_SIZE = 32768,
  // Table spaces of a dynamic block, for the root widths the header reader
  // asks for (9 bits literal/length, 6 bits distance). The distance space
  // also decides which distance codes a block may use: one whose tables
  // need more than its slots fails.
  MSZIP_LIT_LEN_ARENA_SLOTS = 900,
  MSZIP_DIST_ARENA_SLOTS = 200,
  // The tables a dynamic block is decoded with: wider roots, so that nearly
  // every code takes one lookup. Their spaces hold the tables of every code
  // seen in practice; a code whose tables need more is decoded through the
  // narrower tables above instead.
  MSZIP_FAST_LIT_LEN_WIDTH = 11,
  MSZIP_FAST_DIST_WIDTH = 8,
  MSZIP_FAST_LIT_LEN_SLOTS = (1 << 11) + 1024,
  MSZIP_FAST_DIST_SLOTS = (1 << 8) + 768,
  MSZIP_FIXED_LIT_LEN_SLOTS = 520,
  MSZIP_FIXED_DIST_SLOTS = 32,
};

// One slot of a decode table, indexed by the next input bits (first bit read
// = least significant index bit).
struct CodeTableEntry {
  uint8_t op;  // extra bits (0..13), MSZIP_OP_* or a link (17..32)
  // Bits consumed at this level, for a length or distance its extra bits
  // included (for a link: the width of its table).
  uint8_t bits;
  union {
    uint16_t value;     // literal byte, or base of a length or distance
    uint16_t subTable;  // link: index of the sub-table's first slot in the table space
  };
};

// The bit reader: bits fetched and not yet consumed, least significant
// first. Bytes past the end of the input are supplied as zeros and counted,
// so that whole unconsumed bytes can be handed back exactly (a stored block
// needs the byte position).
struct MszipBits {
  uint64_t buffer;  // bits above count are zero or the bytes that follow them
  uint32_t count;   // valid bits in buffer
  uint32_t pos;     // next input byte to fetch
  uint32_t zeros;   // zero bytes supplied past the end and not handed back
};

struct MszipDecoder {
  uint32_t lastBlock;    // BFINAL of the Deflate block header read last
  int32_t inputError;    // 0 none; 1 a stored block runs past the input; 2 a
                         // code-length repeat runs past the header's lengths
  const uint8_t* input;  // Deflate stream of the current payload (after "CK")
  uint32_t inputLength;  // bytes in the Deflate stream
  MszipBits bits;
  uint8_t* outPos;    // where the next output byte goes
  uint8_t* outStart;  // first byte of the output buffer, base of the window
  uint32_t outLeft;   // output bytes that may still be written in this call
  uint32_t outMax;    // output capacity of a call (the handle's blockMax)
  // Code-length code of a dynamic header; its literal/length table when the
  // fast space cannot hold it.
  CodeTableEntry litLenArena[MSZIP_LIT_LEN_ARENA_SLOTS];
  CodeTableEntry distArena[MSZIP_DIST_ARENA_SLOTS];
  CodeTableEntry fastLitLen[MSZIP_FAST_LIT_LEN_SLOTS];
  CodeTableEntry fastDist[MSZIP_FAST_DIST_SLOTS];
};

// A new decoder from pfnalloc, or null.
MszipDecoder* CreateMszipDecoder(DecoderAlloc pfnalloc);
void DestroyMszipDecoder(MszipDecoder* decoder, DecoderFree pfnfree);

// Decodes one payload into output: at most requested bytes, and at most
// blockMax. True on success, with *produced the number of bytes written;
// false for bad data (the output written before the fault stays).
bool DecodeMszipBlock(MszipDecoder* decoder, const uint8_t* data, uint32_t dataLength,
                      uint8_t* output, uint32_t blockMax, uint32_t requested, uint32_t* produced);

#endif  // DECODERS_MSZIP_MSZIP_DECODER_H_

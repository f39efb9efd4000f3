// Test-only: a frozen copy of the LZX decoder as it stood before its bit
// reader, tables and block loop were reworked, kept in namespace lzxref so
// that a fuzz mode can run the same input through both and compare result
// codes and bytes. Never linked into the program.
//
// LZX decoder state and algorithm.
//
// A folder's LZX data is a stream of blocks (verbatim, aligned offset,
// uncompressed) decoded into a sliding window of 32 KB to 2 MB. Each CFDATA
// block is one frame: it starts a fresh bit stream (16-bit little-endian
// words, most significant bit first) unless it begins inside an uncompressed
// block, whose raw bytes simply continue. Huffman trees are sent as deltas
// against the previous compressed block's trees; three repeated offsets carry
// across blocks and frames. The caller's copy of each frame gets the E8 call
// translation; the window keeps the bytes as decoded.
//
// Window storage: windowSize bytes, a 257-byte mirror of window bytes 0-256
// (so matches may read past the window's end without masking), and spare
// bytes. It is zero-filled when allocated, so an offset reaching before the
// folder's first byte reads zeros, never stale memory.
//
// Input: a frame's bytes are `dataLength` bytes at `data`. The reader may run
// up to a few bytes past them (the end mark `inputEnd` lies 4 bytes beyond);
// bytes past the data are treated as absent and read as zero, so nothing
// outside the caller's data is ever read. Nothing is allocated while decoding.
#ifndef TESTS_DECODERS_LZX_LZX_REFERENCE_H_
#define TESTS_DECODERS_LZX_LZX_REFERENCE_H_

#include <cstdint>

#include "decoders/decoder.h"

namespace lzxref {

enum {
  LZX_MIN_WINDOW = 32768,
  LZX_MAX_WINDOW = 2097152,
  LZX_MIRROR_SIZE = 257,
  // Mirror plus 4 spare bytes after the window.
  LZX_WINDOW_EXTRA = 257 + 4,
  LZX_MAX_POSITION_SLOTS = 51,
  LZX_NUM_CHARS = 256,
  LZX_PRETREE_SYMBOLS = 20,
  LZX_PRETREE_TABLE_BITS = 8,
  LZX_PRETREE_NODES = 47,
  LZX_MAIN_MAX_SYMBOLS = 672,
  LZX_MAIN_TABLE_BITS = 10,
  LZX_MAIN_NODES = 2 * 672,
  LZX_LENGTH_SYMBOLS = 249,
  LZX_LENGTH_TABLE_BITS = 8,
  LZX_LENGTH_NODES = 2 * 249,
  LZX_ALIGNED_SYMBOLS = 8,
  LZX_ALIGNED_TABLE_BITS = 7,
  LZX_MAX_CODE_LENGTH = 16,
  LZX_MIN_MATCH = 2,
  LZX_MAX_MATCH = 257,
  LZX_NUM_PRIMARY_LENGTHS = 7,
  LZX_FRAME_COPY_LIMIT = 38912,
  LZX_E8_FRAME_LIMIT = 32768,
  LZX_MAIN_FAST_BITS = 12,
  LZX_LENGTH_FAST_BITS = 10,
  LZX_FAST_SYMBOL_SHIFT = 6,
  LZX_FAST_LONG = 0xFFFF,
};

enum {
  LZX_BLOCKTYPE_NONE = 0,
  LZX_BLOCKTYPE_VERBATIM = 1,
  LZX_BLOCKTYPE_ALIGNED = 2,
  LZX_BLOCKTYPE_UNCOMPRESSED = 3,
};

enum {
  LZX_STATE_HEADER_DUE = 1,
  LZX_STATE_IN_BLOCK = 2,
};

// A node pair of a decode table: [0] is followed on a 0 bit, [1] on a 1 bit.
typedef int16_t LzxNode[2];

struct LzxDecoder {
  uint8_t* window;  // windowSize + LZX_WINDOW_EXTRA bytes
  uint32_t windowSize;
  uint32_t windowMask;
  uint32_t R0, R1, R2;
  int16_t mainTable[1 << LZX_MAIN_TABLE_BITS];
  int16_t lengthTable[1 << LZX_LENGTH_TABLE_BITS];
  uint8_t mainLengths[LZX_MAIN_MAX_SYMBOLS];
  uint8_t lengthLengths[LZX_LENGTH_SYMBOLS];
  uint8_t alignedTable[1 << LZX_ALIGNED_TABLE_BITS];
  uint8_t alignedLengths[LZX_ALIGNED_SYMBOLS];
  LzxNode mainNodes[LZX_MAIN_NODES];
  LzxNode lengthNodes[LZX_LENGTH_NODES];
  const uint8_t* inputPos;
  const uint8_t* inputEnd;  // data + dataLength + 4
  uint8_t* output;
  uint8_t prevMainLengths[LZX_MAIN_MAX_SYMBOLS];
  uint8_t prevLengthLengths[LZX_LENGTH_SYMBOLS];
  uint32_t bitBuffer;
  int8_t bitsLeft;
  uint8_t positionSlots;
  uint32_t e8HeaderPending;
  uint32_t inputError;
  int32_t windowPos;
  uint32_t e8TranslationSize;
  uint32_t e8Position;
  uint32_t framesDecoded;
  int32_t blockSize;
  int32_t blockRemaining;
  int32_t blockType;
  int32_t blockState;
  DecoderAlloc pfnalloc;
  DecoderFree pfnfree;
  // The current frame's data: bytes from dataEnd on are absent and read as 0.
  const uint8_t* dataStart;
  const uint8_t* dataEnd;
  int32_t frameStart;  // window position of the current frame's first byte
  // Wider one-load tables for the block decoders, rebuilt with the tables
  // above: each entry holds a symbol and its code length
  // (length | symbol << LZX_FAST_SYMBOL_SHIFT, so the length is the low bits a
  // 64-bit shift uses), or LZX_FAST_LONG when the code is longer than the
  // index (then the tables above are walked).
  uint16_t mainFast[1 << LZX_MAIN_FAST_BITS];
  uint16_t lengthFast[1 << LZX_LENGTH_FAST_BITS];
  // Aligned symbol | its code length << 3.
  uint8_t alignedFast[1 << LZX_ALIGNED_TABLE_BITS];
};

// Footer bits and position base − 2 of every position slot.
extern const uint8_t kLzxFooterBits[LZX_MAX_POSITION_SLOTS];
extern const uint32_t kLzxPositionBaseMinus2[LZX_MAX_POSITION_SLOTS];

// Returns 1 on success, 0 for a bad window size or a failed allocation.
int InitLzxDecoder(LzxDecoder* decoder, uint32_t windowSize, DecoderAlloc pfnalloc,
                   DecoderFree pfnfree);
void FreeLzxWindow(LzxDecoder* decoder);
// Position slots needed to reach windowSize.
uint32_t CountPositionSlots(uint32_t windowSize);

// Bit reader.
void PrimeBitBuffer(LzxDecoder* decoder);
void ConsumeBits(LzxDecoder* decoder, int n);
uint32_t ReadBits(LzxDecoder* decoder, int n);

// Trees: each returns true on success.
bool ReadTreeLengths(LzxDecoder* decoder, int count, const uint8_t* previous, uint8_t* lengths);
bool ReadMainAndLengthTrees(LzxDecoder* decoder);
bool ReadAlignedTree(LzxDecoder* decoder);
bool BuildDecodeTable(int count, const uint8_t* lengths, int tableBits, int16_t* table,
                      LzxNode* nodes);
bool BuildAlignedTable(const uint8_t* lengths, uint8_t* table);
// Fills a one-load table of 2^fastBits entries from the lengths of a code
// that BuildDecodeTable accepted (all lengths 0: every entry is symbol 0
// with no bits).
void BuildFastTable(int count, const uint8_t* lengths, int fastBits, uint16_t* fast);

// Blocks: DecodeLzxBlocks returns `requested`, or -1 on failure.
int32_t DecodeLzxBlocks(LzxDecoder* decoder, int32_t requested);
bool ReadUncompressedHeader(LzxDecoder* decoder);
int32_t DecodeVerbatimRun(LzxDecoder* decoder, int32_t start, int32_t count);
int32_t DecodeAlignedRun(LzxDecoder* decoder, int32_t start, int32_t count);
// Window positions 0-256 (masked sources, mirror writes): return the position
// reached, or -1. The run functions above call these and the fast forms.
int32_t DecodeVerbatimGuarded(LzxDecoder* decoder, int32_t start, int32_t count);
int32_t DecodeAlignedGuarded(LzxDecoder* decoder, int32_t start, int32_t count);
// Positions from 257 on: return the overrun of the last match past
// start + count (0 when it ends there), or -1; set windowPos.
int32_t DecodeVerbatimFast(LzxDecoder* decoder, int32_t start, int32_t count);
int32_t DecodeAlignedFast(LzxDecoder* decoder, int32_t start, int32_t count);
int32_t CopyUncompressedRun(LzxDecoder* decoder, int32_t start, int32_t count);

// Frames: DecodeLzxFrame returns 0 on success, 1 on failure. A frame longer
// than the window fails. CopyFrameToOutput copies the `count` bytes decoded
// since `frameStart` (in two pieces if they wrap at the window's end).
int DecodeLzxFrame(LzxDecoder* decoder, uint32_t requested, const uint8_t* data,
                   uint32_t dataLength, uint8_t* output, uint32_t outputSize, uint32_t* produced);
void CopyFrameToOutput(LzxDecoder* decoder, uint32_t count);
void TranslateE8(LzxDecoder* decoder, uint8_t* buffer, uint32_t length);
void ResetLzxDecoder(LzxDecoder* decoder);

}  // namespace lzxref

#endif  // TESTS_DECODERS_LZX_LZX_REFERENCE_H_

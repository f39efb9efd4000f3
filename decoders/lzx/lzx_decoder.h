// LZX decoder state, shared by the files of decoders/lzx only (other modules
// use lzx.h). Map of the module:
//   lzx.cc         entry points (handle, create, decompress, reset, destroy)
//   lzx_tables.cc  tree reading and decode tables
//   lzx_blocks.cc  creation, reset, frames, block headers and block decoding
//   lzx_e8.cc      the frame's copy to the caller and E8 call translation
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
// bytes. It is zero-filled when allocated: until the decoder's first reset an
// offset reaching before the folder's first byte reads zeros; after a reset
// it reads what the previous folder left in the window.
//
// Input: a frame's bytes are `dataLength` bytes at `data`; bytes past them are
// treated as absent and read as zero, so nothing outside the caller's data is
// ever read. Nothing is allocated while decoding.
#ifndef DECODERS_LZX_LZX_DECODER_H_
#define DECODERS_LZX_LZX_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoders/decoder.h"

enum {
  LZX_MIN_WINDOW = 32768,
  LZX_MAX_WINDOW = 2097152,
  LZX_MIRROR_SIZE = 257,
  // Mirror plus spare bytes after the window: a match of up to 257 bytes
  // from the window's last byte may be copied in 16-byte pieces (up to 15
  // bytes past the mirror), and a match that runs on into the mirror has the
  // 32 bytes after it loaded and stored back.
  LZX_WINDOW_EXTRA = 257 + 32 + 4,
  LZX_MAX_POSITION_SLOTS = 51,
  LZX_NUM_CHARS = 256,
  LZX_PRETREE_SYMBOLS = 20,
  LZX_MAIN_MAX_SYMBOLS = 256 + 8 * 50,
  LZX_LENGTH_SYMBOLS = 249,
  LZX_ALIGNED_SYMBOLS = 8,
  LZX_ALIGNED_TABLE_BITS = 7,
  LZX_MAX_CODE_LENGTH = 16,
  LZX_MIN_MATCH = 2,
  LZX_NUM_PRIMARY_LENGTHS = 7,
  LZX_E8_FRAME_LIMIT = 32768,
  // Index bits of the one-load tables (always that many; a tree whose
  // longest code is shorter fills runs of entries per code).
  LZX_MAIN_TABLE_BITS = 12,
  LZX_LENGTH_TABLE_BITS = 10,
  LZX_PRETREE_TABLE_BITS = 8,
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

// The bit reader: one 64-bit buffer for headers, trees and block codes.
//
// `bits` holds `avail` unread bits at its top, the next stream bits (or zeros)
// below them. Words are loaded from `in`; bytes at or past the frame's data end
// read as zero. The end of input is defined by a 16-bit word reader that keeps
// 17 to 32 bits and loads a word whenever fewer than 17 would remain: it fails
// a code once its input position reaches the end mark (data end + 4), and a
// header or tree read that makes it load at or past the end mark sets the
// decoder's inputError (the block decoders' own loads never set it). `failAt` places that reader's
// end mark on the `avail` scale: the end mark is reached when avail <= failAt, and a load at or
// past it has been made when avail + 16 <= failAt. `anchor` and `anchorBits` are that reader's
// input position and held bits when this reader was last started; they place the raw bytes of an
// uncompressed block.
struct LzxBitReader {
  uint64_t bits;
  int32_t avail;
  int32_t failAt;
  const uint8_t* in;
  const uint8_t* anchor;
  int32_t anchorBits;
};

// One decode table: a one-load table indexed by the top `tableBits` bits of the
// buffer, each entry a symbol and its code length (LZX_ENTRY_*; in the main
// tree's table the code length plus the symbol's LzxMainExtraBits), or
// LZX_ENTRY_LONG for the prefixes of longer codes, which are decoded from the
// canonical code: `sorted` lists the symbols by code length, then symbol;
// codes of length L start at firstCode[L] (16 bits, left aligned), below
// limit[L], and their symbols at sorted[firstIndex[L]].
// The length field is 6 bits wide, all that a shift of a 64-bit buffer takes
// of its count: the block decoder shifts by a whole entry.
enum {
  LZX_ENTRY_LENGTH_MASK = 0x3F,
  LZX_ENTRY_SYMBOL_SHIFT = 6,
  // All bits set: a symbol and a length no code has, and a single compare.
  LZX_ENTRY_LONG = 0xFFFF,
};

struct LzxTableShape {
  int32_t tableBits;
  int32_t maxLength;
  uint32_t firstCode[LZX_MAX_CODE_LENGTH + 1];
  uint32_t limit[LZX_MAX_CODE_LENGTH + 1];
  uint16_t firstIndex[LZX_MAX_CODE_LENGTH + 1];
};

struct LzxDecoder {
  uint8_t* window;  // windowSize + LZX_WINDOW_EXTRA bytes
  uint32_t windowSize;
  uint32_t windowMask;
  uint32_t R0, R1, R2;
  LzxBitReader reader;
  // Raw input position: the frame's data at the start of every frame; the
  // raw bytes of an uncompressed block; where the reader restarts after one.
  const uint8_t* inputPos;
  const uint8_t* inputEnd;  // the end mark: data + dataLength + 4
  const uint8_t* dataStart;
  const uint8_t* dataEnd;  // bytes from here on are absent and read as 0
  uint8_t* output;
  uint32_t inputError;  // set until the next reset
  uint8_t positionSlots;
  int32_t windowPos;
  int32_t frameStart;  // window position of the current frame's first byte
  uint32_t e8HeaderPending;
  uint32_t e8TranslationSize;
  uint32_t e8Position;
  uint32_t framesDecoded;
  int32_t blockSize;
  int32_t blockRemaining;
  int32_t blockType;
  int32_t blockState;
  DecoderAlloc pfnalloc;
  DecoderFree pfnfree;
  uint8_t mainLengths[LZX_MAIN_MAX_SYMBOLS];
  uint8_t lengthLengths[LZX_LENGTH_SYMBOLS];
  uint8_t prevMainLengths[LZX_MAIN_MAX_SYMBOLS];
  uint8_t prevLengthLengths[LZX_LENGTH_SYMBOLS];
  uint8_t alignedLengths[LZX_ALIGNED_SYMBOLS];
  // Aligned symbol | its code length << 3, indexed by the top 7 bits.
  uint8_t alignedTable[1 << LZX_ALIGNED_TABLE_BITS];
  LzxTableShape mainShape;
  LzxTableShape lengthShape;
  uint16_t mainTable[1 << LZX_MAIN_TABLE_BITS];
  uint16_t lengthTable[1 << LZX_LENGTH_TABLE_BITS];
  uint16_t mainSorted[LZX_MAIN_MAX_SYMBOLS];
  uint16_t lengthSorted[LZX_LENGTH_SYMBOLS];
};

// Footer bits of a position slot.
constexpr int LzxFooterBitsOf(int slot) { return slot < 4 ? 0 : slot < 36 ? slot / 2 - 1 : 17; }

// Position base of a slot: the sum of the footer ranges of the slots before
// it (for compile-time tables; slots 0-2 stand for repeated offsets).
constexpr uint32_t LzxPositionBaseOf(int slot) {
  uint32_t base = 0;
  for (int s = 0; s < slot; ++s) base += 1u << LzxFooterBitsOf(s);
  return base;
}

// The footer bits of a slot read as plain bits: in aligned offset blocks a
// footer of 3 bits or more ends in an aligned code for its 3 low bits instead.
constexpr int LzxVerbatimFooterBitsOf(int slot, bool aligned) {
  return aligned && LzxFooterBitsOf(slot) >= 3 ? LzxFooterBitsOf(slot) - 3 : LzxFooterBitsOf(slot);
}

// Bits that the main tree's one-load table entries take beyond the code, per
// main symbol: a match whose length needs no length-tree code (length header
// below 7) has its footer's plain bits read with its code in one step; 0 for
// literals and the other matches. One table for verbatim blocks, one for
// aligned offset blocks.
struct LzxMainExtraBits {
  uint8_t bits[LZX_MAIN_MAX_SYMBOLS];
};

constexpr LzxMainExtraBits MakeLzxMainExtraBits(bool aligned) {
  LzxMainExtraBits t{};
  for (int m = 0; m < LZX_MAIN_MAX_SYMBOLS - LZX_NUM_CHARS; ++m)
    if ((m & 7) != LZX_NUM_PRIMARY_LENGTHS)
      t.bits[LZX_NUM_CHARS + m] = static_cast<uint8_t>(LzxVerbatimFooterBitsOf(m >> 3, aligned));
  return t;
}

inline constexpr LzxMainExtraBits kLzxVerbatimExtraBits = MakeLzxMainExtraBits(false);
inline constexpr LzxMainExtraBits kLzxAlignedExtraBits = MakeLzxMainExtraBits(true);

// Footer bits and position base − 2 of every position slot.
extern const uint8_t kLzxFooterBits[LZX_MAX_POSITION_SLOTS];
extern const uint32_t kLzxPositionBaseMinus2[LZX_MAX_POSITION_SLOTS];

// Creation and release (lzx_blocks.cc). Init fails for a window size that is
// not a power of two from 32 KB to 2 MB (nothing allocated) or a failed
// allocation.
bool InitLzxDecoder(LzxDecoder* decoder, uint32_t windowSize, DecoderAlloc pfnalloc,
                    DecoderFree pfnfree);
void FreeLzxWindow(LzxDecoder* decoder);
void ResetLzxDecoder(LzxDecoder* decoder);

// Decodes one frame of `requested` bytes (at most the window's size; larger
// fails) from `dataLength` bytes at `data` into `output` (at least `requested`
// bytes; null: the window only). On success *produced = requested, on failure
// 0.
bool DecodeLzxFrame(LzxDecoder* decoder, uint32_t requested, const uint8_t* data,
                    uint32_t dataLength, uint8_t* output, uint32_t* produced);

// Tree reading (lzx_tables.cc); each fails on bad lengths or exhausted input.
bool ReadMainAndLengthTrees(LzxDecoder* decoder);
bool ReadAlignedTree(LzxDecoder* decoder);

// Frame output (lzx_e8.cc): copies the `count` bytes decoded since
// frameStart to the output (in two pieces if they wrap at the window's end)
// and translates the copy.
void CopyFrameToOutput(LzxDecoder* decoder, uint32_t count);
void TranslateE8(LzxDecoder* decoder, uint8_t* buffer, uint32_t length);

// ---------------------------------------------------------------------------
// Bit reader, inline for the tree reader and the block decoders.

inline uint64_t LzxLittleEndian64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(v);
#else
  return v;
#endif
}

// The 16-bit little-endian word at p; bytes at or past dataEnd read as 0.
inline uint32_t LzxLoadWord(const uint8_t* p, const uint8_t* dataEnd) {
  if (dataEnd - p >= 2) return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
  return dataEnd - p == 1 ? p[0] : 0;
}

// Four words of the stream from p, the first in the top bits; p + 8 must not
// pass the data's end.
// Two 32-bit loads, each a pair of words turned by a 16-bit rotation: fewer
// operations than rearranging one 64-bit load.
inline uint64_t LzxLoadWords64Unchecked(const uint8_t* p) {
  uint32_t a, b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  a = __builtin_bswap32(a);
  b = __builtin_bswap32(b);
#endif
  a = a << 16 | a >> 16;  // w0 w1 (w0 high)
  b = b << 16 | b >> 16;  // w2 w3
  return uint64_t{a} << 32 | b;
}

inline uint64_t LzxLoadWords64(const uint8_t* p, const uint8_t* dataEnd) {
  if (dataEnd - p >= 8) return LzxLoadWords64Unchecked(p);
  return uint64_t{LzxLoadWord(p, dataEnd)} << 48 | uint64_t{LzxLoadWord(p + 2, dataEnd)} << 32 |
         uint64_t{LzxLoadWord(p + 4, dataEnd)} << 16 | LzxLoadWord(p + 6, dataEnd);
}

// Tops the buffer up to 48-63 bits. Bits below the valid ones are zero or the
// stream's own, so OR-ing a fresh load over them is exact.
inline void LzxRefill(LzxBitReader& r, const uint8_t* dataEnd) {
  r.bits |= LzxLoadWords64(r.in, dataEnd) >> r.avail;
  const int words = (63 - r.avail) >> 4;
  r.in += 2 * words;
  r.avail += 16 * words;
  r.failAt += 16 * words;
}

// Starts the reader at p as the word reader is started there (it holds the
// words at p and p + 2; the end mark is inputEnd).
inline void LzxStartReader(LzxBitReader& r, const uint8_t* p, const uint8_t* inputEnd) {
  const ptrdiff_t toEnd = inputEnd - (p + 4);
  const int wordsLeft = toEnd > 0 ? static_cast<int>((toEnd + 1) / 2) : 0;
  r.bits = 0;
  r.avail = 0;
  r.in = p;
  r.failAt = -16 * wordsLeft;
  r.anchor = p + 4;
  r.anchorBits = 32;
}

// Restarts the reader at p with the `anchorBits` bits its buffer holds (the
// word reader's state kept across an uncompressed block when fewer than four
// bytes were left to start it afresh).
inline void LzxResumeReader(LzxBitReader& r, const uint8_t* p, const uint8_t* inputEnd) {
  const ptrdiff_t toEnd = inputEnd - p;
  const int wordsLeft = toEnd > 0 ? static_cast<int>((toEnd + 1) / 2) : 0;
  r.in = p;
  r.avail = r.anchorBits;
  r.failAt = 32 - 16 * wordsLeft;
  r.anchor = p;
}

// True when the word reader's input position has reached the end mark.
inline bool LzxAtEnd(const LzxBitReader& r) { return r.avail <= r.failAt; }

// Header and tree reads: `n` (1-17) bits, most significant first; a read that
// leaves the word reader past a load at or beyond the end mark sets *error
// (the bits read there are zeros).
inline uint32_t LzxReadBits(LzxBitReader& r, const uint8_t* dataEnd, uint32_t* error, int n) {
  if (r.avail < 32) LzxRefill(r, dataEnd);
  const uint32_t value = static_cast<uint32_t>(r.bits >> (64 - n));
  r.bits <<= n;
  r.avail -= n;
  if (r.avail + 16 <= r.failAt) *error = 1;
  return value;
}

inline uint32_t LzxReadBits(LzxDecoder* d, int n) {
  return LzxReadBits(d->reader, d->dataEnd, &d->inputError, n);
}

// The entry (symbol << LZX_ENTRY_SYMBOL_SHIFT | code length) of the code at
// the top of `bits`; consumes nothing.
uint32_t LzxDecodeLong(uint64_t bits, const LzxTableShape& shape, const uint16_t* sorted);
inline uint32_t LzxDecodeEntry(uint64_t bits, const uint16_t* table, const LzxTableShape& shape,
                               const uint16_t* sorted) {
  const uint32_t e = table[bits >> (64 - shape.tableBits)];
  if (e != LZX_ENTRY_LONG) return e;
  return LzxDecodeLong(bits, shape, sorted);
}

#endif  // DECODERS_LZX_LZX_DECODER_H_

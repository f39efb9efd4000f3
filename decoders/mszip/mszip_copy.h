// Match copies of the MSZIP decoder, into the output buffer that is also
// the window. Private to decoders/mszip/ (used by mszip_blocks.cc).
//
// The wide copies move 8 or 16 bytes at a time and may write up to 31 bytes
// past the end of their match; they save those bytes first and put them
// back, because the buffer beyond the output written so far still holds the
// previous call's bytes, which later matches may read as history.
#ifndef DECODERS_MSZIP_MSZIP_COPY_H_
#define DECODERS_MSZIP_MSZIP_COPY_H_

#include <cstdint>
#include <cstring>

#include "decoders/mszip/mszip_decoder.h"

namespace mszip_copy {

// Room a wide copy needs beyond the end of its match: it may spill up to 31
// bytes there and then puts them back.
inline constexpr uint32_t kCopySpill = 32;

// Output room the fast loop keeps: the longest match and its spill.
inline constexpr uint32_t kFastRoom = 258 + kCopySpill;

inline void Move16(uint8_t* out, const uint8_t* src) {
  uint8_t t[16];
  std::memcpy(t, src, 16);
  std::memcpy(out, t, 16);
}

inline void Move8(uint8_t* out, const uint8_t* src) {
  uint8_t t[8];
  std::memcpy(t, src, 8);
  std::memcpy(out, t, 8);
}

// Keeps the compiler from merging the 8-byte pieces of a loop into wider
// ones: each piece may read what the one before it wrote, so merged pieces
// need a run-time overlap check (set up on every match, though the loops
// are rare) and fall back to the pieces anyway.
inline void OpaquePointer(uint8_t*& p) {
#if defined(__GNUC__)
  __asm__("" : "+r"(p));
#else
  (void)p;
#endif
}

// Smallest multiple of each distance from 1 to 7 that is at least 8.
inline constexpr uint8_t kShortPeriods[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Copies n bytes from src to out in 16-byte (or, with step8, 8-byte) pieces,
// front to back, so that each piece reads bytes already final: src at least
// one piece before out, or anywhere at or after it. The pieces may write up
// to 31 bytes past out + n (15 for a match of at most 16 bytes in 16-byte
// pieces); the bytes there are saved first and restored after, because they
// may still be the previous block's history.
// The buffer must extend at least kCopySpill bytes past out + n and past
// src + n.
inline void CopyWide(uint8_t* out, const uint8_t* src, uint32_t n, bool step8) {
  uint8_t* const end = out + n;
  if (!step8 && n <= 16) {
    // Short matches, the most common: one piece, 16 bytes to save and restore.
    uint8_t saved16[16];
    std::memcpy(saved16, end, 16);
    Move16(out, src);
    std::memcpy(end, saved16, 16);
    return;
  }
  uint8_t saved[kCopySpill];
  std::memcpy(saved, end, kCopySpill);
  if (step8) {
    do {
      Move8(out, src);
      out += 8;
      src += 8;
      OpaquePointer(out);
    } while (out < end);
  } else {
    // Two pieces unconditionally: most matches are done without a branch.
    Move16(out, src);
    Move16(out + 16, src + 16);
    for (out += 32, src += 32; out < end; out += 16, src += 16) Move16(out, src);
  }
  std::memcpy(end, saved, kCopySpill);
}

// Copies n bytes from distance (1 to 7) bytes back: the first 8 bytes one at
// a time, the rest in 8-byte pieces from a multiple of the distance that is
// at least 8 bytes back, which holds the same repeating bytes. Spills like
// CopyWide and needs the same room.
inline void CopyShortDistance(uint8_t* out, uint32_t distance, uint32_t n) {
  uint8_t* const end = out + n;
  uint8_t saved[kCopySpill];
  std::memcpy(saved, end, kCopySpill);
  const uint8_t* src = out - distance;
  for (int i = 0; i < 8; ++i) out[i] = src[i];
  const uint32_t period = kShortPeriods[distance];
  for (out += 8; out < end; out += 8) {
    OpaquePointer(out);
    Move8(out, out - period);
  }
  std::memcpy(end, saved, kCopySpill);
}

// Copies n bytes from distance bytes back, one byte at a time where the
// pieces would overlap; writes exactly n bytes.
inline void CopyExact(uint8_t* out, uint32_t distance, uint32_t n) {
  const uint8_t* src = out - distance;
  if (distance >= n) {
    std::memcpy(out, src, n);
  } else if (distance == 1) {
    std::memset(out, *src, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) out[i] = src[i];
  }
}

// The rest of CopyFromPreviousBlock: a match that wraps past offset 32767,
// or whose wide copy would not fit, byte by byte; or a refused one.
inline bool CopyFromPreviousBlockExactly(uint8_t* start, uint8_t*& out, uint8_t* end,
                                         uint32_t length, uint32_t distance) {
  const uint32_t capacity = static_cast<uint32_t>(end - start);
  const uint32_t room = static_cast<uint32_t>(end - out);
  const uint32_t back = distance - static_cast<uint32_t>(out - start);
  uint32_t from = MSZIP_WINDOW_SIZE - back;
  uint32_t fromHistory = length < back ? length : back;
  if (fromHistory > room) fromHistory = room;
  if (from + fromHistory > capacity) return false;
  uint32_t n = length < room ? length : room;
  while (n-- > 0) {
    *out++ = start[from];
    if (++from == MSZIP_WINDOW_SIZE) from = 0;
  }
  return true;
}

// Copies a match that reaches back past this call's first byte: its first
// bytes come from the previous call's output at the same buffer offsets,
// wrapping from offset 32767 to 0 (before a folder's first call, whatever
// the buffer holds there: see mszip_decoder.h). Only a source beyond the
// capacity of this call's buffer (a handle whose blockMax is below 32768) is
// refused: nothing is written and the answer is false. Writes at most up to
// end. kFast: the buffer is known to have room for the longest match and
// its spill past out.
template <bool kFast>
inline bool CopyFromPreviousBlock(uint8_t* start, uint8_t*& out, uint8_t* end, uint32_t length,
                                  uint32_t distance) {
  const uint32_t written = static_cast<uint32_t>(out - start);
  const uint32_t from = written + (MSZIP_WINDOW_SIZE - distance);
  // The common case (in the fast loop, of the matches CopyMatch does not
  // take itself: those over 16 bytes, or whose piece would pass the
  // buffer's end): the match ends before this call's first byte and its
  // source and the copy, each with its spill, lie inside the buffer (so it
  // is not refused). The source lies at or after the destination: a forward
  // copy reads every byte before it is overwritten.
  if (length <= distance - written &&
      (kFast || length + kCopySpill <= static_cast<uint32_t>(end - out)) &&
      from + length + kCopySpill <= static_cast<uint32_t>(end - start)) [[likely]] {
    CopyWide(out, start + from, length, false);
    out += length;
    return true;
  }
  return CopyFromPreviousBlockExactly(start, out, end, length, distance);
}

// Copies a match of length bytes from distance bytes back, for the fast loop
// (kFast: the buffer has room for the longest match and its spill past out)
// or the careful loop (writes exactly, and stops at end). False when the
// source lies outside the buffer.
template <bool kFast>
inline bool CopyMatch(uint8_t* start, uint8_t*& out, uint8_t* end, uint32_t length,
                      uint32_t distance) {
  if constexpr (kFast) {
    // Most matches are at most 16 bytes long from at least 16 bytes back,
    // and about a third of them come from the previous call's output: one
    // path for both, without a branch on where the source lies (which would
    // go either way at random). `beyond` is how far the source starts before
    // this call's first byte, less 1; it wraps to a huge value when the
    // source lies in this call's output. A source in the previous call's
    // output takes this path when its 16-byte piece and the spill after it
    // lie inside the buffer (offset at most capacity - 48), which also makes
    // the match end before this call's first byte.
    const uint32_t written = static_cast<uint32_t>(out - start);
    const uint32_t capacity = static_cast<uint32_t>(end - start);
    const uint32_t beyond = distance - written - 1;
    const uint32_t nearest = capacity < MSZIP_WINDOW_SIZE
                                 ? MSZIP_WINDOW_SIZE + 16 + kCopySpill - 1 - capacity
                                 : 16 + kCopySpill - 1;
    if ((distance >= 16) & (length <= 16) & (beyond >= nearest)) [[likely]] {
      // The window size when the source lies before this call's first byte
      // (beyond below 2^31), by arithmetic: a branch here would mispredict.
      static_assert(MSZIP_WINDOW_SIZE == 1u << 15);
      const uint32_t back = ((beyond >> 31) ^ 1u) << 15;
      CopyWide(out, start + (written + back - distance), length, false);
      out += length;
      return true;
    }
  }
  if (distance <= static_cast<uint32_t>(out - start)) [[likely]] {
    if constexpr (kFast) {
      if (distance >= 8) [[likely]] {
        CopyWide(out, out - distance, length, distance < 16);
      } else {
        CopyShortDistance(out, distance, length);
      }
      out += length;
    } else {
      const uint32_t room = static_cast<uint32_t>(end - out);
      if (length + kCopySpill <= room && distance >= 8) {
        CopyWide(out, out - distance, length, distance < 16);
        out += length;
      } else {
        const uint32_t n = length < room ? length : room;
        CopyExact(out, distance, n);
        out += n;
      }
    }
    return true;
  }
  return CopyFromPreviousBlock<kFast>(start, out, end, length, distance);
}

}  // namespace mszip_copy

#endif  // DECODERS_MSZIP_MSZIP_COPY_H_

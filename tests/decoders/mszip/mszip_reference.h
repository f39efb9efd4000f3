// A plain model of the MSZIP block decoder, for differential tests of the
// product's fast paths.
//
// It fetches input one byte at a time only when a read needs it and copies
// every match one byte at a time through the window, with no lookahead, no
// wide copies and no shortcuts. It shares only the table builder and the
// fixed tables with the product; everything else (framing, stored blocks,
// dynamic headers, the code loop, the history rules) is written out again in
// the simplest form. Decode has the contract of DecodeMszipBlock: same
// answer, same bytes written to the buffer, success or failure.
#ifndef TESTS_DECODERS_MSZIP_MSZIP_REFERENCE_H_
#define TESTS_DECODERS_MSZIP_MSZIP_REFERENCE_H_

#include <cstdint>

#include "decoders/mszip/mszip_internal.h"

namespace mszip_test {

class ReferenceMszip {
 public:
  ReferenceMszip();
  bool Decode(const uint8_t* data, uint32_t dataLength, uint8_t* output, uint32_t blockMax,
              uint32_t requested, uint32_t* produced);

 private:
  bool Need(uint32_t n);  // false on an input error
  uint32_t Take(uint32_t n);
  int Block();
  int Stored();
  int Dynamic();
  int Codes(const CodeTableEntry* litLen, int litLenWidth, const CodeTableEntry* dist,
            int distWidth);
  // Follows links from the root slot; false on an invalid code or input error.
  bool Symbol(const CodeTableEntry* table, int width, CodeTableEntry* entry);

  const uint8_t* in_ = nullptr;
  uint32_t inLength_ = 0, pos_ = 0;
  uint32_t bits_ = 0, count_ = 0;
  bool error_ = false, last_ = false;
  uint8_t* out_ = nullptr;
  uint32_t written_ = 0, capacity_ = 0;
  CodeTableEntry litLen_[MSZIP_LIT_LEN_ARENA_SLOTS];
  CodeTableEntry dist_[MSZIP_DIST_ARENA_SLOTS];
};

}  // namespace mszip_test

#endif  // TESTS_DECODERS_MSZIP_MSZIP_REFERENCE_H_

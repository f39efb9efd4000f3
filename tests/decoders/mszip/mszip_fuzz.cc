// Fuzz target for the MSZIP decoder.
//
// The first byte chooses the mode. Decode mode (even): the rest is a
// sequence of blocks, each a flags byte (bit 0: prefix the payload with "CK",
// bit 1: reset first, bit 2: ask for a small output of the next byte's size
// instead of 32768), a 16-bit payload size and the payload. Payloads and
// small output buffers have exactly their own size, so a read or write past
// them is caught by the sanitizers, and every answer, size and buffer must
// equal those of the plain byte-at-a-time model of the decoder and those of
// the previous version of the decoder (a test-only copy), each with its own
// buffer. Round-trip mode (odd): the rest is content that zlib compresses
// into MSZIP blocks; decoding must give it back.
//
// The model and the previous decoder are built without coverage feedback
// (tests/decoders/mszip/CMakeLists.txt): they check, they are not searched,
// and the model's byte-at-a-time loop would otherwise dominate each run. The
// 32 KB buffers are allocated once and cleared for each input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoders/mszip/mszip.h"
#include "tests/decoders/mszip/mszip_fixtures.h"
#include "tests/decoders/mszip/mszip_previous.h"
#include "tests/decoders/mszip/mszip_reference.h"

namespace {

void* FuzzAlloc(uint32_t cb) { return malloc(cb); }
void FuzzFree(void* p) { free(p); }

void DecodeMode(void* handle, const uint8_t* p, size_t left) {
  static mszip_test::ReferenceMszip model;
  static mszip_previous::MszipDecoder* const previous =
      mszip_previous::CreateMszipDecoder(FuzzAlloc);
  static std::vector<uint8_t> window(32768), modelWindow(32768), previousWindow(32768);
  std::fill(window.begin(), window.end(), 0);
  std::fill(modelWindow.begin(), modelWindow.end(), 0);
  std::fill(previousWindow.begin(), previousWindow.end(), 0);
  while (left >= 3) {
    const uint8_t flags = p[0];
    uint32_t size = p[1] | (p[2] << 8);
    p += 3;
    left -= 3;
    uint32_t requested = 32768;
    if ((flags & 4) != 0 && left > 0) {
      requested = *p++;
      --left;
    }
    if (size > left) size = static_cast<uint32_t>(left);
    std::vector<uint8_t> payload;
    if (flags & 1) payload = {'C', 'K'};
    payload.insert(payload.end(), p, p + size);
    p += size;
    left -= size;
    if ((flags & 2) != 0) {
      if (MszipReset(handle) != DECODER_OK) abort();
    }
    std::vector<uint8_t> small(requested), modelSmall(requested), previousSmall(requested);
    const bool full = requested == 32768;
    uint8_t* out = full ? window.data() : small.data();
    uint8_t* modelOut = full ? modelWindow.data() : modelSmall.data();
    uint8_t* previousOut = full ? previousWindow.data() : previousSmall.data();
    uint32_t n = requested;
    const int rc =
        MszipDecompress(handle, payload.data(), static_cast<uint32_t>(payload.size()), out, &n);
    if (rc == DECODER_OK && n > requested) abort();
    if (rc != DECODER_OK && rc != DECODER_FAILED && rc != DECODER_TOO_LARGE) abort();
    if (rc == DECODER_TOO_LARGE) continue;
    // The same call on the model: same answer, size and buffer.
    uint32_t produced = 0;
    const bool want = model.Decode(payload.data(), static_cast<uint32_t>(payload.size()), modelOut,
                                   32768, requested, &produced);
    if ((rc == DECODER_OK) != want) abort();
    if (rc == DECODER_OK && n != produced) abort();
    if (requested > 0 && memcmp(out, modelOut, requested) != 0) abort();
    // And on the previous decoder.
    uint16_t previousProduced = 0;
    const int before = mszip_previous::DecodeMszipBlock(
        previous, payload.data(), static_cast<uint32_t>(payload.size()), previousOut, 32768,
        requested, &previousProduced);
    if ((rc == DECODER_OK) != (before == mszip_previous::MSZIP_BLOCK_OK)) abort();
    if (rc == DECODER_OK && n != previousProduced) abort();
    if (requested > 0 && memcmp(out, previousOut, requested) != 0) abort();
  }
}

void RoundTripMode(void* handle, const uint8_t* p, size_t left) {
  const mszip_test::Bytes data(p, p + left);
  const auto flavor = static_cast<mszip_test::Flavor>(left % 6);
  std::vector<uint8_t> window(32768);
  size_t at = 0;
  for (const mszip_test::Bytes& payload : mszip_test::ZlibPayloads(data, flavor, 6)) {
    uint32_t n = 32768;
    if (MszipDecompress(handle, payload.data(), static_cast<uint32_t>(payload.size()),
                        window.data(), &n) != DECODER_OK)
      abort();
    if (n > data.size() - at || memcmp(window.data(), data.data() + at, n) != 0) abort();
    at += n;
  }
  if (at != data.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  if (MszipCreate(&blockMax, FuzzAlloc, FuzzFree, &srcMin, &handle) != DECODER_OK) abort();
  if ((data[0] & 1) == 0) {
    DecodeMode(handle, data + 1, size - 1);
  } else {
    RoundTripMode(handle, data + 1, size - 1);
  }
  if (MszipDestroy(handle) != DECODER_OK) abort();
  return 0;
}

/*
 * Builds MSZIP test payloads in two ways. ZlibDeflate drives zlib's raw Deflate with a chosen
 * level and strategy, and ZlibPayloads cuts a folder into 32768-byte blocks, deflates each with
 * the block before it as the dictionary and prefixes "CK". BitWriter assembles Deflate bit streams
 * by hand, and the Fixed* and Dynamic* helpers turn lengths and distances into symbols through
 * LengthSymbol and DistanceSymbol. DynamicHeader must come before DynamicLiteral and DynamicMatch,
 * because it returns the codes they write with.
 */
#include "tests/decoders/mszip/mszip_fixtures.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/content.h"

namespace mszip_test {

namespace {

// Fixture setup has no error path, so any failed zlib call or size check prints what failed and
// aborts the whole test process.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fixture failure: %s\n", what);
    std::abort();
  }
}

}  // namespace

Bytes TextLike(size_t n, uint32_t seed) { return cabtest::XorshiftWordContent(n, seed); }
Bytes BinaryLike(size_t n, uint32_t seed) { return cabtest::XorshiftRecordContent(n, seed); }
Bytes RandomBytes(size_t n, uint32_t seed) { return cabtest::XorshiftRandomContent(n, seed); }

Bytes ZlibDeflate(const uint8_t* data, size_t n, const uint8_t* dictionary, size_t dictSize,
                  Flavor flavor, int level) {
  z_stream z{};
  int strategy = Z_DEFAULT_STRATEGY;
  if (flavor == Flavor::kFixed) strategy = Z_FIXED;
  if (flavor == Flavor::kHuffmanOnly) strategy = Z_HUFFMAN_ONLY;
  if (flavor == Flavor::kStored) level = 0;
  // Window bits of -15 ask zlib for a raw Deflate stream with no header or checksum, and a 32 KB
  // window lets matches reach the whole preset dictionary.
  Check(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) == Z_OK, "deflateInit2");
  if (dictSize > 0) {
    Check(deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictSize)) == Z_OK,
          "deflateSetDictionary");
  }
  Bytes out(n + n / 4 + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  auto feed = [&](const uint8_t* p, size_t len, int flush) {
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(len);
    const int rc = deflate(&z, flush);
    Check(rc == Z_OK || rc == Z_STREAM_END, "deflate");
    Check(z.avail_in == 0, "deflate consumed everything");
  };
  if (flavor == Flavor::kMixed) {
    // Three parts: stored, fixed code, dynamic code.
    const size_t a = n / 3, b = 2 * n / 3;
    // Each Z_BLOCK flush ends the current Deflate block, so each third is coded under its own
    // settings; for n = 9 the parts are bytes 0-2, 3-5 and 6-8.
    Check(deflateParams(&z, 0, Z_DEFAULT_STRATEGY) == Z_OK, "deflateParams stored");
    feed(data, a, Z_BLOCK);
    Check(deflateParams(&z, 6, Z_FIXED) == Z_OK, "deflateParams fixed");
    feed(data + a, b - a, Z_BLOCK);
    Check(deflateParams(&z, 6, Z_DEFAULT_STRATEGY) == Z_OK, "deflateParams default");
    feed(data + b, n - b, Z_FINISH);
  } else {
    feed(data, n, flavor == Flavor::kSyncFlush ? Z_SYNC_FLUSH : Z_FINISH);
  }
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

std::vector<Bytes> ZlibPayloads(const Bytes& data, Flavor flavor, int level) {
  std::vector<Bytes> payloads;
  // For any off above 0 the dictionary is the 32768 bytes just before the block, so data.data() +
  // off - dict never points before the data.
  for (size_t off = 0; off < data.size(); off += 32768) {
    const size_t n = data.size() - off < 32768 ? data.size() - off : 32768;
    const size_t dict = off == 0 ? 0 : 32768;
    // A stream without a final block must fill its 32768 bytes.
    const Flavor f = (flavor == Flavor::kSyncFlush && n < 32768) ? Flavor::kDefault : flavor;
    Bytes stream = ZlibDeflate(data.data() + off, n, data.data() + off - dict, dict, f, level);
    // Like a real compressor, store a block that the method would expand.
    if (stream.size() + 2 > 32768 + 12)
      stream = ZlibDeflate(data.data() + off, n, nullptr, 0, Flavor::kStored, 0);
    Bytes payload = {'C', 'K'};
    payload.insert(payload.end(), stream.begin(), stream.end());
    Check(payload.size() <= 32768 + 12, "payload fits the compressed buffer");
    payloads.push_back(std::move(payload));
  }
  return payloads;
}

void BitWriter::Bits(uint32_t value, int n) {
  for (int i = 0; i < n; ++i) {
    // Bits enter the accumulator lowest first at position count_, so Bits(5, 3) then Bits(1, 1)
    // yields the byte 0x0D once four more bits arrive.
    acc_ |= ((value >> i) & 1u) << count_;
    if (++count_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ = 0;
      count_ = 0;
    }
  }
}

void BitWriter::Code(uint32_t code, int length) {
  // Feeds the code from its top bit down, so the decoder reads the Huffman code's first bit first.
  for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1u, 1);
}

void BitWriter::AlignToByte() {
  if (count_ > 0) Bits(0, 8 - count_);
}

void BitWriter::Byte(uint8_t b) { Bits(b, 8); }

Bytes BitWriter::Finish() {
  AlignToByte();
  return bytes_;
}

void FixedLiteral(BitWriter& w, int symbol) {
  if (symbol < 144) {
    w.Code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    w.Code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    w.Code(symbol - 256, 7);
  } else {
    w.Code(0xC0 + symbol - 280, 8);
  }
}

void LengthSymbol(int length, int* symbol, int* extraBits, int* extra) {
  // This is a special case because the loop alone would give symbol 284 with 31 extra bits for
  // 258.
  if (length == 258) {
    *symbol = 285, *extraBits = 0, *extra = 0;
    return;
  }
  // Searches from the largest base down and takes the first that fits: for length 13, i = 9 has
  // one extra bit and base (5 << 1) + 3 = 13, giving symbol 266 with extra 0. Lengths below 3 fit
  // nothing and abort.
  for (int i = 27; i >= 0; --i) {
    const int bits = i < 8 ? 0 : i / 4 - 1;
    const int base = i < 8 ? 3 + i : ((4 + (i & 3)) << bits) + 3;
    if (base <= length) {
      *symbol = 257 + i, *extraBits = bits, *extra = length - base;
      return;
    }
  }
  std::abort();
}

void DistanceSymbol(int distance, int* code, int* extraBits, int* extra) {
  // Distance 5 gives c = 4, one extra bit and base (2 << 1) + 1 = 5. Distances 1 to 4 are codes 0
  // to 3 with no extra bits, and distance 0 aborts.
  for (int c = 29; c >= 0; --c) {
    const int bits = c < 4 ? 0 : c / 2 - 1;
    const int base = c < 4 ? c + 1 : ((2 + (c & 1)) << bits) + 1;
    if (base <= distance) {
      *code = c, *extraBits = bits, *extra = distance - base;
      return;
    }
  }
  std::abort();
}

void FixedDistanceCode(BitWriter& w, int code) { w.Code(static_cast<uint32_t>(code), 5); }

void FixedMatch(BitWriter& w, int length, int distance) {
  int sym, bits, extra;
  LengthSymbol(length, &sym, &bits, &extra);
  FixedLiteral(w, sym);
  w.Bits(static_cast<uint32_t>(extra), bits);
  DistanceSymbol(distance, &sym, &bits, &extra);
  FixedDistanceCode(w, sym);
  w.Bits(static_cast<uint32_t>(extra), bits);
}

std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int count[17] = {};
  for (int l : lengths) count[l]++;
  // Unused symbols must not shift the codes, and lengths must stay within 0-16. For example,
  // lengths {2, 1, 3, 3} start lengths 1-3 at 0, 2 and 6, giving codes 2, 0, 6 and 7.
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int bits = 1; bits <= 16; ++bits) {
    code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

DynamicCode DynamicHeader(BitWriter& w, bool final, const std::vector<int>& litLen,
                          const std::vector<int>& dist) {
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Bits(final ? 1 : 0, 1);
  w.Bits(2, 2);
  w.Bits(static_cast<uint32_t>(litLen.size() - 257), 5);
  w.Bits(static_cast<uint32_t>(dist.size() - 1), 5);
  // HCLEN 15 means 19 code-length lengths in kOrder order: symbols 0-15 get 4 bits and 16-18 none,
  // so sixteen 4-bit codes fill the code space.
  w.Bits(15, 4);  // all 19 code-length lengths
  for (int sym : kOrder) w.Bits(sym < 16 ? 4 : 0, 3);
  // Symbols 0..15 have 4-bit codes equal to their value.
  for (int l : litLen) w.Code(static_cast<uint32_t>(l), 4);
  for (int l : dist) w.Code(static_cast<uint32_t>(l), 4);
  DynamicCode c{litLen, dist, CanonicalCodes(litLen), CanonicalCodes(dist)};
  return c;
}

void DynamicLiteral(BitWriter& w, const DynamicCode& c, int symbol) {
  // A symbol with length 0 writes no bits.
  w.Code(c.litLenCodes[static_cast<size_t>(symbol)], c.litLen[static_cast<size_t>(symbol)]);
}

void DynamicMatch(BitWriter& w, const DynamicCode& c, int length, int distance) {
  int sym, bits, extra;
  LengthSymbol(length, &sym, &bits, &extra);
  DynamicLiteral(w, c, sym);
  w.Bits(static_cast<uint32_t>(extra), bits);
  DistanceSymbol(distance, &sym, &bits, &extra);
  w.Code(c.distCodes[static_cast<size_t>(sym)], c.dist[static_cast<size_t>(sym)]);
  w.Bits(static_cast<uint32_t>(extra), bits);
}

}  // namespace mszip_test

// The decoder's pieces and hand-made streams for what the encoder never sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "decoders/lzx/lzx.h"
#include "decoders/lzx/lzx_internal.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/decoders/lzx/lzx_test_util.h"

namespace lzxtest {
namespace {

// A decoder record with its window, released at the end of the scope.
struct TestDecoder {
  LzxDecoder d;
  explicit TestDecoder(int windowBits) {
    EXPECT_TRUE(InitLzxDecoder(&d, 1u << windowBits, AllocCounter::Alloc, AllocCounter::Free));
  }
  ~TestDecoder() { FreeLzxWindow(&d); }
  // Points the bit reader at `data` as a frame would.
  void SetInput(const Bytes& data) {
    SetLzxInput(&d, data.data(), static_cast<uint32_t>(data.size()));
  }
  int Frame(const Bytes& data, uint32_t requested, Bytes* out) {
    out->assign(requested + 1, 0xCC);
    uint32_t produced = 99;
    const int r = DecodeLzxFrame(&d, requested, data.data(), static_cast<uint32_t>(data.size()),
                                 out->data(), &produced)
                      ? 0
                      : 1;
    EXPECT_EQ(produced, r == 0 ? requested : 0u);
    out->resize(produced);
    return r;
  }
};

// A complete pretree (12 codes of 4 bits, 8 of 5) for writing lengths by hand.
const std::vector<uint8_t> kPretreeLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                              4, 4, 5, 5, 5, 5, 5, 5, 5, 5};

struct Pretree {
  std::vector<uint32_t> codes = CanonicalCodes(kPretreeLengths);
  void Lengths(BitWriter& bw) const {
    for (uint8_t l : kPretreeLengths) bw.Put(l, 4);
  }
  void Sym(BitWriter& bw, int s) const { bw.Put(codes[s], kPretreeLengths[s]); }
};

// Sends `lengths` against all-zero previous lengths, one delta symbol each.
void PutLengths(BitWriter& bw, const std::vector<uint8_t>& lengths) {
  Pretree pre;
  pre.Lengths(bw);
  for (uint8_t l : lengths) pre.Sym(bw, (17 - l) % 17);
}

// Header of a fresh decoder's first block (E8 flag 0) with main and length
// trees for a window of `windowBits`.
void PutVerbatimHeader(BitWriter& bw, uint32_t size, const std::vector<uint8_t>& mainLengths,
                       const std::vector<uint8_t>& lengthLengths, int type = 1) {
  bw.Put(0, 1);
  bw.Put(static_cast<uint32_t>(type), 3);
  bw.Put(size, 24);
  PutLengths(bw, std::vector<uint8_t>(mainLengths.begin(), mainLengths.begin() + 256));
  PutLengths(bw, std::vector<uint8_t>(mainLengths.begin() + 256, mainLengths.end()));
  PutLengths(bw, lengthLengths);
}

uint32_t MainSymbols(int windowBits) { return 256 + 8 * CountPositionSlots(1u << windowBits); }

TEST(LzxDecoderInit, PositionSlotsPerWindowAndRejectedSizes) {
  const struct {
    uint32_t window;
    uint32_t slots;
  } kSlots[] = {{32768, 30},  {65536, 32},   {131072, 34}, {262144, 36},
                {524288, 38}, {1048576, 42}, {2097152, 50}};
  for (const auto& c : kSlots) EXPECT_EQ(CountPositionSlots(c.window), c.slots) << c.window;
  for (uint32_t bad : {16384u, 98304u, 4194304u, 0u}) {
    const int before = AllocCounter::total;
    LzxDecoder d;
    EXPECT_FALSE(InitLzxDecoder(&d, bad, AllocCounter::Alloc, AllocCounter::Free)) << bad;
    EXPECT_EQ(AllocCounter::total, before) << bad;
    EXPECT_EQ(d.window, nullptr);
  }
}

TEST(LzxEntryPoints, SizesTagsLimitsAndRelease) {
  uint32_t blockMax = 32768, srcMin = 0;
  EXPECT_EQ(
      LzxCreate(&blockMax, 1u << 15, AllocCounter::Alloc, AllocCounter::Free, &srcMin, nullptr),
      DECODER_OK);
  EXPECT_EQ(blockMax, 32768u);
  EXPECT_EQ(srcMin, 38912u);

  const int live = AllocCounter::live;
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(
      LzxCreate(&blockMax, 1u << 22, AllocCounter::Alloc, AllocCounter::Free, &srcMin, &handle),
      DECODER_NO_MEMORY);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(AllocCounter::live, live);

  ASSERT_EQ(
      LzxCreate(&blockMax, 1u << 15, AllocCounter::Alloc, AllocCounter::Free, &srcMin, &handle),
      DECODER_OK);
  uint8_t in[4] = {}, out[8];
  uint32_t size = 32769;
  EXPECT_EQ(LzxDecompress(handle, in, 4, out, &size), DECODER_TOO_LARGE);
  uint32_t otherTag[16] = {0x4349444D};
  size = 4;
  EXPECT_EQ(LzxDecompress(otherTag, in, 4, out, &size), DECODER_BAD_HANDLE);
  EXPECT_EQ(LzxReset(otherTag), DECODER_BAD_HANDLE);
  EXPECT_EQ(LzxDestroy(otherTag), DECODER_BAD_HANDLE);
  EXPECT_EQ(LzxDestroy(handle), DECODER_OK);
  EXPECT_EQ(AllocCounter::live, live);
}

TEST(LzxTables, BuildDecodeTableRejectsBadCodes) {
  uint16_t table[256];
  uint16_t sorted[20];
  LzxTableShape shape;
  std::vector<uint8_t> one(20, 0);
  one[3] = 1;  // a single length-1 code is incomplete
  EXPECT_FALSE(BuildDecodeTable(20, one.data(), 8, table, sorted, &shape));
  std::vector<uint8_t> over(20, 0);
  over[0] = over[1] = over[2] = 1;
  EXPECT_FALSE(BuildDecodeTable(20, over.data(), 8, table, sorted, &shape));
  std::vector<uint8_t> tooLong(20, 0);
  tooLong[0] = 17;
  EXPECT_FALSE(BuildDecodeTable(20, tooLong.data(), 8, table, sorted, &shape));
  std::vector<uint8_t> zero(20, 0);
  std::memset(table, 0x7F, sizeof(table));
  EXPECT_TRUE(BuildDecodeTable(20, zero.data(), 8, table, sorted, &shape));
  for (uint64_t top : {0ull, ~0ull}) EXPECT_EQ(LzxDecodeEntry(top, table, shape, sorted), 0u);
}

// Every entry of a built table against the canonical code: a code up to the
// table's width fills exactly its own run (1 to 2048 entries), the prefixes
// of longer codes are long entries, and every code followed by any bits
// decodes to its symbol and length (plus its extra bits when it fits the
// table).
TEST(LzxTables, DecodeTablesFollowTheCanonicalCode) {
  struct Case {
    std::vector<uint8_t> lengths;
    int tableBits;
    const uint8_t* extraBits;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> steps;  // one code of each length 1-15, two of 16
  for (int len = 1; len <= 16; ++len) steps.push_back(static_cast<uint8_t>(len));
  steps.push_back(16);
  cases.push_back({steps, 12, nullptr});
  cases.push_back({steps, 8, nullptr});
  cases.push_back({std::vector<uint8_t>(256, 8), 8, nullptr});   // runs of 1 up to the end
  cases.push_back({std::vector<uint8_t>(512, 9), 10, nullptr});  // runs of 2 up to the end
  cases.push_back({std::vector<uint8_t>(512, 9), 8, nullptr});   // every entry long
  std::mt19937 rng(12);
  for (int round = 0; round < 6; ++round) {
    for (const auto& [count, bits] : {std::pair{20, 8}, std::pair{249, 10}, std::pair{656, 12}}) {
      std::vector<uint32_t> counts(static_cast<size_t>(count));
      for (uint32_t& c : counts) {
        // Skewed counts with unused symbols between them: lengths 1 to 16.
        c = rng() % 3 == 0 ? 0 : 1u << (rng() % (8 + 2 * round));
      }
      const uint8_t* extra =
          count == 656 ? (round % 2 ? kLzxAlignedExtraBits.bits : kLzxVerbatimExtraBits.bits)
                       : nullptr;
      cases.push_back({HuffmanLengths(counts, 16), bits, extra});
    }
  }
  for (size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    const int count = static_cast<int>(k.lengths.size());
    const uint32_t size = 1u << k.tableBits;
    std::vector<uint16_t> table(size, 0x1234);
    std::vector<uint16_t> sorted(k.lengths.size());
    LzxTableShape shape;
    ASSERT_TRUE(BuildDecodeTable(count, k.lengths.data(), k.tableBits, table.data(), sorted.data(),
                                 &shape, k.extraBits))
        << c;
    const std::vector<uint32_t> codes = CanonicalCodes(k.lengths);
    std::vector<uint32_t> expected(size, LZX_ENTRY_LONG);
    for (int s = 0; s < count; ++s) {
      const int len = k.lengths[s];
      if (len == 0) continue;
      const uint32_t bits = len + (k.extraBits != nullptr ? k.extraBits[s] : 0u);
      if (len <= k.tableBits) {
        const uint32_t first = codes[s] << (k.tableBits - len);
        for (uint32_t i = 0; i < 1u << (k.tableBits - len); ++i)
          expected[first + i] = static_cast<uint32_t>(s) << LZX_ENTRY_SYMBOL_SHIFT | bits;
      }
      const uint32_t want = static_cast<uint32_t>(s) << LZX_ENTRY_SYMBOL_SHIFT |
                            (len <= k.tableBits ? bits : static_cast<uint32_t>(len));
      for (uint64_t tail : {uint64_t{0}, ~uint64_t{0}, uint64_t{rng()} << 32 | rng()}) {
        const uint64_t in = uint64_t{codes[s]} << (64 - len) | tail >> len;
        ASSERT_EQ(LzxDecodeEntry(in, table.data(), shape, sorted.data()), want) << c << " " << s;
      }
    }
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(table[i], expected[i]) << c << " " << i;
  }
}

TEST(LzxTables, BuildAlignedTable) {
  const struct {
    std::vector<uint8_t> lengths;
    bool ok;
  } kCases[] = {
      {{3, 3, 3, 3, 3, 3, 3, 3}, true},  {{1, 2, 3, 4, 5, 6, 7, 7}, true},
      {{0, 0, 0, 0, 0, 0, 0, 0}, true},  {{2, 2, 2, 2, 2, 2, 2, 2}, false},  // over-subscribed
      {{1, 1, 2, 2, 2, 2, 0, 0}, false},  // over-subscribed; its 16-bit sum wraps to 0
      {{1, 2, 0, 0, 0, 0, 0, 0}, false},  // incomplete
      {{1, 2, 3, 4, 5, 6, 8, 8}, false},  // incomplete, with codes longer than the table
  };
  for (const auto& c : kCases) {
    uint8_t table[128];
    EXPECT_EQ(BuildAlignedTable(c.lengths.data(), table), c.ok) << int{c.lengths[0]};
    if (c.ok && c.lengths[0] == 3) {
      for (int i = 0; i < 128; ++i) EXPECT_EQ(table[i], i / 16);
    }
  }
}

TEST(LzxBitReader, WordsAreLittleEndianMostSignificantBitFirst) {
  TestDecoder t(15);
  const Bytes data = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  t.SetInput(data);
  EXPECT_EQ(LzxReadBits(&t.d, 16), 0x1234u);
  EXPECT_EQ(LzxReadBits(&t.d, 4), 0x5u);
  EXPECT_EQ(LzxReadBits(&t.d, 12), 0x678u);
  EXPECT_EQ(LzxReadBits(&t.d, 16), 0x9ABCu);
  EXPECT_EQ(t.d.inputError, 0u);
  LzxReadBits(&t.d, 16);  // absent words read as zeros...
  LzxReadBits(&t.d, 16);
  EXPECT_EQ(t.d.inputError, 1u);  // ...until the end mark is reached
}

TEST(LzxTrees, RunCodesTakeThePreviousLengthAndStopAtTheCount) {
  TestDecoder t(15);
  Bytes data;
  BitWriter bw(&data);
  Pretree pre;
  pre.Lengths(bw);
  pre.Sym(bw, 19);  // four equal lengths from previous[0] - 2
  bw.Put(0, 1);
  pre.Sym(bw, 2);
  pre.Sym(bw, 18);  // 51 zeros, cut at the count
  bw.Put(31, 5);
  bw.Flush();
  t.SetInput(data);
  const uint8_t previous[14] = {5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  uint8_t lengths[15];
  std::memset(lengths, 0xAA, sizeof(lengths));
  ASSERT_TRUE(ReadTreeLengths(&t.d, 14, previous, lengths));
  const uint8_t expected[15] = {3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
  EXPECT_EQ(std::memcmp(lengths, expected, 15), 0);

  // A pretree of all-zero lengths copies the previous lengths unchanged.
  Bytes zeros(10, 0);
  t.SetInput(zeros);
  ASSERT_TRUE(ReadTreeLengths(&t.d, 14, previous, lengths));
  EXPECT_EQ(std::memcmp(lengths, previous, 14), 0);
}

// The tree reader at the end of its input: it succeeds exactly when the word
// reader (17 to 32 bits held, a word loaded whenever fewer would remain)
// makes no load at or past the end mark, 4 bytes after the data; otherwise
// the input error is set. The streams end in codes of all-zero bits (pretree
// symbol 0, or nothing with an all-zero pretree), so cutting them anywhere
// after their other codes changes only where the input ends.
TEST(LzxTrees, EndOfInputAtEveryCut) {
  uint8_t previous[64];
  for (int i = 0; i < 64; ++i) previous[i] = static_cast<uint8_t>(i * 7 % 17);
  for (const bool zeroPretree : {false, true}) {
    for (const int count : {40, 41, 43, 64}) {
      Bytes data;
      BitWriter bw(&data);
      Pretree pre;
      std::vector<uint8_t> expected(previous, previous + count);
      int bits = 4 * 20;
      if (zeroPretree) {
        bw.Put(0, 32);
        bw.Put(0, 32);
        bw.Put(0, 16);
      } else {
        pre.Lengths(bw);
        pre.Sym(bw, 17);  // 6 zeros
        bw.Put(2, 4);
        pre.Sym(bw, 19);  // 5 equal lengths: previous[6] - 3
        bw.Put(1, 1);
        pre.Sym(bw, 3);
        bits += 5 + 4 + 5 + 1 + 4;
        std::fill(expected.begin(), expected.begin() + 6, 0);
        std::fill(expected.begin() + 6, expected.begin() + 11, (previous[6] + 17 - 3) % 17);
      }
      const size_t firstCut = zeroPretree ? 0 : (static_cast<size_t>(bits) + 7) / 8;
      if (!zeroPretree) bits += 4 * (count - 11);  // symbol 0 (code 0000): previous unchanged
      for (int zeros = 4 * count + 64; zeros > 0; zeros -= 16) bw.Put(0, 16);
      bw.Flush();
      const int loads = std::max(2, (bits + 17 + 15) / 16);  // the last at byte 2 * (loads - 1)
      int successes = 0;
      for (size_t keep = firstCut; keep <= data.size(); ++keep) {
        TestDecoder t(15);
        // Exactly `keep` bytes (one unread byte for none), so a read past
        // them is caught by the sanitizers.
        Bytes cut(std::max<size_t>(keep, 1));
        std::copy(data.begin(), data.begin() + static_cast<long>(keep), cut.begin());
        SetLzxInput(&t.d, cut.data(), static_cast<uint32_t>(keep));
        uint8_t lengths[64];
        const bool ok = ReadTreeLengths(&t.d, count, previous, lengths);
        const bool fits = 2 * (loads - 1) < static_cast<int>(keep) + 4;
        EXPECT_EQ(ok, fits) << zeroPretree << " " << count << " " << keep;
        EXPECT_EQ(t.d.inputError, ok ? 0u : 1u) << zeroPretree << " " << count << " " << keep;
        if (ok) {
          EXPECT_EQ(std::memcmp(lengths, expected.data(), static_cast<size_t>(count)), 0);
          ++successes;
        }
      }
      EXPECT_GE(successes, 1);
      EXPECT_LT(static_cast<size_t>(successes), data.size());  // and cuts that fail
    }
  }
}

// A main tree with literal 'a' and the match symbol "slot 0, length 7" at
// one bit each.
struct TwoSymbolStream {
  Bytes data;
  explicit TwoSymbolStream(int tokensAfterA) {
    std::vector<uint8_t> main(MainSymbols(15), 0);
    main['a'] = 1;
    main[256 + 5] = 1;
    BitWriter bw(&data);
    PutVerbatimHeader(bw, 100, main, std::vector<uint8_t>(249, 0));
    bw.Put(0, 1);                                         // 'a'
    for (int i = 0; i < tokensAfterA; ++i) bw.Put(1, 1);  // match of 7 at R0 = 1
    bw.Flush();
  }
};

TEST(LzxFrames, MatchPastTheFrameEndFails) {
  const TwoSymbolStream s(1);
  for (const auto& [requested, ok] : {std::pair{8u, true}, {7u, false}, {5u, false}}) {
    TestDecoder t(15);
    Bytes out;
    EXPECT_EQ(t.Frame(s.data, requested, &out), ok ? 0 : 1) << requested;
    if (ok) {
      EXPECT_EQ(out, Bytes(8, 'a'));
    }
  }
}

TEST(LzxFrames, LastCodeMayStartAnywhereInTheLastWordOfData) {
  // Literal 'a' is the 1-bit code 0, so the zero bits read past the data
  // decode as 'a' too, and a frame asks for as many codes as it likes. A
  // code fails once the 16-bit words of the data are used up: with L bytes
  // the codes may start below bit 16 * ceil(L / 2). Lengths of both parities,
  // ending in the first 257 positions of the window and beyond them.
  std::vector<uint8_t> main(MainSymbols(15), 0);
  main['a'] = 1;
  main[256 + 5] = 1;
  Bytes header;
  BitWriter bw(&header);
  PutVerbatimHeader(bw, 30000, main, std::vector<uint8_t>(249, 0));
  const uint32_t headerBits =
      static_cast<uint32_t>(8 * header.size()) + static_cast<uint32_t>(bw.PendingBits());
  bw.Flush();
  for (const size_t extra : {0, 1, 2, 3, 15, 16, 17, 30, 31, 70, 71, 400, 401}) {
    const Bytes data = [&] {
      Bytes d = header;
      d.resize(header.size() + extra, 0);
      return d;
    }();
    const uint32_t limitBits = 16 * static_cast<uint32_t>((data.size() + 1) / 2);
    const uint32_t codes = limitBits - headerBits;
    for (const uint32_t requested : {codes, codes + 1}) {
      TestDecoder t(15);
      Bytes out;
      const int r = t.Frame(data, requested, &out);
      EXPECT_EQ(r, requested == codes ? 0 : 1) << data.size() << " " << requested;
      if (r == 0) {
        EXPECT_EQ(out, Bytes(requested, 'a'));
      }
    }
  }
}

TEST(LzxFrames, BadBlockTypesAndTreesFail) {
  for (int type : {0, 4, 5, 6, 7}) {
    TestDecoder t(15);
    Bytes data;
    BitWriter bw(&data);
    bw.Put(0, 1);
    bw.Put(static_cast<uint32_t>(type), 3);
    bw.Put(100, 24);
    bw.Put(0, 32);
    bw.Flush();
    Bytes out;
    EXPECT_EQ(t.Frame(data, 100, &out), 1) << type;
  }
  std::vector<uint8_t> over(MainSymbols(15), 0), under(MainSymbols(15), 0);
  over['a'] = over['b'] = over['c'] = 1;
  under['a'] = 1;
  for (const auto* main : {&over, &under}) {
    TestDecoder t(15);
    Bytes data;
    BitWriter bw(&data);
    PutVerbatimHeader(bw, 100, *main, std::vector<uint8_t>(249, 0));
    bw.Put(0, 32);
    bw.Flush();
    Bytes out;
    EXPECT_EQ(t.Frame(data, 100, &out), 1);
  }
}

// A run of equal lengths whose second code is 18 or 19 takes a previous
// length of 0 below zero and stores a length above 16: the tree is rejected,
// even though the other lengths form a complete code. With 17 the run's
// length is 0 and the block decodes.
TEST(LzxFrames, RunBelowLengthZeroRejectsTheTree) {
  for (const bool inLengthTree : {false, true}) {
    for (const int second : {17, 18, 19}) {
      std::vector<uint8_t> main(MainSymbols(15), 0);
      main['a'] = 1;
      main[256 + 5] = 1;
      std::vector<uint8_t> lengths(249, 0);
      if (inLengthTree) lengths[10] = lengths[11] = 1;
      Bytes data;
      BitWriter bw(&data);
      Pretree pre;
      bw.Put(0, 1);
      bw.Put(1, 3);
      bw.Put(100, 24);
      auto put = [&](const std::vector<uint8_t>& l, size_t from, size_t to, bool run) {
        pre.Lengths(bw);
        size_t i = from;
        if (run) {  // four lengths of symbols whose length is 0
          pre.Sym(bw, 19);
          bw.Put(0, 1);
          pre.Sym(bw, second);
          i += 4;
        }
        for (; i < to; ++i) pre.Sym(bw, (17 - l[i]) % 17);
      };
      put(main, 0, 256, !inLengthTree);
      put(main, 256, main.size(), false);
      put(lengths, 0, lengths.size(), inLengthTree);
      bw.Put(0, 32);  // 'a' (code 0) up to the block's end
      bw.Put(0, 32);
      bw.Put(0, 32);
      bw.Put(0, 32);
      bw.Flush();
      TestDecoder t(15);
      Bytes out;
      EXPECT_EQ(t.Frame(data, 100, &out), second == 17 ? 0 : 1) << inLengthTree << second;
      if (second == 17) {
        EXPECT_EQ(out, Bytes(100, 'a'));
      }
    }
  }
}

TEST(LzxFrames, UncompressedHeaderNeedsDataAfterIt) {
  Bytes data;
  BitWriter bw(&data);
  bw.Put(0, 1);
  bw.Put(3, 3);
  bw.Put(4, 24);
  bw.Flush();  // the header ends here: no byte left for the offsets
  {
    TestDecoder t(15);
    Bytes out;
    EXPECT_EQ(t.Frame(data, 4, &out), 1);
  }
  const Bytes tail = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 'w', 'x', 'y', 'z'};
  data.insert(data.end(), tail.begin(), tail.end());
  TestDecoder t(15);
  Bytes out;
  ASSERT_EQ(t.Frame(data, 4, &out), 0);
  EXPECT_EQ(out, (Bytes{'w', 'x', 'y', 'z'}));
  EXPECT_EQ(t.d.R0, 1u);
  EXPECT_EQ(t.d.R2, 3u);
  // Raw bytes missing from the frame fail rather than read as zeros.
  TestDecoder t2(15);
  data.pop_back();
  EXPECT_EQ(t2.Frame(data, 4, &out), 1);
  // The step back never reaches before the frame's data.
  TestDecoder t3(15);
  t3.SetInput(data);
  // The word reader stands one byte into the data, before any load.
  LzxBitReader& r = t3.d.reader;
  r.anchor = r.in = t3.d.dataStart + 1;
  r.anchorBits = r.avail = 32;
  EXPECT_FALSE(ReadUncompressedHeader(&t3.d));
}

TEST(LzxFrames, InputExhaustedMidStreamFails) {
  const Bytes input = MakeContent(Content::kRandom, 32768, 21);
  Options opt;
  opt.windowBits = 15;
  const auto frames = Compress(input, opt);
  for (size_t keep :
       {size_t{0}, size_t{3}, size_t{200}, frames[0].data.size() / 2, frames[0].data.size() - 8}) {
    TestDecoder t(15);
    Bytes out;
    EXPECT_EQ(
        t.Frame(Bytes(frames[0].data.begin(), frames[0].data.begin() + static_cast<long>(keep)),
                32768, &out),
        1)
        << keep;
  }
}

TEST(LzxFrames, SeventeenBitFooterAfterASixteenBitCode) {
  // Window 2^19: slot 36 has 17 footer bits. Literals 'a'..'o' get lengths
  // 1..15, 'p' and the match symbol (slot 36, length 2) 16 bits. Leading
  // 'a's move the bit phase so that one case needs two word loads for the
  // footer.
  std::vector<uint8_t> main(MainSymbols(19), 0);
  for (int i = 0; i < 15; ++i) main['a' + i] = static_cast<uint8_t>(i + 1);
  main['p'] = 16;
  main[256 + 36 * 8] = 16;
  const std::vector<uint32_t> codes = CanonicalCodes(main);
  for (int lead = 0; lead < 20; ++lead) {
    Bytes data;
    BitWriter bw(&data);
    PutVerbatimHeader(bw, 1000, main, std::vector<uint8_t>(249, 0));
    for (int i = 0; i < lead; ++i) bw.Put(codes['a'], 1);
    bw.Put(codes[256 + 36 * 8], 16);
    bw.Put(0x1ABCD, 17);  // offset reaches before the folder: zeros
    for (int c : {int{'b'}, int{'b'}, int{'o'}, int{'p'}}) bw.Put(codes[c], main[c]);
    bw.Flush();
    Bytes expected(static_cast<size_t>(lead), 'a');
    for (int c : {0, 0, int{'b'}, int{'b'}, int{'o'}, int{'p'}})
      expected.push_back(static_cast<uint8_t>(c));
    TestDecoder t(19);
    Bytes out;
    ASSERT_EQ(t.Frame(data, static_cast<uint32_t>(expected.size()), &out), 0) << lead;
    EXPECT_EQ(out, expected) << lead;
  }
}

TEST(LzxFrames, LongMatchCodesAndTheirFootersInTheFastLoop) {
  // Deep inside the fast loop, where a match's code and its footer's plain
  // bits are taken in one step: 16-bit match codes (longer than the table's
  // index, so decoded from the canonical code) in slot 26 (12 footer bits;
  // aligned blocks: 9 plain bits and an aligned code), one with length header
  // 0 and one with header 7 and a 16-bit length-tree code; then one in slot
  // 36 with header 7 (code, length code and 17-bit footer: 49 bits, more than
  // one refill holds). Each slot 36 match (its code the last of the 16-bit
  // codes) comes right after 49 or more bits: after a 12-bit and a 13-bit
  // literal and a slot 26 match (53 bits), and after another slot 36 match,
  // so that its lookup fails if the bits for it were not loaded. Random
  // literals before them (13000 + phase) put them at every bit phase; the
  // slot 26 matches copy those literals, so a wrong footer shows; the slot 36
  // ones reach before the folder (zeros).
  constexpr int kSlot = 26;
  const int header0 = 256 + kSlot * 8, header7 = header0 + 7, far7 = 256 + 36 * 8 + 7;
  std::vector<uint8_t> main(MainSymbols(19), 0);
  for (int i = 0; i < 14; ++i) main['a' + i] = static_cast<uint8_t>(i + 1);
  main['o'] = main[header0] = main[header7] = main[far7] = 16;
  std::vector<uint8_t> lengthLengths(249, 0);
  for (int i = 0; i < 15; ++i) lengthLengths[i] = static_cast<uint8_t>(i + 1);
  lengthLengths[100] = lengthLengths[101] = 16;
  const std::vector<uint32_t> codes = CanonicalCodes(main);
  const std::vector<uint32_t> lengthCodes = CanonicalCodes(lengthLengths);
  for (int type : {1, 2}) {
    for (int phase = 0; phase < 16; ++phase) {
      std::mt19937 rng(static_cast<uint32_t>(type * 100 + phase));
      Bytes data, expected;
      BitWriter bw(&data);
      std::vector<std::pair<uint32_t, int>> codeSeq;  // (code, bits) after the header
      auto lit = [&](int c) {
        codeSeq.push_back({codes[c], main[c]});
        expected.push_back(static_cast<uint8_t>(c));
      };
      auto randomLits = [&](int n) {
        for (int i = 0; i < n; ++i) lit('a' + static_cast<int>(rng() % 4));
      };
      auto match = [&](int sym, uint32_t footer) {
        codeSeq.push_back({codes[sym], 16});
        uint32_t length = 2;
        if (sym != header0) {
          codeSeq.push_back({lengthCodes[100], 16});
          length = 7 + 100 + 2;
        }
        const int slot = (sym - 256) / 8;
        const int footerBits = slot == kSlot ? 12 : 17;
        if (type == 2) {
          codeSeq.push_back({footer >> 3, footerBits - 3});
          codeSeq.push_back({footer & 7, 3});  // aligned codes: all 3 bits, code = symbol
        } else {
          codeSeq.push_back({footer, footerBits});
        }
        const size_t offset = kLzxPositionBaseMinus2[slot] + footer;
        for (uint32_t k = 0; k < length; ++k)
          expected.push_back(offset > expected.size() ? 0 : expected[expected.size() - offset]);
      };
      randomLits(13000 + phase);
      match(header0, 0xABC);
      lit('l');
      lit('m');
      match(header0, 0x321);
      match(far7, 0x1ABCD);
      randomLits(3);
      match(header7, 0x5A5);
      randomLits(5);
      match(far7, 0x1ABCD);
      match(far7, 0x1ABCD);
      randomLits(400);
      const uint32_t size = static_cast<uint32_t>(expected.size());
      if (type == 2) {
        bw.Put(0, 1);
        bw.Put(2, 3);
        bw.Put(size, 24);
        for (int i = 0; i < 8; ++i) bw.Put(3, 3);
        PutLengths(bw, std::vector<uint8_t>(main.begin(), main.begin() + 256));
        PutLengths(bw, std::vector<uint8_t>(main.begin() + 256, main.end()));
        PutLengths(bw, lengthLengths);
      } else {
        PutVerbatimHeader(bw, size, main, lengthLengths);
      }
      for (const auto& [code, bits] : codeSeq) bw.Put(code, bits);
      bw.Flush();
      TestDecoder t(19);
      Bytes out;
      ASSERT_EQ(t.Frame(data, size, &out), 0) << type << " " << phase;
      EXPECT_TRUE(out == expected) << type << " " << phase;
    }
  }
}

TEST(LzxFrames, LongMatchesFromTheWindowsLastBytesAndPastItsEnd) {
  // Window 2^15, one verbatim block over three frames. Frame 1 fills the
  // window with random literals. In frame 2 (the window's second cycle)
  // matches of 9 to 257 bytes copy from sources 1 to 40 bytes before the
  // window's end: they run on into the mirror of the window's first bytes,
  // and their 16-byte pieces read past it. Frame 3 ends with a 257-byte
  // match at the window's last byte, which runs past the window and fails.
  // Under the sanitizers, too few spare bytes after the window show.
  constexpr uint32_t kWindow = 1u << 15;
  constexpr int kSlot = 26;  // offsets 8190 to 12285
  const int matchSym = 256 + kSlot * 8 + 7;
  std::vector<uint8_t> main(MainSymbols(15), 0);
  for (int i = 0; i < 14; ++i) main['a' + i] = static_cast<uint8_t>(i + 1);
  main['o'] = main[matchSym] = 15;
  std::vector<uint8_t> lengthLengths(249, 0);
  for (int s : {0, 1, 7, 8, 23, 24, 91, 248}) lengthLengths[s] = 3;
  const std::vector<uint32_t> codes = CanonicalCodes(main);
  const std::vector<uint32_t> lengthCodes = CanonicalCodes(lengthLengths);
  std::mt19937 rng(5);
  Bytes frames[3], expected;
  BitWriter bw(&frames[0]);
  PutVerbatimHeader(bw, 2 * kWindow, main, lengthLengths);
  auto lit = [&](int c) {
    bw.Put(codes[c], main[c]);
    expected.push_back(static_cast<uint8_t>(c));
  };
  auto match = [&](uint32_t length, uint32_t offset) {
    bw.Put(codes[matchSym], 15);
    bw.Put(lengthCodes[length - 9], 3);
    bw.Put(offset - kLzxPositionBaseMinus2[kSlot], 12);
    for (uint32_t k = 0; k < length; ++k) expected.push_back(expected[expected.size() - offset]);
  };
  while (expected.size() < kWindow) lit('a' + static_cast<int>(rng() % 8));
  bw.Flush();
  bw.Attach(&frames[1]);
  while (expected.size() < kWindow + 8300) lit('a' + static_cast<int>(rng() % 4));
  for (uint32_t length : {9, 16, 17, 32, 33, 100, 257}) {
    for (uint32_t back : {1, 2, 7, 15, 16, 17, 31, 40}) {
      // Window position p; the source W - back is at offset p + back.
      match(length, static_cast<uint32_t>(expected.size()) - kWindow + back);
      lit('a');
    }
  }
  while (expected.size() < kWindow + kWindow / 2) lit('a');
  bw.Flush();
  bw.Attach(&frames[2]);
  while (expected.size() < 2 * kWindow - 1) lit('a');
  bw.Put(codes[matchSym], 15);
  bw.Put(lengthCodes[248], 3);
  bw.Put(0, 12);
  bw.Flush();

  TestDecoder t(15);
  Bytes out;
  ASSERT_EQ(t.Frame(frames[0], kWindow, &out), 0);
  ASSERT_EQ(t.Frame(frames[1], kWindow / 2, &out), 0);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin() + kWindow));
  EXPECT_EQ(t.Frame(frames[2], kWindow / 2, &out), 1);
}

TEST(LzxFrames, ZeroRequestAndNullOutput) {
  const Bytes input = MakeContent(Content::kText, 40000, 23);
  Options opt;
  opt.windowBits = 15;
  opt.frameSizes = {0, 32768, 7232};
  const auto frames = Compress(input, opt);
  TestDecoder t(15);
  Bytes out;
  EXPECT_EQ(t.Frame(frames[0].data, 0, &out), 0);
  EXPECT_EQ(t.d.framesDecoded, 1u);
  // The second frame is decoded into the window only; the third refers to it.
  uint32_t produced = 0;
  EXPECT_TRUE(DecodeLzxFrame(&t.d, 32768, frames[1].data.data(),
                             static_cast<uint32_t>(frames[1].data.size()), nullptr, &produced));
  EXPECT_EQ(produced, 32768u);
  ASSERT_EQ(t.Frame(frames[2].data, 7232, &out), 0);
  EXPECT_TRUE(out == Bytes(input.begin() + 32768, input.end()));
}

// E8 translation on its own: the buffer is a frame copy at e8Position.
struct E8Case {
  uint32_t size;
  uint32_t position;
  Bytes frame;
  Bytes expected;
};

Bytes WithOperand(size_t length, size_t at, uint32_t operand) {
  Bytes b(length, 0x90);
  b[at] = 0xE8;
  for (int k = 0; k < 4; ++k)
    b[at + 1 + static_cast<size_t>(k)] = static_cast<uint8_t>(operand >> (8 * k));
  return b;
}

TEST(LzxE8, OperandsAndLimits) {
  const E8Case kCases[] = {
      // Translation size 900, 0xE8 at group position 100.
      {900, 100, WithOperand(20, 0, 500), WithOperand(20, 0, 400)},
      {900, 100, WithOperand(20, 0, static_cast<uint32_t>(-50)), WithOperand(20, 0, 850)},
      {900, 100, WithOperand(20, 0, static_cast<uint32_t>(-150)),
       WithOperand(20, 0, static_cast<uint32_t>(-150))},
      {900, 100, WithOperand(20, 0, 900), WithOperand(20, 0, 900)},
      {900, 100, WithOperand(20, 0, 0), WithOperand(20, 0, static_cast<uint32_t>(-100))},
      // In a full frame, offset 32757 is examined, 32758 is not.
      {12000000, 0, WithOperand(32768, 32757, 40000), WithOperand(32768, 32757, 40000 - 32757)},
      {12000000, 0, WithOperand(32768, 32758, 40000), WithOperand(32768, 32758, 40000)},
      // Frames of 10 bytes or less are passed through.
      {12000000, 50, WithOperand(10, 0, 1000), WithOperand(10, 0, 1000)},
      {12000000, 50, WithOperand(11, 0, 1000), WithOperand(11, 0, 950)},
  };
  for (const E8Case& c : kCases) {
    TestDecoder t(15);
    t.d.e8TranslationSize = c.size;
    t.d.e8Position = c.position;
    Bytes buf = c.frame;
    TranslateE8(&t.d, buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_TRUE(buf == c.expected) << c.size << " " << c.frame.size();
    EXPECT_EQ(t.d.e8Position, c.position + c.frame.size());
  }
}

TEST(LzxE8, OperandBytesAreNotExamined) {
  // 0xE8 at offsets 0 and 1: the second is the first byte of the first's
  // operand (0x000000E8 at position 7 becomes 0xE1) and is not examined; had
  // it been, bytes 2-5 (operand 0x90000000) would change as well.
  TestDecoder t(15);
  t.d.e8TranslationSize = 12000000;
  t.d.e8Position = 7;
  Bytes buf(40, 0x90);
  buf[0] = buf[1] = 0xE8;
  buf[2] = buf[3] = buf[4] = 0;
  Bytes expected = buf;
  expected[1] = 0xE1;
  TranslateE8(&t.d, buf.data(), 40);
  EXPECT_TRUE(buf == expected);
}

// Plain byte-by-byte translation of one frame, for comparison.
void ReferenceE8(Bytes& b, uint32_t position, uint32_t size) {
  if (b.size() <= 10) return;
  for (size_t at = 0; at + 10 < b.size(); ++at) {
    if (b[at] != 0xE8) continue;
    const uint32_t pos = position + static_cast<uint32_t>(at);
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(b[at + 1 + k]) << (8 * k);
    const int32_t sv = static_cast<int32_t>(v);
    if (sv >= 0 && v < size)
      v -= pos;
    else if (sv < 0 && static_cast<int64_t>(sv) >= -static_cast<int64_t>(pos))
      v += size;
    for (int k = 0; k < 4; ++k) b[at + 1 + k] = static_cast<uint8_t>(v >> (8 * k));
    at += 4;
  }
}

TEST(LzxE8, MatchesAPlainScanAcrossSearchPieces) {
  // Dense 0xE8 runs and operands with 0xE8 bytes, so operands straddle the
  // 64-byte pieces of the search and the last examined offset falls at
  // every place in a piece.
  std::mt19937 rng(3);
  const uint8_t kBytes[] = {0xE8, 0xE8, 0xE8, 0x00, 0xFF, 0x01, 0x90, 0xE9};
  for (int round = 0; round < 400; ++round) {
    const uint32_t length = round < 200 ? 1 + static_cast<uint32_t>(round) : 1 + rng() % 2000;
    Bytes frame(length);
    for (uint8_t& b : frame) b = kBytes[rng() % 8];
    const uint32_t position = rng() % 4 == 0 ? 0 : rng() % 100000;
    const uint32_t size = rng() % 2 == 0 ? 12000000 : 1 + rng() % 70000;
    Bytes expected = frame;
    ReferenceE8(expected, position, size);
    TestDecoder t(15);
    t.d.e8TranslationSize = size;
    t.d.e8Position = position;
    TranslateE8(&t.d, frame.data(), length);
    ASSERT_TRUE(frame == expected) << round << " " << length;
  }
}

TEST(LzxE8, ShortFramesAndTheFrameLimit) {
  TestDecoder t(15);
  t.d.e8TranslationSize = 12000000;
  Bytes eight(8, 0xE8), six(6, 0xE8), ten(10, 0xE8), seven(7, 0xE8);
  TranslateE8(&t.d, eight.data(), 8);
  EXPECT_EQ(t.d.e8Position, 8u);
  TranslateE8(&t.d, six.data(), 6);
  TranslateE8(&t.d, ten.data(), 10);
  TranslateE8(&t.d, seven.data(), 7);
  EXPECT_EQ(t.d.e8Position, 31u);
  EXPECT_EQ(eight, Bytes(8, 0xE8));
  EXPECT_EQ(six, Bytes(6, 0xE8));
  EXPECT_EQ(ten, Bytes(10, 0xE8));
  EXPECT_EQ(seven, Bytes(7, 0xE8));

  // Frame number 32768 of a group is copied untranslated; 32767 is not.
  for (uint32_t frame : {32767u, 32768u}) {
    TestDecoder u(15);
    u.d.e8TranslationSize = 12000000;
    u.d.framesDecoded = frame;
    u.d.e8Position = 100;
    const Bytes src = WithOperand(64, 0, 5000);
    std::memcpy(u.d.window, src.data(), src.size());
    u.d.frameStart = 0;
    Bytes out(64);
    u.d.output = out.data();
    CopyFrameToOutput(&u.d, 64);
    EXPECT_EQ(out == src, frame == 32768u) << frame;
    EXPECT_EQ(u.d.e8Position, frame == 32768u ? 100u : 164u);
  }
}

}  // namespace
}  // namespace lzxtest

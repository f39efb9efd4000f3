#include "decoders/quantum/quantum.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "decoders/decoder_handle.h"
#include "decoders/quantum/quantum_internal.h"
#include "tests/decoders/quantum/quantum_encoder.h"
#include "tests/decoders/quantum/quantum_reference.h"
#include "tests/support/content.h"

using qtmtest::EncodedBlock;
using qtmtest::Lit;
using qtmtest::Match;
using qtmtest::QuantumTestEncoder;
using qtmtest::Token;

namespace {

// Allocator that counts live blocks, can fail the Nth allocation and hands
// out memory filled with a non-zero pattern.
int g_live = 0;
int g_allocCalls = 0;
int g_failAt = -1;
void* TestAlloc(uint32_t cb) {
  if (g_allocCalls++ == g_failAt) return nullptr;
  void* p = malloc(cb);
  if (p != nullptr) {
    memset(p, 0xCC, cb);
    g_live++;
  }
  return p;
}
void TestFree(void* p) {
  g_live--;
  free(p);
}

class QuantumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_live = 0;
    g_allocCalls = 0;
    g_failAt = -1;
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(QuantumDestroy(handle_), DECODER_OK);
    }
    EXPECT_EQ(g_live, 0);
  }
  QuantumDecoder* Create(int windowBits) {
    uint32_t blockMax = 32768, srcMin = 0;
    EXPECT_EQ(QuantumCreate(&blockMax, windowBits, TestAlloc, TestFree, &srcMin, &handle_),
              DECODER_OK);
    return static_cast<QuantumDecoder*>(static_cast<DecoderHandle*>(handle_)->state);
  }
  // Decodes one block through the entry point; the source buffer carries
  // non-zero bytes after the payload, which must not matter.
  int Decode(const std::vector<uint8_t>& payload, uint32_t size, std::vector<uint8_t>* out) {
    std::vector<uint8_t> src(payload);
    src.resize(payload.size() + DECODER_INPUT_SLACK, 0xA5);
    out->assign(32768, 0xEE);
    uint32_t n = size;
    const int rc = QuantumDecompress(handle_, src.data(), static_cast<uint32_t>(payload.size()),
                                     out->data(), &n);
    EXPECT_EQ(n, size);
    out->resize(size);
    return rc;
  }
  // Decodes a folder block by block and checks every byte.
  void ExpectFolder(const std::vector<EncodedBlock>& blocks, const std::vector<uint8_t>& data) {
    size_t at = 0;
    std::vector<uint8_t> out;
    for (size_t b = 0; b < blocks.size(); b++) {
      ASSERT_EQ(Decode(blocks[b].payload, blocks[b].uncompSize, &out), DECODER_OK) << "block " << b;
      ASSERT_LE(at + out.size(), data.size());
      ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + at)) << "block " << b;
      at += out.size();
    }
    EXPECT_EQ(at, data.size());
  }
  void* handle_ = nullptr;
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  return cabtest::IncompressibleContent(n, seed);
}

// Text-like data with many repeats at short and long distances.
std::vector<uint8_t> MatchHeavy(size_t n, uint32_t seed) {
  return cabtest::MatchHeavyContent(n, seed);
}

uint32_t Cum(const QuantumModel& m, int i) { return m.cumFreq[i]; }

// A decoder record with just the bit input set up over bytes.
QuantumDecoder Start(const std::vector<uint8_t>& bytes) {
  QuantumDecoder d;
  memset(&d, 0, sizeof(d));
  StartQuantumInput(&d, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return d;
}

TEST(QuantumModelTest, DecodingGrowsTheSymbolAndEverythingBeforeIt) {
  struct Case {
    int symbol;
    uint32_t expected[8];
  };
  const Case cases[] = {{0, {15, 6, 5, 4, 3, 2, 1, 0}},
                        {3, {15, 14, 13, 12, 3, 2, 1, 0}},
                        {6, {15, 14, 13, 12, 11, 10, 9, 0}}};
  for (const Case& c : cases) {
    qtmtest::EncModel em;
    em.Init(7);
    qtmtest::BlockWriter w;
    w.Encode(em, c.symbol);
    std::vector<uint8_t> bytes = w.Finish();
    QuantumDecoder d = Start(bytes);
    QuantumModel m;
    InitModel(&m, 7);
    EXPECT_EQ(DecodeSymbol(&d, &m), c.symbol);
    EXPECT_FALSE(QuantumInputExhausted(&d));
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(Cum(m, i), c.expected[i]) << "symbol " << c.symbol << " item " << i;
  }
}

// Registers after one symbol of a fresh 7-symbol model (total 7), from the
// first 16 bits plus the bits renormalisation shifts in; worked out by hand.
TEST(QuantumCoderTest, OneSymbolNarrowsAndRenormalisesTheRegisters) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int symbol;
    uint16_t low, high, code;
  };
  const Case cases[] = {
      // target 6 / 65536 = 0: last item; [0, 65536/7 - 1 = 0x2491], two shifts.
      {"code 0x0000", {0x00, 0x00, 0x00}, 6, 0x0000, 0x9247, 0x0000},
      // target (65536 * 7 - 1) / 65536 = 6: item 0; low 6 * 65536 / 7 = 0xDB6D,
      // two shifts with equal top bits, then bit 14 is set in both.
      {"code 0xFFFF", {0xFF, 0xFF, 0xFF}, 0, 0x6DB4, 0xFFFF, 0xFFFF},
      // target 3: [0x6DB6, 0x9248] straddles the middle with bit 14 set in low
      // and clear in high, twice in a row: code xor 0x4000 before each shift.
      {"underflow twice", {0x80, 0x00, 0xA5}, 3, 0x36D8, 0xC923, 0x8002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuantumDecoder d = Start(c.bytes);
    QuantumModel m;
    InitModel(&m, 7);
    EXPECT_EQ(DecodeSymbol(&d, &m), c.symbol);
    EXPECT_EQ(d.low, c.low);
    EXPECT_EQ(d.high, c.high);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(QuantumBitsTaken(&d), 18u);  // two bits of the third byte were taken
    EXPECT_FALSE(QuantumInputExhausted(&d));
  }
}

// Random bits put the code register anywhere in the interval; symbol after
// symbol, through rescales and reorderings, the registers, the symbols and
// the bits taken must be those of the plain decoder, with the vector search
// and with its plain form (the one used where SSE2 is not available).
TEST(QuantumCoderTest, SymbolsOfRandomBitsMatchThePlainDecoder) {
  std::mt19937 rng(12);
  for (QuantumSearch search : {QUANTUM_SEARCH_VECTOR, QUANTUM_SEARCH_PLAIN}) {
    for (int n : {7, 8, 20, 27, 42, 64}) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(search);
      std::vector<uint8_t> bytes(40000);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      QuantumDecoder d = Start(bytes);
      QuantumModel m;
      InitModel(&m, n);
      qtmref::Decoder r;
      memset(&r, 0, sizeof(r));
      r.input = bytes.data();
      r.inputLeft = static_cast<uint32_t>(bytes.size());
      qtmref::StartArithDecoder(&r);
      qtmref::Model rm;
      qtmref::InitModel(&rm, n);
      for (int k = 0; k < 20000; k++) {
        ASSERT_EQ(DecodeSymbol(&d, &m, search), qtmref::DecodeSymbol(&r, &rm)) << k;
        ASSERT_EQ(d.low, r.low) << k;
        ASSERT_EQ(d.high, r.high) << k;
        ASSERT_EQ(d.code, r.code) << k;
        ASSERT_EQ(QuantumBitsTaken(&d), 8 * (bytes.size() - r.inputLeft) - r.bitsLeft) << k;
      }
      EXPECT_LT(m.rescalesLeft, 50);  // reordered at least once
      for (int i = 0; i <= n; i++) EXPECT_EQ(m.cumFreq[i], rm.items[i].cumFreq) << i;
    }
  }
}

// Narrowing never lets the code register leave [low, high]; registers set
// outside it by hand take the plain path, symbol after symbol, which must
// still give the plain decoder's symbols, registers and bits.
TEST(QuantumCoderTest, CodeOutsideTheIntervalMatchesThePlainDecoder) {
  struct Case {
    uint16_t low, high, code;
  };
  const Case cases[] = {{0x4000, 0xBFFF, 0x1234},
                        {0x0000, 0x7FFF, 0xF000},
                        {0x3000, 0xE000, 0xE001},
                        {0x0001, 0xFFFF, 0x0000}};
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes(4000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  for (const Case& c : cases) {
    for (int n : {7, 64}) {
      SCOPED_TRACE(c.code);
      SCOPED_TRACE(n);
      QuantumDecoder d = Start(bytes);
      qtmref::Decoder r;
      memset(&r, 0, sizeof(r));
      r.input = bytes.data();
      r.inputLeft = static_cast<uint32_t>(bytes.size());
      qtmref::StartArithDecoder(&r);
      d.low = r.low = c.low;
      d.high = r.high = c.high;
      d.code = r.code = c.code;
      QuantumModel m;
      InitModel(&m, n);
      qtmref::Model rm;
      qtmref::InitModel(&rm, n);
      for (int k = 0; k < 100; k++) {
        ASSERT_EQ(DecodeSymbol(&d, &m), qtmref::DecodeSymbol(&r, &rm)) << k;
        ASSERT_EQ(d.low, r.low) << k;
        ASSERT_EQ(d.high, r.high) << k;
        ASSERT_EQ(d.code, r.code) << k;
        ASSERT_EQ(QuantumBitsTaken(&d), 8 * (bytes.size() - r.inputLeft) - r.bitsLeft) << k;
      }
    }
  }
}

// Valid streams keep the code register inside the interval, where the search
// compares every item of the model at once: symbols of a skewed source (every
// symbol occurs, the last item of a full 64-symbol model too), through
// rescales right after the items grew and through reorderings, decode to the
// symbols written, with the vector search and with its plain form.
TEST(QuantumCoderTest, ValidStreamsDecodeWithBothSearches) {
  for (QuantumSearch search : {QUANTUM_SEARCH_VECTOR, QUANTUM_SEARCH_PLAIN}) {
    for (int n : {7, 64}) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(search);
      std::mt19937 rng(n);
      std::vector<int> symbols(30000);
      for (int& v : symbols) {
        v = static_cast<int>(rng() % n);
        if (rng() % 4 != 0) v = v % 4;  // mostly the first four
      }
      qtmtest::EncModel em;
      em.Init(n);
      qtmtest::BlockWriter w;
      for (int v : symbols) w.Encode(em, v);
      std::vector<uint8_t> bytes = w.Finish();
      QuantumDecoder d = Start(bytes);
      QuantumModel m;
      InitModel(&m, n);
      for (size_t k = 0; k < symbols.size(); k++) {
        ASSERT_EQ(DecodeSymbol(&d, &m, search), symbols[k]) << k;
      }
      EXPECT_FALSE(QuantumInputExhausted(&d));
      EXPECT_LT(m.rescalesLeft, 50);  // reordered at least once
      for (int i = 0; i <= n; i++) EXPECT_EQ(Cum(m, i), em.cum[i]) << i;
    }
  }
}

TEST(QuantumModelTest, RescalesOnlyAboveThe3800Limit) {
  // 64 + 467 * 8 = 3800 exactly: no rescale; the next symbol makes 3808.
  qtmtest::EncModel em;
  em.Init(64);
  qtmtest::BlockWriter w;
  for (int k = 0; k < 468; k++) w.Encode(em, 0);
  std::vector<uint8_t> bytes = w.Finish();
  QuantumDecoder d = Start(bytes);
  QuantumModel m;
  InitModel(&m, 64);
  for (int k = 0; k < 467; k++) ASSERT_EQ(DecodeSymbol(&d, &m), 0);
  EXPECT_EQ(Cum(m, 0), 3800u);
  EXPECT_EQ(m.rescalesLeft, 4);
  ASSERT_EQ(DecodeSymbol(&d, &m), 0);
  EXPECT_EQ(m.rescalesLeft, 3);
  EXPECT_EQ(Cum(m, 0), 1904u);
  EXPECT_EQ(Cum(m, 1), 63u);  // frequencies of 1 cannot halve further
  EXPECT_FALSE(QuantumInputExhausted(&d));
}

TEST(QuantumModelTest, SimpleRescaleHalvesAndKeepsFrequenciesPositive) {
  struct Case {
    uint32_t before[4], after[4];
  };
  const Case cases[] = {{{9, 8, 2, 0}, {5, 4, 1, 0}},
                        {{5, 4, 3, 0}, {3, 2, 1, 0}},
                        {{3000, 20, 19, 0}, {1500, 10, 9, 0}}};
  for (const Case& c : cases) {
    QuantumModel m;
    InitModel(&m, 3);
    for (int i = 0; i < 4; i++) m.cumFreq[i] = c.before[i];
    RescaleModel(&m);
    for (int i = 0; i < 4; i++) EXPECT_EQ(Cum(m, i), c.after[i]) << c.before[0] << " item " << i;
    for (int i = 0; i < 3; i++) EXPECT_EQ(m.symbol[i], static_cast<uint8_t>(i));
  }
}

TEST(QuantumModelTest, ReorderingRescaleSortsByFrequency) {
  // Frequencies 1, 2, 4 halve (rounding up) to 1, 1, 2: order c, b, a.
  QuantumModel m;
  InitModel(&m, 3);
  const uint32_t cum[4] = {7, 6, 4, 0};
  for (int i = 0; i < 4; i++) m.cumFreq[i] = cum[i];
  m.rescalesLeft = 1;
  RescaleModel(&m);
  EXPECT_EQ(m.rescalesLeft, 50);
  EXPECT_EQ(m.symbol[0], 2);
  EXPECT_EQ(m.symbol[1], 1);
  EXPECT_EQ(m.symbol[2], 0);
  EXPECT_EQ(Cum(m, 0), 4u);
  EXPECT_EQ(Cum(m, 1), 2u);
  EXPECT_EQ(Cum(m, 2), 1u);
  EXPECT_EQ(Cum(m, 3), 0u);
}

TEST(QuantumModelTest, ReordersOnTheFourthThenEveryFiftiethRescale) {
  QuantumModel m;
  InitModel(&m, 3);
  std::vector<int> reordered;
  for (int call = 1; call <= 110; call++) {
    const uint32_t cum[4] = {70, 60, 40, 0};  // ascending frequencies 10, 20, 40
    for (int i = 0; i < 4; i++) {
      m.cumFreq[i] = cum[i];
      m.symbol[i] = static_cast<uint8_t>(i);
    }
    RescaleModel(&m);
    if (m.symbol[0] != 0) reordered.push_back(call);
  }
  EXPECT_EQ(reordered, (std::vector<int>{4, 54, 104}));
}

TEST(QuantumBitsTest, RawBitsComeMostSignificantFirstAndZeroBitsReadNothing) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0xB6, 0x40};
  QuantumDecoder d = Start(bytes);  // takes 0x1234 into code
  EXPECT_EQ(d.code, 0x1234);
  EXPECT_EQ(ReadRawBits(&d, 0), 0u);
  EXPECT_EQ(ReadRawBits(&d, 3), 5u);     // 101
  EXPECT_EQ(ReadRawBits(&d, 6), 0x2Cu);  // 10110 0
  EXPECT_EQ(ReadRawBits(&d, 1), 1u);
  EXPECT_FALSE(QuantumInputExhausted(&d));
  EXPECT_EQ(ReadRawBits(&d, 6), 0u);
  EXPECT_FALSE(QuantumInputExhausted(&d));
  EXPECT_EQ(ReadRawBits(&d, 1), 0u);  // one past the last byte
  EXPECT_TRUE(QuantumInputExhausted(&d));
}

TEST_F(QuantumTest, CreateRejectsWindowBitsOutside10To21) {
  for (int bits : {9, 22, 0, -1}) {
    uint32_t blockMax = 32768, srcMin = 0;
    EXPECT_EQ(QuantumCreate(&blockMax, bits, TestAlloc, TestFree, &srcMin, nullptr),
              DECODER_BAD_CONFIG);
    void* h = nullptr;
    EXPECT_EQ(QuantumCreate(&blockMax, bits, TestAlloc, TestFree, &srcMin, &h), DECODER_BAD_CONFIG);
  }
  EXPECT_EQ(g_allocCalls, 0);
}

TEST_F(QuantumTest, CreateNegotiatesSizesAndReportsLackOfMemory) {
  const uint32_t asks[][2] = {{0, 32768}, {32768, 32768}, {40000, 32768}, {4096, 4096}};
  for (const auto& a : asks) {
    uint32_t blockMax = a[0], srcMin = 0;
    EXPECT_EQ(QuantumCreate(&blockMax, 15, TestAlloc, TestFree, &srcMin, nullptr), DECODER_OK);
    EXPECT_EQ(blockMax, a[1]);
    EXPECT_EQ(srcMin, a[1] + 10240);
  }
  EXPECT_EQ(g_allocCalls, 0);
  for (int failAt : {0, 1, 2}) {  // the handle, the decoder record, then the window
    g_allocCalls = 0;
    g_failAt = failAt;
    uint32_t blockMax = 32768, srcMin = 0;
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(QuantumCreate(&blockMax, 15, TestAlloc, TestFree, &srcMin, &h), DECODER_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g_live, 0);
  }
}

TEST_F(QuantumTest, EntryPointsCheckTheTagAndTheBlockLimit) {
  uint32_t other[64] = {0x4349444D};  // another method's tag
  uint8_t buf[16] = {};
  uint32_t n = 1;
  EXPECT_EQ(QuantumDecompress(other, buf, 16, buf, &n), DECODER_BAD_HANDLE);
  EXPECT_EQ(QuantumReset(other), DECODER_BAD_HANDLE);
  EXPECT_EQ(QuantumDestroy(other), DECODER_BAD_HANDLE);
  EXPECT_EQ(QuantumReset(nullptr), DECODER_BAD_HANDLE);

  uint32_t blockMax = 4096, srcMin = 0;
  ASSERT_EQ(QuantumCreate(&blockMax, 10, TestAlloc, TestFree, &srcMin, &handle_), DECODER_OK);
  EXPECT_EQ(static_cast<DecoderHandle*>(handle_)->tag, QUANTUM_TAG);
  std::vector<uint8_t> big(8192);
  n = 4097;
  EXPECT_EQ(QuantumDecompress(handle_, big.data(), 16, big.data(), &n), DECODER_TOO_LARGE);
}

TEST_F(QuantumTest, PositionModelSizesFollowTheWindow) {
  const int match[12] = {20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42};
  const int match3[12] = {20, 22, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24};
  const int match4[12] = {20, 22, 24, 26, 28, 30, 32, 34, 36, 36, 36, 36};
  for (int bits = 10; bits <= 21; bits++) {
    QuantumDecoder* d = Create(bits);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowSize, 1u << bits);
    EXPECT_EQ(d->matchPositionModel.symbolCount, match[bits - 10]) << bits;
    EXPECT_EQ(d->match3PositionModel.symbolCount, match3[bits - 10]) << bits;
    EXPECT_EQ(d->match4PositionModel.symbolCount, match4[bits - 10]) << bits;
    EXPECT_EQ(kQuantumLengthBase[26], 254u);
    EXPECT_EQ(kQuantumPositionBase[41], 1572864u);
    ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
    handle_ = nullptr;
  }
}

// Hand-made token sequences: every selector, slot extremes, overlaps.
TEST_F(QuantumTest, DecodesTokenSequences) {
  struct Case {
    const char* name;
    int windowBits;
    std::vector<Token> tokens;
  };
  const std::vector<Case> cases = {
      {"literal from each literal model", 10, {Lit(5), Lit(64 + 5), Lit(133), Lit(255), Lit(0)}},
      {"length 3 at distance 1 repeats the last byte", 10, {Lit('x'), Match(3, 1), Lit('y')}},
      {"length 4 and 5", 12, {Lit('a'), Lit('b'), Match(4, 2), Match(5, 3), Match(4, 6)}},
      {"length 259 uses the last length slot", 16, {Lit(1), Lit(2), Lit(3), Match(259, 3)}},
      {"odd lengths 5 to 259", 16,
       [] {
         std::vector<Token> t = {Lit(7), Lit(8)};
         for (uint32_t len = 5; len <= 259; len += 2) t.push_back(Match(len, 1 + len % 2));
         return t;
       }()},
      {"even lengths 6 to 258", 16,
       [] {
         std::vector<Token> t = {Lit(7), Lit(8), Lit(9)};
         for (uint32_t len = 6; len <= 258; len += 2) t.push_back(Match(len, 3));
         return t;
       }()},
      {"distances 1 to 9 with lengths around 8 and 16", 12,
       [] {
         std::vector<Token> t;
         for (int k = 0; k < 9; k++) t.push_back(Lit(static_cast<uint8_t>(0x41 + k)));
         for (uint32_t dist = 1; dist <= 9; dist++) {
           for (uint32_t len : {5u, 7u, 8u, 9u, 15u, 16u, 17u, 259u}) t.push_back(Match(len, dist));
         }
         return t;
       }()},
      // Sources one window back, a few bytes after their own destination in
      // the window: they must read the bytes still there, not bytes that
      // eight-byte writes of the tokens before put ahead of themselves.
      {"distances within 8 bytes of the window size", 10,
       [] {
         std::vector<Token> t;
         for (int k = 0; k < 1100; k++) t.push_back(Lit(static_cast<uint8_t>(k * 11 + 3)));
         for (uint32_t dist : {1021u, 1017u, 1024u, 1023u}) {
           t.push_back(Match(5, dist));
           t.push_back(Lit(0x5E));
           t.push_back(Match(3, dist));
         }
         for (int k = 0; k < 100; k++) t.push_back(Lit(static_cast<uint8_t>(k)));
         return t;
       }()},
      // The same after every number of tokens from 0 to 20 since the last
      // such match: tokens are written some tokens after they are decoded,
      // so the tokens still waiting before such a match differ.
      {"distances within 8 bytes of the window size, 0 to 20 tokens apart", 10,
       [] {
         std::vector<Token> t;
         for (int k = 0; k < 1100; k++) t.push_back(Lit(static_cast<uint8_t>(k * 13 + 1)));
         for (uint32_t gap = 0; gap <= 20; gap++) {
           for (uint32_t k = 0; k < gap; k++) {
             t.push_back(k % 3 == 2 ? Match(9, 11) : Lit(static_cast<uint8_t>(gap * 7 + k)));
           }
           t.push_back(Match(3 + gap % 4, 1017 + gap % 8));
         }
         return t;
       }()},
      {"largest distances per selector", 21,
       [] {
         std::vector<Token> t;
         for (int k = 0; k < 3000; k++) t.push_back(Lit(static_cast<uint8_t>(k * 7)));
         t.push_back(Match(3, 2999));
         t.push_back(Match(3, 4096));  // reaches the zeroed window before the first byte
         t.push_back(Match(4, 262144));
         t.push_back(Match(259, 1u << 21));
         t.push_back(Match(200, 1234567));
         return t;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create(c.windowBits);
    QuantumTestEncoder enc(c.windowBits);
    std::vector<uint8_t> expected;
    qtmtest::ExpandTokens(c.tokens, expected);
    ASSERT_LE(expected.size(), 32768u);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decode(enc.EncodeBlock(c.tokens), static_cast<uint32_t>(expected.size()), &out),
              DECODER_OK);
    EXPECT_EQ(out, expected);
    ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
    handle_ = nullptr;
  }
}

// Fixed payloads with the tokens they hold, worked out independently of the
// test encoder: each needs every one of its bytes.
TEST_F(QuantumTest, KnownPayloadsDecodeToTheirTokens) {
  struct Case {
    const char* name;
    int windowBits;
    std::vector<uint8_t> payload;
    std::vector<Token> tokens;
  };
  const std::vector<Case> cases = {
      {"selectors 4 and 5, position slots 2, 3 and 5 (one extra bit, 1)",
       10,
       {0xE8, 0xEA, 0x09, 0x6E, 0x91, 0x86, 0xC1, 0x19, 0x83},
       {Lit(0x28), Lit(0x28), Lit(0xD4), Lit(0x28), Match(4, 4), Match(3, 3), Lit(0x28),
        Match(3, 8)}},
      {"length slot 19 (extra bits 0010), position slot 4 (extra bit 1)",
       12,
       {0xB8, 0x44, 0x18, 0xD0, 0xE6, 0xF0, 0xEE, 0x18, 0xA7},
       {Lit(0x7D), Lit(0x77), Lit(0x7D), Lit(0x69), Lit(0x70), Lit(0x70), Match(85, 6)}},
      {"all zero bits: the last item of every model, length 259 at distance 769",
       10,
       {0x00, 0x00, 0x00, 0x00, 0x00},
       {Match(259, 769)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> expected;
    qtmtest::ExpandTokens(c.tokens, expected);
    std::vector<uint8_t> out;
    Create(c.windowBits);
    ASSERT_EQ(Decode(c.payload, static_cast<uint32_t>(expected.size()), &out), DECODER_OK);
    EXPECT_EQ(out, expected);
    ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
    Create(c.windowBits);
    const std::vector<uint8_t> cut(c.payload.begin(), c.payload.end() - 1);
    EXPECT_EQ(Decode(cut, static_cast<uint32_t>(expected.size()), &out), DECODER_FAILED);
    ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
    handle_ = nullptr;
  }
}

TEST_F(QuantumTest, WindowStartsZeroedWhateverTheAllocatorHandsOut) {
  QuantumDecoder* d = Create(10);
  for (uint32_t k = 0; k < d->windowSize; k++) ASSERT_EQ(d->window[k], 0) << k;
  // A match reaching before the first byte copies zeros into the output.
  QuantumTestEncoder enc(10);
  std::vector<uint8_t> out;
  ASSERT_EQ(Decode(enc.EncodeBlock({Lit(9), Match(40, 1000)}), 41, &out), DECODER_OK);
  std::vector<uint8_t> expected(41, 0);
  expected[0] = 9;
  EXPECT_EQ(out, expected);
}

// The tokens before the match stay written; no byte after them changes, in
// the output or in the window (two literals, all still waiting to be written
// when the match fails; 64 and 70 literals, most of them written in whole
// eight-byte pieces before it). A first block fills the 4 KB window with
// bytes that are not 0.
TEST_F(QuantumTest, MatchLongerThanTheRemainingOutputFailsAndWritesNothing) {
  struct Case {
    uint32_t literals, matchLength, size;
  };
  const Case cases[] = {{2, 10, 10}, {64, 100, 120}, {70, 60, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literals);
    QuantumDecoder* d = Create(12);
    QuantumTestEncoder enc(12);
    std::vector<Token> first;
    for (uint32_t k = 0; k < 4096; k++) first.push_back(Lit(static_cast<uint8_t>(k % 251 + 1)));
    std::vector<uint8_t> out;
    ASSERT_EQ(Decode(enc.EncodeBlock(first), 4096, &out), DECODER_OK);
    std::vector<Token> tokens;
    for (uint32_t k = 0; k < c.literals; k++) tokens.push_back(Lit(static_cast<uint8_t>(k + 1)));
    tokens.push_back(Match(c.matchLength, 2));
    EXPECT_EQ(Decode(enc.EncodeBlock(tokens), c.size, &out), DECODER_FAILED);
    for (uint32_t k = 0; k < c.size; k++) {
      EXPECT_EQ(out[k], k < c.literals ? k + 1 : 0xEE) << k;
      EXPECT_EQ(d->window[k], k < c.literals ? k + 1 : k % 251 + 1) << k;
    }
    ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
    handle_ = nullptr;
  }
}

TEST_F(QuantumTest, EveryTruncatedPayloadFails) {
  QuantumTestEncoder enc(15);
  const std::vector<uint8_t> data = MatchHeavy(3000, 5);
  std::vector<EncodedBlock> blocks = enc.EncodeFolder(data);
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<uint8_t>& full = blocks[0].payload;
  std::vector<uint8_t> out;
  for (size_t len = 0; len < full.size(); len++) {
    Create(15);
    std::vector<uint8_t> cut(full.begin(), full.begin() + len);
    EXPECT_EQ(Decode(cut, 3000, &out), DECODER_FAILED) << len << " of " << full.size();
    ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
    handle_ = nullptr;
  }
  Create(15);
  EXPECT_EQ(Decode(full, 3000, &out), DECODER_OK);
  EXPECT_EQ(out, data);
}

TEST_F(QuantumTest, OneBitShortAtTheLastSymbolFails) {
  // Find a literal run whose stream ends one bit into its last byte; without
  // that byte every token still decodes, but the final renormalisation needs
  // the missing bit.
  for (size_t count = 1; count < 200; count++) {
    std::vector<Token> tokens;
    for (size_t k = 0; k < count; k++) tokens.push_back(Lit(static_cast<uint8_t>(k * 37)));
    QuantumTestEncoder enc(10);
    size_t bits = 0;
    std::vector<uint8_t> payload = enc.EncodeBlock(tokens, &bits);
    if (bits % 8 != 1) continue;
    std::vector<uint8_t> expected;
    qtmtest::ExpandTokens(tokens, expected);
    std::vector<uint8_t> out;
    Create(10);
    ASSERT_EQ(Decode(payload, static_cast<uint32_t>(count), &out), DECODER_OK);
    EXPECT_EQ(out, expected);
    ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
    Create(10);
    payload.pop_back();
    EXPECT_EQ(Decode(payload, static_cast<uint32_t>(count), &out), DECODER_FAILED);
    return;
  }
  FAIL() << "no literal run ends one bit into a byte";
}

TEST_F(QuantumTest, EmptyOutputStillNeedsTheFirstSixteenBits) {
  const std::vector<std::vector<uint8_t>> payloads = {{}, {0x00}, {0x00, 0x00}, {0x12, 0x34, 0x56}};
  const int expected[] = {DECODER_FAILED, DECODER_FAILED, DECODER_OK, DECODER_OK};
  std::vector<uint8_t> out;
  Create(10);
  for (size_t k = 0; k < payloads.size(); k++) {
    EXPECT_EQ(Decode(payloads[k], 0, &out), expected[k]) << k;
  }
}

TEST_F(QuantumTest, ResetStartsAFreshFolderButSharedTypeKeepsTheWindowAllocation) {
  QuantumDecoder* d = Create(14);
  const uint8_t* window = d->window;
  const std::vector<uint8_t> first = MatchHeavy(50000, 1);
  const std::vector<uint8_t> second = MatchHeavy(40000, 2);
  QuantumTestEncoder enc(14);
  ExpectFolder(enc.EncodeFolder(first), first);
  EXPECT_EQ(d->totalPos, first.size());
  ASSERT_EQ(QuantumReset(handle_), DECODER_OK);
  EXPECT_EQ(d->totalPos, 0u);
  EXPECT_EQ(d->window, window);
  EXPECT_EQ(Cum(d->selectorModel, 0), 7u);
  EXPECT_EQ(Cum(d->literalModels[1], 0), 64u);
  enc.Reset();
  ExpectFolder(enc.EncodeFolder(second), second);
}

// After a reset the window keeps its bytes: a match reaching before the new
// folder's first byte reads the previous folder's bytes there (before the
// first reset it reads zeros, see above).
TEST_F(QuantumTest, AfterAResetMatchesReachIntoThePreviousFolder) {
  Create(10);
  QuantumTestEncoder enc(10);
  std::vector<Token> first;
  for (int k = 0; k < 1024; k++) first.push_back(Lit(static_cast<uint8_t>(k * 13 + 1)));
  std::vector<uint8_t> firstBytes;
  qtmtest::ExpandTokens(first, firstBytes);
  std::vector<uint8_t> out;
  ASSERT_EQ(Decode(enc.EncodeBlock(first), 1024, &out), DECODER_OK);
  ASSERT_EQ(QuantumReset(handle_), DECODER_OK);
  enc.Reset();
  // Position 2 of the new folder; distance 10 reaches window offset 1016.
  ASSERT_EQ(Decode(enc.EncodeBlock({Lit(7), Lit(8), Match(20, 10)}), 22, &out), DECODER_OK);
  std::vector<uint8_t> expected = {7, 8};
  for (int k = 0; k < 20; k++) {
    expected.push_back(k < 8 ? firstBytes[1016 + k] : expected[2 + k - 10 + 0]);
  }
  EXPECT_EQ(out, expected);
}

// Whole folders, every window size, literal-only and match-heavy content,
// several blocks and enough symbols for the models to rescale and reorder.
TEST_F(QuantumTest, FoldersRoundTripForEveryWindowSize) {
  for (int bits = 10; bits <= 21; bits++) {
    for (bool literalsOnly : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "window bits " << bits << (literalsOnly ? " literals" : " matches"));
      const std::vector<uint8_t> data =
          literalsOnly ? RandomBytes(70000, bits) : MatchHeavy(bits >= 17 ? 300000 : 120000, bits);
      QuantumTestEncoder enc(bits);
      std::vector<EncodedBlock> blocks = enc.EncodeFolder(data, literalsOnly);
      ASSERT_GE(blocks.size(), 3u);
      Create(bits);
      ExpectFolder(blocks, data);
      const QuantumDecoder* d =
          static_cast<QuantumDecoder*>(static_cast<DecoderHandle*>(handle_)->state);
      // The selector model has passed its fourth rescale, so it has reordered.
      EXPECT_LT(d->selectorModel.rescalesLeft, 50);
      ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
      handle_ = nullptr;
    }
  }
}

TEST_F(QuantumTest, OddBlockSizesCarryWindowAndModelsAcrossBlocks) {
  const std::vector<uint8_t> data = MatchHeavy(100000, 77);
  for (uint32_t blockSize : {1u, 259u, 4097u, 32767u}) {
    SCOPED_TRACE(blockSize);
    QuantumTestEncoder enc(11);
    std::vector<uint8_t> part(data.begin(), data.begin() + (blockSize == 1 ? 3000 : data.size()));
    Create(11);
    ExpectFolder(enc.EncodeFolder(part, false, blockSize), part);
    ASSERT_EQ(QuantumDestroy(handle_), DECODER_OK);
    handle_ = nullptr;
  }
}

}  // namespace

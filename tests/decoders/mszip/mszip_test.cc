// The MSZIP decoder through its entry points and its inner stages.
#include "decoders/mszip/mszip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoders/mszip/mszip_internal.h"
#include "tests/decoders/mszip/mszip_fixtures.h"
#include "tests/decoders/mszip/mszip_previous.h"
#include "tests/decoders/mszip/mszip_reference.h"

using namespace mszip_test;

namespace {

long g_allocs = 0;
long g_frees = 0;
long g_failAllocAt = -1;

void* CountingAlloc(uint32_t cb) {
  if (g_allocs++ == g_failAllocAt) return nullptr;
  // Garbage, not zeros: the decoder must not rely on the allocator clearing.
  void* p = std::malloc(cb);
  std::memset(p, 0x5A, cb);
  return p;
}
void CountingFree(void* p) {
  ++g_frees;
  std::free(p);
}

class MszipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_allocs = g_frees = 0;
    g_failAllocAt = -1;
    uint32_t blockMax = 32768, srcMin = 0;
    ASSERT_EQ(MszipCreate(&blockMax, CountingAlloc, CountingFree, &srcMin, &handle_), DECODER_OK);
    out_.assign(32768, 0xEE);
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(MszipDestroy(handle_), DECODER_OK);
    }
    EXPECT_EQ(g_allocs, g_frees);
  }

  // Decodes one payload into the shared 32 KB buffer; returns the answer.
  int Decode(const Bytes& payload, uint32_t* size) {
    *size = 32768;
    return MszipDecompress(handle_, payload.data(), static_cast<uint32_t>(payload.size()),
                           out_.data(), size);
  }
  // Decodes one payload that must succeed; returns the bytes produced.
  Bytes DecodeOk(const Bytes& payload) {
    uint32_t size = 0;
    EXPECT_EQ(Decode(payload, &size), DECODER_OK);
    return Bytes(out_.begin(), out_.begin() + size);
  }
  // Decodes a whole folder's payloads, one buffer for all.
  Bytes DecodeFolder(const std::vector<Bytes>& payloads) {
    Bytes all;
    for (const Bytes& p : payloads) {
      Bytes b = DecodeOk(p);
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  }

  void* handle_ = nullptr;
  Bytes out_;
};

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "CK" + a final fixed block holding the given literals.
Bytes FixedLiterals(const std::string& text, bool endOfBlock = true) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(1, 2);
  for (unsigned char c : text) FixedLiteral(w, c);
  if (endOfBlock) FixedLiteral(w, 256);
  return w.Finish();
}

void StoredBlock(BitWriter& w, bool final, const Bytes& data, int nlenOverride = -1) {
  w.Bits(final ? 1 : 0, 1);
  w.Bits(0, 2);
  w.AlignToByte();
  const uint32_t len = static_cast<uint32_t>(data.size());
  w.Bits(len, 16);
  w.Bits(nlenOverride >= 0 ? static_cast<uint32_t>(nlenOverride) : (~len & 0xFFFF), 16);
  for (uint8_t b : data) w.Byte(b);
}

// ---------------------------------------------------------------------------
// Entry points

TEST(MszipEntryTest, CreateNegotiatesSizesAndAllocatesOnlyWhenAsked) {
  struct Case {
    uint32_t ask, blockMax;
  } cases[] = {{0, 32768}, {32768, 32768}, {40000, 32768}, {1000, 1000}};
  for (const Case& c : cases) {
    g_allocs = g_frees = 0;
    uint32_t blockMax = c.ask, srcMin = 0;
    EXPECT_EQ(MszipCreate(&blockMax, CountingAlloc, CountingFree, &srcMin, nullptr), DECODER_OK);
    EXPECT_EQ(blockMax, c.blockMax);
    EXPECT_EQ(srcMin, c.blockMax + 12);
    EXPECT_EQ(g_allocs, 0);
  }
  // Either allocation failing: no handle, nothing leaked.
  for (long failAt : {0L, 1L}) {
    g_allocs = g_frees = 0;
    g_failAllocAt = failAt;
    uint32_t blockMax = 32768, srcMin = 0;
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(MszipCreate(&blockMax, CountingAlloc, CountingFree, &srcMin, &h), DECODER_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g_allocs - 1, g_frees);  // the failed call allocated nothing
  }
  g_failAllocAt = -1;
}

TEST_F(MszipTest, EntryPointsCheckTheTagAndTheInputLimit) {
  struct {
    uint32_t tag = 0x43494451;  // another method's handle
    void* rest[4] = {};
  } foreign;
  uint8_t in[4] = {'C', 'K', 3, 0};
  uint32_t size = 32768;
  EXPECT_EQ(MszipDecompress(&foreign, in, 4, out_.data(), &size), DECODER_BAD_HANDLE);
  EXPECT_EQ(MszipReset(&foreign), DECODER_BAD_HANDLE);
  EXPECT_EQ(MszipDestroy(&foreign), DECODER_BAD_HANDLE);
  EXPECT_EQ(MszipDecompress(nullptr, in, 4, out_.data(), &size), DECODER_BAD_HANDLE);

  Bytes big(32768 + 13, 0);
  big[0] = 'C', big[1] = 'K';
  EXPECT_EQ(Decode(big, &size), DECODER_TOO_LARGE);
  big.pop_back();  // exactly blockMax + 12 is accepted (a stored block of 32768 bytes)
  BitWriter w;
  StoredBlock(w, true, Bytes(32768, 7));
  Bytes full = w.Finish();
  ASSERT_EQ(full.size(), 32768u + 7);
  full.resize(32768 + 12, 0xFF);  // trailing bytes after the final block
  EXPECT_EQ(DecodeOk(full), Bytes(32768, 7));
}

// ---------------------------------------------------------------------------
// Payload framing, stored blocks and fixed-code blocks

TEST_F(MszipTest, HandMadePayloads) {
  struct Case {
    const char* name;
    Bytes payload;
    bool ok;
    Bytes expected;
  };
  std::vector<Case> cases;
  {
    BitWriter w;
    StoredBlock(w, true, Str("hello"));
    cases.push_back({"final stored block", w.Finish(), true, Str("hello")});
  }
  {
    BitWriter w;
    StoredBlock(w, false, {});
    w.Bits(1, 1), w.Bits(1, 2);
    FixedLiteral(w, 'A'), FixedLiteral(w, 256);
    cases.push_back({"empty stored block, then more", w.Finish(), true, Str("A")});
  }
  {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    FixedLiteral(w, 'x'), FixedLiteral(w, 256);
    StoredBlock(w, true, Str("ignored"));
    cases.push_back({"bytes after the final block are ignored", w.Finish(), true, Str("x")});
  }
  {
    BitWriter w;
    w.Bits(0, 1), w.Bits(1, 2);
    FixedLiteral(w, 'a'), FixedLiteral(w, 'b'), FixedLiteral(w, 256);
    StoredBlock(w, true, Str("cd"));  // stored data starts at the next byte boundary
    cases.push_back({"fixed then stored", w.Finish(), true, Str("abcd")});
  }
  {
    BitWriter w;
    StoredBlock(w, true, Str("abc"), 3);
    cases.push_back({"LEN 3 NLEN 3", w.Finish(), false, {}});
  }
  {
    BitWriter w;
    StoredBlock(w, true, Str("hello"));
    Bytes p = w.Finish();
    p[3] = 10;  // LEN 10, only 5 bytes follow
    p[5] = static_cast<uint8_t>(~10);
    cases.push_back({"stored overrun", p, false, {}});
  }
  {
    BitWriter w;
    w.Bits(1, 1), w.Bits(3, 2);
    cases.push_back({"reserved block type", w.Finish(), false, {}});
  }
  cases.push_back({"literals, then input ends (zero bits = end of block)",
                   FixedLiterals("abc", false), true, Str("abc")});
  cases.push_back({"no signature", Bytes{'C', 'X', 3, 0}, false, {}});
  cases.push_back({"empty payload", Bytes{}, false, {}});
  cases.push_back({"one byte", Bytes{'C'}, false, {}});
  cases.push_back({"signature only: zero bits are a non-final stored block, LEN/NLEN fail",
                   Bytes{'C', 'K'},
                   false,
                   {}});
  for (int symbol : {286, 287}) {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    FixedLiteral(w, 'a'), FixedLiteral(w, symbol);
    cases.push_back({"fixed symbol 286/287", w.Finish(), false, {}});
  }
  for (int code : {30, 31}) {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    FixedLiteral(w, 'a'), FixedLiteral(w, 257), FixedDistanceCode(w, code);
    cases.push_back({"fixed distance code 30/31", w.Finish(), false, {}});
  }
  {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    FixedLiteral(w, 'q');
    FixedMatch(w, 10, 1);
    FixedLiteral(w, 256);
    cases.push_back({"distance 1 length 10", w.Finish(), true, Bytes(11, 'q')});
  }
  {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    FixedLiteral(w, 'z');
    FixedMatch(w, 258, 1);                                         // symbol 285
    FixedLiteral(w, 284), w.Bits(31, 5), FixedDistanceCode(w, 0);  // 227 + 31
    FixedLiteral(w, 256);
    cases.push_back({"lengths 258 by symbols 285 and 284", w.Finish(), true, Bytes(517, 'z')});
  }
  {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    FixedLiteral(w, 'a'), FixedLiteral(w, 'b'), FixedLiteral(w, 'c');
    FixedMatch(w, 7, 3);
    FixedLiteral(w, 256);
    cases.push_back({"overlapping match", w.Finish(), true, Str("abcabcabca")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(out_.begin(), out_.end(), 0xEE);
    uint32_t size = 32768;
    const int rc = Decode(c.payload, &size);
    if (c.ok) {
      ASSERT_EQ(rc, DECODER_OK);
      EXPECT_EQ(Bytes(out_.begin(), out_.begin() + size), c.expected);
    } else {
      EXPECT_EQ(rc, DECODER_FAILED);
      EXPECT_EQ(size, 32768u);  // size untouched on failure
    }
  }
  // Framing failures leave the buffer untouched.
  uint32_t size = 32768;
  std::fill(out_.begin(), out_.end(), 0xEE);
  EXPECT_EQ(Decode(Bytes{'C', 'X', 1, 2, 3}, &size), DECODER_FAILED);
  EXPECT_EQ(out_, Bytes(32768, 0xEE));
}

TEST_F(MszipTest, OutputCapacityEndsTheCall) {
  // requested 0: nothing is read past the signature, so even garbage succeeds.
  uint32_t size = 0;
  const Bytes garbage = {'C', 'K', 0xFF, 0xFF};
  EXPECT_EQ(MszipDecompress(handle_, garbage.data(), 4, out_.data(), &size), DECODER_OK);
  EXPECT_EQ(size, 0u);

  // A stream longer than 32768 bytes stops at 32768; the rest is ignored.
  const Bytes text = TextLike(32768 + 5000, 7);
  Bytes payload = {'C', 'K'};
  const Bytes stream = ZlibDeflate(text.data(), text.size(), nullptr, 0, Flavor::kDefault, 6);
  payload.insert(payload.end(), stream.begin(), stream.end());
  EXPECT_EQ(DecodeOk(payload), Bytes(text.begin(), text.begin() + 32768));

  // A stored block longer than the room left fills it and ends the call.
  BitWriter w;
  StoredBlock(w, false, Bytes(40, 1));
  Bytes small = w.Finish();
  uint32_t room = 16;
  uint8_t buffer[16];
  ASSERT_EQ(
      MszipDecompress(handle_, small.data(), static_cast<uint32_t>(small.size()), buffer, &room),
      DECODER_OK);
  EXPECT_EQ(room, 16u);
}

// ---------------------------------------------------------------------------
// History carried through the output buffer

TEST_F(MszipTest, MatchesReachIntoThePreviousBlockThroughTheBuffer) {
  Bytes first(32768);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  BitWriter w1;
  StoredBlock(w1, true, first);
  ASSERT_EQ(DecodeOk(w1.Finish()), first);

  // Offset 10, distance 100, length 100: 90 bytes from 32678..32767, then 10
  // bytes of this block's own start.
  BitWriter w2;
  w2.Bits(1, 1), w2.Bits(1, 2);
  for (int i = 0; i < 10; ++i) FixedLiteral(w2, 'a' + i);
  FixedMatch(w2, 100, 100);
  // Then at offset 110, distance 32768 reads offset 110 of the previous block.
  FixedMatch(w2, 3, 32768);
  FixedLiteral(w2, 256);
  Bytes expected = Str("abcdefghij");
  expected.insert(expected.end(), first.begin() + 32678, first.end());
  expected.insert(expected.end(), expected.begin(), expected.begin() + 10);
  expected.insert(expected.end(), first.begin() + 110, first.begin() + 113);
  EXPECT_EQ(DecodeOk(w2.Finish()), expected);

  // Distance 32768 at offset 0 copies the previous block's byte at offset 0
  // before it is overwritten. (The buffer now starts with the block above.)
  BitWriter w3;
  w3.Bits(1, 1), w3.Bits(1, 2);
  FixedMatch(w3, 4, 32768);
  FixedLiteral(w3, 256);
  EXPECT_EQ(DecodeOk(w3.Finish()), Bytes(expected.begin(), expected.begin() + 4));
}

// The window is the buffer itself: a match that reaches before the folder's
// first byte copies what the buffer holds there (zeros in the engine's
// freshly allocated buffer, or an earlier folder's bytes), and a reset
// changes nothing about that.
TEST_F(MszipTest, MatchesBeforeTheFolderStartCopyWhatTheBufferHolds) {
  BitWriter w;
  w.Bits(1, 1), w.Bits(1, 2);
  FixedLiteral(w, 'a');
  FixedMatch(w, 3, 2);  // reaches one byte before the folder's first byte
  FixedLiteral(w, 256);
  const Bytes reachBack = w.Finish();
  std::fill(out_.begin(), out_.end(), 0);
  EXPECT_EQ(DecodeOk(reachBack), Bytes({'a', 0, 'a', 0}));

  // After a full block the same payload reads that block's last byte, and
  // after a reset (a new folder) still the same bytes of the buffer.
  BitWriter full;
  StoredBlock(full, true, Bytes(32768, 'F'));
  DecodeOk(full.Finish());
  EXPECT_EQ(DecodeOk(reachBack), Str("aFaF"));
  ASSERT_EQ(MszipReset(handle_), DECODER_OK);
  EXPECT_EQ(DecodeOk(reachBack), Str("aFaF"));
}

TEST(MszipSmallBufferTest, AHandleWithASmallBlockMaxNeverReadsOutsideItsBuffer) {
  uint32_t blockMax = 64, srcMin = 0;
  void* h = nullptr;
  ASSERT_EQ(MszipCreate(&blockMax, CountingAlloc, CountingFree, &srcMin, &h), DECODER_OK);
  std::vector<uint8_t> buffer(64, 0);
  Bytes payload = FixedLiterals(std::string(64, 'k'));
  uint32_t size = 64;
  ASSERT_EQ(MszipDecompress(h, payload.data(), static_cast<uint32_t>(payload.size()), buffer.data(),
                            &size),
            DECODER_OK);
  EXPECT_EQ(size, 64u);
  // A match of distance 100 at offset 0 would read 32668 bytes into a
  // buffer of 64.
  BitWriter w;
  w.Bits(1, 1), w.Bits(1, 2);
  FixedMatch(w, 3, 100);
  FixedLiteral(w, 256);
  payload = w.Finish();
  size = 64;
  EXPECT_EQ(MszipDecompress(h, payload.data(), static_cast<uint32_t>(payload.size()), buffer.data(),
                            &size),
            DECODER_FAILED);
  EXPECT_EQ(MszipDestroy(h), DECODER_OK);
}

// ---------------------------------------------------------------------------
// zlib-made folders

TEST_F(MszipTest, ZlibFoldersDecodeByteForByte) {
  struct Kind {
    const char* name;
    Bytes data;
  } kinds[] = {{"text", TextLike(4 * 32768 + 1234, 1)},
               {"binary", BinaryLike(3 * 32768 + 77, 2)},
               {"random", RandomBytes(2 * 32768 + 9, 3)}};
  const Flavor flavors[] = {Flavor::kDefault, Flavor::kFixed, Flavor::kHuffmanOnly,
                            Flavor::kStored,  Flavor::kMixed, Flavor::kSyncFlush};
  for (const Kind& k : kinds) {
    for (Flavor f : flavors) {
      for (int level : {1, 9}) {
        SCOPED_TRACE(std::string(k.name) + " flavor " + std::to_string(static_cast<int>(f)) +
                     " level " + std::to_string(level));
        ASSERT_EQ(MszipReset(handle_), DECODER_OK);
        EXPECT_TRUE(DecodeFolder(ZlibPayloads(k.data, f, level)) == k.data);
      }
    }
  }
}

TEST_F(MszipTest, BytesAfterTheInputNeverChangeTheResult) {
  // Every truncation of a payload decodes the same whatever follows it in
  // the caller's buffer (the zero bits past the end are the decoder's own).
  const Bytes data = TextLike(32768 + 4000, 11);
  const std::vector<Bytes> payloads = ZlibPayloads(data, Flavor::kMixed, 6);
  const Bytes& second = payloads[1];
  for (size_t cut = 0; cut <= second.size(); cut += 5) {
    Bytes results[2];
    int answers[2];
    for (int k = 0; k < 2; ++k) {
      DecodeOk(payloads[0]);
      Bytes buffer(second.begin(), second.begin() + static_cast<long>(cut));
      buffer.resize(cut + DECODER_INPUT_SLACK, k == 0 ? 0x00 : 0xFF);
      uint32_t size = 32768;
      answers[k] =
          MszipDecompress(handle_, buffer.data(), static_cast<uint32_t>(cut), out_.data(), &size);
      results[k].assign(out_.begin(), out_.begin() + (answers[k] == DECODER_OK ? size : 32768));
    }
    ASSERT_EQ(answers[0], answers[1]) << cut;
    ASSERT_TRUE(results[0] == results[1]) << cut;
    if (cut == second.size()) {
      EXPECT_EQ(answers[0], DECODER_OK);
      EXPECT_TRUE(results[0] == Bytes(data.begin() + 32768, data.end()));
    }
  }
}

// ---------------------------------------------------------------------------
// The decoder against a plain byte-at-a-time model of it

// Runs payloads of one folder through both, each with its own buffer, and
// expects the same answer, the same size and the same whole buffer.
class MszipDifferential {
 public:
  MszipDifferential() : mine_(32768, 0x33), model_(32768, 0x33) {
    decoder_ = CreateMszipDecoder(CountingAlloc);
  }
  ~MszipDifferential() { DestroyMszipDecoder(decoder_, CountingFree); }
  // Returns the product's answer after checking it against the model.
  bool Decode(const Bytes& payload, uint32_t length, uint32_t requested, const std::string& what) {
    uint32_t a = 0xFFFF, b = 0xFFFF;
    const bool got =
        DecodeMszipBlock(decoder_, payload.data(), length, mine_.data(), 32768, requested, &a);
    const bool want =
        reference_.Decode(payload.data(), length, model_.data(), 32768, requested, &b);
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(a, b) << what;
    EXPECT_TRUE(mine_ == model_)
        << what << ": buffers differ from offset "
        << (std::mismatch(mine_.begin(), mine_.end(), model_.begin()).first - mine_.begin());
    return got;
  }

 private:
  MszipDecoder* decoder_;
  ReferenceMszip reference_;
  Bytes mine_, model_;
};

TEST(MszipDifferentialTest, DamagedCutAndShortenedPayloadsDecodeLikeThePlainModel) {
  std::mt19937 rng(11);
  struct Kind {
    const char* name;
    Bytes data;
  } kinds[] = {{"text", TextLike(3 * 32768, 21)},
               {"binary", BinaryLike(3 * 32768 + 500, 22)},
               {"runs", Bytes()}};
  // Long runs and short periods: distances below 8 and 16, long matches.
  for (int i = 0; kinds[2].data.size() < 2 * 32768; ++i) {
    const size_t period = 1 + static_cast<size_t>(i % 19);
    for (size_t k = 0; k < 300 + period * 7; ++k)
      kinds[2].data.push_back(static_cast<uint8_t>(k % period * 37 + static_cast<size_t>(i)));
  }
  long failures = 0;
  for (const Kind& k : kinds) {
    for (Flavor f : {Flavor::kDefault, Flavor::kFixed, Flavor::kMixed}) {
      const std::vector<Bytes> payloads = ZlibPayloads(k.data, f, 6);
      for (int round = 0; round < 12; ++round) {
        MszipDifferential d;
        for (size_t b = 0; b < payloads.size(); ++b) {
          Bytes p = payloads[b];
          uint32_t length = static_cast<uint32_t>(p.size());
          uint32_t requested = 32768;
          std::string what = std::string(k.name) + " flavor " +
                             std::to_string(static_cast<int>(f)) + " round " +
                             std::to_string(round) + " block " + std::to_string(b);
          switch (round % 4) {
            case 0:  // intact
              break;
            case 1:  // a few flipped bits
              for (uint32_t n = 1 + rng() % 3; n > 0; --n)
                p[2 + rng() % (p.size() - 2)] ^= static_cast<uint8_t>(1u << (rng() % 8));
              what += " flipped";
              break;
            case 2:  // cut, often close to the end where the word reads stop
              length =
                  rng() % 2 ? length - rng() % std::min(24u, length + 1) : rng() % (length + 1);
              what += " cut at " + std::to_string(length);
              break;
            case 3:  // a capacity that ends inside the stream
              requested = rng() % 2 ? 32768 - rng() % 300 : 1 + rng() % 1000;
              what += " capacity " + std::to_string(requested);
              break;
          }
          if (!d.Decode(p, length, requested, what)) ++failures;
        }
      }
    }
  }
  EXPECT_GT(failures, 0);  // the damaged payloads reached the failure paths too
}

TEST(MszipDifferentialTest, EveryCapacityAndCutNearTheEndOfABlock) {
  // The fast paths hand over to the careful ones as the output room or the
  // input runs short: at every one of these edges both must agree.
  const Bytes data = BinaryLike(2 * 32768, 31);
  for (Flavor f : {Flavor::kDefault, Flavor::kFixed}) {
    const std::vector<Bytes> payloads = ZlibPayloads(data, f, 9);
    MszipDifferential d;
    ASSERT_TRUE(d.Decode(payloads[0], static_cast<uint32_t>(payloads[0].size()), 32768, "first"));
    const Bytes& p = payloads[1];
    for (uint32_t requested = 32768 - 300; requested <= 32768; ++requested)
      d.Decode(p, static_cast<uint32_t>(p.size()), requested,
               "capacity " + std::to_string(requested));
    for (uint32_t cut = 0; cut <= 40; ++cut) {
      const uint32_t length = static_cast<uint32_t>(p.size()) - cut;
      d.Decode(p, length, 32768, "cut " + std::to_string(cut));
    }
    // Capacities near the start, where matches reach into the previous block.
    for (uint32_t requested = 1; requested <= 400; ++requested)
      d.Decode(p, static_cast<uint32_t>(p.size()), requested,
               "small capacity " + std::to_string(requested));
  }
}

// A payload of one stored block of 32768 random bytes (from seed): the
// previous block's output for the tests that follow it with another.
Bytes RandomStoredPayload(uint32_t seed) {
  Bytes previous(32768);
  std::mt19937 rng(seed);
  for (uint8_t& b : previous) b = static_cast<uint8_t>(rng());
  BitWriter first;
  StoredBlock(first, true, previous);
  return first.Finish();
}

// The two loops hand over where the output room or the input runs short, and
// a stored block takes back the bytes the bit reader fetched ahead. Around
// each of those edges the decoder must agree with the model on every byte of
// the buffer, including the previous block's bytes past the output (which a
// wide copy's spill must leave as they were).
TEST(MszipDifferentialTest, MatchesAndInputEndingAtTheLoopEdges) {
  const Bytes firstPayload = RandomStoredPayload(41);

  // Output up to `at` (one literal, matches of 258 at distance 1, literals),
  // then one match of `length` at `distance`, then the end of the block;
  // `trailing` bytes after the final block keep the input long.
  auto matchAt = [](uint32_t at, int length, int distance, size_t trailing) {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    FixedLiteral(w, 'm');
    uint32_t out = 1;
    for (; out + 258 <= at; out += 258) FixedMatch(w, 258, 1);
    for (; out < at; ++out) FixedLiteral(w, 'a' + static_cast<int>(out % 7));
    FixedMatch(w, length, distance);
    FixedLiteral(w, 256);
    Bytes p = w.Finish();
    p.insert(p.end(), trailing, 0xA5);
    return p;
  };
  for (uint32_t capacity : {32768u, 3000u}) {
    for (int distance : {300, 7, 32768}) {
      for (int length : {258, 16, 3}) {
        // Around the fast loop's output limit (the longest match and its
        // spill before the end), and matches ending at or just before the end.
        std::vector<uint32_t> starts;
        for (uint32_t at = capacity - 300; at <= capacity - 280; ++at) starts.push_back(at);
        for (uint32_t at = capacity - length - 8; at <= capacity - length; ++at)
          starts.push_back(at);
        for (uint32_t at : starts) {
          for (size_t trailing : {size_t{0}, size_t{64}}) {
            MszipDifferential d;
            d.Decode(firstPayload, static_cast<uint32_t>(firstPayload.size()), 32768, "first");
            const Bytes p = matchAt(at, length, distance, trailing);
            d.Decode(p, static_cast<uint32_t>(p.size()), capacity,
                     "capacity " + std::to_string(capacity) + " distance " +
                         std::to_string(distance) + " length " + std::to_string(length) + " at " +
                         std::to_string(at) + " trailing " + std::to_string(trailing));
          }
        }
      }
    }
  }

  // A fixed block, then a stored block whose header and bytes the reader
  // may have fetched ahead, cut at every length near the end: the stored
  // bytes start where the fixed block's last code ends, and LEN/NLEN past
  // the end read as zeros.
  BitWriter w;
  w.Bits(0, 1), w.Bits(1, 2);
  for (int i = 0; i < 300; ++i) FixedLiteral(w, 'a' + i % 23);
  FixedLiteral(w, 256);
  StoredBlock(w, false, Str("stored bytes"));
  w.Bits(1, 1), w.Bits(1, 2);
  FixedLiteral(w, 'z'), FixedLiteral(w, 256);
  const Bytes tail = w.Finish();
  MszipDifferential d;
  d.Decode(firstPayload, static_cast<uint32_t>(firstPayload.size()), 32768, "first");
  EXPECT_TRUE(d.Decode(tail, static_cast<uint32_t>(tail.size()), 32768, "whole"));
  for (uint32_t cut = 1; cut <= 40; ++cut)
    d.Decode(tail, static_cast<uint32_t>(tail.size()) - cut, 32768, "cut " + std::to_string(cut));

  // A short stored block at the very end: the reader has fetched every byte
  // and zero bytes past the end before it reads LEN, and hands back only
  // the real ones.
  for (int literals = 0; literals < 24; ++literals) {
    for (size_t stored = 0; stored <= 3; ++stored) {
      BitWriter v;
      v.Bits(0, 1), v.Bits(1, 2);
      for (int i = 0; i < literals; ++i) FixedLiteral(v, 'k' + i % 5);
      FixedLiteral(v, 256);
      StoredBlock(v, true, Bytes(stored, 0x5C));
      const Bytes p = v.Finish();
      EXPECT_TRUE(
          d.Decode(p, static_cast<uint32_t>(p.size()), 32768,
                   std::to_string(literals) + " literals, stored " + std::to_string(stored)));
    }
  }
}

// A match into the previous block's output, decoded in the fast loop: it
// either ends before this block's first byte (the source is then copied in
// wide pieces, as long as the pieces and their spill stay inside the
// buffer) or runs on into this block's own bytes. Around both limits, and
// around those of the one-piece path for matches of up to 16 bytes from at
// least 16 back (in either block), the decoder must agree with the model on
// every byte of the buffer.
TEST(MszipDifferentialTest, MatchesIntoThePreviousBlockAroundTheirLimits) {
  const Bytes firstPayload = RandomStoredPayload(43);

  // `at` literals, one match of `length` at `distance`, two literals, the
  // end of the block, and bytes after it so that the fast loop runs.
  auto matchAt = [](uint32_t at, int length, uint32_t distance) {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    for (uint32_t i = 0; i < at; ++i) FixedLiteral(w, 'a' + static_cast<int>(i % 11));
    FixedMatch(w, length, static_cast<int>(distance));
    FixedLiteral(w, 'y'), FixedLiteral(w, 'z'), FixedLiteral(w, 256);
    Bytes p = w.Finish();
    p.insert(p.end(), 64, 0xA5);
    return p;
  };
  for (uint32_t capacity : {32768u, 4000u}) {
    for (uint32_t at : {0u, 1u, 37u}) {
      for (int length : {3, 15, 16, 17, 40, 258}) {
        // One piece reaches 16 bytes back: distances around it.
        std::vector<uint32_t> distances = {14, 15, 16, 17};
        // The match ends just before, at, or just after this block's start.
        for (int k = -2; k <= 2; ++k) distances.push_back(at + length + k);
        // Its source and the copy's spill end just inside or just past the
        // capacity: from + length + 32, and for one piece from + 16 + 32,
        // around capacity.
        for (int k = -2; k <= 2; ++k) {
          distances.push_back(at + 32768 - (capacity - length - 32 + k));
          distances.push_back(at + 32768 - (capacity - 48 + k));
        }
        for (uint32_t distance : distances) {
          if (distance > 32768) continue;
          MszipDifferential d;
          d.Decode(firstPayload, static_cast<uint32_t>(firstPayload.size()), 32768, "first");
          const Bytes p = matchAt(at, length, distance);
          d.Decode(p, static_cast<uint32_t>(p.size()), capacity,
                   "capacity " + std::to_string(capacity) + " at " + std::to_string(at) +
                       " length " + std::to_string(length) + " distance " +
                       std::to_string(distance));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Dynamic headers (statuses of one Deflate block)

class MszipBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder_ = CreateMszipDecoder(CountingAlloc);
    ASSERT_NE(decoder_, nullptr);
    out_.assign(32768, 0);
  }
  void TearDown() override { DestroyMszipDecoder(decoder_, CountingFree); }

  // Runs DecodeDeflateBlock on the first block of payload; returns its status.
  int Block(const Bytes& payload, Bytes* produced = nullptr) {
    StartMszipStream(decoder_, payload.data() + 2, static_cast<uint32_t>(payload.size() - 2),
                     out_.data(), 32768);
    const int status = DecodeDeflateBlock(decoder_);
    if (produced != nullptr) produced->assign(out_.data(), decoder_->outPos);
    return status;
  }

  MszipDecoder* decoder_ = nullptr;
  Bytes out_;
};

// Literal/length lengths: 'a' and 'b' and end of block and length symbol 257
// in a complete code, the rest of n symbols unused.
std::vector<int> SmallLitLen(size_t n) {
  std::vector<int> v(n, 0);
  v['a'] = 2, v['b'] = 2, v[256] = 2, v[257] = 2;
  return v;
}

TEST_F(MszipBlockTest, HeaderCountLimits) {
  struct Case {
    size_t litLen, dist;
    int status;
  } cases[] = {{286, 30, 0},     {287, 1, 1},  {288, 1, 1},
               {257 + 1, 30, 0}, {258, 31, 1}, {258, 32, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.litLen) + "/" + std::to_string(c.dist));
    BitWriter w;
    std::vector<int> dist(c.dist, 0);
    dist[0] = 1;
    const DynamicCode code = DynamicHeader(w, true, SmallLitLen(c.litLen), dist);
    if (c.status == 0) {
      DynamicLiteral(w, code, 'a'), DynamicLiteral(w, code, 256);
    }
    Bytes out;
    EXPECT_EQ(Block(w.Finish(), &out), c.status);
    if (c.status == 0) {
      EXPECT_EQ(out, Str("a"));
    }
  }
}

TEST_F(MszipBlockTest, DynamicCodes) {
  struct Case {
    const char* name;
    Bytes payload;
    int status;
    Bytes expected;
  };
  std::vector<Case> cases;
  {
    // Only distance code: distance 1 as one 1-bit code "0".
    BitWriter w;
    const DynamicCode c = DynamicHeader(w, true, SmallLitLen(257 + 1), {1});
    DynamicLiteral(w, c, 'b'), DynamicMatch(w, c, 3, 1), DynamicLiteral(w, c, 256);
    cases.push_back({"single 1-bit distance code", w.Finish(), 0, Str("bbbb")});
    BitWriter bad;
    DynamicHeader(bad, true, SmallLitLen(258), {1});
    DynamicLiteral(bad, c, 'b'), DynamicLiteral(bad, c, 257), bad.Code(1, 1);
    cases.push_back({"the other 1-bit distance pattern", bad.Finish(), 1, {}});
  }
  {
    BitWriter w;
    const DynamicCode c = DynamicHeader(w, true, SmallLitLen(258), {0});
    DynamicLiteral(w, c, 'a'), DynamicLiteral(w, c, 'b'), DynamicLiteral(w, c, 256);
    cases.push_back({"no distance code, literals only", w.Finish(), 0, Str("ab")});
    BitWriter bad;
    DynamicHeader(bad, true, SmallLitLen(258), {0});
    DynamicLiteral(bad, c, 'a'), DynamicLiteral(bad, c, 257);
    cases.push_back({"no distance code, a length", bad.Finish(), 1, {}});
  }
  {
    // Codes of 1 to 15 bits: 'A'..'N' have lengths 1..14, 'O' and the end of
    // block 15; decoded through a 9-bit root table and sub-tables.
    std::vector<int> lengths(257, 0);
    for (int i = 0; i < 14; ++i) lengths[static_cast<size_t>('A' + i)] = i + 1;
    lengths['O'] = 15, lengths[256] = 15;
    BitWriter w;
    const DynamicCode c = DynamicHeader(w, true, lengths, {1});
    const std::string text = "NOMALONGJOB";
    for (char ch : text) DynamicLiteral(w, c, ch);
    DynamicLiteral(w, c, 256);
    cases.push_back({"15-bit codes", w.Finish(), 0, Str(text)});
    lengths['O'] = 0;  // one 15-bit code left spare
    BitWriter bad;
    DynamicHeader(bad, true, lengths, {1});
    cases.push_back({"literal/length code missing one 15-bit code", bad.Finish(), 1, {}});
  }
  {
    // A complete 7-bit code: 127 literals and the end of block.
    std::vector<int> lengths(257, 0);
    for (int i = 0; i < 127; ++i) lengths[static_cast<size_t>(i)] = 7;
    lengths[256] = 7;
    BitWriter w;
    const DynamicCode c = DynamicHeader(w, true, lengths, {1});
    for (int ch : {int{'s'}, int{'e'}, int{'v'}, int{'e'}, int{'n'}, 0, 126})
      DynamicLiteral(w, c, ch);
    DynamicLiteral(w, c, 256);
    cases.push_back({"7-bit code", w.Finish(), 0, Bytes{'s', 'e', 'v', 'e', 'n', 0, 126}});
    // No literal/length code at all, right after a block that left complete
    // tables behind: the first symbol fails, nothing is read from those.
    BitWriter none;
    DynamicHeader(none, true, std::vector<int>(257, 0), {1});
    for (int ch : {int{'s'}, int{'e'}, 256}) DynamicLiteral(none, c, ch);
    cases.push_back({"no literal/length code after a 7-bit code", none.Finish(), 1, {}});
  }
  {
    std::vector<int> lengths = SmallLitLen(258);
    lengths['c'] = 1;
    BitWriter w;
    DynamicHeader(w, true, lengths, {1});
    cases.push_back({"over-subscribed literal/length code", w.Finish(), 2, {}});
  }
  {
    // Distance code of one 1-bit and one 15-bit code: the spare 15-bit codes
    // need far more sub-tables than the distance space has.
    BitWriter w;
    DynamicHeader(w, true, SmallLitLen(258), {1, 15});
    cases.push_back({"table space exhausted", w.Finish(), 3, {}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Block(c.payload, &out), c.status);
    if (c.status == 0) {
      EXPECT_EQ(out, c.expected);
    }
  }
}

// Dynamic header with a chosen code-length code: clLengths by symbol 0..18,
// then the code-length symbols with their repeat bits.
struct ClItem {
  int symbol, extra;
};
Bytes RawDynamic(int hlit, int hdist, const std::vector<int>& clLengths,
                 const std::vector<ClItem>& items, const std::vector<int>& dataCodes = {}) {
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitWriter w;
  w.Bits(1, 1), w.Bits(2, 2);
  w.Bits(static_cast<uint32_t>(hlit), 5), w.Bits(static_cast<uint32_t>(hdist), 5), w.Bits(15, 4);
  for (int s : kOrder) w.Bits(static_cast<uint32_t>(clLengths[static_cast<size_t>(s)]), 3);
  const std::vector<uint32_t> codes = CanonicalCodes(clLengths);
  for (const ClItem& it : items) {
    w.Code(codes[static_cast<size_t>(it.symbol)], clLengths[static_cast<size_t>(it.symbol)]);
    if (it.symbol == 16) w.Bits(static_cast<uint32_t>(it.extra), 2);
    if (it.symbol == 17) w.Bits(static_cast<uint32_t>(it.extra), 3);
    if (it.symbol == 18) w.Bits(static_cast<uint32_t>(it.extra), 7);
  }
  // dataCodes: pairs of (code, length) of the block's own symbols.
  for (size_t i = 0; i + 1 < dataCodes.size(); i += 2)
    w.Code(static_cast<uint32_t>(dataCodes[i]), dataCodes[i + 1]);
  return w.Finish();
}

std::vector<int> ClLengths(std::initializer_list<std::pair<int, int>> symbolLengths) {
  std::vector<int> v(19, 0);
  for (auto [s, l] : symbolLengths) v[static_cast<size_t>(s)] = l;
  return v;
}

TEST_F(MszipBlockTest, CodeLengthCodes) {
  struct Case {
    const char* name;
    Bytes payload;
    int status;
    Bytes expected;
  };
  // 'a' (97) and end of block get 1-bit codes ("0" and "1").
  const std::vector<int> cl4 = ClLengths({{0, 2}, {1, 2}, {16, 2}, {18, 2}});
  const Case cases[] = {
      {"16 first repeats length 0",
       RawDynamic(0, 0, cl4, {{16, 0}, {18, 83}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {0, 0}},
                  {0, 1, 0, 1, 0, 1, 1, 1}),
       0, Str("aaa")},
      {"zero run from literal/length into distance lengths",
       RawDynamic(9, 3, ClLengths({{18, 1}, {1, 2}, {2, 2}}),
                  {{18, 86}, {2, 0}, {18, 127}, {18, 9}, {2, 0}, {1, 0}, {18, 0}, {1, 0}},
                  // 'a' = 10 four times, length 3 = "0", distance 4 = "0", end = 11
                  {2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1, 3, 2}),
       0, Str("aaaaaaa")},
      {"repeat past the declared lengths",
       RawDynamic(0, 0, cl4, {{18, 127}, {18, 127}, {18, 127}}),
       1,
       {}},
      {"all code-length lengths zero", RawDynamic(0, 0, std::vector<int>(19, 0), {}), 1, {}},
      {"three 1-bit code-length codes",
       RawDynamic(0, 0, ClLengths({{0, 1}, {1, 1}, {8, 1}}), {}),
       2,
       {}},
      // A single 1-bit code-length code is accepted: every length becomes 8,
      // and the 258 8-bit codes are then over-subscribed (status 2, not 1).
      {"single 1-bit code-length code",
       RawDynamic(0, 0, ClLengths({{8, 1}}), std::vector<ClItem>(258, {8, 0})),
       2,
       {}},
      {"the other pattern of a single 1-bit code-length code",
       RawDynamic(0, 0, ClLengths({{8, 1}}), {}, {1, 1}),
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Block(c.payload, &out), c.status);
    if (c.status == 0) {
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST_F(MszipBlockTest, ReadDynamicTablesFailureNotesARepeatOverrun) {
  const std::vector<int> cl4 = ClLengths({{0, 2}, {1, 2}, {16, 2}, {18, 2}});
  EXPECT_EQ(Block(RawDynamic(0, 0, cl4, {{18, 127}, {18, 127}, {18, 127}})), 1);
  EXPECT_EQ(decoder_->inputError, 2);
}

// ---------------------------------------------------------------------------
// The table builder

// Follows the table for a code given first bit first; returns the entry
// reached and the bits it took.
CodeTableEntry Walk(const CodeTableEntry* table, int width, uint32_t reversed, uint32_t* used) {
  CodeTableEntry e = table[reversed & ((1u << width) - 1)];
  uint32_t consumed = 0;
  while (e.op > 16 && e.op != MSZIP_OP_INVALID) {
    consumed += e.bits;
    const uint32_t k = e.op - 16u;
    e = table[e.subTable + ((reversed >> consumed) & ((1u << k) - 1))];
  }
  *used = consumed + e.bits;
  return e;
}

uint32_t Reverse(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

TEST(MszipTableTest, RandomCompleteCodesFitTheirSpacesAndDecodeEverySymbol) {
  std::mt19937 rng(5);
  struct Space {
    uint32_t maxSymbols, slots;
    int width;
  } spaces[] = {{286, MSZIP_LIT_LEN_ARENA_SLOTS, 9}, {30, MSZIP_DIST_ARENA_SLOTS, 6}};
  static CodeTableEntry table[MSZIP_LIT_LEN_ARENA_SLOTS];
  for (const Space& sp : spaces) {
    for (int round = 0; round < 400; ++round) {
      // Split leaves of a code tree, preferring deep ones, until n leaves.
      const uint32_t n = 2 + rng() % (sp.maxSymbols - 1);
      std::vector<int> leaves = {0};
      const bool skewed = round % 2 == 0;
      while (leaves.size() < n) {
        size_t pick = rng() % leaves.size();
        if (skewed) {
          for (size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i] > leaves[pick] && leaves[i] < 15 && rng() % 3 != 0) pick = i;
        }
        if (leaves[pick] >= 15) continue;
        const int d = ++leaves[pick];
        leaves.push_back(d);
      }
      std::shuffle(leaves.begin(), leaves.end(), rng);
      std::vector<uint8_t> lengths(leaves.begin(), leaves.end());
      int width = sp.width;
      ASSERT_EQ(
          BuildCodeTable(lengths.data(), n, 288, nullptr, nullptr, 0, 0, table, sp.slots, &width),
          MSZIP_TABLE_OK)
          << "n " << n << " round " << round;
      const std::vector<uint32_t> codes =
          CanonicalCodes(std::vector<int>(leaves.begin(), leaves.end()));
      for (uint32_t s = 0; s < n; ++s) {
        uint32_t used = 0;
        const CodeTableEntry e = Walk(table, width, Reverse(codes[s], lengths[s]), &used);
        ASSERT_EQ(used, lengths[s]) << "symbol " << s;
        ASSERT_EQ(e.value, s);
        ASSERT_EQ(e.op, s < 256 ? MSZIP_OP_LITERAL : MSZIP_OP_END_OF_BLOCK);
      }
    }
  }
}

// The builder against the frozen copy of an earlier decoder (whose length
// and distance entries did not yet count their extra bits in `bits`): the
// same status, width and every slot of the space, for complete, incomplete
// and over-subscribed codes
// (and lengths above 16) of literal/length, distance and code-length kinds,
// at every root width the decoder asks for, in the decoder's spaces and in
// spaces too small for the code.
TEST(MszipTableTest, TablesMatchThePreviousBuilderSlotForSlot) {
  struct Kind {
    uint32_t maxSymbols, s;
    const uint16_t* bases;
    const uint8_t* extras;
    uint32_t baseCount;
  } kinds[] = {{286, 257, kMszipLengthBases, kMszipLengthExtras, 31},
               {288, 257, kMszipLengthBases, kMszipLengthExtras, 31},
               {30, 0, kMszipDistanceBases, kMszipDistanceExtras, 30},
               {19, 19, nullptr, nullptr, 0}};
  const uint32_t spaces[] = {MSZIP_LIT_LEN_ARENA_SLOTS, MSZIP_FAST_LIT_LEN_SLOTS,
                             MSZIP_DIST_ARENA_SLOTS, MSZIP_FAST_DIST_SLOTS, 40};
  static CodeTableEntry now[MSZIP_FAST_LIT_LEN_SLOTS], before[MSZIP_FAST_LIT_LEN_SLOTS];
  static mszip_previous::CodeTableEntry earlier[MSZIP_FAST_LIT_LEN_SLOTS];
  static_assert(sizeof(earlier) == sizeof(before));
  std::mt19937 rng(31);
  int statuses[4] = {};
  for (int round = 0; round < 1500; ++round) {
    const Kind& k = kinds[round % 4];
    const uint32_t n = 1 + rng() % k.maxSymbols;
    // Leaves of a code tree, split preferring deep ones on odd rounds.
    std::vector<uint8_t> lengths(n, 0);
    std::vector<uint32_t> leaves = {0};
    const uint32_t used = 1 + rng() % n;
    while (leaves.size() < used) {
      size_t pick = rng() % leaves.size();
      if (round % 2 == 1) {
        for (size_t i = 0; i < leaves.size(); ++i)
          if (leaves[i] > leaves[pick] && leaves[i] < 16 && rng() % 3 != 0) pick = i;
      }
      if (leaves[pick] >= 16) continue;
      leaves.push_back(++leaves[pick]);
    }
    for (uint32_t i = 0; i < used; ++i) lengths[rng() % n] = static_cast<uint8_t>(leaves[i]);
    switch (rng() % 6) {
      case 0:  // dropping a code leaves it incomplete
        lengths[rng() % n] = 0;
        break;
      case 1:  // an added code over-subscribes it
        lengths[rng() % n] = static_cast<uint8_t>(1 + rng() % 16);
        break;
      case 2:
        if (rng() % 8 == 0) lengths[rng() % n] = 17;
        break;
    }
    for (int width : {5, 6, 7, 8, 9, 11}) {
      const uint32_t slots = spaces[rng() % 5];
      std::memset(now, 0xA5, sizeof(now));
      std::memset(earlier, 0xA5, sizeof(earlier));
      int widthNow = width, widthBefore = width;
      const MszipTableStatus a = BuildCodeTable(lengths.data(), n, k.s, k.bases, k.extras,
                                                k.baseCount, k.baseCount, now, slots, &widthNow);
      const int b =
          mszip_previous::BuildCodeTable(lengths.data(), n, k.s, k.bases, k.extras, k.baseCount,
                                         k.baseCount, earlier, slots, &widthBefore);
      std::memcpy(before, earlier, sizeof(before));
      for (CodeTableEntry& e : before)
        if (e.op <= 13) e.bits = static_cast<uint8_t>(e.bits + e.op);  // a length or distance
      // An invalid entry stops the decoder before anything else of it is read.
      for (CodeTableEntry* t : {now, before})
        for (size_t i = 0; i < MSZIP_FAST_LIT_LEN_SLOTS; ++i)
          if (t[i].op == MSZIP_OP_INVALID) {
            t[i].bits = 0;
            t[i].value = 0;
          }
      ASSERT_EQ(static_cast<int>(a), b) << round << " " << width;
      ASSERT_EQ(widthNow, widthBefore) << round << " " << width;
      ASSERT_EQ(std::memcmp(now, before, sizeof(now)), 0) << round << " " << width;
      ++statuses[a];
    }
  }
  for (int st = 0; st < 4; ++st) EXPECT_GT(statuses[st], 100) << st;  // every status seen
}

TEST(MszipTableTest, StatusesAndWidths) {
  static CodeTableEntry table[MSZIP_LIT_LEN_ARENA_SLOTS];
  struct Case {
    std::vector<uint8_t> lengths;
    int width, status, widthOut;
  } cases[] = {
      {{0, 0, 0}, 7, 0, 0},                 // empty code: no table
      {{0, 1, 0}, 7, 0, 1},                 // one 1-bit code: accepted
      {{2, 0, 0}, 7, 1, 2},                 // one 2-bit code: incomplete
      {{1, 1, 1}, 7, 2, 1},                 // over-subscribed
      {{1, 2, 3, 3}, 9, 0, 3},              // width clamped to the longest code
      {{3, 3, 3, 3, 3, 3, 3, 3}, 1, 0, 3},  // and up to the shortest
      {{1, 17}, 7, 2, 7},                   // length above 16
  };
  for (const Case& c : cases) {
    int width = c.width;
    EXPECT_EQ(BuildCodeTable(c.lengths.data(), static_cast<uint32_t>(c.lengths.size()), 288,
                             nullptr, nullptr, 0, 0, table, MSZIP_LIT_LEN_ARENA_SLOTS, &width),
              c.status);
    if (c.status != 2) {
      EXPECT_EQ(width, c.widthOut);
    }
  }
  std::vector<uint8_t> tooMany(289, 9);
  int width = 9;
  EXPECT_EQ(BuildCodeTable(tooMany.data(), 289, 257, nullptr, nullptr, 0, 0, table,
                           MSZIP_LIT_LEN_ARENA_SLOTS, &width),
            2);
}

}  // namespace

// Round trips through the decoder's entry points with the test encoder.
#include <gtest/gtest.h>

#include <algorithm>

#include "decoders/lzx/lzx.h"
#include "tests/decoders/lzx/lzx_test_encoder.h"
#include "tests/decoders/lzx/lzx_test_util.h"

namespace lzxtest {
namespace {

struct RoundTripCase {
  const char* name;
  int windowBits;
  Content content;
  size_t size;
  std::vector<int> blockTypes;  // cycled over blocks of blockSize bytes
  uint32_t blockSize;
  uint32_t e8;
};

// Cases print as their name, so that test names stay the same from run to run.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

std::vector<BlockSpec> Plan(size_t total, const std::vector<int>& types, uint32_t blockSize) {
  std::vector<BlockSpec> plan;
  size_t done = 0;
  for (size_t i = 0; done < total; ++i) {
    BlockSpec b;
    b.type = types[i % types.size()];
    b.size = static_cast<uint32_t>(std::min<size_t>(blockSize, total - done));
    plan.push_back(b);
    done += b.size;
  }
  return plan;
}

class LzxRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LzxRoundTrip, DecodesWhatWasEncoded) {
  const RoundTripCase& c = GetParam();
  Bytes input = MakeContent(c.content, c.size, static_cast<uint32_t>(c.size + c.windowBits));
  // Echoes at the largest offset the window allows, so that matches reach
  // back across the window's end.
  const uint32_t far = (1u << c.windowBits) - 3;
  for (size_t p = far; p + 3000 < input.size(); p += 7000)
    std::copy_n(input.begin() + static_cast<long>(p - far), 2000,
                input.begin() + static_cast<long>(p));
  Options opt;
  opt.windowBits = c.windowBits;
  opt.e8TranslationSize = c.e8;
  opt.blocks = Plan(input.size(), c.blockTypes, c.blockSize);
  Stats stats;
  const std::vector<Frame> frames = Compress(input, opt, &stats);
  Bytes out;
  ASSERT_TRUE(DecodeAll(frames, c.windowBits, &out));
  ASSERT_EQ(out.size(), input.size());
  EXPECT_TRUE(out == input) << "first difference at "
                            << (std::mismatch(out.begin(), out.end(), input.begin()).first -
                                out.begin());
  if (c.size > far && c.blockTypes != std::vector<int>{3}) {
    EXPECT_GT(stats.maxExplicitOffset, far / 2) << "no match reaching far back";
  }
}

const std::vector<int> kVerbatim = {1};
const std::vector<int> kAligned = {2};
const std::vector<int> kMixed = {1, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Cases, LzxRoundTrip,
    ::testing::Values(
        // Every window size with input longer than the window, so matches
        // reach across its end and the mirror is used.
        RoundTripCase{"w15_text", 15, Content::kText, 100000, kMixed, 20000, 0},
        RoundTripCase{"w16_repetitive", 16, Content::kRepetitive, 150000, kVerbatim, 1 << 20, 0},
        RoundTripCase{"w17_text_aligned", 17, Content::kText, 300000, kAligned, 1 << 20, 0},
        RoundTripCase{"w18_mixed", 18, Content::kText, 400000, kMixed, 50001, 0},
        RoundTripCase{"w19_x86", 19, Content::kX86, 600000, kMixed, 200001, 12000000},
        RoundTripCase{"w20_text", 20, Content::kText, 1100000, kAligned, 1 << 20, 0},
        RoundTripCase{"w21_repetitive", 21, Content::kRepetitive, 2200000, kMixed, 700001, 0},
        // Random data: literals, long codes; short last frame.
        RoundTripCase{"w16_random", 16, Content::kRandom, 70001, kMixed, 30000, 0},
        // E8 translation with a large and a small translation size (the
        // small one hits both operand branches).
        RoundTripCase{"x86_e8_large", 16, Content::kX86, 200000, kVerbatim, 1 << 20, 12000000},
        RoundTripCase{"x86_e8_small", 15, Content::kX86, 100003, kAligned, 1 << 20, 30000},
        RoundTripCase{"x86_e8_uncompressed", 15, Content::kX86, 70000, {3}, 40001, 30000},
        // Blocks smaller than a frame, odd uncompressed sizes.
        RoundTripCase{"small_blocks", 15, Content::kText, 80000, kMixed, 777, 0},
        RoundTripCase{"tiny", 15, Content::kText, 1, kVerbatim, 1, 0}),
    [](const ::testing::TestParamInfo<RoundTripCase>& p) { return p.param.name; });

// The thorough parse the speed measurements use (many candidates, lazy
// matching) decodes to its input and sends less than the greedy one.
TEST(LzxRoundTripParse, ThoroughParseIsSmallerAndDecodes) {
  const Bytes input = MakeContent(Content::kText, 600000, 11);
  size_t sizes[2] = {};
  for (int thorough = 0; thorough < 2; ++thorough) {
    Options opt;
    opt.windowBits = 19;
    opt.e8TranslationSize = 12000000;
    opt.matchCandidates = thorough ? 64 : 1;
    opt.lazyMatching = thorough;
    const std::vector<Frame> frames = Compress(input, opt);
    for (const Frame& f : frames) sizes[thorough] += f.data.size();
    Bytes out;
    ASSERT_TRUE(DecodeAll(frames, 19, &out)) << thorough;
    EXPECT_TRUE(out == input) << thorough;
  }
  EXPECT_LT(sizes[1], sizes[0] * 97 / 100) << sizes[0];
}

// Explicit block plans that force the features the default parse does not.
TEST(LzxRoundTripBlocks, ZeroSizeBlocksAndUncompressedPadding) {
  const Bytes input = MakeContent(Content::kText, 100000, 7);
  Options opt;
  opt.windowBits = 16;
  // Zero-size blocks of every type; odd uncompressed blocks followed by
  // compressed and uncompressed ones; an uncompressed block ending exactly
  // at a frame's end with an odd size (32768 = 1000 + 31767 + 1).
  opt.blocks = {{1, 1000, {}}, {3, 31767, {}}, {2, 0, {}},    {1, 1, {}}, {3, 0, {}},    {3, 5, {}},
                {1, 6, {}},    {3, 6, {}},     {2, 3000, {}}, {1, 0, {}}, {1, 33455, {}}};
  uint32_t total = 0;
  for (const BlockSpec& b : opt.blocks) total += b.size;
  opt.blocks.push_back({3, static_cast<uint32_t>(input.size()) - total, {}});
  Bytes out;
  ASSERT_TRUE(DecodeAll(Compress(input, opt), 16, &out));
  EXPECT_TRUE(out == input);
}

TEST(LzxRoundTripBlocks, UncompressedHeaderEndingOnAWordBoundary) {
  // The header's end moves with the bits of the verbatim block before it;
  // try prefixes until one ends exactly on a 16-bit boundary.
  const Bytes input = MakeContent(Content::kText, 3000, 9);
  bool hit = false;
  for (uint32_t prefix = 1; prefix < 200 && !hit; ++prefix) {
    Options opt;
    opt.windowBits = 15;
    opt.blocks = {{1, prefix, {}}, {3, 1001, {}}, {1, 3000 - prefix - 1001, {}}};
    Stats stats;
    const auto frames = Compress(input, opt, &stats);
    Bytes out;
    ASSERT_TRUE(DecodeAll(frames, 15, &out)) << prefix;
    ASSERT_TRUE(out == input) << prefix;
    hit = stats.uncompressedHeadersOnBoundary > 0;
  }
  EXPECT_TRUE(hit);
}

TEST(LzxRoundTripBlocks, BlockEndsAtEveryBitPhaseHandTheReaderOn) {
  // A compressed block ending at many bit phases, in the first 257 window
  // positions and beyond them, then an uncompressed block (its header is
  // aligned from where the reader stands) and compressed blocks again.
  const Bytes input = MakeContent(Content::kRandom, 4000, 13);
  for (const int type : {1, 2}) {
    for (uint32_t first = 240; first < 1040; first += first < 270 || first >= 1000 ? 1 : 730) {
      Options opt;
      opt.windowBits = 15;
      opt.blocks = {{type, first, {}}, {3, 7, {}}, {type, 41, {}}, {type, 3, {}}, {3, 1, {}}};
      opt.blocks.push_back({type, static_cast<uint32_t>(input.size()) - first - 52, {}});
      Bytes out;
      ASSERT_TRUE(DecodeAll(Compress(input, opt), 15, &out)) << type << " " << first;
      ASSERT_TRUE(out == input) << type << " " << first;
    }
  }
}

TEST(LzxRoundTripBlocks, PretreeRunCodesAndPlainDeltas) {
  const Bytes input = MakeContent(Content::kText, 90000, 11);
  for (bool runs : {true, false}) {
    Options opt;
    opt.windowBits = 15;
    opt.useRunCodes = runs;
    opt.blocks = Plan(input.size(), {1, 2}, 9000);
    Stats stats;
    const auto frames = Compress(input, opt, &stats);
    if (runs) {
      EXPECT_GT(stats.pretreeSymbols[17], 0u);
      EXPECT_GT(stats.pretreeSymbols[18], 0u);
      EXPECT_GT(stats.pretreeSymbols[19], 0u);
    }
    Bytes out;
    ASSERT_TRUE(DecodeAll(frames, 15, &out));
    EXPECT_TRUE(out == input) << runs;
  }
}

TEST(LzxRoundTripBlocks, EveryMatchLengthAndRepeatedSlot) {
  // A random prefix, then for every length 2..257 a match at a fresh offset,
  // then the same length again at R1 and R2 (slots 1 and 2) and R0 (slot 0).
  Bytes input = MakeContent(Content::kRandom, 4000, 3);
  std::vector<Token> tokens;
  for (uint8_t b : input) tokens.push_back(Lit(b));
  std::mt19937 rng(5);
  for (uint32_t len = 2; len <= 257; ++len) {
    const uint32_t a = 1 + rng() % 3000, b = 1 + rng() % 3000, c = 1 + rng() % 3000;
    for (uint32_t off : {a, b, c, a, b, b}) {
      // Slots: explicit a, b, c (R = c, b, a); a from R2 (R = a, b, c);
      // b from R1 (R = b, a, c); b from R0.
      while (input.size() % 32768 + len + 1 > 32768) {  // no match crosses a frame's end
        tokens.push_back(Lit(0x11));
        input.push_back(0x11);
      }
      const size_t p = input.size();
      for (uint32_t k = 0; k < len; ++k) input.push_back(input[p + k - off]);
      tokens.push_back(Match(len, off));
      tokens.push_back(Lit(0x5A));
      input.push_back(0x5A);
    }
  }
  for (int type : {1, 2}) {
    Options opt;
    opt.windowBits = 15;
    opt.blocks = {{type, static_cast<uint32_t>(input.size()), tokens}};
    Stats stats;
    const auto frames = Compress(input, opt, &stats);
    for (int s = 0; s < 4; ++s) EXPECT_GT(stats.slotUse[s], 0u) << s;
    Bytes out;
    ASSERT_TRUE(DecodeAll(frames, 15, &out));
    EXPECT_TRUE(out == input) << type;
  }
}

TEST(LzxRoundTripBlocks, OffsetBeforeTheFolderStartReadsZeros) {
  // A fresh decoder's window is zero-filled: a match reaching before the
  // first byte copies zeros.
  const Bytes input = {0, 0, 0, 0, 0, 0, 'x', 'y', 0, 0, 0};
  Options opt;
  opt.windowBits = 15;
  opt.blocks = {{1, 11, {Match(6, 1000), Lit('x'), Lit('y'), Match(3, 8)}}};
  Bytes out;
  ASSERT_TRUE(DecodeAll(Compress(input, opt), 15, &out));
  EXPECT_TRUE(out == input);
}

TEST(LzxRoundTripBlocks, ShortFramesThatWrapAroundTheWindow) {
  // Frames not aligned with the window: a frame straddling the window's end
  // is decoded as two runs (the block ends exactly there) and copied out in
  // two pieces.
  const Bytes input = MakeContent(Content::kText, 120000, 13);
  Options opt;
  opt.windowBits = 15;
  opt.frameSizes = {100, 7, 32768, 32768, 32768};
  opt.frameSizes.push_back(static_cast<uint32_t>(input.size()) - 100 - 7 - 3 * 32768);
  Bytes out;
  ASSERT_TRUE(DecodeAll(Compress(input, opt), 15, &out));
  EXPECT_TRUE(out == input);
}

TEST(LzxRoundTripBlocks, DecoderReusedAcrossFoldersWithReset) {
  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  ASSERT_EQ(
      LzxCreate(&blockMax, 1u << 16, AllocCounter::Alloc, AllocCounter::Free, &srcMin, &handle),
      DECODER_OK);
  for (uint32_t folder = 0; folder < 3; ++folder) {
    const Bytes input =
        MakeContent(folder == 1 ? Content::kX86 : Content::kText, 50000 + folder, folder);
    Options opt;
    opt.windowBits = 16;
    opt.e8TranslationSize = folder == 1 ? 1000000 : 0;
    const auto frames = Compress(input, opt);
    if (folder == 2) {
      // A failed frame first (truncated data), then a reset and the folder.
      Bytes junk;
      std::vector<Frame> bad = {
          {Bytes(frames[0].data.begin(), frames[0].data.begin() + 40), 32768}};
      EXPECT_FALSE(DecodeWith(handle, bad, &junk));
    }
    ASSERT_EQ(LzxReset(handle), DECODER_OK);
    Bytes out;
    ASSERT_TRUE(DecodeWith(handle, frames, &out)) << folder;
    EXPECT_TRUE(out == input) << folder;
  }
  ASSERT_EQ(LzxDestroy(handle), DECODER_OK);
}

// Appends the bytes a token sequence decodes to (matches may overlap their
// own output; offsets reach back from the end of `out`).
void Apply(Bytes& out, const std::vector<Token>& tokens) {
  for (const Token& t : tokens) {
    if (t.length == 0) {
      out.push_back(t.literal);
      continue;
    }
    const size_t p = out.size();
    for (uint32_t k = 0; k < t.length; ++k) out.push_back(out[p + k - t.offset]);
  }
}

TEST(LzxRoundTripBlocks, ShortMatchesAndMatchesEndingAtTheFastLoopLimit) {
  // Matches of 2-8 bytes at distances 1-16 (the one-store copy from 8 bytes
  // back and the exact copies below it), then n literals and a match of 257
  // that ends exactly at the frame's end; with a request one byte short, that
  // last match runs past the run and the frame fails. n moves the place where
  // the fast loop hands over to the careful one.
  for (int type : {1, 2}) {
    for (uint32_t n = 0; n < 12; ++n) {
      Bytes input = MakeContent(Content::kRandom, 600, 40 + n);
      std::vector<Token> tokens;
      for (uint8_t b : input) tokens.push_back(Lit(b));
      std::vector<Token> tail;
      for (uint32_t d = 1; d <= 16; ++d)
        for (uint32_t len = 2; len <= 8; ++len) tail.push_back(Match(len, d));
      const size_t before = input.size();
      Apply(input, tail);
      const uint32_t frame = static_cast<uint32_t>(input.size()) + 600 + n + 257;
      while (input.size() + n + 257 < frame) {
        const Token t = input.size() % 5 == 0 ? Lit(static_cast<uint8_t>(input.size()))
                                              : Match(3, 1 + input.size() % 200);
        const Token fit = t.length > frame - n - 257 - input.size() ? Lit(7) : t;
        tail.push_back(fit);
        Apply(input, {fit});
      }
      for (uint32_t k = 0; k < n; ++k) tail.push_back(Lit(static_cast<uint8_t>(k)));
      tail.push_back(Match(257, 450));
      Apply(input, std::vector<Token>(tail.end() - static_cast<long>(n) - 1, tail.end()));
      ASSERT_EQ(input.size(), frame);
      ASSERT_GT(input.size(), before);
      tokens.insert(tokens.end(), tail.begin(), tail.end());
      Options opt;
      opt.windowBits = 15;
      opt.blocks = {{type, frame, tokens}};
      std::vector<Frame> frames = Compress(input, opt);
      ASSERT_EQ(frames.size(), 1u);
      Bytes out;
      ASSERT_TRUE(DecodeAll(frames, 15, &out)) << type << " " << n;
      EXPECT_TRUE(out == input) << type << " " << n;
      frames[0].size = frame - 1;
      out.clear();
      EXPECT_FALSE(DecodeAll(frames, 15, &out)) << type << " " << n;
    }
  }
}

TEST(LzxRoundTripBlocks, OffsetsThatWrapReadTheBytesAheadAsTheyWere) {
  // In the window's second cycle, short matches and then matches whose
  // offsets (32765 down to 32758) wrap around and read the previous cycle's
  // bytes just ahead of the position: no copy may have disturbed them.
  Bytes input = MakeContent(Content::kRandom, 32768, 9);
  std::vector<Token> second;
  for (uint32_t k = 0; k < 400; ++k) second.push_back(Lit(static_cast<uint8_t>(k * 7)));
  for (uint32_t back = 3; back <= 10; ++back) {
    for (uint32_t len = 2; len <= 8; ++len) {
      second.push_back(Match(len, 9 + len));
      second.push_back(Match(len, 32768 - back));
    }
  }
  Apply(input, second);
  Options opt;
  opt.windowBits = 15;
  opt.blocks = {{3, 32768, {}}, {1, static_cast<uint32_t>(input.size()) - 32768, second}};
  Bytes out;
  ASSERT_TRUE(DecodeAll(Compress(input, opt), 15, &out));
  EXPECT_TRUE(out == input);
}

TEST(LzxRoundTripBlocks, AfterAResetOffsetsBeforeTheFolderReadThePreviousFolder) {
  // The window is zero-filled only when the decoder is created: after a
  // reset, bytes before the new folder's first byte are the previous
  // folder's.
  uint32_t blockMax = 32768, srcMin = 0;
  void* handle = nullptr;
  ASSERT_EQ(
      LzxCreate(&blockMax, 1u << 15, AllocCounter::Alloc, AllocCounter::Free, &srcMin, &handle),
      DECODER_OK);
  const Bytes first = MakeContent(Content::kText, 1000, 4);
  Options opt;
  opt.windowBits = 15;
  Bytes out;
  ASSERT_TRUE(DecodeWith(handle, Compress(first, opt), &out));
  ASSERT_EQ(LzxReset(handle), DECODER_OK);
  // 300 bytes from 700 before the new folder's start (window positions
  // 32068 on, never written: zeros), then 300 from 32568 before it: the
  // previous folder's bytes 500 to 799, still at those window positions.
  // The encoder takes every byte before a folder's start for a zero.
  opt.blocks = {
      {1, 600, {Match(257, 700), Match(43, 700), Match(257, 32768 - 200), Match(43, 32768 - 200)}}};
  const auto frames = Compress(Bytes(600, 0), opt);
  Bytes expected(300, 0);
  expected.insert(expected.end(), first.begin() + 500, first.begin() + 800);
  out.clear();
  ASSERT_TRUE(DecodeWith(handle, frames, &out));
  EXPECT_TRUE(out == expected);
  LzxDestroy(handle);
}

TEST(LzxRoundTripBlocks, BytesAfterTheDataDoNotChangeTheOutput) {
  const Bytes input = MakeContent(Content::kText, 70000, 17);
  Options opt;
  opt.windowBits = 16;
  opt.blocks = Plan(input.size(), {1, 3, 2}, 5001);
  const auto frames = Compress(input, opt);
  for (uint8_t fill : {0x00, 0xFF}) {
    uint32_t blockMax = 32768, srcMin = 0;
    void* handle = nullptr;
    ASSERT_EQ(
        LzxCreate(&blockMax, 1u << 16, AllocCounter::Alloc, AllocCounter::Free, &srcMin, &handle),
        DECODER_OK);
    Bytes out;
    for (const Frame& f : frames) {
      Bytes src(f.data);
      src.resize(f.data.size() + DECODER_INPUT_SLACK, fill);
      Bytes dst(f.size);
      uint32_t size = f.size;
      ASSERT_EQ(LzxDecompress(handle, src.data(), static_cast<uint32_t>(f.data.size()), dst.data(),
                              &size),
                DECODER_OK);
      out.insert(out.end(), dst.begin(), dst.end());
    }
    EXPECT_TRUE(out == input) << int{fill};
    LzxDestroy(handle);
  }
}

}  // namespace
}  // namespace lzxtest

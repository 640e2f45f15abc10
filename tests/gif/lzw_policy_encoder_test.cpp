// The LZW coder that chooses when to clear its table: every policy decodes to the pixels, with
// the table full or not, interlaced or not, and a pixel with an alternative decodes to one of
// its two values.
#include "gif/lzw_policy_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gif/lzw_decoder.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& data, int width, int height,
                                 bool interlaced, int& warnings) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  TBytesStream stream(data);
  DecodeLzwPixels(stream, pixels.data(), width, height, interlaced, 0,
                  [&warnings](std::string_view) { ++warnings; });
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(data.size()));
  return pixels;
}

}  // namespace

TEST(EncodeLzwWithPolicy, DecodesToThePixels) {
  struct Case {
    const char* Name;
    int Width, Height, Bits;
    bool Interlaced;
    int Noise;  // pixels are random below this many values, else a gradient
  };
  const Case cases[] = {
      {"one pixel", 1, 1, 1, false, 2},
      {"two colors, noise", 64, 64, 1, false, 2},
      {"table filled many times", 300, 200, 8, false, 256},
      {"table full, few colors", 300, 200, 4, true, 9},
      {"gradient", 257, 131, 8, false, 0},
  };
  const TClearPolicy policies[] = {TClearPolicy::cpWhenFull, TClearPolicy::cpNever,
                                   TClearPolicy::cpWhenWorse};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.Width) * c.Height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(
          c.Noise > 0 ? random() % static_cast<unsigned>(c.Noise)
                      : (i % static_cast<std::size_t>(c.Width) + i / 977) % (1u << c.Bits));
    for (const TClearPolicy policy : policies) {
      SCOPED_TRACE(static_cast<int>(policy));
      const std::vector<std::uint8_t> data =
          EncodeLzwWithPolicy(pixels.data(), nullptr, c.Width, c.Height, c.Interlaced, c.Bits, policy);
      EXPECT_EQ(data.front(), std::max(2, c.Bits));
      int warnings = 0;
      EXPECT_EQ(Decode(data, c.Width, c.Height, c.Interlaced, warnings), pixels);
      EXPECT_EQ(warnings, 0);
    }
    // The look-ahead parse: its shorter strings add entries the table may hold already.
    for (const TClearPolicy policy : {TClearPolicy::cpWhenFull, TClearPolicy::cpNever}) {
      SCOPED_TRACE("look-ahead " + std::to_string(static_cast<int>(policy)));
      const std::vector<std::uint8_t> data =
          EncodeLzwLookahead(pixels.data(), nullptr, c.Width, c.Height, c.Interlaced, c.Bits, policy);
      EXPECT_EQ(data.front(), std::max(2, c.Bits));
      int warnings = 0;
      EXPECT_EQ(Decode(data, c.Width, c.Height, c.Interlaced, warnings), pixels);
      EXPECT_EQ(warnings, 0);
    }
  }
}

// Rows of 0 1 2 3 ... where every other pixel may also be written as 7: the coder takes 7
// only where it extends its string, every decoded pixel is one of its two values, and the
// data is no longer than without the choice. The look-ahead coder's pixels too decode to
// one of their two values.
TEST(EncodeLzwWithPolicy, AlternativesDecodeToEitherValue) {
  const int width = 120, height = 90;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  std::vector<std::int16_t> alternatives(pixels.size(), -1);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>(i % 5);
    if (i % 2 == 0) alternatives[i] = 7;
  }
  for (const TClearPolicy policy : {TClearPolicy::cpWhenFull, TClearPolicy::cpNever}) {
    const std::vector<std::uint8_t> plain =
        EncodeLzwWithPolicy(pixels.data(), nullptr, width, height, false, 3, policy);
    for (const bool lookahead : {false, true}) {
      SCOPED_TRACE(lookahead);
      const std::vector<std::uint8_t> data =
          lookahead ? EncodeLzwLookahead(pixels.data(), alternatives.data(), width, height, false,
                                         3, policy)
                    : EncodeLzwWithPolicy(pixels.data(), alternatives.data(), width, height, false,
                                          3, policy);
      int warnings = 0;
      const std::vector<std::uint8_t> decoded = Decode(data, width, height, false, warnings);
      EXPECT_EQ(warnings, 0);
      for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_TRUE(decoded[i] == pixels[i] || decoded[i] == alternatives[i]) << i;
      // The greedy parse never loses by the choice; the look-ahead one is only a trial.
      if (!lookahead) {
        EXPECT_LE(data.size(), plain.size());
      }
    }
  }
}

}  // namespace tolvo

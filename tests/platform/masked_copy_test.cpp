/*
 * Checks MaskedCopyRect, which copies source pixels where the mask is clear and keeps the
 * destination where it is set. Each test builds a source, a 1-bit mask and a destination from
 * small literal tables, copies, and compares the whole result through Colors. Source and
 * destination colors differ at each pixel, so a kept pixel cannot pass for a copied one.
 */
#include <gtest/gtest.h>

#include "platform/bitmap.h"

namespace tolvo {

namespace {

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);

using TPicture = std::vector<std::vector<TColor>>;

// The first row gives the width, so the picture needs at least one row and no later row may be
// longer. Format and size are set before pixels are written.
std::unique_ptr<TBitmap> MakeBitmap(TPixelFormat format, const TPicture& picture) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(static_cast<int>(picture[0].size()), static_cast<int>(picture.size()));
  for (std::size_t y = 0; y < picture.size(); ++y) {
    for (std::size_t x = 0; x < picture[y].size(); ++x) {
      bitmap->Canvas().SetPixel(static_cast<int>(x), static_cast<int>(y), picture[y][x]);
    }
  }
  return bitmap;
}

// A 1-bit mask from rows of '1' (set) and '.' (clear).
std::unique_ptr<TBitmap> MakeMask(const std::vector<std::string>& rows) {
  auto mask = std::make_unique<TBitmap>();
  mask->SetPixelFormat(TPixelFormat::pf1bit);
  mask->SetSize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      // White stores bit 1 and black bit 0 under the mask's initial color table.
      mask->Canvas().SetPixel(static_cast<int>(x), static_cast<int>(y),
                              rows[y][x] == '1' ? clWhite : clBlack);
    }
  }
  return mask;
}

// Reads the pixels back as rows from the top, the same shape MakeBitmap takes, so a result can be
// compared with a literal picture.
TPicture Colors(TBitmap& bitmap) {
  TPicture picture(static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      picture[static_cast<std::size_t>(y)].push_back(bitmap.Canvas().Pixel(x, y));
    }
  }
  return picture;
}

TEST(CanvasMaskedCopy, SetMaskBitsKeepTheDestination) {
  auto source = MakeBitmap(TPixelFormat::pf8bit, {{kRed, kBlue}, {kGreen, kRed}});
  auto mask = MakeMask({"1.", ".1"});
  auto dest = MakeBitmap(TPixelFormat::pf24bit, {{clWhite, clWhite}, {clWhite, clWhite}});
  // The empty last argument puts the mask's origin at (0, 0). The formats differ too, so 8-bit
  // palette pixels must arrive as their colors in the 24-bit destination.
  dest->Canvas().MaskedCopyRect(Rect(0, 0, 2, 2), source->Canvas(), Rect(0, 0, 2, 2), *mask, {});
  EXPECT_EQ(Colors(*dest), (TPicture{{clWhite, kBlue}, {kGreen, clWhite}}));
}

TEST(CanvasMaskedCopy, MaskFollowsTheSourcePixelWhenStretching) {
  // The mask is laid over the source, so a doubled source doubles its mask with it.
  auto source = MakeBitmap(TPixelFormat::pf24bit, {{kRed, kBlue}});
  auto mask = MakeMask({".1"});
  auto dest = MakeBitmap(TPixelFormat::pf24bit, {{kGreen, kGreen, kGreen, kGreen}});
  // Two source columns fill four: destination columns 0 and 1 read source column 0, whose mask bit
  // is clear, and columns 2 and 3 read column 1, whose bit is set.
  dest->Canvas().MaskedCopyRect(Rect(0, 0, 4, 1), source->Canvas(), Rect(0, 0, 2, 1), *mask, {});
  EXPECT_EQ(Colors(*dest), (TPicture{{kRed, kRed, kGreen, kGreen}}));
}

TEST(CanvasMaskedCopy, MaskOriginAndOutsideTheMask) {
  auto source = MakeBitmap(TPixelFormat::pf24bit, {{kRed, kRed, kRed}});
  // Read from column 1 on: source column 0 meets mask column 1 (clear), column 1 meets
  // mask column 2 (set), column 2 lies beyond the mask and is kept.
  auto mask = MakeMask({"1.1"});
  auto dest = MakeBitmap(TPixelFormat::pf24bit, {{kBlue, kBlue, kBlue}});
  dest->Canvas().MaskedCopyRect(Rect(0, 0, 3, 1), source->Canvas(), Rect(0, 0, 3, 1), *mask,
                                TPoint{1, 0});
  EXPECT_EQ(Colors(*dest), (TPicture{{kRed, kBlue, kBlue}}));
}

TEST(CanvasMaskedCopy, OneBitMaskIsReadByValueNotColor) {
  // A mask whose table is reversed (white first) still means set where the bit is 1.
  auto mask = MakeMask({"1."});
  // The table is swapped after the bits are written, so the bits stay 1, 0 while their colors turn
  // to black, white. A copy that went by color would give red, blue instead of blue, red.
  mask->SetPalette(CreatePalette({{255, 255, 255, 0}, {0, 0, 0, 0}}));
  auto source = MakeBitmap(TPixelFormat::pf24bit, {{kRed, kRed}});
  auto dest = MakeBitmap(TPixelFormat::pf24bit, {{kBlue, kBlue}});
  dest->Canvas().MaskedCopyRect(Rect(0, 0, 2, 1), source->Canvas(), Rect(0, 0, 2, 1), *mask, {});
  EXPECT_EQ(Colors(*dest), (TPicture{{kBlue, kRed}}));
}

}  // namespace

}  // namespace tolvo

#include "render/frame_paint.h"

#include <gtest/gtest.h>

#include "render/render_test_helpers.h"

namespace tolvo {

namespace {

using namespace render_test;

// A picture of width x height in one color with the rectangles painted in another.
TPicture Expected(int width, int height, TColor background, const std::vector<TRect>& rects,
                  TColor color) {
  TPicture picture(static_cast<std::size_t>(height),
                   std::vector<TColor>(static_cast<std::size_t>(width), background));
  for (const TRect& r : rects) {
    for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, height); ++y) {
      for (int x = std::max(r.Left, 0); x < std::min(r.Right, width); ++x)
        picture[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = color;
    }
  }
  return picture;
}

TEST(FramePaint, MulDivRoundsToNearest) {
  struct TCase {
    int Number, Numerator, Denominator, Result;
  };
  const TCase cases[] = {
      {20, 200, 100, 40}, {1, 1, 2, 1},    {1, 1, 3, 0},  {2, 1, 3, 1},          {-1, 1, 2, -1},
      {-1, 1, 3, 0},      {7, -3, 2, -11}, {5, 5, 0, -1}, {65535, 65535, 1, -1},  // beyond int
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Number << " * " << c.Numerator << " / " << c.Denominator);
    EXPECT_EQ(MulDiv(c.Number, c.Numerator, c.Denominator), c.Result);
  }
}

TEST(FramePaint, ScaledFrameRect) {
  struct TCase {
    TRect Target;
    TRect Result;
  };
  // A 10 x 10 frame at (20, 10) of a 100 x 50 screen.
  auto image = OneFrameImage(100, 50, 20, 10, 10, 10, std::vector<std::uint8_t>(100, 1));
  const TGIFSubImage& frame = image->Images().Frames(0);
  const TCase cases[] = {
      {Rect(0, 0, 200, 100), Rect(40, 20, 60, 40)},
      {Rect(0, 0, 100, 50), Rect(20, 10, 30, 20)},  // the screen itself
      {Rect(5, 7, 105, 57), Rect(25, 17, 35, 27)},  // moved
      {Rect(0, 0, 33, 17), Rect(7, 3, 10, 7)},      // 6.6, 3.4, 9.9, 6.8 rounded
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Target.Right << " x " << c.Target.Bottom);
    EXPECT_EQ(ScaledFrameRect(frame, c.Target), c.Result);
  }
}

TEST(FramePaint, OpaquePaintingStretchesTheFrameIntoItsPlace) {
  // A 2 x 1 frame at (1, 1) of a 4 x 3 screen, painted over twice the screen's size. Index 2
  // is transparent, but painting without transparency shows its color.
  auto image = OneFrameImage(4, 3, 1, 1, 2, 1, {0, 2}, 2);
  TGIFSubImage& frame = image->Images().Frames(0);
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent);
    auto canvas = SolidBitmap(8, 6, kWhite);
    PaintTo(frame, canvas->Canvas(), Rect(0, 0, 8, 6), transparent, false);
    TPicture expected = Expected(8, 6, kWhite, {Rect(2, 2, 4, 4)}, kRed);
    if (!transparent) {
      for (int y = 2; y < 4; ++y) {
        for (int x = 4; x < 6; ++x)
          expected[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = kBlue;
      }
    }
    EXPECT_EQ(Colors(*canvas), expected);
  }
}

TEST(FramePaint, TilesRepeatAtTheScreensPitch) {
  // A 10 x 10 frame at (5, 5) of a 20 x 20 screen, tiled over (0, 0, 50, 30): tiles at x = 5,
  // 25, 45 and y = 5, 25, the last column reaching to x = 55. The frame's top-left pixel is
  // transparent.
  std::vector<std::uint8_t> pixels(100, 0);
  pixels[0] = 3;
  auto image = OneFrameImage(20, 20, 5, 5, 10, 10, pixels, 3);
  TGIFSubImage& frame = image->Images().Frames(0);
  std::vector<TRect> tiles;
  for (int x : {5, 25, 45}) {
    for (int y : {5, 25}) tiles.push_back(Rect(x, y, x + 10, y + 10));
  }
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent);
    auto canvas = SolidBitmap(60, 40, kGreen);
    PaintTo(frame, canvas->Canvas(), Rect(0, 0, 50, 30), transparent, true);
    TPicture expected = Expected(60, 40, kGreen, tiles, kRed);
    for (const TRect& tile : tiles) {
      expected[static_cast<std::size_t>(tile.Top)][static_cast<std::size_t>(tile.Left)] =
          transparent ? kGreen : kYellow;
    }
    EXPECT_EQ(Colors(*canvas), expected);
  }
}

TEST(FramePaint, MaskedPaintingKeepsTheCanvasUnderTransparentPixels) {
  // A 2 x 2 frame covering the screen, stretched to 4 x 4; pixel (1, 0) transparent.
  auto image = OneFrameImage(2, 2, 0, 0, 2, 2, {0, 3, 1, 2}, 3);
  TGIFSubImage& frame = image->Images().Frames(0);
  auto canvas = SolidBitmap(4, 4, kWhite);
  canvas->Canvas().SetPixel(3, 0, RGBColor(1, 2, 3));
  PaintTo(frame, canvas->Canvas(), Rect(0, 0, 4, 4), true, false);
  const TColor k = RGBColor(1, 2, 3);
  EXPECT_EQ(Colors(*canvas), (TPicture{{kRed, kRed, kWhite, k},
                                       {kRed, kRed, kWhite, kWhite},
                                       {kGreen, kGreen, kBlue, kBlue},
                                       {kGreen, kGreen, kBlue, kBlue}}));
}

TEST(FramePaint, PaletteCanvasTakesTheNearestColors) {
  // An 8-bit canvas of black and white only: masked and opaque painting both go through
  // colors, not indices.
  auto image = OneFrameImage(2, 1, 0, 0, 2, 1, {3, 1}, 1);
  TGIFSubImage& frame = image->Images().Frames(0);
  TBitmap canvas;
  canvas.SetPixelFormat(TPixelFormat::pf8bit);
  canvas.SetPalette(CreatePalette({{0, 0, 0, 0}, {255, 255, 255, 0}}));
  canvas.SetSize(2, 1);
  canvas.Canvas().BrushColor = clBlack;
  canvas.Canvas().FillRect(Rect(0, 0, 2, 1));
  PaintTo(frame, canvas.Canvas(), Rect(0, 0, 2, 1), true, false);
  EXPECT_EQ(Colors(canvas), (TPicture{{kWhite, clBlack}}));  // yellow is nearer white
}

TEST(FramePaint, NothingToPaint) {
  // An empty frame paints nothing.
  TGIFImage image;
  auto added = std::make_unique<TGIFSubImage>(&image);
  TGIFSubImage& empty = *added;
  image.AddFrame(std::move(added));
  auto canvas = SolidBitmap(2, 2, kGreen);
  for (bool tiled : {false, true}) {
    for (bool transparent : {false, true})
      PaintTo(empty, canvas->Canvas(), Rect(0, 0, 2, 2), transparent, tiled);
  }
  EXPECT_EQ(Colors(*canvas), Expected(2, 2, kGreen, {}, kGreen));
}

TEST(FramePaint, ScreenWithoutSizeNeitherScalesNorRepeats) {
  // A frame whose image has no logical screen (cleared behind it): the scaled rectangle is
  // empty, and tiling paints one tile instead of stepping by nothing for ever.
  auto image = OneFrameImage(2, 2, 0, 0, 2, 2, {1, 1, 1, 1});
  TGIFSubImage& frame = image->Images().Frames(0);
  image->Header().ScreenDescriptor().SetLogicalWidth(0);
  image->Header().ScreenDescriptor().SetLogicalHeight(0);
  EXPECT_EQ(ScaledFrameRect(frame, Rect(3, 4, 10, 10)), Rect(3, 4, 3, 4));
  auto canvas = SolidBitmap(6, 3, kWhite);
  PaintTo(frame, canvas->Canvas(), Rect(0, 0, 6, 3), false, true);
  EXPECT_EQ(Colors(*canvas), Expected(6, 3, kWhite, {Rect(0, 0, 2, 2)}, kGreen));
}

TEST(FramePaint, MaskedStretchBlitOnCanvases) {
  auto source = SolidBitmap(2, 1, kRed);
  auto dest = SolidBitmap(4, 2, kBlue);
  TBitmap mask;
  mask.SetPixelFormat(TPixelFormat::pf1bit);
  mask.SetSize(3, 1);
  mask.Canvas().SetPixel(0, 0, clBlack);
  mask.Canvas().SetPixel(1, 0, clWhite);
  mask.Canvas().SetPixel(2, 0, clBlack);
  // Source column 0 meets mask column 1 (set), column 1 meets mask column 2 (clear).
  EXPECT_TRUE(MaskedStretchBlit(dest->Canvas(), 0, 0, 4, 2, source->Canvas(), 0, 0, 2, 1,
                                mask.Canvas(), 1, 0));
  EXPECT_EQ(Colors(*dest), (TPicture{{kBlue, kBlue, kRed, kRed}, {kBlue, kBlue, kRed, kRed}}));
  // Empty sizes copy nothing.
  EXPECT_TRUE(MaskedStretchBlit(dest->Canvas(), 0, 0, 0, 2, source->Canvas(), 0, 0, 2, 1,
                                mask.Canvas(), 0, 0));
}

}  // namespace

}  // namespace tolvo

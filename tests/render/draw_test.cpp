// Draw for still images and images drawn without animation, PaintSurface and
// the tiling it shares.
#include "render/draw.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/main_thread_queue.h"
#include "render/frame_render.h"
#include "render/painter.h"
#include "render/render_test_helpers.h"

namespace tolvo {

namespace {

using render_test::Colors;
using render_test::kBlue;
using render_test::kGreen;
using render_test::kRed;
using render_test::kYellow;
using render_test::SolidBitmap;
using TColors = render_test::TPicture;

// Not one of the four screen colors, so a gray pixel is one that nothing was drawn on.
constexpr TColor kGray = RGBColor(128, 128, 128);

// Two full-screen 2 x 2 frames on the four-color screen: red/green over blue/yellow, then
// all yellow.
std::unique_ptr<TGIFImage> TwoFrameImage() {
  return render_test::LoadGif(render_test::FourColorScreen(2, 2)
                                  .Descriptor(0, 0, 2, 2)
                                  .Pixels(2, {0, 1, 2, 3})
                                  .Descriptor(0, 0, 2, 2)
                                  .Pixels(2, {3, 3, 3, 3})
                                  .Trailer()
                                  .Bytes());
}

}  // namespace

TEST(Draw, SingleFramePaintsThroughItsMaskAtOnce) {
  // Index 1 (green) is transparent.
  const auto image = render_test::OneFrameImage(2, 2, 0, 0, 2, 2, {0, 1, 1, 2}, 1);
  // Pins the default options, because the tests below switch single bits off or on from this set.
  ASSERT_EQ(image->PaintOptions, 0x060F);
  const auto canvas = SolidBitmap(2, 2, kGray);
  image->Draw(canvas->Canvas(), Rect(0, 0, 2, 2));
  // The indexes are 0 1 over 1 2; both pixels of index 1 keep the gray of the canvas.
  EXPECT_EQ(Colors(*canvas), (TColors{{kRed, kGray}, {kGray, kBlue}}));
  // The flag has to be down again after Draw, since a raised one makes the next Draw do nothing.
  EXPECT_FALSE(ImageRenderState(*image).DrawingNow);

  // Without poTransparency the transparent pixels show their color.
  image->PaintOptions &=
      static_cast<TGIFPaintOptions>(~PaintOptionBit(TGIFPaintOption::poTransparency));
  image->Draw(canvas->Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(Colors(*canvas), (TColors{{kRed, kGreen}, {kGreen, kBlue}}));
}

TEST(Draw, StretchesIntoTheRectangleAndTilesWithPoTiled) {
  const auto image = render_test::OneFrameImage(2, 1, 0, 0, 2, 1, {0, 2});
  const auto canvas = SolidBitmap(5, 2, kGray);
  // The 2 x 1 picture is doubled both ways, so each pixel covers a 2 x 2 block, and column 4
  // outside the rectangle stays gray.
  image->Draw(canvas->Canvas(), Rect(0, 0, 4, 2));
  EXPECT_EQ(Colors(*canvas),
            (TColors{{kRed, kRed, kBlue, kBlue, kGray}, {kRed, kRed, kBlue, kBlue, kGray}}));

  image->PaintOptions |= PaintOptionBit(TGIFPaintOption::poTiled);
  const auto tiled = SolidBitmap(5, 2, kGray);
  // Tiles keep the picture's own size: they start at columns 0, 2 and 4 in both rows, and the
  // canvas cuts the last column of tiles in half.
  image->Draw(tiled->Canvas(), Rect(0, 0, 5, 2));
  EXPECT_EQ(Colors(*tiled),
            (TColors{{kRed, kBlue, kRed, kBlue, kRed}, {kRed, kBlue, kRed, kBlue, kRed}}));
}

TEST(Draw, WithoutAnimationOnlyTheFirstFrameIsDrawn) {
  const auto image = TwoFrameImage();
  image->PaintOptions &=
      static_cast<TGIFPaintOptions>(~PaintOptionBit(TGIFPaintOption::poAnimation));
  const auto canvas = SolidBitmap(2, 2, kGray);
  image->Draw(canvas->Canvas(), Rect(0, 0, 2, 2));
  // The second frame is all yellow, so any of it showing would change the first three pixels.
  EXPECT_EQ(Colors(*canvas), (TColors{{kRed, kGreen}, {kBlue, kYellow}}));
}

TEST(Draw, AnimatedImageShowsItsFirstFrameAtOnce) {
  const auto image = TwoFrameImage();
  // With no cached bitmap to copy, Draw has to produce the first frame by itself.
  ASSERT_EQ(CachedBitmap(*image), nullptr);
  const auto canvas = SolidBitmap(2, 2, kGray);
  image->Draw(canvas->Canvas(), Rect(0, 0, 2, 2));
  // Checked without running the main thread's queue, so the frame must be there when Draw returns
  // and not after a later step.
  EXPECT_EQ(Colors(*canvas), (TColors{{kRed, kGreen}, {kBlue, kYellow}}));
  EXPECT_FALSE(ImageRenderState(*image).DrawingNow);
}

TEST(Draw, AnimatedImageCopiesItsCachedSurface) {
  const auto image = TwoFrameImage();
  // The surface is filled by hand with a layout that neither frame has, so finding it on the
  // canvas proves that Draw copied the surface and did not render a frame.
  TBitmap* surface = AnimationSurface(*image);
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(surface->Width(), 2);
  // What a painter would have left there: green above yellow.
  surface->SetPixelFormat(TPixelFormat::pf24bit);
  for (int x = 0; x < 2; ++x) {
    surface->Canvas().SetPixel(x, 0, kGreen);
    surface->Canvas().SetPixel(x, 1, kYellow);
  }

  struct TCase {
    const char* Name;
    TGIFPaintOptions Options;
    TRect Target;
    TColors Expected;
  };
  const TGIFPaintOptions tiled = 0x060F | PaintOptionBit(TGIFPaintOption::poTiled);
  // In the tiled case the area is one row high, from 1 to 2, but the 2 x 2 tiles at (0, 1) and (2,
  // 1) are drawn whole, so row 2 is painted as well. Column 3 of the second tile falls off the 3
  // pixel wide canvas.
  const TCase cases[] = {
      {"stretched",
       0x060F,
       Rect(0, 0, 3, 4),
       {{kGreen, kGreen, kGreen},
        {kGreen, kGreen, kGreen},
        {kYellow, kYellow, kYellow},
        {kYellow, kYellow, kYellow}}},
      // Tiles of the screen's size from the rectangle's corner; the last ones drawn whole,
      // clipped only by the canvas.
      {"tiled",
       tiled,
       Rect(0, 1, 3, 2),
       {{kGray, kGray, kGray},
        {kGreen, kGreen, kGreen},
        {kYellow, kYellow, kYellow},
        {kGray, kGray, kGray}}},
      // With poPaintOnTarget the surface is not used: a painter shows frame 0 on the canvas
      // itself once the main thread runs its step.
      {"on target",
       0x060F | PaintOptionBit(TGIFPaintOption::poPaintOnTarget),
       Rect(0, 0, 2, 2),
       {{kRed, kGreen, kGray},
        {kBlue, kYellow, kGray},
        {kGray, kGray, kGray},
        {kGray, kGray, kGray}}},
  };
  // All cases share one image and its surface, so each sets the complete options and draws on a
  // fresh canvas.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    image->PaintOptions = c.Options;
    const auto canvas = SolidBitmap(3, 4, kGray);
    image->Draw(canvas->Canvas(), c.Target);
    // The active painter is fetched again on each pass, because processing the queue may end it;
    // with none active the loop stops at once.
    while (TGIFPainter* painter = ImageRenderState(*image).ActivePainter) {
      if (painter->FirstFrameShown()) break;
      // The painter's steps run on this thread, so the queue has to be processed here; merely
      // sleeping would never show the frame.
      MainThreadQueue().WaitAndProcess(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Colors(*canvas), c.Expected);
  }
}

TEST(Draw, NothingIsDrawnForAnEmptyImageOrWhileDrawing) {
  TGIFImage empty;
  const auto canvas = SolidBitmap(2, 2, kGray);
  empty.Draw(canvas->Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(Colors(*canvas), (TColors{{kGray, kGray}, {kGray, kGray}}));

  // Every pixel has index 0, so any drawing at all would turn the gray canvas red.
  const auto image = render_test::OneFrameImage(2, 2, 0, 0, 2, 2, {0, 0, 0, 0});
  // Raised by hand to stand for a Draw in progress. The nested call must return without painting
  // and without lowering the flag.
  ImageRenderState(*image).DrawingNow = true;
  image->Draw(canvas->Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(Colors(*canvas), (TColors{{kGray, kGray}, {kGray, kGray}}));
  EXPECT_TRUE(ImageRenderState(*image).DrawingNow);  // belongs to the Draw that is running
}

TEST(Draw, PaintSurfaceWithoutACachedBitmapDrawsNothing) {
  const auto image = TwoFrameImage();
  const auto canvas = SolidBitmap(2, 2, kGray);
  // Only copies a bitmap that already exists; unlike Draw on the same image, it does not fall back
  // to rendering the first frame.
  PaintSurface(*image, canvas->Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(Colors(*canvas), (TColors{{kGray, kGray}, {kGray, kGray}}));
}

// Tiles start at Left and Top, not at the area's corner, and go on while their start lies before
// the exclusive right and bottom edges. With the offset start, columns begin at 1 and 4; the next
// would be 7, past the edge at 5.
TEST(Draw, ForEachTile) {
  struct TCase {
    const char* Name;
    TRect Area;
    int Left, Top, Width, Height;
    std::vector<TRect> Expected;
  };
  const TCase cases[] = {
      {"exact fit", Rect(0, 0, 4, 2), 0, 0, 2, 2, {Rect(0, 0, 2, 2), Rect(2, 0, 4, 2)}},
      {"last column and row whole",
       Rect(0, 0, 3, 3),
       0,
       0,
       2,
       2,
       {Rect(0, 0, 2, 2), Rect(0, 2, 2, 4), Rect(2, 0, 4, 2), Rect(2, 2, 4, 4)}},
      {"offset start", Rect(0, 0, 5, 2), 1, 1, 3, 3, {Rect(1, 1, 4, 4), Rect(4, 1, 7, 4)}},
      {"start past the area", Rect(0, 0, 5, 5), 5, 0, 1, 1, {}},
      {"empty area", Rect(3, 3, 3, 9), 3, 3, 1, 1, {}},
      // A screen without width or height never leaves the area: no tiles at all.
      {"zero width", Rect(0, 0, 5, 5), 0, 0, 0, 2, {}},
      {"zero height", Rect(0, 0, 5, 5), 0, 0, 2, 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TRect> tiles;
    ForEachTile(c.Area, c.Left, c.Top, c.Width, c.Height,
                [&](const TRect& tile) { tiles.push_back(tile); });
    // The order is compared too: tiles run down a column before moving to the next one.
    EXPECT_EQ(tiles, c.Expected);
  }
}

// A frame importing another GIF image takes that image's picture, drawn onto a bitmap.
TEST(Draw, GifImageSourceGivesItsPicture) {
  const auto source = render_test::OneFrameImage(3, 1, 0, 0, 3, 1, {2, 1, 0});
  TGIFImage image;
  // Declared after the image it is given, so it is destroyed first.
  TGIFSubImage frame(&image);

  frame.Assign(source.get());

  EXPECT_EQ(frame.Width(), 3);
  std::vector<TColor> colors;
  // Importing through a bitmap may number the colors differently, so colors are compared and not
  // indexes.
  for (int x = 0; x < frame.Width(); ++x)
    colors.push_back(frame.EffectiveColorMap().ColorAt(frame.PixelAt(x, 0)));
  // The source indexes 2, 1, 0 stand for blue, green and red.
  EXPECT_EQ(colors, (std::vector<TColor>{kBlue, kGreen, kRed}));
}

}  // namespace tolvo

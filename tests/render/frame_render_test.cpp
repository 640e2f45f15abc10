/*
 * Checks how a GIF frame turns into bitmaps: an 8-bit rendering with an optional 1-bit
 * transparency mask, and the screen-sized bitmap that the image hands out. The usual path builds a
 * GIF in memory, loads it, renders frame 0 and compares indices, colors and palettes. Results are
 * cached, so the order of calls matters: the first request does the work and later ones must
 * return the same pointer until a change discards it. An attached progress log records reports and
 * can abort a rendering. Paint options and display kind live in the global GIFDefaults(), so tests
 * that change them put them back.
 */
#include "render/frame_render.h"

#include <gtest/gtest.h>

#include <utility>

#include "color/color_lookup.h"
#include "color/dither.h"
#include "color/fixed_palettes.h"
#include "gif/gif_errors.h"
#include "render/render_test_helpers.h"

namespace tolvo {

namespace {

using namespace render_test;

using TStages = std::vector<std::pair<TProgressStage, int>>;
constexpr auto psStarting = TProgressStage::psStarting;
constexpr auto psRunning = TProgressStage::psRunning;
constexpr auto psEnding = TProgressStage::psEnding;

// Copies raw bytes, not pixels, so the same helper serves 8-bit rows, where a byte is one index,
// and 1-bit mask rows, where a byte holds eight pixels. The count must not exceed the bytes of the
// row, padding included.
std::vector<std::uint8_t> Row(const TBitmap& bitmap, int y, int count) {
  const std::uint8_t* row = bitmap.ScanLine(y);
  return {row, row + count};
}

TEST(FrameRender, PlainBitmapHoldsTheIndicesAndTheFramePalette) {
  struct TCase {
    const char* Name;
    bool LocalTable;
    std::vector<TPaletteEntry> Table;
  };
  const TCase cases[] = {
      {"global table", false, {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 0, 0}}},
      {"local table", true, {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {1, 2, 3, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A 3 x 2 frame at (1, 1) of a 5 x 4 screen: the rendering has the frame's size.
    GifBuilder gif = FourColorScreen(5, 4);
    // In a GIF descriptor 0x80 announces a local color table and the low three bits give its size
    // as 2^(n+1). So 0x81 promises four entries, and exactly four must follow.
    gif.Descriptor(1, 1, 3, 2, c.LocalTable ? 0x81 : 0x00);
    if (c.LocalTable) gif.Colors({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}});
    // The indices run row by row without padding: 0, 1, 2 form the first row and 3, 3, 1 the
    // second, which the row checks below rely on.
    auto image = LoadGif(gif.Pixels(2, {0, 1, 2, 3, 3, 1}).Trailer().Bytes());
    TGIFSubImage& frame = image->Images().Frames(0);

    TBitmap* bitmap = RenderBitmap(frame);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(RenderBitmap(frame), bitmap);  // cached
    EXPECT_TRUE(frame.BitmapRendered());
    EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(bitmap->Width(), 3);
    EXPECT_EQ(bitmap->Height(), 2);
    EXPECT_EQ(Row(*bitmap, 0, 3), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_EQ(Row(*bitmap, 1, 3), (std::vector<std::uint8_t>{3, 3, 1}));
    // The palette's entries, then zero entries up to 256.
    std::vector<TPaletteEntry> table = c.Table;
    // A table of four colors therefore leaves entries 4 to 255 zero, and comparing all 256 also
    // catches leftovers behind the palette.
    table.resize(256, TPaletteEntry{0, 0, 0, 0});
    EXPECT_EQ(bitmap->ColorTable(), table);
    // Once rendered, the frame palette is the bitmap's.
    EXPECT_EQ(frame.FramePalette(), bitmap->GetPalette());
    // These pixels come without a transparent index. The mask is then null yet no longer pending:
    // a missing mask is a decided result, not an open question.
    EXPECT_EQ(TransparencyMask(frame), nullptr);
    EXPECT_FALSE(MaskPending(frame));
  }
}

// A frame whose rows need no padding (a width divisible by 4) is rendered without a copy:
// the rendering, the screen bitmap and a bitmap the image is assigned to hold the frame's
// own pixels. Writing into any of them leaves the others as they were; other widths get
// rows of their own with the padding cleared.
TEST(FrameRender, RenderingSharesTheFramePixelsUntilOneIsWritten) {
  struct TCase {
    const char* Name;
    std::uint16_t Width;
    bool Shared;
  };
  const TCase cases[] = {{"width 4", 4, true}, {"width 3", 3, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::uint8_t> pixels(std::size_t{c.Width} * 2);
    // Gives 0, 1, 2, 3, 0, ... so that neighboring pixels differ and a write of another index
    // shows up in the checks below.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4);
    auto image = OneFrameImage(c.Width, 2, 0, 0, c.Width, 2, pixels);
    TGIFSubImage& frame = image->Images().Frames(0);
    TBitmap* bitmap = RenderBitmap(frame);
    ASSERT_NE(bitmap, nullptr);
    // Equal addresses prove that the memory is shared. Comparing contents could not tell sharing
    // from a copy.
    EXPECT_EQ(bitmap->PixelMemory().data() == frame.PixelMemory().data(), c.Shared);
    const std::vector<std::uint8_t> firstRow(pixels.begin(), pixels.begin() + c.Width);
    EXPECT_EQ(Row(*bitmap, 0, c.Width), firstRow);
    if (!c.Shared) {
      // Rows of an 8-bit bitmap are padded to a multiple of 4 bytes, so a row of width 3 has one
      // extra byte, at offset 3.
      EXPECT_EQ(bitmap->ScanLine(0)[3], 0);  // padding
    }

    TBitmap picture;
    picture.Assign(image.get());
    EXPECT_EQ(picture.PixelMemory().data() == frame.PixelMemory().data(), c.Shared);

    // The frame writes: the rendering and the picture keep the old index.
    frame.PixelData()[0] = 3;
    EXPECT_EQ(Row(*bitmap, 0, 1), std::vector<std::uint8_t>{0});
    EXPECT_EQ(Row(picture, 0, 1), std::vector<std::uint8_t>{0});
    // The picture writes: the rendering keeps its index too.
    picture.ScanLine(0)[1] = 0;
    EXPECT_EQ(Row(*bitmap, 0, 2), (std::vector<std::uint8_t>{0, 1}));
    // Read through a const reference, so that the check itself does not ask for writable pixels.
    EXPECT_EQ(std::as_const(frame).PixelData()[0], 3);
    EXPECT_EQ(std::as_const(frame).PixelData()[1], 1);
  }
}

// A mask row has one bit per pixel, the leftmost in the highest bit, and is padded to whole 16-bit
// words. Column 9 lands in byte 1 as 0x80 >> 1 = 0x40. Width 16 still fits in 2 bytes, while width
// 17 needs 4 and puts column 16 in the top bit of byte 2.
TEST(FrameRender, MaskBitsAndRowLayout) {
  struct TCase {
    int Width;
    int TransparentColumn;
    std::int64_t RowBytes;
    std::vector<std::uint8_t> FirstRow;  // the first RowBytes bytes of mask row 0
  };
  const TCase cases[] = {
      {1, 0, 2, {0x80, 0x00}},
      {10, 9, 2, {0x00, 0x40}},
      {16, 15, 2, {0x00, 0x01}},
      {17, 16, 4, {0x00, 0x00, 0x80, 0x00}},
      {17, 0, 4, {0x80, 0x00, 0x00, 0x00}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Width);
    EXPECT_EQ(MaskRowBytes(c.Width), c.RowBytes);
    // Row 0 holds one pixel of index 3 (transparent); row 1 none.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.Width) * 2, 1);
    // Only row 0 gets the transparent index, so a bit found in mask row 1 would mean that rows are
    // mixed up or not cleared.
    pixels[static_cast<std::size_t>(c.TransparentColumn)] = 3;
    auto image = OneFrameImage(static_cast<std::uint16_t>(c.Width), 2, 0, 0,
                               static_cast<std::uint16_t>(c.Width), 2, pixels, 3);
    TGIFSubImage& frame = image->Images().Frames(0);
    ASSERT_TRUE(HasTransparencyMask(frame));
    const TBitmap& mask = *TransparencyMask(frame);
    EXPECT_EQ(mask.PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(mask.Width(), c.Width);
    EXPECT_EQ(mask.Height(), 2);
    EXPECT_EQ(Row(mask, 0, static_cast<int>(c.RowBytes)), c.FirstRow);
    EXPECT_EQ(Row(mask, 1, static_cast<int>(c.RowBytes)),
              std::vector<std::uint8_t>(static_cast<std::size_t>(c.RowBytes), 0));
    // The rendering itself keeps the transparent index.
    EXPECT_EQ(RenderBitmap(frame)->ScanLine(0)[c.TransparentColumn], 3);
  }
}

TEST(FrameRender, MaskIsDecidedOncePerRendering) {
  struct TCase {
    const char* Name;
    int TransparentIndex;
    bool HasMask;
  };
  // With the pixels 1, 2, 3, 2, a transparent index of 2 is used and 0 is not. Declaring a
  // transparent index is not enough for a mask; some pixel has to use it.
  const TCase cases[] = {
      {"transparent pixels", 2, true},
      {"transparent index that no pixel uses", 0, false},
      {"no transparency", -1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto image = OneFrameImage(2, 2, 0, 0, 2, 2, {1, 2, 3, 2}, c.TransparentIndex);
    TProgressLog log;
    log.Attach(*image);
    TGIFSubImage& frame = image->Images().Frames(0);
    // A freshly loaded frame starts with its mask undecided, and rendering the bitmap is what
    // settles it.
    EXPECT_TRUE(MaskPending(frame));
    ASSERT_NE(RenderBitmap(frame), nullptr);
    EXPECT_FALSE(MaskPending(frame));
    EXPECT_EQ(TransparencyMask(frame) != nullptr, c.HasMask);
    // The number of reports is the witness: a second rendering would send more of them, even if it
    // ended up with the same bitmap address.
    const std::size_t reports = log.Records.size();
    TBitmap* rendered = frame.RenderCache();
    // A decided mask is not looked for again.
    EXPECT_EQ(HasTransparencyMask(frame), c.HasMask);
    EXPECT_EQ(frame.RenderCache(), rendered);
    EXPECT_EQ(log.Records.size(), reports);
  }
}

TEST(FrameRender, HasTransparencyMaskRendersAPendingMaskAgain) {
  auto image = OneFrameImage(2, 1, 0, 0, 2, 1, {1, 3}, 3);
  TGIFSubImage& frame = image->Images().Frames(0);
  frame.DiscardMask();
  // Nothing has been rendered yet, so this question alone has to produce the rendering, which the
  // non-null cache below confirms.
  EXPECT_TRUE(HasTransparencyMask(frame));
  TBitmap* first = frame.RenderCache();
  ASSERT_NE(first, nullptr);
  // The mask pending again throws the rendering away and builds both anew.
  frame.DiscardMask();
  EXPECT_TRUE(MaskPending(frame));
  EXPECT_TRUE(HasTransparencyMask(frame));
  // Only the second of the two pixels has the transparent index 3, so the bit after the highest
  // one is set.
  EXPECT_EQ(TransparencyMask(frame)->ScanLine(0)[0], 0x40);
}

TEST(FrameRender, ProgressReportsEvery32Rows) {
  // One pixel per row and 70 rows: reports are due at rows 0, 32 and 64, and the last stretch is
  // too short for another.
  auto image = OneFrameImage(1, 70, 0, 0, 1, 70, std::vector<std::uint8_t>(70, 1));
  TProgressLog log;
  log.Attach(*image);
  TGIFSubImage& frame = image->Images().Frames(0);
  // A modified palette makes the final report ask for a redraw, so the flag is cleared to let the
  // loop below expect Redraw to be false in each record.
  image->SetPaletteModified(false);
  ASSERT_NE(RenderBitmap(frame), nullptr);
  // 32 and 64 of 70 rows: 45.7 and 91.4 percent.
  EXPECT_EQ(
      log.Stages(),
      (TStages{
          {psStarting, 0}, {psRunning, 0}, {psRunning, 46}, {psRunning, 91}, {psEnding, 100}}));
  for (const auto& record : log.Records) {
    EXPECT_EQ(record.Sender, &frame);
    EXPECT_EQ(record.Message, "Rendering...");
    EXPECT_EQ(record.Area, Rect(0, 0, 0, 0));
    EXPECT_FALSE(record.Redraw);
  }
}

// The counter is never reset between setting the flag and the check, so the flag and the rendering
// together must raise OnChange exactly once.
TEST(FrameRender, PaletteModifiedImageIsToldToRepaintAfterRendering) {
  auto image = OneFrameImage(1, 1, 0, 0, 1, 1, {1});
  TProgressLog log;
  log.Attach(*image);
  int changes = 0;
  image->OnChange = [&changes](TObject*) { ++changes; };
  image->SetPaletteModified(true);
  ASSERT_NE(RenderBitmap(image->Images().Frames(0)), nullptr);
  // Has to be an ASSERT: the Redraw check is meaningful only for the final report.
  ASSERT_EQ(log.Records.back().Stage, psEnding);
  EXPECT_TRUE(log.Records.back().Redraw);
  EXPECT_EQ(changes, 1);
}

// Not even psStarting may be reported, so the frame must be found empty before any progress is
// sent. Asking for the mask must end just as quietly instead of trying to render.
TEST(FrameRender, EmptyFrameRendersNothingAndReportsNothing) {
  TGIFImage image;
  TProgressLog log;
  log.Attach(image);
  auto added = std::make_unique<TGIFSubImage>(&image);
  TGIFSubImage& frame = *added;
  image.AddFrame(std::move(added));
  EXPECT_EQ(RenderBitmap(frame), nullptr);
  EXPECT_FALSE(HasTransparencyMask(frame));
  EXPECT_TRUE(log.Records.empty());
}

TEST(FrameRender, AbortFromAProgressHandlerIsSilent) {
  auto image = OneFrameImage(2, 2, 0, 0, 2, 2, {0, 3, 3, 0}, 3);
  TProgressLog log;
  log.AbortOnRunning = true;
  log.Attach(*image);
  TGIFSubImage& frame = image->Images().Frames(0);
  EXPECT_EQ(RenderBitmap(frame), nullptr);
  EXPECT_FALSE(frame.BitmapRendered());
  // The log aborts at the first psRunning report. The ending report still comes, so that a
  // listener can close its display, but with 0 percent instead of 100.
  EXPECT_EQ(log.Stages(), (TStages{{psStarting, 0}, {psRunning, 0}, {psEnding, 0}}));

  // Regression: the aborted rendering had cleared the pending mask without building it, so
  // the next rendering painted the frame without transparency.
  EXPECT_TRUE(MaskPending(frame));
  log.AbortOnRunning = false;
  ASSERT_NE(RenderBitmap(frame), nullptr);
  ASSERT_NE(TransparencyMask(frame), nullptr);
  // Row 0 holds indices 0 and 3, so only its second pixel is transparent. The bit shows that the
  // retry built the mask along with the bitmap.
  EXPECT_EQ(TransparencyMask(frame)->ScanLine(0)[0], 0x40);

  // An abort from the final report keeps the finished rendering.
  frame.DiscardRender();
  log.AbortOnEnding = true;
  EXPECT_NE(RenderBitmap(frame), nullptr);
}

TEST(FrameRender, ErrorsPassOnAndLeaveNoRendering) {
  // No color table anywhere: the frame has no palette to render with.
  auto image = LoadGif(
      GifBuilder().Header().Screen(1, 1).Descriptor(0, 0, 1, 1).Pixels(2, {0}).Trailer().Bytes());
  TProgressLog log;
  log.Attach(*image);
  TGIFSubImage& frame = image->Images().Frames(0);
  EXPECT_EQ(ErrorOf([&] { RenderBitmap(frame); }), gif_msg::NoColorTable);
  EXPECT_FALSE(frame.BitmapRendered());
  // The missing palette stops the work before the first psRunning report, yet the starting report
  // is still paired with an ending one.
  EXPECT_EQ(log.Stages(), (TStages{{psStarting, 0}, {psEnding, 0}}));
  // The same error has to come through the screen bitmap, which needs the frame's rendering, and
  // must not leave a half-made bitmap in the image's cache.
  EXPECT_EQ(ErrorOf([&] { ScreenBitmap(*image); }), gif_msg::NoColorTable);
  EXPECT_EQ(CachedBitmap(*image), nullptr);
}

TEST(FramePixels, CheckedAccess) {
  auto image = OneFrameImage(3, 2, 0, 0, 3, 2, {0, 1, 2, 3, 2, 1});
  TGIFSubImage& frame = image->Images().Frames(0);
  struct TCase {
    int X, Y;
    int Expected;  // -1: "Invalid pixel coordinates"
  };
  const TCase cases[] = {
      {0, 0, 0},
      {2, 1, 1},
      {1, 1, 2},
      {-1, 0, -1},
      {3, 0, -1},
      {0, 2, -1},
      {0, -1, -1},
      // The column is checked before the row.
      {5, 9, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << ", " << c.Y);
    // A negative value stands for an expected error. It cannot be mistaken for a result, since
    // pixels are unsigned bytes.
    if (c.Expected < 0) {
      EXPECT_EQ(ErrorOf([&] { frame.PixelAt(c.X, c.Y); }), gif_msg::InvalidPixelCoordinates);
    } else {
      EXPECT_EQ(frame.PixelAt(c.X, c.Y), c.Expected);
    }
  }
  // The frame's own rows are packed without padding, so row 1 of a frame 3 pixels wide starts at
  // byte 3. Rendered bitmaps differ, as their rows are padded to 4 bytes.
  EXPECT_EQ(frame.PixelRow(1), frame.PixelData() + 3);
  EXPECT_EQ(ErrorOf([&] { frame.PixelRow(2); }), gif_msg::InvalidPixelCoordinates);
  EXPECT_EQ(ErrorOf([&] { frame.PixelRow(-1); }), gif_msg::InvalidPixelCoordinates);
  // The last pixel is the buffer's last byte.
  frame.PixelRow(1)[2] = 7;
  EXPECT_EQ(frame.PixelData()[frame.PixelDataSize() - 1], 7);

  // A frame of no width has rows but no pixels.
  TGIFImage empty;
  auto added = std::make_unique<TGIFSubImage>(&empty);
  // Row 2 lies within the 5 rows, so PixelRow passes the range check and fails because there are
  // no pixels. PixelAt fails earlier, because with a width of 0 even column 0 is out of range.
  added->SetFrameBounds(0, 0, 0, 5);
  EXPECT_EQ(ErrorOf([&] { added->PixelRow(2); }), gif_msg::ImageIsEmpty);
  EXPECT_EQ(ErrorOf([&] { added->PixelAt(0, 2); }), gif_msg::InvalidPixelCoordinates);
}

// Changes that touch only colors discard the bitmap but keep the mask, because the mask depends on
// the indices alone. A new size or clearing alters the pixels, so the mask must become pending as
// well.
TEST(FrameRender, ChangesDiscardTheRendering) {
  struct TCase {
    const char* Name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*Change)(TGIFSubImage&);
    bool MaskPending;
  };
  const TCase cases[] = {
      {"palette set to none", [](TGIFSubImage& f) { f.SetFramePalette(nullptr); }, false},
      {"color table entry", [](TGIFSubImage& f) { f.EffectiveColorMap().SetColorAt(1, clWhite); },
       false},
      {"BitmapRendered false", [](TGIFSubImage& f) { SetBitmapRendered(f, false); }, false},
      {"new size", [](TGIFSubImage& f) { f.SetFrameBounds(0, 0, 1, 1); }, true},
      {"cleared", [](TGIFSubImage& f) { f.ClearFrame(); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A local table, so that changing it touches this frame only.
    auto image = LoadGif(GifBuilder()
                             .Header()
                             .Screen(2, 1)
                             .GraphicControl(0x01, 0, 0)
                             .Descriptor(0, 0, 2, 1, 0x80)
                             .Colors({{1, 1, 1}, {2, 2, 2}})
                             .Pixels(2, {0, 1})
                             .Trailer()
                             .Bytes());
    TGIFSubImage& frame = image->Images().Frames(0);
    ASSERT_NE(RenderBitmap(frame), nullptr);
    // Index 0 is transparent and the first pixel uses it, so each change starts with a mask that
    // it can either keep or drop.
    ASSERT_NE(TransparencyMask(frame), nullptr);
    c.Change(frame);
    EXPECT_FALSE(frame.BitmapRendered());
    EXPECT_EQ(MaskPending(frame), c.MaskPending);
    EXPECT_EQ(TransparencyMask(frame) == nullptr, c.MaskPending);
  }
}

TEST(FrameRender, BitmapRenderedRendersOnlyWhenChanged) {
  auto image = OneFrameImage(1, 1, 0, 0, 1, 1, {2});
  TProgressLog log;
  log.Attach(*image);
  TGIFSubImage& frame = image->Images().Frames(0);
  // Setting true on a frame without a rendering renders it. Setting true again must neither send
  // reports nor replace the bitmap, and setting false throws it away.
  SetBitmapRendered(frame, true);
  ASSERT_TRUE(frame.BitmapRendered());
  TBitmap* rendered = frame.RenderCache();
  const std::size_t reports = log.Records.size();
  SetBitmapRendered(frame, true);
  EXPECT_EQ(frame.RenderCache(), rendered);
  EXPECT_EQ(log.Records.size(), reports);
  SetBitmapRendered(frame, false);
  EXPECT_FALSE(frame.BitmapRendered());
}

TEST(FrameRender, FramePalette) {
  // Own table: a palette of it, kept by the frame.
  auto local = LoadGif(GifBuilder()
                           .Header()
                           .Screen(1, 1)
                           .Descriptor(0, 0, 1, 1, 0x80)
                           .Colors({{1, 2, 3}, {4, 5, 6}})
                           .Pixels(2, {1})
                           .Trailer()
                           .Bytes());
  TGIFSubImage& own = local->Images().Frames(0);
  const HPALETTE palette = own.FramePalette();
  ASSERT_NE(palette, nullptr);
  // The flags are compared with themselves, which leaves them open: the test fixes the colors of
  // the entries only.
  EXPECT_EQ(palette->Entries, (std::vector<TPaletteEntry>{{1, 2, 3, palette->Entries[0].peFlags},
                                                          {4, 5, 6, palette->Entries[1].peFlags}}));
  // The same handle again shows that the palette is kept, not built anew for each call.
  EXPECT_EQ(own.FramePalette(), palette);

  // Without a table of its own: the image palette.
  auto global = OneFrameImage(1, 1, 0, 0, 1, 1, {0});
  EXPECT_EQ(global->Images().Frames(0).FramePalette(), global->GetPalette());

  // Dithering: the web palette.
  auto dithered = OneFrameImage(1, 1, 0, 0, 1, 1, {0});
  // Set before the palette is first asked for, since the choice between the image palette and the
  // web palette is made from the options.
  dithered->PaintOptions = PaintOptionBit(TGIFPaintOption::poDither);
  const HPALETTE web = dithered->Images().Frames(0).FramePalette();
  ASSERT_EQ(web->Entries.size(), 216u);
  // The web palette is a 6 x 6 x 6 cube with levels 51 apart, red counting 36 and green 6 per
  // level. Levels 1, 2 and 3 are 51, 102 and 153, at index 36 + 12 + 3 = 51.
  EXPECT_EQ(web->Entries[36 * 1 + 6 * 2 + 3], (TPaletteEntry{51, 102, 153, 0}));
  EXPECT_EQ(web->Entries[215], (TPaletteEntry{255, 255, 255, 0}));
}

TEST(FrameRender, DitherFollowsPaintOptionsAndDisplay) {
  struct TCase {
    TGIFPaintOptions Options;
    bool Paletted;
    bool Active;
  };
  // The cases show that poDither is required, and that poDitherIfPaletted only narrows it: both
  // bits together dither on a paletted display alone, and the second bit by itself does nothing.
  const TGIFPaintOptions dither = PaintOptionBit(TGIFPaintOption::poDither);
  const TGIFPaintOptions ifPaletted = PaintOptionBit(TGIFPaintOption::poDitherIfPaletted);
  const TCase cases[] = {
      {GIFDefaults().PaintOptions, false, false}, {GIFDefaults().PaintOptions, true, true}, {dither, false, true},
      {dither | ifPaletted, false, false}, {ifPaletted, true, false},         {0, true, false},
  };
  // A display that cannot be measured counts as a true-color one.
  EXPECT_FALSE(GIFDefaults().PalettedDisplay);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Options << " paletted " << c.Paletted);
    GIFDefaults().PalettedDisplay = c.Paletted;
    TGIFImage image;
    image.PaintOptions = c.Options;
    EXPECT_EQ(image.DitherActive(), c.Active);
  }
  // The setting is global and would change the dithering of later tests. The loop uses EXPECT, not
  // ASSERT, so a failing case still gets here.
  GIFDefaults().PalettedDisplay = false;
}

TEST(FrameRender, FrameAssignsItsRenderingToABitmap) {
  auto image = OneFrameImage(3, 3, 1, 1, 2, 1, {3, 0});
  TBitmap bitmap;
  bitmap.Assign(&image->Images().Frames(0));
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  // Only the 2 x 1 frame arrives. Neither the 3 x 3 screen nor the offset (1, 1) shows in the
  // bitmap, unlike when the whole image is assigned.
  EXPECT_EQ(Colors(bitmap), (TPicture{{kYellow, kRed}}));

  // Anything but a bitmap refuses the frame.
  EXPECT_EQ(ErrorOf([&] { image->GlobalColorTable().Assign(&image->Images().Frames(0)); }),
            "Cannot assign a TGIFSubImage to a TGIFGlobalColorMap");
}

// ---- the image bitmap

TEST(ScreenBitmap, FrameCoveringTheScreenIsCopiedAsItIs) {
  // Index 2 is transparent: it keeps its own color. The frame's offset plays no part.
  auto image = OneFrameImage(2, 2, 1, 0, 2, 2, {0, 2, 3, 1}, 2);
  TBitmap* screen = ScreenBitmap(*image);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(CachedBitmap(*image), screen);
  EXPECT_EQ(ScreenBitmap(*image), screen);
  // The copy is a bitmap object of its own, so the image's cache and the frame's cache can be
  // discarded separately.
  EXPECT_NE(screen, image->Images().Frames(0).RenderCache());
  EXPECT_EQ(screen->PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(Colors(*screen), (TPicture{{kRed, kBlue}, {kYellow, kGreen}}));
  EXPECT_EQ(screen->ColorTable().size(), 256u);
}

TEST(ScreenBitmap, SmallerFrameIsPaintedOnWhite) {
  auto image = OneFrameImage(4, 3, 1, 1, 2, 1, {2, 1}, 2);
  TBitmap* screen = ScreenBitmap(*image);
  ASSERT_NE(screen, nullptr);
  // White need not be in the frame's palette, so a frame that leaves part of the screen bare gets
  // a 24-bit bitmap where the covering frame got an 8-bit one.
  EXPECT_EQ(screen->PixelFormat(), TPixelFormat::pf24bit);
  const TColor w = kWhite;
  // The transparent index 2 shows its blue here too: the image bitmap is painted without
  // transparency.
  EXPECT_EQ(Colors(*screen), (TPicture{{w, w, w, w}, {w, kBlue, kGreen, w}, {w, w, w, w}}));
  // A copy of the image palette travels with it.
  const HPALETTE palette = screen->GetPalette();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Entries.size(), 4u);
  EXPECT_EQ(palette->Entries[3].peRed, 255);
  EXPECT_EQ(palette->Entries[3].peGreen, 255);
}

TEST(ScreenBitmap, ChangesOfTheBitmapReachTheImage) {
  auto image = OneFrameImage(2, 1, 0, 0, 1, 1, {0});
  int changes = 0;
  image->OnChange = [&changes](TObject*) { ++changes; };
  TBitmap* screen = ScreenBitmap(*image);
  // Reset so that only the write below counts, whatever notices building the bitmap may have sent.
  changes = 0;
  screen->Canvas().SetPixel(1, 0, kRed);
  EXPECT_EQ(changes, 1);
  // A new frame drops the cached bitmap.
  image->AddFrame(std::make_unique<TGIFSubImage>(image.get()));
  // Adding the frame also invalidates the pointer held in screen, so it must not be used after
  // this point.
  EXPECT_EQ(CachedBitmap(*image), nullptr);
}

TEST(ScreenBitmap, ImageAssignsItselfToBitmapsOnly) {
  auto image = OneFrameImage(3, 1, 0, 0, 1, 1, {1});
  TBitmap bitmap;
  bitmap.Assign(image.get());
  // The 1 x 1 frame fills column 0, and the two columns it does not reach stay white.
  EXPECT_EQ(Colors(bitmap), (TPicture{{kGreen, kWhite, kWhite}}));
  EXPECT_NE(&bitmap, CachedBitmap(*image));

  // Without frames there is no bitmap, and the destination is emptied.
  TGIFImage empty;
  EXPECT_EQ(ScreenBitmap(empty), nullptr);
  bitmap.Assign(&empty);
  EXPECT_TRUE(bitmap.Empty());

  EXPECT_EQ(ErrorOf([&] { image->GlobalColorTable().Assign(image.get()); }),
            "Cannot assign a TGIFImage to a TGIFGlobalColorMap");
}

TEST(ScreenBitmap, CancelledRenderingIsNotCached) {
  // Regression: a cancelled rendering was cached as a blank screen bitmap and handed out by
  // every later call.
  struct TCase {
    const char* Name;
    std::uint16_t ScreenWidth;
  };
  // The two widths reach the two ways of building the bitmap: a frame of width 2 is copied on a
  // screen of width 2 and painted onto white on a screen of width 3.
  for (const TCase& c : {TCase{"frame covers the screen", 2}, TCase{"smaller frame", 3}}) {
    SCOPED_TRACE(c.Name);
    auto image = OneFrameImage(c.ScreenWidth, 1, 0, 0, 2, 1, {0, 1});
    TProgressLog log;
    log.AbortOnRunning = true;
    log.Attach(*image);
    EXPECT_EQ(ScreenBitmap(*image), nullptr);
    EXPECT_EQ(CachedBitmap(*image), nullptr);
    log.AbortOnRunning = false;
    TBitmap* screen = ScreenBitmap(*image);
    ASSERT_NE(screen, nullptr);
    // Pixel (1, 0) has index 1, which is green. A blank bitmap left over from the cancelled call
    // would not show it.
    EXPECT_EQ(screen->Canvas().Pixel(1, 0), kGreen);
  }
}

TEST(ScreenBitmap, AnimationSurfaceIsAnEmptyScreen) {
  auto image = OneFrameImage(3, 2, 0, 0, 1, 1, {1});
  TBitmap* surface = AnimationSurface(*image);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(AnimationSurface(*image), surface);
  // The surface takes the place of the cached screen bitmap, so from here on ScreenBitmap returns
  // it as it is and does not paint the frame. That is why the green pixel of the frame is missing
  // from the colors below.
  EXPECT_EQ(ScreenBitmap(*image), surface);
  EXPECT_EQ(surface->Width(), 3);
  EXPECT_EQ(surface->Height(), 2);
  EXPECT_EQ(Colors(*surface), (TPicture{{kWhite, kWhite, kWhite}, {kWhite, kWhite, kWhite}}));
  ASSERT_NE(surface->GetPalette(), nullptr);
  EXPECT_EQ(surface->GetPalette()->Entries.size(), 4u);
}

// ---- rendering through the ditherer

namespace dithered {

// Makes every image created inside dither, whatever the display.
struct TDitherScope {
  // Initialized before the constructor body runs, so it holds the options as they were and not the
  // dithering ones.
  TGIFPaintOptions Saved = GIFDefaults().PaintOptions;
  TDitherScope() { GIFDefaults().PaintOptions = PaintOptionBit(TGIFPaintOption::poDither); }
  // A destructor also runs when an ASSERT leaves the test early, so the global options are
  // restored on that path too.
  ~TDitherScope() { GIFDefaults().PaintOptions = Saved; }
};

// A frame whose local table holds the given colors.
std::unique_ptr<TGIFImage> ColorFrame(std::uint16_t width, std::uint16_t height,
                                      std::initializer_list<std::array<std::uint8_t, 3>> colors,
                                      const std::vector<std::uint8_t>& pixels,
                                      int transparentIndex = -1) {
  GifBuilder gif;
  gif.Header().Screen(width, height);
  if (transparentIndex >= 0)
    gif.GraphicControl(0x01, 0, static_cast<std::uint8_t>(transparentIndex));
  // 0x82 announces a local table of 2^(2+1) = 8 entries, whatever the number of colors given.
  gif.Descriptor(0, 0, width, height, 0x82).Colors(colors);
  // Fills the table with black up to the promised 8 entries. With fewer, the reader would take the
  // bytes of the pixel data for colors. At most 8 colors may be passed in.
  for (std::size_t i = colors.size(); i < 8; ++i) gif.Colors({{0, 0, 0}});
  return LoadGif(gif.Pixels(3, pixels).Trailer().Bytes());
}

// The walk the renderer is meant to make, spelled out: serpentine rows through a
// Floyd-Steinberg ditherer on the web cube; transparent pixels are skipped and keep fill.
std::vector<std::uint8_t> Walk(int width, int height, const std::vector<TColor>& colors,
                               const std::vector<std::uint8_t>& pixels, int transparentIndex,
                               std::uint8_t fill) {
  TNetscapeColorLookup lookup(MakeWebPalette());
  TFloydSteinbergDitherer ditherer(width, lookup);
  // Skipped pixels are never written below, so they keep this value. Without a transparent index
  // each pixel is overwritten and fill has no effect.
  std::vector<std::uint8_t> result(pixels.size(), fill);
  for (int y = 0; y < height; ++y) {
    // The ditherer decides the direction, so the loop asks it for the column each time. A row ends
    // past the right edge when walking right and below 0 when walking left, hence both bounds.
    for (int x = ditherer.ScanColumn(); x >= 0 && x < width; x = ditherer.ScanColumn()) {
      const std::size_t at = static_cast<std::size_t>(y * width + x);
      if (pixels[at] == transparentIndex) {
        // Moves the ditherer on without a color. Without this call ScanColumn would keep naming
        // the same pixel and the loop would not end.
        ditherer.SkipPixel();
        continue;
      }
      const TColor c = colors[pixels[at]];
      std::uint8_t r, g, b;
      // The last three arguments receive the color that was chosen; only the returned palette
      // index is compared.
      result[at] = ditherer.DitherPixel(GetRValue(c), GetGValue(c), GetBValue(c), r, g, b);
    }
    // Must come after the whole row, as it prepares the ditherer for the next one, which runs the
    // other way.
    ditherer.NextRow();
  }
  return result;
}

// Leaves out the padding of each row, so the result has width x height entries and can be compared
// directly with what Walk returns.
std::vector<std::uint8_t> Indices(const TBitmap& bitmap) {
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    indices.insert(indices.end(), row, row + bitmap.Width());
  }
  return indices;
}

// Red and green are rounded and blue is cut before 1 is added. For (30, 30, 30) that is 21 + 4 + 0
// + 1 = 26. White gives 215 + 1 = 216, one past the last web color.
TEST(DitheredRender, FillIndexIsOneAboveTheWebColor) {
  struct TCase {
    TColor Color;
    int Index;
  };
  const TCase cases[] = {
      {RGBColor(255, 255, 255), 216}, {RGBColor(0, 0, 0), 1},     {RGBColor(51, 102, 153), 52},
      {RGBColor(255, 0, 0), 181},     {RGBColor(30, 30, 30), 26},  // 21.2, 3.5 and 0.6 rounded
      {RGBColor(0, 0, 50), 1},                                     // blue is cut, not rounded
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Color);
    EXPECT_EQ(DitherFillIndex(GetRValue(c.Color), GetGValue(c.Color), GetBValue(c.Color)), c.Index);
  }
}

TEST(DitheredRender, WebColorsMapToTheirOwnEntries) {
  // Has to stand before the image is made, because an image takes its paint options from the
  // defaults when it is created.
  TDitherScope scope;
  auto image = ColorFrame(3, 1, {{51, 102, 153}, {255, 255, 255}, {0, 0, 0}}, {0, 1, 2});
  TGIFSubImage& frame = image->Images().Frames(0);
  ASSERT_TRUE(image->DitherActive());
  EXPECT_EQ(frame.FramePalette()->Entries.size(), 216u);
  TBitmap* bitmap = RenderBitmap(frame);
  ASSERT_NE(bitmap, nullptr);
  // Colors that lie exactly on the cube leave no error to pass on, so each pixel gets its own
  // entry regardless of its neighbors.
  EXPECT_EQ(Indices(*bitmap), (std::vector<std::uint8_t>{36 + 12 + 3, 215, 0}));
  EXPECT_EQ(bitmap->ColorTable()[215], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(bitmap->ColorTable()[216], (TPaletteEntry{0, 0, 0, 0}));
}

TEST(DitheredRender, FollowsTheSerpentineWalkAndSkipsTransparentPixels) {
  TDitherScope scope;
  // Colors between the cube's levels, so errors travel; index 3 (white) is transparent.
  const std::vector<TColor> colors{RGBColor(100, 30, 200), RGBColor(130, 140, 20),
                                   RGBColor(7, 240, 77), clWhite};
  const std::vector<std::uint8_t> pixels{0, 1, 2, 3, 0,  //
                                         1, 3, 0, 2, 1,  //
                                         2, 2, 3, 3, 0,  //
                                         0, 1, 2, 1, 0};
  struct TCase {
    const char* Name;
    int Transparent;
  };
  for (const TCase& c : {TCase{"opaque", -1}, TCase{"index 3 transparent", 3}}) {
    SCOPED_TRACE(c.Name);
    auto image = ColorFrame(5, 4, {{100, 30, 200}, {130, 140, 20}, {7, 240, 77}, {255, 255, 255}},
                            pixels, c.Transparent);
    TGIFSubImage& frame = image->Images().Frames(0);
    TBitmap* bitmap = RenderBitmap(frame);
    ASSERT_NE(bitmap, nullptr);
    // The transparent color is white, whose fill index is 216, so skipped pixels hold an index
    // behind the 216 web colors. In the opaque case the fill is not used.
    EXPECT_EQ(Indices(*bitmap), Walk(5, 4, colors, pixels, c.Transparent, 216));
    if (c.Transparent < 0) {
      EXPECT_EQ(TransparencyMask(frame), nullptr);
      continue;
    }
    ASSERT_NE(TransparencyMask(frame), nullptr);
    // Rows 1 and 3 run right to left; their bits land where the pixels are all the same.
    const std::vector<std::vector<std::uint8_t>> bits{{0x10, 0}, {0x40, 0}, {0x30, 0}, {0, 0}};
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(Row(*TransparencyMask(frame), y, 2), bits[static_cast<std::size_t>(y)]) << y;
  }
}

TEST(DitheredRender, PalettedDisplayConvertsToTheDitheredFrame) {
  // The default options dither on a paletted display, so no TDitherScope is needed. The setting
  // has to last until Assign has rendered the frame and is reset before the checks.
  GIFDefaults().PalettedDisplay = true;
  auto image = ColorFrame(2, 1, {{51, 0, 0}, {0, 0, 101}}, {0, 1});
  EXPECT_TRUE(image->DitherActive());
  TBitmap bitmap;
  bitmap.Assign(image.get());
  GIFDefaults().PalettedDisplay = false;
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(Indices(bitmap), Walk(2, 1, {RGBColor(51, 0, 0), RGBColor(0, 0, 101)}, {0, 1}, -1, 0));
  // Entry 36 is red level 1 with no green or blue, which shows that the bitmap carries the web
  // palette and not the frame's own table.
  EXPECT_EQ(bitmap.ColorTable()[36], (TPaletteEntry{51, 0, 0, 0}));
}

}  // namespace dithered

}  // namespace

}  // namespace tolvo

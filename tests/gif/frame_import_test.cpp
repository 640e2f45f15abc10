/*
 * Builds small bitmaps, icons, metafiles and pictures in memory, assigns them to a GIF frame and
 * checks the indices, local color table, transparency and progress reports that come out. The
 * conversion reads its settings from the image that owns the frame, so a test sets the reduction
 * method and attaches the progress log before it calls Assign. Results are read back either as raw
 * indices or as colors looked up through the frame's table, the latter where the order of the
 * table does not matter. The ring of recent colors is tested by itself, through its slots and
 * position.
 */
#include "gif/frame_import.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gif/gif_image.h"
#include "gif_test_helpers.h"
#include "platform/bitmap.h"
#include "platform/icon.h"
#include "platform/metafile.h"
#include "platform/picture.h"

namespace tolvo {

namespace {

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);

// A paletted bitmap whose rows hold the given bytes (the rest of each row is 0).
std::unique_ptr<TBitmap> MakePaletted(TPixelFormat format, int width,
                                      const std::vector<std::vector<std::uint8_t>>& rows,
                                      const std::vector<TColor>& colors) {
  // Each row is a list of raw bytes and not of pixels, so 4-bit and 1-bit callers pack them
  // themselves. A row must not be longer than RowBytes, as it is copied without a check.
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  std::vector<TPaletteEntry> entries;
  for (TColor color : colors)
    entries.push_back({GetRValue(color), GetGValue(color), GetBValue(color), 0});
  bitmap->SetPalette(CreatePalette(entries));
  bitmap->SetSize(width, static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    std::uint8_t* row = bitmap->ScanLine(static_cast<int>(y));
    // Clears padding and unnamed pixels as well, so that bytes the caller did not give read as
    // index 0.
    std::memset(row, 0, static_cast<std::size_t>(bitmap->RowBytes()));
    std::copy(rows[y].begin(), rows[y].end(), row);
  }
  return bitmap;
}

// A 24-bit bitmap of the colors, top row first.
std::unique_ptr<TBitmap> MakeTrueColor(int width, const std::vector<TColor>& pixels) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  // The pixel count must be a multiple of the width: 8 pixels of width 4 make 2 rows, and a
  // remainder would be dropped.
  const int height = static_cast<int>(pixels.size()) / width;
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      bitmap->Canvas().SetPixel(x, y, pixels[static_cast<std::size_t>(y * width + x)]);
  }
  return bitmap;
}

std::vector<TColor> TableColors(TGIFColorMap& table) {
  std::vector<TColor> colors;
  for (int i = 0; i < table.EntryCount(); ++i) colors.push_back(table.ColorAt(i));
  return colors;
}

// The color of every pixel of a frame through its table; transparent pixels are clNone.
std::vector<TColor> FrameColors(TGIFSubImage& frame) {
  std::vector<TColor> colors;
  // The control extension is consulted only when the frame has transparency; otherwise -1 stands
  // in, which no 8-bit index equals.
  const int transparent =
      frame.HasTransparency() ? frame.ControlExtension()->TransparentIndex() : -1;
  for (std::uint8_t index : FramePixels(frame))
    colors.push_back(index == transparent ? clNone : frame.EffectiveColorMap().ColorAt(index));
  return colors;
}

// Compares field by field, so a test can check a whole run of reports, their order and number
// included, with one comparison.
struct ProgressEvent {
  TObject* Sender;
  TProgressStage Stage;
  int Percent;
  bool Redraw;
  std::string Message;
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// Records the reports in order of arrival. The handler keeps a pointer to this log, so the log
// must stay alive and in place while the image can still report.
struct ProgressLog {
  std::vector<ProgressEvent> Events;
  void Attach(TGIFImage& image) {
    image.OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent,
                              bool redraw, const TRect& rect, const std::string& message) {
      // An import has no area to report, so every event is expected to carry an empty rectangle.
      EXPECT_EQ(rect, TRect{});
      Events.push_back({sender, stage, percent, redraw, message});
    };
  }
};

// A frame owned by an image (not added to its list).
struct FrameFixture {
  // Declared before Frame on purpose: members are built in this order and destroyed in reverse, so
  // the owner exists for as long as the frame that points at it.
  TGIFImage Image;
  TGIFSubImage Frame{&Image};
};

}  // namespace

TEST(FrameImport, UnpacksPalettedRows) {
  struct Case {
    const char* name;
    TPixelFormat format;
    int width;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> pixels;
  };
  // The leftmost pixel sits in the highest bits. At 4 bits, 0x12 0x30 gives 1, 2, 3 and the last
  // half byte is left over; at 1 bit, 0xA0 is 10100000 and the first two bits of 0x40 supply
  // pixels 8 and 9 as 0, 1.
  const Case cases[] = {
      {"4 bits", TPixelFormat::pf4bit, 3, {0x12, 0x30}, {1, 2, 3}},
      {"1 bit", TPixelFormat::pf1bit, 10, {0xA0, 0x40}, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"8 bits", TPixelFormat::pf8bit, 3, {7, 0, 9}, {7, 0, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameFixture f;
    std::vector<TColor> colors;
    // Gives 2 colors at 1 bit and 12 at 4 and 8 bits, enough for the highest index used, 9. The
    // red step of 20 ends at 220 and so stays within a byte.
    for (int i = 0; i < (1 << PixelFormatBits(c.format)) && i < 12; ++i)
      colors.push_back(RGBColor(static_cast<std::uint8_t>(i * 20), 1, 2));
    // The same row twice makes a wrong step from one row to the next show up in the pixels.
    auto bitmap = MakePaletted(c.format, c.width, {c.row, c.row}, colors);

    f.Frame.Assign(bitmap.get());

    EXPECT_EQ(f.Frame.Width(), c.width);
    EXPECT_EQ(f.Frame.Height(), 2);
    std::vector<std::uint8_t> expected = c.pixels;
    expected.insert(expected.end(), c.pixels.begin(), c.pixels.end());
    EXPECT_EQ(FramePixels(f.Frame), expected);
    // Every entry of the bitmap's table, used or not.
    EXPECT_EQ(TableColors(f.Frame.LocalColorTable()), colors);
    EXPECT_FALSE(f.Frame.HasTransparency());
    // The import leaves a rendering behind at once, in the source's own pixel format and not
    // widened to 8 bits.
    ASSERT_TRUE(f.Frame.BitmapRendered());
    EXPECT_EQ(f.Frame.RenderCache()->PixelFormat(), c.format);
  }
}

TEST(FrameImport, TrueColorKeepsColorsInOrderOfAppearance) {
  FrameFixture f;
  f.Image.ReductionMethod = TReductionMethod::rdKeepColors;
  const TColor a = RGBColor(1, 2, 3);
  const TColor b = RGBColor(200, 100, 50);
  auto bitmap = MakeTrueColor(4, {a, b, a, b, b, kRed, a, b});

  f.Frame.Assign(bitmap.get());

  // A color gets its index when it is first met from the top left: a is 0, b is 1, and red, first
  // seen as the sixth pixel, is 2.
  EXPECT_EQ(TableColors(f.Frame.LocalColorTable()), (std::vector<TColor>{a, b, kRed}));
  EXPECT_EQ(FramePixels(f.Frame), (std::vector<std::uint8_t>{0, 1, 0, 1, 1, 2, 0, 1}));
  // rdKeepColors leaves the source as it was.
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf24bit);
}

TEST(FrameImport, TrueColorTableOverflowsAt257Colors) {
  for (const int count : {256, 257}) {
    SCOPED_TRACE(count);
    FrameFixture f;
    f.Image.ReductionMethod = TReductionMethod::rdKeepColors;
    ProgressLog progress;
    progress.Attach(f.Image);
    std::vector<TColor> pixels;
    // The high part of i goes into green, so color 256 is (0, 1, 7) and differs from color 0,
    // which is (0, 0, 7). All 257 are distinct.
    for (int i = 0; i < count; ++i)
      pixels.push_back(
          RGBColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7));
    auto bitmap = MakeTrueColor(count, pixels);

    if (count == 256) {
      f.Frame.Assign(bitmap.get());
      EXPECT_EQ(f.Frame.LocalColorTable().EntryCount(), 256);
      EXPECT_EQ(progress.Events.back().Percent, 100);
    } else {
      // One color more than a table can hold raises an error instead of being merged with a near
      // one.
      EXPECT_EQ(ErrorOf([&] { f.Frame.Assign(bitmap.get()); }), "Color table overflow");
      ASSERT_FALSE(progress.Events.empty());
      // The closing report is sent on failure too, so a listener that opened a progress display
      // can close it; a percentage of 0 instead of 100 tells the two endings apart.
      EXPECT_EQ(progress.Events.back().Stage, TProgressStage::psEnding);
      EXPECT_EQ(progress.Events.back().Percent, 0);
    }
  }
}

// A, B, A, B, ...: the search that starts at A's slot meets the still empty slot 0, so each
// B is looked up in the table again and rewrites the slot after A's.
TEST(RecentColorRing, AlternatingColorsReuseTheSlotAfterTheFirst) {
  // Remember steps the position forward and writes there, so a goes into slot 1 and b into slot 2.
  // Find starts at the position and walks backwards until it meets the color or an empty slot.
  TRecentColorRing ring;
  const std::uint32_t a = 0x010203;
  const std::uint32_t b = 0x040506;
  EXPECT_EQ(ring.Find(a), -1);
  ring.Remember(a, 0);
  EXPECT_EQ(ring.Find(b), -1);
  ring.Remember(b, 1);
  for (int round = 0; round < 3; ++round) {
    // Starting at slot 2, the search passes b and finds a in slot 1, where the position then
    // stays. The search for b starts there, goes on to empty slot 0 and gives up without reaching
    // slot 2.
    EXPECT_EQ(ring.Find(a), 0);
    EXPECT_EQ(ring.Position(), 1);
    EXPECT_EQ(ring.Find(b), -1);
    ring.Remember(b, 1);
    EXPECT_EQ(ring.Position(), 2);
  }
  // An index of -1 marks an empty slot. Three rounds have used no slot beyond 1 and 2.
  EXPECT_EQ(ring.Slots()[0].Index, -1);
  for (std::size_t slot = 3; slot < 8; ++slot) EXPECT_EQ(ring.Slots()[slot].Index, -1);
}

TEST(RecentColorRing, FullRingSearchesEverySlotOnceAndWraps) {
  TRecentColorRing ring;
  // Color 100 + i goes to slot (i + 1) mod 8, so the eighth color wraps to slot 0 and the ninth
  // overwrites slot 1.
  for (std::uint32_t i = 0; i < 9; ++i) ring.Remember(100 + i, static_cast<int>(i));
  // Slot k holds 100 + k - 1 for k = 2..7, slot 0 holds 107 and slot 1 holds 108, the ninth
  // color, which took the place of the first.
  EXPECT_EQ(ring.Position(), 1);
  EXPECT_EQ(ring.Find(102), 2);
  EXPECT_EQ(ring.Position(), 3);
  // A full ring has no empty slot to stop at, so a miss must end after one turn. It leaves the
  // position alone, while a hit moves it to the slot found.
  EXPECT_EQ(ring.Find(100), -1);
  EXPECT_EQ(ring.Position(), 3);
  EXPECT_EQ(ring.Find(108), 8);
  EXPECT_EQ(ring.Position(), 1);
}

TEST(FrameImport, SelfNullAndEmptySources) {
  FrameFixture f;
  auto bitmap = MakePaletted(TPixelFormat::pf8bit, 2, {{1, 2}}, {kRed, kGreen, kBlue});
  f.Frame.Assign(bitmap.get());
  const std::vector<std::uint8_t> before = FramePixels(f.Frame);

  // Assigning a frame to itself must not clear it before reading: pixels and table stay.
  f.Frame.Assign(&f.Frame);
  EXPECT_EQ(FramePixels(f.Frame), before);
  EXPECT_EQ(f.Frame.LocalColorTable().EntryCount(), 3);

  f.Frame.Assign(nullptr);
  EXPECT_TRUE(f.Frame.IsEmpty());
  EXPECT_EQ(f.Frame.LocalColorTable().EntryCount(), 0);

  // Fills the frame again, so that the empty bitmap below has something to clear.
  f.Frame.Assign(bitmap.get());
  ProgressLog progress;
  progress.Attach(f.Image);
  TBitmap empty;
  f.Frame.Assign(&empty);
  EXPECT_TRUE(f.Frame.IsEmpty());
  EXPECT_EQ(f.Frame.Width(), 0);
  EXPECT_EQ(f.Frame.LocalColorTable().EntryCount(), 0);
  // A bitmap without pixels clears the frame before any progress is reported, so not even a
  // starting event arrives.
  EXPECT_TRUE(progress.Events.empty());
}

TEST(FrameImport, ReportsProgressEvery32Rows) {
  FrameFixture f;
  f.Image.SetPaletteModified(true);
  ProgressLog progress;
  progress.Attach(f.Image);
  auto bitmap = MakePaletted(TPixelFormat::pf8bit, 1,
                             std::vector<std::vector<std::uint8_t>>(70, {0}), {kRed});

  f.Frame.Assign(bitmap.get());

  const std::string text = "Converting...";
  TObject* frame = &f.Frame;
  // With 70 rows, reports come at rows 0, 32 and 64: 32 / 70 is 45.7 and 64 / 70 is 91.4, rounded
  // to 46 and 91. The starting and ending events frame them, and the ending one alone asks for a
  // redraw.
  EXPECT_EQ(progress.Events,
            (std::vector<ProgressEvent>{{frame, TProgressStage::psStarting, 0, false, text},
                                        {frame, TProgressStage::psRunning, 0, false, text},
                                        {frame, TProgressStage::psRunning, 46, false, text},
                                        {frame, TProgressStage::psRunning, 91, false, text},
                                        {frame, TProgressStage::psEnding, 100, true, text}}));
}

TEST(FrameImport, TransparentBitmapMarksItsTransparentColor) {
  struct Case {
    const char* name;
    std::vector<TColor> colors;
    std::vector<std::uint8_t> pixels;
    TColor transparent;
    bool expectTransparency;
  };
  std::vector<TColor> full;
  std::vector<std::uint8_t> allIndices;
  for (int i = 0; i < 256; ++i) {
    full.push_back(RGBColor(static_cast<std::uint8_t>(i), 0, 0));
    allIndices.push_back(static_cast<std::uint8_t>(i));
  }
  // The second case has white in its table but in no pixel, which must count as absent. The third
  // has the color in a pixel, but a table of 256 used entries has no room for the extra one.
  const Case cases[] = {
      {"color present", {kRed, kGreen, kBlue, clWhite}, {0, 1, 1, 2, 1, 0}, kGreen, true},
      {"color absent", {kRed, kGreen, kBlue, clWhite}, {0, 1, 1, 2, 1, 0}, clWhite, false},
      {"all 256 entries in use", full, allIndices, RGBColor(3, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameFixture f;
    auto bitmap =
        MakePaletted(TPixelFormat::pf8bit, static_cast<int>(c.pixels.size()), {c.pixels}, c.colors);
    bitmap->SetTransparentColor(c.transparent);
    bitmap->SetTransparent(true);

    f.Frame.Assign(bitmap.get());

    EXPECT_EQ(f.Frame.HasTransparency(), c.expectTransparency);
    // A frame that ends up without transparency must not keep a control extension made for it.
    EXPECT_EQ(f.Frame.FrameExtensions().Count(), c.expectTransparency ? 1 : 0);
    TGIFColorMap& table = f.Frame.LocalColorTable();
    if (c.expectTransparency) {
      // Sorted by use before the marking (unused white dropped, green kept), then black
      // for the transparent pixels.
      EXPECT_EQ(TableColors(table), (std::vector<TColor>{kGreen, kRed, kBlue, clBlack}));
      EXPECT_EQ(f.Frame.ControlExtension()->TransparentIndex(), 3);
      // Green is used three times, red twice and blue once, so the sorted indices are 0, 1 and 2.
      // Red pixels become 1 and blue stays 2, while the green ones move to the new entry 3.
      EXPECT_EQ(FramePixels(f.Frame), (std::vector<std::uint8_t>{1, 3, 3, 2, 3, 1}));
    } else if (c.colors.size() == 256) {
      // The sort may reorder the full table, but every pixel keeps its color.
      EXPECT_EQ(table.EntryCount(), 256);
      std::vector<TColor> expected;
      for (std::uint8_t index : c.pixels) expected.push_back(c.colors[index]);
      EXPECT_EQ(FrameColors(f.Frame), expected);
    } else {
      // Sorted by use, no extra entry left behind.
      EXPECT_EQ(TableColors(table), (std::vector<TColor>{kGreen, kRed, kBlue}));
    }
  }
}

TEST(FrameImport, RefusesBitmapsBeyondSixteenBitSizes) {
  FrameFixture f;
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  // GIF stores sizes in 16 bits, so 65535 is the largest width and this is the first one past it.
  bitmap.SetSize(65536, 1);
  EXPECT_EQ(ErrorOf([&] { f.Frame.Assign(&bitmap); }), "Invalid image dimensions");
}

TEST(FrameImport, IconTransparentPixelsPointAtOneBlackEntry) {
  FrameFixture f;
  f.Image.ReductionMethod = TReductionMethod::rdKeepColors;
  TIcon icon;
  // 3 x 2: red, green, (transparent) / blue, (transparent), red.
  icon.SetImage(3, 2, {kRed, kGreen, clWhite, kBlue, clBlack, kRed},
                {false, false, true, false, true, false});

  f.Frame.Assign(&icon);

  // The masked pixels lie over white and over black, yet both come out transparent: the mask
  // decides and not the color beneath it.
  EXPECT_EQ(FrameColors(f.Frame), (std::vector<TColor>{kRed, kGreen, clNone, kBlue, clNone, kRed}));
  TGIFColorMap& table = f.Frame.LocalColorTable();
  // The entry for transparent pixels is appended, so it is the last one and the indices of the
  // visible colors do not move.
  EXPECT_EQ(table.ColorAt(table.EntryCount() - 1), clBlack);
  EXPECT_EQ(f.Frame.ControlExtension()->TransparentIndex(), table.EntryCount() - 1);
}

TEST(FrameImport, MetafileBackgroundBecomesTransparent) {
  FrameFixture f;
  f.Image.ReductionMethod = TReductionMethod::rdKeepColors;
  TMetafile metafile;
  metafile.SetWidth(4);
  metafile.SetHeight(2);
  // Covers columns 1 and 2 of row 0, as the right and bottom edges are exclusive.
  metafile.AddFillRect(Rect(1, 0, 3, 1), kBlue);
  // White and black paint counts as paint too, whatever the background was.
  metafile.AddFillRect(Rect(0, 1, 1, 2), clWhite);
  metafile.AddFillRect(Rect(3, 1, 4, 2), clBlack);

  f.Frame.Assign(&metafile);

  // Of the eight pixels, the four that no rectangle touched are transparent. White and black paint
  // stay visible, so neither can simply be taken for the background.
  EXPECT_EQ(FrameColors(f.Frame),
            (std::vector<TColor>{clNone, kBlue, kBlue, clNone, clWhite, clNone, clNone, clBlack}));
}

TEST(FrameImport, PictureImportsItsGraphicOrClears) {
  FrameFixture f;
  TPicture picture(MakePaletted(TPixelFormat::pf8bit, 2, {{1, 0}}, {kRed, kGreen}));
  f.Frame.Assign(&picture);
  EXPECT_EQ(FrameColors(f.Frame), (std::vector<TColor>{kGreen, kRed}));

  // A picture that holds no graphic empties the frame, as a null source does.
  TPicture empty;
  f.Frame.Assign(&empty);
  EXPECT_TRUE(f.Frame.IsEmpty());
}

TEST(FrameImport, OtherSourcesRaiseConvertError) {
  FrameFixture f;
  // A color table is an object that can be passed to Assign but holds no image, so the conversion
  // is refused with a message naming both classes.
  TGIFLocalColorMap table(nullptr);
  try {
    f.Frame.Assign(&table);
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "Cannot assign a TGIFLocalColorMap to a TGIFSubImage");
  }
}

// The image takes a bitmap as its one frame.
TEST(FrameImport, ImageAssignMakesOneFrame) {
  TGIFImage image;
  auto bitmap =
      MakePaletted(TPixelFormat::pf4bit, 3, {{0x12, 0x30}}, {kRed, kGreen, kBlue, clWhite});
  image.Assign(bitmap.get());
  // The image had no frames and takes its size from the bitmap. The packed bytes 0x12 0x30 are
  // indices 1, 2 and 3, hence green, blue and white.
  ASSERT_EQ(image.Images().Count(), 1);
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.Height(), 1);
  EXPECT_EQ(FrameColors(image.Images().Frames(0)), (std::vector<TColor>{kGreen, kBlue, clWhite}));
}

// A true-color source is reduced with the image's settings: the rendering keeps the 8-bit
// result, the source is left at 24 bits, and the local table is the result's whole palette.
TEST(FrameImport, TrueColorSourceIsReducedWithTheImageSettings) {
  FrameFixture f;
  f.Image.ReductionMethod = TReductionMethod::rdWeb216;
  auto bitmap = MakeTrueColor(3, {clWhite, clBlack, RGBColor(51, 102, 153)});
  // Moves the source away from 24 bits, so that the check after Assign shows a real change of
  // format and not merely the one the helper had set.
  bitmap->SetPixelFormat(TPixelFormat::pf32bit);

  f.Frame.Assign(bitmap.get());

  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf24bit);
  ASSERT_TRUE(f.Frame.BitmapRendered());
  EXPECT_EQ(f.Frame.RenderCache()->PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(f.Frame.LocalColorTable().EntryCount(), 256);
  // Web palette entry 36r + 6g + b is (51r, 51g, 51b).
  EXPECT_EQ(FramePixels(f.Frame), (std::vector<std::uint8_t>{215, 0, 36 + 12 + 3}));
}

// rdCustomPalette gets no palette on this path, so the reduction gives nothing and the row
// importer fails on the empty result.
TEST(FrameImport, ReductionWithoutResultFailsOnTheFirstRow) {
  FrameFixture f;
  f.Image.ReductionMethod = TReductionMethod::rdCustomPalette;
  ProgressLog progress;
  progress.Attach(f.Image);
  auto bitmap = MakeTrueColor(2, {kRed, kGreen});

  EXPECT_EQ(ErrorOf([&] { f.Frame.Assign(bitmap.get()); }), "Scan line index out of range");
  const std::string text = "Converting...";
  TObject* frame = &f.Frame;
  // The report for row 0 precedes the reading of that row, so one running event appears before the
  // failure; the ending event then carries 0.
  EXPECT_EQ(progress.Events,
            (std::vector<ProgressEvent>{{frame, TProgressStage::psStarting, 0, false, text},
                                        {frame, TProgressStage::psRunning, 0, false, text},
                                        {frame, TProgressStage::psEnding, 0, false, text}}));
}

// An 8-bit bitmap whose rows have no padding becomes the frame's buffer without a copy;
// whatever then writes into the frame (the color-table optimizer remapping indices, a
// transparency mask, a direct write) must leave the bitmap that gave the pixels as it was.
TEST(FrameImport, SharedRowsNeverChangeTheSourceBitmap) {
  const std::vector<TColor> colors = {kRed, kGreen, kBlue, clWhite};
  const std::vector<std::vector<std::uint8_t>> rows = {{3, 2, 1, 0}, {2, 2, 3, 3}};
  // One way of writing into the frame. Apply is a plain function pointer, so the lambdas given for
  // it must not capture anything.
  struct TWrite {
    const char* Name;
    void (*Apply)(TGIFImage&);
  };
  const TWrite writes[] = {
      {"optimized tables", [](TGIFImage& image) { image.OptimizeColorTables(); }},
      {"direct write", [](TGIFImage& image) { image.Images().Frames(0).PixelData()[0] = 1; }},
  };
  for (const TWrite& write : writes) {
    SCOPED_TRACE(write.Name);
    auto bitmap = MakePaletted(TPixelFormat::pf8bit, 4, rows, colors);
    TGIFImage image;
    image.Assign(bitmap.get());
    TGIFSubImage& frame = image.Images().Frames(0);
    // Reads through a const frame on purpose: asking for writable pixel data is itself what gives
    // the frame its own copy, so the plain call would end the sharing being checked. Four 8-bit
    // pixels fill a row exactly, which is what lets the rows be shared.
    EXPECT_EQ(std::as_const(frame).PixelData(), bitmap->PixelMemory().data());
    EXPECT_EQ(FramePixels(frame), (std::vector<std::uint8_t>{3, 2, 1, 0, 2, 2, 3, 3}));

    write.Apply(image);
    // After the write the frame has a buffer of its own. The direct write turns the first pixel
    // from 3 to 1, which would show in the source rows if the buffer were still shared.
    EXPECT_NE(std::as_const(frame).PixelData(), bitmap->PixelMemory().data());
    for (int y = 0; y < 2; ++y) {
      const std::uint8_t* row = std::as_const(*bitmap).ScanLine(y);
      EXPECT_EQ(std::vector<std::uint8_t>(row, row + 4), rows[static_cast<std::size_t>(y)]);
    }
  }

  // A transparent source: the masked pixels change in the frame only.
  auto bitmap = MakePaletted(TPixelFormat::pf8bit, 4, rows, colors);
  bitmap->SetTransparentMode(TTransparentMode::tmFixed);
  bitmap->SetTransparentColor(kBlue);
  bitmap->SetTransparent(true);
  FrameFixture f;
  f.Frame.Assign(bitmap.get());
  ASSERT_TRUE(f.Frame.HasTransparency());
  // Blue is index 2, the second pixel of this row. The frame marks it transparent by giving it
  // another index, while the source must still read 3, 2, 1, 0.
  const std::uint8_t* row = std::as_const(*bitmap).ScanLine(0);
  EXPECT_EQ(std::vector<std::uint8_t>(row, row + 4), rows[0]);
}

}  // namespace tolvo

#include "gif/color_map_optimizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/gif_image.h"
#include "gif_test_helpers.h"

namespace tolvo {

namespace {

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);

std::vector<TColor> TableColors(TGIFColorMap& table) {
  std::vector<TColor> colors;
  for (int i = 0; i < table.EntryCount(); ++i) colors.push_back(table.ColorAt(i));
  return colors;
}

TGIFSubImage& AddFrameWithPixels(TGIFImage& image, const std::vector<std::uint8_t>& pixels) {
  TGIFSubImage& frame = AddFrameOfSize(image, static_cast<std::uint16_t>(pixels.size()), 1);
  std::copy(pixels.begin(), pixels.end(), frame.PixelData());
  return frame;
}

TGIFGraphicControlExtension& MakeTransparent(TGIFSubImage& frame, std::uint8_t index) {
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  control->SetIsTransparent(true);
  control->SetTransparentIndex(index);
  TGIFGraphicControlExtension& added = *control;
  frame.FrameExtensions().Add(std::move(control));
  return added;
}

void SetColors(TGIFColorMap& table, const std::vector<TColor>& colors) {
  for (TColor color : colors) table.AppendColor(color);
}

}  // namespace

// The list sort decides the order of records with equal keys; four records with counts
// 10, 5, 0, 0 come out with the last two exchanged.
TEST(ColorUseSort, ExchangesEqualRecordsTheWayTheQuicksortDoes) {
  std::vector<TColorUse> records(4);
  const int counts[] = {10, 5, 0, 0};
  std::vector<TColorUse*> list;
  for (int i = 0; i < 4; ++i) {
    records[static_cast<std::size_t>(i)].UseCount = counts[i];
    records[static_cast<std::size_t>(i)].OldIndex = i;
    list.push_back(&records[static_cast<std::size_t>(i)]);
  }
  SortColorUses(list, &ByUseDescending);
  std::vector<int> order;
  for (const TColorUse* record : list) order.push_back(record->OldIndex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 2}));

  std::vector<TColorUse*> empty;
  SortColorUses(empty, &ByUseDescending);
  EXPECT_TRUE(empty.empty());
}

TEST(ColorMapOptimizer, EqualCountsKeepTheirOrderAndUnusedEntriesGo) {
  struct Case {
    const char* name;
    std::vector<TColor> table;
  };
  const Case cases[] = {
      {"three used", {kRed, kGreen, kBlue}},
      {"fourth unused", {kRed, kGreen, kBlue, RGBColor(9, 9, 9)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage image;
    SetColors(image.GlobalColorTable(), c.table);
    std::vector<std::uint8_t> pixels;
    for (std::uint8_t i = 0; i < 3; ++i) pixels.insert(pixels.end(), 5, i);
    TGIFSubImage& frame = AddFrameWithPixels(image, pixels);

    image.OptimizeColorTables();

    EXPECT_EQ(TableColors(image.GlobalColorTable()), (std::vector<TColor>{kRed, kGreen, kBlue}));
    EXPECT_TRUE(image.GlobalColorTable().UsageSorted());
    EXPECT_EQ(FramePixels(frame), pixels);
  }
}

TEST(ColorMapOptimizer, MergesGlobalAndLocalTablesOrderedByUse) {
  TGIFImage image;
  SetColors(image.GlobalColorTable(), {kRed, kGreen});
  TGIFSubImage& first = AddFrameWithPixels(image, {0, 0, 1});
  TGIFSubImage& second = AddFrameWithPixels(image, {0, 1, 1, 1});
  SetColors(second.LocalColorTable(), {kGreen, kBlue});

  image.OptimizeColorTables();

  EXPECT_EQ(TableColors(image.GlobalColorTable()), (std::vector<TColor>{kBlue, kRed, kGreen}));
  EXPECT_EQ(FramePixels(first), (std::vector<std::uint8_t>{1, 1, 2}));
  EXPECT_EQ(FramePixels(second), (std::vector<std::uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(second.LocalColorTable().EntryCount(), 0);
}

TEST(ColorMapOptimizer, ReservesBlackAfterTheUsedColorsForTransparency) {
  TGIFImage image;
  SetColors(image.GlobalColorTable(), {kRed, kGreen, kBlue});
  TGIFSubImage& frame = AddFrameWithPixels(image, {0, 1, 1, 2, 2, 2});
  TGIFGraphicControlExtension& control = MakeTransparent(frame, 0);

  image.OptimizeColorTables();

  EXPECT_EQ(TableColors(image.GlobalColorTable()), (std::vector<TColor>{kBlue, kGreen, clBlack}));
  EXPECT_TRUE(frame.HasTransparency());
  EXPECT_EQ(control.TransparentIndex(), 2);
  EXPECT_EQ(FramePixels(frame), (std::vector<std::uint8_t>{2, 1, 1, 0, 0, 0}));
}

// Two frames with their own tables and transparent indices end up sharing one entry.
TEST(ColorMapOptimizer, TransparentFramesShareOneIndex) {
  TGIFImage image;
  TGIFSubImage& first = AddFrameWithPixels(image, {0, 1, 1});
  SetColors(first.LocalColorTable(), {kRed, kGreen});
  TGIFGraphicControlExtension& firstControl = MakeTransparent(first, 0);
  TGIFSubImage& second = AddFrameWithPixels(image, {2, 2, 0, 1});
  SetColors(second.LocalColorTable(), {kGreen, kBlue, kRed});
  TGIFGraphicControlExtension& secondControl = MakeTransparent(second, 2);

  image.OptimizeColorTables();

  EXPECT_EQ(TableColors(image.GlobalColorTable()), (std::vector<TColor>{kGreen, kBlue, clBlack}));
  EXPECT_EQ(firstControl.TransparentIndex(), 2);
  EXPECT_EQ(secondControl.TransparentIndex(), 2);
  EXPECT_EQ(FramePixels(first), (std::vector<std::uint8_t>{2, 0, 0}));
  EXPECT_EQ(FramePixels(second), (std::vector<std::uint8_t>{2, 2, 0, 1}));
}

TEST(ColorMapOptimizer, FrameWithoutTransparentPixelsLosesTransparency) {
  TGIFImage image;
  std::vector<TColor> colors;
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 256; ++i) {
    colors.push_back(RGBColor(static_cast<std::uint8_t>(i), 0, 0));
    pixels.push_back(static_cast<std::uint8_t>(i));
  }
  SetColors(image.GlobalColorTable(), colors);
  // Index 255 is transparent, but its one pixel turns into index 7.
  pixels[255] = 7;
  TGIFSubImage& frame = AddFrameWithPixels(image, pixels);
  TGIFGraphicControlExtension& control = MakeTransparent(frame, 255);

  image.OptimizeColorTables();

  EXPECT_FALSE(frame.HasTransparency());
  EXPECT_FALSE(control.IsTransparent());
  EXPECT_EQ(control.TransparentIndex(), 0);
  // No entry reserved, so all 255 used colors stay (7 first: it is used twice).
  EXPECT_EQ(image.GlobalColorTable().EntryCount(), 255);
  EXPECT_EQ(image.GlobalColorTable().ColorAt(0), RGBColor(7, 0, 0));
}

// 300 colors: the 256 most used stay (255 with transparency), each other one maps to the
// kept color with the smallest sum of absolute channel differences. Pure red must not go to
// pure green, which the absolute value of the summed signed differences (0 for those two)
// would pick.
TEST(ColorMapOptimizer, FoldsColorsBeyondTheLimitOntoTheNearestKeptColor) {
  for (const bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "with transparency" : "opaque");
    TGIFImage image;
    // The kept colors: pure green, the most used, then the grays 0 to 254, used 3 times
    // each; the grays 0, 5, ..., 215 that the test looks for 4 times, so they are kept in
    // either case.
    std::vector<TColor> keptColors{kGreen};
    std::vector<std::uint8_t> keptPixels(5, 0);
    for (int g = 0; g < 255; ++g) {
      keptColors.push_back(RGBColor(static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g),
                                    static_cast<std::uint8_t>(g)));
      keptPixels.insert(keptPixels.end(), g % 5 == 0 && g <= 215 ? 4 : 3,
                        static_cast<std::uint8_t>(g + 1));
    }
    // The folded colors, used once: pure red, then (5i + 1, 5i, 5i) for i = 1 to 43.
    std::vector<TColor> foldedColors{kRed};
    std::vector<std::uint8_t> foldedPixels{0};
    for (int i = 1; i <= 43; ++i) {
      foldedColors.push_back(RGBColor(static_cast<std::uint8_t>(5 * i + 1),
                                      static_cast<std::uint8_t>(5 * i),
                                      static_cast<std::uint8_t>(5 * i)));
      foldedPixels.push_back(static_cast<std::uint8_t>(i));
    }
    if (transparent) {
      foldedColors.push_back(RGBColor(1, 2, 3));
      foldedPixels.push_back(44);
    }
    TGIFSubImage& kept = AddFrameWithPixels(image, keptPixels);
    SetColors(kept.LocalColorTable(), keptColors);
    TGIFSubImage& folded = AddFrameWithPixels(image, foldedPixels);
    SetColors(folded.LocalColorTable(), foldedColors);
    if (transparent) MakeTransparent(folded, 44);

    image.OptimizeColorTables();

    TGIFColorMap& global = image.GlobalColorTable();
    ASSERT_EQ(global.EntryCount(), 256);
    const std::vector<std::uint8_t> result = FramePixels(folded);
    // Pure red is 255 away from black and 510 away from green.
    EXPECT_NE(global.ColorAt(result[0]), kGreen);
    EXPECT_EQ(global.ColorAt(result[0]), clBlack);
    for (std::size_t i = 1; i <= 43; ++i) {
      SCOPED_TRACE(i);
      const auto gray = static_cast<std::uint8_t>(5 * i);
      EXPECT_EQ(global.ColorAt(result[i]), RGBColor(gray, gray, gray));
    }
    if (transparent) {
      EXPECT_EQ(global.ColorAt(255), clBlack);
      EXPECT_EQ(result[44], 255);
    }
  }
}

TEST(ColorMapOptimizer, PixelOutsideItsTableBecomesZeroWithOneWarning) {
  TGIFImage image;
  WarningLog warnings;
  warnings.Attach(image);
  TGIFSubImage& frame = AddFrameWithPixels(image, {7, 1, 1, 0, 2, 3});
  SetColors(frame.LocalColorTable(), {kRed, kGreen, kBlue, clWhite});

  image.OptimizeColorTables();

  EXPECT_EQ(warnings.Messages, (std::vector<std::string>{"Color not in color table"}));
  EXPECT_EQ(warnings.SenderClasses, (std::vector<std::string>{"TGIFSubImage"}));
  // Red (entry 0) counts twice with the repaired pixel, as often as green.
  EXPECT_EQ(image.GlobalColorTable().EntryCount(), 4);
  const std::vector<std::uint8_t> pixels = FramePixels(frame);
  EXPECT_EQ(pixels[0], pixels[3]);
  EXPECT_EQ(image.GlobalColorTable().ColorAt(pixels[0]), kRed);
}

// A picture that is transparent everywhere has nothing to count; the run still ends with
// one black entry that the transparent pixels point at.
TEST(ColorMapOptimizer, FullyTransparentPictureGetsOneBlackEntry) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrameWithPixels(image, {1, 1, 1});
  SetColors(frame.LocalColorTable(), {kRed, kGreen});
  TGIFGraphicControlExtension& control = MakeTransparent(frame, 1);

  image.OptimizeColorTables();

  EXPECT_EQ(TableColors(image.GlobalColorTable()), (std::vector<TColor>{clBlack}));
  EXPECT_EQ(control.TransparentIndex(), 0);
  EXPECT_EQ(FramePixels(frame), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(ColorMapOptimizer, ImageWithoutPixelsEndsWithAnEmptyTable) {
  TGIFImage image;
  SetColors(image.GlobalColorTable(), {kRed});
  auto frame = std::make_unique<TGIFSubImage>(&image);
  image.AddFrame(std::move(frame));

  image.OptimizeColorTables();

  EXPECT_EQ(image.GlobalColorTable().EntryCount(), 0);
}

// Frames keep no rendering made with their old colors.
TEST(ColorMapOptimizer, DropsRenderedBitmaps) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrameWithPixels(image, {0, 1});
  SetColors(frame.LocalColorTable(), {kRed, kGreen});
  frame.ResetRender();
  ASSERT_TRUE(frame.BitmapRendered());

  image.OptimizeColorTables();

  EXPECT_FALSE(frame.BitmapRendered());
}

}  // namespace tolvo

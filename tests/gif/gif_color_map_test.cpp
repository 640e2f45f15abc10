/*
 * Checks a GIF color table's rules for filling, growth, lookup, removal, conversion and sorting by
 * use. Plain table behavior is tested on CountingColorMap and GrayTable, which record the warnings
 * and change notifications a table sends out. Sorting needs pixels to count, so those tests mostly
 * build a TGIFImage with frames and sort the frame's or the image's own table. They check the
 * table together with the pixels, because a sort that moved entries without rewriting the indexes
 * would change the picture.
 */
#include "gif/gif_color_map.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif_test_helpers.h"

namespace tolvo {

namespace {

// A table on its own that counts its change notifications and keeps its warnings.
class CountingColorMap : public TGIFColorMap {
 public:
  int Notifications = 0;
  std::vector<std::string> Warnings;
  // Copied into a string, since a view need not stay valid after the call.
  void ReportWarning(std::uint8_t, std::string_view message) override {
    Warnings.emplace_back(message);
  }
  // Calls the base's sort directly, so a table that belongs to no image can be sorted too.
  bool SortByUse() override { return SortAndTrim(); }
  void NotifyChanged() override { ++Notifications; }
};

// Entry i is (i, i, i); the notifications of filling are not counted.
struct GrayTable : CountingColorMap {
  // Because an entry's color equals its index, a test can see where an entry went after a removal
  // or a copy. Counts up to 256 work; one more makes AppendColor throw.
  explicit GrayTable(int count) {
    for (int i = 0; i < count; ++i) {
      const auto level = static_cast<std::uint8_t>(i);
      AppendColor(RGBColor(level, level, level));
    }
    Notifications = 0;
  }
};

std::vector<std::uint8_t> Written(const TGIFColorMap& table) {
  TMemoryStream stream;
  table.SaveToStream(stream);
  return stream.TakeBytes();
}

}  // namespace

// The file form has room for a power of two of entries, at least two, except that an empty table
// writes nothing. Three entries give 4 * 3 = 12 bytes: nine of color, then three zeros.
TEST(ColorMap, WritesEntriesPaddedToPowerOfTwo) {
  struct Case {
    int entries;
    std::size_t written;
  };
  for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{5, 8}, Case{129, 256},
                       Case{256, 256}}) {
    SCOPED_TRACE(c.entries);
    CountingColorMap table;
    for (int i = 0; i < c.entries; ++i) table.AppendColor(RGBColor(1, 2, 3));
    // Every entry is (1, 2, 3), so color byte i must be i % 3 + 1 and everything past the last
    // entry 0.
    const auto bytes = Written(table);
    ASSERT_EQ(bytes.size(), c.written * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      EXPECT_EQ(bytes[i], i < static_cast<std::size_t>(c.entries) * 3 ? (i % 3) + 1 : 0);
  }
}

// The smallest number of bits that can index the entries, with a single entry still taking one
// bit: 16 entries fit in 4 bits, 17 need 5. An empty table has depth 0.
TEST(ColorMap, DepthBitsFollowsEntryCount) {
  const std::array<std::pair<int, int>, 9> cases{
      {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {16, 4}, {17, 5}, {256, 8}}};
  for (const auto& [entries, bits] : cases) {
    EXPECT_EQ(GrayTable(entries).DepthBits(), bits) << entries;
  }
}

// Capacity starts at 16 and doubles: 33 entries get 64, not 48. A request above 256 is cut to 256
// without an error, and a smaller request, 20 after 64, does not shrink the table.
TEST(ColorMap, ReserveGrowsInSteps) {
  struct Case {
    int before;
    int request;
    int capacity;
  };
  for (const Case c : {Case{0, 5, 16}, Case{0, 16, 16}, Case{0, 17, 32}, Case{0, 33, 64},
                       Case{0, 300, 256}, Case{64, 20, 64}, Case{16, 16, 16}}) {
    SCOPED_TRACE(c.request);
    CountingColorMap table;
    if (c.before > 0) table.Reserve(c.before);
    table.Reserve(c.request);
    EXPECT_EQ(table.EntryCapacity(), c.capacity);
    EXPECT_EQ(table.EntryCount(), 0);
  }
}

// White is already entry 255 of this table, but AppendColor does not look for duplicates, so the
// call fails for lack of room. A failed append sends no notification.
TEST(ColorMap, AppendColorStopsAt256) {
  GrayTable table(256);
  EXPECT_EQ(ErrorOf([&] { table.AppendColor(clWhite); }), "Color table overflow");
  EXPECT_EQ(table.EntryCount(), 256);
  EXPECT_EQ(table.Notifications, 0);
}

// A new entry has no known place in the order of use, so the sort flag has to go.
TEST(ColorMap, AppendColorClearsSortFlagAndNotifies) {
  GrayTable table(2);
  table.SetUsageSorted(true);
  EXPECT_EQ(table.AppendColor(RGBColor(9, 8, 7)), 2);
  EXPECT_FALSE(table.UsageSorted());
  EXPECT_EQ(table.Notifications, 1);
  EXPECT_EQ(table.ColorAt(2), RGBColor(9, 8, 7));
  // The color is already entry 2, so its index comes back and the table stays at three entries.
  EXPECT_EQ(table.AppendUniqueColor(RGBColor(9, 8, 7)), 2);
  EXPECT_EQ(table.EntryCount(), 3);
}

// With the same color at 2 and 5, the direction of the search shows in the result: from the end
// while unsorted, from the front once sorted, where the most used entries stand.
TEST(ColorMap, FindColorSearchDirectionDependsOnSortFlag) {
  GrayTable table(6);
  table.SetColorAt(2, RGBColor(50, 60, 70));
  table.SetColorAt(5, RGBColor(50, 60, 70));
  EXPECT_EQ(table.FindColor(RGBColor(50, 60, 70)), 5);
  table.SetUsageSorted(true);
  EXPECT_EQ(table.FindColor(RGBColor(50, 60, 70)), 2);
  EXPECT_EQ(table.FindColor(RGBColor(1, 2, 3)), -1);
}

// Reading with a bad index is forgiven as long as there is an entry 0 to give instead. An empty
// table has none, so the warning is followed by an exception.
TEST(ColorMap, ColorAtOutsideTableWarnsAndFallsBackToEntryZero) {
  GrayTable table(4);
  table.SetColorAt(0, RGBColor(11, 22, 33));
  EXPECT_EQ(table.ColorAt(7), RGBColor(11, 22, 33));
  EXPECT_EQ(table.ColorAt(-1), RGBColor(11, 22, 33));
  EXPECT_EQ(table.Warnings,
            (std::vector<std::string>{"Invalid color index", "Invalid color index"}));

  CountingColorMap empty;
  EXPECT_EQ(ErrorOf([&] { empty.ColorAt(0); }), "Color table is empty");
  EXPECT_EQ(empty.Warnings, std::vector<std::string>{"Invalid color index"});
}

// Changing or removing an entry is stricter than reading it: a bad index throws. Index 3 is the
// first one past a table of three.
TEST(ColorMap, IndexErrorsLeaveTableUnchanged) {
  GrayTable table(3);
  for (int index : {-1, 3, 300}) {
    EXPECT_EQ(ErrorOf([&] { table.RemoveEntry(index); }), "Invalid color index");
    EXPECT_EQ(ErrorOf([&] { table.SetColorAt(index, clWhite); }), "Invalid color index");
  }
  EXPECT_EQ(table.EntryCount(), 3);
  EXPECT_EQ(table.Notifications, 0);
}

// Entries 0, 1, 2, 3 become 0, 2, 3: later entries move down one index, and the capacity is not
// given back. Pixels that point past the removed entry are not this method's concern here, as the
// table stands alone.
TEST(ColorMap, RemoveEntryShiftsLaterEntries) {
  GrayTable table(4);
  table.SetUsageSorted(true);
  table.RemoveEntry(1);
  EXPECT_EQ(table.EntryCount(), 3);
  EXPECT_EQ(table.EntryCapacity(), 16);
  EXPECT_FALSE(table.UsageSorted());
  EXPECT_EQ(table.ColorAt(1), RGBColor(2, 2, 2));
  EXPECT_EQ(table.ColorAt(2), RGBColor(3, 3, 3));
  EXPECT_EQ(table.Notifications, 1);
}

// Replacing a color moves no entry, so the order of use still holds, unlike after an append or a
// removal.
TEST(ColorMap, SetColorAtKeepsSortFlag) {
  GrayTable table(2);
  table.SetUsageSorted(true);
  table.SetColorAt(1, clWhite);
  EXPECT_TRUE(table.UsageSorted());
  EXPECT_EQ(table.ColorAt(1), clWhite);
}

// Loading replaces the entries without a change notification.
TEST(ColorMap, LoadFromStreamReadsExactly) {
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9};
  TMemoryStream stream(bytes);
  CountingColorMap table;
  table.LoadFromStream(stream, 3);
  EXPECT_EQ(table.EntryCount(), 3);
  EXPECT_EQ(table.ColorAt(2), RGBColor(7, 8, 9));
  EXPECT_FALSE(table.UsageSorted());
  EXPECT_EQ(table.Notifications, 0);

  // Four entries need 12 bytes and there are 9. The failed load leaves the table empty; neither
  // the three earlier entries nor the part that was read remain.
  TMemoryStream shortStream(bytes);
  EXPECT_EQ(ErrorOf([&] { table.LoadFromStream(shortStream, 4); }), "Premature end of data");
  EXPECT_EQ(table.EntryCount(), 0);
  EXPECT_EQ(table.EntryCapacity(), 16);
}

// A null or empty palette leaves the table alone and notifies nobody, and an empty table gives a
// null handle in return.
TEST(ColorMap, PaletteForms) {
  CountingColorMap table;
  table.LoadFromPalette(CreatePalette({}));
  table.LoadFromPalette(nullptr);
  EXPECT_EQ(table.EntryCount(), 0);
  EXPECT_EQ(table.Notifications, 0);
  EXPECT_EQ(table.CreatePaletteHandle(), nullptr);

  // The fourth value of a palette entry holds flags, which the table does not keep: 0 and 9 both
  // come back as PC_NOCOLLAPSE.
  table.LoadFromPalette(CreatePalette({{1, 2, 3, 0}, {4, 5, 6, 9}}));
  EXPECT_EQ(table.EntryCount(), 2);
  EXPECT_EQ(table.ColorAt(1), RGBColor(4, 5, 6));
  EXPECT_EQ(table.Notifications, 1);

  const HPALETTE palette = table.CreatePaletteHandle();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Entries,
            (std::vector<TPaletteEntry>{{1, 2, 3, PC_NOCOLLAPSE}, {4, 5, 6, PC_NOCOLLAPSE}}));

  // Quads are stored blue, green, red, reserved, so 30, 20, 10 reads as RGB (10, 20, 30).
  const std::vector<std::uint8_t> quads{30, 20, 10, 0, 60, 50, 40, 0};
  table.LoadFromQuads(quads, 2);
  EXPECT_EQ(table.ColorAt(0), RGBColor(10, 20, 30));
  EXPECT_EQ(table.ColorAt(1), RGBColor(40, 50, 60));

  // The array has room for 256 triples, but the count of 2 decides how many become entries. Byte 3
  // is the red of entry 1.
  std::array<std::uint8_t, 768> triples{};
  triples[3] = 7;
  table.LoadFromTriples(triples, 2);
  EXPECT_EQ(table.EntryCount(), 2);
  EXPECT_EQ(table.ColorAt(1), RGBColor(7, 0, 0));

  table.Notifications = 0;
  // An empty DIB table does clear the entries and notify, in contrast to the empty palette above.
  table.LoadFromDIBColorTable({});
  EXPECT_EQ(table.EntryCount(), 0);
  EXPECT_EQ(table.Notifications, 1);
}

// The capacity is copied as well: 20 entries were grown to 32. The whole copy sends one
// notification, not one per entry.
TEST(ColorMap, AssignCopiesEntriesCapacityAndSortFlag) {
  GrayTable source(20);
  source.SetUsageSorted(true);
  CountingColorMap copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.EntryCount(), 20);
  EXPECT_EQ(copy.EntryCapacity(), 32);
  EXPECT_TRUE(copy.UsageSorted());
  EXPECT_EQ(copy.ColorAt(19), RGBColor(19, 19, 19));
  EXPECT_EQ(copy.Notifications, 1);

  TGIFImage image;
  // An image is not a color table, so there is nothing to convert from.
  EXPECT_THROW(copy.Assign(&image), EConvertError);
}

// The quicksort's own steps decide the order of equal counts.
TEST(ColorMap, SortByUseFollowsTheQuicksortForTies) {
  struct Case {
    std::vector<int> counts;
    std::vector<int> order;  // old index at each new position, before trimming
    int kept;
  };
  const std::vector<Case> cases{
      {{10, 5, 0, 0}, {0, 1, 3, 2}, 2},  // equal zero counts are exchanged
      {{3, 3}, {1, 0}, 2},               // so are two equal non-zero counts
      {{1, 2, 3}, {2, 1, 0}, 3},
      {{3, 0, 9}, {2, 0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.counts));
    TGIFImage image;
    std::vector<std::uint8_t> pixels;
    // Entry i gets counts[i] pixels, all in one row, so counts 3, 0, 9 make a frame 12 pixels
    // wide.
    for (std::size_t i = 0; i < c.counts.size(); ++i)
      pixels.insert(pixels.end(), static_cast<std::size_t>(c.counts[i]),
                    static_cast<std::uint8_t>(i));
    TGIFSubImage& frame = AddFrameOfSize(image, static_cast<std::uint16_t>(pixels.size()), 1);
    std::copy(pixels.begin(), pixels.end(), frame.PixelData());
    for (std::size_t i = 0; i < c.counts.size(); ++i)
      frame.LocalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(i + 1), 0, 0));

    EXPECT_TRUE(frame.LocalColorTable().SortByUse());
    EXPECT_TRUE(frame.LocalColorTable().UsageSorted());
    ASSERT_EQ(frame.LocalColorTable().EntryCount(), c.kept);
    // The red value is the old index plus 1, which identifies an entry after the move. Positions
    // from kept onward were trimmed, so the rest of the order is not compared.
    for (int i = 0; i < c.kept; ++i) {
      EXPECT_EQ(
          frame.LocalColorTable().ColorAt(i),
          RGBColor(static_cast<std::uint8_t>(c.order[static_cast<std::size_t>(i)] + 1), 0, 0));
    }
    // A pixel now holds its entry's new index; looking that up in the order must give the old
    // index it started with.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const int newIndex = frame.PixelData()[i];
      EXPECT_EQ(c.order[static_cast<std::size_t>(newIndex)], pixels[i]);
    }
  }
}

// Index 0 is used three times, 1 not at all and 2 nine times, so 2 becomes 0, 0 becomes 1, and 1
// is dropped. The transparent index has to follow its entry from 2 to 0, or another color would
// turn transparent.
TEST(ColorMap, SortByUseRemapsTransparentIndex) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrameOfSize(image, 12, 1);
  const std::vector<std::uint8_t> pixels{0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  std::copy(pixels.begin(), pixels.end(), frame.PixelData());
  for (int i = 0; i < 3; ++i) frame.LocalColorTable().AppendColor(RGBColor(i, 0, 0));
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  control->SetIsTransparent(true);
  control->SetTransparentIndex(2);
  frame.FrameExtensions().Add(std::move(control));

  ASSERT_TRUE(frame.LocalColorTable().SortByUse());
  EXPECT_EQ(frame.LocalColorTable().EntryCount(), 2);
  EXPECT_EQ(frame.LocalColorTable().ColorAt(0), RGBColor(2, 0, 0));
  EXPECT_EQ(frame.LocalColorTable().ColorAt(1), RGBColor(0, 0, 0));
  EXPECT_EQ(frame.PixelData()[0], 1);
  EXPECT_EQ(frame.PixelData()[3], 0);
  EXPECT_EQ(frame.ControlExtension()->TransparentIndex(), 0);
}

TEST(ColorMap, SortByUseCases) {
  // One entry: nothing to sort, the flag stays as it was.
  GrayTable single(1);
  EXPECT_FALSE(single.SortByUse());
  EXPECT_FALSE(single.UsageSorted());

  // Counts already strictly descending: flag set, nothing else changes.
  TGIFImage image;
  TGIFSubImage& frame = AddFrameOfSize(image, 3, 1);
  frame.PixelData()[2] = 1;
  frame.LocalColorTable().AppendColor(RGBColor(1, 1, 1));
  frame.LocalColorTable().AppendColor(RGBColor(2, 2, 2));
  frame.LocalColorTable().AppendColor(RGBColor(3, 3, 3));
  // The counts are 2, 1, 0. Since nothing has to move, the trimming is skipped as well and the
  // unused third entry stays.
  EXPECT_TRUE(frame.LocalColorTable().SortByUse());
  EXPECT_TRUE(frame.LocalColorTable().UsageSorted());
  EXPECT_EQ(frame.LocalColorTable().EntryCount(), 3);
  EXPECT_EQ(FramePixels(frame), (std::vector<std::uint8_t>{0, 0, 1}));

  // A global table of an image without frames.
  TGIFImage noFrames;
  noFrames.GlobalColorTable().AppendColor(clWhite);
  noFrames.GlobalColorTable().AppendColor(clBlack);
  EXPECT_FALSE(noFrames.GlobalColorTable().SortByUse());
  EXPECT_EQ(noFrames.GlobalColorTable().EntryCount(), 2);

  // Two entries and no pixels: the tie is exchanged and every entry is dropped.
  TGIFImage emptyFrameImage;
  auto emptyFrame = std::make_unique<TGIFSubImage>(&emptyFrameImage);
  emptyFrame->LocalColorTable().AppendColor(clWhite);
  emptyFrame->LocalColorTable().AppendColor(clBlack);
  EXPECT_TRUE(emptyFrame->LocalColorTable().SortByUse());
  EXPECT_EQ(emptyFrame->LocalColorTable().EntryCount(), 0);
}

// The first frame uses entry 2 four times. The second has its own table, so its eight pixels of
// value 1 must neither keep global entry 1 alive nor be rewritten when the global table shrinks.
TEST(ColorMap, GlobalSortCountsOnlyFramesUsingIt) {
  TGIFImage image;
  for (int i = 0; i < 3; ++i) image.GlobalColorTable().AppendColor(RGBColor(i, 0, 0));
  TGIFSubImage& usesGlobal = AddFrameOfSize(image, 4, 1);
  std::fill_n(usesGlobal.PixelData(), 4, 2);
  TGIFSubImage& hasLocal = AddFrameOfSize(image, 8, 1);
  std::fill_n(hasLocal.PixelData(), 8, 1);
  hasLocal.LocalColorTable().AppendColor(clWhite);
  hasLocal.LocalColorTable().AppendColor(clBlack);

  ASSERT_TRUE(image.GlobalColorTable().SortByUse());
  EXPECT_EQ(image.GlobalColorTable().EntryCount(), 1);
  EXPECT_EQ(image.GlobalColorTable().ColorAt(0), RGBColor(2, 0, 0));
  EXPECT_EQ(FramePixels(usesGlobal), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(FramePixels(hasLocal), std::vector<std::uint8_t>(8, 1));
}

// Pixel values past the table are counted nowhere and keep their value, so they stay
// outside the (shorter) table instead of becoming a valid color.
TEST(ColorMap, SortByUseLeavesOutOfRangePixelsOutside) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrameOfSize(image, 4, 1);
  const std::vector<std::uint8_t> pixels{1, 1, 0, 200};
  std::copy(pixels.begin(), pixels.end(), frame.PixelData());
  frame.LocalColorTable().AppendColor(clWhite);
  frame.LocalColorTable().AppendColor(clBlack);
  ASSERT_TRUE(frame.LocalColorTable().SortByUse());
  EXPECT_EQ(FramePixels(frame), (std::vector<std::uint8_t>{0, 0, 1, 200}));
}

// Counts of 0 and below take no bits, and 1 takes one. The last two cases need 31 bits, where the
// next power of two, 2^31, no longer fits in an int.
TEST(ColorMap, BitsForColors) {
  const std::pair<int, int> cases[] = {{0, 0},       {1, 1},   {2, 1},  {3, 2},
                                       {4, 2},       {5, 3},   {16, 4}, {17, 5},
                                       {256, 8},     {257, 9}, {-1, 0}, {(1 << 30) + 1, 31},
                                       {INT_MAX, 31}};
  for (const auto& [count, bits] : cases) EXPECT_EQ(BitsForColors(count), bits) << count;
}

}  // namespace tolvo

/*
 * Checks an in-memory bitmap and its canvas: row layout, format conversion, color tables, masks,
 * assignment, change events and drawing. Tests usually paint a small picture of colors with one
 * helper, run one operation, and read the colors back with a second helper. Where the storage
 * itself matters, they read raw row bytes instead, because the canvas turns indices into colors
 * and cannot show padding. Expected colors and bytes are mostly worked out by hand, and the
 * broader conversion tests compare against pixel-by-pixel drawing or a list of indices. Each test
 * builds its own bitmaps, so nothing but constants is shared between them.
 */
#include "platform/bitmap.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/palettes.h"

namespace tolvo {

namespace {

// Channels of 0 or 255 survive rounding to 5 or 6 bits. Tests also rely on red and blue being
// exact entries of the default 8-bit table, and on red being one in the 4-bit table; a color that
// had to be matched to a neighbor would read back changed.
constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);

// A bitmap of the given format and size whose pixels are set through the canvas from a
// picture of colors, rows top first.
std::unique_ptr<TBitmap> MakeBitmap(TPixelFormat format,
                                    const std::vector<std::vector<TColor>>& picture) {
  // The width comes from the first row, so the picture needs at least one row and the rows should
  // be equally long. In paletted formats each color lands on the nearest entry of the format's
  // default table, so only colors in that table read back unchanged.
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

// Reads through the canvas, so pictures in different formats compare as plain colors. Two indices
// with the same color look alike here; tests that care about indices read the rows directly.
std::vector<std::vector<TColor>> Colors(TBitmap& bitmap) {
  std::vector<std::vector<TColor>> picture(static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      picture[static_cast<std::size_t>(y)].push_back(bitmap.Canvas().Pixel(x, y));
    }
  }
  return picture;
}

// A graphic of another class, for the assignment refusals.
class TOtherGraphic : public TGraphic {
 public:
  // The name returned here is the one expected in the refusal message of the assignment test. The
  // other overrides only make the class concrete.
  std::string ClassName() const override { return "TOtherGraphic"; }
  void Draw(TCanvas&, const TRect&) override {}
  bool GetEmpty() const override { return true; }
  int GetWidth() const override { return 0; }
  int GetHeight() const override { return 0; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
};

TEST(Bitmap, StartsEmptyAt24BitsWithoutRows) {
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_FALSE(bitmap.Transparent());
  EXPECT_EQ(bitmap.TransparentMode(), TTransparentMode::tmAuto);
  EXPECT_EQ(bitmap.GetPalette(), nullptr);
  // With no rows, even index 0 is out of range.
  try {
    bitmap.ScanLine(0);
    FAIL();
  } catch (const EInvalidGraphicOperation& error) {
    EXPECT_STREQ(error.what(), "Scan line index out of range");
  }
}

TEST(Bitmap, RowsArePaddedAndNewAreaIsWhiteInEveryFormat) {
  struct TCase {
    TPixelFormat Format;
    int RowBytes;  // for width 5
  };
  // A row is rounded up to a multiple of 4 bytes. Five pixels take 5 bits, or 1 byte, at 1 bit; 20
  // bits, or 3 bytes, at 4 bits; and 15 bytes at 24 bits, which gives 4, 4 and 16. A 15-bit pixel
  // occupies two bytes like a 16-bit one: 10 bytes, padded to 12.
  for (const TCase& c : {TCase{TPixelFormat::pf1bit, 4}, TCase{TPixelFormat::pf4bit, 4},
                         TCase{TPixelFormat::pf8bit, 8}, TCase{TPixelFormat::pf15bit, 12},
                         TCase{TPixelFormat::pf16bit, 12}, TCase{TPixelFormat::pf24bit, 16},
                         TCase{TPixelFormat::pf32bit, 20}, TCase{TPixelFormat::pfDevice, 16}}) {
    SCOPED_TRACE(static_cast<int>(c.Format));
    TBitmap bitmap;
    bitmap.SetPixelFormat(c.Format);
    bitmap.SetSize(5, 3);
    EXPECT_EQ(bitmap.RowBytes(), c.RowBytes);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap.Canvas().Pixel(x, y), clWhite);
    }
    // Three rows have indices 0 to 2, so 3 is the first one past the end.
    EXPECT_THROW(bitmap.ScanLine(3), EInvalidGraphicOperation);
    EXPECT_THROW(bitmap.ScanLine(-1), EInvalidGraphicOperation);
  }
}

TEST(Bitmap, PfDeviceIsStoredAs24BitsAndPfCustomIsRefused) {
  TBitmap bitmap;
  // A new bitmap already has 24 bits; going through 8 bits first makes the effect of pfDevice
  // visible.
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  bitmap.SetPixelFormat(TPixelFormat::pfDevice);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_THROW(bitmap.SetPixelFormat(TPixelFormat::pfCustom), EInvalidGraphic);
}

TEST(Bitmap, ResizeKeepsTopLeftAndFillsWhite) {
  for (const TPixelFormat format :
       {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf24bit}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto bitmap = MakeBitmap(format, {{clBlack, clBlack}, {clBlack, clWhite}});
    // At 24 bits the row grows from 8 to 12 bytes, so old rows must move to new offsets rather
    // than be copied as one block. At 1 bit the row stays 4 bytes, and the new white pixel shares
    // a byte with the old ones.
    bitmap->SetSize(3, 3);
    EXPECT_EQ(Colors(*bitmap), (std::vector<std::vector<TColor>>{{clBlack, clBlack, clWhite},
                                                                 {clBlack, clWhite, clWhite},
                                                                 {clWhite, clWhite, clWhite}}));
    // Shrinking one side at a time must keep the left column and then its top two pixels, both
    // black.
    bitmap->SetWidth(1);
    bitmap->SetHeight(2);
    EXPECT_EQ(Colors(*bitmap), (std::vector<std::vector<TColor>>{{clBlack}, {clBlack}}));
  }
}

TEST(Bitmap, RefusesMoreThan2To28PixelsAndKeepsItsSize) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  // The sides multiply to 2^29, twice the limit, though each is harmless alone. The refusal must
  // come before any change, which the width of 2 confirms.
  EXPECT_THROW(bitmap.SetSize(1 << 15, 1 << 14), EOutOfResources);
  EXPECT_EQ(bitmap.Width(), 2);
  // A negative side is no error here and empties the bitmap, while LoadFromDIB refuses a negative
  // width.
  bitmap.SetSize(-4, 3);
  EXPECT_TRUE(bitmap.Empty());
}

TEST(Bitmap, RowZeroIsTheTopRowInDeviceIndependentLayout) {
  auto rgb = MakeBitmap(TPixelFormat::pf24bit, {{kRed, clBlack}, {clBlack, kBlue}});
  EXPECT_EQ(rgb->ScanLine(0)[0], 0x00);
  EXPECT_EQ(rgb->ScanLine(0)[1], 0x00);
  EXPECT_EQ(rgb->ScanLine(0)[2], 0xFF);  // B, G, R
  // The second pixel starts at byte 3 and blue is stored first, so a blue pixel sets that byte.
  EXPECT_EQ(rgb->ScanLine(1)[3], 0xFF);

  auto mono = MakeBitmap(TPixelFormat::pf1bit, {{clWhite, clBlack, clWhite}});
  // White is index 1 and black 0, so the three pixels are the bits 101; the mask 0xE0 drops the
  // five bits after them.
  EXPECT_EQ(mono->ScanLine(0)[0] & 0xE0, 0xA0);  // leftmost pixel in the top bit

  auto nibbles = MakeBitmap(TPixelFormat::pf4bit, {{kRed, kBlue}});
  // The indices are looked up, so the test depends only on the nibble order: the left pixel in the
  // high half.
  const int red = NearestPaletteIndex(kDefault16Colors.data(), 16, 255, 0, 0);
  const int blue = NearestPaletteIndex(kDefault16Colors.data(), 16, 0, 0, 255);
  EXPECT_EQ(nibbles->ScanLine(0)[0], (red << 4) | blue);
}

TEST(Bitmap, WordFormatsRoundEachChannel) {
  // 5 bits: 255 * 31 levels; (100, 101, 102) -> 12, 12, 12 levels -> 99 each;
  // 6-bit green: 101 -> 25 levels -> 101.
  auto b15 = MakeBitmap(TPixelFormat::pf15bit, {{RGBColor(100, 101, 102)}});
  EXPECT_EQ(b15->Canvas().Pixel(0, 0), RGBColor(99, 99, 99));
  // The word is stored low byte first, with red in bits 10 to 14, green in 5 to 9 and blue in 0 to
  // 4. Three levels of 12 give 0x318C, stored as 0x8C, 0x31.
  const std::uint16_t word15 =
      static_cast<std::uint16_t>(b15->ScanLine(0)[0] | (b15->ScanLine(0)[1] << 8));
  EXPECT_EQ(word15, (12 << 10) | (12 << 5) | 12);
  auto b16 = MakeBitmap(TPixelFormat::pf16bit, {{RGBColor(100, 101, 102)}});
  // Green tells rounding from truncation: 101 * 63 / 255 is 24.95, and cutting it to 24 would read
  // back as 97 instead of 101.
  EXPECT_EQ(b16->Canvas().Pixel(0, 0), RGBColor(99, 101, 99));
  // Every 5-bit level survives a trip through 24 bits.
  TBitmap all;
  all.SetPixelFormat(TPixelFormat::pf15bit);
  all.SetSize(32, 1);
  // Writes level x to both blue and red and leaves green 0: the low byte is x, and x << 2 in the
  // high byte is x << 10 in the word. Level 31 gives 0x7C1F.
  for (int x = 0; x < 32; ++x) {
    all.ScanLine(0)[2 * x] = static_cast<std::uint8_t>(x);
    all.ScanLine(0)[2 * x + 1] = static_cast<std::uint8_t>(x << 2);
  }
  all.SetPixelFormat(TPixelFormat::pf24bit);
  all.SetPixelFormat(TPixelFormat::pf15bit);
  for (int x = 0; x < 32; ++x) {
    EXPECT_EQ(all.ScanLine(0)[2 * x], x);
    EXPECT_EQ(all.ScanLine(0)[2 * x + 1], x << 2);
  }
}

TEST(Bitmap, ToPalettedKeepsExactColorsInOrderOfAppearanceWhenTheyFit) {
  auto bitmap = MakeBitmap(TPixelFormat::pf24bit, {{kGreen, kRed}, {kRed, kBlue}});
  bitmap->SetPixelFormat(TPixelFormat::pf8bit);
  // Pixels are scanned from the top row, left to right, so green, red and blue get indices 0, 1
  // and 2. A scan from the bottom row would put red first.
  ASSERT_EQ(bitmap->ColorTable().size(), 3u);
  EXPECT_EQ(bitmap->ColorTable()[0], (TPaletteEntry{0, 255, 0, 0}));
  EXPECT_EQ(bitmap->ColorTable()[1], (TPaletteEntry{255, 0, 0, 0}));
  EXPECT_EQ(bitmap->ColorTable()[2], (TPaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(bitmap->ScanLine(1)[0], 1);
  EXPECT_EQ(bitmap->ScanLine(1)[1], 2);
  // Two colors fit into one bit as they are.
  auto two = MakeBitmap(TPixelFormat::pf24bit, {{kRed, kBlue}});
  // Red and blue become the table themselves; a fixed black and white table would lose both.
  two->SetPixelFormat(TPixelFormat::pf1bit);
  EXPECT_EQ(Colors(*two), (std::vector<std::vector<TColor>>{{kRed, kBlue}}));
}

TEST(Bitmap, ToPalettedUsesAFixedTableWhenTheColorsDoNotFit) {
  // Three colors into one bit: black and white, nearest by squared distance.
  auto bitmap = MakeBitmap(TPixelFormat::pf24bit,
                           {{RGBColor(30, 30, 30), RGBColor(200, 200, 200), RGBColor(255, 0, 0)}});
  // Pure red goes to black: its squared distance is 65025 to black and 130050 to white. The gray
  // of 200 is 9075 from white and goes there.
  bitmap->SetPixelFormat(TPixelFormat::pf1bit);
  EXPECT_EQ(bitmap->ColorTable().size(), 2u);
  EXPECT_EQ(Colors(*bitmap), (std::vector<std::vector<TColor>>{{clBlack, clWhite, clBlack}}));
  // 257 colors into 8 bits: the halftone table.
  TBitmap many;
  many.SetSize(257, 1);
  // The cast turns 256 into 0, so the last pixel gets blue 1 to stay distinct from the first. That
  // makes 257 colors, one more than 8 bits can index.
  for (int x = 0; x < 257; ++x)
    many.Canvas().SetPixel(x, 0, RGBColor(static_cast<std::uint8_t>(x), 0, x == 256 ? 1 : 0));
  many.SetPixelFormat(TPixelFormat::pf8bit);
  const auto halftone = HalftoneColors();
  EXPECT_EQ(many.ColorTable(), std::vector<TPaletteEntry>(halftone.begin(), halftone.end()));
  // Black and pure red are halftone entries, so the nearest match returns them unchanged.
  EXPECT_EQ(many.Canvas().Pixel(0, 0), clBlack);
  EXPECT_EQ(many.Canvas().Pixel(255, 0), kRed);
}

TEST(Bitmap, PalettedToWiderPalettedKeepsIndicesAndTable) {
  auto mask = MakeBitmap(TPixelFormat::pf1bit, {{clBlack, clWhite}});
  mask->SetPixelFormat(TPixelFormat::pf8bit);
  // Widening does not fill the table up to 256 entries; the two colors stay and the pixel values
  // keep their meaning.
  EXPECT_EQ(mask->ColorTable().size(), 2u);
  EXPECT_EQ(mask->ScanLine(0)[0], 0);
  EXPECT_EQ(mask->ScanLine(0)[1], 1);
  // Narrowing keeps the indices when they all fit.
  mask->SetPixelFormat(TPixelFormat::pf4bit);
  // Both pixels now share a byte: index 0 in the high nibble, index 1 in the low one.
  EXPECT_EQ(mask->ScanLine(0)[0], 0x01);
}

TEST(Bitmap, PalettedToNarrowerPalettedKeepsTheUsedColors) {
  auto bitmap = MakeBitmap(TPixelFormat::pf8bit, {{kRed, kBlue}});  // halftone indices
  ASSERT_EQ(bitmap->ColorTable().size(), 256u);
  bitmap->SetPixelFormat(TPixelFormat::pf1bit);
  // Blue comes first although the red pixel does: unlike the conversion from true color, this
  // table is not in order of appearance.
  EXPECT_EQ(bitmap->ColorTable(), (std::vector<TPaletteEntry>{{0, 0, 255, 0}, {255, 0, 0, 0}}));
  EXPECT_EQ(Colors(*bitmap), (std::vector<std::vector<TColor>>{{kRed, kBlue}}));
}

// The conversions the codec uses most run as row loops; each must give what drawing every
// source pixel's color into a bitmap of the target format gives, rows and padding included.
TEST(Bitmap, RowLoopConversionsMatchDrawingEachPixel) {
  struct TCase {
    TPixelFormat From;
    TPixelFormat To;
  };
  // A fixed seed makes every run use the same bytes. The state carries on from case to case, so
  // adding or moving a case changes the data of those after it. The top byte is taken because the
  // low bits of such a generator repeat after short periods.
  std::uint32_t state = 5;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  for (const TCase& c : {TCase{TPixelFormat::pf32bit, TPixelFormat::pf24bit},
                         TCase{TPixelFormat::pf24bit, TPixelFormat::pf32bit},
                         TCase{TPixelFormat::pf8bit, TPixelFormat::pf24bit},
                         TCase{TPixelFormat::pf8bit, TPixelFormat::pf32bit},
                         TCase{TPixelFormat::pf8bit, TPixelFormat::pf16bit},
                         TCase{TPixelFormat::pf4bit, TPixelFormat::pf24bit},
                         TCase{TPixelFormat::pf4bit, TPixelFormat::pf15bit},
                         TCase{TPixelFormat::pf1bit, TPixelFormat::pf24bit}}) {
    // For 1-bit rows these widths cover a single pixel, a partly used byte, a full byte and one
    // pixel beyond it; odd widths also end a 4-bit row in the middle of a byte.
    for (const int width : {1, 5, 8, 9}) {
      SCOPED_TRACE(testing::Message() << PixelFormatBits(c.From) << " -> " << PixelFormatBits(c.To)
                                      << " bits, width " << width);
      TBitmap bitmap;
      bitmap.SetPixelFormat(c.From);
      bitmap.SetSize(width, 3);
      // Random bytes everywhere but the row padding; a 4-bit table of 16 default colors
      // covers every index, an 8-bit table has 256 entries.
      const int usedBytes = (width * PixelFormatBits(c.From) + 7) / 8;
      // Five 4-bit pixels need 20 bits, so 3 bytes are filled, and the spare nibble of the third
      // is random too. The conversion must not carry such leftover bits into the target row.
      for (int y = 0; y < 3; ++y) {
        for (int i = 0; i < usedBytes; ++i) bitmap.ScanLine(y)[i] = next();
      }
      // The colors must be read now, since the bitmap is converted in place further down.
      const auto colors = Colors(bitmap);

      TBitmap expected;
      expected.SetPixelFormat(c.To);
      expected.SetSize(width, 3);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < width; ++x) {
          expected.Canvas().SetPixel(
              x, y, colors[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
        }
      }
      bitmap.SetPixelFormat(c.To);
      // Stops this test on a mismatch, because rows of another format or length cannot be compared
      // byte by byte.
      ASSERT_EQ(bitmap.PixelFormat(), c.To);
      ASSERT_EQ(bitmap.RowBytes(), expected.RowBytes());
      for (int y = 0; y < 3; ++y) {
        const std::vector<std::uint8_t> row(bitmap.ScanLine(y),
                                            bitmap.ScanLine(y) + bitmap.RowBytes());
        const std::vector<std::uint8_t> wanted(expected.ScanLine(y),
                                               expected.ScanLine(y) + expected.RowBytes());
        EXPECT_EQ(row, wanted) << "row " << y;
      }
    }
  }
}

// Between paletted formats the indices move over through a row of bytes; the bits after a
// row's last pixel must come out 0 and every index must stay in its place.
TEST(Bitmap, PalettedConversionsKeepIndicesUpToTheLastPixel) {
  struct TCase {
    TPixelFormat From;
    TPixelFormat To;
    int Colors;  // of the source table; narrowing keeps indices when they fit
  };
  const auto bitsOf = [](TPixelFormat format) { return PixelFormatBits(format); };
  // Unpacks an index from the raw row, leftmost pixel in the highest bits. Pixel 9 at 1 bit is bit
  // 6 of byte 1; pixel 3 at 4 bits is the low nibble of byte 1. It has no width check, so it can
  // also read the padding, where the canvas would only answer clNone.
  const auto index = [](const std::uint8_t* row, int x, int bits) -> int {
    if (bits == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
    if (bits == 4) return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
    return row[x];
  };
  for (const TCase& c : {TCase{TPixelFormat::pf1bit, TPixelFormat::pf8bit, 2},
                         TCase{TPixelFormat::pf4bit, TPixelFormat::pf8bit, 16},
                         TCase{TPixelFormat::pf1bit, TPixelFormat::pf4bit, 2},
                         TCase{TPixelFormat::pf8bit, TPixelFormat::pf4bit, 16},
                         TCase{TPixelFormat::pf8bit, TPixelFormat::pf1bit, 2},
                         TCase{TPixelFormat::pf4bit, TPixelFormat::pf1bit, 2}}) {
    for (const int width : {1, 3, 7, 8, 9, 17}) {
      SCOPED_TRACE(testing::Message()
                   << bitsOf(c.From) << " -> " << bitsOf(c.To) << " bits, width " << width);
      std::vector<TPaletteEntry> table;
      for (int i = 0; i < c.Colors; ++i) {
        // Every entry must be a different color: the pixels are set by color below, and a
        // duplicate would leave open which index is stored.
        table.push_back({static_cast<std::uint8_t>(i * 15), 0, static_cast<std::uint8_t>(i), 0});
      }
      TBitmap bitmap;
      // The format comes before the palette, because only a paletted bitmap takes the entries as
      // its color table.
      bitmap.SetPixelFormat(c.From);
      bitmap.SetPalette(CreatePalette(table));
      bitmap.SetSize(width, 2);
      std::vector<std::vector<int>> indices(2);
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < width; ++x) {
          // Spreads the indices over the row. With 16 colors the top row starts 1, 8, 15, 6, and
          // 16 pixels in a row visit every index. With 2 colors the rows alternate, and the second
          // starts with the other value, so shifted or swapped rows show up.
          const int value = (x * 7 + y * 3 + 1) % c.Colors;
          indices[static_cast<std::size_t>(y)].push_back(value);
          const TPaletteEntry& e = table[static_cast<std::size_t>(value)];
          bitmap.Canvas().SetPixel(x, y, RGBColor(e.peRed, e.peGreen, e.peBlue));
        }
      }
      bitmap.SetPixelFormat(c.To);
      // The indices compared below mean the same colors only if the table came through unchanged,
      // without added or reordered entries.
      ASSERT_EQ(bitmap.ColorTable(), table);
      const int bits = bitsOf(c.To);
      for (int y = 0; y < 2; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
          EXPECT_EQ(index(row, x, bits),
                    indices[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
              << x;
        }
        // Bits and bytes after the last pixel are 0.
        for (int x = width; x < bitmap.RowBytes() * 8 / bits; ++x) {
          EXPECT_EQ(index(row, x, bits), 0) << "padding at " << x;
        }
      }
    }
  }
}

// LoadFromDIB refuses what a load of the same BMP would refuse, and then leaves the bitmap.
TEST(Bitmap, LoadFromDIBRefusesInconsistentBlocks) {
  struct TCase {
    const char* Fault;
    int Width;
    // May be negative: the case with -1 gets past the size checks as one row and fails only on its
    // pixel index.
    int Height;
    TPixelFormat Format;
    // Only the number of entries matters; they are all value-initialized.
    std::size_t Colors;
    std::vector<std::uint8_t> Pixels;
    const char* Message;
  };
  // Each case reaches one particular check. A 3 x 2 picture at 8 bits needs two rows of 4 bytes,
  // so 7 are too few. The byte 0x03 holds indices 0 and 3, and a table of 3 entries ends at 2. The
  // width and pixel-count cases pass an empty block, so their messages show that the size is
  // judged before the block.
  for (const TCase& c : {
           TCase{"block too short", 3, 2, TPixelFormat::pf8bit, 4, std::vector<std::uint8_t>(7),
                 "Bitmap image is not valid: the pixel block does not fit the picture's size"},
           TCase{"block too long", 1, 1, TPixelFormat::pf24bit, 0, std::vector<std::uint8_t>(5),
                 "Bitmap image is not valid: the pixel block does not fit the picture's size"},
           TCase{"no table", 1, 1, TPixelFormat::pf8bit, 0, std::vector<std::uint8_t>(4),
                 "Bitmap image is not valid: the color table is empty"},
           TCase{"index past the table",
                 2,
                 -1,
                 TPixelFormat::pf4bit,
                 3,
                 {0x03, 0, 0, 0},
                 "Bitmap image is not valid: a pixel refers to a missing color"},
           TCase{"negative width",
                 -1,
                 1,
                 TPixelFormat::pf24bit,
                 0,
                 {},
                 "Bitmap image is not valid: the width is negative"},
           TCase{"2^29 pixels",
                 1 << 15,
                 1 << 14,
                 TPixelFormat::pf8bit,
                 256,
                 {},
                 "Bitmap image is not valid: the picture is too large (32768 x 16384)"},
           TCase{"custom format", 1, 1, TPixelFormat::pfCustom, 0, {}, "Invalid pixel format"},
       }) {
    SCOPED_TRACE(c.Fault);
    TBitmap bitmap;
    // Gives the bitmap a recognizable state. The handler is attached after this setup, so it
    // counts only events caused by the load.
    bitmap.SetSize(2, 2);
    bitmap.Canvas().SetPixel(1, 1, kRed);
    int changes = 0;
    bitmap.OnChange = [&changes](TObject*) { ++changes; };
    try {
      bitmap.LoadFromDIB(c.Width, c.Height, c.Format, std::vector<TPaletteEntry>(c.Colors),
                         c.Pixels);
      ADD_FAILURE() << "taken";
    } catch (const EInvalidGraphic& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
    // A refused load must leave size, format and pixels as they were and send no event.
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.Canvas().Pixel(1, 1), kRed);
    EXPECT_EQ(changes, 0);
  }
}

TEST(Bitmap, AutomaticTransparentColorIsBottomLeftOrWhiteWhenMonochrome) {
  // Only the bottom-left pixel is red, so picking any other corner would give blue.
  auto bitmap = MakeBitmap(TPixelFormat::pf24bit, {{kBlue, kBlue}, {kRed, kBlue}});
  EXPECT_EQ(bitmap->TransparentColor(), kRed);
  // The bottom-left pixel is black here, yet the answer is white: monochrome bitmaps do not follow
  // the corner.
  auto mono = MakeBitmap(TPixelFormat::pf1bit, {{clWhite}, {clBlack}});
  EXPECT_EQ(mono->TransparentColor(), clWhite);
  EXPECT_TRUE(mono->Monochrome());
  EXPECT_FALSE(bitmap->Monochrome());
  EXPECT_EQ(TBitmap().TransparentColor(), clNone);
}

TEST(Bitmap, TransparentColorAndModeSwitchEachOther) {
  auto bitmap = MakeBitmap(TPixelFormat::pf24bit, {{kRed}});
  bitmap->SetTransparentColor(kBlue);
  EXPECT_EQ(bitmap->TransparentMode(), TTransparentMode::tmFixed);
  EXPECT_EQ(bitmap->TransparentColor(), kBlue);
  bitmap->SetTransparentMode(TTransparentMode::tmAuto);
  EXPECT_EQ(bitmap->TransparentColor(), kRed);
  bitmap->SetTransparentMode(TTransparentMode::tmFixed);  // freezes the automatic color
  // Changing the corner pixel tells a frozen color from an automatic one: fixed mode still answers
  // red.
  bitmap->Canvas().SetPixel(0, 0, kGreen);
  EXPECT_EQ(bitmap->TransparentColor(), kRed);
  // Passing clDefault returns to automatic mode instead of storing a color, and the answer follows
  // the pixel as it is now, green.
  bitmap->SetTransparentColor(clDefault);
  EXPECT_EQ(bitmap->TransparentMode(), TTransparentMode::tmAuto);
  EXPECT_EQ(bitmap->TransparentColor(), kGreen);
}

TEST(Bitmap, MaskIsWhiteExactlyWhereTheColorIs) {
  for (const TPixelFormat format : {TPixelFormat::pf4bit, TPixelFormat::pf24bit}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto bitmap = MakeBitmap(format, {{kRed, kBlue, kRed}, {kBlue, kBlue, kRed}});
    const auto mask = bitmap->CreateMask(kRed | 0x02000000);  // the flag byte is ignored
    EXPECT_EQ(mask->PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(mask->ColorTable(), (std::vector<TPaletteEntry>{{0, 0, 0, 0}, {255, 255, 255, 0}}));
    EXPECT_EQ(Colors(*mask), (std::vector<std::vector<TColor>>{{clWhite, clBlack, clWhite},
                                                               {clBlack, clBlack, clWhite}}));
    // No pixel matches clNone, so the mask is black throughout.
    const auto none = bitmap->CreateMask(clNone);
    EXPECT_EQ(Colors(*none), (std::vector<std::vector<TColor>>{{clBlack, clBlack, clBlack},
                                                               {clBlack, clBlack, clBlack}}));
  }
}

TEST(Bitmap, PaletteOfAPalettedBitmapIsItsColorTable) {
  auto bitmap = MakeBitmap(TPixelFormat::pf24bit, {{kRed, kBlue}});
  bitmap->SetPixelFormat(TPixelFormat::pf4bit);
  const HPALETTE palette = bitmap->GetPalette();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Entries, bitmap->ColorTable());
  EXPECT_EQ(bitmap->GetPalette(), palette);  // the same handle until the table changes

  // The fourth field of each entry is dropped: {1, 2, 3, 4} arrives as {1, 2, 3, 0}.
  bitmap->SetPalette(CreatePalette({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 0}}));
  EXPECT_EQ(bitmap->ColorTable(),
            (std::vector<TPaletteEntry>{{1, 2, 3, 0}, {5, 6, 7, 0}, {9, 9, 9, 0}}));
  EXPECT_NE(bitmap->GetPalette(), palette);
  // The second pixel was blue at index 1, so it now shows the second new entry.
  EXPECT_EQ(bitmap->Canvas().Pixel(1, 0), RGBColor(5, 6, 7));  // indices stay
  EXPECT_TRUE(bitmap->PaletteModified());
}

TEST(Bitmap, TrueColorBitmapReturnsOnlyTheGivenPalette) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  EXPECT_EQ(bitmap.GetPalette(), nullptr);
  const HPALETTE palette = GetStockDefaultPalette();
  bitmap.SetPalette(palette);
  EXPECT_EQ(bitmap.GetPalette(), palette);
  // On a true color bitmap the palette is only kept and handed back; the pixels do not change.
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), clWhite);
}

TEST(Bitmap, AssignCopiesEverything) {
  auto source = MakeBitmap(TPixelFormat::pf24bit, {{kRed, kBlue}});
  // Converting from 24 bits gives a table of just red and blue, so equal tables below prove a copy
  // and not two default tables.
  source->SetPixelFormat(TPixelFormat::pf4bit);
  source->SetTransparent(true);
  source->SetTransparentColor(kBlue);
  TBitmap copy;
  copy.Assign(source.get());
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(copy.ColorTable(), source->ColorTable());
  EXPECT_EQ(Colors(copy), Colors(*source));
  EXPECT_TRUE(copy.Transparent());
  EXPECT_EQ(copy.TransparentMode(), TTransparentMode::tmFixed);
  EXPECT_EQ(copy.TransparentColor(), kBlue);
  // The copy is deep.
  copy.Canvas().SetPixel(0, 0, kBlue);
  EXPECT_EQ(source->Canvas().Pixel(0, 0), kRed);
  EXPECT_NE(copy.GetPalette(), source->GetPalette());
}

TEST(Bitmap, AssignNullEmptiesAndOtherClassesAreRefused) {
  auto bitmap = MakeBitmap(TPixelFormat::pf8bit, {{kRed}});
  bitmap->Assign(nullptr);
  EXPECT_TRUE(bitmap->Empty());
  // Assigning null removes the pixels but keeps the format.
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf8bit);
  TOtherGraphic other;
  try {
    bitmap->Assign(&other);
    FAIL();
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "Cannot assign a TOtherGraphic to a TBitmap");
  }
}

TEST(Bitmap, ChangesFireOnChange) {
  TBitmap bitmap;
  int changes = 0;
  bitmap.OnChange = [&](TObject*) { ++changes; };
  bitmap.SetSize(2, 2);
  bitmap.SetSize(2, 2);  // no change
  bitmap.Canvas().FillRect(Rect(0, 0, 1, 1));
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  bitmap.SetTransparentColor(kRed);
  // One event each for the size, the fill, the format and the transparent color. The last call
  // also switches the mode to fixed, yet counts once.
  EXPECT_EQ(changes, 4);
}

TEST(Canvas, FillRectClipsAndPixelOutsideIsNone) {
  TBitmap bitmap;
  bitmap.SetSize(3, 2);
  bitmap.Canvas().BrushColor = kGreen;
  // Right and bottom are exclusive, so after clipping to 3 x 2 only columns 0 and 1 of row 1
  // remain.
  bitmap.Canvas().FillRect(Rect(-5, 1, 2, 9));
  EXPECT_EQ(Colors(bitmap), (std::vector<std::vector<TColor>>{{clWhite, clWhite, clWhite},
                                                              {kGreen, kGreen, clWhite}}));
  // Reading outside the picture gives clNone, where ScanLine would throw.
  EXPECT_EQ(bitmap.Canvas().Pixel(3, 0), clNone);
  EXPECT_EQ(bitmap.Canvas().Pixel(0, -1), clNone);
  bitmap.Canvas().SetPixel(7, 7, kRed);  // ignored
}

TEST(Canvas, CopyModesCombineChannels) {
  const TColor source = RGBColor(0xF0, 0x0F, 0x33);
  const TColor dest = RGBColor(0xCC, 0xCC, 0x0F);
  struct TCase {
    TCopyMode Mode;
    TColor Result;
  };
  // For the red channel, 0xF0 with 0xCC gives 0xC0 for and, 0xFC for or and 0x3C for exclusive or.
  // The inverted source is cut to 24 bits because ~ also sets the byte above the colors.
  for (const TCase& c :
       {TCase{TCopyMode::cmSrcCopy, source}, TCase{TCopyMode::cmSrcAnd, source & dest},
        TCase{TCopyMode::cmSrcPaint, source | dest}, TCase{TCopyMode::cmSrcInvert, source ^ dest},
        TCase{TCopyMode::cmNotSrcCopy, ~source & 0xFFFFFFu}}) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    auto from = MakeBitmap(TPixelFormat::pf24bit, {{source}});
    auto to = MakeBitmap(TPixelFormat::pf32bit, {{dest}});
    // The mode is taken from the canvas drawn to, and the two formats differ so that it is applied
    // across a conversion.
    to->Canvas().CopyMode = c.Mode;
    to->Canvas().CopyRect(Rect(0, 0, 1, 1), from->Canvas(), Rect(0, 0, 1, 1));
    EXPECT_EQ(to->Canvas().Pixel(0, 0), c.Result);
  }
}

TEST(Canvas, StretchingPicksNearestPixels) {
  auto from = MakeBitmap(TPixelFormat::pf24bit, {{kRed, kBlue}, {kGreen, clBlack}});
  TBitmap to;
  to.SetSize(4, 3);
  to.Canvas().StretchDraw(Rect(0, 0, 4, 2), *from);
  EXPECT_EQ(Colors(to), (std::vector<std::vector<TColor>>{{kRed, kRed, kBlue, kBlue},
                                                          {kGreen, kGreen, clBlack, clBlack},
                                                          {clWhite, clWhite, clWhite, clWhite}}));
  // Shrinking, and drawing at a position at natural size.
  TBitmap small;
  small.SetSize(3, 1);
  // The whole 4 x 3 picture shrinks to one pixel and gives its top-left color, red; the middle
  // pixel at (2, 1) is black.
  small.Canvas().CopyRect(Rect(0, 0, 1, 1), to.Canvas(), Rect(0, 0, 4, 3));
  // The picture is 2 x 2 but the target has one row, so the lower half is clipped.
  small.Canvas().Draw(1, 0, *from);
  EXPECT_EQ(Colors(small), (std::vector<std::vector<TColor>>{{kRed, kRed, kBlue}}));
}

TEST(Canvas, TransparentBitmapSkipsItsTransparentColor) {
  auto from = MakeBitmap(TPixelFormat::pf8bit, {{kRed, kBlue}});
  from->SetTransparent(true);
  from->SetTransparentColor(kBlue);
  auto to = MakeBitmap(TPixelFormat::pf24bit, {{kGreen, kGreen}});
  // The blue pixel is skipped, so the green under it stays.
  to->Canvas().Draw(0, 0, *from);
  EXPECT_EQ(Colors(*to), (std::vector<std::vector<TColor>>{{kRed, kGreen}}));
}

TEST(Canvas, CopyWithinOneBitmapReadsTheOldPixels) {
  auto bitmap = MakeBitmap(TPixelFormat::pf24bit, {{kRed, kGreen, kBlue}});
  // Source and target overlap. Copying pixel by pixel from the left would read the second pixel
  // after it was overwritten and end in three reds.
  bitmap->Canvas().CopyRect(Rect(1, 0, 3, 1), bitmap->Canvas(), Rect(0, 0, 2, 1));
  EXPECT_EQ(Colors(*bitmap), (std::vector<std::vector<TColor>>{{kRed, kRed, kGreen}}));
}

TEST(Canvas, CopyBetweenEqualTablesKeepsIndices) {
  // Two table entries with the same color: a color copy could not tell them apart.
  TBitmap from;
  from.SetPixelFormat(TPixelFormat::pf8bit);
  from.SetPalette(CreatePalette({{0, 0, 0, 0}, {0, 0, 0, 0}}));
  from.SetSize(1, 1);
  // The index is written to the row directly, since setting a color could not choose between the
  // two equal entries.
  from.ScanLine(0)[0] = 1;
  TBitmap to;
  to.Assign(&from);
  // Resetting the copy to index 0 means a 1 afterwards can only come from CopyRect.
  to.ScanLine(0)[0] = 0;
  to.Canvas().CopyRect(Rect(0, 0, 1, 1), from.Canvas(), Rect(0, 0, 1, 1));
  EXPECT_EQ(to.ScanLine(0)[0], 1);
}

TEST(Canvas, DrawingOntoAPalettedBitmapTakesTheNearestEntry) {
  auto bitmap = MakeBitmap(TPixelFormat::pf1bit, {{clBlack, clBlack}});
  // The squared distance is 3275 to white and 160100 to black, so white is stored.
  bitmap->Canvas().SetPixel(0, 0, RGBColor(250, 240, 200));
  EXPECT_EQ(bitmap->Canvas().Pixel(0, 0), clWhite);
}

}  // namespace

}  // namespace tolvo

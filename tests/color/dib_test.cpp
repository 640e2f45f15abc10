/*
 * Checks a writer that builds an image in memory and stores it in a bitmap, and a reader that
 * hands out a bitmap's rows in a chosen format. The writer allocates its header and pixel block on
 * the first GetRow, callers fill rows through the returned pointers, and Close or the destructor
 * puts the result into the bitmap. Without a successful GetRow the bitmap stays as it was. The
 * bitmap has to outlive the writer, so it is declared first, and results are read after Close or
 * after the writer's scope has ended.
 */
#include "color/dib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/error_text.h"

namespace tolvo {

namespace {

// Reads a little-endian value; the caller must make sure that at + 3 lies inside the block. The
// top byte is made unsigned before the shift, since 128 or more moved up 24 bits does not fit a
// signed int.
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The entries are not gray: red counts up, green counts down from 255 and blue stays 7, so swapped
// channels show. The level wraps past 255, which makes entry 256 equal to entry 0. The flags value
// 4 shows whether flags are carried along or dropped.
HPALETTE GrayPalette(int count) {
  std::vector<TPaletteEntry> entries;
  for (int i = 0; i < count; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    entries.push_back({level, static_cast<std::uint8_t>(255 - level), 7, 4});
  }
  return CreatePalette(std::move(entries));
}

TEST(DIBWriter, EightBitHeaderBlockHoldsThePaletteThenZeros) {
  struct TCase {
    const char* Name;
    HPALETTE Palette;
    std::uint32_t Important;
  };
  for (const TCase& c :
       {TCase{"no palette", nullptr, 0}, TCase{"empty palette", GrayPalette(0), 0},
        TCase{"216 entries", GrayPalette(216), 216}, TCase{"300 entries", GrayPalette(300), 256}}) {
    SCOPED_TRACE(c.Name);
    TBitmap bitmap;
    TDIBWriter writer(bitmap, TPixelFormat::pf8bit, 5, 3, c.Palette);
    EXPECT_TRUE(writer.HeaderBlock().empty());  // nothing before the first row
    writer.GetRow(0);
    const auto h = writer.HeaderBlock();
    // 40 header bytes and 256 slots of 4 bytes make 1064, whatever the length of the palette.
    ASSERT_EQ(h.size(), 1064u);
    EXPECT_EQ(writer.HeaderBlockSize(), 1064);
    // The fields follow BITMAPINFOHEADER: its own size, width and height, then planes and bits per
    // pixel as 16-bit values. The four zero fields are compression, image size and the two
    // resolutions; the last two count the colors used and the important ones.
    EXPECT_EQ(U32At(h, 0), 40u);
    EXPECT_EQ(U32At(h, 4), 5u);
    EXPECT_EQ(U32At(h, 8), 3u);
    EXPECT_EQ(h[12] | (h[13] << 8), 1);
    EXPECT_EQ(h[14] | (h[15] << 8), 8);
    for (const std::size_t field : {16u, 20u, 24u, 28u}) EXPECT_EQ(U32At(h, field), 0u) << field;
    EXPECT_EQ(U32At(h, 32), 256u);
    EXPECT_EQ(U32At(h, 36), c.Important);
    for (std::uint32_t i = 0; i < 256; ++i) {
      // Slot 215 of the 216-entry palette starts at 40 + 860 = 900 and holds 7, 40, 215, 0. From
      // slot 216 on the table must be zero.
      const std::size_t at = 40 + 4 * i;
      if (i < c.Important) {
        // Palette order red, green, blue, flags becomes blue, green, red, 0.
        ASSERT_EQ(h[at], 7);
        ASSERT_EQ(h[at + 1], 255 - i);
        ASSERT_EQ(h[at + 2], i);
        ASSERT_EQ(h[at + 3], 0);
      } else {
        ASSERT_EQ(U32At(h, at), 0u) << i;
      }
    }
    EXPECT_EQ(writer.PixelBlockSize(), 8 * 3);  // width 5 at 8 bits: rows of 8 bytes
  }
}

TEST(DIBWriter, TwentyFourBitHeaderBlockHasNoTable) {
  TBitmap bitmap;
  // A palette is passed along with the 24-bit format, yet neither the block size nor the color
  // counts may reflect it.
  TDIBWriter writer(bitmap, TPixelFormat::pf24bit, 1, 2, GrayPalette(4));
  writer.GetRow(0);
  const auto h = writer.HeaderBlock();
  ASSERT_EQ(h.size(), 40u);
  EXPECT_EQ(h[14], 24);
  EXPECT_EQ(U32At(h, 32), 0u);
  EXPECT_EQ(U32At(h, 36), 0u);
  EXPECT_EQ(writer.PixelBlockSize(), 4 * 2);  // 3 pixel bytes and 1 padding byte per row
}

TEST(DIBWriter, RowsAreStoredBottomUpAndStayPut) {
  TBitmap bitmap;
  TDIBWriter writer(bitmap, TPixelFormat::pf8bit, 5, 4, nullptr);
  // Width 5 gives rows of 8 bytes, and row y starts at (3 - y) * 8: row 3 at 0, row 2 at 8, row 0
  // at 24. Repeated calls must return the same pointer, so a caller can keep a row while it fills
  // others.
  std::uint8_t* top = writer.GetRow(0);
  std::uint8_t* bottom = writer.GetRow(3);
  EXPECT_EQ(top, bottom + 3 * 8);  // row 0 is the last row of the block
  EXPECT_EQ(writer.GetRow(0), top);
  EXPECT_EQ(writer.GetRow(2), bottom + 8);
  for (const int row : {4, -1}) {
    EXPECT_EQ(MessageOf([&] { writer.GetRow(row); }), "Scan line index out of range");
    EXPECT_THROW(writer.GetRow(row), EInvalidGraphicOperation);
  }
}

TEST(DIBWriter, NegativeHeightStoresRowsTopDown) {
  TBitmap bitmap;
  {
    TDIBWriter writer(bitmap, TPixelFormat::pf8bit, 2, -3, GrayPalette(3));
    // Rows of width 2 are padded to 4 bytes, and with a negative height row 1 follows row 0 in
    // memory instead of preceding it.
    EXPECT_EQ(writer.GetRow(1), writer.GetRow(0) + 4);
    for (int y = 0; y < 3; ++y) writer.GetRow(y)[0] = static_cast<std::uint8_t>(y);
    // The limit is the magnitude of the height, so rows 0 to 2 are accepted and 3 is refused.
    EXPECT_THROW(writer.GetRow(3), EInvalidGraphicOperation);
  }
  ASSERT_EQ(bitmap.Height(), 3);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(bitmap.ScanLine(y)[0], y);
}

TEST(DIBWriter, CreationChecksFormatBeforeSize) {
  TBitmap bitmap;
  struct TCase {
    TPixelFormat Format;
    int Width;
    int Height;
    const char* Message;
  };
  // The first case has both a wrong format and a size of 0 by 0, and it must report the format.
  // Only the width is refused when negative, because a negative height selects the row order.
  for (const TCase& c : {TCase{TPixelFormat::pf4bit, 0, 0, "Unsupported PixelFormat"},
                         TCase{TPixelFormat::pf32bit, 2, 2, "Unsupported PixelFormat"},
                         TCase{TPixelFormat::pfDevice, 2, 2, "Unsupported PixelFormat"},
                         TCase{TPixelFormat::pf8bit, 0, 2, "Invalid image dimensions"},
                         TCase{TPixelFormat::pf24bit, 2, 0, "Invalid image dimensions"},
                         TCase{TPixelFormat::pf24bit, -2, 2, "Invalid image dimensions"}}) {
    SCOPED_TRACE(c.Message);
    try {
      TDIBWriter writer(bitmap, c.Format, c.Width, c.Height, nullptr);
      FAIL();
    } catch (const GIFException& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
  }
}

TEST(DIBWriter, ImpossibleSizeFailsToAllocateAndLeavesTheBitmap) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  {
    // Rows of 300000 bytes make a block of 30000000000 bytes, which does not fit 32 bits.
    // Construction accepts the size, since allocation waits for the first GetRow.
    TDIBWriter writer(bitmap, TPixelFormat::pf24bit, 100000, 100000, nullptr);
    try {
      writer.GetRow(0);
      FAIL();
    } catch (const EOutOfMemory& error) {
      EXPECT_STREQ(error.what(), "Failed to allocate memory for GIF DIB");
    }
    // After the failed allocation there is no header, and the destructor must act as it does for a
    // writer that was never used.
    EXPECT_TRUE(writer.HeaderBlock().empty());
  }
  EXPECT_EQ(bitmap.Width(), 2);
}

TEST(DIBWriter, UnusedWriterLeavesTheBitmap) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  { TDIBWriter writer(bitmap, TPixelFormat::pf8bit, 7, 7, nullptr); }
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
}

TEST(DIBWriter, DestructionReplacesTheBitmap) {
  TBitmap bitmap;
  // The bitmap starts with a format and size unlike those of the writer, so the checks below
  // cannot pass on leftovers.
  bitmap.SetPixelFormat(TPixelFormat::pf1bit);
  bitmap.SetSize(9, 9);
  {
    TDIBWriter writer(bitmap, TPixelFormat::pf8bit, 3, 2, GrayPalette(3));
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) writer.GetRow(y)[x] = static_cast<std::uint8_t>(y * 3 + x);
    }
  }
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  // Three palette entries still give a full table, with zeros from slot 3 on. Entry 2 has green
  // 255 - 2 = 253, and its flags have changed from 4 to 0.
  ASSERT_EQ(bitmap.ColorTable().size(), 256u);
  EXPECT_EQ(bitmap.ColorTable()[2], (TPaletteEntry{2, 253, 7, 0}));
  EXPECT_EQ(bitmap.ColorTable()[3], (TPaletteEntry{0, 0, 0, 0}));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], y * 3 + x);
  }
}

TEST(DIBWriter, TwentyFourBitImageArrivesAsWritten) {
  TBitmap bitmap;
  {
    TDIBWriter writer(bitmap, TPixelFormat::pf24bit, 1, 2, nullptr);
    // A pixel is stored as blue, green, red, so offset 2 is red and offset 0 is blue. The bytes
    // not written here must read as 0 to give the pure colors below.
    writer.GetRow(0)[2] = 0xFF;  // red on top
    writer.GetRow(1)[0] = 0xFF;  // blue below
  }
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), RGBColor(255, 0, 0));
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 1), RGBColor(0, 0, 255));
}

// The writer hands its pixel block to the bitmap instead of a BMP file; the bitmap must end
// exactly as loading that file would leave it, for every row order, odd widths and tables
// shorter or longer than 256 entries.
TEST(DIBWriter, StoredImageEqualsALoadOfItsBmpFile) {
  struct TCase {
    TPixelFormat Format;
    int Width;
    int Height;
    int PaletteSize;  // -1: no palette
  };
  for (const TCase& c :
       {TCase{TPixelFormat::pf8bit, 1, 2, 3}, TCase{TPixelFormat::pf8bit, 5, 3, -1},
        TCase{TPixelFormat::pf8bit, 7, -4, 300}, TCase{TPixelFormat::pf8bit, 6, 1, 256},
        TCase{TPixelFormat::pf24bit, 1, 3, -1}, TCase{TPixelFormat::pf24bit, 5, -2, -1},
        TCase{TPixelFormat::pf24bit, 2, 4, -1}}) {
    SCOPED_TRACE(testing::Message() << (c.Format == TPixelFormat::pf8bit ? 8 : 24) << " bits, "
                                    << c.Width << " x " << c.Height);
    const int rows = std::abs(c.Height);
    const int bytesPerPixel = c.Format == TPixelFormat::pf8bit ? 1 : 3;
    // Rounds a row up to a multiple of 4 bytes: 5 pixels of 3 bytes are 15, and (15 + 3) / 4 * 4 =
    // 16.
    const auto rowBytes = static_cast<std::size_t>((c.Width * bytesPerPixel + 3) / 4 * 4);
    const HPALETTE palette = c.PaletteSize < 0 ? nullptr : GrayPalette(c.PaletteSize);

    // Both bitmaps start in fixed transparent mode with a palette of their own, which
    // either way of storing must drop.
    TBitmap stored;
    TBitmap loaded;
    for (TBitmap* bitmap : {&stored, &loaded}) {
      bitmap->SetSize(3, 3);
      bitmap->SetTransparentColor(RGBColor(1, 2, 3));
      bitmap->SetPalette(GrayPalette(2));
      bitmap->SetPaletteModified(false);
    }
    int changes = 0;
    // Attached after the setup above, so that only changes made by the writer are counted.
    stored.OnChange = [&changes](TObject*) { ++changes; };

    std::vector<std::uint8_t> file(14);
    std::vector<std::uint8_t> block(rowBytes * static_cast<std::size_t>(rows));
    {
      TDIBWriter writer(stored, c.Format, c.Width, c.Height, palette);
      for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = writer.GetRow(y);
        for (int i = 0; i < c.Width * bytesPerPixel; ++i) {
          // Gives the bytes of an image distinct values from 1 to at most 3 * 40 + 6 * 7 + 1 =
          // 163, so swapped rows or columns cannot compare equal.
          row[i] = static_cast<std::uint8_t>(y * 40 + i * 7 + 1);
        }
        // With a positive height the bottom row comes first in the file: of 3 rows, row 0 goes to
        // position 2. With a negative height the position is the row number.
        const auto physical = static_cast<std::size_t>(c.Height > 0 ? rows - 1 - y : y);
        std::copy(row, row + rowBytes,
                  block.begin() + static_cast<std::ptrdiff_t>(physical * rowBytes));
      }
      // The header has to be read between the first GetRow, before which it is empty, and Close,
      // which gives the image away.
      const auto header = writer.HeaderBlock();
      file.insert(file.end(), header.begin(), header.end());
      file.insert(file.end(), block.begin(), block.end());
      const auto total = static_cast<std::uint32_t>(file.size());
      // The pixels start at 14 + 1064 = 1078 with a color table and at 14 + 40 = 54 without one.
      const auto offset = static_cast<std::uint32_t>(14 + header.size());
      file[0] = 'B';
      file[1] = 'M';
      for (int b = 0; b < 4; ++b) {
        file[2 + b] = static_cast<std::uint8_t>(total >> (8 * b));
        file[10 + b] = static_cast<std::uint8_t>(offset >> (8 * b));
      }
      // Stores the image now. The destructor at the end of this scope must not store it again, or
      // the change count below would exceed 1.
      writer.Close();
    }
    TBytesStream stream(file);
    loaded.LoadFromStream(stream);

    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stored.Width(), loaded.Width());
    EXPECT_EQ(stored.Height(), loaded.Height());
    EXPECT_EQ(stored.PixelFormat(), loaded.PixelFormat());
    EXPECT_EQ(stored.ColorTable(), loaded.ColorTable());
    EXPECT_EQ(stored.TransparentMode(), TTransparentMode::tmAuto);
    EXPECT_EQ(stored.TransparentColor(), loaded.TransparentColor());
    EXPECT_TRUE(stored.PaletteModified());
    // The row comparison below uses one length for both bitmaps, so a difference must end the test
    // here.
    ASSERT_EQ(stored.RowBytes(), loaded.RowBytes());
    for (int y = 0; y < rows; ++y) {
      EXPECT_TRUE(std::equal(stored.ScanLine(y), stored.ScanLine(y) + stored.RowBytes(),
                             loaded.ScanLine(y)))
          << "row " << y;
    }
    const HPALETTE storedPalette = stored.GetPalette();
    const HPALETTE loadedPalette = loaded.GetPalette();
    ASSERT_EQ(storedPalette == nullptr, loadedPalette == nullptr);
    if (storedPalette) {
      EXPECT_EQ(storedPalette->Entries, loadedPalette->Entries);
    }
  }
}

TEST(DIBWriter, StoresAlsoWhileAnErrorPropagates) {
  TBitmap bitmap;
  try {
    // The exception unwinds the try block, which runs the writer's destructor before the handler;
    // the row written so far must reach the bitmap on that path too.
    TDIBWriter writer(bitmap, TPixelFormat::pf8bit, 4, 1, nullptr);
    writer.GetRow(0)[3] = 9;
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(bitmap.Width(), 4);
  EXPECT_EQ(bitmap.ScanLine(0)[3], 9);
}

TEST(DIBWriter, CloseStoresOnceAndReleases) {
  TBitmap bitmap;
  TDIBWriter writer(bitmap, TPixelFormat::pf8bit, 2, 2, nullptr);
  writer.GetRow(1)[1] = 5;
  writer.Close();
  EXPECT_EQ(bitmap.ScanLine(1)[1], 5);
  EXPECT_EQ(writer.PixelBlockSize(), 0);
  bitmap.SetSize(1, 1);  // the destruction below must not bring the image back
}

TEST(DIBReader, ConvertsTheBitmapAndHandsOutItsRows) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf32bit);
  bitmap.SetSize(2, 3);
  bitmap.Canvas().SetPixel(1, 2, RGBColor(1, 2, 3));
  {
    TDIBReader reader(bitmap, TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(reader.PixelFormat(), TPixelFormat::pf24bit);
    // The reader converts the bitmap itself and returns pointers into its rows, not copies. That
    // is also why the format is still 24-bit after the reader is gone.
    EXPECT_EQ(reader.GetRow(2), bitmap.ScanLine(2));
    EXPECT_EQ(reader.GetRow(2)[3], 3);  // blue of pixel 1
    EXPECT_EQ(MessageOf([&] { reader.GetRow(3); }), "Scan line index out of range");
  }
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
}

TEST(DIBReader, EmptyBitmapHasNoRow) {
  TBitmap bitmap;
  TDIBReader reader(bitmap, TPixelFormat::pf8bit);
  // Construction accepts a bitmap without rows; the refusal comes from the row check, for which
  // even 0 is out of range.
  EXPECT_THROW(reader.GetRow(0), EInvalidGraphicOperation);
}

}  // namespace

}  // namespace tolvo

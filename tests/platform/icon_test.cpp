/*
 * Builds a tiny icon file in memory and checks that TIcon reads it, writes it back, draws it and
 * rejects damaged variants. OneBitIcon supplies the bytes, and ExpectPicture states the colors and
 * transparent places they stand for, so the two must change together. The damage test patches
 * bytes at fixed offsets, which hold only while the file header takes 6 bytes, the directory entry
 * 16, and the picture starts at 22.
 */
#include "platform/icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0xFF0000 becomes the bytes 00 00 FF 00: blue 0, green 0, red 255.
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// An icon file of one 3 x 2 picture at 1 bit per pixel: colors red (0) and blue (1).
// Top row: red, blue, red; bottom row: blue, blue, red. Transparent: top right and bottom
// left.
std::vector<std::uint8_t> OneBitIcon() {
  std::vector<std::uint8_t> image;
  Put32(image, 40);
  Put32(image, 3);
  // The height counts both halves: 2 color rows plus 2 mask rows.
  Put32(image, 4);  // color rows and mask rows
  Put16(image, 1);
  Put16(image, 1);
  // Completes the 40-byte header. The first of these zeros is the compression field, at offset 16.
  for (int i = 0; i < 6; ++i) Put32(image, 0);
  Put32(image, 0xFF0000);  // red, stored as blue, green, red, 0
  Put32(image, 0x0000FF);  // blue
  // Color rows, bottom first, padded to 4 bytes.
  for (std::uint8_t row : {std::uint8_t{0xC0}, std::uint8_t{0x40}}) {
    // The leftmost pixel is the top bit: 0xC0 starts 110, giving blue, blue, red, and 0x40 starts
    // 010, giving red, blue, red.
    image.push_back(row);
    image.insert(image.end(), 3, 0);
  }
  // Mask rows, bottom first.
  for (std::uint8_t row : {std::uint8_t{0x80}, std::uint8_t{0x20}}) {
    // A set mask bit means transparent: 0x80 marks the left pixel of the bottom row, 0x20 the
    // right pixel of the top row.
    image.push_back(row);
    image.insert(image.end(), 3, 0);
  }
  std::vector<std::uint8_t> file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, 1);
  file.insert(file.end(), {3, 2, 2, 0});
  Put16(file, 1);
  Put16(file, 1);
  Put32(file, static_cast<std::uint32_t>(image.size()));
  // The picture data follows the 6-byte header and one 16-byte entry.
  Put32(file, 22);
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

void ExpectPicture(const TIcon& icon) {
  ASSERT_EQ(icon.Width(), 3);
  ASSERT_EQ(icon.Height(), 2);
  const TColor colors[2][3] = {{kRed, kBlue, kRed}, {kBlue, kBlue, kRed}};
  const bool transparent[2][3] = {{false, false, true}, {true, false, false}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(icon.TransparentAt(x, y), transparent[y][x]);
      // Colors under transparent pixels are not compared.
      if (!transparent[y][x]) {
        EXPECT_EQ(icon.ColorAt(x, y), colors[y][x]);
      }
    }
  }
}

}  // namespace

TEST(Icon, ReadsAPalettedPictureWithItsMaskAndWritesItBack) {
  TIcon icon;
  TMemoryStream in(OneBitIcon());
  icon.LoadFromStream(in);
  ExpectPicture(icon);

  TMemoryStream out;
  icon.SaveToStream(out);
  out.SetPosition(0);
  TIcon copy;
  copy.LoadFromStream(out);
  ExpectPicture(copy);

  const auto mask = icon.CreateMaskBitmap();
  ASSERT_EQ(mask->PixelFormat(), TPixelFormat::pf1bit);
  // Entry 0 is black, so clear bits show as black and the transparent pixels as white.
  EXPECT_EQ(mask->ColorTable()[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(mask->Canvas().Pixel(2, 0), clWhite);
  EXPECT_EQ(mask->Canvas().Pixel(0, 1), clWhite);
  EXPECT_EQ(mask->Canvas().Pixel(0, 0), clBlack);
}

TEST(Icon, DrawingLeavesTransparentPixelsAlone) {
  TIcon icon;
  TMemoryStream in(OneBitIcon());
  icon.LoadFromStream(in);
  TBitmap bitmap;
  bitmap.SetSize(3, 2);
  bitmap.Canvas().Draw(0, 0, icon);
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), kRed);
  // Nothing is painted before the icon, so white here is the bitmap's own starting color.
  EXPECT_EQ(bitmap.Canvas().Pixel(2, 0), clWhite);
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 1), clWhite);
  EXPECT_EQ(bitmap.Canvas().Pixel(1, 1), kBlue);
}

TEST(Icon, DamagedFilesRaiseAndKeepThePicture) {
  const std::vector<std::uint8_t> good = OneBitIcon();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  // The cuts fall in the file header, the directory entry, the picture header and just before the
  // last mask byte; 0 is an empty file.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{5}, std::size_t{21}, std::size_t{40}, good.size() - 1}) {
    cases.push_back({"cut", std::vector<std::uint8_t>(
                                good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))});
  }
  auto patched = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  cases.push_back({"type 3", patched(2, 3)});
  cases.push_back({"no pictures", patched(4, 0)});
  // Second byte of the offset field: 22 becomes 0x1016, or 4118, in a file of 86 bytes.
  cases.push_back({"offset past the end", patched(6 + 13, 0x10)});
  cases.push_back({"5 bits per pixel", patched(22 + 14, 5)});
  cases.push_back({"compressed", patched(22 + 16, 1)});
  // Three rows cannot be split evenly into color and mask rows.
  cases.push_back({"odd height", patched(22 + 8, 3)});
  // 0x89 is the first byte of a PNG signature, found where the header size 40 should be.
  cases.push_back({"PNG picture", patched(22, 0x89)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIcon icon;
    TMemoryStream first(good);
    icon.LoadFromStream(first);
    TMemoryStream stream(c.bytes);
    try {
      icon.LoadFromStream(stream);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& error) {
      EXPECT_STREQ(error.what(), "Icon image is not valid");
    }
    // The icon held the good picture before the failed load and must still hold it.
    ExpectPicture(icon);
  }
}

}  // namespace tolvo

// Reading and writing BMP files: round trips of every format, and small hand-made files
// showing one fault each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

// Builds small BMP files byte by byte, loads them into TBitmap and checks rows, colors, stream
// positions and refusals; the writer tests save bitmaps and inspect the bytes. Most reader cases
// alter a TBmpSpec whose defaults form a loadable 2 by 2 picture, BuildBmp turns it into bytes,
// and Load hands those to the bitmap. Row and PixelValue look at the stored rows without going
// through the canvas. TTrickleStream delivers data in pieces, so that its results can be compared
// with those of the memory streams.
constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);

// Writes the low 16 bits with the low byte first, as BMP stores numbers: 0x1234 becomes 0x34,
// 0x12. Higher bits are dropped, and the two bytes must already exist in out.
void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  PutU16(out, at, value & 0xFFFF);
  PutU16(out, at + 2, value >> 16);
}

// The last byte is cast before its shift because a plain int would overflow when that byte is 0x80
// or more.
std::uint32_t GetU32(const std::vector<std::uint8_t>& in, std::size_t at) {
  return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) |
         (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

// The fields of a BMP file; BuildBmp lays them out with correct offsets unless told
// otherwise, so a case states only what is wrong.
struct TBmpSpec {
  // 12 selects the core header, with 16-bit dimensions and three-byte table entries. Other sizes
  // must be at least 16 so that the fields up to Bits fit, and the fields from Compression on are
  // written from 40 upwards.
  std::uint32_t HeaderSize = 40;
  std::int32_t Width = 2;
  // A negative height marks a top-down file, whose first stored row is the top one.
  std::int32_t Height = 2;
  std::uint16_t Planes = 1;
  std::uint16_t Bits = 8;
  std::uint32_t Compression = 0;
  std::uint32_t ImageSize = 0;
  std::int32_t Density = 2835;
  std::uint32_t ColorsUsed = 3;
  std::vector<std::uint32_t> Masks;  // after a 40-byte header, else inside the header
  // Entries are red, green, blue, flags, so the defaults are black, red and green. The number of
  // entries is independent of ColorsUsed, and a case that changes one must consider the other.
  std::vector<TPaletteEntry> Table = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}};
  // Two rows of two indices, each padded to four bytes. The bottom row comes first, so 0 1 is the
  // lower row and 2 1 the upper.
  std::vector<std::uint8_t> Pixels = {0, 1, 0, 0, 2, 1, 0, 0};
  std::int64_t PixelOffset = -1;  // -1: right after the table
  std::int64_t FileSize = -1;     // -1: the real size
  char Signature[2] = {'B', 'M'};
};

// Appends header, masks, table and pixels in file order, then fills in the offset and size fields
// once those values are known. The default spec gives 14 + 40 + 12 bytes before the pixels, so the
// offset is 66 and the whole file is 74 bytes.
std::vector<std::uint8_t> BuildBmp(const TBmpSpec& spec) {
  const bool core = spec.HeaderSize == 12;
  std::vector<std::uint8_t> out(14 + spec.HeaderSize, 0);
  out[0] = static_cast<std::uint8_t>(spec.Signature[0]);
  out[1] = static_cast<std::uint8_t>(spec.Signature[1]);
  PutU32(out, 14, spec.HeaderSize);
  if (core) {
    PutU16(out, 18, static_cast<std::uint32_t>(spec.Width));
    PutU16(out, 20, static_cast<std::uint32_t>(spec.Height));
    PutU16(out, 22, spec.Planes);
    PutU16(out, 24, spec.Bits);
  } else {
    PutU32(out, 18, static_cast<std::uint32_t>(spec.Width));
    PutU32(out, 22, static_cast<std::uint32_t>(spec.Height));
    PutU16(out, 26, spec.Planes);
    PutU16(out, 28, spec.Bits);
    if (spec.HeaderSize >= 40) {
      PutU32(out, 30, spec.Compression);
      PutU32(out, 34, spec.ImageSize);
      PutU32(out, 38, static_cast<std::uint32_t>(spec.Density));
      PutU32(out, 42, static_cast<std::uint32_t>(spec.Density));
      PutU32(out, 46, spec.ColorsUsed);
    }
  }
  for (std::size_t m = 0; m < spec.Masks.size(); ++m) {
    // Larger headers have room for the masks right after their first 40 bytes, at file offset 54.
    // With a 40-byte header the same offset lies past its end, so the vector has to grow by four
    // bytes for each mask.
    if (spec.HeaderSize > 40) {
      PutU32(out, 14 + 40 + 4 * m, spec.Masks[m]);
    } else {
      out.resize(out.size() + 4);
      PutU32(out, out.size() - 4, spec.Masks[m]);
    }
  }
  for (const TPaletteEntry& e : spec.Table) {
    // The file stores blue first, the reverse of TPaletteEntry, and a fourth byte follows except
    // after a core header.
    out.insert(out.end(), {e.peBlue, e.peGreen, e.peRed});
    if (!core) out.push_back(0);
  }
  const std::size_t offset =
      spec.PixelOffset >= 0 ? static_cast<std::size_t>(spec.PixelOffset) : out.size();
  // An offset beyond the table is reached with zero bytes. A smaller one changes just the field,
  // and the pixels still follow the table.
  if (out.size() < offset) out.resize(offset);
  PutU32(out, 10, static_cast<std::uint32_t>(offset));
  out.insert(out.end(), spec.Pixels.begin(), spec.Pixels.end());
  // Written last, because the real size includes the pixels.
  PutU32(out, 2,
         spec.FileSize >= 0 ? static_cast<std::uint32_t>(spec.FileSize)
                            : static_cast<std::uint32_t>(out.size()));
  return out;
}

// Copies a whole stored row, counted from the top and including its padding, so comparisons with
// it check the padding bytes as well.
std::vector<std::uint8_t> Row(TBitmap& bitmap, int y) {
  const std::uint8_t* row = bitmap.ScanLine(y);
  return {row, row + bitmap.RowBytes()};
}

// Loads from the start of the given bytes and returns the same bitmap, which lets the call stand
// inside EXPECT_THROW. Tests that care about the stream position make their own stream instead.
TBitmap& Load(TBitmap& bitmap, const std::vector<std::uint8_t>& file) {
  TBytesStream stream(file);
  bitmap.LoadFromStream(stream);
  return bitmap;
}

// The value of pixel x in a packed row of the given bits, read independently of the
// bitmap's own helpers.
std::uint32_t PixelValue(const std::uint8_t* row, int x, int bits) {
  // The leftmost pixel sits in the highest bits. At 1 bit, x = 9 is bit 6 of byte 1; at 4 bits, x
  // = 1 is the low nibble of byte 0. Wider pixels are assembled low byte first, which puts blue in
  // bits 0 to 7 and red in bits 16 to 23.
  switch (bits) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4:
      return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu;
    case 8:
      return row[x];
    default: {
      const std::uint8_t* p = row + x * (bits / 8);
      std::uint32_t value = 0;
      for (int b = 0; b < bits / 8; ++b) value |= std::uint32_t{p[b]} << (8 * b);
      return value;
    }
  }
}

// A linear congruential step that wraps modulo 2^32. The top byte is returned because the low bits
// of such a generator repeat after short periods. The caller owns the state, so a fixed seed gives
// the same bytes in each run.
std::uint8_t NextRandom(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<std::uint8_t>(state >> 24);
}

// A stream that is no memory stream: reads hand out at most seven bytes at a time and
// writes go where the position is, so the bitmap takes its general path through both.
class TTrickleStream : public TStream {
 public:
  explicit TTrickleStream(std::vector<std::uint8_t> bytes = {}) : FBytes(std::move(bytes)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // Seven bytes are fewer than the 14-byte file header, so a caller that asks for all of it at
    // once must cope with short reads. At or past the end the minimum is zero or negative, and
    // Read reports 0.
    const std::int64_t n =
        std::min<std::int64_t>({count, 7, static_cast<std::int64_t>(FBytes.size()) - FPosition});
    if (n <= 0) return 0;
    std::copy_n(FBytes.begin() + FPosition, n, static_cast<std::uint8_t*>(buffer));
    FPosition += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Grows just enough for this write. If the position was moved past the end, resize fills the
    // gap with zeros; otherwise existing bytes are overwritten in place.
    if (FPosition + count > static_cast<std::int64_t>(FBytes.size())) {
      FBytes.resize(static_cast<std::size_t>(FPosition + count));
    }
    std::copy_n(static_cast<const std::uint8_t*>(buffer), count, FBytes.begin() + FPosition);
    FPosition += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const auto size = static_cast<std::int64_t>(FBytes.size());
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? FPosition
                                                                 : size;
    // The new position is not checked against the size; Read and Write deal with one beyond the
    // end.
    FPosition = base + offset;
    return FPosition;
  }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<std::uint8_t> FBytes;
  std::int64_t FPosition = 0;
};

// Establishes that the default spec loads, which the refusal cases rely on when they change it.
TEST(BmpReader, ReadsTheFixtureAsBuilt) {
  TBitmap bitmap;
  Load(bitmap, BuildBmp({}));
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(bitmap.ColorTable().size(), 3u);
  EXPECT_EQ(Row(bitmap, 0), (std::vector<std::uint8_t>{2, 1, 0, 0}));  // stored last
  EXPECT_EQ(Row(bitmap, 1), (std::vector<std::uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), kGreen);
}

// Each case changes the default spec, and its load must throw EInvalidGraphic without touching the
// target bitmap.
TEST(BmpReader, RefusesDamagedFiles) {
  struct TCase {
    const char* Fault;
    TBmpSpec Spec;
  };
  std::vector<TCase> cases;
  // Starts from a fresh spec each time, so no change carries over into the next case.
  const auto add = [&](const char* fault, auto change) {
    TBmpSpec spec;
    change(spec);
    cases.push_back({fault, spec});
  };
  add("bitmap-array signature", [](TBmpSpec& s) { s.Signature[1] = 'A'; });
  add("header size 66", [](TBmpSpec& s) { s.HeaderSize = 66; });
  add("two planes", [](TBmpSpec& s) { s.Planes = 2; });
  add("negative width", [](TBmpSpec& s) { s.Width = -2; });
  // 65536 times 8192 is 2^16 times 2^13, or 2^29 pixels, while the file still holds eight pixel
  // bytes.
  add("2^29 pixels", [](TBmpSpec& s) {
    s.Width = 65536;
    s.Height = 8192;
  });
  add("3 bits per pixel", [](TBmpSpec& s) { s.Bits = 3; });
  add("64 bits per pixel", [](TBmpSpec& s) { s.Bits = 64; });
  add("embedded PNG", [](TBmpSpec& s) { s.Compression = 5; });
  add("embedded JPEG", [](TBmpSpec& s) {
    s.Compression = 4;
    s.Bits = 24;
  });
  add("unknown compression", [](TBmpSpec& s) { s.Compression = 9; });
  // Compression 1 belongs with 8 bits and compression 2 with 4 bits.
  add("RLE8 at 4 bits", [](TBmpSpec& s) {
    s.Compression = 1;
    s.Bits = 4;
  });
  // The pixel data is just the end-of-bitmap code 0 1, so no run or literal can be the reason for
  // the refusal.
  add("RLE8 top-down", [](TBmpSpec& s) {
    s.Compression = 1;
    s.Height = -2;
    s.Pixels = {0, 1};
  });
  // A run of three pixels in a row of two, followed by a proper end of bitmap.
  add("RLE8 run past the row end", [](TBmpSpec& s) {
    s.Compression = 1;
    s.Pixels = {3, 1, 0, 1};
  });
  // The code 0 3 announces three literal indices. The zero after them pads the literal to an even
  // length, and 0 1 ends the bitmap.
  add("RLE8 literal past the row end", [](TBmpSpec& s) {
    s.Compression = 1;
    s.Pixels = {0, 3, 1, 1, 1, 0, 0, 1};
  });
  // Two end-of-line codes use up both rows, so the run of one that follows has no row to go to.
  add("RLE8 run after the last row", [](TBmpSpec& s) {
    s.Compression = 1;
    s.Pixels = {0, 0, 0, 0, 1, 1, 0, 1};
  });
  // The code 0 2 is a delta: 3 to the right and 0 up leaves a row that is two pixels wide.
  add("RLE8 delta outside", [](TBmpSpec& s) {
    s.Compression = 1;
    s.Pixels = {0, 2, 3, 0, 0, 1};
  });
  // The run fills the bottom row, then the data stops with the top row unwritten and no end code.
  // Rle4ReadsRunsAndPaddedLiterals shows that the end code may be absent once the picture is
  // complete.
  add("RLE8 ends early", [](TBmpSpec& s) {
    s.Compression = 1;
    s.Pixels = {2, 1};
  });
  // Three colors allow indices 0 to 2, and the run asks for 3.
  add("RLE8 index beyond the table", [](TBmpSpec& s) {
    s.Compression = 1;
    s.ColorsUsed = 3;
    s.Pixels = {2, 3, 0, 1};
  });
  // Three pixels alternating 1, 2, 1 in a row of two. Both indices lie within the three declared
  // colors, so the color check has nothing to object to.
  add("RLE4 run past the row end", [](TBmpSpec& s) {
    s.Compression = 2;
    s.Bits = 4;
    s.Table.resize(16);
    s.Pixels = {3, 0x12, 0, 1};
  });
  add("index beyond the table", [](TBmpSpec& s) {
    s.ColorsUsed = 3;
    s.Pixels[1] = 3;
  });
  add("empty blue mask", [](TBmpSpec& s) {
    s.Bits = 16;
    s.Compression = 3;
    s.Masks = {0xFF00, 0x00FF, 0};
    s.Table.clear();
  });
  // 0xF800 and 0x0FE0 share bit 11, so one bit would count for both red and green.
  add("overlapping masks", [](TBmpSpec& s) {
    s.Bits = 16;
    s.Compression = 3;
    s.Masks = {0xF800, 0x0FE0, 0x001F};
    s.Table.clear();
  });
  add("mask with a gap", [](TBmpSpec& s) {
    s.Bits = 16;
    s.Compression = 3;
    s.Masks = {0xF000, 0x07E0, 0x801F};
    s.Table.clear();
  });
  // The red mask covers bits 16 to 20, which a 16-bit pixel does not have.
  add("mask beyond 16 bits", [](TBmpSpec& s) {
    s.Bits = 16;
    s.Compression = 3;
    s.Masks = {0x1F0000, 0x07E0, 0x001F};
    s.Table.clear();
  });
  // 2^28 entries of four bytes would take 2^30 bytes, so the count has to be checked against the
  // file rather than used for an allocation.
  add("colors used far beyond the file", [](TBmpSpec& s) { s.ColorsUsed = 0x10000000; });
  // Just the field points to byte 20; BuildBmp still places the pixels after the table.
  add("pixel offset inside the header", [](TBmpSpec& s) { s.PixelOffset = 20; });
  // The missing byte is padding of the last stored row, and the file size field shrinks with it,
  // so the shortage shows only against the picture's dimensions.
  add("pixel data one byte short", [](TBmpSpec& s) { s.Pixels.pop_back(); });
  add("file size field beyond the file", [](TBmpSpec& s) { s.FileSize = 100000; });
  add("image size field beyond the file", [](TBmpSpec& s) { s.ImageSize = 100000; });
  add("absurd density", [](TBmpSpec& s) { s.Density = 30000000; });
  // A 124-byte header carries its masks inside, at file offset 54. Compression stays 0, and 16
  // bytes are two rows of two four-byte pixels.
  add("uncompressed 32 bits with other masks", [](TBmpSpec& s) {
    s.HeaderSize = 124;
    s.Bits = 32;
    s.Masks = {0xFF0000, 0xFF00, 0xFF, 0x80000000};
    s.Table.clear();
    s.Pixels.assign(16, 0);
  });
  // Compression 3 announces masks with a 40-byte header but Huffman coding with the 64-byte OS/2
  // one, so the reader must take the header size into account.
  add("OS/2 Huffman", [](TBmpSpec& s) {
    s.HeaderSize = 64;
    s.Bits = 1;
    s.Compression = 3;
  });

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fault);
    const std::vector<std::uint8_t> file = BuildBmp(c.Spec);
    TBitmap bitmap;
    // A known one-pixel picture goes in first; a load that changed the bitmap before finding the
    // fault would show in its size, format or color.
    bitmap.SetSize(1, 1);
    bitmap.Canvas().SetPixel(0, 0, kRed);
    EXPECT_THROW(Load(bitmap, file), EInvalidGraphic);
    // A failed load leaves the bitmap as it was.
    EXPECT_EQ(bitmap.Width(), 1);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), kRed);
  }
}

TEST(BmpReader, Rle8FillsUndefinedPixelsWithIndexZero) {
  TBmpSpec spec;
  spec.Width = 3;
  spec.Compression = 1;
  // Bottom row: two of index 1 and a pixel left out by the end of line; top row: a delta
  // skips one pixel, a run of one, then the end of the bitmap leaves the last one out.
  spec.Pixels = {2, 1, 0, 0, 0, 2, 1, 0, 1, 2, 0, 1};
  TBitmap bitmap;
  Load(bitmap, BuildBmp(spec));
  // The third byte is the pixel left out and the fourth is padding; both are zero.
  EXPECT_EQ(Row(bitmap, 1), (std::vector<std::uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(Row(bitmap, 0), (std::vector<std::uint8_t>{0, 2, 0, 0}));
}

TEST(BmpReader, Rle4ReadsRunsAndPaddedLiterals) {
  TBmpSpec spec;
  spec.Width = 5;
  spec.Height = 1;
  spec.Bits = 4;
  spec.Compression = 2;
  // The literals use indices up to 7, beyond the default three colors. The added entries are zero,
  // which is enough since the test compares indices.
  spec.Table.resize(16);
  spec.ColorsUsed = 16;
  // A run of 2 alternating 3 and 4, then a literal of 3 nibbles 5 6 7 (2 bytes, even), and
  // no end-of-bitmap code: the row is complete.
  spec.Pixels = {2, 0x34, 0, 3, 0x56, 0x70};
  TBitmap bitmap;
  Load(bitmap, BuildBmp(spec));
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(Row(bitmap, 0), (std::vector<std::uint8_t>{0x34, 0x56, 0x70, 0}));
}

TEST(BmpReader, TwoBitsBecomeFourWithTheDeclaredTable) {
  TBmpSpec spec;
  spec.Width = 5;
  spec.Height = 1;
  spec.Bits = 2;
  spec.ColorsUsed = 3;
  spec.Pixels = {0x24, 0x80, 0, 0};  // 0 2 1 0 2
  TBitmap bitmap;
  Load(bitmap, BuildBmp(spec));
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(bitmap.ColorTable().size(), 3u);
  // The indices 0 2 1 0 2 become one nibble each: 0x02, 0x10, and 0x20 with an unused low nibble.
  EXPECT_EQ(Row(bitmap, 0), (std::vector<std::uint8_t>{0x02, 0x10, 0x20, 0}));
}

TEST(BmpReader, CoreHeaderTableEndsWhereThePixelsBegin) {
  TBmpSpec spec;
  spec.HeaderSize = 12;  // three-byte entries; no colors-used field
  spec.Table = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}};
  spec.Pixels = {2, 1, 0, 0, 0, 0, 0, 0};
  TBitmap bitmap;
  Load(bitmap, BuildBmp(spec));
  // The headers end at byte 26 and the pixels start at 35, so nine bytes remain, or three entries
  // of three bytes. Assuming the full 256 entries would run into the pixels.
  EXPECT_EQ(bitmap.ColorTable().size(), 3u);
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 1), kBlue);
}

TEST(BmpReader, KeepsAtMost2ToBitsEntriesOfALargerTable) {
  TBmpSpec spec;
  spec.Bits = 1;
  spec.ColorsUsed = 3;
  // The lower row is 0x40, whose second pixel is 1, and the upper row is 0x80, whose first pixel
  // is 1. Index 1 is red, and the pixels lie after all three stored entries although only two are
  // kept.
  spec.Pixels = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
  TBitmap bitmap;
  Load(bitmap, BuildBmp(spec));
  EXPECT_EQ(bitmap.ColorTable().size(), 2u);
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), kRed);
  EXPECT_EQ(bitmap.Canvas().Pixel(1, 1), kRed);
}

TEST(BmpReader, ReadsFromTheStreamPositionAndStopsAfterTheFile) {
  const std::vector<std::uint8_t> file = BuildBmp({});
  std::vector<std::uint8_t> bytes = {9, 9, 9};
  bytes.insert(bytes.end(), file.begin(), file.end());
  bytes.insert(bytes.end(), {7, 7});
  TBytesStream stream(bytes);
  stream.SetPosition(3);
  TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  // Three leading bytes and the 74-byte file put the end at 77, with the two trailing bytes left
  // for the next reader.
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(3 + file.size()));

  // Data after the pixels that the file size still counts (a color profile) is passed too.
  std::vector<std::uint8_t> profiled = file;
  profiled.insert(profiled.end(), {5, 5});
  PutU32(profiled, 2, static_cast<std::uint32_t>(profiled.size()));
  profiled.insert(profiled.end(), {7, 7});
  TBytesStream second(profiled);
  bitmap.LoadFromStream(second);
  // The size field now says 76, so the position must be 76 even though the pixels end at 74 and
  // the stream holds 78 bytes.
  EXPECT_EQ(second.Position(), static_cast<std::int64_t>(file.size() + 2));
}

TEST(BmpReader, LoadingStartsInAutomaticTransparentMode) {
  TBitmap bitmap;
  // A color set beforehand must not survive the load.
  bitmap.SetTransparentColor(kBlue);
  Load(bitmap, BuildBmp({}));
  EXPECT_EQ(bitmap.TransparentMode(), TTransparentMode::tmAuto);
  EXPECT_EQ(bitmap.TransparentColor(), clBlack);  // bottom-left: index 0
}

// Uncompressed rows of the bitmap's own format are copied whole; every pixel must still land
// where a pixel-by-pixel read puts it, whatever the width's tail and the row order. Padding
// bytes in the file are 0xA5 and must reach no pixel.
TEST(BmpReader, UncompressedRowsLandWhereTheFileHasThem) {
  // Seeded once outside the loops, so the combinations get different pixels but each run repeats
  // them.
  std::uint32_t state = 99;
  for (const int bits : {1, 4, 8, 24, 32}) {
    for (const int width : {1, 2, 3, 5, 7, 9, 13}) {
      for (const bool topDown : {false, true}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, width " << width
                                        << (topDown ? ", top-down" : ", bottom-up"));
        constexpr int kRows = 3;
        // Full tables are needed because the pixels are random: an index without an entry would
        // make the load fail.
        const int colors = bits <= 8 ? 1 << bits : 0;
        // Rows are padded to a multiple of four bytes. Five pixels at 24 bits are 120 bits: 15
        // used bytes in a row of 16.
        const auto rowBytes = static_cast<std::size_t>((width * bits + 31) / 32 * 4);
        const auto usedBytes = static_cast<std::size_t>((width * bits + 7) / 8);
        TBmpSpec spec;
        spec.Bits = static_cast<std::uint16_t>(bits);
        spec.Width = width;
        spec.Height = topDown ? -kRows : kRows;
        spec.ColorsUsed = static_cast<std::uint32_t>(colors);
        spec.Table.clear();
        for (int i = 0; i < colors; ++i) {
          const auto level = static_cast<std::uint8_t>(i);
          // Red rises and green falls with the index, so each entry has its own color and a wrong
          // index shows up in the canvas check.
          spec.Table.push_back({level, static_cast<std::uint8_t>(255 - level), 17, 0});
        }
        spec.Pixels.assign(rowBytes * kRows, 0xA5);
        for (std::size_t r = 0; r < kRows; ++r) {
          for (std::size_t i = 0; i < usedBytes; ++i) {
            spec.Pixels[r * rowBytes + i] = NextRandom(state);
          }
        }
        TBitmap bitmap;
        Load(bitmap, BuildBmp(spec));
        ASSERT_EQ(bitmap.Width(), width);
        ASSERT_EQ(bitmap.Height(), kRows);
        EXPECT_EQ(PixelFormatBits(bitmap.PixelFormat()), bits);
        for (int y = 0; y < kRows; ++y) {
          // In a bottom-up file of three rows, picture row 0 is file row 2.
          const auto fileRow = static_cast<std::size_t>(topDown ? y : kRows - 1 - y);
          const std::uint8_t* expected = spec.Pixels.data() + fileRow * rowBytes;
          for (int x = 0; x < width; ++x) {
            const std::uint32_t value = PixelValue(expected, x, bits);
            // The stored value is compared whole, including the fourth byte at 32 bits, which the
            // color comparison below leaves out.
            ASSERT_EQ(PixelValue(bitmap.ScanLine(y), x, bits), value) << x << ", " << y;
            const TColor color = bits <= 8
                                     ? RGBColor(spec.Table[value].peRed, spec.Table[value].peGreen,
                                                spec.Table[value].peBlue)
                                     : RGBColor(static_cast<std::uint8_t>(value >> 16),
                                                static_cast<std::uint8_t>(value >> 8),
                                                static_cast<std::uint8_t>(value));
            ASSERT_EQ(bitmap.Canvas().Pixel(x, y), color) << x << ", " << y;
          }
        }
      }
    }
  }
}

// A table smaller than 2^bits is checked against every pixel, but the bits after the last
// pixel of a row are padding and may hold anything.
TEST(BmpReader, MissingColorCheckLooksAtPixelsOnly) {
  struct TCase {
    const char* Name;
    std::uint16_t Bits;
    std::int32_t Width;
    std::size_t Colors;
    std::vector<std::uint8_t> Row;  // one row, padded
    bool Loads;
  };
  for (const TCase& c : {
           // At 1 bit and width 3 the top three bits are pixels. 0x1F is 000 11111 and loads with
           // a single color; 0x20 is 001 00000, so its third pixel asks for index 1 and is
           // refused.
           TCase{"1 bit, one color, padding bits set", 1, 3, 1, {0x1F, 0xFF, 0xFF, 0xFF}, true},
           TCase{"1 bit, one color, last pixel set", 1, 3, 1, {0x20, 0, 0, 0}, false},
           TCase{"1 bit, one color, pixel in the second byte", 1, 9, 1, {0, 0x80, 0, 0}, false},
           TCase{"4 bits, padding nibble past the table", 4, 3, 2, {0x01, 0x0F, 0xFF, 0xFF}, true},
           TCase{"4 bits, odd last pixel past the table", 4, 3, 2, {0x01, 0x20, 0, 0}, false},
           TCase{"4 bits, low nibble past the table", 4, 2, 2, {0x02, 0, 0, 0}, false},
           TCase{"8 bits, padding bytes past the table", 8, 1, 3, {2, 0xFF, 0xFF, 0xFF}, true},
           TCase{"8 bits, pixel past the table", 8, 3, 3, {0, 1, 3, 0}, false},
       }) {
    SCOPED_TRACE(c.Name);
    TBmpSpec spec;
    spec.Bits = c.Bits;
    spec.Width = c.Width;
    spec.Height = 1;
    spec.ColorsUsed = static_cast<std::uint32_t>(c.Colors);
    spec.Table.assign(c.Colors, TPaletteEntry{1, 2, 3, 0});
    spec.Pixels = c.Row;
    TBitmap bitmap;
    if (c.Loads) {
      EXPECT_NO_THROW(Load(bitmap, BuildBmp(spec)));
      EXPECT_EQ(bitmap.Width(), c.Width);
      continue;
    }
    try {
      Load(bitmap, BuildBmp(spec));
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& error) {
      // The full message is compared, so a refusal for some other reason does not pass as a
      // working color check.
      EXPECT_STREQ(error.what(), "Bitmap image is not valid: a pixel refers to a missing color");
    }
    EXPECT_TRUE(bitmap.Empty());
  }
}

// A 54-byte file claiming two billion rows of zero width has no pixels: it loads at once as
// an empty bitmap instead of walking every row in each load, save and conversion.
TEST(BmpReader, PictureWithoutPixelsIsEmpty) {
  for (const auto& [width, height] : {std::pair{0, 0x7FFFFFFF}, std::pair{0, -0x7FFFFFFF},
                                      std::pair{0x7FFFFFFF, 0}, std::pair{5, 0}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    TBmpSpec spec;
    spec.Bits = 24;
    spec.Width = width;
    spec.Height = height;
    spec.ColorsUsed = 0;
    spec.Table.clear();
    spec.Pixels.clear();
    TBitmap bitmap;
    // Starting from 2 by 2 shows that the empty picture replaces the old one instead of being
    // ignored.
    bitmap.SetSize(2, 2);
    Load(bitmap, BuildBmp(spec));
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_EQ(bitmap.RowBytes(), 0);
    TMemoryStream saved;
    bitmap.SaveToStream(saved);
    // 54 bytes are the two headers alone, 14 + 40.
    EXPECT_EQ(saved.Size(), 54);
  }
}

// Streams over memory are read in place and any other stream through Read; all give the
// same picture and leave the position after the file.
TEST(BmpReader, EveryKindOfStreamLoadsTheSame) {
  TBmpSpec spec;
  spec.Bits = 24;
  spec.Width = 3;
  // Top-down, so row 1 of the bitmap is the second stored row. Each row has nine pixel bytes and
  // three of padding.
  spec.Height = -2;
  spec.ColorsUsed = 0;
  spec.Table.clear();
  spec.Pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
  const std::vector<std::uint8_t> file = BuildBmp(spec);
  std::vector<std::uint8_t> bytes = {9, 9};
  bytes.insert(bytes.end(), file.begin(), file.end());
  bytes.push_back(7);
  // The file is 54 + 24 bytes and starts at 2, so reading ends at 80 of 81; a reader that took the
  // trailing byte as well would be one too far.
  const auto expectedEnd = static_cast<std::int64_t>(2 + file.size());

  TBytesStream view(bytes);
  view.SetPosition(2);
  TBitmap fromView;
  fromView.LoadFromStream(view);
  EXPECT_EQ(view.Position(), expectedEnd);
  EXPECT_EQ(Row(fromView, 1),
            (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0}));

  TMemoryStream memory(bytes);
  memory.SetPosition(2);
  TBitmap fromMemory;
  fromMemory.LoadFromStream(memory);
  EXPECT_EQ(memory.Position(), expectedEnd);

  TTrickleStream trickle(bytes);
  trickle.SetPosition(2);
  TBitmap fromTrickle;
  fromTrickle.LoadFromStream(trickle);
  EXPECT_EQ(trickle.Position(), expectedEnd);

  for (TBitmap* other : {&fromMemory, &fromTrickle}) {
    for (int y = 0; y < 2; ++y) EXPECT_EQ(Row(*other, y), Row(fromView, y));
  }
}

TEST(BmpWriter, RoundTripsEveryFormat) {
  struct TCase {
    TPixelFormat Format;
    std::uint16_t Bits;
    std::uint32_t Compression;
    std::uint32_t PixelOffset;
  };
  // The picture has four colors, which gives the 4-bit and 8-bit tables four entries each. Both
  // 15-bit and 16-bit pixels are written as 16 bits; the 5-6-5 layout needs compression 3 and 12
  // bytes of masks to be told apart from 5-5-5.
  for (const TCase& c : {TCase{TPixelFormat::pf1bit, 1, 0, 14 + 40 + 2 * 4},
                         TCase{TPixelFormat::pf4bit, 4, 0, 14 + 40 + 4 * 4},
                         TCase{TPixelFormat::pf8bit, 8, 0, 14 + 40 + 4 * 4},
                         TCase{TPixelFormat::pf15bit, 16, 0, 14 + 40},
                         TCase{TPixelFormat::pf16bit, 16, 3, 14 + 40 + 12},
                         TCase{TPixelFormat::pf24bit, 24, 0, 14 + 40},
                         TCase{TPixelFormat::pf32bit, 32, 0, 14 + 40}}) {
    SCOPED_TRACE(c.Bits);
    TBitmap bitmap;
    bitmap.SetSize(3, 2);
    bitmap.Canvas().SetPixel(0, 0, kRed);
    bitmap.Canvas().SetPixel(2, 1, c.Format == TPixelFormat::pf1bit ? kRed : kBlue);
    bitmap.Canvas().SetPixel(1, 1, RGBColor(10, 200, 30));
    // Converting before saving means the loaded copy is compared with the converted bitmap, so
    // colors lost in the reduction do not matter.
    bitmap.SetPixelFormat(c.Format);

    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    const std::vector<std::uint8_t>& file = stream.Bytes();
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(GetU32(file, 2), file.size());
    EXPECT_EQ(GetU32(file, 10), c.PixelOffset);
    EXPECT_EQ(GetU32(file, 14), 40u);
    EXPECT_EQ(GetU32(file, 22), 2u);  // positive height: bottom-up
    EXPECT_EQ(file[28], c.Bits);
    EXPECT_EQ(GetU32(file, 30), c.Compression);
    // Formats without a color table must write zero here.
    EXPECT_EQ(GetU32(file, 46), bitmap.ColorTable().size());
    if (c.Compression == 3) {
      EXPECT_EQ(GetU32(file, 54), 0xF800u);
      EXPECT_EQ(GetU32(file, 58), 0x07E0u);
      EXPECT_EQ(GetU32(file, 62), 0x001Fu);
    }

    TBitmap loaded;
    // Saving leaves the position at the end, so the stream has to be rewound before loading.
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.PixelFormat(), c.Format);
    EXPECT_EQ(loaded.ColorTable(), bitmap.ColorTable());
    for (int y = 0; y < 2; ++y) EXPECT_EQ(Row(loaded, y), Row(bitmap, y));
  }
}

// Rows go straight into a memory stream's memory at its position, or in blocks into any
// other stream; the bytes are the same, row padding is zero, and a memory stream keeps what
// lies before and beyond the file.
TEST(BmpWriter, EveryKindOfStreamGetsTheSameBytes) {
  for (const TPixelFormat format :
       {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf16bit,
        TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    SCOPED_TRACE(PixelFormatBits(format));
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(5, 3);
    bitmap.Canvas().SetPixel(4, 0, kRed);
    bitmap.Canvas().SetPixel(0, 2, kBlue);

    TMemoryStream fresh;
    bitmap.SaveToStream(fresh);
    const std::vector<std::uint8_t>& file = fresh.Bytes();
    EXPECT_EQ(fresh.Position(), fresh.Size());

    TTrickleStream trickle;
    bitmap.SaveToStream(trickle);
    EXPECT_EQ(trickle.Bytes(), file);

    // Ten bytes more than the file: four before it and six after it must keep their 0xEE.
    const std::vector<std::uint8_t> surrounding(file.size() + 10, 0xEE);
    TMemoryStream inside(surrounding);
    inside.SetPosition(4);
    bitmap.SaveToStream(inside);
    EXPECT_EQ(inside.Position(), static_cast<std::int64_t>(4 + file.size()));
    ASSERT_EQ(inside.Size(), static_cast<std::int64_t>(surrounding.size()));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), inside.Bytes().begin() + 4));
    EXPECT_EQ(inside.Bytes()[3], 0xEE);
    EXPECT_EQ(inside.Bytes()[4 + file.size()], 0xEE);

    const std::size_t offset = GetU32(file, 10);
    // Derived from the file itself, as what follows the pixel offset is three equal rows. At 24
    // bits, five pixels use 15 bytes of 16, which leaves one byte to check.
    const std::size_t fileRowBytes = (file.size() - offset) / 3;
    const auto usedBytes = static_cast<std::size_t>((5 * PixelFormatBits(format) + 7) / 8);
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t i = usedBytes; i < fileRowBytes; ++i) {
        EXPECT_EQ(file[offset + r * fileRowBytes + i], 0) << "row " << r << " byte " << i;
      }
    }
  }
}

TEST(BmpWriter, EmptyBitmapRoundTripsAsEmpty) {
  TBitmap bitmap;
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  EXPECT_EQ(stream.Size(), 54);
  stream.SetPosition(0);
  TBitmap loaded;
  loaded.SetSize(2, 2);
  loaded.LoadFromStream(stream);
  EXPECT_TRUE(loaded.Empty());
}

TEST(BmpWriter, SaveToFileAndLoadFromFile) {
  // An array rather than a pointer to the literal, because mkstemp writes the generated name over
  // the X characters.
  char name[] = "/tmp/tolvo-bmp-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // mkstemp is used just to reserve a name; the bitmap opens the file by that name.
  close(fd);
  TBitmap bitmap;
  bitmap.SetSize(4, 4);
  bitmap.Canvas().SetPixel(3, 3, kGreen);
  bitmap.SaveToFile(name);
  TBitmap loaded;
  loaded.LoadFromFile(name);
  // Removed before the expectations, so a mismatch leaves no file behind.
  std::remove(name);
  EXPECT_EQ(loaded.Canvas().Pixel(3, 3), kGreen);
  // Pixels never drawn on are white in a freshly sized bitmap.
  EXPECT_EQ(loaded.Canvas().Pixel(0, 0), clWhite);
}

}  // namespace

}  // namespace tolvo

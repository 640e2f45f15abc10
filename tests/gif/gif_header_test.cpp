/*
 * Exercises reading, writing and assigning the GIF header through the TGIFImage that owns it. Byte
 * strings from GifBuilder are loaded by ReadHeader, and the results are checked on the image: its
 * size, global color table and screen descriptor. In the other direction, images are built in
 * memory and WrittenHeader returns the bytes their header produces. The written signature and
 * packed byte depend on the frames as well as on the header, so the writing tests add a frame
 * first, except where its absence is the point.
 */
#include "gif/gif_header.h"

#include <gtest/gtest.h>

#include "gif/gif_image.h"
#include "gif_test_helpers.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

// Reads only the header from the bytes.
std::string ReadHeader(TGIFImage& image, const std::vector<std::uint8_t>& bytes) {
  // Gives the error text, or an empty string when the load succeeds, so one comparison covers both
  // outcomes.
  TMemoryStream stream(bytes);
  return ErrorOf([&] { image.Header().LoadFromStream(stream); });
}

std::vector<std::uint8_t> WrittenHeader(TGIFImage& image) {
  TMemoryStream stream;
  image.Header().SaveToStream(stream);
  return stream.TakeBytes();
}

}  // namespace

TEST(GifHeader, SignatureIsFoundAtStartOrAfterFourBytes) {
  struct Case {
    std::string prefix;
    std::string signature;
    std::string error;
  };
  // Only the letters GIF count, in either case; the version characters are not checked, so
  // "GIF99z" passes. A prefix is skipped when it is exactly four bytes long; one, three or five
  // bytes leave the signature at an offset that is not tried.
  const std::vector<Case> cases{
      {"", "GIF89a", ""},
      {"", "gif89a", ""},
      {"", "GiF87a", ""},
      {"", "GIF99z", ""},
      {"abcd", "GIF89a", ""},
      {"abcd", "gif87a", ""},
      {"a", "GIF89a", "Invalid GIF signature"},
      {"abc", "GIF89a", "Invalid GIF signature"},
      {"abcde", "GIF89a", "Invalid GIF signature"},
      {"", "GIT89a", "Invalid GIF signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + c.signature);
    TGIFImage image;
    const auto bytes = GifBuilder().Text(c.prefix).Text(c.signature).Screen(3, 4).Bytes();
    ASSERT_EQ(ReadHeader(image, bytes), c.error);
    if (c.error.empty()) {
      // The right size shows that the descriptor is read directly after the signature, with or
      // without the prefix.
      EXPECT_EQ(image.Width(), 3);
      EXPECT_EQ(image.Height(), 4);
    }
  }
}

TEST(GifHeader, ShortStreamsRaisePrematureEnd) {
  // 25 bytes in all: 6 for the signature and version, 7 for the descriptor and 12 for the table.
  // In 0x81 the high bit announces the table and the low bits hold 1, which means 2 << 1 = 4
  // entries of 3 bytes.
  const auto full = GifBuilder().Header().Screen(1, 1, 0x81).GlobalTable(4).Bytes();
  // Cut inside the signature, the descriptor and the global table.
  for (std::size_t size : {0u, 5u, 6u, 12u, 13u, 24u}) {
    SCOPED_TRACE(size);
    TGIFImage image;
    EXPECT_EQ(ReadHeader(image, {full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)}),
              "Premature end of data");
  }
  TGIFImage image;
  EXPECT_EQ(ReadHeader(image, full), "");
  EXPECT_EQ(image.GlobalColorTable().EntryCount(), 4);
}

TEST(GifHeader, GlobalTableOnlyWhenFlagged) {
  TGIFImage image;
  // Size bits set, table flag clear: no table is read.
  ASSERT_EQ(ReadHeader(image, GifBuilder().Header().Screen(1, 1, 0x77).Bytes()), "");
  // Size bits of 7 would otherwise call for 256 entries, and the stream ends before them.
  EXPECT_EQ(image.GlobalColorTable().EntryCount(), 0);

  // 0x82 has the table flag and size bits 2, so 2 << 2 = 8 entries follow. The same image is
  // loaded again and takes on the new header.
  ASSERT_EQ(
      ReadHeader(image, GifBuilder().Header().Screen(1, 1, 0x82, 5, 49).GlobalTable(8).Bytes()),
      "");
  EXPECT_EQ(image.GlobalColorTable().EntryCount(), 8);
  // The builder's entry i is (i, 2i, 3i), so a wrong index or swapped channels would show up here.
  EXPECT_EQ(image.GlobalColorTable().ColorAt(7), RGBColor(7, 14, 21));
  EXPECT_EQ(image.Header().ScreenDescriptor().BackgroundIndex(), 5);
  EXPECT_EQ(image.Header().ScreenDescriptor().AspectByte(), 49);
  // The background color is entry 5 of the global table, looked up through the descriptor's index.
  EXPECT_EQ(image.BackgroundColor(), RGBColor(5, 10, 15));
  // The sort flag of the file is not carried into the table.
  ASSERT_EQ(ReadHeader(image, GifBuilder().Header().Screen(1, 1, 0x88).GlobalTable(2).Bytes()), "");
  EXPECT_FALSE(image.GlobalColorTable().UsageSorted());
}

TEST(GifHeader, VersionWrittenIsWhatTheFramesNeed) {
  TGIFImage plain;
  AddFrameOfSize(plain, 1, 1);
  // A nonzero aspect byte raises RequiredVersion to 89a, yet the signature written stays at 87a
  // because the frame needs no more.
  plain.Header().ScreenDescriptor().SetAspectByte(49);
  auto bytes = WrittenHeader(plain);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
  EXPECT_EQ(plain.Header().RequiredVersion(), TGIFFormatVersion::fv89a);

  TGIFImage withControl;
  TGIFSubImage& frame = AddFrameOfSize(withControl, 1, 1);
  // A graphic control extension exists only from 89a on, so one on a single frame is enough to
  // change the signature.
  frame.FrameExtensions().Add(std::make_unique<TGIFGraphicControlExtension>(&frame));
  bytes = WrittenHeader(withControl);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
}

TEST(GifHeader, NoFramesMeansNoVersionAndNothingWritten) {
  TGIFImage image;
  TMemoryStream stream;
  // The version comes from the frames, so without any there is none to write. The error has to
  // come before the first byte, both for the header alone and for the whole image, or the stream
  // would keep a partial file.
  EXPECT_EQ(ErrorOf([&] { image.Header().SaveToStream(stream); }), "Unsupported GIF version");
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(ErrorOf([&] { image.SaveToStream(stream); }), "Unsupported GIF version");
  EXPECT_EQ(stream.Size(), 0);
}

TEST(GifHeader, PackedByteFollowsTheTables) {
  struct Case {
    int globalEntries;
    int localEntries;
    bool sorted;
    std::uint8_t packed;
    std::size_t tableBytes;
  };
  // From the high bit down, the packed byte holds the table flag, three resolution bits, the sort
  // flag and three size bits. For 3 global and 16 local entries that is 1 011 0 001 = 0xB1: 16 = 2
  // << 3 gives the resolution, and 3 rounded up to 4 = 2 << 1 gives the size.
  const std::vector<Case> cases{
      {3, 0, false, 0x91, 12},    // 3 entries written as 4
      {3, 16, false, 0xB1, 12},   // resolution from the local table, size from the global
      {0, 16, false, 0x33, 0},    // no global table: size field from the frames
      {0, 0, false, 0x77, 0},     // no table at all: (0 - 1) & 7 in both fields
      {256, 0, true, 0xFF, 768},  // sort flag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.globalEntries) + "/" + std::to_string(c.localEntries));
    TGIFImage image;
    TGIFSubImage& frame = AddFrameOfSize(image, 1, 1);
    for (int i = 0; i < c.globalEntries; ++i) image.GlobalColorTable().AppendColor(clWhite);
    for (int i = 0; i < c.localEntries; ++i) frame.LocalColorTable().AppendColor(clWhite);
    image.GlobalColorTable().SetUsageSorted(c.sorted);
    const auto bytes = WrittenHeader(image);
    ASSERT_EQ(bytes.size(), 13 + c.tableBytes);
    // Offset 10 follows the 6 signature bytes and the two 16-bit screen dimensions.
    EXPECT_EQ(bytes[10], c.packed);
    if (c.globalEntries == 3) {
      // The fourth entry is padding and must be black; the real entries are white, so a repeated
      // color would be noticed.
      EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 3, bytes.end()),
                std::vector<std::uint8_t>(3, 0));
    }
  }
}

TEST(GifHeader, AssignCopiesDescriptorAndTable) {
  TGIFImage source;
  ASSERT_EQ(
      ReadHeader(source, GifBuilder().Header().Screen(7, 9, 0x81, 2, 3).GlobalTable(4).Bytes()),
      "");
  TGIFImage copy;
  copy.Header().Assign(&source.Header());
  EXPECT_EQ(copy.Header().ScreenDescriptor().Bytes, source.Header().ScreenDescriptor().Bytes);
  EXPECT_EQ(copy.GlobalColorTable().EntryCount(), 4);

  TGIFImage fromTable;
  fromTable.Header().ScreenDescriptor().SetLogicalWidth(5);
  // Assigning just a table resets the descriptor, which is why the width of 5 set before is gone.
  fromTable.Header().Assign(&source.GlobalColorTable());
  EXPECT_EQ(fromTable.Width(), 0);
  EXPECT_EQ(fromTable.GlobalColorTable().EntryCount(), 4);

  // A whole image is neither a header nor a color table, so the conversion is refused.
  EXPECT_THROW(copy.Header().Assign(&source), EConvertError);
}

}  // namespace tolvo

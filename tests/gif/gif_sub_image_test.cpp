/*
 * Exercises one frame of a GIF image: its bounds and pixel buffer, its color table and extensions,
 * and the way it is read, written, cleared and copied. Most tests build a byte sequence with
 * GifBuilder, read it into a frame through FrameFixture and compare the frame, the stream position
 * and the collected warnings with values worked out by hand. The logical screen size is set before
 * a frame is read or added, because zero-size descriptors and the growing of the screen depend on
 * it. The writing tests look at raw bytes, so they also pin the bit layout of the descriptor
 * flags.
 */
#include "gif/gif_sub_image.h"

#include <gtest/gtest.h>

#include "gif/gif_image.h"
#include "gif_test_helpers.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The log is declared before the image, so it is destroyed after it. The handler installed by
// Attach holds a pointer to the log, and a warning raised while the image is torn down still finds
// it alive.
struct FrameFixture {
  WarningLog warnings;
  TGIFImage image;

  FrameFixture() { warnings.Attach(image); }

  // Reads one frame from the bytes (after the caller's screen setup) and adds it.
  TGIFSubImage& Read(const Bytes& bytes, std::string* error = nullptr,
                     std::int64_t* endPosition = nullptr) {
    auto frame = std::make_unique<TGIFSubImage>(&image);
    // The reference is taken before the pointer is moved away. The frame itself stays at the same
    // heap address, so callers can go on using it once the image holds it.
    TGIFSubImage& added = *frame;
    TMemoryStream stream(bytes);
    const std::string message = ErrorOf([&] { frame->LoadFromStream(stream); });
    // Without an error pointer the read is expected to succeed. With one, the message is handed to
    // the caller and the frame is added even though its load failed.
    if (error != nullptr)
      *error = message;
    else
      EXPECT_EQ(message, "");
    if (endPosition != nullptr) *endPosition = stream.Position();
    image.AddFrame(std::move(frame));
    return added;
  }

  Bytes Written(TGIFSubImage& frame) {
    TMemoryStream stream;
    frame.SaveToStream(stream);
    return stream.TakeBytes();
  }
};

}  // namespace

TEST(GifSubImage, NewFrameIsEmpty) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  EXPECT_TRUE(frame.IsEmpty());
  // The initializer sets only the first byte, the image separator. The other nine are zero, so
  // position, size and flags all start at zero.
  EXPECT_EQ(frame.FrameDescriptor().Bytes, (std::array<std::uint8_t, 10>{0x2C}));
  EXPECT_EQ(frame.PixelData(), nullptr);
  EXPECT_EQ(frame.PixelDataSize(), 0);
  // No display state yet, so the first rendering will build the mask.
  EXPECT_EQ(frame.DisplayState(), nullptr);
  EXPECT_FALSE(frame.HasTransparency());
  EXPECT_EQ(frame.ControlExtension(), nullptr);
  // Both color tables are empty here, and then the local one is the answer, not the global one.
  EXPECT_EQ(&frame.EffectiveColorMap(), &frame.LocalColorTable());
  EXPECT_EQ(ErrorOf([&] { frame.EnsurePixels(); }), "Image is empty");
}

TEST(GifSubImage, SizeChangeGivesNewZeroBuffer) {
  FrameFixture f;
  TGIFSubImage& frame = AddFrameOfSize(f.image, 10, 5);
  // The 10 x 5 frame has 50 pixels. The nonzero fill makes it visible whether a later call kept
  // the buffer or replaced it.
  std::fill_n(frame.PixelData(), 50, 7);
  frame.SetLeft(3);
  EXPECT_EQ(frame.PixelData()[0], 7) << "moving keeps the pixels";
  frame.SetWidth(20);
  ASSERT_EQ(frame.PixelDataSize(), 100);
  // Widening to 20 gives 20 x 5 = 100 pixels, all zero: the old sevens are not carried over. The
  // left edge stays 3, so the right edge becomes 3 + 20 = 23.
  EXPECT_EQ(FramePixels(frame), Bytes(100, 0));
  EXPECT_EQ(frame.BoundsRect(), Rect(3, 0, 23, 5));
}

TEST(GifSubImage, GrowingTheLogicalScreen) {
  struct Case {
    std::uint16_t screen;
    std::vector<std::string> warnings;
  };
  for (const Case& c :
       {Case{100,
             {"Image width too small for contained frames", "Image exceeds Logical Screen size"}},
        Case{0, {}}}) {
    SCOPED_TRACE(c.screen);
    FrameFixture f;
    f.image.Header().ScreenDescriptor().SetLogicalWidth(c.screen);
    f.image.Header().ScreenDescriptor().SetLogicalHeight(c.screen);
    // The frame spans columns 95 to 105. A 100 x 100 screen grows to width 105 and keeps its
    // height, since 10 rows fit. A 0 x 0 screen simply takes the extent 105 x 10, without a
    // warning.
    AddFrameOfSize(f.image, 10, 10, 95, 0);
    EXPECT_EQ(f.image.Width(), 105);
    EXPECT_EQ(f.image.Height(), c.screen == 0 ? 10 : 100);
    EXPECT_EQ(f.warnings.Messages, c.warnings);
  }
  FrameFixture f;
  f.image.Header().ScreenDescriptor().SetLogicalWidth(5);
  f.image.Header().ScreenDescriptor().SetLogicalHeight(5);
  // One pixel too many in both directions gives a warning for each dimension, but the message
  // about the screen size comes once, after both.
  AddFrameOfSize(f.image, 6, 6);
  EXPECT_EQ(f.warnings.Messages,
            (std::vector<std::string>{"Image width too small for contained frames",
                                      "Image height too small for contained frames",
                                      "Image exceeds Logical Screen size"}));
}

TEST(GifSubImage, ReadsDescriptorTableAndPixels) {
  FrameFixture f;
  f.image.Header().ScreenDescriptor().SetLogicalWidth(4);
  f.image.Header().ScreenDescriptor().SetLogicalHeight(4);
  const Bytes pixels{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::int64_t end = 0;
  // Flags 0xA3 are 0x80 for a local table, 0x20 for the sort bit and 3 in the low bits, which
  // means 2^(3+1) = 16 entries.
  const Bytes bytes =
      GifBuilder().Descriptor(1, 2, 4, 4, 0xA3).GlobalTable(16).Pixels(4, pixels).Bytes();
  TGIFSubImage& frame = f.Read(bytes, nullptr, &end);
  EXPECT_EQ(end, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(frame.Left(), 1);
  EXPECT_EQ(frame.Top(), 2);
  EXPECT_EQ(frame.LocalColorTable().EntryCount(), 16);
  EXPECT_FALSE(frame.LocalColorTable().UsageSorted()) << "the sort bit is not carried in";
  EXPECT_EQ(FramePixels(frame), pixels);
  // At (1, 2) a 4 x 4 frame reaches 5 x 6 on a 4 x 4 screen. Reading and adding it stays silent,
  // unlike setting the bounds on a frame of the image.
  EXPECT_TRUE(f.warnings.Messages.empty());
}

TEST(GifSubImage, InterlacedRowsLandInDisplayOrder) {
  // The heights bring in the four interlace passes step by step: 2 needs the last pass, 3 the
  // third, 5 the second, and with 9 and 17 the first pass has two and three rows.
  for (int height : {1, 2, 3, 5, 9, 17}) {
    SCOPED_TRACE(height);
    FrameFixture f;
    Bytes pixels;
    // Each row starts with its own number, so a misplaced row shows up in the comparison. The
    // largest, 16, needs the 5-bit code size used below.
    for (int y = 0; y < height; ++y) pixels.insert(pixels.end(), {static_cast<std::uint8_t>(y), 0});
    const Bytes bytes = GifBuilder()
                            .Descriptor(0, 0, 2, static_cast<std::uint16_t>(height), 0x40)
                            .Pixels(5, InterlaceRows(pixels, 2, height))
                            .Bytes();
    TGIFSubImage& frame = f.Read(bytes);
    EXPECT_TRUE(frame.RowsInterlaced());
    EXPECT_EQ(FramePixels(frame), pixels);
  }
}

TEST(GifSubImage, ZeroSizeDescriptorTakesTheScreenSize) {
  FrameFixture f;
  f.image.Header().ScreenDescriptor().SetLogicalWidth(100);
  f.image.Header().ScreenDescriptor().SetLogicalHeight(50);
  // Only the width is zero, yet the height of 20 is replaced too. With code size 2 the codes 4 and
  // 5 are clear and end, so the image data holds no pixel at all.
  TGIFSubImage& frame = f.Read(GifBuilder().Descriptor(0, 0, 0, 20).Codes(2, {4, 5}).Bytes());
  EXPECT_EQ(frame.Width(), 100);
  EXPECT_EQ(frame.Height(), 50);
  EXPECT_EQ(frame.PixelDataSize(), 5000);
  // Counts this one message instead of comparing the whole list, so other warnings about the empty
  // data do not matter here.
  EXPECT_EQ(std::count(f.warnings.Messages.begin(), f.warnings.Messages.end(),
                       "Image exceeds Logical Screen size"),
            1);
}

TEST(GifSubImage, ShortPixelDataKeepsTheFillValue) {
  FrameFixture f;
  // 4 x 4 with 5 pixels before the end code; the transparent index 3 fills the rest.
  const Bytes bytes = GifBuilder()
                          .GraphicControl(0x01, 0, 3)
                          .Descriptor(0, 0, 4, 4)
                          .Pixels(2, {1, 1, 2, 2, 1})
                          .Bytes();
  TGIFSubImage& frame = f.Read(bytes);
  EXPECT_TRUE(frame.HasTransparency());
  // Five decoded pixels are followed by 16 - 5 = 11 of the transparent index.
  EXPECT_EQ(FramePixels(frame), (Bytes{1, 1, 2, 2, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
}

TEST(GifSubImage, StopsBeforeTrailerOrAtTheEnd) {
  struct Case {
    std::string name;
    Bytes bytes;
    int extensions;
    std::int64_t end;
  };
  // The comment takes 5 bytes: introducer, label, length 1, the letter and the terminator. An end
  // of 5 therefore shows that a following trailer or zero byte is left unread for the caller.
  const std::vector<Case> cases{
      {"trailer after extensions", GifBuilder().Comment({"x"}).Trailer().Bytes(), 1, 5},
      {"zero after extensions", GifBuilder().Comment({"x"}).Raw({0}).Bytes(), 1, 5},
      {"end of stream", GifBuilder().Comment({"x"}).Bytes(), 1, 5},
      {"nothing at all", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameFixture f;
    std::int64_t end = -1;
    TGIFSubImage& frame = f.Read(c.bytes, nullptr, &end);
    EXPECT_TRUE(frame.IsEmpty());
    EXPECT_EQ(frame.FrameExtensions().Count(), c.extensions);
    EXPECT_EQ(end, c.end);
  }
}

TEST(GifSubImage, ShortDescriptorOrTableRaises) {
  const Bytes full =
      GifBuilder().Descriptor(0, 0, 1, 1, 0x83).GlobalTable(16).Pixels(4, {0}).Bytes();
  // The descriptor has 10 bytes and the table 16 x 3 = 48. The sizes cut after the separator, one
  // byte before the end of the descriptor, right before the table, and one byte before the table's
  // end at 58.
  for (std::size_t size : {1u, 9u, 10u, 57u}) {
    SCOPED_TRACE(size);
    FrameFixture f;
    std::string error;
    f.Read(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)), &error);
    EXPECT_EQ(error, "Premature end of data");
  }
}

TEST(GifSubImage, PrepareDescriptorMatchesTheTableWritten) {
  struct Case {
    int entries;
    bool sorted;
    bool interlaced;
    std::uint8_t flagsBefore;
    std::uint8_t flags;
    std::size_t tableBytes;
  };
  // Five colors are padded to 8, so the size bits are 2 and the table takes 8 x 3 = 24 bytes: 0x80
  // + 2 = 0x82, and with interlace 0x40 and sort 0x20 it is 0xE2. For 256 colors the size bits are
  // 7, and the reserved bits 0x18 survive: 0x80 + 0x18 + 7 = 0x9F.
  const std::vector<Case> cases{
      {5, false, false, 0x00, 0x82, 24},
      {5, true, true, 0x00, 0xE2, 24},
      {0, false, true, 0xBF, 0x58, 0},  // keeps interlace and reserved bits only
      {256, false, false, 0x18, 0x9F, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    FrameFixture f;
    // The table bit is masked off because the builder adds no local table here. With the bit set,
    // the reader would take the image data for colors.
    TGIFSubImage& frame =
        f.Read(GifBuilder().Descriptor(0, 0, 2, 1, c.flagsBefore & 0x7F).Pixels(2, {0, 0}).Bytes());
    for (int i = 0; i < c.entries; ++i) frame.LocalColorTable().AppendColor(RGBColor(1, 1, 1));
    frame.LocalColorTable().SetUsageSorted(c.sorted);
    frame.SetRowsInterlaced(c.interlaced);
    // Without local colors, one global color gives the frame a nonempty color map to be written
    // with.
    if (c.entries == 0) {
      f.image.GlobalColorTable().AppendColor(clWhite);
    }
    const Bytes written = f.Written(frame);
    // Strictly greater, because image data has to follow the descriptor and the table.
    ASSERT_GT(written.size(), 10 + c.tableBytes);
    EXPECT_EQ(written[9], c.flags);
    const Bytes table(written.begin() + 10,
                      written.begin() + 10 + static_cast<std::ptrdiff_t>(c.tableBytes));
    if (c.entries == 5) {
      EXPECT_EQ(Bytes(table.end() - 9, table.end()), Bytes(9, 0)) << "three black padding entries";
    }
  }
}

// A damaged file may have another byte where the frame's separator belongs; the frame is
// read from it all the same, and written with the separator, or no reader would find it.
TEST(GifSubImage, WrittenWithTheSeparatorWhateverWasRead) {
  FrameFixture f;
  Bytes damaged = GifBuilder().Descriptor(0, 0, 2, 1, 0).Pixels(2, {0, 0}).Bytes();
  damaged[0] = 0xFF;
  TGIFSubImage& frame = f.Read(damaged);
  ASSERT_EQ(frame.Width(), 2);
  f.image.GlobalColorTable().AppendColor(clWhite);
  const Bytes written = f.Written(frame);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0], 0x2C);
}

TEST(GifSubImage, EmptyFrameWritesOnlyItsExtensions) {
  FrameFixture f;
  TGIFSubImage frame(&f.image);
  frame.FrameExtensions().Add(std::make_unique<TGIFCommentExtension>(&frame));
  // A comment without lines is just introducer, label and terminator. No separator or descriptor
  // follows, since the frame has no pixels.
  EXPECT_EQ(f.Written(frame), (Bytes{0x21, 0xFE, 0x00}));
}

TEST(GifSubImage, RequiredVersion) {
  FrameFixture f;
  TGIFSubImage frame(&f.image);
  frame.LocalColorTable().AppendColor(clWhite);
  EXPECT_EQ(frame.RequiredVersion(), TGIFFormatVersion::fv87a);
  frame.FrameExtensions().Add(std::make_unique<TGIFGraphicControlExtension>(&frame));
  EXPECT_EQ(frame.RequiredVersion(), TGIFFormatVersion::fv89a);
  // A second frame is needed, because the first already requires 89a through its extension and
  // would hide the effect of the sort flag.
  TGIFSubImage sorted(&f.image);
  sorted.LocalColorTable().AppendColor(clWhite);
  sorted.LocalColorTable().SetUsageSorted(true);
  EXPECT_EQ(sorted.RequiredVersion(), TGIFFormatVersion::fv89a);
}

TEST(GifSubImage, EffectiveColorMapPrefersANonEmptyLocalTable) {
  FrameFixture f;
  TGIFSubImage frame(&f.image);
  f.image.GlobalColorTable().AppendColor(clWhite);
  // Addresses are compared, so the test tells which table is returned and not merely which colors
  // it holds.
  EXPECT_EQ(&frame.EffectiveColorMap(), &f.image.GlobalColorTable());
  frame.LocalColorTable().AppendColor(clBlack);
  EXPECT_EQ(&frame.EffectiveColorMap(), &frame.LocalColorTable());
}

TEST(GifSubImage, ClearFrameKeepsPlaceAndFlags) {
  FrameFixture f;
  TGIFSubImage& frame = f.Read(
      GifBuilder().GraphicControl(1).Descriptor(3, 4, 2, 2, 0x40).Pixels(2, {0, 1, 1, 0}).Bytes());
  frame.ClearFrame();
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(frame.Left(), 3);
  EXPECT_EQ(frame.Top(), 4);
  EXPECT_EQ(frame.Width(), 0);
  EXPECT_TRUE(frame.RowsInterlaced());
  EXPECT_EQ(frame.FrameExtensions().Count(), 0);
  EXPECT_FALSE(frame.HasTransparency());
  EXPECT_EQ(frame.ControlExtension(), nullptr);
}

// A frame reaching past the screen must not grow it (or warn) when it is emptied or freed.
TEST(GifSubImage, ClearingAnOversizedFrameLeavesTheScreenAlone) {
  FrameFixture f;
  f.image.Header().ScreenDescriptor().SetLogicalWidth(2);
  f.image.Header().ScreenDescriptor().SetLogicalHeight(2);
  TGIFSubImage& frame = f.Read(GifBuilder().Descriptor(0, 0, 9, 9).Pixels(2, Bytes(81, 1)).Bytes());
  // Reading the 9 x 9 frame onto the 2 x 2 screen gives no warning, so any message found at the
  // end comes from clearing or deleting.
  ASSERT_TRUE(f.warnings.Messages.empty());
  frame.ClearFrame();
  // Deleting frees the frame, so the reference must not be used from here on.
  f.image.Images().Delete(0);
  EXPECT_EQ(f.image.Width(), 2);
  EXPECT_TRUE(f.warnings.Messages.empty());
}

TEST(GifSubImage, PixelMemoryIsLimited) {
  FrameFixture f;
  TGIFSubImage frame(&f.image);
  // 65535 x 65535 is far above the per-frame limit.
  EXPECT_THROW(frame.SetFrameBounds(0, 0, 0xFFFF, 0xFFFF), EOutOfMemory);
  EXPECT_EQ(frame.PixelData(), nullptr);

  f.image.MaxImagePixels = 1000;
  TGIFSubImage first(&f.image);
  first.SetFrameBounds(0, 0, 30, 30);
  TGIFSubImage second(&f.image);
  // The first frame holds 900 pixels, and 400 more would exceed the 1000 allowed for the image.
  // Frames count as soon as they hold pixels, although neither was added to the image.
  EXPECT_THROW(second.SetFrameBounds(0, 0, 20, 20), EOutOfMemory);
  first.ReleasePixels();
  // The refused frame has kept its 20 x 20 bounds, so it can allocate its 400 pixels once the
  // first frame has given up its share.
  EXPECT_NO_THROW(second.AllocatePixels());
  EXPECT_EQ(second.PixelDataSize(), 400);
}

TEST(GifSubImage, CopyIsDeepAndOwnsNewExtensions) {
  FrameFixture f;
  TGIFSubImage& source = f.Read(GifBuilder()
                                    .GraphicControl(0x05, 10, 1)
                                    .Comment({"note"})
                                    .Descriptor(1, 1, 2, 2, 0x81)
                                    .GlobalTable(4)
                                    .Pixels(2, {0, 1, 2, 3})
                                    .Bytes());
  TGIFImage other;
  TGIFSubImage copy(&other);
  copy.Assign(&source);
  EXPECT_EQ(copy.FrameDescriptor().Bytes, source.FrameDescriptor().Bytes);
  EXPECT_EQ(FramePixels(copy), FramePixels(source));
  EXPECT_EQ(copy.LocalColorTable().EntryCount(), 4);
  ASSERT_EQ(copy.FrameExtensions().Count(), 2);
  EXPECT_NE(&copy.FrameExtensions().Extensions(0), &source.FrameExtensions().Extensions(0));
  // The copied extensions must point to the frame that now holds them, not to the source, which
  // belongs to another image.
  EXPECT_EQ(copy.FrameExtensions().Extensions(0).OwnerFrame(), &copy);
  ASSERT_NE(copy.ControlExtension(), nullptr);
  EXPECT_TRUE(copy.HasTransparency());
  EXPECT_EQ(copy.ControlExtension()->TransparentIndex(), 1);

  // Assigning a frame to itself must leave it whole; clearing the target before copying would lose
  // the extensions.
  copy.Assign(&copy);
  EXPECT_EQ(copy.FrameExtensions().Count(), 2);
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.FrameExtensions().Count(), 0);

  // A header is neither a frame nor a graphic, so the assignment is refused with a conversion
  // error.
  EXPECT_THROW(copy.Assign(&other.Header()), EConvertError);
}

// A frame without pixels (extensions after the last image) keeps its extensions when copied.
TEST(GifSubImage, CopyOfAnEmptyFrameKeepsItsExtensions) {
  FrameFixture f;
  TGIFSubImage& source = f.Read(GifBuilder().Comment({"after the last image"}).Trailer().Bytes());
  ASSERT_TRUE(source.IsEmpty());
  TGIFSubImage copy(&f.image);
  copy.Assign(&source);
  ASSERT_EQ(copy.FrameExtensions().Count(), 1);
  // The cast to a reference throws if the copy has another extension type, so the type is checked
  // along with the text.
  EXPECT_EQ(
      dynamic_cast<TGIFCommentExtension&>(copy.FrameExtensions().Extensions(0)).CommentLines(),
      std::vector<std::string>{"after the last image"});
}

TEST(GifSubImage, AssigningAnEmptyGraphicClearsTheFrame) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  frame.SetFrameBounds(0, 0, 2, 2);
  TGIFImage graphic;
  // An image without frames counts as an empty graphic and clears the frame, size included, just
  // as a null source does.
  frame.Assign(&graphic);
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(frame.Width(), 0);
}

}  // namespace tolvo

// Reading and writing the block sequence: padding, junk, missing trailer, trailing
// extensions, failures inside a frame.
#include <gtest/gtest.h>

#include <map>

#include "gif/gif_image.h"
#include "gif_test_helpers.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Image block without a color table of its own, so its pixels point into the global table that
// Screen() supplies. All four pixels carry the same value, so a test can tell from a single pixel
// which frame it is looking at.
Bytes Frame(std::uint8_t value) {
  return GifBuilder().Descriptor(0, 0, 2, 2).Pixels(2, Bytes(4, value)).Bytes();
}

// Header, screen descriptor and a global table of four entries: 6 + 7 + 12 = 25 bytes, the count
// SavedLayout compares. Four entries cover the pixel values 1 to 3 that the tests pass to Frame.
Bytes Screen() { return GifBuilder().ScreenWithTable(2, 2, 1).Bytes(); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What one load left behind. Frames and EndPosition are filled in after a failed load too, so
// tests can check which frames survive an error and where the stream ends up.
struct LoadResult {
  std::string Error;
  std::vector<std::string> Warnings;
  int Frames = 0;
  std::int64_t EndPosition = 0;
};

// Loads from offset start and turns an exception into its message, so an empty Error means
// success. The image belongs to the caller, who can go on to inspect or reload it.
LoadResult Load(TGIFImage& image, const Bytes& bytes, std::int64_t start = 0) {
  LoadResult result;
  WarningLog log;
  log.Attach(image);
  TMemoryStream stream(bytes);
  stream.SetPosition(start);
  result.Error = ErrorOf([&] { image.LoadFromStream(stream); });
  // The log is local while the image outlives this call, so the handler has to go before the log
  // does.
  image.OnCodecWarning = nullptr;
  result.Warnings = log.Messages;
  result.Frames = image.Images().Count();
  result.EndPosition = stream.Position();
  return result;
}

}  // namespace

// None of these layouts is an error: each loads with an empty Error, and only the junk block
// leaves warnings. Frame count and end position show how far the reader went.
TEST(GifBlockStream, ToleratedLayouts) {
  struct Case {
    std::string name;
    Bytes bytes;
    int frames;
    std::vector<std::string> warnings;
    std::int64_t endPosition;  // -1: the end of the bytes
  };
  const Bytes trailer{0x3B};
  // Zero bytes between blocks are skipped silently, while 0x99 ends the reading: the frame behind
  // it is not loaded, and the stream is left on the junk byte itself. After a trailer the stream
  // stands one byte past 0x3B, with 1, 2, 3 still unread.
  const std::vector<Case> cases{
      {"plain", Concat({Screen(), Frame(1), Frame(2), trailer}), 2, {}, -1},
      {"no trailer", Concat({Screen(), Frame(1)}), 1, {}, -1},
      {"padding between frames",
       Concat({Screen(), Frame(1), {0, 0, 0}, Frame(2), trailer}),
       2,
       {},
       -1},
      {"padding before the trailer", Concat({Screen(), Frame(1), {0, 0}, trailer}), 1, {}, -1},
      {"no frames", Concat({Screen(), trailer}), 0, {}, -1},
      {"nothing after the screen", Screen(), 0, {}, -1},
      // The reader stops one byte before the junk, so the trailer check reads the frame's
      // last byte.
      {"junk block",
       Concat({Screen(), Frame(1), {0x99}, Frame(2)}),
       1,
       {"Unknown GIF block type", "Invalid Image trailer"},
       static_cast<std::int64_t>(Screen().size() + Frame(1).size())},
      {"data after the trailer",
       Concat({Screen(), Frame(1), trailer, {1, 2, 3}}),
       1,
       {},
       static_cast<std::int64_t>(Screen().size() + Frame(1).size() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage image;
    const LoadResult result = Load(image, c.bytes);
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(result.Frames, c.frames);
    EXPECT_EQ(result.Warnings, c.warnings);
    EXPECT_EQ(result.EndPosition,
              c.endPosition < 0 ? static_cast<std::int64_t>(c.bytes.size()) : c.endPosition);
  }
}

// Extensions are held by the frame that follows them. With no image after the comment, a frame
// without pixels is made to carry it, so the count is 2 for one picture.
TEST(GifBlockStream, ExtensionsAfterTheLastImageFormAnEmptyFrame) {
  const Bytes bytes = Concat({Screen(), Frame(1), GifBuilder().Comment({"bye"}).Trailer().Bytes()});
  TGIFImage image;
  ASSERT_EQ(Load(image, bytes).Error, "");
  ASSERT_EQ(image.Images().Count(), 2);
  const TGIFSubImage& last = image.Images().Frames(1);
  EXPECT_TRUE(last.IsEmpty());
  ASSERT_EQ(last.FrameExtensions().Count(), 1);

  // Written back in its place: after the first frame, before the trailer.
  const Bytes saved = SaveBytes(image);
  // Built by the same calls as the end of the input, so the comparison covers both the comment's
  // bytes and its place directly before the trailer.
  const Bytes tail = GifBuilder().Comment({"bye"}).Trailer().Bytes();
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(tail.size()), saved.end()), tail);
}

// Seven filler bytes come before the GIF and loading starts at 7, which tells a return to the
// starting point from a return to the beginning of the stream. The second frame is cut after 6
// bytes, inside its 10-byte descriptor, and leaves no partial frame in the image.
TEST(GifBlockStream, FailureInsideASecondFrameKeepsTheFirst) {
  const Bytes second = Frame(2);
  const Bytes bytes =
      Concat({Bytes(7, 0xAA), Screen(), Frame(1), Bytes(second.begin(), second.begin() + 6)});
  TGIFImage image;
  const LoadResult result = Load(image, bytes, 7);
  EXPECT_EQ(result.Error, "Premature end of data");
  EXPECT_EQ(result.EndPosition, 7) << "the stream goes back to where loading began";
  ASSERT_EQ(result.Frames, 1);
  EXPECT_EQ(FramePixels(image.Images().Frames(0)), Bytes(4, 1));
  EXPECT_EQ(image.Width(), 2);
}

// The frame handler sees every frame read, decoded, in file order; frames it takes stay out
// of the image and give their pixels back, so frames that together pass the image's limit
// are read one at a time. A failing frame never reaches it.
TEST(GifBlockStream, FrameHandlerTakesFramesAsTheyAreRead) {
  struct Case {
    const char* Name;
    bool Take;
    Bytes File;
    std::string ExpectedError;
    int ExpectedSeen;
    int ExpectedKept;
  };
  const Bytes third = Frame(3);
  const Case cases[] = {
      {"taken: three frames of 4 pixels within a limit of 6", true,
       Concat({Screen(), Frame(1), Frame(2), Frame(3), GifBuilder().Trailer().Bytes()}), "", 3, 0},
      {"kept: the second frame passes the limit", false,
       Concat({Screen(), Frame(1), Frame(2), Frame(3), GifBuilder().Trailer().Bytes()}),
       "Out of memory", 1, 1},
      {"taken, the third frame cut short", true,
       Concat({Screen(), Frame(1), Frame(2), Bytes(third.begin(), third.begin() + 6)}),
       "Premature end of data", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    // One frame of 4 pixels fits, two held together need 8 and do not. Three frames therefore load
    // only if each gives its pixels back before the next is read.
    image.MaxImagePixels = 6;
    std::vector<std::pair<int, std::uint8_t>> seen;
    image.OnFrameRead = [&](int index, std::unique_ptr<TGIFSubImage>& frame) {
      // The pixel is read before the reset, which destroys the frame. A pointer left set keeps the
      // frame in the image.
      seen.emplace_back(index, FramePixels(*frame).at(0));
      if (c.Take) frame.reset();
    };
    const LoadResult result = Load(image, c.File);
    EXPECT_EQ(result.Error, c.ExpectedError);
    EXPECT_EQ(result.Frames, c.ExpectedKept);
    std::vector<std::pair<int, std::uint8_t>> expected;
    // The files hold Frame(1), Frame(2), Frame(3), so index i goes with pixel value i + 1. The
    // index keeps counting up even when every earlier frame was taken and the image is empty.
    for (int i = 0; i < c.ExpectedSeen; ++i)
      expected.emplace_back(i, static_cast<std::uint8_t>(i + 1));
    EXPECT_EQ(seen, expected);
  }
}

// Unlike the junk byte in ToleratedLayouts, an unknown label after the extension introducer 0x21
// fails the load. Frames completed before the error stay in the image, hence the 1 in that case.
TEST(GifBlockStream, ErrorsThatAbortTheLoad) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::string error;
    int frames;
  };
  // The flags 0x81 announce a table of four entries, 12 bytes, of which two are there. The loop
  // block holds two bytes where a loop count needs three: the 1 and a 16-bit number.
  const std::vector<Case> cases{
      {"not a GIF", {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "Invalid GIF signature", 0},
      {"cut in the screen", GifBuilder().Header().Raw({1, 0}).Bytes(), "Premature end of data", 0},
      {"cut in the global table", GifBuilder().Header().Screen(1, 1, 0x81).Raw({1, 2}).Bytes(),
       "Premature end of data", 0},
      {"unknown label", Concat({Screen(), Frame(1), {0x21, 0x02, 0}}), "Unknown extension type", 1},
      {"bad loop block",
       Concat({Screen(), GifBuilder().Application("NETSCAPE2.0", {{1, 0}}).Bytes()}),
       "Invalid GIF data", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGIFImage image;
    const LoadResult result = Load(image, c.bytes);
    EXPECT_EQ(result.Error, c.error);
    EXPECT_EQ(result.Frames, c.frames);
    // Load started at 0, so this is the stream put back, however far the reader had come.
    EXPECT_EQ(result.EndPosition, 0);
  }
}

// The second file has one frame, no global table and another screen size, so anything left from
// the first load would show in one of the three checks. Its frame has no table to point into and
// still loads.
TEST(GifBlockStream, LoadingStartsFromAnEmptyImage) {
  TGIFImage image;
  ASSERT_EQ(Load(image, Concat({Screen(), Frame(1), Frame(2)})).Error, "");
  ASSERT_EQ(Load(image, Concat({GifBuilder().Header().Screen(5, 5).Bytes(), Frame(3)})).Error, "");
  EXPECT_EQ(image.Images().Count(), 1);
  EXPECT_EQ(image.GlobalColorTable().EntryCount(), 0);
  EXPECT_EQ(image.Width(), 5);
}

TEST(GifBlockStream, SavedLayout) {
  TGIFImage image;
  // The graphic control and the comment precede the first image and the loop block the second,
  // which gives the extension counts 2 and 1 after the round trip.
  const Bytes bytes = Concat({Screen(),
                              GifBuilder().GraphicControl(0x04, 7).Comment({"c"}).Bytes(),
                              Frame(1),
                              GifBuilder().Application("NETSCAPE2.0", {{1, 0, 0}}).Bytes(),
                              Frame(2),
                              {0x3B}});
  ASSERT_EQ(Load(image, bytes).Error, "");
  const Bytes saved = SaveBytes(image);
  // Header and table as read, version from the frames.
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 25), Bytes(bytes.begin(), bytes.begin() + 25));
  TGIFImage back;
  ASSERT_EQ(Load(back, saved).Error, "");
  ASSERT_EQ(back.Images().Count(), 2);
  EXPECT_EQ(back.Images().Frames(0).FrameExtensions().Count(), 2);
  EXPECT_EQ(back.Images().Frames(1).FrameExtensions().Count(), 1);
  EXPECT_EQ(FramePixels(back.Images().Frames(1)), Bytes(4, 2));
  EXPECT_EQ(saved.back(), 0x3B);
  // Saving what was loaded from a save changes nothing more, so the written form is stable.
  EXPECT_EQ(SaveBytes(back), saved);
}

TEST(GifBlockStream, EncoderFollowsCompressionKind) {
  // A picture on which the run-length and the LZW encoder write different codes.
  Bytes pixels(32 * 32);
  // Runs of three equal pixels, 0 0 0 1 1 1 2 2 2 3 3 3, then again from 0.
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>((i / 3) % 4);
  const Bytes file = Concat({GifBuilder().ScreenWithTable(32, 32, 1).Bytes(),
                             GifBuilder().Descriptor(0, 0, 32, 32).Pixels(2, pixels).Bytes()});
  // Kept by kind, because the outputs are compared with each other after the loop. Inside it, each
  // one has to decode to the same pixels.
  std::map<int, Bytes> saved;
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    TGIFImage image;
    ASSERT_EQ(Load(image, file).Error, "");
    image.CompressionKind = static_cast<TCompressionKind>(kind);
    saved[kind] = SaveBytes(image);
    TGIFImage back;
    ASSERT_EQ(Load(back, saved[kind]).Error, "");
    EXPECT_EQ(FramePixels(back.Images().Frames(0)), pixels);
  }
  EXPECT_NE(saved[1], saved[0]);
  EXPECT_EQ(saved[2], saved[0]) << "a value other than 1 writes through the LZW encoder";
}

// Writing straight into PixelData goes unchecked; the value 200 against a table of four entries is
// caught when the frame is encoded.
TEST(GifBlockStream, PixelsOutsideTheTableAreRefusedWhenWriting) {
  TGIFImage image;
  ASSERT_EQ(Load(image, Concat({Screen(), Frame(3)})).Error, "");
  image.Images().Frames(0).PixelData()[0] = 200;
  TMemoryStream stream;
  EXPECT_EQ(ErrorOf([&] { image.SaveToStream(stream); }), "Color not in color table");
}

}  // namespace tolvo

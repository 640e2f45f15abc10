/*
 * Tests TGIFImage as a whole: defaults, size limits, assignment, adding frames, palettes, version,
 * warnings, progress and files. Much of it runs on the stream from ThreeFrames, loaded with
 * LoadBytes and compared by frame pixels or by the bytes SaveBytes returns. ProgressEvent and
 * RecordProgress turn progress callbacks into a list that can be compared in one step. GIFDefaults
 * is shared by the whole program, so tests that change it save the old values first and put them
 * back at the end.
 */
#include "gif/gif_image.h"

#include <gtest/gtest.h>

#include "gif_test_helpers.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A graphic the frame import can never take.
// A graphic that can neither become a bitmap nor draw itself, so no frame can be made of it.
class ForeignGraphic : public TGraphic {
 public:
  std::string ClassName() const override { return "TForeignGraphic"; }
  // Throwing here closes the last way to get pixels out of this graphic. Assign reports its own
  // message instead of this one.
  void Draw(TCanvas&, const TRect&) override { throw EConvertError("Cannot draw a TForeignGraphic"); }
  // Claiming to be non-empty, with a size of 1 by 1, keeps the graphic from passing as one that
  // has nothing to convert.
  bool GetEmpty() const override { return false; }
  int GetWidth() const override { return 1; }
  int GetHeight() const override { return 1; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
};

// The defaulted comparison lets whole event lists be checked at once, including their order and
// length.
struct ProgressEvent {
  TProgressStage Stage;
  int Percent;
  std::string Message;
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// Replaces the graphic's progress handler. The handler holds a reference to the list, so the list
// must still exist whenever the graphic reports progress.
void RecordProgress(TGraphic& graphic, std::vector<ProgressEvent>& events) {
  graphic.OnProgress = [&events](TObject*, TProgressStage stage, std::uint8_t percent, bool,
                                 const TRect& rect, const std::string& message) {
    // Progress events here carry no area to repaint, so the rectangle must be empty.
    EXPECT_TRUE(rect == TRect{});
    events.push_back({stage, percent, message});
  };
}

// Three frames, global table, a control extension on the second.
Bytes ThreeFrames() {
  // The pixel counts match the frame sizes: 16 for 4 by 4, 4 for 2 by 2 and 9 for 3 by 3. The
  // third frame starts at (1, 1) and so ends exactly at the corner of the 4 by 4 screen. A control
  // extension applies to the frame that follows it, and its flag 0x01 makes the second frame
  // transparent.
  return GifBuilder()
      .ScreenWithTable(4, 4, 1)
      .Descriptor(0, 0, 4, 4)
      .Pixels(2, Bytes(16, 1))
      .GraphicControl(0x01, 5, 3)
      .Descriptor(0, 0, 2, 2)
      .Pixels(2, {0, 1, 2, 3})
      .Descriptor(1, 1, 3, 3)
      .Pixels(2, Bytes(9, 2))
      .Trailer()
      .Bytes();
}

}  // namespace

TEST(GifImage, NewImageIsEmptyAndTakesTheDefaults) {
  const TGIFPaintOptions savedOptions = GIFDefaults().PaintOptions;
  const TReductionMethod savedMethod = GIFDefaults().ReductionMethod;
  {
    TGIFImage image;
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    // An image without frames or colors has no palette and says so with null; with a frame but no
    // table anywhere the call raises an error instead.
    EXPECT_EQ(image.GetPalette(), nullptr);
    EXPECT_EQ(image.PaintOptions, 0x060F);
    EXPECT_EQ(image.ReductionMethod, TReductionMethod::rdWeb216);
    EXPECT_EQ(image.ReductionBitCount, 8);
    EXPECT_EQ(image.DitherKind, TDitherKind::dkNearestColor);
    EXPECT_EQ(image.CompressionKind, TCompressionKind::ckLZW);
    EXPECT_EQ(image.PainterPriority, 3);
    EXPECT_EQ(image.PlaybackSpeed, 100);
    EXPECT_EQ(image.PaintBackgroundColor, clNone);
    EXPECT_EQ(image.FramesVersion(), TGIFFormatVersion::fvUnknown);
    // With no table at all, both the resolution and the size field become (0 - 1) & 7 = 7, which
    // gives 0x77.
    EXPECT_EQ(image.Header().ScreenDescriptor().PackedBits(), 0x77);
  }
  // Defaults are taken over when an image is constructed, so the change shows in an image created
  // after it.
  GIFDefaults().ReductionMethod = TReductionMethod::rdOctreeSystem;
  GIFDefaults().PaintOptions = 0x0001;
  TGIFImage later;
  EXPECT_EQ(later.ReductionMethod, TReductionMethod::rdOctreeSystem);
  EXPECT_EQ(later.PaintOptions, 0x0001);
  // Later tests in the same process expect the original defaults.
  GIFDefaults().PaintOptions = savedOptions;
  GIFDefaults().ReductionMethod = savedMethod;
}

TEST(GifImage, SetWidthAndHeightRespectTheFrames) {
  TGIFImage image;
  // A frame of 10 by 20 at (5, 5) reaches to 15 by 25, which becomes the smallest size the image
  // accepts.
  AddFrameOfSize(image, 10, 20, 5, 5);
  int changes = 0;
  image.OnChange = [&](TObject*) { ++changes; };
  // Each value is one below the limit. The refused calls must leave the size as it was and must
  // not fire OnChange.
  EXPECT_EQ(ErrorOf([&] { image.SetWidth(14); }), "Image width too small for contained frames");
  EXPECT_EQ(ErrorOf([&] { image.SetHeight(24); }), "Image height too small for contained frames");
  EXPECT_EQ(image.Width(), 15);
  EXPECT_EQ(image.Height(), 25);
  EXPECT_EQ(changes, 0);
  image.SetWidth(15);
  EXPECT_EQ(changes, 0) << "same width, no change";
  image.SetWidth(40);
  image.SetHeight(41);
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Height(), 41);
  EXPECT_EQ(changes, 2);
  // GIF stores screen dimensions in 16 bits, so 70000 does not fit. For -1 the range is checked
  // before the frames, since the message is not the one about contained frames.
  EXPECT_EQ(ErrorOf([&] { image.SetWidth(70000); }), "Invalid image dimensions");
  EXPECT_EQ(ErrorOf([&] { image.SetHeight(-1); }), "Invalid image dimensions");
}

TEST(GifImage, AssignFromAnotherImage) {
  TGIFImage source;
  LoadBytes(source, ThreeFrames());
  // The values set from here on differ from the defaults, so the checks below can tell a copied
  // setting from one left alone.
  source.PaintOptions = 0x0003;
  source.ReductionMethod = TReductionMethod::rdGray256;
  source.DitherKind = TDitherKind::dkBurkes;
  source.PainterPriority = 5;
  source.PaintBackgroundColor = clWhite;
  source.ReductionBitCount = 4;
  source.CompressionKind = TCompressionKind::ckRunLength;
  source.PlaybackSpeed = 50;
  std::vector<ProgressEvent> events;
  RecordProgress(source, events);
  int sourceWarnings = 0;
  source.OnCodecWarning = [&](TObject*, std::uint8_t, const std::string&) { ++sourceWarnings; };

  TGIFImage copy;
  // Set so that the check below proves Assign clears the target's handler and does not take over
  // the source's.
  copy.OnCodecWarning = [](TObject*, std::uint8_t, const std::string&) {};
  copy.Assign(&source);

  EXPECT_EQ(copy.Images().Count(), 3);
  EXPECT_EQ(copy.Header().ScreenDescriptor().Bytes, source.Header().ScreenDescriptor().Bytes);
  EXPECT_EQ(copy.GlobalColorTable().EntryCount(), 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(FramePixels(copy.Images().Frames(i)), FramePixels(source.Images().Frames(i)));
    // The copied frames must belong to the new image; a frame still tied to the source would refer
    // to the wrong tables.
    EXPECT_EQ(copy.Images().Frames(i).OwnerImage(), &copy);
  }
  // Transparency comes from the control extension of the second frame, so this shows that
  // extensions are copied too.
  EXPECT_TRUE(copy.AnyFrameTransparent());
  EXPECT_EQ(copy.PaintOptions, 0x0003);
  EXPECT_EQ(copy.ReductionMethod, TReductionMethod::rdGray256);
  EXPECT_EQ(copy.DitherKind, TDitherKind::dkBurkes);
  EXPECT_EQ(copy.PainterPriority, 5);
  EXPECT_EQ(copy.PaintBackgroundColor, clWhite);
  // The bit count, compression kind and playback speed are not part of the assignment, so the copy
  // keeps its default values.
  EXPECT_EQ(copy.ReductionBitCount, 8);
  EXPECT_EQ(copy.CompressionKind, TCompressionKind::ckLZW);
  EXPECT_EQ(copy.PlaybackSpeed, 100);
  EXPECT_FALSE(copy.OnProgress);
  EXPECT_FALSE(copy.OnCodecWarning);
  // The events arrive through the source's handler. Percentages are rounded per frame: 2 of 3
  // gives 67, not 66. This check has to stay before the saving below, because saving the source
  // would add "Saving..." events to the same list.
  EXPECT_EQ(events, (std::vector<ProgressEvent>{{TProgressStage::psStarting, 0, "Copying..."},
                                                {TProgressStage::psRunning, 33, "Copying..."},
                                                {TProgressStage::psRunning, 67, "Copying..."},
                                                {TProgressStage::psRunning, 100, "Copying..."},
                                                {TProgressStage::psEnding, 100, "Copying..."}}));
  // The bytes agree even though the two images now differ in CompressionKind.
  EXPECT_EQ(SaveBytes(copy), SaveBytes(source));
}

TEST(GifImage, AssignSelfNoneAndForeignGraphics) {
  TGIFImage image;
  LoadBytes(image, ThreeFrames());
  // Self-assignment must not clear the image first, or its own frames would be lost before they
  // could be copied.
  image.Assign(&image);
  EXPECT_EQ(image.Images().Count(), 3);
  // Null is a valid source and means clear, which also resets the size.
  image.Assign(nullptr);
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(image.Width(), 0);

  // Frames are loaded again so that the emptiness after the failure means something: Assign clears
  // the target before it finds out that the source cannot be converted.
  LoadBytes(image, ThreeFrames());
  ForeignGraphic foreign;
  EXPECT_EQ(ErrorOf([&] { image.Assign(&foreign); }),
            "Cannot assign a TForeignGraphic to a TGIFImage");
  EXPECT_TRUE(image.Empty());
}

TEST(GifImage, AddFrame) {
  TGIFImage image;
  int changes = 0;
  image.OnChange = [&](TObject*) { ++changes; };
  // Refused are an object that is neither frame nor graphic, a null frame, and a frame created for
  // a different image.
  EXPECT_EQ(ErrorOf([&] { image.AddFrame(&image.Header()); }),
            "Object type not supported for operation");
  EXPECT_EQ(ErrorOf([&] { image.AddFrame(std::unique_ptr<TGIFSubImage>()); }),
            "Object type not supported for operation");
  TGIFImage other;
  EXPECT_EQ(ErrorOf([&] { image.AddFrame(std::make_unique<TGIFSubImage>(&other)); }),
            "Object type not supported for operation");
  ForeignGraphic foreign;
  EXPECT_THROW(image.AddFrame(&foreign), EConvertError);
  // A failed import must not leave a half-made frame in the list.
  EXPECT_TRUE(image.Empty());
  // The return value is the index of the new frame. The change count below covers the whole test,
  // so a total of 2 also proves that the refused calls fired nothing.
  EXPECT_EQ(image.AddFrame(std::make_unique<TGIFSubImage>(&image)), 0);
  EXPECT_EQ(image.AddFrame(std::make_unique<TGIFSubImage>(&image)), 1);
  EXPECT_EQ(changes, 2);
}

TEST(GifImage, PaletteSources) {
  const bool savedPaletted = GIFDefaults().PalettedDisplay;
  // Fixes the condition that decides between the image's own colors and the web palette, whatever
  // the current default is.
  GIFDefaults().PalettedDisplay = false;
  TGIFImage image;
  image.GlobalColorTable().AppendColor(RGBColor(1, 2, 3));
  const HPALETTE first = image.GetPalette();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Entries, (std::vector<TPaletteEntry>{{1, 2, 3, PC_NOCOLLAPSE}}));
  EXPECT_EQ(image.GetPalette(), first) << "kept until something changes";
  // Adding a color must discard the cached palette, or the old single entry would be returned.
  image.GlobalColorTable().AppendColor(RGBColor(4, 5, 6));
  EXPECT_EQ(image.GetPalette()->Entries.size(), 2u);

  // Setting the palette that is already held, as the second call does, must leave it in place.
  image.SetPalette(first);
  image.SetPalette(first);
  EXPECT_EQ(image.GetPalette(), first);

  // Dithering without the paletted-display condition asks for the web palette.
  TGIFImage dithered;
  dithered.PaintOptions = PaintOptionBit(TGIFPaintOption::poDither);
  dithered.GlobalColorTable().AppendColor(clWhite);
  ASSERT_TRUE(dithered.DitherActive());
  const HPALETTE web = dithered.GetPalette();
  ASSERT_EQ(web->Entries.size(), 216u);
  // The web palette has 6 levels per channel in steps of 51, ordered as 36 * red + 6 * green +
  // blue. Levels 5, 1 and 2 give index 188 and the color (255, 51, 102). Its 216 entries cannot
  // come from the image's table, which holds one color.
  EXPECT_EQ(web->Entries[36 * 5 + 6 * 1 + 2], (TPaletteEntry{255, 51, 102, 0}));
  GIFDefaults().PalettedDisplay = savedPaletted;
}

TEST(GifImage, PaletteOfTheFirstFrameWhenThereIsNoGlobalTable) {
  const bool savedPaletted = GIFDefaults().PalettedDisplay;
  GIFDefaults().PalettedDisplay = false;
  TGIFImage image;
  TGIFSubImage& frame = AddFrameOfSize(image, 1, 1);
  // The frame has no table either and asks the image again: refused instead of recursing.
  EXPECT_EQ(ErrorOf([&] { image.GetPalette(); }), "No global or local color table defined");
  // The earlier refusal must not stick: once the frame has a color, the same image can answer.
  frame.LocalColorTable().AppendColor(RGBColor(9, 9, 9));
  const HPALETTE palette = image.GetPalette();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Entries.front(), (TPaletteEntry{9, 9, 9, PC_NOCOLLAPSE}));
  GIFDefaults().PalettedDisplay = savedPaletted;
}

TEST(GifImage, FramesVersionStopsAtTheFirst89aFrame) {
  TGIFImage image;
  AddFrameOfSize(image, 1, 1);
  EXPECT_EQ(image.FramesVersion(), TGIFFormatVersion::fv87a);
  TGIFSubImage& second = AddFrameOfSize(image, 1, 1);
  // One extension on one frame lifts the result for the whole image, although the first frame
  // still needs only 87a.
  second.FrameExtensions().Add(std::make_unique<TGIFCommentExtension>(&second));
  EXPECT_EQ(image.FramesVersion(), TGIFFormatVersion::fv89a);
}

TEST(GifImage, WarningsNameTheirSender) {
  WarningLog warnings;
  TGIFImage image;
  warnings.Attach(image);
  // The stray 0x99 stands where a new block or the trailer should begin. Loading goes on without
  // an exception and raises two warnings, first from the frame list and then from the trailer.
  LoadBytes(image, GifBuilder()
                       .Header()
                       .Screen(1, 1)
                       .Descriptor(0, 0, 2, 1)
                       .Pixels(2, {0, 0})
                       .Raw({0x99})
                       .Bytes());
  EXPECT_EQ(warnings.Messages,
            (std::vector<std::string>{"Unknown GIF block type", "Invalid Image trailer"}));
  ASSERT_EQ(warnings.Senders.size(), 2u);
  EXPECT_EQ(warnings.Senders[0], &image.Images());
  EXPECT_EQ(warnings.SenderClasses[1], "TGIFTrailer");
}

TEST(GifImage, LoadAndSaveReportProgress) {
  TGIFImage image;
  std::vector<ProgressEvent> events;
  RecordProgress(image, events);
  // The GIF sits at the end of a larger stream: progress counts from the stream's start.
  Bytes bytes(100, 0xEE);
  const Bytes gif = ThreeFrames();
  bytes.insert(bytes.end(), gif.begin(), gif.end());
  TMemoryStream stream(bytes);
  stream.SetPosition(100);
  image.LoadFromStream(stream);
  // One start, one running event for each of the three frames, and one end.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.front(), (ProgressEvent{TProgressStage::psStarting, 0, "Loading..."}));
  // The 100 skipped bytes already count as done, so even the first running event is past the half.
  EXPECT_GT(events[1].Percent, 50);
  EXPECT_EQ(events[1].Stage, TProgressStage::psRunning);
  EXPECT_EQ(events.back(), (ProgressEvent{TProgressStage::psEnding, 100, "Loading..."}));

  events.clear();
  SaveBytes(image);
  EXPECT_EQ(events, (std::vector<ProgressEvent>{{TProgressStage::psStarting, 0, "Saving..."},
                                                {TProgressStage::psRunning, 33, "Saving..."},
                                                {TProgressStage::psRunning, 67, "Saving..."},
                                                {TProgressStage::psRunning, 100, "Saving..."},
                                                {TProgressStage::psEnding, 100, "Saving..."}}));

  events.clear();
  // There is no signature at the start or after four bytes, and ten bytes are enough to look in
  // both places, so the load fails on content and not on length.
  TMemoryStream junk(Bytes{'x', 'y', 'z', 1, 2, 3, 4, 5, 6, 7});
  EXPECT_THROW(image.LoadFromStream(junk), GIFException);
  // The closing event is sent even when loading throws, with 0 instead of 100 percent, so a
  // progress display can still be taken down.
  EXPECT_EQ(events.back(), (ProgressEvent{TProgressStage::psEnding, 0, "Loading..."}));
}

TEST(GifImage, LoadFromFileAndSaveToFile) {
  const std::string path = ::testing::TempDir() + "/gif_image_test.gif";
  TGIFImage image;
  LoadBytes(image, ThreeFrames());
  image.SaveToFile(path);
  TGIFImage back;
  back.LoadFromFile(path);
  EXPECT_EQ(SaveBytes(back), SaveBytes(image));
  std::remove(path.c_str());
  // With the file removed, opening it fails with the file error and not with a GIF format error.
  EXPECT_THROW(back.LoadFromFile(path), EFOpenError);
}

}  // namespace tolvo

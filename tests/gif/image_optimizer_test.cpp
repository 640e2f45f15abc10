// The whole-image optimizer: cropping, merging, cleanup and the color table step, checked on
// small fixtures and, with a reference compositor, on every animation of the corpus: what
// each frame of the animation shows must not change, and the optimized file must decode
// (in this codec and in giflib) to the same animation.
#include "gif/image_optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gif/frame_compositor.h"
#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif_test_helpers.h"
#include "reference_compositor.h"
#include "support/gif_builder.h"

#ifdef TOLVO_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace tolvo {

namespace {

namespace fs = std::filesystem;

// The set is a plain bit mask: 0x1F turns on the five lowest bits, and single steps are combined
// with | from OptimizeStepBit. A step given a higher bit would not be covered until this value
// grows.
constexpr TGIFOptimizeSet kAllSteps = 0x1F;

using reference::Compose;
using reference::ComposeModel;
using reference::Difference;
using reference::RefFrame;
using reference::RefImage;
using reference::Shown;

#ifdef TOLVO_HAVE_GIFLIB
// The file as giflib reads it; false when giflib refuses it.
bool FromGiflib(const std::vector<std::uint8_t>& bytes, RefImage& ref) {
  // The read callback gets only the giflib handle, so the bytes and the read position travel
  // together through UserData. Both the reader and the byte vector must outlive the DGifCloseFile
  // call below.
  struct Reader {
    const std::vector<std::uint8_t>* Bytes;
    std::size_t Pos;
  } reader{&bytes, 0};
  // The lambda captures nothing, which is what lets it convert to giflib's plain function pointer
  // type.
  const InputFunc read = [](GifFileType* gif, GifByteType* buffer, int count) -> int {
    auto* r = static_cast<Reader*>(gif->UserData);
    // Clamping to the bytes left keeps Pos from passing the end, so the subtraction cannot wrap
    // around. At the end the callback returns 0, which giflib sees as a short read and turns into
    // an error.
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(count), r->Bytes->size() - r->Pos);
    std::memcpy(buffer, r->Bytes->data() + r->Pos, n);
    r->Pos += n;
    return static_cast<int>(n);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read, &error);
  if (gif == nullptr) return false;
  const bool ok = DGifSlurp(gif) == GIF_OK;
  if (ok) {
    ref = RefImage{gif->SWidth, gif->SHeight, {}};
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      // The last three values stand for a frame without a control extension: no transparent index,
      // disposal 1 and no delay. They are replaced below only when giflib finds a control block
      // for the frame.
      RefFrame frame{image.ImageDesc.Left,
                     image.ImageDesc.Top,
                     image.ImageDesc.Width,
                     image.ImageDesc.Height,
                     {},
                     {},
                     -1,
                     1,
                     0};
      // Pixels are copied because giflib frees its raster when the file is closed. The width is
      // widened before the multiplication, so the product is not computed in int.
      frame.Pixels.assign(image.RasterBits,
                          image.RasterBits + std::ptrdiff_t{frame.Width} * frame.Height);
      // A frame's own table takes precedence over the global one. With neither, the pointer is
      // null, the loop below does not run, and the frame keeps an empty color list.
      const ColorMapObject* map =
          image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
      for (int k = 0; map != nullptr && k < map->ColorCount; ++k)
        frame.Colors.push_back(
            RGBColor(map->Colors[k].Red, map->Colors[k].Green, map->Colors[k].Blue));
      GraphicsControlBlock control{};
      // The call fails for a frame without a graphic control block. When a block exists but its
      // transparency flag is off, giflib reports the index as -1, the same marker the reference
      // frames use.
      if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
        frame.Transparent = control.TransparentColor;
        // An unspecified disposal leaves the picture standing just as disposal 1 does, so both are
        // folded into 1 for the compositor.
        frame.Disposal = control.DisposalMode == DISPOSAL_UNSPECIFIED ? 1 : control.DisposalMode;
        frame.Delay = control.DelayTime;
      }
      ref.Frames.push_back(std::move(frame));
    }
  }
  // Closing releases the saved images and color maps, so it has to come after everything was
  // copied into ref. It also runs when slurping failed, and its own result does not change the
  // answer.
  DGifCloseFile(gif, &error);
  return ok;
}
#endif

// ---- fixtures

// A global table of count gray-ish colors (entry i is (i, 2i, 3i)).
void AddGlobalColors(TGIFImage& image, int count) {
  // Red equals the index, so up to 256 entries have distinct colors even where the other channels
  // wrap: for i = 86, blue is 258 - 256 = 2. Entry 0 is black, the same color that pixels past the
  // end of a table show.
  for (int i = 0; i < count; ++i)
    image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(i),
                                                  static_cast<std::uint8_t>(2 * i),
                                                  static_cast<std::uint8_t>(3 * i)));
}

// Adds a graphic control extension to the frame and returns it for further changes. A negative
// transparent value leaves transparency off. The reference is taken before the pointer moves into
// the frame's list, and it must not be used once the optimizer has dropped the extension.
TGIFGraphicControlExtension& AddControl(TGIFSubImage& frame, int disposal, int transparent = -1,
                                        std::uint16_t delay = 0) {
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  TGIFGraphicControlExtension& added = *control;
  frame.FrameExtensions().Add(std::move(control));
  added.SetDisposalMethod(static_cast<std::uint8_t>(disposal));
  added.SetDelay(delay);
  if (transparent >= 0) {
    added.SetIsTransparent(true);
    added.SetTransparentIndex(static_cast<std::uint8_t>(transparent));
  }
  return added;
}

// The copy takes its length from pixels and not from the frame, so pixels must hold exactly width
// * height values: more would write past the frame's buffer, fewer would leave the rest as it was.
// Tests keep the returned reference while adding further frames, so they rely on frames staying at
// their address.
TGIFSubImage& AddPixels(TGIFImage& image, int left, int top, int width, int height,
                        const std::vector<std::uint8_t>& pixels) {
  TGIFSubImage& frame =
      AddFrameOfSize(image, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                     static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top));
  std::copy(pixels.begin(), pixels.end(), frame.PixelData());
  return frame;
}

std::vector<std::uint8_t> Filled(int count, std::uint8_t value) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(count), value);
}

// The optimizer works on the image in place, so the reference pictures are composed first. An
// empty string from Difference means no difference. Afterwards frames may have been removed:
// callers fetch them again from the image instead of using references taken earlier.
void ExpectSameAnimation(TGIFImage& image, TGIFOptimizeSet steps = kAllSteps) {
  const std::vector<Shown> before = ComposeModel(image);
  image.OptimizeImage(steps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
  EXPECT_EQ(Difference(before, ComposeModel(image)), "");
}

}  // namespace

// The value 9 sits at position 3, so it is found with a length of 4 and not with 3. A length of
// zero finds nothing.
TEST(ImageOptimizer, ContainsIndexLooksOnlyAtTheGivenBytes) {
  const std::uint8_t block[] = {1, 2, 3, 9};
  EXPECT_TRUE(ContainsIndex(block, 3, 4));
  EXPECT_FALSE(ContainsIndex(block, 9, 3));
  EXPECT_FALSE(ContainsIndex(block, 1, 0));
  // A null block finds nothing even with a nonzero length, so the pointer must be checked before
  // it is read.
  EXPECT_FALSE(ContainsIndex(nullptr, 0, 5));
}

TEST(CropToVisible, ShrinksToTheVisiblePixels) {
  TGIFImage image;
  AddGlobalColors(image, 4);
  // clang-format off
  TGIFSubImage& frame = AddPixels(image, 3, 5, 4, 4, {0, 0, 0, 0,
                                                      0, 0, 2, 0,
                                                      0, 0, 0, 0,
                                                      0, 0, 0, 0});
  // clang-format on
  AddControl(frame, 1, 0);
  frame.CropToVisible();
  // The one visible pixel is in column 2, row 1 of a frame placed at (3, 5), so the new origin is
  // (3 + 2, 5 + 1) = (5, 6) and the size is 1 x 1.
  EXPECT_EQ(frame.Left(), 5);
  EXPECT_EQ(frame.Top(), 6);
  EXPECT_EQ(frame.Width(), 1);
  EXPECT_EQ(frame.Height(), 1);
  EXPECT_EQ(FramePixels(frame), std::vector<std::uint8_t>{2});

  // A frame of nothing but transparent pixels is cleared; an opaque one stays as it is.
  TGIFSubImage& clear = AddPixels(image, 0, 0, 3, 2, Filled(6, 1));
  AddControl(clear, 1, 1);
  clear.CropToVisible();
  EXPECT_TRUE(clear.IsEmpty());
  EXPECT_EQ(clear.Width(), 0);
  // This frame has no control extension, so its zeros are an ordinary color although index 0 was
  // transparent in the first frame.
  TGIFSubImage& opaque = AddPixels(image, 0, 0, 3, 2, {0, 0, 0, 0, 0, 1});
  opaque.CropToVisible();
  EXPECT_EQ(opaque.Width(), 3);
  EXPECT_EQ(opaque.Height(), 2);
}

// The visible pixels span columns 1 to 3 and rows 1 to 2, so rows of 5 must be packed into rows of
// 3. The transparent pixel inside that box has to survive, since cropping only takes away the
// border.
TEST(CropToVisible, KeepsTheRowsOfAWideCrop) {
  TGIFImage image;
  AddGlobalColors(image, 8);
  // clang-format off
  TGIFSubImage& frame = AddPixels(image, 0, 0, 5, 4, {7, 7, 7, 7, 7,
                                                      7, 1, 2, 3, 7,
                                                      7, 4, 7, 5, 7,
                                                      7, 7, 7, 7, 7});
  // clang-format on
  AddControl(frame, 0, 7);
  frame.CropToVisible();
  EXPECT_EQ(frame.BoundsRect().Left, 1);
  // Right is exclusive: left 1 plus width 3 gives 4.
  EXPECT_EQ(frame.BoundsRect().Right, 4);
  EXPECT_EQ(FramePixels(frame), (std::vector<std::uint8_t>{1, 2, 3, 4, 7, 5}));
  // The buffer shrinks with the frame, from 20 bytes to 3 * 2 = 6.
  EXPECT_EQ(frame.PixelDataSize(), 6);
}

// All four pixels repeat what is already on the screen, so all turn transparent. No frame has a
// transparent index to share, so one is appended to the table of 20 as entry 20, and the second
// frame, which had no control extension, gets one that names it.
TEST(MergeWithPrevious, IdenticalOpaqueFramesOnTheGlobalTable) {
  TGIFImage image;
  AddGlobalColors(image, 20);
  TGIFSubImage& first = AddPixels(image, 0, 0, 2, 2, {1, 2, 3, 4});
  TGIFSubImage& second = AddPixels(image, 0, 0, 2, 2, {1, 2, 3, 4});
  second.MergeWithPrevious(&first);
  ASSERT_EQ(image.GlobalColorTable().EntryCount(), 21);
  EXPECT_EQ(image.GlobalColorTable().ColorAt(20), clBlack);
  EXPECT_EQ(FramePixels(second), Filled(4, 20));
  ASSERT_NE(second.ControlExtension(), nullptr);
  EXPECT_TRUE(second.HasTransparency());
  EXPECT_EQ(second.ControlExtension()->TransparentIndex(), 20);
}

TEST(MergeWithPrevious, CasesThatChangeNothing) {
  struct Case {
    const char* Name;
    int PreviousDisposal;
    // With 256 entries there is no index left for a new transparent entry, since pixels are single
    // bytes.
    int LocalEntries;  // of the second frame; 0 uses the global table
    // With a left of 2 the second frame starts right where the 2 pixel wide first one ends: they
    // touch but share no pixel.
    int Left;          // of the second frame
  };
  const Case cases[] = {
      {"previous restores the background", 2, 0, 0},
      {"previous restores what was before it", 3, 0, 0},
      {"full local table", 1, 256, 0},
      {"no overlap", 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    AddGlobalColors(image, 20);
    TGIFSubImage& first = AddPixels(image, 0, 0, 2, 2, {1, 2, 3, 4});
    AddControl(first, c.PreviousDisposal);
    TGIFSubImage& second = AddPixels(image, c.Left, 0, 2, 2, {1, 2, 3, 4});
    // The local table cycles through the global colors, so indices 1 to 4 show the same colors in
    // both frames. The pixels would match, and only the full table stands in the way of the merge.
    for (int i = 0; i < c.LocalEntries; ++i)
      second.LocalColorTable().AppendColor(image.GlobalColorTable().ColorAt(i % 20));
    second.MergeWithPrevious(&first);
    EXPECT_EQ(FramePixels(second), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // When nothing is merged, neither a transparent index nor a table entry may be left behind.
    EXPECT_FALSE(second.HasTransparency());
    EXPECT_EQ(image.GlobalColorTable().EntryCount(), 20);
  }
}

// Indices cannot be compared across two tables, so the merge has to look up the colors. Index 0 of
// the second frame and index 1 of the first are the same color, while pixel values that happen to
// be equal could mean different ones.
TEST(MergeWithPrevious, ComparesColorsAcrossTablesAndSkipsTransparentPixels) {
  TGIFImage image;
  AddGlobalColors(image, 4);
  // The first frame shows entries 1, 2 and a transparent pixel; the second has its own
  // table holding the same colors at other places.
  TGIFSubImage& first = AddPixels(image, 0, 0, 3, 1, {1, 2, 3});
  AddControl(first, 1, 3);
  TGIFSubImage& second = AddPixels(image, 0, 0, 3, 1, {0, 0, 1});
  second.LocalColorTable().AppendColor(image.GlobalColorTable().ColorAt(1));
  // This is the color stored at the first frame's transparent index. Comparing colors alone would
  // take pixel 2 for a repeat, although the first frame did not paint anything there.
  second.LocalColorTable().AppendColor(image.GlobalColorTable().ColorAt(3));
  second.MergeWithPrevious(&first);
  // Pixel 0 repeats the color below; pixel 1 differs; pixel 2 lies over a transparent one.
  EXPECT_EQ(FramePixels(second), (std::vector<std::uint8_t>{2, 0, 1}));
  // The new transparent entry goes into the frame's own table, which grows from 2 to 3, and not
  // into the global one.
  EXPECT_EQ(second.LocalColorTable().EntryCount(), 3);
  EXPECT_EQ(second.ControlExtension()->TransparentIndex(), 2);
}

TEST(MergeWithPrevious, SharesAGlobalTransparentIndexOnlyWhenNoPixelUsesIt) {
  for (const bool indexInUse : {false, true}) {
    SCOPED_TRACE(indexInUse ? "the shared index is a color of the frame" : "free index");
    TGIFImage image;
    AddGlobalColors(image, 8);
    TGIFSubImage& donor = AddPixels(image, 0, 0, 1, 1, {5});
    // The donor declares global index 5 transparent, which lets a later frame on the same table
    // reuse it instead of growing the table.
    AddControl(donor, 1, 5);
    TGIFSubImage& first = AddPixels(image, 0, 0, 2, 1, {1, 2});
    TGIFSubImage& second = AddPixels(image, 0, 0, 2, 1, {1, std::uint8_t(indexInUse ? 5 : 3)});
    second.MergeWithPrevious(&first);
    // With pixels {1, 3} index 5 is free and is shared, and the table keeps 8 entries. With {1, 5}
    // sharing would make a visible pixel vanish, so entry 8 is appended and the table grows to 9.
    const int marker = indexInUse ? 8 : 5;
    EXPECT_EQ(second.ControlExtension()->TransparentIndex(), marker);
    EXPECT_EQ(FramePixels(second)[0], marker);
    EXPECT_EQ(FramePixels(second)[1], indexInUse ? 5 : 3);
    EXPECT_EQ(image.GlobalColorTable().EntryCount(), indexInUse ? 9 : 8);
  }
}

// A damaged frame may hold a value beyond the end of the shared global table; appending an
// entry there for the merged pixels would give that pixel a color, so the frame stays as is.
TEST(MergeWithPrevious, NoEntryAppendedWhereAnotherFrameHoldsItsValue) {
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "the optimizer" : "one merge");
    TGIFImage image;
    AddGlobalColors(image, 2);
    // The value 2 lies just past a table of two entries, at the very index an appended entry would
    // get.
    AddPixels(image, 0, 0, 2, 2, {0, 1, 2, 0});
    // The first two pixels repeat the frame before, so the merge has something to gain and needs a
    // transparent index.
    TGIFSubImage& second = AddPixels(image, 0, 0, 2, 2, {0, 1, 1, 1});
    const std::vector<Shown> before = ComposeModel(image);
    if (whole)
      image.OptimizeImage(OptimizeStepBit(TGIFOptimizeStep::osMergeFrames),
                          TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    else
      second.MergeWithPrevious(&image.Images().Frames(0));
    EXPECT_EQ(Difference(before, ComposeModel(image)), "");
    EXPECT_EQ(image.GlobalColorTable().EntryCount(), 2);
  }
}

// Without frames the call returns before any progress is reported, not even the starting event.
TEST(OptimizeImage, EmptyImageIsLeftAlone) {
  TGIFImage image;
  int reports = 0;
  image.OnProgress = [&](TObject*, TProgressStage, std::uint8_t, bool, const TRect&,
                         const std::string&) { ++reports; };
  image.OptimizeImage(kAllSteps, TReductionMethod::rdCustomPalette, TDitherKind::dkNearestColor, 8);
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(image.GetEmpty());
}

TEST(OptimizeImage, RepeatedFrameGoesAndLeavesItsDelay) {
  TGIFImage image;
  AddGlobalColors(image, 16);
  TGIFSubImage& first = AddPixels(image, 0, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  AddControl(first, 1, -1, 10);
  TGIFSubImage& second = AddPixels(image, 0, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  AddControl(second, 1, -1, 30);
  // The last frame differs from what is below it (9 over 1), so it survives. It is needed here:
  // with only one frame left the control extension, and the summed delay in it, would be dropped
  // as well.
  AddControl(AddPixels(image, 0, 0, 1, 1, {9}), 1, -1, 10);
  std::vector<std::pair<TProgressStage, int>> progress;
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string& text) {
    EXPECT_EQ(text, "Optimizing...");
    progress.emplace_back(stage, percent);
  };
  ExpectSameAnimation(image);
  ASSERT_EQ(image.Images().Count(), 2);
  ASSERT_NE(image.Images().Frames(0).ControlExtension(), nullptr);
  // The removed frame's 30 is added to the 10 of the frame before it, so the picture stands for 40
  // as before.
  EXPECT_EQ(image.Images().Frames(0).ControlExtension()->Delay(), 40);
  ASSERT_GE(progress.size(), 2u);
  // Only the first and last events are pinned, as the number of events in between depends on the
  // steps and the frames.
  EXPECT_EQ(progress.front(), std::make_pair(TProgressStage::psStarting, 0));
  EXPECT_EQ(progress.back(), std::make_pair(TProgressStage::psEnding, 100));
}

TEST(OptimizeImage, UnusedTransparencyAndIdleExtensionsGo) {
  TGIFImage image;
  AddGlobalColors(image, 4);
  TGIFSubImage& first = AddPixels(image, 0, 0, 2, 1, {1, 2});
  // The loop extension is kept on the first frame, while the same extension on the second frame
  // below is dropped as idle.
  auto loop = std::make_unique<TGIFAppExtNSLoop>(&first);
  first.FrameExtensions().Add(std::move(loop));
  auto comment = std::make_unique<TGIFCommentExtension>(&first);
  comment->CommentLines().push_back("made by hand");
  first.FrameExtensions().Add(std::move(comment));
  AddControl(first, 1, 3);  // index 3 never occurs: transparency and extension go
  // The swapped pixels differ from the first frame everywhere, so this frame is not merged away
  // and its extensions can be checked.
  TGIFSubImage& second = AddPixels(image, 0, 0, 2, 1, {2, 1});
  second.FrameExtensions().Add(std::make_unique<TGIFAppExtNSLoop>(&second));
  AddControl(second, 1, -1, 5);
  ExpectSameAnimation(image);
  ASSERT_EQ(image.Images().Count(), 2);
  const TGIFExtensionList& kept = image.Images().Frames(0).FrameExtensions();
  ASSERT_EQ(kept.Count(), 1);
  EXPECT_NE(dynamic_cast<const TGIFAppExtNSLoop*>(&kept.Extensions(0)), nullptr);
  EXPECT_FALSE(image.Images().Frames(0).HasTransparency());
  const TGIFExtensionList& later = image.Images().Frames(1).FrameExtensions();
  ASSERT_EQ(later.Count(), 1);  // the control extension with its delay; the loop went
  EXPECT_EQ(image.Images().Frames(1).ControlExtension()->Delay(), 5);
}

// With a single frame there is nothing to loop, wait for or dispose of, so the loop extension, a
// delay of 50 and disposal 2 do not justify keeping anything. The control extension stays only for
// transparency or for the wait for user input.
TEST(OptimizeImage, SingleFrameKeepsOnlyWhatShows) {
  struct Case {
    const char* Name;
    int Transparent;
    bool WaitForInput;
    bool ControlKept;
  };
  const Case cases[] = {{"plain", -1, false, false},
                        {"transparent", 0, false, true},
                        {"waits for input", -1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    AddGlobalColors(image, 4);
    TGIFSubImage& frame = AddPixels(image, 0, 0, 2, 1, {0, 1});
    frame.FrameExtensions().Add(std::make_unique<TGIFAppExtNSLoop>(&frame));
    TGIFGraphicControlExtension& control = AddControl(frame, 2, c.Transparent, 50);
    // Value 2 is the user input flag in the packed byte of the control block. It is combined with
    // the bits already there so that disposal and transparency are kept.
    if (c.WaitForInput)
      control.ControlData().SetFlagBits(
          static_cast<std::uint8_t>(control.ControlData().FlagBits() | 2));
    image.OptimizeImage(kAllSteps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    ASSERT_EQ(image.Images().Count(), 1);
    const TGIFSubImage& after = image.Images().Frames(0);
    EXPECT_EQ(after.FrameExtensions().Count(), c.ControlKept ? 1 : 0);
    EXPECT_EQ(after.ControlExtension() != nullptr, c.ControlKept);
  }
}

// Restore to background (or previous) is dropped only when the next frame paints over all of
// it; a next frame that lies inside the disposed one leaves part of the cleared area showing.
TEST(OptimizeImage, DisposalBeforeACoveringFrame) {
  struct Case {
    const char* Name;
    int Disposal;
    int NextLeft, NextWidth;  // of frame 1 on a 4 x 1 screen
    int NextDisposal;
    // A dropped disposal reads as 0, not 1: both leave the picture standing.
    int ExpectedDisposal;
  };
  const Case cases[] = {
      {"next lies inside: the clearing shows", 2, 1, 2, 1, 2},
      {"next covers it", 2, 0, 4, 1, 0},
      {"next covers it, restoring previous", 3, 0, 4, 1, 0},
      {"next covers it but restores what was before it", 2, 0, 4, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    AddGlobalColors(image, 8);
    TGIFSubImage& first = AddPixels(image, 0, 0, 4, 1, {1, 2, 3, 4});
    AddControl(first, c.Disposal, -1, 10);
    TGIFSubImage& next = AddPixels(image, c.NextLeft, 0, c.NextWidth, 1, Filled(c.NextWidth, 5));
    AddControl(next, c.NextDisposal, -1, 10);
    // A third frame is needed to show what the middle one leaves behind. When the middle frame
    // restores what was before it, the area cleared by frame 0 comes back here, so that clearing
    // has to stay.
    AddControl(AddPixels(image, 0, 0, 1, 1, {6}), 1, -1, 10);
    ExpectSameAnimation(image);
    EXPECT_EQ(FrameDisposal(image.Images().Frames(0)), c.ExpectedDisposal);
  }
}

TEST(OptimizeImage, FramesThatCropToNothing) {
  struct Case {
    const char* Name;
    int FirstDisposal;
    int EmptyDisposal;
    int ExpectedFrames;
  };
  const Case cases[] = {
      {"after a kept frame: goes, its delay moves down", 1, 1, 2},
      {"restoring the background: stays, its clearing shows", 1, 2, 3},
      {"after a disposed frame: stays, its delay shows the cleared screen", 2, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    AddGlobalColors(image, 8);
    AddControl(AddPixels(image, 0, 0, 2, 2, {1, 2, 3, 4}), c.FirstDisposal, -1, 10);
    // Every pixel is the transparent index 7, so cropping leaves nothing of the frame. Whether it
    // can go depends only on its neighbors and its own disposal: after a kept frame its 20 is
    // added to the first delay, but after a disposed one those 20 show a cleared screen that no
    // other frame shows.
    AddControl(AddPixels(image, 0, 0, 2, 2, Filled(4, 7)), c.EmptyDisposal, 7, 20);
    AddControl(AddPixels(image, 0, 0, 1, 1, {5}), 1, -1, 10);
    ExpectSameAnimation(image);
    EXPECT_EQ(image.Images().Count(), c.ExpectedFrames);
  }
}

// Repeats of a picture go and leave their delay to the frame before only while the sum fits
// a file's 16 bits; past that both frames stay, so the picture is shown as long as before.
TEST(OptimizeImage, DelaysThatDoNotFitKeepTheirFrames) {
  struct Case {
    const char* Name;
    std::vector<std::uint16_t> Delays;  // of the repeated picture; another frame follows
    int ExpectedFrames;
    std::uint16_t ExpectedFirstDelay;
  };
  // The largest delay is 65535: 65000 + 535 just fits, while 65535 + 100 does not. In the last
  // case 65436 + 50 would fit, yet the two short delays are expected to join first; their 100
  // would then make 65536, one too many, so 65436 stays alone. Merging from the front would give
  // 65486 instead.
  const Case cases[] = {
      {"sum fits exactly: one frame", {65000, 535}, 2, 65535},
      {"a second too long: both stay", {65535, 100}, 3, 65535},
      {"long pause between short ones: all stay", {100, 65535, 100}, 4, 100},
      {"short ones after a long pause join each other", {65436, 50, 50}, 3, 65436},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    AddGlobalColors(image, 16);
    for (const std::uint16_t delay : c.Delays)
      AddControl(AddPixels(image, 0, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}), 1, -1, delay);
    // This frame shows a different pixel and is included in ExpectedFrames, so four frames means
    // that none of three repeats was merged.
    AddControl(AddPixels(image, 0, 0, 1, 1, {9}), 1, -1, 10);
    ExpectSameAnimation(image);
    ASSERT_EQ(image.Images().Count(), c.ExpectedFrames);
    ASSERT_NE(image.Images().Frames(0).ControlExtension(), nullptr);
    EXPECT_EQ(image.Images().Frames(0).ControlExtension()->Delay(), c.ExpectedFirstDelay);
  }
}

// Pixels past the end of their table (shown black) are kept as they are; the color table
// step gives them black entries, so the optimized image shows the same and can be written.
TEST(OptimizeImage, PixelsPastTheirTableAreKeptAndWritten) {
  struct Case {
    const char* Name;
    bool Local;
    TGIFOptimizeSet Steps;
  };
  const TGIFOptimizeSet colorTables = OptimizeStepBit(TGIFOptimizeStep::osColorTables);
  const Case cases[] = {
      {"global table, every step", false, kAllSteps},
      {"local table, every step", true, kAllSteps},
      {"global table, color tables only", false, colorTables},
      {"local table, color tables only", true, colorTables},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GifBuilder gif;
    // The flag byte 0x81 announces a global table of 4 entries (2 to the power of 1 + 1), and 0x00
    // announces none. It has to agree with the table written next, or the loader would read the
    // following blocks at the wrong place.
    gif.Header().Screen(2, 2, c.Local ? 0x00 : 0x81);
    if (!c.Local) gif.GlobalTable(4);
    for (const std::uint16_t delay : {10, 20}) {
      // 0x04 puts disposal 1 into the packed byte, with transparency off, so that out-of-range
      // pixels are not hidden as transparent.
      gif.GraphicControl(0x04, delay);
      if (c.Local)
        gif.Descriptor(0, 0, 2, 2, 0x81).GlobalTable(4);
      else
        gif.Descriptor(0, 0, 2, 2);
      // A code size of 3 allows values up to 7, so 6 and 7 are valid in the compressed data
      // although the table ends at entry 3. The delay serves only to tell the two frames apart.
      gif.Pixels(3, delay == 10 ? std::vector<std::uint8_t>{1, 6, 2, 6}
                                : std::vector<std::uint8_t>{1, 7, 7, 3});
    }
    gif.Trailer();
    TGIFImage image;
    LoadBytes(image, gif.Bytes());
    const std::vector<Shown> before = ComposeModel(image);
    image.OptimizeImage(c.Steps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    EXPECT_EQ(Difference(before, ComposeModel(image)), "") << "in the model";
    std::vector<std::uint8_t> bytes;
    // The writer refuses pixels outside their table, so an empty error text shows that the color
    // table step gave the values 6 and 7 entries of their own.
    ASSERT_EQ(ErrorOf([&] { bytes = SaveBytes(image); }), "");
    TGIFImage reloaded;
    LoadBytes(reloaded, bytes);
    EXPECT_EQ(Difference(before, ComposeModel(reloaded)), "") << "after a save and a load";
  }
}

// Without the cleanup step a comment on a frame that crops to nothing is kept, in its place
// before the next frame; with it, the comment goes as on any other frame.
TEST(OptimizeImage, CommentOfAFrameThatCropsToNothing) {
  for (const bool cleanup : {false, true}) {
    SCOPED_TRACE(cleanup ? "with cleanup" : "crop alone");
    TGIFImage image;
    AddGlobalColors(image, 8);
    AddControl(AddPixels(image, 0, 0, 2, 2, {1, 2, 3, 4}), 1, -1, 10);
    TGIFSubImage& empty = AddPixels(image, 0, 0, 2, 2, Filled(4, 7));
    auto comment = std::make_unique<TGIFCommentExtension>(&empty);
    comment->CommentLines().push_back("between the frames");
    empty.FrameExtensions().Add(std::move(comment));
    AddControl(empty, 1, 7, 20);
    AddControl(AddPixels(image, 0, 0, 1, 1, {5}), 1, -1, 10);
    const TGIFOptimizeSet steps = OptimizeStepBit(TGIFOptimizeStep::osCropFrames) |
                                  (cleanup ? OptimizeStepBit(TGIFOptimizeStep::osCleanup) : 0);
    ExpectSameAnimation(image, steps);
    // The delay moves to the frame before with or without cleanup: 10 + 20 = 30.
    EXPECT_EQ(image.Images().Frames(0).ControlExtension()->Delay(), 30);

    // The place of the comment is checked in a saved and reloaded file, where an extension belongs
    // to the frame that follows it. The cropped frame is gone there, so the comment must come
    // first on the 1 x 1 frame.
    TGIFImage reloaded;
    LoadBytes(reloaded, SaveBytes(image));
    ASSERT_EQ(reloaded.Images().Count(), 2);
    const TGIFExtensionList& next = reloaded.Images().Frames(1).FrameExtensions();
    // The count is checked before the first extension is read. With cleanup that extension may be
    // the control block with its delay, for which the cast gives null.
    const auto* kept =
        next.Count() > 0 ? dynamic_cast<const TGIFCommentExtension*>(&next.Extensions(0)) : nullptr;
    if (cleanup) {
      EXPECT_EQ(kept, nullptr);
    } else {
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->CommentLines(), std::vector<std::string>{"between the frames"});
    }
  }
}

// Both pixels are transparent, so cropping would clear the frame and leave nothing to save. A
// frame that is the only one is therefore kept with its pixels.
TEST(OptimizeImage, OnlyFrameThatShowsNothingStays) {
  TGIFImage image;
  AddGlobalColors(image, 2);
  AddControl(AddPixels(image, 0, 0, 2, 1, {1, 1}), 1, 1);
  image.OptimizeImage(kAllSteps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
  ASSERT_EQ(image.Images().Count(), 1);
  EXPECT_FALSE(image.Images().Frames(0).IsEmpty());
  EXPECT_FALSE(SaveBytes(image).empty());
}

// Pixels may use a transparent index beyond the end of their table (a damaged file's missing
// pixels are filled with it): sorting the table keeps them transparent.
TEST(OptimizeImage, TransparentIndexOutsideTheTable) {
  TGIFImage image;
  AddGlobalColors(image, 4);
  TGIFSubImage& frame = AddPixels(image, 0, 0, 2, 2, {2, 9, 1, 9});
  // Passing index 0 first turns the transparency flag on; the control data then gets index 9,
  // which the table of four entries does not have. Reordering the table must not map the pixels
  // holding 9 to a color.
  AddControl(frame, 1, 0).ControlData().SetTransparentIndex(9);
  ExpectSameAnimation(image, OptimizeStepBit(TGIFOptimizeStep::osColorTables));
  ASSERT_NE(frame.ControlExtension(), nullptr);
  EXPECT_EQ(frame.ControlExtension()->TransparentIndex(), 9);
}

// A file whose only frame has no pixels still saves after the cleanup step.
TEST(OptimizeImage, OnlyEmptyFrameStays) {
  TGIFImage image;
  // An empty handler takes the warnings that loading this damaged file may raise, as they are not
  // what is tested.
  image.OnCodecWarning = [](TObject*, std::uint8_t, const std::string&) {};
  std::vector<std::uint8_t> bytes = {'G', 'I', 'F',  '8',  '7',  'a',  0xB9, 0,
                                     0,   0,   0x7F, 0xBE, 0xC9, 0x2C, 0x31, 0x30};
  bytes.resize(34, 0);
  LoadBytes(image, bytes);
  ASSERT_EQ(image.Images().Count(), 1);
  // Checked before optimizing, since the test means something only if the loader really produced a
  // frame without pixels.
  ASSERT_TRUE(image.Images().Frames(0).IsEmpty());
  image.OptimizeImage(kAllSteps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
  EXPECT_EQ(image.Images().Count(), 1);
  EXPECT_NO_THROW(SaveBytes(image));
}

// Index 1 is used twice and index 2 once, so the color of entry 1 moves to place 0. The background
// entry 3, used by no pixel, must be kept and its index updated, which is why the test compares
// the color and not the index.
TEST(OptimizeImage, BackgroundIndexFollowsItsColor) {
  TGIFImage image;
  AddGlobalColors(image, 4);
  image.Header().ScreenDescriptor().SetBackgroundIndex(3);
  AddPixels(image, 0, 0, 3, 1, {1, 1, 2});
  const TColor background = image.BackgroundColor();
  image.OptimizeImage(OptimizeStepBit(TGIFOptimizeStep::osColorTables),
                      TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
  EXPECT_EQ(image.BackgroundColor(), background);
  EXPECT_EQ(image.GlobalColorTable().ColorAt(0), RGBColor(1, 2, 3));
}

TEST(OptimizeImage, InvalidReductionMethodOnlyWithoutCleanup) {
  struct Case {
    TGIFOptimizeSet Steps;
    TReductionMethod Method;
    bool Raises;
  };
  // Bit 0x10 is the color table step, the only one here that looks at the reduction method; 0x0B
  // lacks it and passes. 0x1B is every step but 0x04, and 0x14 differs from the first case only in
  // that bit, which shows that cleanup keeps the custom palette method from raising.
  const Case cases[] = {
      {0x10, TReductionMethod::rdCustomPalette, true},
      {0x1B, TReductionMethod::rdCustomPalette, true},
      {0x14, TReductionMethod::rdCustomPalette, false},
      {0x10, TReductionMethod::rdWeb216, false},
      {0x0B, TReductionMethod::rdCustomPalette, false},
  };
  for (const Case& c : cases) {
    // The conversion to int prints the steps as a number, where a one-byte type would be printed
    // as a character.
    SCOPED_TRACE(testing::Message() << "steps " << int{c.Steps});
    TGIFImage image;
    AddGlobalColors(image, 2);
    AddPixels(image, 0, 0, 1, 1, {1});
    // Endings are collected in a list, so the comparison also proves that there is exactly one: at
    // 0 percent when the call raises and at 100 when it completes.
    std::vector<int> endings;
    image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                           const std::string&) {
      if (stage == TProgressStage::psEnding) endings.push_back(percent);
    };
    if (c.Raises) {
      EXPECT_EQ(
          ErrorOf([&] { image.OptimizeImage(c.Steps, c.Method, TDitherKind::dkNearestColor, 8); }),
          "Invalid reduction method");
      EXPECT_EQ(endings, std::vector<int>{0});
    } else {
      image.OptimizeImage(c.Steps, c.Method, TDitherKind::dkNearestColor, 8);
      EXPECT_EQ(endings, std::vector<int>{100});
    }
  }
}

// Writing with the option on optimizes the image itself and not a copy, so the caller's object is
// down to one frame afterwards.
TEST(OptimizeImage, WriteDataOptimizesOnlyWhenAsked) {
  for (const bool optimize : {false, true}) {
    TGIFImage image;
    AddGlobalColors(image, 4);
    AddPixels(image, 0, 0, 2, 1, {1, 2});
    AddPixels(image, 0, 0, 2, 1, {1, 2});
    image.OptimizeWhenStreamed = optimize;
    TMemoryStream stream;
    image.WriteData(stream);
    EXPECT_EQ(image.Images().Count(), optimize ? 1 : 2);
  }
}

// Every animation of the corpus: all steps change nothing that is shown, in the model, after
// a save and a load, and in giflib's reading of the saved file.
TEST(OptimizeImage, CorpusAnimationsShowTheSame) {
  const fs::path corpus = fs::path(TOLVO_TESTDATA_DIR) / "gif";
  int animations = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".gif") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    TGIFImage image;
    // Files that the loader rejects are skipped, as are images with fewer than two frames below;
    // only the rest count as animations.
    try {
      image.LoadFromFile(entry.path().string());
    } catch (const Exception&) {
      continue;
    }
    if (image.Images().Count() < 2) continue;
    ++animations;
    const std::vector<Shown> before = ComposeModel(image);
    // Whether the file can be written is found out before optimizing. If it can, the later save is
    // outside any try block, so an optimizer that made the image unwritable would fail the test.
    bool saves = true;
    try {
      SaveBytes(image);
    } catch (const Exception&) {
      saves = false;  // pixels outside their table: the writer refuses them before and after
    }
    // The reduction method must keep the colors: any other could change what is shown, and the
    // comparison is exact.
    image.OptimizeImage(kAllSteps, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    EXPECT_EQ(Difference(before, ComposeModel(image)), "") << "in the model";
    if (!saves) continue;
    const std::vector<std::uint8_t> bytes = SaveBytes(image);
    TGIFImage reloaded;
    LoadBytes(reloaded, bytes);
    EXPECT_EQ(Difference(before, ComposeModel(reloaded)), "") << "after a save and a load";
#ifdef TOLVO_HAVE_GIFLIB
    RefImage fromGiflib;
    // A failed assertion ends the whole test, leaving the remaining corpus files unchecked, while
    // the expectations around it only record the difference and go on.
    ASSERT_TRUE(FromGiflib(bytes, fromGiflib)) << "giflib refuses the optimized file";
    EXPECT_EQ(Difference(before, Compose(fromGiflib)), "") << "as giflib reads it";
#endif
  }
  // Guards against a test that passes because the corpus is missing files or nearly all were
  // skipped: at least 11 animations must have been compared.
  EXPECT_GT(animations, 10);
}

}  // namespace tolvo

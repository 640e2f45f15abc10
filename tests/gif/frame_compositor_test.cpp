// The frame compositor: every disposal, transparency, frames reaching past the screen and
// frames without pixels, on a 4 x 1 screen whose pixels are named by letters; and every
// corpus animation composed as the reference compositor composes it.
#include "gif/frame_compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "reference_compositor.h"

namespace tolvo {

namespace {

// Colors named by one letter each: the background is '.', index i shows 'a' + i.
constexpr TColor kBackgroundColor = 0x00FFFFFF;
// Index i has a red byte of i + 1 and no entry is black, so Letters can turn a color back into its
// index and keep black for indices past the table.
const std::vector<TColor> kColors = {RGBColor(1, 0, 0), RGBColor(2, 0, 0), RGBColor(3, 0, 0),
                                     RGBColor(4, 0, 0)};

// Turns the screen into one letter per pixel, so that a whole screen compares as a short string
// such as "ab.."; it reads the low byte of a color, which holds red.
std::string Letters(const TFrameCompositor& compositor) {
  std::string text;
  for (const TColor color : compositor.Screen()) {
    // Background and black must be tested before the letter arithmetic: the white background has a
    // low byte of 255 and black one of 0, and neither gives a letter of the table.
    if (color == kBackgroundColor)
      text += '.';
    else if (color == RGBColor(0, 0, 0))
      text += '#';  // an index past the colors
    else
      text += static_cast<char>('a' + (color & 0xFF) - 1);
  }
  return text;
}

// One frame of the one-row screen; the loop supplies top 0 and height 1. A Transparent of -1
// matches no index, so every pixel is drawn.
struct TFrameSpec {
  int Left, Width;
  std::vector<std::uint8_t> Indices;  // empty: a frame without pixels
  int Transparent;
  std::uint8_t Disposal;
};

// Screens needs exactly one string per frame, because the whole lists are compared at the end of a
// case.
struct TCase {
  const char* Name;
  std::vector<TFrameSpec> Frames;
  std::vector<std::string> Screens;  // after each frame is drawn
};

TEST(FrameCompositor, DisposalsTransparencyAndBounds) {
  // A frame's disposal shows only in the string of the frame after it. In "restore previous after
  // restore background", "aa.." is first cleared to "....", which is what the second frame saves;
  // it draws ".bb.", goes back to "....", and the third gives "...c". In the transparent case,
  // indices 3 0 3 0 with 3 transparent over "abcd" leave columns 0 and 2 alone and give "aaca".
  const TCase cases[] = {
      {"keep", {{0, 4, {0, 0, 0, 0}, -1, 1}, {1, 1, {1}, -1, 1}}, {"aaaa", "abaa"}},
      {"unspecified is keep", {{0, 4, {0, 0, 0, 0}, -1, 0}, {1, 1, {1}, -1, 0}}, {"aaaa", "abaa"}},
      {"restore background",
       {{0, 4, {0, 0, 0, 0}, -1, 1}, {1, 2, {1, 1}, -1, 2}, {0, 1, {2}, -1, 1}},
       {"aaaa", "abba", "c..a"}},
      {"restore previous",
       {{0, 4, {0, 0, 0, 0}, -1, 1}, {1, 2, {1, 1}, -1, 3}, {0, 1, {2}, -1, 1}},
       {"aaaa", "abba", "caaa"}},
      {"restore previous after restore background",
       {{0, 2, {0, 0}, -1, 2}, {1, 2, {1, 1}, -1, 3}, {3, 1, {2}, -1, 1}},
       {"aa..", ".bb.", "...c"}},
      {"restore previous as the first frame",
       {{0, 4, {0, 1, 2, 3}, -1, 3}, {3, 1, {0}, -1, 1}},
       {"abcd", "...a"}},
      {"restore background as the last disposal waits for a next frame",
       {{0, 4, {0, 0, 0, 0}, -1, 2}},
       {"aaaa"}},
      {"transparent pixels show what is below",
       {{0, 4, {0, 1, 2, 3}, -1, 1}, {0, 4, {3, 0, 3, 0}, 3, 1}},
       {"abcd", "aaca"}},
      {"restore background of a transparent frame clears its whole rectangle",
       {{0, 4, {0, 0, 0, 0}, -1, 1}, {0, 3, {1, 3, 3}, 3, 2}, {3, 1, {2}, -1, 1}},
       {"aaaa", "baaa", "...c"}},
      {"a frame reaching past the screen is cut",
       {{2, 4, {1, 2, 3, 0}, -1, 2}, {0, 1, {0}, -1, 1}},
       {"..bc", "a..."}},
      {"a frame wholly outside the screen draws nothing",
       {{0, 4, {0, 0, 0, 0}, -1, 1}, {7, 2, {1, 1}, -1, 2}, {0, 1, {2}, -1, 1}},
       {"aaaa", "aaaa", "caaa"}},
      {"a frame without pixels draws nothing and is still disposed of",
       {{0, 4, {0, 0, 0, 0}, -1, 1}, {1, 2, {}, -1, 2}, {0, 1, {3}, -1, 1}},
       {"aaaa", "aaaa", "d..a"}},
      {"indices past the colors show black", {{0, 2, {1, 9}, -1, 1}}, {"b#.."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a new compositor, since the pending disposal and the screen carry over
    // from one Draw to the next.
    TFrameCompositor compositor(4, 1, kBackgroundColor);
    std::vector<std::string> screens;
    for (const TFrameSpec& spec : c.Frames) {
      TCompositorFrame frame;
      frame.Left = spec.Left;
      frame.Width = spec.Width;
      frame.Height = 1;
      frame.Indices = spec.Indices;
      frame.Colors = kColors;
      frame.TransparentIndex = spec.Transparent;
      frame.Disposal = spec.Disposal;
      // Draw first disposes of the frame drawn before and then paints this one, so the screen must
      // be read after each call and not once at the end.
      compositor.Draw(frame);
      screens.push_back(Letters(compositor));
    }
    EXPECT_EQ(screens, c.Screens);
  }
}

TEST(FrameCompositor, ReservedDisposalsAreKept) {
  // The disposal field of a GIF control extension has three bits, so 0 to 7 are the values a file
  // can hold; 4 to 7 are reserved.
  for (std::uint8_t disposal = 0; disposal < 8; ++disposal) {
    SCOPED_TRACE(testing::Message() << "disposal " << int{disposal});
    const TDisposalEffect expected = disposal == 2   ? TDisposalEffect::deRestoreBackground
                                     : disposal == 3 ? TDisposalEffect::deRestorePrevious
                                                     : TDisposalEffect::deKeep;
    EXPECT_EQ(DisposalEffect(disposal), expected);
    TFrameCompositor compositor(4, 1, kBackgroundColor);
    const std::vector<std::uint8_t> first = {0, 0, 0, 0}, second = {1};
    TCompositorFrame frame;
    frame.Width = 4;
    frame.Height = 1;
    frame.Indices = first;
    frame.Colors = kColors;
    frame.Disposal = disposal;
    compositor.Draw(frame);
    // The other fields stay as they were, so the second frame has the same disposal; it does not
    // matter here, as no third Draw follows to carry it out.
    frame.Left = 3;
    frame.Width = 1;
    frame.Indices = second;
    compositor.Draw(frame);
    // Both restoring disposals give "...b", because the screen was background everywhere before
    // the first frame. The screen therefore tells keeping from restoring, and the DisposalEffect
    // check above tells the two restoring kinds apart.
    EXPECT_EQ(Letters(compositor), expected == TDisposalEffect::deRestoreBackground ? "...b"
                                   : expected == TDisposalEffect::deRestorePrevious ? "...b"
                                                                                    : "aaab");
  }
}

TEST(FrameCompositor, RestoresTheBackgroundItWasGiven) {
  // The background as a canvas showed it before the animation, and a color to restore.
  TFrameCompositor compositor(4, 1, {1, 2, 3, 4}, TColor{9});
  EXPECT_EQ(std::vector<TColor>(compositor.Screen().begin(), compositor.Screen().end()),
            (std::vector<TColor>{1, 2, 3, 4}));
  const std::vector<std::uint8_t> pixels = {0, 0};
  TCompositorFrame frame;
  frame.Left = 1;
  frame.Width = 2;
  frame.Height = 1;
  frame.Indices = pixels;
  frame.Colors = kColors;
  frame.Disposal = 2;
  compositor.Draw(frame);
  // Carries out the pending disposal without drawing a next frame, so the cleared rectangle can be
  // seen by itself.
  compositor.DisposeLast();
  EXPECT_EQ(std::vector<TColor>(compositor.Screen().begin(), compositor.Screen().end()),
            (std::vector<TColor>{1, 9, 9, 4}));
  // The right and bottom edges are exclusive: a frame at column 1 of width 2 gives 1 to 3.
  EXPECT_EQ(compositor.Changed(), Rect(1, 0, 3, 1));
  // Without a color to restore, disposal 2 brings back the pixels given at construction: columns 1
  // and 2 return to 2 and 3 instead of becoming 9.
  TFrameCompositor restoring(4, 1, std::vector<TColor>{1, 2, 3, 4});
  restoring.Draw(frame);
  restoring.DisposeLast();
  EXPECT_EQ(std::vector<TColor>(restoring.Screen().begin(), restoring.Screen().end()),
            (std::vector<TColor>{1, 2, 3, 4}));
}

// Every corpus animation shows, frame after frame, what the reference compositor shows
// (indices past a frame's table show what its rendering shows for them: the frame's colors).
TEST(FrameCompositor, CorpusAnimationsAsTheReferenceComposesThem) {
  namespace fs = std::filesystem;
  // Counts the animations that pass the filters below, so that a corpus that is absent or fails to
  // load cannot let the test succeed with nothing compared.
  int animations = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TOLVO_TESTDATA_DIR) / "gif")) {
    if (entry.path().extension() != ".gif") continue;
    TGIFImage image;
    // Codec warnings are dropped; a file is left out for its loading only when the load throws.
    image.OnCodecWarning = [](TObject*, std::uint8_t, const std::string&) {};
    try {
      image.LoadFromFile(entry.path().string());
    } catch (const std::exception&) {
      continue;
    }
    if (image.Images().Count() < 2 || image.Width() == 0 || image.Height() == 0) continue;
    // Skips screens of more than 4194304 pixels; 2048 x 2048 is still composed. The width is
    // widened first so that the product is computed in 64 bits.
    if (std::int64_t{image.Width()} * image.Height() > (1 << 22)) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++animations;
    reference::RefImage ref;
    try {
      ref = reference::FromModel(image);
    } catch (const std::exception&) {
      continue;  // a frame without any color table: the reference has no colors to give
    }
    TFrameCompositor compositor(image.Width(), image.Height(), reference::kBackground);
    std::vector<std::uint32_t> expected(
        static_cast<std::size_t>(image.Width()) * image.Height(), reference::kBackground);
    // Filled by CompositorFrame for each frame and read again below, where an index lies past the
    // reference's table.
    TFrameColors colors;
    // Counts separately from i, because empty frames are skipped here and take no entry of
    // ref.Frames; using i would pair the wrong frames after the first empty one.
    std::size_t next = 0;
    for (int i = 0; i < image.Images().Count(); ++i) {
      TGIFSubImage& frame = image.Images().Frames(i);
      if (frame.IsEmpty()) continue;
      TCompositorFrame composed;
      try {
        composed = CompositorFrame(frame, colors);
      } catch (const GIFException&) {
        break;  // a frame without any color table: a painter's run ends there too
      }
      compositor.Draw(composed);
      // The reference's frame, drawn by hand over the expected screen.
      const reference::RefFrame& f = ref.Frames[next++];
      // Taken before the frame is painted, as this is the state that disposal 3 must bring back.
      const std::vector<std::uint32_t> before = expected;
      for (int y = 0; y < f.Height; ++y) {
        for (int x = 0; x < f.Width; ++x) {
          const int sx = f.Left + x, sy = f.Top + y;
          if (sx >= ref.Width || sy >= ref.Height) continue;
          const std::uint8_t v = f.Pixels[static_cast<std::size_t>(y) * f.Width + x];
          if (v == f.Transparent) continue;
          expected[static_cast<std::size_t>(sy) * ref.Width + sx] =
              v < f.Colors.size() ? f.Colors[v] : colors[v];
        }
      }
      // Compared before the disposal is applied to the expected screen, since the compositor puts
      // its own off until the next Draw.
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), compositor.Screen().begin()))
          << "frame " << i;
      // Disposal 2 clears the frame's whole rectangle, transparent pixels included, cut at the
      // right and bottom edges of the screen.
      if (f.Disposal == 2) {
        for (int y = f.Top; y < std::min(ref.Height, f.Top + f.Height); ++y)
          for (int x = f.Left; x < std::min(ref.Width, f.Left + f.Width); ++x)
            expected[static_cast<std::size_t>(y) * ref.Width + x] = reference::kBackground;
      } else if (f.Disposal == 3) {
        expected = before;
      }
    }
  }
  EXPECT_GT(animations, 10);
}

}  // namespace

}  // namespace tolvo

// The façade: every corpus file read as the model reads it (same frames, or the same error),
// composed as the model's frames through the compositor and as the reference compositor
// shows them; indexed and RGBA round trips; errors, limits and warnings.
#include "gif/codec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gif/frame_compositor.h"
#include "gif/gif_image.h"
#include "reference_compositor.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;

const fs::path CorpusDir = fs::path(TOLVO_TESTDATA_DIR) / "gif";

// directory_iterator does not descend into subfolders, so the damaged folder has to be listed by
// itself. It also returns entries in no fixed order; the sort makes each run visit the files, and
// report failures, in the same order.
std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const fs::path& folder : {CorpusDir, CorpusDir / "damaged"}) {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".gif") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Turns the flat red, green, blue bytes into one Rgb for each triple. The bound i + 2 < size()
// keeps the reads inside the span, and an empty table gives an empty vector, which is what the
// codec's GlobalColors and LocalColors must then equal.
std::vector<Rgb> ModelColors(const TGIFColorMap& table) {
  std::vector<Rgb> colors;
  const std::span<const std::uint8_t> bytes = table.Entries();
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
    colors.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  return colors;
}

// What the model shows frame after frame through the compositor, on the background a player
// takes: the global table's background entry, white without a global table.
std::vector<std::vector<TColor>> ModelScreens(TGIFImage& image) {
  // The mask keeps only the low 24 bits, the three color channels, so that nothing in the top byte
  // reaches the comparison with the codec's pixels.
  const TColor background =
      image.GlobalColorTable().EntryCount() > 0 ? image.BackgroundColor() & 0xFFFFFF : clWhite;
  // One compositor serves the whole animation, because a frame may cover only part of the screen
  // and build on what earlier frames and their disposals left. The frames must therefore be drawn
  // in file order.
  TFrameCompositor compositor(image.Width(), image.Height(), background);
  std::vector<std::vector<TColor>> screens;
  TFrameColors colors;
  for (int i = 0; i < image.Images().Count(); ++i) {
    compositor.Draw(CompositorFrame(image.Images().Frames(i), colors));
    // The screen is copied after each Draw, since the next frame is drawn on the same compositor.
    screens.emplace_back(compositor.Screen().begin(), compositor.Screen().end());
  }
  return screens;
}

std::vector<TColor> PictureColors(const RgbaPicture& picture) {
  std::vector<TColor> colors;
  for (std::size_t i = 0; i < picture.Rgba.size(); i += 4) {
    // The result has no room for alpha, so a pixel that is not opaque is reported here rather than
    // lost. Callers must pass pictures composed without TransparentBackground.
    EXPECT_EQ(picture.Rgba[i + 3], 255);
    colors.push_back(RGBColor(picture.Rgba[i], picture.Rgba[i + 1], picture.Rgba[i + 2]));
  }
  return colors;
}

// The screens as the reference compositor lists them: frames without pixels left out, a
// transparent pixel standing for the background, repeated screens joined.
std::vector<reference::Shown> AsShown(const GifAnimation& animation,
                                      const std::vector<RgbaPicture>& pictures) {
  // The list is built in one pass with pictures[i] belonging to animation.Frames[i], so both must
  // come from the same animation.
  std::vector<reference::Shown> shown;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const GifFrame& frame = animation.Frames[i];
    // Skipping a frame without pixels drops its delay too; it is not added to the screen before
    // it.
    if (frame.Indices.empty()) continue;
    std::vector<std::uint32_t> screen;
    const std::vector<std::uint8_t>& rgba = pictures[i].Rgba;
    for (std::size_t k = 0; k < rgba.size(); k += 4)
      screen.push_back(rgba[k + 3] == 0 ? reference::kBackground
                                        : RGBColor(rgba[k], rgba[k + 1], rgba[k + 2]));
    // Holds only while nothing has been listed yet and the whole screen is still background. A
    // blank screen that comes after a listed one is an ordinary screen.
    const bool untouched = shown.empty() && std::all_of(screen.begin(), screen.end(), [](auto p) {
                             return p == reference::kBackground;
                           });
    // True when no later frame has pixels. Trailing empty frames are ignored, so the last frame
    // with pixels counts as last even if it does not end the list.
    const bool last = std::none_of(animation.Frames.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   animation.Frames.end(),
                                   [](const GifFrame& f) { return !f.Indices.empty(); });
    // GIF counts delays in hundredths of a second, so 120 ms becomes 12.
    const int delay = frame.DelayMs / 10;
    // A blank start that takes no time is left out, but not when it is the last frame with pixels.
    // An animation made only of blank frames without delay thus still lists one screen.
    if (untouched && delay == 0 && !last) continue;
    // Equal neighbours become one entry with the summed delay: the same screen shown for 12 and
    // then 5 hundredths is listed once with 17. This lets animations cut into different frames
    // compare equal.
    if (!shown.empty() && shown.back().Screen == screen)
      shown.back().Delay += delay;
    else
      shown.push_back({screen, delay});
  }
  return shown;
}

// Runs work and returns the kind of the GifError it throws, copying the text to message if one is
// given. An exception of another type is not caught here and fails the calling test.
GifError::Kind KindOf(const std::function<void()>& work, std::string* message = nullptr) {
  try {
    work();
  } catch (const GifError& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorKind();
  }
  // The return value below is only a filler. A caller expecting Argument would find it equal, so
  // the failure recorded here is what marks the missing error.
  ADD_FAILURE() << "no GifError";
  return GifError::Kind::Argument;
}

// The model's result for each file is the expected value: its error text if it refuses the file,
// otherwise its warnings, fields, pixels and composed screens. An ASSERT that fails ends the whole
// test, so the files after it are not read.
TEST(GifCodec, CorpusReadsAsTheModelReadsIt) {
  int compared = 0;
  for (const fs::path& path : CorpusFiles()) {
    SCOPED_TRACE(path.filename().string());
    TGIFImage model;
    std::vector<std::string> modelWarnings;
    // The handler has to be in place before LoadFromFile, or warnings raised during the load would
    // be missed.
    model.OnCodecWarning = [&](TObject*, std::uint8_t, const std::string& text) {
      modelWarnings.push_back(text);
    };
    std::string modelError;
    // The model's errors are caught by their common base because only their text is compared. An
    // empty modelError afterwards means that the file was read.
    try {
      model.LoadFromFile(path.string());
    } catch (const std::exception& e) {
      modelError = e.what();
    }
    std::vector<std::string> warnings;
    GifDecodeOptions options;
    // The text arrives as a view, so it is copied into an owned string that can be compared after
    // the decoder has returned.
    options.OnWarning = [&](std::string_view text) { warnings.emplace_back(text); };
    if (!modelError.empty()) {
      try {
        (void)DecodeGifFile(path.string(), options);
        ADD_FAILURE() << "read without the model's error " << modelError;
      } catch (const GifError& e) {
        EXPECT_EQ(e.what(), modelError);
        // File is the kind expected for a path that cannot be opened. These files open, so the
        // error must be blamed on something else.
        EXPECT_NE(e.ErrorKind(), GifError::Kind::File);
      }
      continue;
    }
    const GifAnimation animation = DecodeGifFile(path.string(), options);
    // Comparing whole vectors checks the number and order of the warnings as well as their text.
    EXPECT_EQ(warnings, modelWarnings);
    ASSERT_EQ(animation.Width, model.Width());
    ASSERT_EQ(animation.Height, model.Height());
    EXPECT_EQ(animation.GlobalColors, ModelColors(model.GlobalColorTable()));
    ASSERT_EQ(animation.Frames.size(), static_cast<std::size_t>(model.Images().Count()));
    for (int i = 0; i < model.Images().Count(); ++i) {
      const TGIFSubImage& frame = model.Images().Frames(i);
      const GifFrame& value = animation.Frames[static_cast<std::size_t>(i)];
      EXPECT_EQ(value.Left, frame.Left());
      EXPECT_EQ(value.Top, frame.Top());
      EXPECT_EQ(value.Width, frame.Width());
      EXPECT_EQ(value.Height, frame.Height());
      EXPECT_EQ(value.LocalColors, ModelColors(frame.LocalColorTable()));
      EXPECT_EQ(value.Interlaced, frame.RowsInterlaced());
      EXPECT_EQ(static_cast<int>(value.Disposal), FrameDisposal(frame));
      const TGIFGraphicControlExtension* control = frame.ControlExtension();
      // The model holds hundredths of a second and the codec milliseconds, so a Delay() of 12 must
      // appear as 120. Without a control extension the delay is 0.
      EXPECT_EQ(value.DelayMs, control != nullptr ? control->Delay() * 10 : 0);
      // -1 stands for no transparency. It is expected both without a control extension and when
      // the extension does not mark the frame transparent, whatever index it holds.
      EXPECT_EQ(value.TransparentIndex, control != nullptr && frame.HasTransparency()
                                            ? control->TransparentIndex()
                                            : -1);
      if (frame.IsEmpty()) {
        EXPECT_TRUE(value.Indices.empty());
      } else {
        // The size is asserted first because std::equal below reads as many bytes from PixelData()
        // as Indices holds. The cast makes the product a size_t, wide enough for large frames.
        ASSERT_EQ(value.Indices.size(), std::size_t(frame.Width()) * frame.Height());
        EXPECT_TRUE(std::equal(value.Indices.begin(), value.Indices.end(), frame.PixelData()));
      }
    }

    // A screen of 65535 x 65535 is refused before its memory is taken.
    GifComposeOptions opaque;
    opaque.MaxPixels = std::int64_t{1} << 26;
    // The limit is expected to count one full screen for each frame plus two more. A single frame
    // on a 65535 x 65535 screen needs 3 * 4294836225 = 12884508675 pixels, far above 2^26 =
    // 67108864; the 64-bit cast keeps that product from overflowing.
    const std::int64_t needed = (std::int64_t(animation.Frames.size()) + 2) *
                                animation.Width * animation.Height;
    if (needed > opaque.MaxPixels) {
      EXPECT_EQ(KindOf([&] { (void)ComposeGif(animation, opaque); }), GifError::Kind::Limit);
      // Refused files leave before the counter at the end of the loop, so they do not help to
      // reach the required number of compared files.
      continue;
    }
    const std::vector<RgbaPicture> pictures = ComposeGif(animation, opaque);
    // A frame without any color table shows black here, as the compositor draws indices past
    // a table; the model's palette query refuses it.
    const bool anyTable =
        !animation.GlobalColors.empty() ||
        std::all_of(animation.Frames.begin(), animation.Frames.end(),
                    [](const GifFrame& frame) { return !frame.LocalColors.empty(); });
    std::vector<std::vector<TColor>> screens;
    // anyTable holds when each frame has colors to draw with: a global table serves them all,
    // otherwise every frame needs its own. When it is false, screens stays empty and the
    // comparison loop below does nothing, while the check against the reference compositor still
    // runs.
    if (anyTable) screens = ModelScreens(model);
    if (anyTable) {
      ASSERT_EQ(pictures.size(), screens.size());
    }
    for (std::size_t i = 0; i < screens.size(); ++i) {
      EXPECT_EQ(pictures[i].Width, animation.Width);
      EXPECT_EQ(pictures[i].DelayMs, animation.Frames[i].DelayMs);
      // The vectors are compared inside EXPECT_TRUE, so a mismatch prints the frame number instead
      // of two whole screens of pixels.
      EXPECT_TRUE(PictureColors(pictures[i]) == screens[i]) << "frame " << i;
    }
    GifComposeOptions clear = opaque;
    clear.TransparentBackground = true;
    // This second comparison keeps background pixels apart from pixels drawn in the background's
    // color, which the opaque pictures above cannot show. An empty string means no difference.
    EXPECT_EQ(reference::Difference(AsShown(animation, ComposeGif(animation, clear)),
                                    reference::ComposeModel(model)),
              "");
    ++compared;
  }
  // Guards against passing on an empty or mostly skipped corpus: at least 51 files must get
  // through every comparison.
  EXPECT_GT(compared, 50);
}

TEST(GifCodec, SpanStreamAndFileReadAlike) {
  const fs::path path = CorpusDir / "nsgif-waves.gif";
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  const GifAnimation fromFile = DecodeGifFile(path.string());
  // With a single frame the equalities below would say nothing about how the later frames are
  // read.
  EXPECT_GT(fromFile.Frames.size(), 1u);
  EXPECT_EQ(DecodeGif(bytes), fromFile);
  EXPECT_EQ(DecodeGif(stream), fromFile);
}

// ---- indexed round trips

GifFrame Frame(int left, int top, int width, int height, std::vector<std::uint8_t> indices) {
  // Fields not set here keep their GifFrame defaults; the tests then change just the ones they are
  // about.
  GifFrame frame;
  frame.Left = left;
  frame.Top = top;
  frame.Width = width;
  frame.Height = height;
  frame.Indices = std::move(indices);
  return frame;
}

// Several tests depend on these exact numbers: frames of 12, 4 and 3 pixels for the decoding
// limits, a two-entry local table for the index check, and background entry 2 (green) for the
// disposal check. The tables have 2 and 4 entries, sizes a GIF can store without padding, so they
// decode to equal tables.
GifAnimation ThreeFrames() {
  GifAnimation animation;
  animation.Width = 4;
  animation.Height = 3;
  animation.GlobalColors = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  animation.BackgroundIndex = 2;
  animation.LoopCount = 3;
  animation.Frames.push_back(Frame(0, 0, 4, 3, {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2}));
  animation.Frames[0].DelayMs = 120;
  animation.Frames[0].Disposal = GifDisposal::Keep;
  GifFrame second = Frame(1, 1, 2, 2, {0, 1, 1, 0});
  second.LocalColors = {{9, 8, 7}, {6, 5, 4}};
  second.TransparentIndex = 1;
  second.Disposal = GifDisposal::RestoreBackground;
  second.DelayMs = 50;
  animation.Frames.push_back(second);
  GifFrame third = Frame(0, 0, 1, 3, {3, 2, 1});
  // Three rows are enough for interlacing to matter: GIF stores them in the order 0, 2, 1.
  third.Interlaced = true;
  third.Disposal = GifDisposal::RestorePrevious;
  animation.Frames.push_back(third);
  return animation;
}

TEST(GifCodec, IndexedFramesRoundTrip) {
  struct Case {
    const char* Name;
    void (*Change)(GifAnimation&);
  } cases[] = {
      {"as built", [](GifAnimation&) {}},
      {"no loop extension", [](GifAnimation& a) { a.LoopCount.reset(); }},
      {"no global table", [](GifAnimation& a) {
         a.GlobalColors.clear();
         a.BackgroundIndex = 0;
         // Four entries are needed because the first and third frames use indices up to 3.
         for (GifFrame& f : a.Frames) f.LocalColors = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
       }},
      {"256 colors, wide frame", [](GifAnimation& a) {
         a.Width = 300;
         a.GlobalColors.resize(256);
         for (int i = 0; i < 256; ++i) a.GlobalColors[i] = {std::uint8_t(i), std::uint8_t(255 - i), 7};
         GifFrame wide = Frame(0, 0, 300, 3, {});
         // The cast wraps modulo 256, and as 7 is odd, every 256 consecutive pixels use all 256
         // indices; pixel 37, for example, gets 259 - 256 = 3.
         for (int i = 0; i < 900; ++i) wide.Indices.push_back(std::uint8_t(i * 7));
         // 10000 ms is 1000 hundredths, which does not fit in one byte, so both bytes of the
         // stored delay are tested.
         wide.DelayMs = 10000;
         a.Frames.push_back(wide);
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    GifAnimation animation = ThreeFrames();
    test.Change(animation);
    const std::vector<std::uint8_t> bytes = EncodeGif(animation);
    EXPECT_EQ(DecodeGif(bytes), animation);

    // Optimizing may change frames and tables, so the indexed data need not match. Only the
    // screens and their times are compared.
    GifWriteOptions optimize;
    optimize.Optimize = true;
    const GifAnimation optimized = DecodeGif(EncodeGif(animation, optimize));
    GifComposeOptions clear;
    clear.TransparentBackground = true;
    EXPECT_EQ(AsShown(optimized, ComposeGif(optimized, clear)),
              AsShown(animation, ComposeGif(animation, clear)));
  }
}

TEST(GifCodec, ComposesDisposalsOverTheBackground) {
  const std::vector<RgbaPicture> pictures = ComposeGif(ThreeFrames());
  ASSERT_EQ(pictures.size(), 3u);
  const auto pixel = [&](int frame, int x, int y) {
    // Rows are 4 pixels wide and each pixel has 4 bytes, so (1, 1) starts at byte (1 * 4 + 1) * 4
    // = 20. The width is fixed to that of ThreeFrames.
    const std::uint8_t* p = &pictures[frame].Rgba[(std::size_t(y) * 4 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 1, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(1, 1, 1), (std::vector<int>{9, 8, 7, 255}));   // drawn
  EXPECT_EQ(pixel(1, 2, 1), (std::vector<int>{255, 0, 0, 255}));  // transparent: frame 0 shows
  EXPECT_EQ(pixel(2, 1, 1), (std::vector<int>{0, 255, 0, 255}));  // restored to background 2
  EXPECT_EQ(pixel(2, 0, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pictures[0].DelayMs, 120);
  // The pixel that was restored to green above must have alpha 0 when the background is
  // transparent.
  GifComposeOptions clear;
  clear.TransparentBackground = true;
  EXPECT_EQ(ComposeGif(ThreeFrames(), clear)[2].Rgba[(1 * 4 + 1) * 4 + 3], 0);
}

// ---- RGBA frames

struct RgbaPictures {
  // Owns the pixels that the Rgba views in Frames point into. Moving the struct keeps the views
  // valid, but in a copy they would still point at the original's buffers.
  std::vector<std::vector<std::uint8_t>> Bytes;
  std::vector<RgbaFrame> Frames;
};

// count frames of width x height: a moving square over a gradient of few colors; with
// clearCorner the top-left pixel is transparent.
RgbaPictures MovingSquare(int count, int width, int height, bool clearCorner) {
  RgbaPictures pictures;
  for (int f = 0; f < count; ++f) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The square covers three columns and rows 1 to 3 and moves one column right per frame: in
        // frame 2 it spans columns 2 to 4.
        const bool square = x >= f && x < f + 3 && y >= 1 && y < 4;
        // The cast wraps from column 16 on, so red has at most 16 gradient values at any width. An
        // 8 x 5 picture holds at most 40 gradient colors and the square's, well within one table.
        rgba.push_back(square ? 250 : std::uint8_t(x * 16));
        rgba.push_back(square ? 10 : std::uint8_t(y * 16));
        rgba.push_back(square ? 20 : 100);
        rgba.push_back(clearCorner && x == 0 && y == 0 ? 0 : 255);
      }
    }
    pictures.Bytes.push_back(std::move(rgba));
  }
  // Frame delays rise by 10 ms, giving 40, 50, 60 and so on, so a delay that lands on the wrong
  // frame is noticed.
  for (int f = 0; f < count; ++f)
    pictures.Frames.push_back({width, height, pictures.Bytes[f], 40 + 10 * f});
  return pictures;
}

TEST(GifCodec, RgbaFramesOfFewColorsComeBackExactly) {
  struct Case {
    const char* Name;
    bool ClearCorner;
    bool Optimize;
    bool Global;
    GifReduction Reduction;
  } cases[] = {
      {"opaque", false, true, false, GifReduction::Octree},
      {"opaque, not optimized", false, false, false, GifReduction::Octree},
      {"global table", false, true, true, GifReduction::Octree},
      {"keep colors", false, true, false, GifReduction::KeepColors},
      {"transparent pixel", true, true, false, GifReduction::Octree},
      {"transparent pixel, global table", true, false, true, GifReduction::KeepColors},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    const RgbaPictures input = MovingSquare(4, 8, 5, test.ClearCorner);
    GifEncodeOptions options;
    options.Optimize = test.Optimize;
    options.GlobalPalette = test.Global;
    options.Reduction = test.Reduction;
    std::vector<std::size_t> progress;
    options.OnProgress = [&](std::size_t done, std::size_t total) {
      EXPECT_EQ(total, 4u);
      progress.push_back(done);
    };
    const GifAnimation animation = DecodeGif(EncodeGif(input.Frames, options));
    EXPECT_EQ(progress.back(), 4u);
    // The options leave the loop count alone, so the default must be written as 0, which players
    // take as endless.
    EXPECT_EQ(animation.LoopCount, std::optional<int>(0));
    GifComposeOptions clear;
    clear.TransparentBackground = true;
    const std::vector<RgbaPicture> output = ComposeGif(animation, clear);
    ASSERT_EQ(output.size(), 4u);
    for (std::size_t f = 0; f < output.size(); ++f) {
      EXPECT_EQ(output[f].DelayMs, input.Frames[f].DelayMs);
      std::vector<std::uint8_t> expected = input.Bytes[f];
      // The corner goes in as 0, 0, 100 with alpha 0. A transparent pixel loses its color in an
      // indexed image and comes back as four zero bytes.
      if (test.ClearCorner) std::fill_n(expected.begin(), 4, 0);
      EXPECT_TRUE(output[f].Rgba == expected) << "frame " << f;
    }
  }
}

TEST(GifCodec, EveryReductionAndDitherWritesAReadableAnimation) {
  const RgbaPictures input = MovingSquare(2, 40, 6, false);
  // Both loops count from 0 to the named enumerator, so a value added after BlackWhite or Burkes
  // would not be tested until the bound is changed.
  for (int method = 0; method <= static_cast<int>(GifReduction::BlackWhite); ++method) {
    for (int dither = 0; dither <= static_cast<int>(GifDither::Burkes); ++dither) {
      SCOPED_TRACE(testing::Message() << "method " << method << " dither " << dither);
      GifEncodeOptions options;
      options.Reduction = static_cast<GifReduction>(method);
      options.Dither = static_cast<GifDither>(dither);
      options.Colors = 16;
      options.Optimize = false;  // frames that reduce to the same picture stay two
      options.LoopCount.reset();
      const GifAnimation animation = DecodeGif(EncodeGif(input.Frames, options));
      EXPECT_EQ(animation.Width, 40);
      EXPECT_EQ(animation.Frames.size(), 2u);
      EXPECT_FALSE(animation.LoopCount);
      std::set<std::vector<std::uint8_t>> colors;
      for (const RgbaPicture& picture : ComposeGif(animation))
        for (std::size_t i = 0; i < picture.Rgba.size(); i += 4)
          colors.insert({picture.Rgba[i], picture.Rgba[i + 1], picture.Rgba[i + 2]});
      // Each frame's table holds at most the method's colors (16 for the octree).
      const std::size_t most = options.Reduction == GifReduction::BlackWhite    ? 2
                               : options.Reduction == GifReduction::SystemGray4 ? 4
                               : options.Reduction == GifReduction::Octree      ? 2 * 16
                                                                                : 2 * 256;
      // The colors are gathered over both frames. Black and white and the four grays are fixed
      // sets shared by the frames, so their limits are not doubled; the other methods may give
      // each frame a table of its own.
      EXPECT_LE(colors.size(), most);
    }
  }
}

TEST(GifCodec, SmallerFramesAreCentred) {
  std::vector<std::uint8_t> big(6 * 4 * 4, 255), small(2 * 2 * 4, 0);
  // Only the alpha bytes are set, which turns the zeroed small picture into opaque black instead
  // of a transparent one.
  for (std::size_t i = 3; i < small.size(); i += 4) small[i] = 255;
  // The screen takes the larger size, 6 x 4. The small frame then lands at ((6 - 2) / 2, (4 - 2) /
  // 2) = (2, 1).
  const RgbaFrame frames[] = {{6, 4, big, 100}, {2, 2, small, 100}};
  GifEncodeOptions options;
  options.Optimize = false;
  const GifAnimation animation = DecodeGif(EncodeGif(frames, options));
  EXPECT_EQ(animation.Width, 6);
  EXPECT_EQ(animation.Height, 4);
  const RgbaPicture second = ComposeGif(animation)[1];
  EXPECT_EQ(second.Rgba[(1 * 6 + 2) * 4], 0);    // (2, 1): the small frame
  EXPECT_EQ(second.Rgba[(1 * 6 + 1) * 4], 255);  // (1, 1): the first frame shows
}

// ---- errors

TEST(GifCodec, BadInputRaisesGifError) {
  const std::vector<std::uint8_t> valid = EncodeGif(ThreeFrames());
  // Thirteen bytes are as long as a GIF signature and screen descriptor together, so the data is
  // refused for its signature and not for being too short.
  const std::vector<std::uint8_t> notGif = {'P', 'N', 'G', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::string message;
  EXPECT_EQ(KindOf([&] { (void)DecodeGif(std::span<const std::uint8_t>{}); }), GifError::Kind::Data);
  EXPECT_EQ(KindOf([&] { (void)DecodeGif(notGif); }, &message), GifError::Kind::Data);
  EXPECT_EQ(message, "Invalid GIF signature");
  // The header takes 13 bytes and the global table 12, so a cut at 30 ends the data before a frame
  // can be complete.
  EXPECT_EQ(KindOf([&] { (void)DecodeGif(std::span(valid).first(30)); }), GifError::Kind::Data);
  EXPECT_EQ(KindOf([&] { (void)DecodeGifFile("/nonexistent/x.gif"); }), GifError::Kind::File);

  const std::vector<std::uint8_t> big = EncodeGif(ThreeFrames());
  GifDecodeOptions oneFrame;
  oneFrame.MaxFramePixels = 11;  // the first frame holds 12
  EXPECT_EQ(KindOf([&] { (void)DecodeGif(big, oneFrame); }), GifError::Kind::Limit);
  GifDecodeOptions allFrames;
  allFrames.MaxImagePixels = 12 + 4;  // the third frame's 3 pixels pass the limit
  EXPECT_EQ(KindOf([&] { (void)DecodeGif(big, allFrames); }), GifError::Kind::Limit);
  // The total of 19 pixels is exactly the limit, which must still be accepted.
  allFrames.MaxImagePixels = 12 + 4 + 3;
  EXPECT_EQ(DecodeGif(big, allFrames).Frames.size(), 3u);
}

// Each case breaks one rule of an otherwise valid animation. For example, Left = 3 with a width of
// 2 ends at column 5 of a 4-wide screen, and index 2 is the first one past a two-entry table.
TEST(GifCodec, BadFramesRaiseArgumentErrors) {
  struct Case {
    const char* Name;
    void (*Change)(GifAnimation&);
  } cases[] = {
      {"no frames", [](GifAnimation& a) { a.Frames.clear(); }},
      {"off the screen", [](GifAnimation& a) { a.Frames[1].Left = 3; }},
      {"too few indices", [](GifAnimation& a) { a.Frames[0].Indices.pop_back(); }},
      {"index past the table", [](GifAnimation& a) { a.Frames[1].Indices[0] = 2; }},
      {"no table at all", [](GifAnimation& a) { a.GlobalColors.clear(); }},
      {"257 colors", [](GifAnimation& a) { a.Frames[1].LocalColors.resize(257); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    GifAnimation animation = ThreeFrames();
    test.Change(animation);
    EXPECT_EQ(KindOf([&] { (void)EncodeGif(animation); }), GifError::Kind::Argument);
  }

  const RgbaPictures input = MovingSquare(2, 8, 5, false);
  std::vector<RgbaFrame> shortFrame = input.Frames;
  // Only the view is shortened, to 10 of the 8 * 5 * 4 = 160 bytes that the frame's size calls
  // for.
  shortFrame[1].Rgba = shortFrame[1].Rgba.first(10);
  EXPECT_EQ(KindOf([&] { (void)EncodeGif(shortFrame); }), GifError::Kind::Argument);
  EXPECT_EQ(KindOf([&] { (void)EncodeGif(std::span<const RgbaFrame>{}); }), GifError::Kind::Argument);
  GifEncodeOptions oneColor;
  oneColor.Colors = 1;
  EXPECT_EQ(KindOf([&] { (void)EncodeGif(input.Frames, oneColor); }), GifError::Kind::Argument);

  // More than 256 colors cannot be kept.
  std::vector<std::uint8_t> many;
  // Green takes over when red wraps: pixel 0 is (0, 0, 0) and pixel 256 is (0, 1, 0), so all 300
  // pixels differ.
  for (int i = 0; i < 300; ++i) many.insert(many.end(), {std::uint8_t(i), std::uint8_t(i >> 8), 0, 255});
  const RgbaFrame manyColors[] = {{300, 1, many, 100}};
  GifEncodeOptions keep;
  keep.Reduction = GifReduction::KeepColors;
  std::string message;
  EXPECT_EQ(KindOf([&] { (void)EncodeGif(manyColors, keep); }, &message), GifError::Kind::Argument);
  EXPECT_EQ(message, "The frames have more than 256 colors, which keepcolors cannot keep");
  // Without KeepColors the same frames can be reduced, so the missing folder is what must fail
  // here.
  EXPECT_EQ(KindOf([&] { WriteGifFile("/nonexistent/folder/x.gif", manyColors); }),
            GifError::Kind::File);
}

TEST(GifCodec, WarningsReachTheHandlerAndItsErrorsPassThrough) {
  // A valid frame, then a byte that is no trailer.
  GifBuilder builder;
  // The GIF trailer is 0x3B. The stray 0x3C after the complete frame must cost a warning, not the
  // frame.
  builder.ScreenWithTable(2, 1, 0).Descriptor(0, 0, 2, 1).Pixels(2, {0, 1}).Raw({0x3C});
  std::vector<std::string> warnings;
  GifDecodeOptions options;
  options.OnWarning = [&](std::string_view text) { warnings.emplace_back(text); };
  const GifAnimation animation = DecodeGif(builder.Bytes(), options);
  EXPECT_EQ(animation.Frames.size(), 1u);
  EXPECT_FALSE(warnings.empty());

  // Stop has no base class, so a handler for std::exception could not catch it, and the check
  // passes only if the same type comes out of DecodeGif.
  struct Stop {};
  options.OnWarning = [](std::string_view) { throw Stop{}; };
  EXPECT_THROW((void)DecodeGif(builder.Bytes(), options), Stop);

  // A frame source's own error passes through as it is.
  class FailingSource : public RgbaFrameSource {
   public:
    std::size_t Count() const override { return 2; }
    // Count and size are valid, so the encoder has no reason to reject the source before it asks
    // for a frame.
    std::pair<int, int> FrameSize(std::size_t) override { return {2, 2}; }
    RgbaFrame Frame(std::size_t) override { throw std::runtime_error("camera unplugged"); }
  } source;
  // The GifError handler comes first, so that a converted error is reported as such and cannot
  // pass for the source's own runtime_error.
  try {
    (void)EncodeGif(source);
    ADD_FAILURE() << "no error";
  } catch (const GifError&) {
    ADD_FAILURE() << "the source's error became a GifError";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "camera unplugged");
  }
}

TEST(GifCodec, WritesFilesAtomically) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const fs::path folder = fs::temp_directory_path() / ("tolvo-codec-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string path = (folder / "out.gif").string();
  WriteGifFile(path, ThreeFrames());
  EXPECT_EQ(DecodeGifFile(path), ThreeFrames());
  const RgbaPictures input = MovingSquare(3, 8, 5, false);
  // Writing to the same path again also tests that an existing file is replaced.
  WriteGifFile(path, input.Frames);
  EXPECT_EQ(DecodeGifFile(path).Frames.size(), 3u);
  // One entry in the folder means that no temporary file was left beside the result after two
  // writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  fs::remove_all(folder);
}

}  // namespace

}  // namespace tolvo

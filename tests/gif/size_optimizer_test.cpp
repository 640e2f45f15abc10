// The steps tolvo-gif optimize takes after the whole-image optimizer: the file's own frame
// data kept when it is shorter and still decodes to the frame, and the first frame's
// transparent index kept.
#include "gif/size_optimizer.h"

#include <gtest/gtest.h>

#include <bitset>
#include <memory>
#include <vector>

#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_sub_image.h"
#include "gif/lossy_lzw.h"
#include "gif_test_helpers.h"
#include "reference_compositor.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

// A two-frame 16 x 8 animation on a 4-color global table: stripes, then a checkerboard,
// written with the given compression (run-length data is valid LZW, only longer).
std::vector<std::uint8_t> TwoFrames(TCompressionKind compression, bool interlaced = false) {
  TGIFImage image;
  image.CompressionKind = compression;
  for (int i = 0; i < 4; ++i)
    image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(60 * i), 0, 0));
  for (int f = 0; f < 2; ++f) {
    TGIFSubImage& frame = AddFrameOfSize(image, 16, 8);
    frame.SetRowsInterlaced(interlaced);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x)
        frame.PixelData()[y * 16 + x] = static_cast<std::uint8_t>(f == 0 ? y % 4 : (x + y) % 2);
  }
  return SaveBytes(image);
}

TSmallestSaveStats SaveWithOriginal(TGIFImage& image, const TOriginalFrameData& original,
                                    std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream;
  const TSmallestSaveStats stats = SaveSmallest(image, stream, &original);
  bytes = stream.TakeBytes();
  return stats;
}

}  // namespace

TEST(FindFrameData, SpansOfEveryImageDescriptor) {
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced);
    const std::vector<std::uint8_t> file = TwoFrames(TCompressionKind::ckLZW, interlaced);
    const std::vector<TFileFrameData> frames = FindFrameData(file);
    ASSERT_EQ(frames.size(), 2u);
    for (const TFileFrameData& frame : frames) {
      EXPECT_EQ(frame.Width, 16);
      EXPECT_EQ(frame.Height, 8);
      EXPECT_EQ(frame.Interlaced, interlaced);
      EXPECT_EQ(frame.Data.front(), 2);  // the minimum code size of a 4-color table
      EXPECT_EQ(frame.Data.back(), 0);   // the terminator
    }
    EXPECT_EQ(frames[1].Data.data() + frames[1].Data.size(), file.data() + file.size() - 1);
    // A file cut inside the second frame's data yields the first only.
    const std::span<const std::uint8_t> cut(file.data(), file.size() - 4);
    EXPECT_EQ(FindFrameData(cut).size(), 1u);
    EXPECT_TRUE(FindFrameData(std::span<const std::uint8_t>(file.data(), 5)).empty());
  }
}

// Data written with longer codes than the encoder's is replaced by a new encoding; data
// shorter than the new encoding is kept, byte for byte, as long as the pixels stay those it
// decodes to.
TEST(SaveSmallest, KeepsTheShorterOfFileDataAndNewEncoding) {
  struct Case {
    const char* Name;
    TCompressionKind Written;      // how the source file was written
    TCompressionKind Rewritten;    // what the image's encoder writes now
    bool ChangePixel;
    int Kept;
  };
  const Case cases[] = {
      {"file data shorter", TCompressionKind::ckLZW, TCompressionKind::ckRunLength, false, 2},
      {"file data longer", TCompressionKind::ckRunLength, TCompressionKind::ckLZW, false, 0},
      {"pixels changed", TCompressionKind::ckLZW, TCompressionKind::ckRunLength, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> file = TwoFrames(c.Written);
    TGIFImage image;
    LoadBytes(image, file);
    const TOriginalFrameData original(file, image);
    image.CompressionKind = c.Rewritten;
    if (c.ChangePixel) image.Images().Frames(1).PixelData()[5] ^= 1;
    const std::vector<std::uint8_t> plain = SaveBytes(image);
    std::vector<std::uint8_t> smallest;
    const TSmallestSaveStats stats = SaveWithOriginal(image, original, smallest);
    EXPECT_EQ(stats.FramesWritten, 2);
    EXPECT_EQ(stats.FramesKept, c.Kept);
    EXPECT_LE(smallest.size(), plain.size());
    if (c.Kept == 2) {
      EXPECT_EQ(smallest, file);
    } else if (c.Kept == 0) {
      EXPECT_EQ(smallest, plain);
    }
    TGIFImage reloaded;
    LoadBytes(reloaded, smallest);
    ASSERT_EQ(reloaded.Images().Count(), 2);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(FramePixels(reloaded.Images().Frames(i)), FramePixels(image.Images().Frames(i)));
  }
}

// Data that decodes only with a warning (here: cut short, so the last pixels are the fill)
// is never reused, even when it is shorter and the frame holds what our decoder made of it.
TEST(SaveSmallest, DamagedFileDataIsNotReused) {
  std::vector<std::uint8_t> file = TwoFrames(TCompressionKind::ckLZW);
  const std::vector<TFileFrameData> frames = FindFrameData(file);
  // The second frame's data keeps its code size and first sub-block's first two bytes.
  const std::size_t start = static_cast<std::size_t>(frames[1].Data.data() - file.data());
  file.resize(start + 2);
  file[start + 1] = 2;
  file.insert(file.end(), {0x00, 0x00, 0x00});  // two data bytes, then the terminator
  file.push_back(0x3B);
  TGIFImage image;
  LoadBytes(image, file);
  ASSERT_EQ(image.Images().Count(), 2);
  const TOriginalFrameData original(file, image);
  EXPECT_TRUE(original.DataFor(image.Images().Frames(1)).empty());
  EXPECT_FALSE(original.DataFor(image.Images().Frames(0)).empty());
}

TEST(KeepFirstFrameTransparency, GivesBackAnUnusedIndex) {
  struct Case {
    const char* Name;
    int TableSize;
    int UsedColors;     // pixels hold 0 .. UsedColors - 1
    bool WithControl;   // the frame has a control extension
    bool Transparent;   // expected afterwards
    int Index;          // expected transparent index
    int TableAfter;
  };
  const Case cases[] = {
      {"unused entry", 4, 3, true, true, 3, 4},
      {"no control extension", 4, 2, false, true, 2, 4},
      {"every entry used", 4, 4, true, true, 4, 5},
      {"full table, every entry used", 256, 256, true, false, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    for (int i = 0; i < c.TableSize; ++i)
      image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(i), 1, 2));
    TGIFSubImage& frame = AddFrameOfSize(image, 16, 16);
    for (int i = 0; i < 256; ++i) frame.PixelData()[i] = static_cast<std::uint8_t>(i % c.UsedColors);
    if (c.WithControl)
      frame.FrameExtensions().Add(std::make_unique<TGIFGraphicControlExtension>(&frame));
    AddFrameOfSize(image, 4, 4);
    EXPECT_EQ(KeepFirstFrameTransparency(image), c.Transparent);
    EXPECT_EQ(frame.HasTransparency(), c.Transparent);
    EXPECT_EQ(image.GlobalColorTable().EntryCount(), c.TableAfter);
    if (!c.Transparent) continue;
    ASSERT_NE(frame.ControlExtension(), nullptr);
    EXPECT_EQ(frame.ControlExtension()->TransparentIndex(), c.Index);
    // Written and read again, the frame keeps it and shows what it showed.
    TGIFImage reloaded;
    LoadBytes(reloaded, SaveBytes(image));
    EXPECT_TRUE(reloaded.Images().Frames(0).HasTransparency());
    EXPECT_EQ(FramePixels(reloaded.Images().Frames(0)), FramePixels(frame));
  }
}

}  // namespace tolvo

namespace tolvo {

// A 32 x 32 frame of stripes on a local table gives it up for the global table when every
// color it shows is there (and a spare entry for its transparent index), coding then with
// the global table's size; otherwise it keeps its table.
TEST(PreferGlobalTable, DropsLocalTablesWhoseColorsAreGlobal) {
  struct Case {
    const char* Name;
    int GlobalSize;         // global colors are RGB(i, 0, 0)
    std::vector<int> Local; // the local table's red values
    int Transparent;        // the frame's transparent index, or -1
    bool Dropped;
  };
  const Case cases[] = {
      {"all colors global", 8, {6, 2, 4, 1}, -1, true},
      {"transparent with a spare entry", 8, {6, 2, 4, 1}, 3, true},
      {"a color missing", 8, {6, 2, 40, 1}, -1, false},
      {"no spare entry for transparency", 3, {0, 1, 2, 9}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    for (int i = 0; i < c.GlobalSize; ++i)
      image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(i), 0, 0));
    TGIFSubImage& frame = AddFrameOfSize(image, 32, 32);
    for (int red : c.Local)
      frame.LocalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(red), 0, 0));
    for (int i = 0; i < 32 * 32; ++i) frame.PixelData()[i] = static_cast<std::uint8_t>(i / 64 % 4);
    if (c.Transparent >= 0) {
      auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
      control->SetTransparentIndex(static_cast<std::uint8_t>(c.Transparent));
      control->SetIsTransparent(true);
      frame.FrameExtensions().Add(std::move(control));
    }
    AddFrameOfSize(image, 2, 2);
    const auto shown = [](TGIFSubImage& f) {
      std::vector<std::int64_t> colors;
      for (std::int32_t i = 0; i < f.PixelDataSize(); ++i) {
        const std::uint8_t p = std::as_const(f).PixelData()[i];
        colors.push_back(f.HasTransparency() && p == f.ControlExtension()->TransparentIndex()
                             ? -1
                             : static_cast<std::int64_t>(f.EffectiveColorMap().ColorAt(p)));
      }
      return colors;
    };
    const std::vector<std::int64_t> before = shown(frame);
    const std::size_t bytesBefore = SaveBytes(image).size();
    EXPECT_EQ(PreferGlobalTable(image, nullptr), c.Dropped ? 1 : 0);
    EXPECT_EQ(frame.LocalColorTable().EntryCount() == 0, c.Dropped);
    EXPECT_EQ(shown(frame), before);
    TMemoryStream stream;
    SaveSmallest(image, stream, nullptr);
    EXPECT_LE(static_cast<std::size_t>(stream.Size()), bytesBefore);
    TGIFImage reloaded;
    LoadBytes(reloaded, stream.TakeBytes());
    EXPECT_EQ(shown(reloaded.Images().Frames(0)), before);
  }
}

}  // namespace tolvo

namespace tolvo {

// Without a global table, a local table that several frames can share becomes the global
// one; a single frame with a local table keeps it.
TEST(PreferGlobalTable, PromotesASharedLocalTable) {
  for (const int frames : {1, 3}) {
    SCOPED_TRACE(frames);
    TGIFImage image;
    for (int f = 0; f < frames; ++f) {
      TGIFSubImage& frame = AddFrameOfSize(image, 32, 32);
      for (int i = 0; i < 4; ++i)
        frame.LocalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(50 * i), 9, 9));
      for (int i = 0; i < 32 * 32; ++i)
        frame.PixelData()[i] = static_cast<std::uint8_t>((i / 32 + f) % 3);
      auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
      control->SetTransparentIndex(3);
      control->SetIsTransparent(true);
      frame.FrameExtensions().Add(std::move(control));
    }
    const std::size_t before = SaveBytes(image).size();
    const int changed = PreferGlobalTable(image, nullptr);
    if (frames == 1) {
      EXPECT_EQ(changed, 0);
      EXPECT_EQ(image.GlobalColorTable().EntryCount(), 0);
      continue;
    }
    EXPECT_EQ(changed, frames);
    EXPECT_EQ(image.GlobalColorTable().EntryCount(), 4);
    for (int f = 0; f < frames; ++f) {
      const TGIFSubImage& frame = image.Images().Frames(f);
      EXPECT_EQ(frame.LocalColorTable().EntryCount(), 0);
      EXPECT_EQ(frame.ControlExtension()->TransparentIndex(), 3);
    }
    EXPECT_EQ(image.Header().ScreenDescriptor().BackgroundIndex(), 3);
    EXPECT_LT(SaveBytes(image).size(), before);
  }
}

}  // namespace tolvo

namespace tolvo {

// A file's transparent index may lie past what the frame's codes can hold (9 with a 4-color
// table): that frame's pixels are never written as it, and what the file shows stays.
TEST(SaveSmallest, TransparentIndexPastTheCodes) {
  TGIFImage image;
  for (int i = 0; i < 4; ++i)
    image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(60 * i), 0, 0));
  for (int f = 0; f < 2; ++f) {
    TGIFSubImage& frame = AddFrameOfSize(image, 80, 80);
    for (int i = 0; i < 80 * 80; ++i) frame.PixelData()[i] = static_cast<std::uint8_t>(i / 80 % 4);
    auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
    control->SetTransparentIndex(3);
    control->SetIsTransparent(true);
    frame.FrameExtensions().Add(std::move(control));
  }
  std::vector<std::uint8_t> file = SaveBytes(image);
  int patched = 0;
  for (std::size_t i = 0; i + 7 < file.size(); ++i) {
    if (file[i] == 0x21 && file[i + 1] == 0xF9 && file[i + 2] == 4 && file[i + 6] == 3) {
      file[i + 6] = 9;
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2);
  TGIFImage loaded;
  LoadBytes(loaded, file);
  ASSERT_EQ(loaded.Images().Frames(1).ControlExtension()->TransparentIndex(), 9);
  const TOriginalFrameData original(file, loaded);
  EXPECT_EQ(ChooseTransparentPixels(loaded, &original), 0);
  TMemoryStream stream;
  SaveSmallest(loaded, stream, &original);
  TGIFImage reloaded;
  LoadBytes(reloaded, stream.TakeBytes());
  for (int f = 0; f < 2; ++f)
    EXPECT_EQ(FramePixels(reloaded.Images().Frames(f)), FramePixels(loaded.Images().Frames(f)));
}

}  // namespace tolvo

namespace tolvo {

namespace {

// A frame's control extension, added when it has none.
TGIFGraphicControlExtension& ControlOf(TGIFSubImage& frame) {
  if (frame.ControlExtension() == nullptr)
    frame.FrameExtensions().Add(std::make_unique<TGIFGraphicControlExtension>(&frame));
  return *frame.ControlExtension();
}

// Two 64 x 32 frames on 15 grays 6 apart and a red: the first noisy between neighbouring
// grays, the second the same with a red block and a transparent band over the first (the
// transparent index 14 is a gray no pixel uses).
void NoisyAnimation(TGIFImage& image) {
  for (int i = 0; i < 15; ++i)
    image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(6 * i),
                                                  static_cast<std::uint8_t>(6 * i),
                                                  static_cast<std::uint8_t>(6 * i)));
  image.GlobalColorTable().AppendColor(RGBColor(255, 0, 0));
  std::uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 2);
  };
  for (int f = 0; f < 2; ++f) {
    TGIFSubImage& frame = AddFrameOfSize(image, 64, 32);
    ControlOf(frame).SetDelay(static_cast<std::uint16_t>(10 + f));
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        int value = (x / 8 + noise()) % 10;
        if (f == 1 && x >= 20 && x < 30 && y >= 10 && y < 20) value = 15;
        if (f == 1 && y >= 24) value = 14;
        frame.PixelData()[y * 64 + x] = static_cast<std::uint8_t>(value);
      }
    if (f == 1) {
      ControlOf(frame).SetTransparentIndex(14);
      ControlOf(frame).SetIsTransparent(true);
    }
  }
}

std::size_t SmallestSize(TGIFImage& image) {
  TMemoryStream stream;
  SaveSmallest(image, stream, nullptr);
  return static_cast<std::size_t>(stream.Size());
}

int ChannelDistanceSquared(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    sum += d * d;
  }
  return sum;
}

}  // namespace

// Every shown pixel stays within the level's distance of what it showed (the screen where no
// frame drew stays untouched), the timing stays, and the loss buys bytes.
TEST(ApplyLossyPixels, ShownPixelsStayWithinTheDistance) {
  for (const int level : {0, 20, 80, 200}) {
    SCOPED_TRACE(level);
    TGIFImage image;
    NoisyAnimation(image);
    const auto before = reference::ComposeModel(image);
    const std::size_t bytesBefore = SmallestSize(image);
    const int changed = ApplyLossyPixels(image, level);
    const auto after = reference::ComposeModel(image);
    const int limit = LossyDistanceSquared(level);
    ASSERT_EQ(after.size(), before.size());
    int worst = 0;
    for (std::size_t s = 0; s < before.size(); ++s) {
      EXPECT_EQ(after[s].Delay, before[s].Delay);
      for (std::size_t i = 0; i < before[s].Screen.size(); ++i) {
        const std::uint32_t a = before[s].Screen[i];
        const std::uint32_t b = after[s].Screen[i];
        if (a == reference::kBackground || b == reference::kBackground) {
          EXPECT_EQ(a, b) << "screen " << s << " pixel " << i;
        } else {
          worst = std::max(worst, ChannelDistanceSquared(a, b));
        }
      }
    }
    EXPECT_LE(worst, limit);
    if (level == 0) {
      EXPECT_EQ(changed, 0);
    } else {
      EXPECT_EQ(changed, 2);
      EXPECT_LT(SmallestSize(image), bytesBefore);
    }
  }
}

// The lossy coder's values: fixed pixels keep theirs, the transparent index goes only where
// it is allowed, the others stay within the distance of their target.
TEST(ChooseLossyPixels, ValuesStayAllowed) {
  TLossyPixelChoice choice;
  choice.Bits = 3;
  choice.Transparent = 7;
  choice.MaxDistanceSquared = 3 * 10 * 10;
  for (int v = 0; v < 8; ++v)
    choice.Palette.push_back(RGBColor(static_cast<std::uint8_t>(v * 9), 0, 0));
  const std::size_t count = 3000;
  for (std::size_t i = 0; i < count; ++i) {
    const int value = static_cast<int>((i * 7919 + i / 13) % 7);
    choice.Pixels.push_back(static_cast<std::uint8_t>(value));
    choice.Target.push_back(choice.Palette[static_cast<std::size_t>(value)]);
    choice.Fixed.push_back(i % 17 == 0 ? 1 : 0);
    choice.MayBeClear.push_back(i % 5 == 0 ? 1 : 0);
  }
  const std::vector<std::uint8_t> chosen = ChooseLossyPixels(choice);
  ASSERT_EQ(chosen.size(), count);
  int moved = 0;
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    if (chosen[i] == choice.Pixels[i]) continue;
    ++moved;
    ASSERT_EQ(choice.Fixed[i], 0);
    if (chosen[i] == 7) {
      EXPECT_EQ(choice.MayBeClear[i], 1);
    } else {
      EXPECT_LE(ChannelDistanceSquared(choice.Palette[chosen[i]], choice.Target[i]),
                choice.MaxDistanceSquared);
    }
  }
  EXPECT_GT(moved, 0);
  choice.MaxDistanceSquared = 0;
  EXPECT_EQ(ChooseLossyPixels(choice), choice.Pixels);
}

// A frame that changes nothing on the screen goes and its delay goes to the frame before,
// unless that changes what is seen or when.
// A tiny file may declare a 65535 x 65535 screen (4 G pixels): the steps that follow the
// screen leave such an image as it is instead of allocating gigabytes for it (they took
// 16 GiB and minutes before), and the image with frames still saves.
TEST(SizeSteps, LeaveAHugeDeclaredScreenAlone) {
  for (const int frames : {0, 2}) {
    SCOPED_TRACE(frames);
    GifBuilder gif;
    gif.Header().Screen(65535, 65535, 0x80).Colors({{0, 0, 0}, {255, 255, 255}});
    for (int f = 0; f < frames; ++f) gif.Descriptor(0, 0, 1, 1).Pixels(2, {1});
    gif.Trailer();
    TGIFImage image;
    TMemoryStream input(gif.Bytes());
    image.LoadFromStream(input);
    EXPECT_EQ(MergeUnchangedFrames(image), 0);
    EXPECT_EQ(ChooseTransparentPixels(image, nullptr), 0);
    EXPECT_EQ(ApplyLossyPixels(image, 80), 0);
    // An image without frames does not save ("Unsupported GIF version"), as before.
    if (frames == 0) continue;
    TMemoryStream output;
    SaveSmallest(image, output, nullptr);
    TGIFImage again;
    output.SetPosition(0);
    again.LoadFromStream(output);
    EXPECT_EQ(again.Images().Count(), frames);
  }
}

TEST(MergeUnchangedFrames, MergesOnlyWhereNothingChanges) {
  struct Case {
    const char* Name;
    bool ChangePixel;
    std::uint8_t FirstDisposal;
    bool WaitsForInput;
    std::uint16_t FirstDelay;
    bool Comment;
    int Gone;  // frames that go
  };
  const Case cases[] = {
      {"repeated frame", false, 1, false, 10, false, 2},
      {"a pixel changed", true, 1, false, 10, false, 1},
      {"the frame before restores the background", false, 2, false, 10, false, 1},
      {"waits for input", false, 1, true, 10, false, 0},
      {"delays past what a file holds", false, 1, false, 65530, false, 1},
      {"with a comment", false, 1, false, 10, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    image.GlobalColorTable().AppendColor(RGBColor(0, 0, 0));
    image.GlobalColorTable().AppendColor(RGBColor(255, 255, 255));
    // Frames 1 and 2 repeat frame 0 (but where a case changes frame 1); frame 3 differs.
    for (int f = 0; f < 4; ++f) {
      TGIFSubImage& frame = AddFrameOfSize(image, 8, 8);
      for (int i = 0; i < 64; ++i) frame.PixelData()[i] = static_cast<std::uint8_t>(i % 3 == 0);
      if (f == 3) frame.PixelData()[5] = 1 - frame.PixelData()[5];
      if ((f == 1 || f == 2) && c.ChangePixel) frame.PixelData()[0] = 1 - frame.PixelData()[0];
      TGIFGraphicControlExtension& control = ControlOf(frame);
      control.SetDelay(f == 0 ? c.FirstDelay : 20);
      if (f == 0) control.SetDisposalMethod(c.FirstDisposal);
      if (f == 1 && c.WaitsForInput)
        control.ControlData().SetFlagBits(static_cast<std::uint8_t>(
            control.ControlData().FlagBits() | TControlExtRec::kUserInputFlag));
      if (f == 1 && c.Comment)
        frame.FrameExtensions().Add(std::make_unique<TGIFCommentExtension>(&frame));
    }
    const auto before = reference::ComposeModel(image);
    // Frame 2 repeats frame 1: it goes too, but into a frame that waits for input.
    EXPECT_EQ(MergeUnchangedFrames(image), c.Gone);
    EXPECT_EQ(image.Images().Count(), 4 - c.Gone);
    if (c.Gone == 2) {
      EXPECT_EQ(image.Images().Frames(0).ControlExtension()->Delay(), c.FirstDelay + 40);
    }
    EXPECT_EQ(reference::Difference(before, reference::ComposeModel(image)), "");
  }
}

}  // namespace tolvo

namespace tolvo {

namespace {

// A transparent control extension for the frame.
void MakeTransparent(TGIFSubImage& frame, int index) {
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  control->SetTransparentIndex(static_cast<std::uint8_t>(index));
  control->SetIsTransparent(true);
  frame.FrameExtensions().Add(std::move(control));
}

std::size_t FrameDataSize(TGIFSubImage& frame) {
  TMemoryStream stream;
  EncodeFrameData(frame, stream);
  return static_cast<std::size_t>(stream.Size());
}

}  // namespace

// A frame using only the first entries of a large table codes with the least code size that
// holds its pixels, and reads back the same.
TEST(SaveSmallest, CodesWithTheLeastCodeSize) {
  struct Case {
    int Largest;  // the largest pixel value
    int CodeSize;
  };
  for (const Case c : {Case{1, 2}, Case{3, 2}, Case{7, 3}, Case{8, 4}, Case{200, 8}}) {
    SCOPED_TRACE(c.Largest);
    TGIFImage image;
    for (int i = 0; i < 256; ++i)
      image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(i), 1, 2));
    TGIFSubImage& frame = AddFrameOfSize(image, 16, 16);
    for (int i = 0; i < 256; ++i) frame.PixelData()[i] = static_cast<std::uint8_t>(i % (c.Largest + 1));
    AddFrameOfSize(image, 2, 2);
    TMemoryStream stream;
    SaveSmallest(image, stream, nullptr);
    const std::vector<std::uint8_t> bytes = stream.TakeBytes();
    const std::vector<TFileFrameData> data = FindFrameData(bytes);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].Data[0], c.CodeSize);
    EXPECT_EQ(data[1].Data[0], 2);
    TGIFImage reloaded;
    LoadBytes(reloaded, bytes);
    EXPECT_EQ(FramePixels(reloaded.Images().Frames(0)), FramePixels(frame));
  }
}

// Frames with local tables that together show at most 256 colors share one global table:
// the color every frame shows comes first, each transparent frame takes the lowest index its
// colors leave free, what is shown stays and the file is shorter. With more colors together
// nothing changes.
TEST(ShareOneGlobalTable, JoinsLocalTablesWithFewColors) {
  for (const int own : {3, 100}) {
    SCOPED_TRACE(own);
    TGIFImage image;
    for (int f = 0; f < 3; ++f) {
      TGIFSubImage& frame = AddFrameOfSize(image, 32, 16);
      TGIFColorMap& table = frame.LocalColorTable();
      for (int k = 0; k < own; ++k)
        table.AppendColor(RGBColor(static_cast<std::uint8_t>(f * 100 + k), static_cast<std::uint8_t>(k), 7));
      table.AppendColor(RGBColor(9, 9, 9));  // the color all frames show
      table.AppendColor(RGBColor(1, 2, 3));  // the transparent index of frames 1 and 2
      for (int i = 0; i < 32 * 16; ++i)
        frame.PixelData()[i] = static_cast<std::uint8_t>(i % 5 == 0 ? own : i / 4 % own);
      if (f > 0) {
        for (int i = 0; i < 32; ++i) frame.PixelData()[i] = static_cast<std::uint8_t>(own + 1);
        MakeTransparent(frame, own + 1);
      }
    }
    const auto before = reference::ComposeModel(image);
    const std::size_t bytesBefore = SaveBytes(image).size();
    const int changed = ShareOneGlobalTable(image, nullptr);
    if (own == 100) {
      EXPECT_EQ(changed, 0);
      EXPECT_EQ(image.GlobalColorTable().EntryCount(), 0);
      EXPECT_EQ(image.Images().Frames(0).LocalColorTable().EntryCount(), own + 2);
      continue;
    }
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(image.GlobalColorTable().ColorAt(0), RGBColor(9, 9, 9));
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(f);
      TGIFSubImage& frame = image.Images().Frames(f);
      EXPECT_EQ(frame.LocalColorTable().EntryCount(), 0);
      if (f == 0) continue;
      std::bitset<256> shown;
      const int transparent = frame.ControlExtension()->TransparentIndex();
      for (const std::uint8_t p : FramePixels(frame))
        if (p != transparent) shown.set(p);
      int lowest = 0;
      while (shown.test(static_cast<std::size_t>(lowest))) ++lowest;
      EXPECT_EQ(transparent, lowest);
    }
    EXPECT_EQ(reference::Difference(before, reference::ComposeModel(image)), "");
    EXPECT_LT(SaveBytes(image).size(), bytesBefore);
  }
}

// A frame whose rows all repeat one row, over noise that already shows a third of its
// pixels, written with those pixels transparent: the holes break the repetition, and the
// frame comes out coded no longer than with every pixel as its color; what is shown stays.
TEST(ChooseTransparentPixels, WritesUnchangedPixelsTheShortestWay) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 32;
  auto build = [](TGIFImage& image, bool holes) {
    for (int i = 0; i < 4; ++i)
      image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(60 * i), 3, 3));
    std::uint32_t seed = 99;
    auto noise = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<std::uint8_t>((seed >> 16) % 3);
    };
    std::vector<std::uint8_t> row(kWidth);
    for (std::uint8_t& value : row) value = noise();
    TGIFSubImage& first = AddFrameOfSize(image, kWidth, kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) first.PixelData()[i] = noise();
    TGIFSubImage& second = AddFrameOfSize(image, kWidth, kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const std::uint8_t value = row[static_cast<std::size_t>(i % kWidth)];
      second.PixelData()[i] = holes && value == first.PixelData()[i] ? 3 : value;
    }
    MakeTransparent(second, 3);
  };
  TGIFImage image;
  build(image, true);
  TGIFImage opaque;
  build(opaque, false);
  const auto before = reference::ComposeModel(image);
  const std::size_t present = FrameDataSize(image.Images().Frames(1));
  EXPECT_EQ(ChooseTransparentPixels(image, nullptr), 1);
  const std::size_t after = FrameDataSize(image.Images().Frames(1));
  EXPECT_LT(after, present);
  EXPECT_LE(after, FrameDataSize(opaque.Images().Frames(1)));
  EXPECT_EQ(reference::Difference(before, reference::ComposeModel(image)), "");
}

// The source file's frame at the same place gives the frame's pixels back as the file wrote
// them (its own choice of transparent pixels), where every pixel can show the same that way.
TEST(TOriginalFrameData, PixelsShowingTheSameAsTheFile) {
  TGIFImage image;
  for (int i = 0; i < 4; ++i)
    image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(70 * i), 5, 5));
  for (int f = 0; f < 2; ++f) {
    TGIFSubImage& frame = AddFrameOfSize(image, 16, 8);
    for (int i = 0; i < 128; ++i)
      frame.PixelData()[i] = static_cast<std::uint8_t>(f == 0 ? 2 : i % 3 == 0 ? 3 : i % 2);
    if (f == 1) MakeTransparent(frame, 3);
  }
  const std::vector<std::uint8_t> file = SaveBytes(image);
  TGIFImage loaded;
  LoadBytes(loaded, file);
  const TOriginalFrameData original(file, loaded);
  TGIFSubImage& frame = loaded.Images().Frames(1);
  const std::vector<std::uint8_t> written = FramePixels(frame);
  // The frame as an optimizer may leave it: every pixel as its color, each of which may
  // also be transparent (the screen shows it already).
  std::vector<std::int16_t> alternatives(128, 3);
  for (int i = 0; i < 128; ++i) frame.PixelData()[i] = static_cast<std::uint8_t>(i % 2);
  std::vector<TColor> colors;
  for (int i = 0; i < 4; ++i) colors.push_back(loaded.GlobalColorTable().ColorAt(i));
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(original.PixelsShowingTheSame(frame, colors, 3, alternatives, out));
  EXPECT_EQ(out, written);
  EXPECT_FALSE(original.DataFor(out.data(), frame).empty());
  // A pixel the file made transparent that must now show a new color: no longer the same.
  frame.PixelData()[3] = 2;
  alternatives[3] = -1;
  EXPECT_FALSE(original.PixelsShowingTheSame(frame, colors, 3, alternatives, out));
}

TEST(DropUnusedTransparency, DropsOnlyIndicesThatShowNothing) {
  struct Case {
    const char* Name;
    bool FirstTransparent;   // frame 0 has transparent index 2 too (held by no pixel)
    std::uint8_t Disposal;   // of frame 1
    bool PixelTransparent;   // frame 1 holds its transparent index
    int BackgroundIndex;
    int Dropped;
    int TableEntries;        // of the global table after
  };
  // Two colors in use and frame 1's index 2 transparent: the table has 4 entries for it.
  const Case cases[] = {
      {"unused index, kept disposal", false, 1, false, 0, 1, 2},
      {"unused index, restore previous", false, 3, false, 0, 1, 2},
      // Other viewers show what no frame covers by the first frame's transparent index.
      {"the first frame keeps its index", true, 1, false, 0, 1, 4},
      {"a pixel is transparent", false, 1, true, 0, 0, 4},
      {"restores the background", false, 2, false, 0, 0, 4},
      {"undefined disposal", false, 5, false, 0, 0, 4},
      {"the background index is past the colors", false, 1, false, 3, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFImage image;
    for (int i = 0; i < 4; ++i)
      image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(80 * i), 0, 0));
    image.Header().ScreenDescriptor().SetBackgroundIndex(static_cast<std::uint8_t>(c.BackgroundIndex));
    for (int f = 0; f < 2; ++f) {
      TGIFSubImage& frame = AddFrameOfSize(image, 4, 4);
      for (int i = 0; i < 16; ++i) frame.PixelData()[i] = static_cast<std::uint8_t>((i + f) % 2);
      if (f == 1 && c.PixelTransparent) frame.PixelData()[3] = 2;
      if (f == 1 || c.FirstTransparent) MakeTransparent(frame, 2);
      if (f == 1) frame.ControlExtension()->SetDisposalMethod(c.Disposal);
    }
    const auto before = reference::ComposeModel(image);
    EXPECT_EQ(DropUnusedTransparency(image), c.Dropped);
    EXPECT_EQ(image.Images().Frames(0).HasTransparency(), c.FirstTransparent);
    EXPECT_EQ(image.Images().Frames(1).HasTransparency(), c.Dropped == 0);
    EXPECT_EQ(image.GlobalColorTable().EntryCount(), c.TableEntries);
    EXPECT_EQ(reference::Difference(before, reference::ComposeModel(image)), "");
  }
}

}  // namespace tolvo

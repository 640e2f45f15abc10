// Frames decoded and encoded on a pool of threads: everything an image reports and holds
// (frames, pixels, warnings and their senders, OnFrameRead's calls, progress, errors, the bytes
// written) is what working through the frames one after another gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gif/codec.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/size_optimizer.h"
#include "gif_test_helpers.h"
#include "platform/exceptions.h"
#include "platform/task_pool.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Hex(std::uint64_t value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

std::string FrameLine(const TGIFSubImage& frame) {
  const std::vector<std::uint8_t> pixels = FramePixels(frame);
  return std::to_string(frame.Left()) + ',' + std::to_string(frame.Top()) + ' ' +
         std::to_string(frame.Width()) + 'x' + std::to_string(frame.Height()) + " table " +
         std::to_string(frame.LocalColorTable().EntryCount()) + " extensions " +
         std::to_string(frame.FrameExtensions().Count()) + " pixels " +
         Hex(Fnv1a64(pixels));
}

// Everything a load shows, in the order it was shown. keepEvery: OnFrameRead keeps every
// n-th frame and frees the others (0: no handler).
struct TLoadTranscript {
  std::vector<std::string> Events;
  std::vector<std::uint8_t> Saved;

  bool operator==(const TLoadTranscript&) const = default;
};

TLoadTranscript Load(const std::vector<std::uint8_t>& bytes, TTaskPool* pool, int keepEvery,
                     std::int64_t maxImagePixels = 0) {
  TLoadTranscript transcript;
  std::vector<std::string>& events = transcript.Events;
  TGIFImage image;
  image.FramePool = pool;
  if (maxImagePixels > 0) image.MaxImagePixels = maxImagePixels;
  image.OnCodecWarning = [&](TObject* sender, std::uint8_t, const std::string& text) {
    events.push_back("warning " + (sender != nullptr ? sender->ClassName() : "") + ' ' + text);
  };
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string& message) {
    events.push_back("progress " + std::to_string(static_cast<int>(stage)) + ' ' +
                     std::to_string(percent) + ' ' + message);
  };
  if (keepEvery > 0) {
    image.OnFrameRead = [&](int index, std::unique_ptr<TGIFSubImage>& frame) {
      events.push_back("read " + std::to_string(index) + ' ' + FrameLine(*frame));
      if (index % keepEvery != 0) frame.reset();
    };
  }
  try {
    LoadBytes(image, bytes);
    events.push_back("loaded");
  } catch (const std::exception& e) {
    events.push_back(std::string("error ") + e.what());
  }
  for (int i = 0; i < image.Images().Count(); ++i)
    events.push_back("frame " + FrameLine(image.Images().Frames(i)));
  try {
    transcript.Saved = SaveBytes(image);
  } catch (const std::exception& e) {
    events.push_back(std::string("save error ") + e.what());
  }
  return transcript;
}

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  const fs::path corpus = fs::path(TOLVO_TESTDATA_DIR) / "gif";
  for (const fs::path& folder : {corpus, corpus / "damaged"})
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".gif") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FramePool, CorpusLoadsAndSavesAsInOrder) {
  TTaskPool pool(3, 0);  // every frame on the threads, however small
  TTaskPool onePool(1);
  const std::vector<fs::path> files = CorpusFiles();
  ASSERT_GT(files.size(), 50u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<std::uint8_t> bytes = FileBytes(file);
    for (const int keepEvery : {0, 1, 2}) {
      const TLoadTranscript inOrder = Load(bytes, nullptr, keepEvery);
      EXPECT_EQ(Load(bytes, &pool, keepEvery), inOrder) << "keepEvery " << keepEvery;
      EXPECT_EQ(Load(bytes, &onePool, keepEvery), inOrder) << "keepEvery " << keepEvery;
    }
  }
}

// Files cut anywhere: frames cut in their blocks or their image data are read again in
// order, with their warnings and errors where they belong.
TEST(FramePool, CutFilesLoadAsInOrder) {
  TTaskPool pool(2, 0);  // every frame on the threads, however small
  for (const char* name : {"img-mixed-disposal.gif", "igif-moon_impact.gif", "nsgif-waves.gif"}) {
    const std::vector<std::uint8_t> whole =
        FileBytes(fs::path(TOLVO_TESTDATA_DIR) / "gif" / name);
    ASSERT_FALSE(whole.empty()) << name;
    const std::size_t step = std::max<std::size_t>(1, whole.size() / 97);
    for (std::size_t size = 0; size < whole.size(); size += step) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(size));
      const std::vector<std::uint8_t> cut(whole.begin(),
                                          whole.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_EQ(Load(cut, &pool, 1), Load(cut, nullptr, 1));
    }
  }
}

// Frames read ahead count against the image's pixel limit; one that does not fit then is
// read in its turn, after the frames before it were freed, as without a pool.
TEST(FramePool, PixelLimitTooTightForFramesAheadStillLoads) {
  TTaskPool pool(4, 0);  // every frame on the threads, however small
  const std::vector<std::uint8_t> bytes =
      FileBytes(fs::path(TOLVO_TESTDATA_DIR) / "gif" / "nsgif-waves.gif");
  TGIFImage probe;
  LoadBytes(probe, bytes);
  ASSERT_GT(probe.Images().Count(), 3);
  std::int64_t largest = 0;
  for (int i = 0; i < probe.Images().Count(); ++i)
    largest = std::max<std::int64_t>(largest, probe.Images().Frames(i).PixelDataSize());
  // Room for the first frame, kept, and one more at a time.
  const std::int64_t limit = probe.Images().Frames(0).PixelDataSize() + largest;
  const TLoadTranscript inOrder = Load(bytes, nullptr, probe.Images().Count() + 1, limit);
  EXPECT_NE(std::find(inOrder.Events.begin(), inOrder.Events.end(), "loaded"),
            inOrder.Events.end());
  EXPECT_EQ(Load(bytes, &pool, probe.Images().Count() + 1, limit), inOrder);
}

// An encoder error: what was written before it, and the error, as when encoding in place.
TEST(FramePool, EncoderErrorLeavesTheSameBytes) {
  const auto build = [](TGIFImage& image) {
    for (int f = 0; f < 5; ++f) {
      TGIFSubImage& frame = AddFrameOfSize(image, 40, 30);
      for (int c = 0; c < 4; ++c) frame.LocalColorTable().AppendColor(static_cast<TColor>(c * 50));
      for (int i = 0; i < frame.PixelDataSize(); ++i)
        frame.PixelData()[i] = static_cast<std::uint8_t>((i / 7 + f) % 4);
    }
    // Outside the third frame's table.
    image.Images().Frames(2).PixelData()[500] = 9;
  };
  const auto save = [&](TTaskPool* pool) {
    TGIFImage image;
    build(image);
    image.FramePool = pool;
    TMemoryStream stream;
    std::string error;
    try {
      image.SaveToStream(stream);
    } catch (const std::exception& e) {
      error = e.what();
    }
    return std::make_pair(error, stream.TakeBytes());
  };
  TTaskPool pool(3, 0);  // every frame on the threads, however small
  const auto inOrder = save(nullptr);
  EXPECT_EQ(inOrder.first, "Color not in color table");
  EXPECT_EQ(save(&pool), inOrder);
}

// What tolvo-gif optimize runs after loading: the whole-image optimizer, then the size
// steps, whose trials work on the pool. The bytes and the counts are those of the run in
// order.
TEST(FramePool, SizeStepsWriteWhatTheyWriteInOrder) {
  const auto optimize = [](const std::vector<std::uint8_t>& bytes, TTaskPool* pool) {
    TGIFImage image;
    image.FramePool = pool;
    LoadBytes(image, bytes);
    const TOriginalFrameData original(bytes, image);
    image.OptimizeImage(0x1F, TReductionMethod::rdKeepColors, TDitherKind::dkNearestColor, 8);
    const int shared = ShareOneGlobalTable(image, &original);
    const int preferred = PreferGlobalTable(image, &original);
    const int chosen = ChooseTransparentPixels(image, &original);
    const int dropped = DropUnusedTransparency(image);
    TMemoryStream stream;
    const TSmallestSaveStats stats = SaveSmallest(image, stream, &original);
    return std::make_tuple(shared, preferred, chosen, dropped, stats.FramesWritten,
                           stats.FramesKept, stats.FramesRecoded, stream.TakeBytes());
  };
  TTaskPool pool(3, 0);  // every frame on the threads, however small
  for (const char* name : {"nsgif-waves.gif", "igif-moon_impact.gif", "wuffs-muybridge.gif",
                           "img-mixed-disposal.gif", "pil-dispose_prev.gif",
                           "pil-different_transparency.gif"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = FileBytes(fs::path(TOLVO_TESTDATA_DIR) / "gif" / name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(optimize(bytes, &pool), optimize(bytes, nullptr));
  }
}

// Frames moved onto the global table side by side: the frames whose colors are global (the
// even ones, one of them transparent) move, the others keep their tables, as in order.
TEST(FramePool, FramesMoveOntoTheGlobalTableAsInOrder) {
  const auto prefer = [](TTaskPool* pool) {
    TGIFImage image;
    image.FramePool = pool;
    for (int i = 0; i < 8; ++i)
      image.GlobalColorTable().AppendColor(RGBColor(static_cast<std::uint8_t>(i), 0, 0));
    for (int f = 0; f < 8; ++f) {
      TGIFSubImage& frame = AddFrameOfSize(image, 48, 48);
      for (int red : {6, 2, 4, 1})
        frame.LocalColorTable().AppendColor(
            RGBColor(static_cast<std::uint8_t>(f % 2 == 0 ? red : red + 40), 0, 0));
      for (int i = 0; i < 48 * 48; ++i)
        frame.PixelData()[i] = static_cast<std::uint8_t>((i / 48 + f) % 4);
      if (f == 2) {
        auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
        control->SetTransparentIndex(3);
        control->SetIsTransparent(true);
        frame.FrameExtensions().Add(std::move(control));
      }
    }
    const int moved = PreferGlobalTable(image, nullptr);
    return std::make_pair(moved, SaveBytes(image));
  };
  TTaskPool pool(3, 0);  // every frame on the threads, however small
  const auto inOrder = prefer(nullptr);
  EXPECT_EQ(inOrder.first, 4);
  EXPECT_EQ(prefer(&pool), inOrder);
}

// Frames made from RGBA pictures are reduced and coded side by side: the same bytes, or the
// same error (the first frame's in order), whatever the threads.
TEST(FramePool, EncodingRgbaFramesGivesTheSameResultOnAnyThreads) {
  // 12 frames of 160 x 120 (above the work a task needs to go to another thread): moving
  // bands of many colors; frame 7 on a transparent ground when transparent, frame 4 of
  // 300 colors (more than keepcolors takes), frame 9 a byte short when asked to.
  struct TCase {
    const char* Name;
    bool Transparent;
    bool KeepColors;
    bool Short;
  };
  const auto frames = [](const TCase& c, std::vector<std::vector<std::uint8_t>>& store) {
    std::vector<RgbaFrame> result;
    store.clear();
    for (int f = 0; f < 12; ++f) {
      const int width = 160;
      const int height = 120;
      std::vector<std::uint8_t>& rgba = store.emplace_back(std::size_t(width) * height * 4);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
          const int band = (x + 3 * f) / 8;
          p[0] = static_cast<std::uint8_t>(band * 37);
          p[1] = static_cast<std::uint8_t>(y * 2 + (c.KeepColors && f == 4 ? x % 3 : 0));
          p[2] = static_cast<std::uint8_t>((band * 11 + y / 30) % 256);
          p[3] = c.Transparent && f == 7 && x < 40 ? 0 : 255;
        }
      }
      result.push_back({width, height,
                        std::span<const std::uint8_t>(rgba).first(rgba.size() - (c.Short && f == 9)),
                        40});
    }
    return result;
  };
  for (const TCase& c :
       {TCase{"opaque", false, false, false}, TCase{"transparent", true, false, false},
        TCase{"keepcolors", false, true, false}, TCase{"short frame", false, false, true},
        TCase{"keepcolors, then a short frame", false, true, true}}) {
    SCOPED_TRACE(c.Name);
    std::vector<std::vector<std::uint8_t>> store;
    const std::vector<RgbaFrame> input = frames(c, store);
    const auto encode = [&](int threads) {
      GifEncodeOptions options;
      options.Threads = threads;
      if (c.KeepColors) options.Reduction = GifReduction::KeepColors;
      std::vector<std::size_t> progress;
      options.OnProgress = [&](std::size_t done, std::size_t) { progress.push_back(done); };
      try {
        return std::make_tuple(EncodeGif(input, options), std::string(), progress);
      } catch (const GifError& e) {
        return std::make_tuple(std::vector<std::uint8_t>(), std::string(e.what()), progress);
      }
    };
    const auto inOrder = encode(1);
    EXPECT_EQ(std::get<1>(inOrder).empty(), !c.KeepColors && !c.Short) << std::get<1>(inOrder);
    EXPECT_EQ(encode(3), inOrder);
  }
}

}  // namespace

}  // namespace tolvo

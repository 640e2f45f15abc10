// tolvo-gif optimize: its command line, in-place saving, and the optimized corpus animations
// read by Pillow and ImageMagick.
#include "app/gif_tool/optimize_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/gif_tool/gif_tool.h"
#include "app_test_support.h"
#include "gif/gif_image.h"
#include "gif/reference_compositor.h"
#include "gif_tool_test_support.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;

const std::string kCorpus = TOLVO_TESTDATA_DIR "/gif";
const std::string kOracle = TOLVO_TEST_DATA_DIR "/../app/animation_oracle.py";
const std::string kPython = "/usr/bin/python3";

using gif_tool_test::TRun;

// tolvo-gif optimize with args.
TRun RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> line{"optimize"};
  line.insert(line.end(), args.begin(), args.end());
  return gif_tool_test::RunTool(line);
}

int FrameCount(const std::string& file) {
  TGIFImage image;
  try {
    image.LoadFromFile(file);
  } catch (const std::exception&) {
    return 0;
  }
  return image.Images().Count();
}

// File -> what the decoder made of it ("refused" when it could not read it).
std::map<std::string, std::string> Decode(const std::string& decoder, const std::string& convert,
                                          const std::vector<std::string>& files) {
  std::vector<std::string> args{kOracle, decoder, convert};
  args.insert(args.end(), files.begin(), files.end());
  const auto result =
      app_test::RunProgram(kPython, args, {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp"});
  std::map<std::string, std::string> decoded;
  std::istringstream lines(result.Out);
  std::string file, verdict;
  while (lines >> file >> verdict) decoded[file] = verdict;
  return decoded;
}

std::string FindConvert() {
  for (const char* candidate : {"/usr/local/bin/convert", "/usr/bin/convert"})
    if (fs::exists(candidate)) return candidate;
  return "";
}

}  // namespace

TEST(OptimizeCommand, StepLists) {
  EXPECT_EQ(ParseOptimizeSteps("crop"), 0x01);
  EXPECT_EQ(ParseOptimizeSteps("merge,cleanup"), 0x06);
  EXPECT_EQ(ParseOptimizeSteps("crop,merge,cleanup,colortables,reducecolors"), 0x1F);
  for (const char* bad : {"", "crop,", "shrink", "Crop"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseOptimizeSteps(bad), EGifToolUsage);
  }
}

TEST(OptimizeCommand, CommandLines) {
  app_test::TScratchDir dir;
  const std::string source = kCorpus + "/pil-comment_after_last_frame.gif";
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    TGifToolStatus Status;
    const char* ErrorText;
  };
  const Case cases[] = {
      {"no destination", {source}, TGifToolStatus::gsUsage, "a source and a destination"},
      {"unknown step",
       {source, dir / "out.gif", "--steps", "shrink"},
       TGifToolStatus::gsUsage,
       "unknown step \"shrink\""},
      {"steps without a list",
       {source, dir / "out.gif", "--steps"},
       TGifToolStatus::gsUsage,
       "--steps needs a list"},
      {"missing source", {dir / "none.gif", dir / "out.gif"}, TGifToolStatus::gsFailed, ""},
      {"some steps",
       {source, dir / "out.gif", "--steps", "cleanup,colortables"},
       TGifToolStatus::gsDone,
       ""},
      {"lossy without a level",
       {source, dir / "out.gif", "--lossy"},
       TGifToolStatus::gsUsage,
       "--lossy needs a value"},
      {"lossy level not a number",
       {source, dir / "out.gif", "--lossy=much"},
       TGifToolStatus::gsUsage,
       "--lossy \"much\" is not a whole number"},
      {"lossy level", {source, dir / "out.gif", "--lossy", "80"}, TGifToolStatus::gsDone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = RunTool(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.ErrorText), std::string::npos) << run.Err;
  }
}

TEST(OptimizeCommand, OptimizesInPlaceAndReportsTheSizes) {
  app_test::TScratchDir dir;
  const std::string file = dir / "anim.gif";
  fs::copy_file(kCorpus + "/pil-comment_after_last_frame.gif", file);
  const auto before = fs::file_size(file);
  const TRun run = RunTool({file, file});
  ASSERT_EQ(run.Status, TGifToolStatus::gsDone) << run.Err;
  const auto after = fs::file_size(file);
  EXPECT_LT(after, before);
  EXPECT_NE(run.Out.find(": " + std::to_string(before) + " bytes"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find(": " + std::to_string(after) + " bytes"), std::string::npos) << run.Out;
  EXPECT_GT(FrameCount(file), 0);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// Every corpus animation: what the written file shows, composed by the reference rules, is
// what the source showed, also where a frame keeps the source's own data or the first
// frame's transparent index is kept.
TEST(OptimizeCommand, CorpusAnimationsShowTheSame) {
  app_test::TScratchDir dir;
  int animations = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string file = entry.path().string();
    if (entry.path().extension() != ".gif" || FrameCount(file) < 2) continue;
    SCOPED_TRACE(file);
    ++animations;
    const std::string out = dir / entry.path().filename().string();
    const TRun run = RunTool({file, out});
    ASSERT_EQ(run.Status, TGifToolStatus::gsDone) << run.Err;
    TGIFImage before;
    before.LoadFromFile(file);
    TGIFImage after;
    after.LoadFromFile(out);
    EXPECT_EQ(reference::Difference(reference::ComposeModel(before), reference::ComposeModel(after)),
              "");
  }
  EXPECT_GT(animations, 10);
}

// A result that would not be smaller leaves the source's bytes as they are, and says so; a
// file without frames (valid, if it shows nothing) has nothing to optimize and goes the same way.
TEST(OptimizeCommand, WritesTheSourceWhenNothingIsGained) {
  app_test::TScratchDir dir;
  {
    std::ofstream empty(dir / "no-frames.gif", std::ios::binary);
    empty << std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
  }
  for (const std::string& source : {kCorpus + "/pygif-dispose-keep.gif", dir / "no-frames.gif"}) {
    SCOPED_TRACE(source);
    const TRun run = RunTool({source, dir / "out.gif"});
    ASSERT_EQ(run.Status, TGifToolStatus::gsDone) << run.Err;
    EXPECT_NE(run.Out.find("unchanged"), std::string::npos) << run.Out;
    std::ifstream a(source, std::ios::binary), b(dir / "out.gif", std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(a)), {});
    const std::string written((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(written, original);
  }
}

// Every corpus animation, optimized, is never larger than before, is still read by the
// independent decoders that read the original, and ImageMagick composes the same frames from
// it (Pillow is only asked to read it: its composing of two corpus files changes after any
// optimizer, gifsicle -O3 too, where the frames shown by the format's rules stay the same).
TEST(OptimizeCommand, CorpusAnimationsDecodeInPillowAndImageMagick) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  app_test::TScratchDir dir;
  std::vector<std::string> originals;
  std::vector<std::string> optimized;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string file = entry.path().string();
    if (entry.path().extension() != ".gif" || FrameCount(file) < 2) continue;
    const std::string out = dir / entry.path().filename().string();
    if (RunTool({file, out}).Status != TGifToolStatus::gsDone) continue;
    EXPECT_LE(fs::file_size(out), fs::file_size(file)) << file;
    originals.push_back(file);
    optimized.push_back(out);
  }
  ASSERT_GT(optimized.size(), 10u);

  const std::string convert = FindConvert();
  for (const std::string decoder : {"pillow", "imagemagick"}) {
    SCOPED_TRACE(decoder);
    if (decoder == "imagemagick" && convert.empty()) {
      std::cout << "[   NOTE   ] ImageMagick is not installed; skipped\n";
      continue;
    }
    const auto before = Decode(decoder, convert, originals);
    if (before.empty()) {
      std::cout << "[   NOTE   ] " << decoder << " cannot be run here; skipped\n";
      continue;
    }
    const auto after = Decode(decoder, convert, optimized);
    for (std::size_t i = 0; i < originals.size(); ++i) {
      SCOPED_TRACE(originals[i]);
      const auto original = before.find(originals[i]);
      if (original == before.end() || original->second == "refused") continue;
      const auto result = after.find(optimized[i]);
      ASSERT_NE(result, after.end());
      EXPECT_NE(result->second, "refused");
      if (decoder == "imagemagick") {
        EXPECT_EQ(result->second, original->second);
      }
    }
  }
}

}  // namespace tolvo

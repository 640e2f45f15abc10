// tolvo-gif frames and info: composed frames and their table, the one-line-each report, and
// the composed frames of every animation of the corpus against ImageMagick's coalesce.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/gif_tool/gif_tool.h"
#include "gif_tool_test_support.h"
#include "platform/bitmap.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;

const std::string kGifTool = TOLVO_BINARY_DIR "/tolvo-gif";

using gif_tool_test::RunTool;
using gif_tool_test::TRun;

// A folder of its own for one test, removed afterwards.
class TTempDir {
 public:
  explicit TTempDir(const std::string& name)
      : FPath(fs::temp_directory_path() /
              ("tolvo-gif-test-" + name + "-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()))) {
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TTempDir() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<TColor> Pixels(const fs::path& bmp) {
  TBitmap bitmap;
  bitmap.LoadFromFile(bmp.string());
  std::vector<TColor> pixels;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(bitmap.Canvas().Pixel(x, y));
  return pixels;
}

// Frames on a 4 x 1 screen of red, green, blue, yellow with background index 1 (green):
// frame 0 all red; one pixel green restored to the background; one blue restored to the
// previous picture; one yellow kept; then a comment after the last image.
void WriteDisposalAnimation(const fs::path& path) {
  GifBuilder gif;
  gif.Header()
      .Screen(4, 1, 0x81, 1)
      .Colors({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}})
      .GraphicControl(1 << 2, 10, 0)
      .Descriptor(0, 0, 4, 1)
      .Pixels(2, {0, 0, 0, 0})
      .GraphicControl(2 << 2, 25, 0)
      .Descriptor(0, 0, 1, 1)
      .Pixels(2, {1})
      .GraphicControl(3 << 2, 0, 0)
      .Descriptor(1, 0, 1, 1)
      .Pixels(2, {2})
      .Descriptor(2, 0, 1, 1)
      .Pixels(2, {3})
      .Comment({"after the last image"})
      .Trailer();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(gif.Bytes().data()),
             static_cast<std::streamsize>(gif.Bytes().size()));
}

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);
constexpr TColor kYellow = RGBColor(255, 255, 0);

TEST(GifToolFrames, WritesEveryComposedFrameAndItsTable) {
  const TTempDir dir("frames");
  const fs::path source = dir.Path() / "anim.gif";
  WriteDisposalAnimation(source);
  const fs::path out = dir.Path() / "out";
  const TRun run = RunTool({"frames", source.string(), out.string()});
  ASSERT_EQ(run.Status, TGifToolStatus::gsDone) << run.Err;
  EXPECT_EQ(run.Out, "4 frames written to " + out.string() + "\n");
  // The background (global index 1) fills the screen first and comes back where a frame is
  // restored to it; the comment after the last image gives no picture.
  const std::vector<std::vector<TColor>> expected = {{kRed, kRed, kRed, kRed},
                                                     {kGreen, kRed, kRed, kRed},
                                                     {kGreen, kBlue, kRed, kRed},
                                                     {kGreen, kRed, kYellow, kRed}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04zu.bmp", i + 1);
    SCOPED_TRACE(name);
    EXPECT_EQ(Pixels(out / name), expected[i]);
  }
  EXPECT_FALSE(fs::exists(out / "frame-0005.bmp"));
  EXPECT_EQ(ReadText(out / "frames.tsv"),
            "frame\tdelay_ms\tdisposal\n1\t100\t1\n2\t250\t2\n3\t0\t3\n4\t0\t0\n");
}

TEST(GifToolInfo, OneLineEach) {
  const TTempDir dir("info");
  const fs::path source = dir.Path() / "anim.gif";
  WriteDisposalAnimation(source);
  const TRun run = RunTool({"info", source.string()});
  ASSERT_EQ(run.Status, TGifToolStatus::gsDone) << run.Err;
  EXPECT_EQ(run.Out,
            "screen 4x1 background 1 aspect 0\n"
            "global table 4 colors\n"
            "frames 5\n"
            "frame 1 4x1 at 0,0 progressive local table 0 colors delay 100 ms disposal keep\n"
            "frame 2 1x1 at 0,0 progressive local table 0 colors delay 250 ms disposal "
            "restore-background\n"
            "frame 3 1x1 at 1,0 progressive local table 0 colors delay 0 ms disposal "
            "restore-previous\n"
            "frame 4 1x1 at 2,0 progressive local table 0 colors no control\n"
            "frame 5 0x0 at 0,0 progressive local table 0 colors no pixels no control\n"
            "frame 5 extension comment \"after the last image\"\n"
            "loop count none (one pass)\n");
}

TEST(GifToolFramesAndInfo, ErrorsAndUsage) {
  const TTempDir dir("errors");
  const fs::path missing = dir.Path() / "missing.gif";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"frames", missing.string(), (dir.Path() / "o").string()},
        std::vector<std::string>{"info", missing.string()}}) {
    SCOPED_TRACE(args[0]);
    const TRun run = RunTool(args);
    EXPECT_EQ(run.Status, TGifToolStatus::gsFailed);
    EXPECT_EQ(run.Err.rfind("tolvo-gif: ", 0), 0u) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_EQ(RunTool({"frames", missing.string()}).Status, TGifToolStatus::gsUsage);
  EXPECT_EQ(RunTool({"info"}).Status, TGifToolStatus::gsUsage);

  // A damaged file: what was read, its warnings, then the error and status 1.
  const fs::path damaged = dir.Path() / "damaged.gif";
  GifBuilder gif;
  gif.Header().Screen(2, 1, 0x80).Colors({{0, 0, 0}, {255, 255, 255}}).Raw({0x21, 0x77});
  std::ofstream(damaged, std::ios::binary)
      .write(reinterpret_cast<const char*>(gif.Bytes().data()),
             static_cast<std::streamsize>(gif.Bytes().size()));
  const TRun run = RunTool({"info", damaged.string()});
  EXPECT_EQ(run.Status, TGifToolStatus::gsFailed);
  EXPECT_NE(run.Out.find("screen 2x1"), std::string::npos) << run.Out;
  EXPECT_NE(run.Err.find("tolvo-gif: "), std::string::npos);
}

void WriteBytes(const fs::path& path, const GifBuilder::Bytes_t& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every error names the file it is about, and says what is wrong in the user's terms. Before,
// a format error named no file, a folder as the source said "std::bad_alloc", a named pipe
// nobody writes to waited for ever, and frames into a file printed a raw filesystem error.
TEST(GifToolFramesAndInfo, ErrorsNameTheirFile) {
  const TTempDir dir("names");
  const fs::path damaged = dir.Path() / "damaged.gif";
  GifBuilder gif;
  gif.Header().Screen(2, 1, 0x80).Colors({{0, 0, 0}, {255, 255, 255}}).Raw({0x21, 0x77});
  WriteBytes(damaged, gif.Bytes());
  const fs::path animation = dir.Path() / "anim.gif";
  WriteDisposalAnimation(animation);
  const fs::path folder = dir.Path() / "folder";
  fs::create_directories(folder);
  const fs::path pipe = dir.Path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;
  };
  const TCase cases[] = {
      {{"info", damaged.string()}, damaged.string() + ": Unknown extension type"},
      {{"frames", damaged.string(), (dir.Path() / "o").string()},
       damaged.string() + ": Unknown extension type"},
      {{"info", folder.string()},
       folder.string() + ": Cannot open file \"" + folder.string() + "\". Is a directory"},
      {{"frames", animation.string(), damaged.string()},
       damaged.string() + ": Cannot write the frames here: this is a file, not a folder"},
      {{"info", pipe.string()}, pipe.string() + ": Cannot open file \"" + pipe.string() +
                                    "\". nothing writes to this pipe (waited 3 seconds)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
    const TRun run = RunTool(c.Args);
    EXPECT_EQ(run.Status, TGifToolStatus::gsFailed);
    EXPECT_EQ(run.Err, "tolvo-gif: " + c.Err + "\n");
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "o"));
}

// "-" is standard input, here a pipe, read to its end: "Invalid stream position" before.
TEST(GifToolFramesAndInfo, ReadStandardInputAndPipes) {
  const TTempDir dir("stdin");
  const fs::path animation = dir.Path() / "anim.gif";
  WriteDisposalAnimation(animation);
  const std::string bytes = ReadText(animation);
  const TRun expected = RunTool({"info", animation.string()});
  ASSERT_EQ(expected.Status, TGifToolStatus::gsDone);
  const app_test::TRunResult info =
      app_test::RunProgram(kGifTool, {"info", "-"}, {"PATH=/usr/bin:/bin"}, bytes);
  EXPECT_EQ(info.ExitCode, 0) << info.Err;
  EXPECT_EQ(info.Out, expected.Out);
  const app_test::TRunResult frames = app_test::RunProgram(
      kGifTool, {"frames", "-", (dir.Path() / "out").string()}, {"PATH=/usr/bin:/bin"}, bytes);
  EXPECT_EQ(frames.ExitCode, 0) << frames.Err;
  EXPECT_TRUE(fs::exists(dir.Path() / "out/frame-0004.bmp"));
  // A named pipe with its writer.
  const fs::path pipe = dir.Path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const app_test::TRunResult fromPipe = app_test::RunProgram(
      "/bin/sh", {"-c", "cat '" + animation.string() + "' > '" + pipe.string() + "' & '" +
                            kGifTool + "' info '" + pipe.string() + "'"},
      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(fromPipe.ExitCode, 0) << fromPipe.Err;
  EXPECT_EQ(fromPipe.Out, expected.Out);
}

// Names keep their order past frame 9999 (frame-10000 once sorted before frame-9999): the
// width follows the frame count, four digits at least.
TEST(GifToolFrames, NamesKeepTheirOrderPastFrame9999) {
  const TTempDir dir("many");
  GifBuilder gif;
  gif.Header().Screen(1, 1, 0x80).Colors({{0, 0, 0}, {255, 255, 255}});
  constexpr int kFrames = 10001;
  for (int i = 0; i < kFrames; ++i)
    gif.Descriptor(0, 0, 1, 1).Pixels(2, {static_cast<std::uint8_t>(i % 2)});
  gif.Trailer();
  const fs::path source = dir.Path() / "many.gif";
  WriteBytes(source, gif.Bytes());
  const fs::path out = dir.Path() / "out";
  const TRun run = RunTool({"frames", source.string(), out.string()});
  ASSERT_EQ(run.Status, TGifToolStatus::gsDone) << run.Err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kFrames) + 1);
  EXPECT_EQ(names.front(), "frame-00001.bmp");
  EXPECT_EQ(names[9998], "frame-09999.bmp");
  EXPECT_EQ(names[9999], "frame-10000.bmp");
  EXPECT_EQ(names[10000], "frame-10001.bmp");
  EXPECT_EQ(names.back(), "frames.tsv");
  EXPECT_EQ(Pixels(out / "frame-10000.bmp"), std::vector<TColor>{RGBColor(255, 255, 255)});
}

// Ctrl-C in the middle of a run: frames.tsv lists every frame file written before it (at
// most the one being finished when the signal came is missing), each line whole.
TEST(GifToolFrames, AnInterruptedRunLeavesTheTableOfWhatItWrote) {
  const TTempDir dir("interrupted");
  GifBuilder gif;
  gif.Header().Screen(1, 1, 0x80).Colors({{0, 0, 0}, {255, 255, 255}});
  for (int i = 0; i < 200000; ++i)
    gif.Descriptor(0, 0, 1, 1).Pixels(2, {static_cast<std::uint8_t>(i % 2)});
  gif.Trailer();
  const fs::path source = dir.Path() / "long.gif";
  WriteBytes(source, gif.Bytes());
  const fs::path out = dir.Path() / "out";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One thread: with more, the pictures a few frames ahead may be written before their
    // lines, which is as it should be but makes the count below loose.
    ::execl(kGifTool.c_str(), "tolvo-gif", "-j", "1", "frames", source.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait for some frames (the run takes far longer than this), then interrupt. A frame's
  // picture is written before its line, so once frame 51 is there, line 50 is too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(out / "frame-000051.bmp") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended before Ctrl-C";

  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(out)) files.insert(entry.path().filename());
  ASSERT_TRUE(files.count("frames.tsv"));
  files.erase("frames.tsv");
  std::ifstream table(out / "frames.tsv");
  std::string line;
  ASSERT_TRUE(std::getline(table, line));
  std::size_t listed = 0;
  while (std::getline(table, line)) {
    // "N<tab>delay<tab>disposal", N counting from 1 as the file names do.
    ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
    ++listed;
    EXPECT_EQ(line.substr(0, line.find('\t')), std::to_string(listed));
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu.bmp", listed);
    EXPECT_TRUE(files.count(name)) << name;
  }
  ASSERT_TRUE(table.eof());
  EXPECT_GE(listed, 50u);
  EXPECT_LE(files.size(), listed + 1);
}

// Where the two programs' rules differ, with the reason.
const std::map<std::string, std::string> kKnownDisagreements = {
    {"wuffs-empty-palette.gif",
     "frame 2 has neither a local nor a global table: its colors are undefined; ImageMagick "
     "shows black"},
};

// The opaque pixels of ImageMagick's coalesced frames (its transparent ones are where its
// background rule leaves nothing: ours fills them with the painter's background color).
TEST(GifToolFrames, CorpusAnimationsMatchImageMagicksCoalesce) {
  if (std::system("convert -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  ASSERT_TRUE(fs::exists(kGifTool)) << kGifTool;
  const fs::path corpus = fs::path(TOLVO_TESTDATA_DIR) / "gif";
  const TTempDir dir("coalesce");
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const fs::path source = entry.path();
    if (source.extension() != ".gif") continue;
    const std::string name = source.filename().string();
    SCOPED_TRACE(name);
    const fs::path ours = dir.Path() / (name + ".frames");
    const std::string frames = "\"" + kGifTool + "\" frames \"" + source.string() + "\" \"" +
                               ours.string() + "\" >/dev/null 2>&1";
    if (std::system(frames.c_str()) != 0) continue;  // the reader refuses it
    std::vector<fs::path> pictures;
    for (const auto& file : fs::directory_iterator(ours))
      if (file.path().extension() == ".bmp") pictures.push_back(file.path());
    std::sort(pictures.begin(), pictures.end());
    if (pictures.size() < 2) continue;  // animations only

    const fs::path raw = dir.Path() / (name + ".rgba");
    const std::string coalesce = "convert \"" + source.string() +
                                 "\" -coalesce +repage -depth 8 \"rgba:" + raw.string() +
                                 "\" >/dev/null 2>&1";
    if (std::system(coalesce.c_str()) != 0) continue;  // ImageMagick refuses it
    TBitmap first;
    first.LoadFromFile(pictures[0].string());
    const std::size_t pixelCount = static_cast<std::size_t>(first.Width()) * first.Height();
    const std::string theirs = ReadText(raw);
    ASSERT_GT(pixelCount, 0u);
    EXPECT_EQ(theirs.size() / (pixelCount * 4), pictures.size()) << "frame count differs";
    if (kKnownDisagreements.contains(name)) continue;
    for (std::size_t f = 0; f < pictures.size() && (f + 1) * pixelCount * 4 <= theirs.size(); ++f) {
      const std::vector<TColor> mine = Pixels(pictures[f]);
      int differing = 0;
      for (std::size_t i = 0; i < pixelCount; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(&theirs[(f * pixelCount + i) * 4]);
        if (p[3] == 0) continue;
        if (mine[i] != RGBColor(p[0], p[1], p[2])) ++differing;
      }
      EXPECT_EQ(differing, 0) << "frame " << f + 1;
    }
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

}  // namespace

}  // namespace tolvo

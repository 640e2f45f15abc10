// tolvo-gif make: the round trip frames -> make -> frames over the corpus animations, the
// options (delays, loop, transparency, sizes, palettes, methods), and bad input, which
// gives a clear error naming the file and never a destination.
#include "app/gif_tool/make_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/gif_tool/gif_tool.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif_tool_test_support.h"
#include "pictures/picture_files.h"
#include "platform/bitmap.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;

using gif_tool_test::RunTool;

// Concatenation by appending (GCC 12 warns falsely about some chains of operator+).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

class TFolder {
 public:
  TFolder() {
    std::string pattern = (fs::temp_directory_path() / "tolvo-make-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TFolder() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

 private:
  fs::path FPath;
};

// A picture of width x height whose pixel (x, y) is color(x, y) (0xAARRGGBB; alpha 0xFF
// when the top byte is 0 and opaque is asked).
template <class F>
void WritePng(const std::string& file, int width, int height, F color) {
  TRgbaPicture picture;
  picture.Width = width;
  picture.Height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t argb = color(x, y);
      picture.Rgba.push_back(static_cast<std::uint8_t>(argb >> 16));
      picture.Rgba.push_back(static_cast<std::uint8_t>(argb >> 8));
      picture.Rgba.push_back(static_cast<std::uint8_t>(argb));
      picture.Rgba.push_back(static_cast<std::uint8_t>(argb >> 24));
      picture.HasAlpha = picture.HasAlpha || (argb >> 24) != 0xFF;
    }
  }
  WritePngFile(file, picture);
}

// The composed frames of a GIF (through tolvo-gif frames) with their delays; consecutive
// equal pictures count as one shown for the sum of their delays, as an optimizer may
// merge them.
struct TShown {
  std::vector<std::vector<TColor>> Pictures;
  std::vector<int> Delays;
};

TShown Timeline(const std::string& folder) {
  std::ifstream table(folder + "/frames.tsv");
  std::string line;
  std::getline(table, line);
  TShown shown;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    int number = 0, delay = 0;
    fields >> number >> delay;
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.bmp", number);
    TBitmap bitmap;
    bitmap.LoadFromFile(folder + name);
    std::vector<TColor> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(bitmap.Canvas().Pixel(x, y));
    if (!shown.Pictures.empty() && shown.Pictures.back() == pixels) {
      shown.Delays.back() += delay;
    } else {
      shown.Pictures.push_back(std::move(pixels));
      shown.Delays.push_back(delay);
    }
  }
  return shown;
}

std::string DelayList(const std::string& folder) {
  std::ifstream table(folder + "/frames.tsv");
  std::string line, list;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    int number = 0, delay = 0;
    fields >> number >> delay;
    if (!list.empty()) list += ',';
    list += std::to_string(delay);
  }
  return list;
}

std::string LoopOf(const std::string& gif) {
  TGIFImage image;
  image.LoadFromFile(gif);
  for (int i = 0; i < image.Images().Count(); ++i) {
    const TGIFExtensionList& extensions = image.Images().Frames(i).FrameExtensions();
    for (int k = 0; k < extensions.Count(); ++k)
      if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(&extensions.Extensions(k)))
        return std::to_string(loop->LoopCount());
  }
  return "none";
}

int ColorCount(const std::vector<std::vector<TColor>>& pictures) {
  std::size_t most = 0;
  for (const auto& picture : pictures) {
    std::vector<TColor> colors = picture;
    std::sort(colors.begin(), colors.end());
    most = std::max<std::size_t>(most, std::unique(colors.begin(), colors.end()) - colors.begin());
  }
  return static_cast<int>(most);
}

// Every corpus animation that frames can take apart comes back from make as the same
// pictures with the same delays and loop count, when its frames have 256 colors or fewer.
TEST(MakeCommand, RoundTripOfTheCorpusAnimations) {
  TFolder scratch;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(TOLVO_TESTDATA_DIR "/gif")) {
    if (entry.path().extension() != ".gif") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const std::string first = scratch / (name + ".a");
    if (RunTool({"frames", entry.path().string(), first}).Status != TGifToolStatus::gsDone)
      continue;  // damaged beyond composing
    for (const char* format : {"bmp", "png"}) {
      const std::string pictures = scratch / Cat({name, ".", format});
      ASSERT_EQ(RunTool({"frames", entry.path().string(), pictures, "--format", format}).Status,
                TGifToolStatus::gsDone);
      std::vector<std::string> args{"make", scratch / (name + ".gif")};
      for (const auto& file : fs::directory_iterator(pictures))
        if (file.path().extension() == Cat({".", format})) args.push_back(file.path().string());
      std::sort(args.begin() + 2, args.end());
      const std::string loop = LoopOf(entry.path().string());
      args.insert(args.end(), {"--delay", DelayList(first), "--loop", loop});
      const auto made = RunTool(args);
      ASSERT_EQ(made.Status, TGifToolStatus::gsDone) << made.Err;
      const std::string second = scratch / (name + ".b");
      ASSERT_EQ(RunTool({"frames", scratch / (name + ".gif"), second, "--replace"}).Status,
                TGifToolStatus::gsDone);
      const TShown before = Timeline(first);
      const TShown after = Timeline(second);
      if (ColorCount(before.Pictures) > 256) continue;
      EXPECT_EQ(after.Pictures, before.Pictures) << format;
      // A still picture has no delays or loop to keep.
      if (before.Pictures.size() > 1) {
        EXPECT_EQ(after.Delays, before.Delays) << format;
        EXPECT_EQ(LoopOf(scratch / (name + ".gif")), loop) << format;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 40);
}

TEST(MakeCommand, OptionsShapeTheAnimation) {
  TFolder scratch;
  // Three 6x4 frames: a gradient of 24 colors with one pixel moving.
  for (int i = 0; i < 3; ++i) {
    WritePng(scratch / Cat({"f", std::to_string(i), ".png"}), 6, 4, [&](int x, int y) {
      return x == i && y == 1 ? 0xFF000000u : 0xFF000000u | (x * 40u) << 16 | (y * 60u) << 8 | 99u;
    });
  }
  const std::string f0 = scratch / "f0.png", f1 = scratch / "f1.png", f2 = scratch / "f2.png";
  const auto shown = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"make", scratch / "out.gif"});
    const auto run = RunTool(args);
    EXPECT_EQ(run.Status, TGifToolStatus::gsDone) << run.Err;
    fs::remove_all(scratch / "shown");
    EXPECT_EQ(RunTool({"frames", scratch / "out.gif", scratch / "shown"}).Status,
              TGifToolStatus::gsDone);
    return Timeline(scratch / "shown");
  };
  const TShown plain = shown({f0, f1, f2, "--delay", "100,250", "--loop", "3"});
  EXPECT_EQ(plain.Delays, (std::vector<int>{100, 250, 250}));
  EXPECT_EQ(LoopOf(scratch / "out.gif"), "3");
  EXPECT_EQ(shown({f0, f1, f2, "--palette", "global", "--no-optimize"}).Pictures, plain.Pictures);
  EXPECT_EQ(shown({f0, f1, f2, "--reduce", "keepcolors"}).Pictures, plain.Pictures);
  (void)shown({f0, f1, "--loop", "none"});
  EXPECT_EQ(LoopOf(scratch / "out.gif"), "none");

  // Fewer colors: one table of at most that many (frames of their own tables may show more
  // together, each frame's changed part within its own).
  EXPECT_LE(ColorCount(shown({f0, f1, f2, "--colors", "4", "--palette", "global"}).Pictures), 4);
  EXPECT_LE(ColorCount(shown({f0, "--reduce", "blackwhite", "--dither", "floydsteinberg"}).Pictures), 2);

  // --list reads the names one a line; a list and arguments add up.
  std::ofstream(scratch / "list.txt") << f1 << "\n\n" << f2 << "\n";
  EXPECT_EQ(shown({f0, "--list", scratch / "list.txt"}).Pictures, plain.Pictures);

  // The transparent color and the frames' own alpha show the painter's background, and a
  // smaller frame is centred on the largest one's screen.
  WritePng(scratch / "clear.png", 6, 4, [](int x, int) { return x < 3 ? 0x00000000u : 0xFF00FF00u; });
  WritePng(scratch / "small.png", 2, 2, [](int, int) { return 0xFFFF0000u; });
  const TShown alpha = shown({scratch / "clear.png", scratch / "small.png", f0,
                              "--transparent", "#00FF00"});
  EXPECT_EQ(alpha.Pictures.back(), plain.Pictures[0]);
  TBitmap first;
  first.LoadFromFile(scratch / "shown/frame-0001.bmp");
  const TColor background = first.Canvas().Pixel(0, 0);
  EXPECT_EQ(first.Canvas().Pixel(5, 3), background);  // the green half is transparent
  TBitmap second;
  second.LoadFromFile(scratch / "shown/frame-0002.bmp");
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
      EXPECT_EQ(second.Canvas().Pixel(x, y), inside ? RGBColor(255, 0, 0) : background)
          << x << ',' << y;
    }
  }
}

TEST(MakeCommand, BadInputGivesAClearErrorAndNoDestination) {
  TFolder scratch;
  WritePng(scratch / "good.png", 4, 3, [](int x, int) { return 0xFF000000u | x * 50u; });
  std::ifstream in(scratch / "good.png", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::ofstream(scratch / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(scratch / "cut.jpg", std::ios::binary) << std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
  std::ofstream(scratch / "text.png") << "not a picture";
  fs::create_directory(scratch / "folder");
  std::ofstream(scratch / "empty-list.txt") << "";
  std::ofstream(scratch / "missing-list.txt") << scratch / "good.png" << "\n" << scratch / "gone.png" << "\n";
  const std::string good = scratch / "good.png";
  const struct {
    std::vector<std::string> Args;
    TGifToolStatus Status;
    std::string Says;
  } cases[] = {
      {{good, scratch / "cut.png"}, TGifToolStatus::gsFailed, Cat({scratch / "cut.png", ": Damaged PNG file"})},
      {{good, scratch / "cut.jpg"}, TGifToolStatus::gsFailed, Cat({scratch / "cut.jpg", ": Damaged JPEG file"})},
      {{good, scratch / "text.png"}, TGifToolStatus::gsFailed, Cat({scratch / "text.png", ": Not a picture file"})},
      {{good, scratch / "folder"}, TGifToolStatus::gsFailed, "Is a directory"},
      {{good, "--list", scratch / "missing-list.txt"}, TGifToolStatus::gsFailed, "gone.png"},
      {{"--list", scratch / "empty-list.txt"}, TGifToolStatus::gsUsage, "at least one frame"},
      {{}, TGifToolStatus::gsUsage, "at least one frame"},
      {{good, "--list", scratch / "no-list.txt"}, TGifToolStatus::gsFailed, "no-list.txt"},
      {{good, "--reduce", "fancy"}, TGifToolStatus::gsUsage, "unknown reduction method \"fancy\""},
      {{good, "--dither", "x"}, TGifToolStatus::gsUsage, "unknown ditherer \"x\""},
      {{good, "--colors", "300"}, TGifToolStatus::gsUsage, "--colors \"300\""},
      {{good, "--colors", "8", "--reduce", "web216"}, TGifToolStatus::gsUsage, "octree"},
      {{good, "--transparent", "red"}, TGifToolStatus::gsUsage, "RRGGBB"},
      {{good, "--delay", "10,x"}, TGifToolStatus::gsUsage, "--delay \"x\""},
      {{good, "--palette", "some"}, TGifToolStatus::gsUsage, "frame or global"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Says);
    std::vector<std::string> args{"make", scratch / "out.gif"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const auto run = RunTool(args);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(scratch / "out.gif"));
  }
  // A failing make leaves an existing destination as it was.
  std::ofstream(scratch / "out.gif") << "old";
  EXPECT_EQ(RunTool({"make", scratch / "out.gif", good, scratch / "cut.png"}).Status,
            TGifToolStatus::gsFailed);
  std::ifstream old(scratch / "out.gif");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()), "old");
}

// Ten thousand frames make one correct file: the loop of the optimizer and the limits of the
// image hold.
TEST(MakeCommand, TenThousandFrames) {
  TFolder scratch;
  std::ofstream list(scratch / "list.txt");
  for (int i = 0; i < 10000; ++i) {
    const std::string name = scratch / Cat({"f", std::to_string(i), ".png"});
    WritePng(name, 3, 2, [&](int x, int) { return 0xFF000000u | ((i + x) % 7) * 30u; });
    list << name << '\n';
  }
  list.close();
  const auto run = RunTool({"make", scratch / "out.gif", "--list", scratch / "list.txt", "--delay", "20"});
  ASSERT_EQ(run.Status, TGifToolStatus::gsDone) << run.Err;
  TGIFImage image;
  image.LoadFromFile(scratch / "out.gif");
  EXPECT_EQ(image.Images().Count(), 10000);
}

}  // namespace

}  // namespace tolvo

// Loading GIF files into the working bitmap: the model's state after a load, and the pixels
// the built program writes for every GIF of the corpus, checked against an independent
// reading of each file's first frame.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <map>

#include "app/app_test_support.h"
#include "app/converter_model.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

// Listed in the order of the table TwoByTwoScreen writes, so in the pixel lists below index 0 is
// red, 1 green, 2 blue and 3 yellow.
constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);
constexpr TColor kYellow = RGBColor(255, 255, 0);

// The string is built from the iterator range, so its length comes from the vector and zero bytes
// inside a GIF are kept.
void WriteBytes(const std::string& fileName, const std::vector<std::uint8_t>& bytes) {
  app_test::WriteFile(fileName, std::string(bytes.begin(), bytes.end()));
}

// A global table of red, green, blue, yellow and a 2 x 2 screen.
GifBuilder TwoByTwoScreen() {
  // In the flags 0x81 the top bit announces a global table and the low three bits hold 1, which
  // means 2^(1+1) = 4 entries. The Colors list must keep that length, or a reader would take the
  // bytes after it at the wrong place.
  GifBuilder gif;
  gif.Header().Screen(2, 2, 0x81).Colors({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}});
  return gif;
}

// Rows from the top down, each from left to right, so an expected value reads like the picture
// itself: result[y][x].
std::vector<std::vector<TColor>> Colors(TBitmap& bitmap) {
  std::vector<std::vector<TColor>> picture(static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x)
      picture[static_cast<std::size_t>(y)].push_back(bitmap.Canvas().Pixel(x, y));
  }
  return picture;
}

class GifLoad : public ::testing::Test {
 protected:
  // Dir and UI are used here to build Model. Members are constructed in the order they are
  // declared, so both must stay declared above Model; they are then also destroyed after it.
  GifLoad() : Model(UI, {"/usr/bin/tolvo", Dir / "Tolvo.conf", Dir / "data"}) {
    Model.FormCreate({"/usr/bin/tolvo"});
  }

  app_test::TScratchDir Dir;
  app_test::TRecordingUI UI;
  TConverterModel Model;
};

// With two rows the interlaced order is the same as the plain one: row 0 comes in the first pass,
// row 1 in the last. So this checks that the flag reaches the option, not that rows are reordered.
TEST_F(GifLoad, TransparentInterlacedFirstFrameSetsTheOptions) {
  // Index 2 (blue) transparent; rows stored interlaced.
  WriteBytes(Dir / "t.gif", TwoByTwoScreen()
                                .GraphicControl(0x01, 0, 2)
                                .Descriptor(0, 0, 2, 2, 0x40)
                                .Pixels(2, InterlaceRows({0, 2, 1, 3}, 2, 2))
                                .Trailer()
                                .Bytes());
  Model.LoadGifFile(Dir / "t.gif");

  const TFormState& state = Model.State();
  EXPECT_EQ(state.Caption, "Tolvo 2.3   " + (Dir / "t.gif"));
  EXPECT_EQ(Model.CurrentFile(), Dir / "t.gif");
  EXPECT_EQ(Model.WorkingDir(), Dir.Path() + "/");
  EXPECT_TRUE(state.chkTransparentChecked);
  EXPECT_TRUE(state.panTransparentColorVisible);
  EXPECT_EQ(state.panTransparentColor, kBlue);
  EXPECT_TRUE(state.chkInterlacedChecked);
  EXPECT_FALSE(state.imgTolvoVisible);
  EXPECT_TRUE(state.btnSaveBMPEnabled);
  EXPECT_TRUE(state.btnSaveGIFEnabled);
  // The transparent pixel keeps the color of its index.
  TBitmap& bitmap = *Model.WorkBitmap();
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
  // The indexes 0, 2 / 1, 3 through the table: red, blue / green, yellow. Blue is there although
  // index 2 is the transparent one.
  EXPECT_EQ(Colors(bitmap), (std::vector<std::vector<TColor>>{{kRed, kBlue}, {kGreen, kYellow}}));
  ASSERT_NE(Model.Picture(), nullptr);
  // The picture must be a bitmap object of its own with the same pixels, not a second pointer to
  // the working bitmap.
  EXPECT_NE(Model.Picture(), Model.WorkBitmap());
  EXPECT_EQ(Colors(*Model.Picture()), Colors(bitmap));
}

TEST_F(GifLoad, PanelColorDependsOnWhichFrameIsTransparent) {
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    TColor Panel;
    bool Transparent;
  };
  // Top row yellow, green; bottom row red, blue. The four pixels all differ, so a panel color
  // taken from the bottom-left one can only be index 0, red.
  const std::vector<std::uint8_t> pixels{3, 1, 0, 2};
  const TCase cases[] = {
      // Opaque: the bitmap's own transparent color, its bottom-left pixel.
      {"opaque", TwoByTwoScreen().Descriptor(0, 0, 2, 2).Pixels(2, pixels).Trailer().Bytes(), kRed,
       false},
      // Only frame 1 is transparent; frame 0's control extension (transparency off) still
      // names the color: index 3.
      {"second frame transparent, first has a control block",
       TwoByTwoScreen()
           .GraphicControl(0x00, 0, 3)
           .Descriptor(0, 0, 2, 2)
           .Pixels(2, pixels)
           .GraphicControl(0x01, 0, 1)
           .Descriptor(0, 0, 2, 2)
           .Pixels(2, pixels)
           .Trailer()
           .Bytes(),
       kYellow, true},
      // Only frame 1 is transparent and frame 0 has no control block: the panel keeps the
      // color it had before the load.
      {"second frame transparent, first without a control block",
       TwoByTwoScreen()
           .Descriptor(0, 0, 2, 2)
           .Pixels(2, pixels)
           .GraphicControl(0x01, 0, 1)
           .Descriptor(0, 0, 2, 2)
           .Pixels(2, pixels)
           .Trailer()
           .Bytes(),
       RGBColor(1, 2, 3), true},
  };
  // The cases share one model, so each must first bring the panel color back to a known value.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(Dir / "c.gif", c.Bytes);
    // A color no GIF here has, standing for what the user picked before.
    app_test::WriteFile(Dir / "pick.bmp", app_test::MakeBmp24(1, 1, {RGBColor(1, 2, 3)}));
    // The bitmap has a single pixel, so its bottom-left pixel, and with it the panel color, is (1,
    // 2, 3).
    Model.LoadBitmapFile(Dir / "pick.bmp");
    // Without this the last case would prove nothing: it expects the very color set here to
    // survive the GIF load.
    ASSERT_EQ(Model.State().panTransparentColor, RGBColor(1, 2, 3));

    Model.LoadGifFile(Dir / "c.gif");
    EXPECT_EQ(Model.State().panTransparentColor, c.Panel);
    // The option is expected on as soon as either frame is transparent, even where frame 0, the
    // one that is loaded, is opaque.
    EXPECT_EQ(Model.State().chkTransparentChecked, c.Transparent);
    EXPECT_FALSE(Model.State().chkInterlacedChecked);
  }
}

TEST_F(GifLoad, FrameSmallerThanTheScreenGivesAWhiteScreenBitmap) {
  // A 1 x 2 frame at (2, 1) of a 4 x 3 screen.
  WriteBytes(Dir / "s.gif", GifBuilder()
                                .Header()
                                .Screen(4, 3, 0x81)
                                .Colors({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}})
                                .Descriptor(2, 1, 1, 2)
                                .Pixels(2, {1, 3})
                                .Trailer()
                                .Bytes());
  Model.LoadGifFile(Dir / "s.gif");
  TBitmap& bitmap = *Model.WorkBitmap();
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
  const TColor w = clWhite;
  // The frame's two pixels lie in column 2, rows 1 and 2: index 1 gives green, index 3 below it
  // yellow. White is not in the file's table; it fills what the frame leaves uncovered.
  EXPECT_EQ(Colors(bitmap), (std::vector<std::vector<TColor>>{
                                {w, w, w, w}, {w, w, kGreen, w}, {w, w, kYellow, w}}));
  // The file is opaque, so the panel shows the bottom-left pixel of the whole screen bitmap, (0,
  // 2), which the frame does not cover.
  EXPECT_EQ(Model.State().panTransparentColor, clWhite);
}

TEST_F(GifLoad, FailuresKeepWhatWasSetBeforeThem) {
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    std::string Message;
  };
  // The first case has a valid header and table but no image, so asking for frame 0 fails. The
  // second has 13 bytes, as many as a GIF header and screen descriptor take, so the signature is
  // what is wrong and not the length.
  const TCase cases[] = {
      {"no frames", TwoByTwoScreen().Trailer().Bytes(), "List index out of bounds (0)"},
      {"not a GIF", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid GIF signature"},
      {"no color table at all",
       GifBuilder().Header().Screen(1, 1).Descriptor(0, 0, 1, 1).Pixels(2, {0}).Trailer().Bytes(),
       "No global or local color table defined"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own folder. In a shared one, the working folder left by the case before
    // would satisfy the check below.
    const std::string folder = Dir / c.Name;
    std::filesystem::create_directory(folder);
    WriteBytes(folder + "/x.gif", c.Bytes);
    // Written out rather than with EXPECT_THROW because the message is compared too. ADD_FAILURE
    // does not throw, so the checks after the block run either way.
    try {
      Model.LoadGifFile(folder + "/x.gif");
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_EQ(std::string(error.what()), c.Message);
    }
    // The folder and file name are those of the failed load, while the caption still names no file
    // and saving stays disabled.
    EXPECT_EQ(Model.State().Caption, "Tolvo 2.3");
    EXPECT_FALSE(Model.State().imgTolvoVisible);
    EXPECT_EQ(Model.WorkingDir(), folder + "/");
    EXPECT_EQ(Model.CurrentFile(), folder + "/x.gif");
    EXPECT_FALSE(Model.State().btnSaveBMPEnabled);
  }
}

TEST_F(GifLoad, FrameThatCannotBeDrawnStillSetsTheOptionsItRead) {
  // Loads, but without any color table its frame cannot be drawn into WorkBitmap.
  WriteBytes(
      Dir / "x.gif",
      GifBuilder().Header().Screen(1, 1).Descriptor(0, 0, 1, 1).Pixels(2, {0}).Trailer().Bytes());
  // Both options are switched on first, so finding them off afterwards can only be the work of the
  // failed load.
  Model.SetTransparentChecked(true);
  Model.SetInterlacedChecked(true);
  EXPECT_THROW(Model.LoadGifFile(Dir / "x.gif"), Exception);
  EXPECT_FALSE(Model.State().chkTransparentChecked);
  EXPECT_FALSE(Model.State().panTransparentColorVisible);
  EXPECT_FALSE(Model.State().chkInterlacedChecked);
  EXPECT_EQ(Model.State().Caption, "Tolvo 2.3");
  // Nothing was loaded before in this test, so a frame that could not be drawn must leave the
  // picture unset.
  EXPECT_EQ(Model.Picture(), nullptr);
}

// ---- the built program on the corpus

const std::string kProgram = TOLVO_BINARY_DIR "/tolvo";
const std::string kCorpus = TOLVO_TESTDATA_DIR "/gif";
// TOLVO_TEST_DATA_DIR is a different macro from the TOLVO_TESTDATA_DIR of the corpus; the script
// is found from its parent folder.
const std::string kOracle = TOLVO_TEST_DATA_DIR "/../app/gif_first_frame_oracle.py";
// A full path, because the test looks for this very file to decide whether to skip, and no PATH
// search is involved.
const std::string kPython = "/usr/bin/python3";

// Two digits give one byte: "ff0080" becomes 255, 0, 128. A key absent from the JSON gives an
// empty vector, which SamePixels reports as a size difference.
std::vector<std::uint8_t> FromHex(const QString& hex) {
  const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
  return {bytes.begin(), bytes.end()};
}

// Compares a bitmap with width * height * 3 bytes of red, green, blue; the first difference
// is reported.
testing::AssertionResult SamePixels(TBitmap& bitmap, const std::vector<std::uint8_t>& rgb) {
  const int width = bitmap.Width();
  // Checked before any pixel is read, since it keeps the indexes below within rgb. A 2 x 2 bitmap
  // needs exactly 12 bytes.
  if (rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(bitmap.Height()) * 3)
    return testing::AssertionFailure() << "size differs";
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows follow each other from the top without padding. At width 4, pixel (1, 2) starts at
      // byte 3 * (2 * 4 + 1) = 27.
      const std::size_t at = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x));
      const TColor wanted = RGBColor(rgb[at], rgb[at + 1], rgb[at + 2]);
      const TColor got = bitmap.Canvas().Pixel(x, y);
      if (got != wanted) {
        return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x" << std::hex
                                           << got << ", not 0x" << wanted;
      }
    }
  }
  return testing::AssertionSuccess();
}

TEST(GifLoadProgram, WritesFrameZeroOfEveryCorpusFile) {
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    if (entry.path().extension() == ".gif") files.push_back(entry.path().string());
  }
  // A directory is listed in no particular order; sorting makes the runs and their reports
  // repeatable.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  // The oracle is started once with all the files as arguments and answers with one JSON object
  // per line.
  std::vector<std::string> args{kOracle, "--truth", kCorpus + "/EXPECTED.tsv"};
  args.insert(args.end(), files.begin(), files.end());
  const auto oracle = app_test::RunProgram(kPython, args, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  ASSERT_EQ(oracle.ExitCode, 0) << oracle.Err;
  std::map<std::string, QJsonObject> expected;
  for (const QByteArray& line : QByteArray::fromStdString(oracle.Out).split('\n')) {
    // The newline that ends the output leaves an empty last piece after the split.
    if (line.isEmpty()) continue;
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    // The key is the full path as it was passed on the command line, because the loop below looks
    // entries up by that same string.
    expected[object["file"].toString().toStdString()] = object;
  }
  if (expected.begin()->second["status"].toString().contains("Pillow is not installed"))
    GTEST_SKIP() << "Pillow is not installed";

  // What the codec refuses: block labels it does not know, and a file without any color
  // table, which leaves nothing to render with.
  const std::map<std::string, std::string> refused = {
      {"igif-issue-209-extension-block-type.gif", "Unknown extension type"},
      {"pygif-unknown-extension.gif", "Unknown extension type"},
      {"pil-no_palette.gif", "No global or local color table defined"},
  };

  app_test::TScratchDir dir;
  int compared = 0;
  for (const std::string& file : files) {
    const std::string name = std::filesystem::path(file).filename().string();
    SCOPED_TRACE(name);
    const std::string output = dir / (name + ".bmp");
    // HOME and the XDG folders point into the scratch folder, so settings in the user's own home
    // neither influence the result nor get changed.
    const auto run = app_test::RunProgram(kProgram, {"/ay", file, output},
                                          {"HOME=" + dir.Path(), "XDG_CONFIG_HOME=" + dir.Path(),
                                           "XDG_DATA_HOME=" + dir.Path(), "LANG=C.UTF-8"});
    // A refusal must give exit code 1 and its reason among the error output. Such a file has no
    // picture, so it goes no further and is not counted.
    if (const auto it = refused.find(name); it != refused.end()) {
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_NE(run.Err.find(it->second), std::string::npos) << run.Err;
      continue;
    }
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const QJsonObject& want = expected[file];
    // The program must have succeeded on this file all the same; only the comparison is left out
    // when the oracle gives no usable answer.
    if (want["status"].toString() != "ok") continue;

    TBitmap bitmap;
    bitmap.LoadFromFile(output);
    ASSERT_EQ(bitmap.Width(), want["width"].toInt());
    ASSERT_EQ(bitmap.Height(), want["height"].toInt());
    EXPECT_EQ(PixelFormatBits(bitmap.PixelFormat()), want["bits"].toInt());
    EXPECT_TRUE(SamePixels(bitmap, FromHex(want["rgb"].toString())));
    // The answers of these two readers are optional: each is compared only where the oracle
    // included it.
    for (const char* reader : {"pillow", "magick"}) {
      if (want.contains(reader)) {
        EXPECT_TRUE(SamePixels(bitmap, FromHex(want[reader].toString()))) << reader;
      }
    }
    ++compared;
  }
  // The oracle skips only files its own reader sees differently; most must be compared.
  EXPECT_GT(compared, static_cast<int>(files.size()) * 3 / 4);
}

}  // namespace

}  // namespace tolvo

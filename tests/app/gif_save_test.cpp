// Saving the working bitmap as a GIF: on the model, and through the built program with the
// written files decoded by this codec, giflib, Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/converter_model.h"
#include "color/reduce.h"
#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

#ifdef TOLVO_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace tolvo {

namespace {

constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kGray = 0x808080;

const std::string kProgram = TOLVO_BINARY_DIR "/tolvo";
const std::string kBmpSuite = TOLVO_TESTDATA_DIR "/bmp/bmpsuite/g/";

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> Hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A paletted bitmap file of the given rows of indices (top row first).
std::string PalettedBmp(TPixelFormat format, int width,
                        const std::vector<std::vector<std::uint8_t>>& rows,
                        const std::vector<TColor>& colors) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(format);
  std::vector<TPaletteEntry> entries;
  for (TColor color : colors)
    entries.push_back({GetRValue(color), GetGValue(color), GetBValue(color), 0});
  bitmap.SetPalette(CreatePalette(entries));
  bitmap.SetSize(width, static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(static_cast<int>(y));
    std::fill(row, row + bitmap.RowBytes(), 0);
    std::copy(rows[y].begin(), rows[y].end(), row);
  }
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  const auto bytes = stream.TakeBytes();
  return {bytes.begin(), bytes.end()};
}

// A picture as a decoder sees it: one color per pixel, and which pixels are transparent.
struct TDecoded {
  int Width = 0;
  int Height = 0;
  std::vector<TColor> Colors;
  std::vector<bool> Transparent;
};

// Compares colors where both are opaque; a decoder that cannot name the color of a
// transparent pixel only has to agree that it is transparent.
void ExpectSamePicture(const TDecoded& actual, const TDecoded& expected, const std::string& who) {
  SCOPED_TRACE(who);
  ASSERT_EQ(actual.Width, expected.Width);
  ASSERT_EQ(actual.Height, expected.Height);
  ASSERT_EQ(actual.Colors.size(), expected.Colors.size());
  int wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < expected.Colors.size(); ++i) {
    const bool bad = actual.Transparent[i] != expected.Transparent[i] ||
                     (!expected.Transparent[i] && actual.Colors[i] != expected.Colors[i]);
    if (bad && wrong++ == 0) first = i;
  }
  EXPECT_EQ(wrong, 0) << "first at pixel " << first << ": color " << std::hex
                      << actual.Colors[first] << " expected " << expected.Colors[first]
                      << ", transparent " << actual.Transparent[first] << " expected "
                      << expected.Transparent[first];
}

TDecoded DecodeWithCodec(const std::string& file, TColor* transparentEntry = nullptr) {
  TGIFImage image;
  image.LoadFromFile(file);
  TGIFSubImage& frame = image.Images().Frames(0);
  TDecoded decoded{frame.Width(), frame.Height(), {}, {}};
  const int transparent =
      frame.HasTransparency() ? frame.ControlExtension()->TransparentIndex() : -1;
  if (transparent >= 0 && transparentEntry != nullptr)
    *transparentEntry = frame.EffectiveColorMap().ColorAt(transparent);
  for (std::int32_t i = 0; i < frame.PixelDataSize(); ++i) {
    decoded.Colors.push_back(frame.EffectiveColorMap().ColorAt(frame.PixelData()[i]));
    decoded.Transparent.push_back(frame.PixelData()[i] == transparent);
  }
  return decoded;
}

#ifdef TOLVO_HAVE_GIFLIB
std::optional<TDecoded> DecodeWithGiflib(const std::string& file) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
  if (gif == nullptr) return std::nullopt;
  std::optional<TDecoded> decoded;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, 0, &control);
    decoded = TDecoded{image.ImageDesc.Width, image.ImageDesc.Height, {}, {}};
    const int count = image.ImageDesc.Width * image.ImageDesc.Height;
    for (int i = 0; i < count; ++i) {
      const int index = image.RasterBits[i];
      const GifColorType color =
          index < map->ColorCount ? map->Colors[index] : GifColorType{1, 2, 3};
      decoded->Colors.push_back(RGBColor(color.Red, color.Green, color.Blue));
      decoded->Transparent.push_back(index == control.TransparentColor);
    }
  }
  DGifCloseFile(gif, &error);
  return decoded;
}
#endif

std::optional<TDecoded> FromRgba(const std::string& rgba, int width, int height) {
  if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::nullopt;
  TDecoded decoded{width, height, {}, {}};
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(rgba[i + k]); };
    decoded.Colors.push_back(RGBColor(at(0), at(1), at(2)));
    decoded.Transparent.push_back(at(3) == 0);
  }
  return decoded;
}

const std::vector<std::string> kToolEnvironment{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp",
                                                "LANG=C.UTF-8"};

// Empty when Pillow cannot be run here.
std::optional<TDecoded> DecodeWithPillow(const std::string& file, int width, int height) {
  if (!std::filesystem::exists("/usr/bin/python3")) return std::nullopt;
  const auto result = app_test::RunProgram(
      "/usr/bin/python3",
      {"-c",
       "import sys\nfrom PIL import Image\n"
       "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
       file},
      kToolEnvironment);
  if (result.ExitCode != 0) return std::nullopt;
  return FromRgba(result.Out, width, height);
}

std::optional<TDecoded> DecodeWithImageMagick(const std::string& file, int width, int height) {
  std::string program;
  for (const char* candidate : {"/usr/local/bin/convert", "/usr/bin/convert"}) {
    if (std::filesystem::exists(candidate)) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) return std::nullopt;
  const auto result =
      app_test::RunProgram(program, {file, "-depth", "8", "rgba:-"}, kToolEnvironment);
  if (result.ExitCode != 0) return std::nullopt;
  return FromRgba(result.Out, width, height);
}

// What the written GIF must show: the source's colors for paletted sources, the colors of
// the octree reduction with the static colors and nearest-color mapping otherwise; with
// transparency exactly the source pixels of the transparent color are transparent.
TDecoded ExpectedPicture(const std::string& bmpFile, std::optional<TColor> transparentColor) {
  TBitmap source;
  source.LoadFromFile(bmpFile);
  TDecoded expected{source.Width(), source.Height(), {}, {}};
  std::vector<TColor> sourceColors;
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) sourceColors.push_back(source.Canvas().Pixel(x, y));

  const TPixelFormat format = source.PixelFormat();
  if (format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
      format == TPixelFormat::pf8bit) {
    expected.Colors = sourceColors;
  } else {
    const auto reduced = ReduceBitmap(source, TReductionMethod::rdOctreeSystem,
                                      TDitherKind::dkNearestColor, nullptr, 8);
    for (int y = 0; y < reduced->Height(); ++y)
      for (int x = 0; x < reduced->Width(); ++x)
        expected.Colors.push_back(reduced->Canvas().Pixel(x, y));
  }
  for (TColor color : sourceColors)
    expected.Transparent.push_back(transparentColor && color == *transparentColor);
  return expected;
}

// Decodes the file with every decoder at hand and compares each with expected.
void ExpectAllDecodersShow(const std::string& gifFile, const TDecoded& expected) {
  ExpectSamePicture(DecodeWithCodec(gifFile), expected, "this codec");
#ifdef TOLVO_HAVE_GIFLIB
  const auto giflib = DecodeWithGiflib(gifFile);
  ASSERT_TRUE(giflib.has_value()) << "giflib refused " << gifFile;
  ExpectSamePicture(*giflib, expected, "giflib");
#endif
  if (const auto pillow = DecodeWithPillow(gifFile, expected.Width, expected.Height)) {
    ExpectSamePicture(*pillow, expected, "Pillow");
  } else {
    std::cout << "[   NOTE   ] Pillow cannot be run here; skipped\n";
  }
  if (const auto magick = DecodeWithImageMagick(gifFile, expected.Width, expected.Height)) {
    ExpectSamePicture(*magick, expected, "ImageMagick");
  } else {
    std::cout << "[   NOTE   ] ImageMagick cannot be run here; skipped\n";
  }
}

class GifSave : public ::testing::Test {
 protected:
  GifSave() : Model(UI, {"/usr/bin/tolvo", Dir / "Tolvo.conf", Dir / "data"}) {
    // Top row blue, gray; bottom row red, green: the bottom-left pixel is red.
    app_test::WriteFile(Dir / "pic.bmp", app_test::MakeBmp24(2, 2, {kBlue, kGray, kRed, kGreen}));
    Model.FormCreate({"/usr/bin/tolvo"});
  }

  app_test::TRunResult Run(const std::vector<std::string>& args) {
    return app_test::RunProgram(
        kProgram, args,
        {"HOME=" + (Dir / "home"), "XDG_CONFIG_HOME=" + (Dir / "config"),
         "XDG_DATA_HOME=" + (Dir / "data"), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  }

  app_test::TScratchDir Dir;
  app_test::TRecordingUI UI;
  TConverterModel Model;
};

TEST_F(GifSave, WritesTheWorkingBitmapWithTheChosenOptions) {
  struct TCase {
    const char* Name;
    bool Transparent;
    bool Interlaced;
    std::optional<std::pair<int, int>> Click;  // a picked transparent color
    TColor Expected;
  };
  const TCase cases[] = {
      {"plain", false, false, std::nullopt, clNone},
      {"interlaced", false, true, std::nullopt, clNone},
      {"bottom-left red", true, false, std::nullopt, kRed},
      {"picked gray, interlaced", true, true, std::pair{1, 0}, kGray},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GIFDefaults().ReductionMethod = TReductionMethod::rdWeb216;
    Model.LoadBitmapFile(Dir / "pic.bmp");
    Model.SetTransparentChecked(c.Transparent);
    Model.SetInterlacedChecked(c.Interlaced);
    if (c.Click) Model.imgMouseDown(c.Click->first, c.Click->second);
    const std::string out = Dir / "sub/out.gif";
    std::filesystem::create_directories(Dir / "sub");

    Model.SaveGifFile(out);

    EXPECT_EQ(Model.State().Caption, "GIF " + out + " Saved.  Tolvo 2.3");
    EXPECT_EQ(Model.WorkingDir(), Dir / "sub/");
    EXPECT_EQ(Model.CurrentFile(), Dir / "pic.bmp");
    EXPECT_EQ(GIFDefaults().ReductionMethod, TReductionMethod::rdOctreeSystem);
    TGIFImage image;
    image.LoadFromFile(out);
    ASSERT_EQ(image.Images().Count(), 1);
    TGIFSubImage& frame = image.Images().Frames(0);
    EXPECT_EQ(frame.RowsInterlaced(), c.Interlaced);
    EXPECT_EQ(frame.LocalColorTable().EntryCount(), 0);
    EXPECT_EQ(frame.HasTransparency(), c.Transparent);
    TColor entry = clNone;
    const TDecoded decoded = DecodeWithCodec(out, &entry);
    EXPECT_EQ(entry, c.Expected);
    const std::vector<TColor> colors{kBlue, kGray, kRed, kGreen};
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(decoded.Transparent[i], colors[i] == c.Expected);
      if (!decoded.Transparent[i]) {
        EXPECT_EQ(decoded.Colors[i], colors[i]);
      }
    }
  }
}

TEST_F(GifSave, FailedSaveSetsTheFolderButNotTheCaption) {
  Model.LoadBitmapFile(Dir / "pic.bmp");
  const std::string caption = Model.State().Caption;
  EXPECT_THROW(Model.SaveGifFile(Dir / "missing/out.gif"), Exception);
  EXPECT_EQ(Model.WorkingDir(), Dir / "missing/");
  EXPECT_EQ(Model.State().Caption, caption);
  EXPECT_FALSE(std::filesystem::exists(Dir / "missing/out.gif"));
}

// Small files whose bytes were worked out by hand from the import, the color table
// optimizer, the LZW encoder and the block layout.
TEST_F(GifSave, SmallFilesComeOutByteForByte) {
  struct TCase {
    const char* Name;
    std::string Bmp;
    const char* Switch;
    const char* Gif;
  };
  const TCase cases[] = {
      // 3 x 2, 8 bits: red, red, green / blue, red, red; white unused. Table by use: red,
      // then green and blue (equal counts keep their order), padded to 4 entries.
      {"8 bits",
       PalettedBmp(TPixelFormat::pf8bit, 3, {{0, 0, 1}, {2, 0, 0}}, {kRed, kGreen, kBlue, clWhite}),
       "/ay",
       "474946383761"              // GIF87a
       "03000200990000"            // 3 x 2, sorted global table of 4 entries
       "ff000000ff000000ff000000"  // red, green, blue, padding
       "2c000000000300020000"      // descriptor
       "02"                        // minimum code size
       "0304225600"                // codes 4 0 0 1 | 2 6 5 (width 4 from the fifth)
       "3b"},
      // The same with the bottom-left color (blue) transparent: blue's pixel points at the
      // entry after red and green, which holds blue; a graphic control extension needs 89a.
      {"8 bits transparent",
       PalettedBmp(TPixelFormat::pf8bit, 3, {{0, 0, 1}, {2, 0, 0}}, {kRed, kGreen, kBlue, clWhite}),
       "/ty",
       "474946383961"              // GIF89a
       "03000200990000"            // 3 x 2, sorted global table of 4 entries
       "ff000000ff000000ff000000"  // red, green, blue (the transparent entry), padding
       "21f904010000"              // graphic control: transparent,
       "0200"                      //   index 2
       "2c000000000300020000"      // descriptor
       "02"                        // minimum code size
       "0304225600"                // the same codes as above
       "3b"},
      // 10 x 1, 1 bit: row bytes A0 40 give 1, 0, 1, 0, 0, 0, 0, 0, 0, 1. Black is used
      // most; a 2-entry table makes 1-bit codes start at 3 bits.
      {"1 bit", PalettedBmp(TPixelFormat::pf1bit, 10, {{0xA0, 0x40}}, {clBlack, clWhite}), "/ay",
       "474946383761"          // GIF87a
       "0a000100880000"        // 10 x 1, sorted global table of 2 entries
       "000000ffffff"          // black, white
       "2c000000000a00010000"  // descriptor
       "02"                    // minimum code size
       "040c0c995100"          // codes 4 1 0 6 | 0 9 9 1 5
       "3b"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    app_test::WriteFile(Dir / "small.bmp", c.Bmp);
    const auto result = Run({c.Switch, Dir / "small.bmp", Dir / "small.gif"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(Bytes(app_test::ReadFile(Dir / "small.gif")), Hex(c.Gif));
  }
}

// Real bitmaps of every depth, plain and with the bottom-left color transparent.
TEST_F(GifSave, ProgramWritesWhatEveryDecoderReadsBack) {
  const char* const sources[] = {"pal1.bmp",  "pal1wb.bmp",  "pal4.bmp",    "pal4rle.bmp",
                                 "pal8.bmp",  "pal8rle.bmp", "pal8os2.bmp", "rgb16.bmp",
                                 "rgb24.bmp", "rgb32.bmp",   "rgb32bf.bmp"};
  for (const char* name : sources) {
    for (const bool transparent : {false, true}) {
      SCOPED_TRACE(std::string(name) + (transparent ? " /ty" : " /ay"));
      const std::string source = Dir / name;
      std::filesystem::copy_file(kBmpSuite + name, source,
                                 std::filesystem::copy_options::overwrite_existing);
      const std::string out = Dir / "out.gif";
      const auto result = Run({transparent ? "/ty" : "/ay", source, out});
      ASSERT_EQ(result.ExitCode, 0) << result.Err;

      TBitmap bitmap;
      bitmap.LoadFromFile(source);
      const std::optional<TColor> transparentColor =
          transparent ? std::optional<TColor>(bitmap.TransparentColor()) : std::nullopt;
      const TDecoded expected = ExpectedPicture(source, transparentColor);
      ExpectAllDecodersShow(out, expected);
      if (transparent) {
        TColor entry = clNone;
        DecodeWithCodec(out, &entry);
        EXPECT_EQ(entry, *transparentColor);
      }
    }
  }
}

// With more colors than the octree keeps, the transparent color and its neighbours share a
// palette entry; still only the pixels of the transparent color itself become transparent.
TEST_F(GifSave, TransparencyFollowsTheSourceColorsNotTheReducedOnes) {
  const int width = 64;
  const int height = 64;
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.push_back(RGBColor(static_cast<std::uint8_t>(4 * x), static_cast<std::uint8_t>(4 * y),
                                static_cast<std::uint8_t>((x * y) % 256)));
    }
  }
  // The bottom-left color, and a near neighbour of it, a few times each.
  const TColor transparent = RGBColor(100, 100, 100);
  const TColor neighbour = RGBColor(101, 100, 100);
  for (int i = 0; i < 8; ++i) {
    pixels[static_cast<std::size_t>(i * 7)] = neighbour;
    pixels[static_cast<std::size_t>(i * 7 + 3)] = transparent;
  }
  pixels[static_cast<std::size_t>((height - 1) * width)] = transparent;
  app_test::WriteFile(Dir / "photo.tar.bmp", app_test::MakeBmp24(width, height, pixels));

  const auto result = Run({"/ty", Dir / "photo.tar.bmp"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  ASSERT_TRUE(std::filesystem::exists(Dir / "photo.tar.gif"));

  const TDecoded expected = ExpectedPicture(Dir / "photo.tar.bmp", transparent);
  // The case only shows something when the reduction really merged the two colors.
  ASSERT_EQ(expected.Colors[0], expected.Colors[3]);
  ExpectAllDecodersShow(Dir / "photo.tar.gif", expected);
}

TEST_F(GifSave, AnyOtherDestinationExtensionHoldsAGif) {
  app_test::WriteFile(Dir / "src.bmp", app_test::MakeBmp24(3, 1, {kRed, kGreen, kBlue}));
  const auto result = Run({"/ay", Dir / "src.bmp", Dir / "out.jpg"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(app_test::ReadFile(Dir / "out.jpg").substr(0, 6), "GIF87a");
  ExpectSamePicture(DecodeWithCodec(Dir / "out.jpg"),
                    TDecoded{3, 1, {kRed, kGreen, kBlue}, {false, false, false}}, "this codec");
  // A .png destination is written as PNG, with the same pixels.
  ASSERT_EQ(Run({"/ay", Dir / "src.bmp", Dir / "out.png"}).ExitCode, 0);
  EXPECT_EQ(app_test::ReadFile(Dir / "out.png").substr(0, 4), "\x89PNG");
  if (const auto pillow = DecodeWithPillow(Dir / "out.png", 3, 1))
    ExpectSamePicture(*pillow, TDecoded{3, 1, {kRed, kGreen, kBlue}, {false, false, false}},
                      "Pillow");
}

}  // namespace

}  // namespace tolvo

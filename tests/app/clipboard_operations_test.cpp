// A picture pasted from the clipboard, taken by the model: the options a GIF brings, the
// caption and the proposed names, and what a refused picture leaves behind.
#include <gtest/gtest.h>

#include <memory>

#include "app/app_test_support.h"
#include "app/converter_model.h"
#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "support/error_text.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);
// A color none of the pictures here holds, standing for what the user picked before.
constexpr TColor kPicked = RGBColor(1, 2, 3);

// A global table of red, green, blue, yellow and a 2 x 2 screen.
GifBuilder TwoByTwoScreen() {
  GifBuilder gif;
  gif.Header().Screen(2, 2, 0x81).Colors({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}});
  return gif;
}

std::unique_ptr<TGraphic> GifFrom(const std::vector<std::uint8_t>& bytes) {
  auto image = std::make_unique<TGIFImage>();
  TBytesStream stream(bytes);
  image->LoadFromStream(stream);
  return image;
}

// 2 x 2, blue gray / red green: the bottom-left pixel is red.
std::unique_ptr<TGraphic> SmallBitmap() {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(2, 2);
  const TColor pixels[2][2] = {{kBlue, RGBColor(128, 128, 128)}, {kRed, kGreen}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) bitmap->Canvas().SetPixel(x, y, pixels[y][x]);
  }
  return bitmap;
}

class PastedPicture : public ::testing::Test {
 protected:
  PastedPicture() : Model(UI, {"/usr/bin/tolvo", Dir / "Tolvo.conf", Dir / "data"}) {
    Model.FormCreate({"/usr/bin/tolvo"});
    // A loaded file, with both options on and a picked color, for the paste to replace.
    app_test::WriteFile(Dir / "pick.bmp", app_test::MakeBmp24(1, 1, {kPicked}));
    Model.LoadBitmapFile(Dir / "pick.bmp");
    Model.SetTransparentChecked(true);
    Model.SetInterlacedChecked(true);
  }

  app_test::TScratchDir Dir;
  app_test::TRecordingUI UI;
  TConverterModel Model;
};

TEST_F(PastedPicture, BecomesTheWorkingPictureWithTheOptionsItBrings) {
  // Yellow green / red blue, so every picture here has a red bottom-left pixel.
  const std::vector<std::uint8_t> pixels{3, 1, 0, 2};
  struct TCase {
    const char* Name;
    std::unique_ptr<TGraphic> Graphic;
    bool Transparent;
    bool Interlaced;
    TColor Panel;
  };
  TCase cases[] = {
      {"bitmap: options off, panel from the bottom-left pixel", SmallBitmap(), false, false, kRed},
      {"opaque GIF",
       GifFrom(TwoByTwoScreen().Descriptor(0, 0, 2, 2).Pixels(2, pixels).Trailer().Bytes()), false,
       false, kRed},
      {"transparent interlaced GIF: the control extension names the color",
       GifFrom(TwoByTwoScreen()
                   .GraphicControl(0x01, 0, 2)
                   .Descriptor(0, 0, 2, 2, 0x40)
                   .Pixels(2, InterlaceRows(pixels, 2, 2))
                   .Trailer()
                   .Bytes()),
       true, true, kBlue},
      // A loaded file would keep the panel's color here; a paste takes the bitmap's.
      {"only the second frame transparent, the first without a control block",
       GifFrom(TwoByTwoScreen()
                   .Descriptor(0, 0, 2, 2)
                   .Pixels(2, pixels)
                   .GraphicControl(0x01, 0, 1)
                   .Descriptor(0, 0, 2, 2)
                   .Pixels(2, pixels)
                   .Trailer()
                   .Bytes()),
       true, false, kRed},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Model.LoadBitmapFile(Dir / "pick.bmp");
    Model.TakePastedGraphic(*c.Graphic);

    const TFormState& state = Model.State();
    EXPECT_EQ(state.Caption, "Clipboard - Tolvo 2.3");
    EXPECT_EQ(Model.CurrentFile(), "");
    EXPECT_EQ(Model.WorkingDir(), Dir.Path() + "/");
    EXPECT_EQ(state.chkTransparentChecked, c.Transparent);
    EXPECT_EQ(state.panTransparentColorVisible, c.Transparent);
    EXPECT_EQ(state.chkInterlacedChecked, c.Interlaced);
    EXPECT_EQ(state.panTransparentColor, c.Panel);
    EXPECT_FALSE(state.imgTolvoVisible);
    EXPECT_TRUE(state.btnSaveBMPEnabled);
    EXPECT_TRUE(state.btnSaveGIFEnabled);
    ASSERT_NE(Model.Picture(), nullptr);
    EXPECT_EQ(Model.Picture()->Width(), 2);
    EXPECT_EQ(Model.WorkBitmap()->Canvas().Pixel(0, 1), kRed);
    EXPECT_EQ(Model.ProposedSaveName(".gif", false), "Clipboard.gif");
    EXPECT_EQ(Model.ProposedSaveName(".bmp", true), "Clipboard.bmp");
  }
}

TEST_F(PastedPicture, RefusedGifKeepsTheOptionsAndThePicture) {
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    std::string Message;
  };
  const TCase cases[] = {
      {"no frames", TwoByTwoScreen().Trailer().Bytes(), "Image is empty"},
      // Loads, but its frame cannot be drawn.
      {"no color table at all",
       GifBuilder().Header().Screen(1, 1).Descriptor(0, 0, 1, 1).Pixels(2, {0}).Trailer().Bytes(),
       "No global or local color table defined"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Model.LoadBitmapFile(Dir / "pick.bmp");
    Model.SetTransparentChecked(true);
    Model.SetInterlacedChecked(true);
    const std::string caption = Model.State().Caption;
    const std::unique_ptr<TGraphic> graphic = GifFrom(c.Bytes);

    EXPECT_EQ(ErrorOf([&] { Model.TakePastedGraphic(*graphic); }), c.Message);

    const TFormState& state = Model.State();
    EXPECT_EQ(state.Caption, caption);
    // The paste got as far as naming its picture.
    EXPECT_EQ(Model.CurrentFile(), "");
    EXPECT_FALSE(state.imgTolvoVisible);
    EXPECT_TRUE(state.chkTransparentChecked);
    EXPECT_TRUE(state.chkInterlacedChecked);
    EXPECT_EQ(state.panTransparentColor, kPicked);
    EXPECT_EQ(Model.WorkBitmap()->Width(), 1);
    EXPECT_EQ(Model.WorkBitmap()->Canvas().Pixel(0, 0), kPicked);
  }
}

TEST(ProposedSaveName, FollowsTheCurrentFile) {
  app_test::TScratchDir dir;
  app_test::TRecordingUI ui;
  TConverterModel model(ui, {"/usr/bin/tolvo", dir / "Tolvo.conf", dir / "data"});
  model.FormCreate({"/usr/bin/tolvo"});
  struct TCase {
    const char* Extension;
    bool Bare;
    std::string Expected;
  };
  // Nothing loaded yet reads as a pasted picture.
  EXPECT_EQ(model.ProposedSaveName(".bmp", true), "Clipboard.bmp");

  app_test::WriteFile(dir / "pic.tar.bmp", app_test::MakeBmp24(1, 1, {kRed}));
  model.LoadBitmapFile(dir / "pic.tar.bmp");
  const TCase cases[] = {
      {".gif", false, dir / "pic.tar.gif"},
      {".gif", true, "pic.tar.gif"},
      {".bmp", true, "pic.tar.bmp"},
      {".bmp", false, dir / "pic.tar.bmp"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Extension) + (c.Bare ? " bare" : " with folder"));
    EXPECT_EQ(model.ProposedSaveName(c.Extension, c.Bare), c.Expected);
  }
}

}  // namespace

}  // namespace tolvo

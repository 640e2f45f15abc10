// The codec's start-up and shutdown with the picture framework.
#include "render/registration.h"

#include <gtest/gtest.h>

#include "gif/gif_image.h"
#include "platform/picture.h"
#include "platform/stream.h"
#include "render/clipboard.h"
#include "render/render_test_helpers.h"

namespace tolvo {

TEST(Registration, StartupRegistersTheGifClassAndShutdownWithdrawsIt) {
  ASSERT_EQ(TPicture::ClassForExtension("gif"), nullptr);
  GIFImageStartup();
  // The lookup asks for "GIF" while the other checks use "gif", so it also proves that the
  // extension is matched without regard to case.
  EXPECT_EQ(TPicture::ClassForExtension("GIF"), &GIFImageClass());
  EXPECT_EQ(TPicture::GraphicFilter(GIFImageClass()), "GIF Image (*.gif)|*.gif");
  EXPECT_EQ(TPicture::GraphicExtension(GIFImageClass()), "gif");
  EXPECT_EQ(TPicture::GraphicFilter(BitmapClass()), "Bitmaps (*.bmp)|*.bmp");
  EXPECT_EQ(TPicture::ClassForName("TGIFImage"), &GIFImageClass());
  EXPECT_EQ(ClipboardFormatName(GIFClipboardFormat), "GIF Image");
  EXPECT_EQ(TPicture::ClassForClipboardFormat(GIFClipboardFormat), &GIFImageClass());
  // Creating through the class object alone shows that the registered class makes a real
  // TGIFImage, not just some TGraphic.
  const std::unique_ptr<TGraphic> made = GIFImageClass().Create();
  EXPECT_NE(dynamic_cast<TGIFImage*>(made.get()), nullptr);

  GIFImageShutdown();
  EXPECT_EQ(TPicture::ClassForExtension("gif"), nullptr);
  EXPECT_EQ(TPicture::ClassForName("TGIFImage"), nullptr);
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(GIFClipboardFormat));
  // The bitmap class stays.
  EXPECT_EQ(TPicture::ClassForExtension("bmp"), &BitmapClass());
}

// Start-ups are counted: after two start-ups the first shutdown leaves the class registered, and
// the second withdraws it.
TEST(Registration, NestedStartupsRunOnce) {
  GIFImageStartup();
  const TClipboardFormat format = GIFClipboardFormat;
  GIFImageStartup();
  GIFImageShutdown();
  EXPECT_EQ(TPicture::ClassForExtension("gif"), &GIFImageClass());
  GIFImageShutdown();
  EXPECT_EQ(TPicture::ClassForExtension("gif"), nullptr);
  // A shutdown too many does nothing; a new start-up gets the same format again.
  GIFImageShutdown();
  // If the surplus shutdown had pushed the count below zero, this start-up would only bring it
  // back to zero and the class lookup below would fail.
  GIFImageStartup();
  EXPECT_EQ(GIFClipboardFormat, format);
  EXPECT_EQ(TPicture::ClassForExtension("gif"), &GIFImageClass());
  GIFImageShutdown();
}

TEST(Registration, PalettedDisplayFollowsTheScreenDepth) {
  struct TCase {
    std::optional<int> Depth;
    bool Paletted;
  };
  // Depths up to 8 bits turn paletted display on; 15 bits and above, or an unknown depth, turn it
  // off.
  const TCase cases[] = {{1, true},   {4, true},   {8, true},   {15, false},
                         {16, false}, {24, false}, {32, false}, {std::nullopt, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Depth.value_or(-1));
    // Seeding the opposite of the expected value makes a start-up that leaves the setting
    // untouched fail in every case.
    GIFDefaults().PalettedDisplay = !c.Paletted;
    GIFImageStartup([&] { return c.Depth; });
    EXPECT_EQ(GIFDefaults().PalettedDisplay, c.Paletted);
    // Closing each round keeps the next start-up from being a nested one.
    GIFImageShutdown();
  }
  GIFImageStartup();
  EXPECT_FALSE(GIFDefaults().PalettedDisplay);
  GIFImageShutdown();
  GIFDefaults().PalettedDisplay = false;
}

TEST(Registration, PictureDataNamingTheGifClassLoadsAGif) {
  // Two pixels, indices 0 and 3 of the four-color table, give an image whose width of 2 and single
  // frame can be checked after loading.
  const std::vector<std::uint8_t> gif =
      render_test::FourColorScreen(2, 1).Descriptor(0, 0, 2, 1).Pixels(2, {0, 3}).Trailer().Bytes();
  const std::vector<std::uint8_t> data = MakePictureData("TGIFImage", gif);

  TPicture picture;
  {
    TBytesStream stream(data);
    EXPECT_THROW(picture.ReadData(stream), EInvalidGraphic);  // not registered yet
  }
  GIFImageStartup();
  // The failed read may have consumed part of the first stream, so the second attempt starts on a
  // fresh one.
  TBytesStream stream(data);
  picture.ReadData(stream);
  auto* image = dynamic_cast<TGIFImage*>(picture.Graphic());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 2);
  EXPECT_EQ(image->Images().Count(), 1);
  // The picture still owns its image here and is destroyed only at the end of the test, after the
  // class is withdrawn.
  GIFImageShutdown();
}

}  // namespace tolvo

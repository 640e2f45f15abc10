// The BMP conversions on the model, with real bitmaps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app_test_support.h"
#include "app/converter_model.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

// TColor holds red in the lowest byte, so red is 0x0000FF and blue 0xFF0000.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kGray = 0x808080;

class BitmapOperations : public ::testing::Test {
 protected:
  BitmapOperations() : Model(UI, {"/usr/bin/tolvo", Dir / "Tolvo.conf", Dir / "data"}) {
    // Top row blue, gray; bottom row red, green: the bottom-left pixel is red.
    app_test::WriteFile(Dir / "pic.bmp", app_test::MakeBmp24(2, 2, {kBlue, kGray, kRed, kGreen}));
    Model.FormCreate({"/usr/bin/tolvo"});
  }

  // Dir and UI come before Model because members are built in this order and Model's constructor
  // uses both.
  app_test::TScratchDir Dir;
  app_test::TRecordingUI UI;
  TConverterModel Model;
};

TEST_F(BitmapOperations, LoadShowsThePictureAndResetsTheOptions) {
  // Both options are switched on first, so that the load has something to reset.
  Model.SetTransparentChecked(true);
  Model.SetInterlacedChecked(true);
  Model.LoadBitmapFile(Dir / "pic.bmp");

  const TFormState& state = Model.State();
  EXPECT_EQ(state.Caption, (Dir / "pic.bmp") + " - Tolvo 2.3");
  EXPECT_EQ(Model.CurrentFile(), Dir / "pic.bmp");
  EXPECT_EQ(Model.WorkingDir(), Dir.Path() + "/");
  EXPECT_EQ(state.panTransparentColor, kRed);
  EXPECT_FALSE(state.chkTransparentChecked);
  EXPECT_FALSE(state.panTransparentColorVisible);
  EXPECT_FALSE(state.lblTransp_ColorVisible);
  EXPECT_FALSE(state.chkInterlacedChecked);
  EXPECT_FALSE(state.imgTolvoVisible);
  EXPECT_TRUE(state.btnSaveBMPEnabled);
  EXPECT_TRUE(state.btnSaveGIFEnabled);
  ASSERT_NE(Model.Picture(), nullptr);
  // The shown picture is an object of its own, not the working bitmap itself.
  EXPECT_NE(Model.Picture(), Model.WorkBitmap());
  EXPECT_EQ(Model.Picture()->Width(), 2);
  EXPECT_EQ(Model.Picture()->Height(), 2);
}

TEST_F(BitmapOperations, ClickingThePicturePicksThePixelColor) {
  Model.LoadBitmapFile(Dir / "pic.bmp");
  struct TCase {
    int X, Y;
    TColor Expected;
  };
  // The clicks run on one model in this order: the third picks green, and the clicks outside must
  // leave that green in place.
  const TCase cases[] = {{0, 0, kBlue}, {1, 0, kGray}, {1, 1, kGreen},
                         // Outside the picture nothing changes.
                         {2, 0, kGreen}, {-1, 1, kGreen}, {0, 5, kGreen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
    Model.imgMouseDown(c.X, c.Y);
    EXPECT_EQ(Model.State().panTransparentColor, c.Expected);
  }
}

// The load hides imgTolvo and sets the file name and folder before opening the file fails, so
// these changes stay, while the caption and the save buttons are not reached.
TEST_F(BitmapOperations, FailedLoadKeepsWhatWasSetBeforeIt) {
  EXPECT_THROW(Model.LoadBitmapFile(Dir / "missing.bmp"), EFOpenError);
  EXPECT_FALSE(Model.State().imgTolvoVisible);
  EXPECT_EQ(Model.CurrentFile(), Dir / "missing.bmp");
  EXPECT_EQ(Model.WorkingDir(), Dir.Path() + "/");
  EXPECT_EQ(Model.State().Caption, "Tolvo 2.3");
  EXPECT_FALSE(Model.State().btnSaveBMPEnabled);
}

TEST_F(BitmapOperations, SaveWritesTheBitmapAndKeepsCurrentFile) {
  Model.LoadBitmapFile(Dir / "pic.bmp");
  std::filesystem::create_directories(Dir / "out");
  const std::string saved = Dir / "out/copy.bmp";
  app_test::WriteFile(saved, "old");
  // A mode unlike the usual default shows whether saving over a file keeps its permissions; chmod
  // is not affected by the umask.
  ASSERT_EQ(::chmod(saved.c_str(), 0640), 0);

  Model.SaveBitmapFile(saved);
  EXPECT_EQ(Model.State().Caption, "BMP " + saved + " Saved.  Tolvo 2.3");
  EXPECT_EQ(Model.CurrentFile(), Dir / "pic.bmp");
  EXPECT_EQ(Model.WorkingDir(), Dir / "out/");
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  TBitmap reloaded;
  reloaded.LoadFromFile(saved);
  // Blue at the top left and red at the bottom left also prove that the row order survived.
  EXPECT_EQ(reloaded.Canvas().Pixel(0, 0), kBlue);
  EXPECT_EQ(reloaded.Canvas().Pixel(0, 1), kRed);
}

TEST_F(BitmapOperations, FailedSaveLeavesNoFileAndNoCaption) {
  Model.LoadBitmapFile(Dir / "pic.bmp");
  const std::string caption = Model.State().Caption;
  EXPECT_THROW(Model.SaveBitmapFile(Dir / "no/such/folder/x.bmp"), EStreamError);
  EXPECT_EQ(Model.State().Caption, caption);
  // The working folder is set before the write fails, even though that folder does not exist.
  EXPECT_EQ(Model.WorkingDir(), Dir / "no/such/folder/");
}

}  // namespace

}  // namespace tolvo

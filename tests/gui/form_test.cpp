// Drives the real window on the offscreen platform: its layout, the buttons with their
// dialogs, the check boxes, the color pick, errors, batch runs and the stored settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>

#include "app/path_utils.h"
#include "app/settings.h"
#include "gif/gif_image.h"
#include "pictures/picture_files.h"
#include "gui/gui_test_support.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

using gui_test::TWindowFixture;

// The window is made by Start and not by the fixture's setup, so a test can write files, choose
// dialog answers and pass arguments first.
class Form : public ::testing::Test, public TWindowFixture {};

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);
constexpr TColor kYellow = RGBColor(255, 255, 0);

// 3 x 2: red green blue / yellow white black, so the bottom-left pixel is yellow.
const std::vector<std::uint32_t> kSixColors = {kRed, kGreen, kBlue, kYellow, clWhite, clBlack};

// A 4 x 2 GIF of four colors, interlaced or not, with index 1 (green) transparent or not.
std::vector<std::uint8_t> SmallGif(bool transparent, bool interlaced) {
  // Two rows of four indices, the second the reverse of the first: 0 1 2 3 / 3 2 1 0.
  const std::vector<std::uint8_t> pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  GifBuilder gif;
  // In the GIF format 0x81 announces a global color table with 2^(1 + 1) = 4 entries, which must
  // agree with the four colors that follow.
  gif.Header("89a").Screen(4, 2, 0x81).Colors({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}});
  // A graphic control block applies to the image after it, so it has to be written before the
  // descriptor.
  if (transparent) gif.GraphicControl(0x01, 0, 1);
  // The interlace flag 0x40 and the row order must change together, or a decoder would put the
  // rows in the wrong places. With two rows the interlaced order is again 0, 1, so both variants
  // show the same picture.
  gif.Descriptor(0, 0, 4, 2, interlaced ? 0x40 : 0x00)
      .Pixels(2, interlaced ? InterlaceRows(pixels, 4, 2) : pixels)
      .Trailer();
  return gif.Bytes();
}

QColor ToQColor(TColor color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

// A button press at a point of a widget. QTest's helpers read (0, 0) as the widget's middle.
void PressAt(QWidget& widget, Qt::MouseButton button, QPoint at) {
  // The event is built by hand so that the position arrives exactly as given, including (0, 0).
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), widget.mapToGlobal(QPointF(at)), button,
                    button, Qt::NoModifier);
  // sendEvent returns after the widget has handled the event, so an event on the stack is fine and
  // the effect can be checked at once.
  QCoreApplication::sendEvent(&widget, &press);
  // The set of pressed buttons is empty here, because it describes the state after the release.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), widget.mapToGlobal(QPointF(at)),
                      button, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &release);
}

}  // namespace

TEST_F(Form, ControlsSitWhereTheDesignPutsThem) {
  Start();
  struct TExpected {
    const char* Name;
    QRect Geometry;
    const char* Text;
  };
  // Positions are relative to the direct parent. chkTransparent at (5, 16) inside GroupBox1 at (2,
  // 153) therefore sits at (7, 169) in the window. A null text marks a control whose text is not
  // checked.
  const TExpected expected[] = {
      {"btnLoadBMP", {5, 5, 80, 29}, "Load BMP"},
      {"btnLoadGIF", {5, 39, 80, 29}, "Load GIF"},
      {"btnSaveBMP", {5, 89, 80, 29}, "Save BMP"},
      {"btnSaveGIF", {5, 122, 80, 29}, "Save GIF"},
      {"GroupBox1", {2, 153, 93, 84}, " GIF Options "},
      {"chkTransparent", {5, 16, 84, 17}, "Transparent"},
      {"lblTransp_Color", {7, 44, 42, 13}, "Tr. color:"},
      {"panTransparentColor", {61, 37, 20, 20}, nullptr},
      {"chkInterlaced", {6, 63, 77, 17}, "Interlaced"},
      {"img", {98, 6, 291, 227}, nullptr},
      {"imgTolvo", {111, 61, 263, 103}, nullptr},
  };
  for (const TExpected& control : expected) {
    SCOPED_TRACE(control.Name);
    // Controls are found by object name, so renaming one in the window breaks this lookup.
    auto* widget = Window->findChild<QWidget*>(QLatin1String(control.Name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), control.Geometry);
    if (control.Text == nullptr) continue;
    // Qt keeps the text in a different property for each kind of widget. Push buttons and check
    // boxes share QAbstractButton, so one branch serves both.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text().toStdString(), control.Text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text().toStdString(), control.Text);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      EXPECT_EQ(group->title().toStdString(), control.Text);
    }
  }
  // findChild searches at any depth, so the parent is checked on its own. With another parent the
  // same numbers would mean another place in the window.
  for (QWidget* child : {static_cast<QWidget*>(&Window->chkTransparent),
                         static_cast<QWidget*>(&Window->lblTransp_Color),
                         static_cast<QWidget*>(&Window->panTransparentColor),
                         static_cast<QWidget*>(&Window->chkInterlaced)}) {
    EXPECT_EQ(child->parentWidget(), &Window->GroupBox1) << child->objectName().toStdString();
  }

  EXPECT_EQ(Window->size(), QSize(393, 241));
  // Equal limits leave the user no size to choose.
  EXPECT_EQ(Window->minimumSize(), Window->maximumSize());  // not resizable
  EXPECT_EQ(Window->windowTitle().toStdString(), "Tolvo 2.3");
  EXPECT_EQ(Window->font().pointSize(), 8);
  EXPECT_EQ(Window->img.cursor().shape(), Qt::CrossCursor);
  EXPECT_FALSE(Window->windowIcon().isNull());
  // value(0) gives an invalid size for an empty list, so an icon without sizes fails the
  // comparison and does not crash.
  EXPECT_EQ(Window->windowIcon().availableSizes().value(0), QSize(32, 32));
}

TEST_F(Form, StartsWithTheLogoAndNothingToSave) {
  Start();
  EXPECT_FALSE(Window->btnSaveBMP.isEnabled());
  EXPECT_FALSE(Window->btnSaveGIF.isEnabled());
  EXPECT_TRUE(Window->btnLoadBMP.isEnabled());
  EXPECT_FALSE(Window->chkTransparent.isChecked());
  EXPECT_FALSE(Window->chkInterlaced.isChecked());
  // isHidden looks at the widget's own flag, so the answer does not depend on whether its parents
  // are shown.
  EXPECT_TRUE(Window->panTransparentColor.isHidden());
  EXPECT_TRUE(Window->lblTransp_Color.isHidden());
  EXPECT_TRUE(Window->imgTolvo.isVisible());
  EXPECT_EQ(Window->img.Graphic(), nullptr);
}

TEST_F(Form, TabOrderFollowsTheDesign) {
  Start();
  // Loaded through the model, so no dialog or mouse click moves the focus on the way.
  Window->Model().LoadBitmapFile(WriteBmp("pic.bmp", 3, 2, kSixColors));
  std::vector<std::string> order;
  QWidget* widget = &Window->btnLoadBMP;
  // Qt's focus chain is a ring. The loop starts at the first button and stops on meeting it again,
  // so that button is recorded once.
  do {
    // The ring also contains widgets that Tab does not stop at or that are hidden, and unnamed
    // ones. What passes the filter is the named controls a user can reach.
    if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isVisibleTo(Window.get()) &&
        !widget->objectName().isEmpty()) {
      order.push_back(widget->objectName().toStdString());
    }
    widget = widget->nextInFocusChain();
  } while (widget != &Window->btnLoadBMP);
  EXPECT_EQ(order, (std::vector<std::string>{"btnLoadBMP", "btnLoadGIF", "btnSaveBMP", "btnSaveGIF",
                                             "chkTransparent", "chkInterlaced"}));
}

TEST_F(Form, LogoIsTheStoredGifDrawnOverTheWindowBackground) {
  Start();
  // The logo must still be a GIF object and not a converted bitmap, since the frame and color
  // table are inspected below.
  auto* logo = dynamic_cast<TGIFImage*>(Window->Logo().Graphic());
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->Width(), 263);
  EXPECT_EQ(logo->Height(), 103);
  ASSERT_EQ(logo->Images().Count(), 1);
  const TGIFSubImage& frame = logo->Images().Frames(0);
  EXPECT_EQ(frame.BoundsRect(), Rect(0, 0, 263, 103));
  EXPECT_FALSE(frame.RowsInterlaced());
  ASSERT_NE(frame.ControlExtension(), nullptr);
  EXPECT_TRUE(frame.ControlExtension()->IsTransparent());
  // Index 2 is the green entry of the color table checked below, which is why green must not show
  // up in the rendered logo.
  EXPECT_EQ(frame.ControlExtension()->TransparentIndex(), 2);
  EXPECT_EQ(frame.ControlExtension()->Delay(), 0);
  TGIFColorMap& colors = logo->GlobalColorTable();
  // The count is asserted first, because the lines below index the table.
  ASSERT_EQ(colors.EntryCount(), 4);
  EXPECT_EQ(colors.ColorAt(0), RGBColor(0x80, 0x80, 0x80));
  EXPECT_EQ(colors.ColorAt(1), clBlack);
  EXPECT_EQ(colors.ColorAt(2), kGreen);
  EXPECT_EQ(colors.ColorAt(3), clBlack);

  const QImage shown = Window->imgTolvo.Rendered();
  ASSERT_EQ(shown.size(), QSize(263, 103));
  // The background comes from the window's palette, as it depends on the style and color scheme in
  // use.
  const QColor background = Window->palette().color(QPalette::Window);
  EXPECT_EQ(shown.pixelColor(0, 0), background);                  // transparent green
  EXPECT_EQ(shown.pixelColor(30, 12), QColor(Qt::black));         // the T's bar
  EXPECT_EQ(shown.pixelColor(70, 12), QColor(0x80, 0x80, 0x80));  // its shadow
  // No pixel of the transparent color may survive anywhere. ASSERT stops at the first one, where
  // EXPECT could report up to 263 * 103 = 27089 failures.
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      ASSERT_NE(shown.pixelColor(x, y), QColor(0, 255, 0)) << x << "," << y;
    }
  }
}

TEST_F(Form, TransparentCheckBoxShowsAndHidesTheColorPanel) {
  Start();
  QTest::mouseClick(&Window->chkTransparent, Qt::LeftButton);
  EXPECT_TRUE(Window->chkTransparent.isChecked());
  EXPECT_TRUE(Window->panTransparentColor.isVisible());
  EXPECT_TRUE(Window->lblTransp_Color.isVisible());
  QTest::mouseClick(&Window->chkTransparent, Qt::LeftButton);
  EXPECT_FALSE(Window->chkTransparent.isChecked());
  EXPECT_FALSE(Window->panTransparentColor.isVisible());
  EXPECT_FALSE(Window->lblTransp_Color.isVisible());

  // Changed by the program: loading a GIF with a transparent frame checks the box.
  LoadGifThroughTheButton(WriteBytes("t.gif", SmallGif(true, true)));
  ASSERT_TRUE(Dialogs->Errors.empty()) << Dialogs->Errors.front();
  EXPECT_TRUE(Window->chkTransparent.isChecked());
  EXPECT_TRUE(Window->chkInterlaced.isChecked());
  EXPECT_TRUE(Window->panTransparentColor.isVisible());
  EXPECT_EQ(Window->panTransparentColor.Color(), kGreen);
  // The stored color and the painted one are separate: Color() could be right while the panel
  // still shows the old color.
  EXPECT_EQ(Window->panTransparentColor.palette().color(QPalette::Window), ToQColor(kGreen));

  // A bitmap unchecks both again.
  LoadBmpThroughTheButton(WriteBmp("p.bmp", 3, 2, kSixColors));
  EXPECT_FALSE(Window->chkTransparent.isChecked());
  EXPECT_FALSE(Window->chkInterlaced.isChecked());
  EXPECT_FALSE(Window->panTransparentColor.isVisible());
}

TEST_F(Form, ColorPanelClickOnlyShowsTheHint) {
  Start();
  // The panel is hidden until the box is checked, so this click has to come first.
  QTest::mouseClick(&Window->chkTransparent, Qt::LeftButton);
  QTest::mouseClick(&Window->panTransparentColor, Qt::LeftButton);
  EXPECT_EQ(Dialogs->Information,
            std::vector<std::string>{"Click the image to select transparent color!"});
  // No file dialog may open: the click gives the hint and does nothing else.
  EXPECT_TRUE(Dialogs->OpenSetups.empty());
  EXPECT_TRUE(Dialogs->SaveSetups.empty());
}

TEST_F(Form, LoadBmpButtonPreparesItsDialogAndLoads) {
  Start({});
  // Set on the model directly, so the dialog must take its folder from the model's current value
  // when the button is pressed.
  Window->Model().SetWorkingDir(Dir.Path() + "/");
  const std::string path = WriteBmp("pic.bmp", 3, 2, kSixColors);
  LoadBmpThroughTheButton(path);

  ASSERT_EQ(Dialogs->OpenSetups.size(), 1u);
  const TFileDialogSetup& setup = Dialogs->OpenSetups[0];
  EXPECT_EQ(setup.InitialDir, Dir.Path() + "/");
  EXPECT_EQ(setup.FileName, "");
  // The recording dialogs receive the filter with pipes, as the model builds it. Turning it into
  // Qt's syntax is the job of the real dialogs.
  EXPECT_EQ(setup.Filter,
            "Bitmaps (*.bmp)|*.bmp|PNG and JPEG pictures (*.png;*.jpg;*.jpeg)|*.png;*.jpg;*.jpeg"
            "|All Files (*.*)|*.*");
  EXPECT_EQ(setup.DefaultExt, "bmp");

  EXPECT_TRUE(Dialogs->Errors.empty());
  EXPECT_EQ(Window->windowTitle().toStdString(), path + " - Tolvo 2.3");
  EXPECT_TRUE(Window->btnSaveBMP.isEnabled());
  EXPECT_TRUE(Window->btnSaveGIF.isEnabled());
  EXPECT_FALSE(Window->imgTolvo.isVisible());
  // The picture area shrinks from its design size to that of the picture, so widget coordinates
  // equal pixel coordinates.
  EXPECT_EQ(Window->img.size(), QSize(3, 2));
  // The color proposed after loading is that of the bottom-left pixel, (0, 1), which is yellow
  // here.
  EXPECT_EQ(Window->panTransparentColor.Color(), kYellow);
  const QImage shown = Window->img.Rendered();
  ASSERT_EQ(shown.size(), QSize(3, 2));
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(2, 1), QColor(Qt::black));
}

TEST_F(Form, LoadBmpButtonLoadsAPngByItsContent) {
  Start();
  // Named .bmp on purpose: the content decides, as for a dropped file.
  TRgbaPicture picture;
  picture.Width = 2;
  picture.Height = 1;
  // Four bytes a pixel, red green blue alpha: 2 * 1 * 4 = 8 bytes for an opaque red and an opaque
  // blue pixel.
  picture.Rgba = {255, 0, 0, 255, 0, 0, 255, 255};
  const std::string path = Dir / "shot.bmp";
  WritePngFile(path, picture);
  LoadBmpThroughTheButton(path);
  ASSERT_TRUE(Dialogs->Errors.empty()) << Dialogs->Errors.front();
  EXPECT_EQ(Window->img.size(), QSize(2, 1));
  const QImage shown = Window->img.Rendered();
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(1, 0), QColor(Qt::blue));
}

TEST_F(Form, LoadGifButtonUsesTheGifFilter) {
  Start();
  LoadGifThroughTheButton(WriteBytes("plain.gif", SmallGif(false, false)));
  ASSERT_EQ(Dialogs->OpenSetups.size(), 1u);
  EXPECT_EQ(Dialogs->OpenSetups[0].Filter, "GIF Image (*.gif)|*.gif|All Files (*.*)|*.*");
  EXPECT_EQ(Dialogs->OpenSetups[0].DefaultExt, "gif");
  ASSERT_TRUE(Dialogs->Errors.empty()) << Dialogs->Errors.front();
  // For a loaded GIF the program name comes first, followed by three spaces and the path. For a
  // bitmap the path comes first.
  EXPECT_EQ(Window->windowTitle().toStdString(), "Tolvo 2.3   " + (Dir / "plain.gif"));
  EXPECT_FALSE(Window->chkTransparent.isChecked());
  EXPECT_FALSE(Window->chkInterlaced.isChecked());
  EXPECT_EQ(Window->img.size(), QSize(4, 2));
}

TEST_F(Form, CancelledDialogsChangeNothing) {
  Start();
  // No answer is queued, so the recording dialogs report a cancelled choice.
  for (QPushButton* button : {&Window->btnLoadBMP, &Window->btnLoadGIF}) {
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Both dialogs were really opened. Without this check the test would also pass if the buttons
  // did nothing.
  EXPECT_EQ(Dialogs->OpenSetups.size(), 2u);
  EXPECT_EQ(Window->windowTitle().toStdString(), "Tolvo 2.3");
  EXPECT_TRUE(Window->imgTolvo.isVisible());
  // The save buttons are disabled until a picture is loaded, so their half of the test needs one.
  LoadBmpThroughTheButton(WriteBmp("pic.bmp", 3, 2, kSixColors));
  const QString title = Window->windowTitle();
  for (QPushButton* button : {&Window->btnSaveBMP, &Window->btnSaveGIF}) {
    QTest::mouseClick(button, Qt::LeftButton);
  }
  EXPECT_EQ(Dialogs->SaveSetups.size(), 2u);
  EXPECT_EQ(Window->windowTitle(), title);
  EXPECT_TRUE(Dialogs->Errors.empty());
}

TEST_F(Form, SaveDialogsProposeTheLoadedNameWithTheNewExtension) {
  Start();
  std::filesystem::create_directory(Dir / "in");
  LoadGifThroughTheButton(WriteBytes("in/anim.gif", SmallGif(false, false)));
  // The last save went elsewhere: the BMP dialog opens there with the bare name.
  Window->Model().SetWorkingDir(Dir.Path() + "/elsewhere/");
  QTest::mouseClick(&Window->btnSaveBMP, Qt::LeftButton);
  ASSERT_EQ(Dialogs->SaveSetups.size(), 1u);
  EXPECT_EQ(Dialogs->SaveSetups[0].InitialDir, Dir.Path() + "/elsewhere/");
  // The proposal for a bitmap is the bare name, which leaves the folder to InitialDir. The GIF
  // dialog below proposes the full path.
  EXPECT_EQ(Dialogs->SaveSetups[0].FileName, "anim.bmp");
  EXPECT_EQ(Dialogs->SaveSetups[0].Filter, "Bitmaps (*.bmp)|*.bmp|All Files (*.*)|*.*");
  EXPECT_EQ(Dialogs->SaveSetups[0].DefaultExt, "bmp");

  // This load moves the working directory back to in/, as the InitialDir below shows. The name has
  // two dots to prove that just the last extension is replaced: pic.tar.bmp gives pic.tar.gif.
  LoadBmpThroughTheButton(WriteBmp("in/pic.tar.bmp", 3, 2, kSixColors));
  QTest::mouseClick(&Window->btnSaveGIF, Qt::LeftButton);
  ASSERT_EQ(Dialogs->SaveSetups.size(), 2u);
  EXPECT_EQ(Dialogs->SaveSetups[1].FileName, Dir / "in/pic.tar.gif");
  EXPECT_EQ(Dialogs->SaveSetups[1].InitialDir, Dir / "in/");
  EXPECT_EQ(Dialogs->SaveSetups[1].Filter, "GIF Image (*.gif)|*.gif|All Files (*.*)|*.*");
  EXPECT_EQ(Dialogs->SaveSetups[1].DefaultExt, "gif");
}

TEST_F(Form, ClickingThePicturePicksThePixelColorWithAnyButton) {
  Start();
  // Before a picture is loaded a click does nothing.
  PressAt(Window->img, Qt::LeftButton, QPoint(1, 1));
  // White is the panel's color before a picture is loaded, and the click must leave it alone.
  EXPECT_EQ(Window->panTransparentColor.Color(), clWhite);

  LoadBmpThroughTheButton(WriteBmp("pic.bmp", 3, 2, kSixColors));
  struct TCase {
    Qt::MouseButton Button;
    QPoint At;
    TColor Expected;
  };
  // A point (x, y) corresponds to entry y * 3 + x of kSixColors, so (2, 1) is entry 5, black.
  // Neighboring cases differ in color, so a click without effect would be noticed.
  const TCase cases[] = {
      {Qt::LeftButton, {0, 0}, kRed},    {Qt::RightButton, {1, 0}, kGreen},
      {Qt::MiddleButton, {2, 0}, kBlue}, {Qt::RightButton, {2, 1}, clBlack},
      {Qt::LeftButton, {1, 1}, clWhite},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.At.x() * 10 + c.At.y());
    PressAt(Window->img, c.Button, c.At);
    EXPECT_EQ(Window->panTransparentColor.Color(), c.Expected);
  }
  EXPECT_TRUE(Dialogs->Errors.empty());
}

TEST_F(Form, FailedLoadShowsTheErrorBoxAndTheWindowStaysUsable) {
  Start();
  LoadBmpThroughTheButton(Dir / "missing.bmp");
  ASSERT_EQ(Dialogs->Errors.size(), 1u);
  // Just the file name is required, which leaves the wording of the message open.
  EXPECT_NE(Dialogs->Errors[0].find("missing.bmp"), std::string::npos) << Dialogs->Errors[0];
  EXPECT_EQ(Window->windowTitle().toStdString(), "Tolvo 2.3");
  EXPECT_FALSE(Window->btnSaveBMP.isEnabled());

  // The third letter of the signature is wrong, while the bytes after it form an ordinary 1 x 1
  // screen descriptor and the trailer. The codec has to stop at the signature.
  LoadGifThroughTheButton(
      WriteBytes("bad.gif", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}));
  ASSERT_EQ(Dialogs->Errors.size(), 2u);
  EXPECT_EQ(Dialogs->Errors[1], "Invalid GIF signature");

  const std::string good = WriteBmp("good.bmp", 3, 2, kSixColors);
  LoadBmpThroughTheButton(good);
  // Still two errors, so the good file loaded without a new one and the earlier failures left
  // nothing behind that blocks it.
  EXPECT_EQ(Dialogs->Errors.size(), 2u);
  EXPECT_EQ(Window->windowTitle().toStdString(), good + " - Tolvo 2.3");
  EXPECT_TRUE(Window->btnSaveGIF.isEnabled());
  // A failed load must not leave its progress dialog over the window.
  EXPECT_EQ(Window->ProgressGlue().Dialog(), nullptr);
}

TEST_F(Form, DroppedFileOpensByItsExtension) {
  Start();
  const std::string path = WriteBmp("dropped.bmp", 3, 2, kSixColors);
  // The events just point to this object, so it has to outlive both of them.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  // In a real drag Qt delivers the drop only if the enter event was accepted, so acceptance is
  // checked on its own.
  QDragEnterEvent enter(QPoint(200, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(200, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &drop);
  EXPECT_TRUE(Dialogs->Errors.empty());
  EXPECT_EQ(Window->windowTitle().toStdString(), path + " - Tolvo 2.3");
  // Opening a picture changes the picture area but not the fixed window size.
  EXPECT_EQ(Window->size(), QSize(393, 241));
}

TEST_F(Form, SettingsAreStoredWhenTheWindowClosesAndNotBefore) {
  Start();
  LoadBmpThroughTheButton(WriteBmp("pic.bmp", 3, 2, kSixColors));
  // Loading has already changed the working directory in memory, but nothing may reach the file
  // yet.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  Window->close();
  // The stored folder is that of the loaded picture, with the slash at its end.
  EXPECT_EQ(TWorkingDirSettings(SettingsFile()).Read(), Dir.Path() + "/");
  // Closing also releases the working picture, which is why a close during a load has to be
  // refused.
  EXPECT_EQ(Window->Model().WorkBitmap(), nullptr);
}

TEST_F(Form, BatchRunConvertsMinimizedAndQuitsWithoutStoringSettings) {
  // The source has to exist before Start, because the batch run takes place inside it.
  const std::string source = WriteBmp("batch.bmp", 3, 2, kSixColors);
  Start({"/ay", source, Dir / "batch-out.bmp"});
  // The fixture counts requests to quit, so the test program keeps running and can look at the
  // window afterwards.
  EXPECT_EQ(QuitRequests, 1);
  EXPECT_TRUE(Window->isMinimized());
  EXPECT_TRUE(Dialogs->Errors.empty());
  EXPECT_TRUE(std::filesystem::exists(Dir / "batch-out.bmp"));
  // Even an explicit close after a batch run must not store settings, or a conversion from the
  // command line would change the folder of the next interactive session.
  Window->close();
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(Form, BatchRunAsksBeforeReplacingThroughTheQuestionBox) {
  const std::string source = WriteBmp("ask.bmp", 3, 2, kSixColors);
  // The text is no GIF, so finding it unchanged later proves that the file was not written.
  app_test::WriteFile(Dir / "ask.gif", "keep");
  // Set before Start, since the question comes up while Start runs the batch.
  Dialogs->Answer = false;
  // No target is named, so it is derived from the source: ask.bmp gives ask.gif, which exists
  // already.
  Start({"/t", source});
  EXPECT_EQ(Dialogs->Questions, std::vector<std::string>{(Dir / "ask.gif") + " exists. Replace?"});
  // Declining is a normal end of the run, not an error, so the program still asks to quit.
  EXPECT_EQ(QuitRequests, 1);
  EXPECT_EQ(app_test::ReadFile(Dir / "ask.gif"), "keep");
  EXPECT_TRUE(Window->chkTransparent.isChecked());
}

TEST_F(Form, FailedBatchRunLeavesTheWindowOpenAndMinimized) {
  Start({"/a", Dir / "missing.bmp"});
  ASSERT_EQ(Dialogs->Errors.size(), 1u);
  // A failure suppresses the request to quit, unlike a declined question.
  EXPECT_EQ(QuitRequests, 0);
  EXPECT_TRUE(Window->isMinimized());
  // Used interactively from here on: closing stores the working directory.
  Window->close();
  EXPECT_EQ(TWorkingDirSettings(SettingsFile()).Read(), Dir.Path() + "/");
}

TEST_F(Form, SavingWritesWhatTheBatchRunWrites) {
  // 5 x 3 pictures whose bottom-left pixel (yellow) becomes transparent: one of 8 bits per
  // pixel, one true-color picture that the save reduces.
  std::vector<std::uint32_t> pixels;
  // The largest red value is 14 * 17 = 238, which fits in a byte, so the 15 pixels start out with
  // 15 different colors.
  for (int i = 0; i < 15; ++i)
    pixels.push_back(RGBColor(static_cast<std::uint8_t>(i * 17), 40, 200));
  // In a picture 5 wide, entry 10 is the first pixel of the third and last row, the bottom-left
  // one that supplies the transparent color.
  pixels[10] = kYellow;
  const std::string sources[] = {WritePalettedBmp("paletted.bmp", 5, 3, pixels),
                                 WriteBmp("truecolor.bmp", 5, 3, pixels)};
  Start();
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    // The batch and window outputs share this stem and differ in their suffix, so neither route
    // overwrites the other's files.
    const std::string stem = StripExtension(source);
    app_test::TRecordingUI batchUI;
    // A second model with its own recording interface but the window's environment. It runs the
    // same conversion with no widgets involved.
    TConverterModel batch(batchUI, Environment());
    // RunHandler returns false if the handler failed, and the message is then in the recording
    // interface. The first argument takes the place of the program name.
    ASSERT_TRUE(batch.RunHandler([&] {
      batch.FormCreate({"tolvo", "/ty", source, stem + "-batch.gif"});
    })) << batchUI.Errors.front();
    // Converts the GIF of the previous run back to a bitmap, so that run must have succeeded.
    ASSERT_TRUE(batch.RunHandler([&] {
      batch.FormCreate({"tolvo", "/ay", stem + "-batch.gif", stem + "-batch.bmp"});
    })) << batchUI.Errors.front();

    LoadBmpThroughTheButton(source);
    // A click toggles the box, so clicking one that is already checked would switch transparency
    // off.
    if (!Window->chkTransparent.isChecked()) {
      QTest::mouseClick(&Window->chkTransparent, Qt::LeftButton);
    }
    Dialogs->SaveAnswers.push_back(stem + "-window.gif");
    QTest::mouseClick(&Window->btnSaveGIF, Qt::LeftButton);
    ASSERT_TRUE(Dialogs->Errors.empty()) << Dialogs->Errors.front();
    EXPECT_EQ(Window->windowTitle().toStdString(), "GIF " + stem + "-window.gif Saved.  Tolvo 2.3");
    // The files are compared byte by byte, so a difference in palette order, options or
    // compression between the two routes would show.
    EXPECT_EQ(app_test::ReadFile(stem + "-window.gif"), app_test::ReadFile(stem + "-batch.gif"));

    // Reading the file back shows that the transparent color survived, for the true-color source
    // too, whose colors the save had to reduce.
    LoadGifThroughTheButton(stem + "-window.gif");
    EXPECT_TRUE(Window->chkTransparent.isChecked());
    EXPECT_EQ(Window->panTransparentColor.Color(), kYellow);
    Dialogs->SaveAnswers.push_back(stem + "-window.bmp");
    QTest::mouseClick(&Window->btnSaveBMP, Qt::LeftButton);
    ASSERT_TRUE(Dialogs->Errors.empty()) << Dialogs->Errors.front();
    EXPECT_EQ(app_test::ReadFile(stem + "-window.bmp"), app_test::ReadFile(stem + "-batch.bmp"));
  }
}

TEST_F(Form, ClosingWhileAnOperationRunsIsRefused) {
  Start();
  // The progress dialog lets events through during a load; a close request arriving then
  // must not free the picture being loaded.
  int closeAttempts = 0;
  // The window's own handler is kept and called from the replacement, so the progress dialog goes
  // on working during the test.
  const TProgressEvent glue = Window->Model().OnOperationProgress;
  Window->Model().OnOperationProgress = [&](TObject* sender, TProgressStage stage,
                                            std::uint8_t percent, bool redraw, const TRect& rect,
                                            const std::string& message) {
    // The counter is 0 for the first event only, so one close is tried in the middle of the load.
    // Later events are just counted.
    if (closeAttempts++ == 0) {
      EXPECT_FALSE(Window->close());
    }
    // The stored handler may be empty, and calling an empty std::function would throw.
    if (glue) glue(sender, stage, percent, redraw, rect, message);
  };
  LoadGifThroughTheButton(WriteBytes("t.gif", SmallGif(true, false)));
  // Proves that the close was tried at all. If no progress event had arrived, the checks below
  // would pass without testing anything.
  EXPECT_GT(closeAttempts, 0);
  ASSERT_TRUE(Dialogs->Errors.empty()) << Dialogs->Errors.front();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_NE(Window->Model().WorkBitmap(), nullptr);
  EXPECT_TRUE(Window->btnSaveBMP.isEnabled());
  // A refused close must not store settings either.
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  // With the operation over, the same request succeeds, so the refusal does not outlast the load.
  EXPECT_TRUE(Window->close());
}

}  // namespace tolvo

// Copy and paste through Qt's clipboard, driven by the window's shortcuts.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "app/gui/qt_clipboard.h"
#include "gif/gif_image.h"
#include "gui/gui_test_support.h"
#include "platform/stream.h"
#include "render/registration.h"

namespace tolvo {

namespace {

// Each test gets its own window and recording dialogs from TWindowFixture, but the clipboard is
// shared by the whole process.
class WindowClipboard : public ::testing::Test, public gui_test::TWindowFixture {
 protected:
  // Without this, a picture copied by an earlier test would still be there and spoil the check
  // that nothing was copied.
  void SetUp() override { QGuiApplication::clipboard()->clear(); }
};

// Row by row from the top at a width of 3: red green blue / yellow white black. The bottom-left
// pixel, entry 3, is yellow, the transparent color the paste test expects.
const std::vector<std::uint32_t> kPixels = {RGBColor(255, 0, 0),
                                            RGBColor(0, 255, 0),
                                            RGBColor(0, 0, 255),
                                            RGBColor(255, 255, 0),
                                            clWhite,
                                            clBlack};

// The conversion from char wraps modulo 256, so a byte above 127 keeps its value even where char
// is signed.
std::vector<std::uint8_t> Bytes(const QByteArray& data) {
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

}  // namespace

TEST_F(WindowClipboard, CopyPutsTheSavedGifAndABitmapOnTheClipboard) {
  Start();
  // Nothing loaded: nothing copied.
  QTest::keyClick(Window.get(), Qt::Key_C, Qt::ControlModifier);
  // Qt may answer an empty clipboard with a null pointer or with an object without formats, so
  // both count as empty.
  const QMimeData* before = QGuiApplication::clipboard()->mimeData();
  EXPECT_TRUE(before == nullptr || before->formats().isEmpty());

  LoadBmpThroughTheButton(WritePalettedBmp("pic.bmp", 3, 2, kPixels));
  // Both options are set before copying, so they are part of the GIF that is compared with the
  // saved file below.
  QTest::mouseClick(&Window->chkTransparent, Qt::LeftButton);
  QTest::mouseClick(&Window->chkInterlaced, Qt::LeftButton);
  QTest::keyClick(Window.get(), Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(Dialogs->Errors.empty()) << Dialogs->Errors.front();

  // Fetched anew, because the copy replaces the clipboard's contents and the pointer taken before
  // may no longer be valid.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasFormat("image/gif"));
  EXPECT_TRUE(data->hasFormat("GIF Image"));
  EXPECT_EQ(data->data("image/gif"), data->data("GIF Image"));
  ASSERT_TRUE(data->hasImage());
  const QImage image = qvariant_cast<QImage>(data->imageData());
  ASSERT_EQ(image.size(), QSize(3, 2));
  // Two opposite corners are enough to notice a picture that is mirrored or upside down.
  EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(2, 1), QColor(0, 0, 0));

  // The GIF bytes are those "Save GIF" writes with the same options.
  Dialogs->SaveAnswers.push_back(Dir / "saved.gif");
  QTest::mouseClick(&Window->btnSaveGIF, Qt::LeftButton);
  const std::string saved = app_test::ReadFile(Dir / "saved.gif");
  const QByteArray copied = data->data("image/gif");
  EXPECT_EQ(std::string(copied.begin(), copied.end()), saved);
}

TEST_F(WindowClipboard, PastedGifBecomesTheWorkingPictureWithItsOptions) {
  Start();
  LoadBmpThroughTheButton(WritePalettedBmp("pic.bmp", 3, 2, kPixels));
  QTest::mouseClick(&Window->chkTransparent, Qt::LeftButton);
  QTest::mouseClick(&Window->chkInterlaced, Qt::LeftButton);
  QTest::keyClick(Window.get(), Qt::Key_C, Qt::ControlModifier);

  // Start over, then paste what was copied.
  gui_test::TWindowFixture other;
  other.Start();
  QTest::keyClick(other.Window.get(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(other.Dialogs->Errors.empty()) << other.Dialogs->Errors.front();
  EXPECT_EQ(other.Window->windowTitle().toStdString(), "Clipboard - Tolvo 2.3");
  EXPECT_FALSE(other.Window->imgTolvo.isVisible());
  EXPECT_TRUE(other.Window->btnSaveGIF.isEnabled());
  EXPECT_TRUE(other.Window->chkTransparent.isChecked());
  EXPECT_TRUE(other.Window->chkInterlaced.isChecked());
  // Yellow is the bottom-left pixel of the first window's picture and has to come back from the
  // pasted GIF.
  EXPECT_EQ(other.Window->panTransparentColor.Color(), RGBColor(255, 255, 0));
  const QImage shown = other.Window->img.Rendered();
  ASSERT_EQ(shown.size(), QSize(3, 2));
  EXPECT_EQ(shown.pixelColor(1, 0), QColor(0, 255, 0));

  // Saving the pasted picture proposes a name of its own and writes the same GIF again.
  other.Dialogs->SaveAnswers.push_back(other.Dir / "again.gif");
  QTest::mouseClick(&other.Window->btnSaveGIF, Qt::LeftButton);
  ASSERT_EQ(other.Dialogs->SaveSetups.size(), 1u);
  EXPECT_EQ(other.Dialogs->SaveSetups[0].FileName, "Clipboard.gif");
  // Neither pasting nor saving has changed the clipboard, so it still holds the first window's
  // copy.
  const QByteArray copied = QGuiApplication::clipboard()->mimeData()->data("image/gif");
  EXPECT_EQ(app_test::ReadFile(other.Dir / "again.gif"), std::string(copied.begin(), copied.end()));
}

TEST_F(WindowClipboard, PastedForeignImageBecomesABitmap) {
  Start();
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(QColor(10, 20, 30));
  image.setPixelColor(0, 2, QColor(200, 100, 50));
  image.setPixelColor(3, 0, QColor(0, 0, 0, 0));  // clear: flattened onto white
  // setImage offers image data and no GIF, so the paste has to take the bitmap route, where no GIF
  // options exist to be restored.
  QGuiApplication::clipboard()->setImage(image);
  QTest::keyClick(Window.get(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(Dialogs->Errors.empty()) << Dialogs->Errors.front();
  EXPECT_FALSE(Window->chkTransparent.isChecked());
  EXPECT_EQ(Window->panTransparentColor.Color(), RGBColor(200, 100, 50));  // bottom-left
  const QImage shown = Window->img.Rendered();
  ASSERT_EQ(shown.size(), QSize(4, 3));
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(10, 20, 30));
  EXPECT_EQ(shown.pixelColor(3, 0), QColor(255, 255, 255));
}

TEST_F(WindowClipboard, PastingTextOnlySaysThereIsNothingToPaste) {
  Start();
  // Setting text replaces the whole clipboard contents, so no picture format remains.
  QGuiApplication::clipboard()->setText(QStringLiteral("not a picture"));
  QTest::keyClick(Window.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Dialogs->Information,
            std::vector<std::string>{"The clipboard holds no GIF image and no bitmap."});
  EXPECT_TRUE(Window->imgTolvo.isVisible());
}

TEST_F(WindowClipboard, DamagedGifOnTheClipboardShowsTheCodecError) {
  Start();
  auto data = std::make_unique<QMimeData>();
  // The signature is valid but is followed by one byte, where the GIF screen descriptor needs
  // seven. The data therefore ends inside the header.
  data->setData("image/gif", QByteArray("GIF89a\x01"));
  // The clipboard takes ownership of the data, hence release and not get.
  QGuiApplication::clipboard()->setMimeData(data.release());
  QTest::keyClick(Window.get(), Qt::Key_V, Qt::ControlModifier);
  // Exactly one error: GIF data that is present but damaged is reported as such, not as a
  // clipboard with nothing to paste.
  ASSERT_EQ(Dialogs->Errors.size(), 1u);
  EXPECT_EQ(Dialogs->Errors[0], "Premature end of data");
  EXPECT_TRUE(Window->imgTolvo.isVisible());
  EXPECT_FALSE(Window->btnSaveBMP.isEnabled());
}

TEST(QtClipboard, NamedFormatsTravelUnderTheirNames) {
  TQtClipboard clipboard;
  // The registered name is what Qt sees as the format, while callers work with the number returned
  // here.
  const TClipboardFormat custom = RegisterClipboardFormatName("Tolvo Test Data");
  {
    // Clear and both SetData calls belong to one transfer. The contents are examined after Close,
    // once the transfer is over.
    TClipboardTransfer transfer(clipboard);
    clipboard.Clear();
    EXPECT_TRUE(clipboard.SetData(custom, {1, 2, 3}));
    EXPECT_FALSE(clipboard.SetData(0x1234, {4}));  // no name: refused
    transfer.Close();
  }
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(Bytes(data->data("Tolvo Test Data")), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(clipboard.HasFormat(custom));
  // This format is absent from the data, so the query must answer false and not merely recognize
  // the format.
  EXPECT_FALSE(clipboard.HasFormat(GIFClipboardFormat));
  EXPECT_EQ(clipboard.GetData(custom), (std::vector<std::uint8_t>{1, 2, 3}));
  // A missing format yields nullopt, which callers can tell from data that is present but empty.
  EXPECT_EQ(clipboard.GetData(CF_BITMAP), std::nullopt);
}

}  // namespace tolvo

// The pieces between the codec and Qt: bitmaps as images, dialog filters, the progress
// dialog and Qt's file dialogs as the window prepares them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <fstream>

#include "app/gui/bitmap_image.h"
#include "app/gui/form_dialogs.h"
#include "app/gui/progress_glue.h"
#include "app/gui/qt_settings.h"
#include "app/settings.h"
#include "gui/gui_test_support.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

// Six colors for the six pixels of a 3 x 2 picture, counted row by row: entry 4, black, lands at
// (4 % 3, 4 / 3) = (1, 1).
constexpr TColor kColors[] = {RGBColor(255, 0, 0),     RGBColor(0, 128, 0), RGBColor(0, 0, 255),
                              RGBColor(255, 255, 255), RGBColor(0, 0, 0),   RGBColor(8, 16, 24)};

// 3 x 2 of the colors above in the format asked for.
std::unique_ptr<TBitmap> Picture(TPixelFormat format) {
  // The pixels are drawn at 24 bits and the format asked for is set last, so the bitmap's own
  // conversion produces the stored pixels.
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(3, 2);
  for (int i = 0; i < 6; ++i) bitmap->Canvas().SetPixel(i % 3, i / 3, kColors[i]);
  bitmap->SetPixelFormat(format);
  return bitmap;
}

}  // namespace

TEST(BitmapImage, EveryPixelFormatShowsTheBitmapsColors) {
  const TPixelFormat formats[] = {
      TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit, TPixelFormat::pf15bit,
      TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit};
  for (const TPixelFormat format : formats) {
    // The added 1 keeps the 15-bit trace apart from the 16-bit one, even if both formats report
    // the same number of bits.
    SCOPED_TRACE(PixelFormatBits(format) * 10 + (format == TPixelFormat::pf15bit ? 1 : 0));
    const auto bitmap = Picture(format);
    const QImage image = BitmapToQImage(*bitmap);
    ASSERT_EQ(image.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        // The expected color is read back from the converted bitmap, not from kColors. A 1-bit
        // bitmap cannot hold six colors, so comparing with the table would test the reduction
        // instead of the step to QImage.
        const TColor expected = bitmap->Canvas().Pixel(x, y);
        EXPECT_EQ(image.pixelColor(x, y),
                  QColor(GetRValue(expected), GetGValue(expected), GetBValue(expected)))
            << x << "," << y;
      }
    }
  }
  // A bitmap that was given no size gives a null image, the counterpart of the empty bitmap
  // checked in the next test.
  EXPECT_TRUE(BitmapToQImage(TBitmap()).isNull());
}

TEST(BitmapImage, ImagesBecomeTrueColorBitmapsFlattenedOnWhite) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixelColor(0, 0, QColor(10, 20, 30));
  // Fully clear, with black as the hidden color: if alpha were ignored the pixel would come out
  // black, so white below proves the blending.
  image.setPixelColor(1, 0, QColor(0, 0, 0, 0));
  const auto bitmap = QImageToBitmap(image);
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(bitmap->Canvas().Pixel(0, 0), RGBColor(10, 20, 30));
  EXPECT_EQ(bitmap->Canvas().Pixel(1, 0), clWhite);
  EXPECT_TRUE(QImageToBitmap(QImage())->Empty());
}

TEST(FormDialogs, FiltersInQtSyntax) {
  struct TCase {
    const char* Pipes;
    const char* Qt;
  };
  // The cases differ in how a label and its mask combine. Masks already in the label are rewritten
  // and not repeated, so "All (*.bmp;*.gif)" becomes "All (*.bmp *.gif)"; "*.*" turns into "*"; a
  // label without masks gets them appended; a last label with no mask after it is dropped; and an
  // empty text stays empty.
  const TCase cases[] = {
      {"GIF Image (*.gif)|*.gif|All Files (*.*)|*.*", "GIF Image (*.gif);;All Files (*)"},
      {"Bitmaps (*.bmp)|*.bmp|All Files (*.*)|*.*", "Bitmaps (*.bmp);;All Files (*)"},
      {"All (*.bmp;*.gif)|*.bmp;*.gif|Bitmaps (*.bmp)|*.bmp", "All (*.bmp *.gif);;Bitmaps (*.bmp)"},
      {"Pictures|*.bmp", "Pictures (*.bmp)"},
      {"Dangling|*.gif|Alone", "Dangling (*.gif)"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pipes);
    EXPECT_EQ(QtFilterFromPipes(c.Pipes).toStdString(), c.Qt);
  }
}

TEST(FormDialogs, SaveDialogIsPreparedAsAsked) {
  app_test::TScratchDir dir;
  TFileDialogSetup setup;
  setup.InitialDir = dir.Path();
  setup.FileName = "pic.gif";
  setup.Filter = "GIF Image (*.gif)|*.gif|All Files (*.*)|*.*";
  setup.DefaultExt = "gif";
  // Filled in while the dialog runs and checked after ExecuteSave has returned, when the dialog
  // itself can no longer be relied on.
  QStringList filters;
  QString suffix;
  QString directory;
  bool confirms = false;
  // ExecuteSave blocks in the dialog's own event loop, so the inspection has to be queued
  // beforehand. The zero timer fires inside that loop, when the file dialog is the active modal
  // widget.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    filters = dialog->nameFilters();
    suffix = dialog->defaultSuffix();
    directory = dialog->directory().absolutePath();
    // With this option unset, Qt itself asks before an existing file is replaced.
    confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    // Ends the modal loop. Without it ExecuteSave would keep waiting; a rejected dialog shows up
    // as nullopt.
    dialog->reject();
  });
  TQtFormDialogs dialogs;
  EXPECT_EQ(dialogs.ExecuteSave(nullptr, setup), std::nullopt);
  EXPECT_EQ(filters, (QStringList{"GIF Image (*.gif)", "All Files (*)"}));
  EXPECT_EQ(suffix.toStdString(), "gif");
  EXPECT_EQ(directory.toStdString(), dir.Path());
  EXPECT_TRUE(confirms);
}

TEST(FormDialogs, OpenDialogPreviewsTheSelectedPicture) {
  app_test::TScratchDir dir;
  const std::string path = dir / "preview.bmp";
  app_test::WriteFile(path, app_test::MakeBmp24(2, 2, {RGBColor(255, 0, 0), 0, 0, 0}));
  // Starts like a bitmap but has no usable header after the two letters, so decoding it for the
  // preview has to fail.
  app_test::WriteFile(dir / "broken.bmp", "BMnothing");
  TFileDialogSetup setup;
  setup.InitialDir = dir.Path();
  setup.Filter = "Bitmaps (*.bmp)|*.bmp|All Files (*.*)|*.*";
  setup.DefaultExt = "bmp";
  bool previewShown = false;
  bool brokenCleared = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* preview = dialog->findChild<QLabel*>(QStringLiteral("preview"));
    ASSERT_NE(preview, nullptr);
    // Emitting the signal stands in for the user moving to a file. The slots run before emit
    // returns, so the label can be read on the next line.
    emit dialog->currentChanged(QString::fromStdString(path));
    previewShown = !preview->pixmap().isNull();
    // The broken file comes second on purpose: a null pixmap now means that the earlier preview
    // was removed, not that none was ever set.
    emit dialog->currentChanged(QString::fromStdString(dir / "broken.bmp"));
    brokenCleared = preview->pixmap().isNull();
    // The file must be selected before accept, since the selection is what ExecuteOpen returns.
    dialog->selectFile(QString::fromStdString(path));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog keeps its override protected
  });
  TQtFormDialogs dialogs;
  EXPECT_EQ(dialogs.ExecuteOpen(nullptr, setup), path);
  EXPECT_TRUE(previewShown);
  EXPECT_TRUE(brokenCleared);
}

TEST(ProgressGlue, DialogAppearsOnlyForLongOperations) {
  std::chrono::milliseconds now{0};
  // The clock is a lambda reading now by reference, so the test moves time by assignment and needs
  // no waiting. 500 ms is the delay before a dialog may appear.
  TProgressDialogGlue glue(nullptr, std::chrono::milliseconds(500), [&] { return now; });
  struct TStep {
    std::chrono::milliseconds At;
    TProgressStage Stage;
    int Percent;
    bool Shown;
  };
  // The nested start at 200 ms is what matters here. Counting from it, the dialog would be due at
  // 700 ms and the step at 500 ms would fail. The nested end at 300 ms must not end the outer
  // operation either, or nothing would show at 500 ms.
  const TStep steps[] = {
      {std::chrono::milliseconds(0), TProgressStage::psStarting, 0, false},
      {std::chrono::milliseconds(100), TProgressStage::psRunning, 20, false},
      // A nested operation keeps the outer start time.
      {std::chrono::milliseconds(200), TProgressStage::psStarting, 0, false},
      {std::chrono::milliseconds(300), TProgressStage::psEnding, 100, false},
      {std::chrono::milliseconds(499), TProgressStage::psRunning, 40, false},
      {std::chrono::milliseconds(500), TProgressStage::psRunning, 60, true},
      {std::chrono::milliseconds(900), TProgressStage::psRunning, 80, true},
      {std::chrono::milliseconds(950), TProgressStage::psEnding, 100, false},
      // Quick operations afterwards show nothing.
      {std::chrono::milliseconds(1000), TProgressStage::psStarting, 0, false},
      {std::chrono::milliseconds(1100), TProgressStage::psRunning, 50, false},
      {std::chrono::milliseconds(1200), TProgressStage::psEnding, 0, false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.At.count());
    // The time has to be set before the event is delivered, because the glue compares clock
    // readings and has no timer of its own in this test.
    now = step.At;
    glue.Progress(step.Stage, static_cast<std::uint8_t>(step.Percent), "Saving...");
    // An ASSERT, since the checks below dereference the dialog.
    ASSERT_EQ(glue.Dialog() != nullptr, step.Shown);
    if (step.Shown) {
      EXPECT_EQ(glue.Dialog()->value(), step.Percent);
      EXPECT_EQ(glue.Dialog()->labelText().toStdString(), "Saving...");
    }
  }
}

TEST(ProgressGlue, ResetClosesADialogLeftOpenByAnError) {
  std::chrono::milliseconds now{0};
  TProgressDialogGlue glue(nullptr, std::chrono::milliseconds(500), [&] { return now; });
  const TProgressEvent handler = glue.Handler();
  handler(nullptr, TProgressStage::psStarting, 0, false, TRect{}, "Loading...");
  // 800 ms after the start is past the 500 ms delay, so the next running event opens the dialog.
  now = std::chrono::milliseconds(800);
  handler(nullptr, TProgressStage::psRunning, 10, false, TRect{}, "Loading...");
  ASSERT_NE(glue.Dialog(), nullptr);
  // An operation that ends in an error may send no psEnding, so the dialog has to be closed from
  // outside.
  glue.Reset();
  EXPECT_EQ(glue.Dialog(), nullptr);
  // A late event without a new start. The clock still reads 800 ms, so a start time kept across
  // Reset would bring the dialog back.
  handler(nullptr, TProgressStage::psRunning, 20, false, TRect{}, "Loading...");
  EXPECT_EQ(glue.Dialog(), nullptr);
}

// The window keeps the working folder through QSettings; a run without a window reads the
// same file without Qt and must find the same folder.
TEST(QtSettings, WindowStoresWhatTheRunWithoutAWindowReads) {
  // Installs the Qt access for one scope. The destructor puts the empty access back even when an
  // assertion or exception leaves early, so later reads go without Qt again.
  struct TAccessScope {
    TAccessScope() { SetSettingsAccess(QtSettingsAccess()); }
    ~TAccessScope() { SetSettingsAccess({}); }
  };
  app_test::TScratchDir dir;
  const std::string file = dir.Path() + "/Kelpra/Tolvo.conf";
  // These folders contain characters that need quoting or escaping in an INI file: a comma,
  // quotes, a leading at sign, a semicolon, an equals sign and letters outside ASCII. A reader
  // that skipped the unescaping would return another folder.
  for (const std::string folder : {"/pics/", "/a, b/\"q\"/", "/@at;semi=eq/\u00e9t\u00e9/"}) {
    SCOPED_TRACE(folder);
    {
      const TAccessScope scope;
      // Writing and reading use separate objects, so the value has to travel through the file and
      // not through a member.
      TWorkingDirSettings(file).Write(folder);
      EXPECT_EQ(TWorkingDirSettings(file).Read(), folder);
    }
    // The scope has ended, so this read goes without Qt and must understand what QSettings wrote.
    EXPECT_EQ(TWorkingDirSettings(file).Read(), folder);
  }
  // A file where its folder should be: nothing can be stored.
  std::ofstream(dir.Path() + "/plain") << "not a folder";
  const TAccessScope scope;
  // The parent of the settings file is a plain file, so no folder can be made there. The failure
  // must surface as an exception and not be lost.
  EXPECT_THROW(TWorkingDirSettings(dir.Path() + "/plain/Tolvo.conf").Write("/pics/"), Exception);
}

}  // namespace tolvo

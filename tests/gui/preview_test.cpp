// The open dialog's preview plays an animated GIF, and stops cleanly when another file is
// selected or the dialog closes while it plays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <set>
#include <string>

#include "app/gui/form_dialogs.h"
#include "gui/gui_test_support.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

// Two 2 x 2 frames, red then blue, 2 units each, looping forever.
std::string TwoColorAnimation() {
  GifBuilder gif;
  gif.Header()
      .Screen(2, 2, 0x80)
      .Colors({{255, 0, 0}, {0, 0, 255}})
      .Application("NETSCAPE2.0", {{1, 0, 0}});
  for (const std::uint8_t color : {std::uint8_t{0}, std::uint8_t{1}}) {
    gif.GraphicControl(0, 2, 0)
        .Descriptor(0, 0, 2, 2)
        .Pixels(2, std::vector<std::uint8_t>(4, color));
  }
  gif.Trailer();
  return std::string(gif.Bytes().begin(), gif.Bytes().end());
}

TEST(FormDialogs, OpenDialogPreviewPlaysAnimationsAndStopsWhenLeft) {
  app_test::TScratchDir dir;
  const std::string first = dir / "first.gif";
  const std::string second = dir / "second.gif";
  app_test::WriteFile(first, TwoColorAnimation());
  app_test::WriteFile(second, TwoColorAnimation());
  TFileDialogSetup setup;
  setup.InitialDir = dir.Path();
  setup.Filter = "GIF Image (*.gif)|*.gif";
  setup.DefaultExt = "gif";
  std::set<QRgb> colorsSeen;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* preview = dialog->findChild<QLabel*>(QStringLiteral("preview"));
    ASSERT_NE(preview, nullptr);
    emit dialog->currentChanged(QString::fromStdString(first));
    // The event loop keeps running while it plays; generous bound against a hang.
    QElapsedTimer timer;
    timer.start();
    while (colorsSeen.size() < 2 && timer.elapsed() < 20000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (!preview->pixmap().isNull()) colorsSeen.insert(preview->pixmap().toImage().pixel(0, 0));
    }
    // Selecting files quickly one after another.
    for (int i = 0; i < 10; ++i) {
      emit dialog->currentChanged(QString::fromStdString(i % 2 ? first : second));
      QApplication::processEvents();
    }
    dialog->reject();  // while the preview still plays
  });
  TQtFormDialogs dialogs;
  EXPECT_EQ(dialogs.ExecuteOpen(nullptr, setup), std::nullopt);
  EXPECT_EQ(colorsSeen, (std::set<QRgb>{qRgb(255, 0, 0), qRgb(0, 0, 255)}));
}

}  // namespace

}  // namespace tolvo

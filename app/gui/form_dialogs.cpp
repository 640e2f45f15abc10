/*
 * Runs the window's file dialogs and message boxes on Qt widgets. ExecuteOpen and ExecuteSave both
 * set up a QFileDialog through PrepareFileDialog, which converts the bar-separated filter to Qt's
 * form, and read the answer through Chosen, which gives no value on cancel. The open dialog also
 * carries a label that a TPreviewPlayer fills whenever the current file changes.
 */
#include "app/gui/form_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>
#include <exception>
#include <memory>
#include <vector>

#include "app/gui/picture_view.h"
#include "gif/gif_image.h"
#include "platform/picture.h"

namespace tolvo {

namespace {

constexpr int kPreviewSize = 160;
// Bigger files are not decoded just to show a preview.
constexpr qint64 kPreviewMaxFileBytes = 32 * 1024 * 1024;

// The parts are views into text, which must outlive them. Empty parts are kept so that names and
// patterns stay paired; an empty text gives one empty part.
std::vector<std::string_view> SplitPipes(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t bar = text.find('|');
    parts.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return parts;
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void PrepareFileDialog(QFileDialog& dialog, QFileDialog::AcceptMode acceptMode,
                       QFileDialog::FileMode fileMode, const TFileDialogSetup& setup) {
  dialog.setAcceptMode(acceptMode);
  dialog.setFileMode(fileMode);
  // Qt's own dialog is needed for the preview: ExecuteOpen adds its label to the dialog's grid
  // layout, which a native dialog does not offer.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(QtFilterFromPipes(setup.Filter));
  dialog.setDefaultSuffix(QString::fromStdString(setup.DefaultExt));
  if (!setup.InitialDir.empty()) dialog.setDirectory(QString::fromStdString(setup.InitialDir));
  // Comes after setDirectory, so a bare name is taken in InitialDir.
  if (!setup.FileName.empty()) dialog.selectFile(QString::fromStdString(setup.FileName));
}

std::optional<std::string> Chosen(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.front().toStdString();
}

// The open dialog's preview: the picture a path names, scaled down to fit; empty for
// anything it cannot read. An animated GIF plays: its painter runs on its own thread and
// draws into the image's surface, and after each frame the label takes the new picture.
// Showing another path, or the preview's end, stops the painter and frees the image.
class TPreviewPlayer {
 public:
  explicit TPreviewPlayer(QLabel& label) : FLabel(label) {}
  ~TPreviewPlayer() { FPicture.reset(); }
  TPreviewPlayer(const TPreviewPlayer&) = delete;
  TPreviewPlayer& operator=(const TPreviewPlayer&) = delete;

  void Show(const QString& path) {
    // The old picture goes first, so its painter can no longer draw into the label, and each early
    // return below leaves the preview empty.
    FPicture.reset();
    FLabel.clear();
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kPreviewMaxFileBytes) return;
    try {
      auto picture = std::make_unique<TPicture>();
      picture->LoadFromFile(path.toStdString());
      if (picture->Graphic() == nullptr || picture->Graphic()->Empty()) return;
      // Stored before the handler is set, because Refresh reads FPicture.
      FPicture = std::move(picture);
      if (auto* gif = dynamic_cast<TGIFImage*>(FPicture->Graphic())) {
        // Threaded, over the dialog's background, drawn into the image's own surface.
        gif->PaintOptions = static_cast<TGIFPaintOptions>(
            (gif->PaintOptions | PaintOptionBit(TGIFPaintOption::poThreaded) |
             PaintOptionBit(TGIFPaintOption::poAnimation) |
             PaintOptionBit(TGIFPaintOption::poRepeat)) &
            ~PaintOptionBit(TGIFPaintOption::poPaintOnTarget));
        gif->OnAfterFrame = [this](TObject*) { Refresh(); };
      }
      Refresh();
    } catch (const std::exception&) {
      // Not a picture this program reads: the preview stays empty.
      FPicture.reset();
      FLabel.clear();
    }
  }

 private:
  void Refresh() {
    if (FPicture == nullptr || FPicture->Graphic() == nullptr) return;
    const QImage image =
        GraphicToQImage(*FPicture->Graphic(), FLabel.palette().color(QPalette::Window));
    if (image.isNull()) return;
    // Only shrinks, keeping the proportions: 640 x 480 becomes 160 x 120, while 100 x 50 is shown
    // as it is.
    FLabel.setPixmap(
        QPixmap::fromImage(image.width() > kPreviewSize || image.height() > kPreviewSize
                               ? image.scaled(kPreviewSize, kPreviewSize, Qt::KeepAspectRatio,
                                              Qt::SmoothTransformation)
                               : image));
  }

  QLabel& FLabel;
  std::unique_ptr<TPicture> FPicture;
};

}  // namespace

// Turns "GIF (*.gif)|*.gif|All (*.*)|*.*" into "GIF (*.gif);;All (*)". Parts are taken in pairs,
// so a last name without patterns is dropped and an empty filter gives an empty string.
QString QtFilterFromPipes(std::string_view filter) {
  const std::vector<std::string_view> parts = SplitPipes(filter);
  QStringList entries;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string_view description = parts[i];
    // A trailing "(...)" is cut off because the patterns are appended again below; otherwise they
    // would appear twice.
    if (const std::size_t open = description.rfind(" (");
        open != std::string_view::npos && description.ends_with(')')) {
      description = description.substr(0, open);
    }
    QStringList masks;
    for (const QString& mask : FromUtf8(parts[i + 1]).split(u';', Qt::SkipEmptyParts)) {
      // Qt matches "*.*" literally, which would hide names without a dot.
      masks << (mask == QLatin1String("*.*") ? QStringLiteral("*") : mask.trimmed());
    }
    entries << FromUtf8(description) + QStringLiteral(" (") + masks.join(u' ') + u')';
  }
  return entries.join(QStringLiteral(";;"));
}

std::optional<std::string> TQtFormDialogs::ExecuteOpen(QWidget* parent,
                                                       const TFileDialogSetup& setup) {
  QFileDialog dialog(parent);
  PrepareFileDialog(dialog, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, setup);

  // Declared after the dialog, so it leaves the dialog's layout before the dialog goes.
  QLabel preview(&dialog);
  preview.setObjectName(QStringLiteral("preview"));
  preview.setFixedSize(kPreviewSize, kPreviewSize);
  preview.setAlignment(Qt::AlignCenter);
  preview.setFrameShape(QFrame::StyledPanel);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    // Adds a new column at the right, from the second row to the last: in a grid of 3 columns and
    // 4 rows the label takes column 3, rows 1 to 3. If the layout is not a grid, the label is not
    // placed in it.
    grid->addWidget(&preview, 1, grid->columnCount(), grid->rowCount() - 1, 1);
  }
  // Declared after the label: the painter stops before the label goes.
  TPreviewPlayer player(preview);
  // The label is the connection's context object, so the connection ends with the label at the
  // latest.
  QObject::connect(&dialog, &QFileDialog::currentChanged, &preview,
                   [&player](const QString& path) { player.Show(path); });
  return Chosen(dialog);
}

std::optional<std::string> TQtFormDialogs::ExecuteSave(QWidget* parent,
                                                       const TFileDialogSetup& setup) {
  QFileDialog dialog(parent);
  // AnyFile accepts a name that does not exist yet, unlike the open dialog's ExistingFile.
  PrepareFileDialog(dialog, QFileDialog::AcceptSave, QFileDialog::AnyFile, setup);
  return Chosen(dialog);
}

void TQtFormDialogs::ShowInformation(QWidget* parent, const std::string& text) {
  QMessageBox::information(parent, QStringLiteral("Information"), QString::fromStdString(text));
}

bool TQtFormDialogs::AskYesNo(QWidget* parent, const std::string& text) {
  // No is the default button, so Enter alone does not confirm; any result other than Yes counts as
  // no.
  return QMessageBox::question(parent, QStringLiteral("Confirm"), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TQtFormDialogs::ShowError(QWidget* parent, const std::string& text) {
  QMessageBox::critical(parent, QStringLiteral("Error"), QString::fromStdString(text));
}

}  // namespace tolvo

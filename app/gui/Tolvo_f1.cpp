/*
 * Puts a fixed-size Qt window around a converter model and keeps the two in step. Buttons,
 * shortcuts, drops and picture clicks enter the model through RunFormHandler; the model answers
 * through the TConverterUI overrides, and StateChanged copies its state back into the controls.
 * The file buttons share RunFileButton, which runs a dialog and then calls a model method given as
 * a member pointer. FBusy, raised by RunFormHandler and read by closeEvent, keeps the window open
 * while a handler runs. Create comes before ShowAsStarted, which reads the minimized flag that
 * start-up left in the model.
 */
#include "app/gui/Tolvo_f1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <optional>

#include "app/app_messages.h"
#include "app/gui/logo_data.h"
#include "app/gui/qt_clipboard.h"
#include "platform/stream.h"
#include "render/clipboard.h"
#include "render/registration.h"

namespace tolvo {

namespace {

// The controls in CreateControls have absolute positions, so a change there must fit this size:
// img ends at 98 + 291 = 389 and GroupBox1 at 153 + 84 = 237, each 4 pixels inside the edge.
constexpr int kClientWidth = 393;
constexpr int kClientHeight = 241;

QColor ToQColor(TColor color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

// The 8-point sans serif nearest to the design's: a Helvetica-like face where there is one.
QFont FormFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Nimbus Sans"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
  // Qt takes the first installed family of the list; the hint decides only when none is there.
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

// The window's 32 x 32 icon: a small picture frame with a "T".
QIcon FormIcon() {
  QPixmap pixmap(32, 32);
  // A new pixmap's content is undefined; clearing it also leaves the corners outside the rounded
  // frame transparent.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen is centred on the rectangle's edge, so the outline runs from 1 to 31 and is not
  // clipped by the 32-pixel pixmap.
  painter.setPen(QPen(Qt::black, 2));
  painter.setBrush(QColor(0x00, 0xC0, 0x00));
  painter.drawRoundedRect(QRectF(2, 2, 28, 28), 4, 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  // Bar (8 to 24) and stem (14 to 18) are both centred on x = 16.
  painter.drawRect(QRectF(8, 8, 16, 4));
  painter.drawRect(QRectF(14, 8, 4, 17));
  return QIcon(pixmap);
}

}  // namespace

TColorPanel::TColorPanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  // Without this a child widget does not paint its Window color, and SetColor would have no
  // visible effect.
  setAutoFillBackground(true);
  SetColor(clWhite);
}

void TColorPanel::SetColor(TColor color) {
  FColor = color;
  QPalette colors = palette();
  colors.setColor(QPalette::Window, ToQColor(color));
  // A Plain frame is drawn in WindowText, so this keeps the border black whatever the fill color.
  colors.setColor(QPalette::WindowText, Qt::black);
  setPalette(colors);
}

void TColorPanel::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press even when the pointer has left it. The
  // test drops such a click: on the 20 x 20 panel a release at (25, 5) does nothing.
  if (rect().contains(event->position().toPoint()) && OnClick) OnClick();
  QFrame::mouseReleaseEvent(event);
}

// Members are built in the header's order and destroyed in reverse, so dialogs, clipboard and
// progress glue outlive FModel. The controls are members that also have a Qt parent: each must be
// destroyed before its parent, or the parent would delete it as a child. That is why the controls
// inside GroupBox1 are declared after it.
TForm1::TForm1(TConverterEnvironment environment, std::unique_ptr<TFormDialogs> dialogs,
               std::unique_ptr<TClipboard> clipboard)
    : QWidget(nullptr),
      btnLoadBMP(this),
      btnLoadGIF(this),
      btnSaveBMP(this),
      btnSaveGIF(this),
      GroupBox1(this),
      chkTransparent(&GroupBox1),
      lblTransp_Color(&GroupBox1),
      panTransparentColor(&GroupBox1),
      chkInterlaced(&GroupBox1),
      img(this),
      imgTolvo(this),
      FDialogs(dialogs ? std::move(dialogs) : std::make_unique<TQtFormDialogs>()),
      FClipboard(clipboard ? std::move(clipboard) : std::make_unique<TQtClipboard>()),
      FProgress(this),
      FModel(*this, std::move(environment)),
      FCopyShortcut(QKeySequence::Copy, this),
      FPasteShortcut(QKeySequence::Paste, this) {
  OnQuit = [] {
    // Queued, so a request made during start-up ends the loop once it runs.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  };
  FModel.OnOperationProgress = FProgress.Handler();
  CreateControls();
  ConnectHandlers();

  // The logo is stored as picture data naming its graphic class, so it is read through the
  // class registry and drawn by that class.
  TBytesStream logo(LogoPictureData());
  FLogo.ReadData(logo);
  // The view borrows the graphic that FLogo owns, so loading anything else into FLogo calls for a
  // new SetGraphic.
  imgTolvo.SetGraphic(FLogo.Graphic());
  RefreshControls();
}

// img and imgTolvo are declared before FModel and FLogo and therefore outlive them; cleared here,
// they never hold a freed picture.
TForm1::~TForm1() {
  // The views hold plain pointers into the logo and the model's picture.
  img.SetGraphic(nullptr);
  imgTolvo.SetGraphic(nullptr);
}

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(app_msg::FormCaption));
  setWindowIcon(FormIcon());
  setFont(FormFont());
  setFixedSize(kClientWidth, kClientHeight);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  // Without this Qt delivers neither dragEnterEvent nor dropEvent.
  setAcceptDrops(true);
  // Button face behind everything, the logo's transparent pixels included.
  QPalette colors = palette();
  colors.setColor(QPalette::Window, colors.color(QPalette::Button));
  setPalette(colors);
  setAutoFillBackground(true);

  // Positions are relative to the control's parent. panTransparentColor at (61, 37) sits inside
  // GroupBox1 at (2, 153), so it appears at (63, 190) in the window.
  struct TPlacement {
    QWidget* Control;
    const char* Name;
    int Left, Top, Width, Height;
  };
  const TPlacement placements[] = {
      {&btnLoadBMP, "btnLoadBMP", 5, 5, 80, 29},
      {&btnLoadGIF, "btnLoadGIF", 5, 39, 80, 29},
      {&btnSaveBMP, "btnSaveBMP", 5, 89, 80, 29},
      {&btnSaveGIF, "btnSaveGIF", 5, 122, 80, 29},
      {&GroupBox1, "GroupBox1", 2, 153, 93, 84},
      {&chkTransparent, "chkTransparent", 5, 16, 84, 17},
      {&lblTransp_Color, "lblTransp_Color", 7, 44, 42, 13},
      {&panTransparentColor, "panTransparentColor", 61, 37, 20, 20},
      {&chkInterlaced, "chkInterlaced", 6, 63, 77, 17},
      {&img, "img", 98, 6, 291, 227},
      {&imgTolvo, "imgTolvo", 111, 61, 263, 103},
  };
  for (const TPlacement& p : placements) {
    p.Control->setObjectName(QLatin1String(p.Name));
    p.Control->setGeometry(p.Left, p.Top, p.Width, p.Height);
  }

  btnLoadBMP.setText(QStringLiteral("Load BMP"));
  btnLoadGIF.setText(QStringLiteral("Load GIF"));
  btnSaveBMP.setText(QStringLiteral("Save BMP"));
  btnSaveGIF.setText(QStringLiteral("Save GIF"));
  btnSaveBMP.setEnabled(false);
  btnSaveGIF.setEnabled(false);
  for (QPushButton* button : {&btnLoadBMP, &btnLoadGIF, &btnSaveBMP, &btnSaveGIF}) {
    button->setAutoDefault(false);
  }
  GroupBox1.setTitle(QStringLiteral(" GIF Options "));
  // The caption sits on the frame's top line, as the design's coordinates assume: a frame
  // starting below the caption would run through the first check box.
  GroupBox1.setStyleSheet(
      QStringLiteral("QGroupBox { border: 1px solid palette(mid); margin-top: 6px; }"
                     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                     " left: 7px; padding: 0px; }"));
  chkTransparent.setText(QStringLiteral("Transparent"));
  chkInterlaced.setText(QStringLiteral("Interlaced"));
  lblTransp_Color.setText(QStringLiteral("Tr. color:"));
  lblTransp_Color.hide();
  panTransparentColor.hide();
  panTransparentColor.setFocusPolicy(Qt::NoFocus);

  img.setCursor(Qt::CrossCursor);
  img.setFocusPolicy(Qt::NoFocus);
  imgTolvo.setFocusPolicy(Qt::NoFocus);
  // The logo lies above the empty picture view, as in the design.
  imgTolvo.raise();

  // Each call places its second control right after its first, so the pairs have to follow the
  // chain from start to end.
  setTabOrder(&btnLoadBMP, &btnLoadGIF);
  setTabOrder(&btnLoadGIF, &btnSaveBMP);
  setTabOrder(&btnSaveBMP, &btnSaveGIF);
  setTabOrder(&btnSaveGIF, &chkTransparent);
  setTabOrder(&chkTransparent, &panTransparentColor);
  setTabOrder(&panTransparentColor, &chkInterlaced);
}

void TForm1::ConnectHandlers() {
  connect(&btnLoadBMP, &QPushButton::clicked, this, [this] { btnLoadBMPClick(); });
  connect(&btnLoadGIF, &QPushButton::clicked, this, [this] { btnLoadGIFClick(); });
  connect(&btnSaveBMP, &QPushButton::clicked, this, [this] { btnSaveBMPClick(); });
  connect(&btnSaveGIF, &QPushButton::clicked, this, [this] { btnSaveGIFClick(); });
  // clicked comes from the user only; changes made by the program arrive through the
  // converter's state.
  connect(&chkTransparent, &QCheckBox::clicked, this,
          [this](bool checked) { RunFormHandler([&] { FModel.SetTransparentChecked(checked); }); });
  connect(&chkInterlaced, &QCheckBox::clicked, this,
          [this](bool checked) { RunFormHandler([&] { FModel.SetInterlacedChecked(checked); }); });
  panTransparentColor.OnClick = [this] {
    RunFormHandler([this] { FModel.panTransparentColorClick(); });
  };
  // The point is in the view's own coordinates: a click at (98, 6) in the window reaches the model
  // as (0, 0).
  img.OnMouseDown = [this](QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    RunFormHandler([&] { FModel.imgMouseDown(at.x(), at.y()); });
  };
  connect(&FCopyShortcut, &QShortcut::activated, this, [this] { CopyPicture(); });
  connect(&FPasteShortcut, &QShortcut::activated, this, [this] { PastePicture(); });
}

bool TForm1::Create(const std::vector<std::string>& args) {
  bool completed = false;
  // An exception leaves the lambda before completed is set, so false means that FormCreate did not
  // run to its end.
  RunFormHandler([&] {
    FModel.FormCreate(args);
    completed = true;
  });
  return completed;
}

void TForm1::ShowAsStarted() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centres the client area without counting the window frame. For a 1920 x 1040 area at the
    // origin, the centre (959, 519) less (196, 120) gives (763, 399).
    move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
  // Recorded before showing, so that RefreshControls does not minimize the window a second time.
  FShownMinimized = FModel.State().Minimized;
  if (FShownMinimized) {
    showMinimized();
  } else {
    show();
  }
}

// Handlers can nest, since dialogs run event loops of their own. An inner call takes FBusy from 1
// to 2 and back to 1, so the progress dialog is reset only when the outermost handler ends. The
// count drops only on a normal return, which relies on RunHandler catching the handler's errors.
void TForm1::RunFormHandler(const std::function<void()>& handler) {
  ++FBusy;
  FModel.RunHandler(handler);
  --FBusy;
  if (FBusy == 0) FProgress.Reset();
}

void TForm1::RunFileButton(TFileButtonKind kind, const TGraphicClass& graphicClass,
                           void (TConverterModel::*operation)(const std::string&),
                           std::string_view moreFilters) {
  // The dialog itself runs inside the handler, so the window refuses to close while it is open and
  // an error raised while preparing it is reported like one from the operation.
  RunFormHandler([&] {
    TFileDialogSetup setup;
    setup.InitialDir = FModel.WorkingDir();
    setup.Filter = TPicture::GraphicFilter(graphicClass);
    // The pieces are joined without a separator, so each one after the first must begin with its
    // own bar.
    setup.Filter += moreFilters;
    setup.Filter += app_msg::AllFilesFilter;
    setup.DefaultExt = TPicture::GraphicExtension(graphicClass);
    std::optional<std::string> name;
    if (kind == TFileButtonKind::fbOpen) {
      name = FDialogs->ExecuteOpen(this, setup);
    } else {
      // The dialog takes the extension bare, while ProposedSaveName gets it with a dot, ".gif" for
      // "gif".
      setup.FileName =
          FModel.ProposedSaveName("." + setup.DefaultExt, kind == TFileButtonKind::fbSaveBareName);
      name = FDialogs->ExecuteSave(this, setup);
    }
    // A cancelled dialog gives no name and leaves the model untouched.
    if (name) (FModel.*operation)(*name);
  });
}

void TForm1::btnLoadBMPClick() {
  RunFileButton(TFileButtonKind::fbOpen, BitmapClass(), &TConverterModel::LoadBitmapButtonFile,
                app_msg::PictureFilesFilter);
}

void TForm1::btnLoadGIFClick() {
  RunFileButton(TFileButtonKind::fbOpen, GIFImageClass(), &TConverterModel::LoadGifFile);
}

void TForm1::btnSaveBMPClick() {
  // With "/pics/cat.gif" as the current file this proposes "cat.bmp", which the dialog places in
  // WorkingDir; Save GIF proposes the name together with its folder.
  RunFileButton(TFileButtonKind::fbSaveBareName, BitmapClass(), &TConverterModel::SaveBitmapFile);
}

void TForm1::btnSaveGIFClick() {
  RunFileButton(TFileButtonKind::fbSaveBesideCurrent, GIFImageClass(),
                &TConverterModel::SaveGifFile);
}

void TForm1::CopyPicture() {
  RunFormHandler([this] { FModel.CopyPicture(*FClipboard); });
}

void TForm1::PastePicture() {
  RunFormHandler([this] { FModel.PastePicture(*FClipboard); });
}

void TForm1::OpenDroppedFile(const std::string& path) {
  RunFormHandler([&] { FModel.OpenPictureFile(path); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The progress dialog lets events through while an operation works on WorkBitmap;
  // closing now would free it under the operation's feet.
  if (FBusy > 0) {
    event->ignore();
    return;
  }
  // A run ended by the quit request stores nothing.
  if (!FModel.QuitRequested()) RunFormHandler([this] { FModel.FormClose(); });
  // Reached even when FormClose failed: its error is shown, but it does not keep the window open.
  event->accept();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* offered = event->mimeData();
  // The size test comes before front(), which must not be called on an empty list. Several files,
  // or a link that is not a local file, are refused.
  if (offered->hasUrls() && offered->urls().size() == 1 && offered->urls().front().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  // toStdString yields UTF-8, the same form in which the file dialogs return their paths.
  OpenDroppedFile(urls.front().toLocalFile().toStdString());
}

// The window is passed as parent, which makes the box modal to it; the call returns once the box
// is closed.
void TForm1::ShowInformation(const std::string& text) { FDialogs->ShowInformation(this, text); }

bool TForm1::AskYesNo(const std::string& text) { return FDialogs->AskYesNo(this, text); }

void TForm1::ShowError(const std::string& text) { FDialogs->ShowError(this, text); }

void TForm1::RequestQuit() {
  // An empty OnQuit turns the quit request into a no-op, since calling an empty std::function
  // would throw.
  if (OnQuit) OnQuit();
}

void TForm1::StateChanged() { RefreshControls(); }

// Copies the whole state on each call instead of tracking what changed. setChecked emits toggled
// but not clicked, so the copying does not call back into the model.
void TForm1::RefreshControls() {
  const TFormState& state = FModel.State();
  setWindowTitle(state.Caption.empty() ? QString::fromUtf8(app_msg::FormCaption)
                                       : QString::fromStdString(state.Caption));
  chkTransparent.setChecked(state.chkTransparentChecked);
  chkInterlaced.setChecked(state.chkInterlacedChecked);
  panTransparentColor.SetColor(state.panTransparentColor);
  panTransparentColor.setVisible(state.panTransparentColorVisible);
  lblTransp_Color.setVisible(state.lblTransp_ColorVisible);
  imgTolvo.setVisible(state.imgTolvoVisible);
  btnSaveBMP.setEnabled(state.btnSaveBMPEnabled);
  btnSaveGIF.setEnabled(state.btnSaveGIFEnabled);
  // Hands the picture over only when the model holds a different bitmap, not on every change of
  // state.
  if (FModel.Picture() != FShownPicture) {
    FShownPicture = FModel.Picture();
    img.SetGraphic(FShownPicture);
  }
  // Acts once: after the user restores the window, later state changes do not minimize it again.
  // The isVisible test matters because showMinimized would also show a window that ShowAsStarted
  // has not shown yet.
  if (state.Minimized && !FShownMinimized && isVisible()) {
    FShownMinimized = true;
    showMinimized();
  }
}

}  // namespace tolvo

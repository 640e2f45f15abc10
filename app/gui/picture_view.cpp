/*
 * Turns a graphic into a QImage once and repaints the widget from that cached image until it is
 * invalidated. SetGraphic, a palette change or an outside call to Invalidate clears
 * FRenderedValid, and the next Rendered call, from paintEvent or another caller, draws the graphic
 * again. The view keeps only a bare pointer, so a graphic changed in place goes on showing its old
 * picture until Invalidate is called.
 */
#include "app/gui/picture_view.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "app/gui/bitmap_image.h"
#include "platform/bitmap.h"

namespace tolvo {

QImage GraphicToQImage(TGraphic& graphic, const QColor& background) {
  if (graphic.Empty() || graphic.Width() <= 0 || graphic.Height() <= 0) return {};
  // An opaque bitmap leaves no background to see, so it is converted directly, without the
  // intermediate surface.
  if (auto* bitmap = dynamic_cast<TBitmap*>(&graphic);
      bitmap != nullptr && !bitmap->Transparent()) {
    return BitmapToQImage(*bitmap);
  }
  TBitmap surface;
  surface.SetPixelFormat(TPixelFormat::pf24bit);
  surface.SetSize(graphic.Width(), graphic.Height());
  TCanvas& canvas = surface.Canvas();
  canvas.BrushColor = RGBColor(static_cast<std::uint8_t>(background.red()),
                               static_cast<std::uint8_t>(background.green()),
                               static_cast<std::uint8_t>(background.blue()));
  // The fill has to come before Draw: pixels that the graphic leaves untouched keep this color.
  canvas.FillRect(Rect(0, 0, graphic.Width(), graphic.Height()));
  graphic.Draw(canvas, Rect(0, 0, graphic.Width(), graphic.Height()));
  return BitmapToQImage(surface);
}

TPictureView::TPictureView(QWidget* parent) : QWidget(parent) {}

void TPictureView::SetGraphic(TGraphic* graphic) {
  FGraphic = graphic;
  // AutoSize is consulted only here, so SetAutoSize affects the next SetGraphic, not the graphic
  // already shown.
  if (FAutoSize && FGraphic != nullptr && !FGraphic->Empty()) {
    resize(FGraphic->Width(), FGraphic->Height());
  }
  Invalidate();
}

void TPictureView::Invalidate() {
  FRenderedValid = false;
  update();
}

QImage TPictureView::Rendered() {
  if (!FRenderedValid) {
    FRendered = FGraphic != nullptr ? GraphicToQImage(*FGraphic, palette().color(backgroundRole()))
                                    : QImage();
    // Also set for a null image, so an absent or empty graphic isn't converted again at each
    // paint.
    FRenderedValid = true;
  }
  return FRendered;
}

void TPictureView::paintEvent(QPaintEvent*) {
  const QImage image = Rendered();
  if (image.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, image);
}

void TPictureView::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) OnMouseDown(event);
  QWidget::mousePressEvent(event);
}

void TPictureView::changeEvent(QEvent* event) {
  // A new background color shows through transparent pictures.
  if (event->type() == QEvent::PaletteChange) Invalidate();
  QWidget::changeEvent(event);
}

}  // namespace tolvo

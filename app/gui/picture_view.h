// The window's picture views: a widget that shows a graphic at its own size from the
// widget's top-left corner over the window's background. The graphic draws itself onto a
// bitmap through its Draw, so a transparent GIF shows the background where it is clear.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>

#include "platform/graphic.h"

class QMouseEvent;

namespace tolvo {

// The graphic drawn at its own size onto a bitmap filled with background.
QImage GraphicToQImage(TGraphic& graphic, const QColor& background);

class TPictureView : public QWidget {
 public:
  explicit TPictureView(QWidget* parent);

  // Shows graphic, which stays owned by the caller and must outlive the view or be replaced
  // first; null shows nothing. With AutoSize the view takes the graphic's size (an empty
  // graphic leaves the size alone).
  void SetGraphic(TGraphic* graphic);
  TGraphic* Graphic() const { return FGraphic; }
  // The graphic changed: it is drawn again at the next paint.
  void Invalidate();
  void SetAutoSize(bool value) { FAutoSize = value; }
  // What the view shows, as drawn at the last paint (or now, when nothing is cached).
  QImage Rendered();

  // A mouse button went down over the view; coordinates are the picture's own.
  std::function<void(QMouseEvent* event)> OnMouseDown;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  TGraphic* FGraphic = nullptr;
  bool FAutoSize = true;
  QImage FRendered;
  bool FRenderedValid = false;
};

}  // namespace tolvo

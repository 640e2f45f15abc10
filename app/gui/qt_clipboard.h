// TClipboard over Qt's system clipboard. A transfer collects the formats set between Open
// and Close into one QMimeData and publishes it at Close. Formats travel as:
//   "GIF Image"  the GIF file's bytes under the format's name and under image/gif;
//   CF_BITMAP    an ordinary image (what other programs paste) and the BMP file under
//                image/bmp;
//   other named formats under their name.
// Reading takes the same formats back; a foreign image becomes a 24-bit BMP.
#pragma once

#include <QClipboard>
#include <QMimeData>
#include <memory>

#include "render/clipboard.h"

namespace tolvo {

class TQtClipboard : public TClipboard {
 public:
  explicit TQtClipboard(QClipboard::Mode mode = QClipboard::Clipboard) : FMode(mode) {}

  void Open() override;
  void Close() override;
  void Clear() override;
  [[nodiscard]] bool SetData(TClipboardFormat format, TClipboardData data) override;
  bool HasFormat(TClipboardFormat format) const override;
  std::optional<TClipboardData> GetData(TClipboardFormat format) const override;

 private:
  const QMimeData* Current() const;

  QClipboard::Mode FMode;
  bool FOpen = false;
  std::unique_ptr<QMimeData> FPending;
};

}  // namespace tolvo

/*
 * Gathers the formats of one transfer in FPending and hands them to Qt's clipboard as a single
 * object when the transfer closes. Open checks that a clipboard exists and starts with nothing
 * pending, Clear and SetData fill FPending, and Close publishes it. HasFormat and GetData read
 * through Current, which prefers the pending data, so a transfer sees its own changes before they
 * are published; neither requires Open.
 */
#include "app/gui/qt_clipboard.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>

#include "app/app_messages.h"
#include "app/gui/bitmap_image.h"
#include "platform/stream.h"
#include "render/registration.h"

namespace tolvo {

namespace {

const QString kGifMime = QStringLiteral("image/gif");
const QString kBmpMime = QStringLiteral("image/bmp");

QByteArray ToByteArray(const TClipboardData& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()),
                    static_cast<qsizetype>(data.size()));
}

TClipboardData FromByteArray(const QByteArray& bytes) {
  return TClipboardData(bytes.begin(), bytes.end());
}

// The MIME types a format is offered and looked for under, the preferred first.
QStringList MimeTypesFor(TClipboardFormat format) {
  if (format == CF_BITMAP) return {kBmpMime};
  const std::string name = ClipboardFormatName(format);
  // A format without a name has no MIME type; the empty list makes SetData refuse it and the
  // readers find nothing.
  if (name.empty()) return {};
  QStringList types{QString::fromStdString(name)};
  // The test for zero keeps an unset GIFClipboardFormat from matching a format of 0.
  if (GIFClipboardFormat != 0 && format == GIFClipboardFormat) types.prepend(kGifMime);
  return types;
}

QClipboard* SystemClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) RaiseAppError(app_msg::NoClipboard);
  return clipboard;
}

}  // namespace

void TQtClipboard::Open() {
  if (FOpen) RaiseAppError(app_msg::ClipboardAlreadyOpen);
  // Called only for its check: it raises before FOpen is set, so a failed Open leaves the object
  // closed.
  SystemClipboard();
  FOpen = true;
  FPending.reset();
}

void TQtClipboard::Close() {
  if (!FOpen) return;
  FOpen = false;
  // Without Clear or a successful SetData nothing is pending, and the system clipboard keeps its
  // contents.
  if (FPending) SystemClipboard()->setMimeData(FPending.release(), FMode);  // takes ownership
}

void TQtClipboard::Clear() {
  if (!FOpen) RaiseAppError(app_msg::ClipboardNotOpen);
  // Drops formats already set in this transfer. If none follow, Close publishes an empty object,
  // which empties the clipboard.
  FPending = std::make_unique<QMimeData>();
}

bool TQtClipboard::SetData(TClipboardFormat format, TClipboardData data) {
  if (!FOpen) return false;
  const QStringList types = MimeTypesFor(format);
  if (types.isEmpty()) return false;
  // Without a preceding Clear the data still starts from an empty object, so Close replaces the
  // old contents and doesn't merge with them.
  if (!FPending) FPending = std::make_unique<QMimeData>();
  if (format == CF_BITMAP) {
    TBitmap bitmap;
    TBytesStream stream(data);
    bitmap.LoadFromStream(stream);
    FPending->setImageData(BitmapToQImage(bitmap));
  }
  const QByteArray bytes = ToByteArray(data);
  for (const QString& type : types) FPending->setData(type, bytes);
  return true;
}

// The result stays owned by FPending or by Qt's clipboard; callers use it at once and don't keep
// it.
const QMimeData* TQtClipboard::Current() const {
  if (FPending) return FPending.get();
  return SystemClipboard()->mimeData(FMode);
}

bool TQtClipboard::HasFormat(TClipboardFormat format) const {
  const QMimeData* data = Current();
  if (data == nullptr) return false;
  if (format == CF_BITMAP && data->hasImage()) return true;
  for (const QString& type : MimeTypesFor(format)) {
    if (data->hasFormat(type)) return true;
  }
  return false;
}

std::optional<TClipboardData> TQtClipboard::GetData(TClipboardFormat format) const {
  const QMimeData* data = Current();
  if (data == nullptr) return std::nullopt;
  // Stored bytes are tried before the image, so a BMP file set through SetData comes back as it
  // was, without a conversion.
  for (const QString& type : MimeTypesFor(format)) {
    if (data->hasFormat(type)) return FromByteArray(data->data(type));
  }
  if (format == CF_BITMAP && data->hasImage()) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    // Image data can be announced and still not convert to a QImage; that counts as having no
    // data.
    if (image.isNull()) return std::nullopt;
    TMemoryStream stream;
    QImageToBitmap(image)->SaveToStream(stream);
    return stream.TakeBytes();
  }
  return std::nullopt;
}

}  // namespace tolvo

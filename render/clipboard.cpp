/*
 * Moves GIF images and bitmaps to and from a TClipboard as whole file bytes, and keeps the
 * process-wide table of named clipboard formats. Copying and pasting each run inside one
 * TClipboardTransfer, which opens the clipboard on construction and closes it on every way out. In
 * between, the graphic's dynamic type picks the conversion, and memory streams turn pictures into
 * bytes and back. A GIF image is stored in two steps: its file goes straight to the clipboard,
 * while its bitmap comes back through the reference parameters for CopyToClipboard to add.
 */
#include "render/clipboard.h"

#include <mutex>

#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "render/frame_render.h"
#include "render/registration.h"
#include "render/render_errors.h"

namespace tolvo {

namespace {

// Identifiers end at 0xFFFF, which leaves room for 0x10000 - 0xC000 = 16384 names.
constexpr TClipboardFormat kFirstNamedFormat = 0xC000;

// Names are only ever appended: removing or reordering one would change identifiers already handed
// out.
struct TFormatNames {
  std::mutex Lock;
  std::vector<std::string> Names;  // Names[i] has the identifier kFirstNamedFormat + i
};

// The table is built on the first call, so a registration made during static initialization finds
// it ready.
TFormatNames& FormatNames() {
  static TFormatNames names;
  return names;
}

// Folds only A to Z, whatever the locale: "GIF Image" equals "gif image", while bytes outside
// ASCII must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Search and append share one lock, so two threads registering the same new name cannot both add
// it.
TClipboardFormat RegisterClipboardFormatName(std::string_view name) {
  TFormatNames& names = FormatNames();
  std::lock_guard lock(names.Lock);
  for (std::size_t i = 0; i < names.Names.size(); ++i) {
    if (SameName(names.Names[i], name)) {
      return static_cast<TClipboardFormat>(kFirstNamedFormat + i);
    }
  }
  if (names.Names.size() >= 0x10000u - kFirstNamedFormat) {
    RaiseRenderError<EOutOfResources>(render_msg::OutOfSystemResources);
  }
  names.Names.emplace_back(name);
  return static_cast<TClipboardFormat>(kFirstNamedFormat + names.Names.size() - 1);
}

// Returns a copy, because a later registration may reallocate the vector once the lock is
// released.
std::string ClipboardFormatName(TClipboardFormat format) {
  TFormatNames& names = FormatNames();
  std::lock_guard lock(names.Lock);
  if (format < kFirstNamedFormat) return {};
  const auto index = static_cast<std::size_t>(format - kFirstNamedFormat);
  return index < names.Names.size() ? names.Names[index] : std::string();
}

// If Open raises, the object was never constructed and its destructor does not run, so a clipboard
// that failed to open is not closed.
TClipboardTransfer::TClipboardTransfer(TClipboard& clipboard) : FClipboard(&clipboard) {
  FClipboard->Open();
}

TClipboardTransfer::~TClipboardTransfer() {
  try {
    Close();
  } catch (...) {
    // Reported by an explicit Close; an unwinding transfer has its own error to pass on.
  }
}

void TClipboardTransfer::Close() {
  TClipboard* clipboard = FClipboard;
  // Cleared before the call, so that a Close that raises is not repeated by the destructor, and a
  // second Close does nothing.
  FClipboard = nullptr;
  if (clipboard != nullptr) clipboard->Close();
}

void BitmapSaveToClipboardFormat(TBitmap& bitmap, TClipboardFormat& format, TClipboardData& data,
                                 HPALETTE& palette) {
  if (bitmap.Empty()) return;
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  data = stream.TakeBytes();
  format = CF_BITMAP;
  palette = bitmap.GetPalette();
}

void BitmapLoadFromClipboardFormat(TBitmap& bitmap, TClipboardFormat format,
                                   const TClipboardData& data, HPALETTE) {
  // The BMP data carries its own color table, so the palette adds nothing.
  if (format != CF_BITMAP)
    RaiseRenderError<EInvalidGraphic>(render_msg::UnsupportedClipboardFormat);
  TBytesStream stream(data);
  bitmap.LoadFromStream(stream);
}

void SaveToClipboardFormat(TGIFImage& image, TClipboard& clipboard, TClipboardFormat& format,
                           TClipboardData& data, HPALETTE& palette) {
  if (image.Images().Count() == 0) return;
  if (TBitmap* screen = ScreenBitmap(image))
    BitmapSaveToClipboardFormat(*screen, format, data, palette);
  TMemoryStream stream;
  image.SaveToStream(stream);
  // The stream's block is handed over as it is: there is no second allocation that could
  // fail here. A refused block is freed with the vector.
  if (!clipboard.SetData(GIFClipboardFormat, stream.TakeBytes())) {
    RaiseRenderError(render_msg::FailedToStoreOnClipboard);
  }
}

void LoadFromClipboardFormat(TGIFImage& image, TClipboard& clipboard, TClipboardFormat format,
                             const TClipboardData* data, HPALETTE palette) {
  // Lives to the end of the function because data may point into it.
  std::optional<TClipboardData> fetched;
  if (data == nullptr) {
    fetched = clipboard.GetData(format);
    if (fetched) data = &*fetched;
  }
  if (data != nullptr && GIFClipboardFormat != 0 && format == GIFClipboardFormat) {
    TBytesStream stream(*data);
    image.LoadFromStream(stream);
    return;
  }
  if (data != nullptr && format == CF_BITMAP) {
    TBitmap bitmap;
    BitmapLoadFromClipboardFormat(bitmap, format, *data, palette);
    image.Assign(&bitmap);
    return;
  }
  // Also reached when the clipboard held nothing in the requested format, since data is then still
  // null.
  RaiseRenderError(render_msg::UnsupportedClipboardFormat);
}

void CopyToClipboard(TClipboard& clipboard, TGraphic& graphic) {
  TClipboardTransfer transfer(clipboard);
  clipboard.Clear();
  TClipboardFormat format = 0;
  TClipboardData data;
  HPALETTE palette;
  if (auto* image = dynamic_cast<TGIFImage*>(&graphic)) {
    SaveToClipboardFormat(*image, clipboard, format, data, palette);
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(&graphic)) {
    BitmapSaveToClipboardFormat(*bitmap, format, data, palette);
  } else {
    RaiseRenderError<EInvalidGraphic>(render_msg::UnsupportedClipboardFormat);
  }
  // A format still 0 means there is no bitmap to add, as for an empty bitmap or an image without
  // frames; the clipboard then stays emptied.
  if (format != 0 && !clipboard.SetData(format, std::move(data))) {
    RaiseRenderError<Exception>(render_msg::ClipboardRefusedBitmap);
  }
  transfer.Close();
}

std::unique_ptr<TGraphic> PasteFromClipboard(TClipboard& clipboard) {
  TClipboardTransfer transfer(clipboard);
  for (const TClipboardFormat format : {GIFClipboardFormat, CF_BITMAP}) {
    if (format == 0 || !clipboard.HasFormat(format)) continue;
    // The class registered for the format decides what is created, so the branches below test the
    // object and not the format.
    const TGraphicClass* graphicClass = TPicture::ClassForClipboardFormat(format);
    if (graphicClass == nullptr) continue;
    std::unique_ptr<TGraphic> graphic = graphicClass->Create();
    if (auto* image = dynamic_cast<TGIFImage*>(graphic.get())) {
      LoadFromClipboardFormat(*image, clipboard, format, nullptr, nullptr);
    } else if (auto* bitmap = dynamic_cast<TBitmap*>(graphic.get())) {
      const std::optional<TClipboardData> data = clipboard.GetData(format);
      // The data may be missing despite HasFormat; the next format is tried then, whereas the GIF
      // branch raises.
      if (!data) continue;
      BitmapLoadFromClipboardFormat(*bitmap, format, *data, nullptr);
    } else {
      continue;
    }
    // Closed explicitly so that a failure reaches the caller; the destructor would swallow it.
    transfer.Close();
    return graphic;
  }
  transfer.Close();
  return nullptr;
}

}  // namespace tolvo

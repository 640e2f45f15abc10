// Pictures on the system clipboard. The codec sees the clipboard only through TClipboard,
// which the window layer implements over the desktop's clipboard (and tests over a map).
// Every clipboard format carries bytes: the registered "GIF Image" format the bytes of a GIF
// file, CF_BITMAP the bytes of a BMP file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/picture.h"

namespace tolvo {

using TClipboardData = std::vector<std::uint8_t>;

// Process-wide names for clipboard formats. Names get identifiers from 0xC000 on, as the
// system hands them out; the same name (compared without regard to ASCII case) always gets
// the same identifier. Raises EOutOfResources when the identifiers run out.
TClipboardFormat RegisterClipboardFormatName(std::string_view name);
// The name registered for an identifier, "" for CF_BITMAP and unknown ones.
std::string ClipboardFormatName(TClipboardFormat format);

class TClipboard {
 public:
  virtual ~TClipboard() = default;

  // Open takes the clipboard for a transfer; Close ends it, and after Clear and SetData it
  // publishes what was set. A failure raises Exception and leaves the clipboard closed.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Empties the clipboard for new content. Only while open.
  virtual void Clear() = 0;
  // Adds data in a format; false when the system refuses it (nothing was added).
  [[nodiscard]] virtual bool SetData(TClipboardFormat format, TClipboardData data) = 0;
  virtual bool HasFormat(TClipboardFormat format) const = 0;
  // The data of a format, or none when the clipboard has none in that format.
  virtual std::optional<TClipboardData> GetData(TClipboardFormat format) const = 0;
};

// Open and Close of one transfer, Close also when an exception passes.
class TClipboardTransfer {
 public:
  explicit TClipboardTransfer(TClipboard& clipboard);
  ~TClipboardTransfer();
  TClipboardTransfer(const TClipboardTransfer&) = delete;
  TClipboardTransfer& operator=(const TClipboardTransfer&) = delete;
  // Closes now and reports a failure, which the destructor would have to swallow.
  void Close();

 private:
  TClipboard* FClipboard;
};

// The bitmap class's clipboard representation: CF_BITMAP with the bitmap's BMP file and
// its palette. An empty bitmap leaves the results as they were.
void BitmapSaveToClipboardFormat(TBitmap& bitmap, TClipboardFormat& format, TClipboardData& data,
                                 HPALETTE& palette);
// Reads CF_BITMAP data (a BMP file). Another format raises EInvalidGraphic
// "Unsupported clipboard format"; damaged data raises as TBitmap::LoadFromStream does.
void BitmapLoadFromClipboardFormat(TBitmap& bitmap, TClipboardFormat format,
                                   const TClipboardData& data, HPALETTE palette);

// A GIF image's clipboard representation. Saving puts the GIF file on the open clipboard and
// returns the screen bitmap's representation for the caller to add (nothing for an image
// without frames; "Failed to store GIF on clipboard" when the clipboard refuses the file);
// loading takes the GIF format or a bitmap, fetching the data when none is given, and
// raises "Unsupported clipboard format" for anything else.
void SaveToClipboardFormat(TGIFImage& image, TClipboard& clipboard, TClipboardFormat& format,
                           TClipboardData& data, HPALETTE& palette);
void LoadFromClipboardFormat(TGIFImage& image, TClipboard& clipboard, TClipboardFormat format,
                             const TClipboardData* data, HPALETTE palette);

// Puts a graphic on the clipboard in one transfer: it is emptied, then the graphic's
// formats are set (for a GIF image the GIF data and its bitmap, for a bitmap its bitmap).
// Other graphics raise EInvalidGraphic "Unsupported clipboard format". Errors pass on;
// the clipboard is closed in any case.
void CopyToClipboard(TClipboard& clipboard, TGraphic& graphic);
// A new graphic made from the first format the clipboard offers among the registered
// ones, the GIF format before the bitmap format; none when it offers neither.
std::unique_ptr<TGraphic> PasteFromClipboard(TClipboard& clipboard);

}  // namespace tolvo

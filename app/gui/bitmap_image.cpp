/*
 * Converts pixels between the codec's TBitmap and Qt's QImage. BitmapToQImage decodes each row by
 * the bitmap's depth, through the color table for 1, 4 and 8 bits and directly for deeper formats;
 * QImageToBitmap flattens the image first and then writes 24-bit rows. Both fetch every row by its
 * scan-line pointer, so the two sides may pad their rows differently.
 */
#include "app/gui/bitmap_image.h"

#include <QColor>
#include <QPainter>
#include <cstdint>
#include <vector>

namespace tolvo {

namespace {

QRgb EntryToRgb(const TPaletteEntry& entry) {
  return qRgb(entry.peRed, entry.peGreen, entry.peBlue);
}

// A 5- or 6-bit channel scaled to 8 bits, rounded to nearest.
int Scale(std::uint32_t value, std::uint32_t maxValue) {
  // Adding half the divisor before dividing rounds to nearest: 16 of 31 gives (8160 + 31) / 62 =
  // 132, where 16 * 255 / 31 is 131.6.
  return static_cast<int>((value * 510 + maxValue) / (2 * maxValue));
}

}  // namespace

QImage BitmapToQImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return {};

  const TPixelFormat format = bitmap.PixelFormat();
  const int bits = PixelFormatBits(format);
  std::vector<QRgb> table;
  for (const TPaletteEntry& entry : bitmap.ColorTable()) table.push_back(EntryToRgb(entry));
  // An index beyond a short table shows black, as the bitmap class reads it.
  const auto lookup = [&table](std::uint32_t index) {
    return index < table.size() ? table[index] : qRgb(0, 0, 0);
  };

  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      switch (bits) {
        case 1:
          // The leftmost pixel is the top bit: x = 10 reads bit 5 of row[1].
          out[x] = lookup((row[x / 8] >> (7 - x % 8)) & 1u);
          break;
        case 4:
          // Two pixels share a byte, the even one in the high half.
          out[x] = lookup(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu);
          break;
        case 8:
          out[x] = lookup(row[x]);
          break;
        case 16: {
          // Words are stored low byte first.
          const std::uint32_t word = row[2 * x] | (std::uint32_t{row[2 * x + 1]} << 8);
          if (format == TPixelFormat::pf15bit) {
            out[x] = qRgb(Scale((word >> 10) & 31u, 31), Scale((word >> 5) & 31u, 31),
                          Scale(word & 31u, 31));
          } else {
            out[x] =
                qRgb(Scale(word >> 11, 31), Scale((word >> 5) & 63u, 63), Scale(word & 31u, 31));
          }
          break;
        }
        case 24:
          out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
          break;
        default:
          // Four bytes a pixel in blue, green, red order; the fourth is ignored, as the target is
          // opaque.
          out[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
          break;
      }
    }
  }
  return image;
}

std::unique_ptr<TBitmap> QImageToBitmap(const QImage& image) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  if (image.isNull()) return bitmap;

  QImage flat(image.size(), QImage::Format_RGB32);
  // A new QImage is uninitialized, and white is what translucent pixels blend with.
  flat.fill(Qt::white);
  {
    // The block ends the painter before the pixels are read.
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
  }
  bitmap->SetSize(flat.width(), flat.height());
  for (int y = 0; y < flat.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(flat.constScanLine(y));
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < flat.width(); ++x) {
      row[3 * x] = static_cast<std::uint8_t>(qBlue(in[x]));
      row[3 * x + 1] = static_cast<std::uint8_t>(qGreen(in[x]));
      row[3 * x + 2] = static_cast<std::uint8_t>(qRed(in[x]));
    }
  }
  return bitmap;
}

}  // namespace tolvo

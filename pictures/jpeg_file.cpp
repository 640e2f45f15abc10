// JPEG through libjpeg. Its errors jump back to the setjmp of the call that started the
// work, so that call keeps only plain values alive across it; the picture lives in the
// caller and exceptions never cross the library.
// jpeglib.h needs size_t and FILE declared first, and jerror.h the types of jpeglib.h.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pictures/picture_errors.h"
#include "pictures/picture_libraries.h"
#include "pictures/picture_files.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

namespace {

struct TJpegErrors {
  jpeg_error_mgr Manager{};
  std::jmp_buf Jump{};
  char Text[JMSG_LENGTH_MAX] = {};
};

void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<TJpegErrors*>(info->err);
  if (errors->Text[0] == '\0') errors->Manager.format_message(info, errors->Text);
  std::longjmp(errors->Jump, 1);
}

// Warnings are the library's way of saying the data is damaged but it carries on (data
// that ends early is filled with grey); a picture read from such data is not the file's,
// so all but a few harmless ones stop the read.
void OnMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  const int code = info->err->msg_code;
  if (code == JWRN_EXTRANEOUS_DATA || code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR ||
      code == JWRN_BOGUS_PROGRESSION || code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_ICC)
    return;
  OnError(info);
}

// Owns the decompressor.
class TDecompressor {
 public:
  explicit TDecompressor(TJpegErrors& errors) {
    FInfo.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = OnError;
    errors.Manager.emit_message = OnMessage;
  }
  ~TDecompressor() {
    if (FCreated) jpeg_destroy_decompress(&FInfo);
  }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;
  jpeg_decompress_struct& Info() { return FInfo; }
  void SetCreated() { FCreated = true; }

 private:
  jpeg_decompress_struct FInfo{};
  bool FCreated = false;
};

bool ReadHeader(TDecompressor& decompressor, TJpegErrors& errors,
                std::span<const std::uint8_t> bytes) {
  if (setjmp(errors.Jump)) return false;
  jpeg_decompress_struct& info = decompressor.Info();
  jpeg_create_decompress(&info);
  decompressor.SetCreated();
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // The metadata block, for the orientation a camera recorded.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  // CMYK and YCCK come as CMYK; everything else as RGB.
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    info.out_color_space = JCS_CMYK;
  } else {
    info.out_color_space = JCS_EXT_RGBA;
  }
  jpeg_calc_output_dimensions(&info);
  return true;
}

bool ReadRows(TDecompressor& decompressor, TJpegErrors& errors, std::uint8_t* pixels) {
  if (setjmp(errors.Jump)) return false;
  jpeg_decompress_struct& info = decompressor.Info();
  jpeg_start_decompress(&info);
  const std::size_t rowBytes = std::size_t{info.output_width} * 4;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + info.output_scanline * rowBytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

// The orientation tag (1-8) of the first metadata block of the file, 1 when there is none
// or it cannot be read: a TIFF header ("II" or "MM"), then the first folder of entries of 12
// bytes each, where tag 0x0112 holds the value as a 16-bit number.
int ExifOrientation(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 6 + 8 ||
        std::memcmp(marker->data, "Exif\0\0", 6) != 0)
      continue;
    const std::uint8_t* tiff = marker->data + 6;
    const std::size_t size = marker->data_length - 6;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
    const auto read = [&](std::size_t at, int bytes) -> std::uint32_t {
      std::uint32_t value = 0;
      for (int i = 0; i < bytes; ++i) {
        const std::uint32_t byte = tiff[at + static_cast<std::size_t>(i)];
        value |= big ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
      }
      return value;
    };
    if (read(2, 2) != 42) return 1;
    const std::size_t folder = read(4, 4);
    if (folder > size - 2) return 1;
    const std::size_t entries = read(folder, 2);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t at = folder + 2 + i * 12;
      if (at + 12 > size) return 1;
      if (read(at, 2) != 0x0112) continue;
      // SHORT, one value, stored in the first two bytes of the value field.
      if (read(at + 2, 2) != 3 || read(at + 4, 4) != 1) return 1;
      const std::uint32_t orientation = read(at + 8, 2);
      return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
    }
    return 1;
  }
  return 1;
}

// Orientations 5 to 8 turn the picture a quarter, swapping its width and height.
bool SwapsSides(int orientation) { return orientation >= 5; }

// The pixels as the camera meant them to be seen: mirrored and turned as the orientation
// tag says (2 mirrored, 3 half a turn, 4 upside down, 5 transposed, 6 a quarter turn
// clockwise, 7 transversed, 8 a quarter turn counter-clockwise).
void ApplyOrientation(TRgbaPicture& picture, int orientation) {
  if (orientation <= 1) return;
  const int w = picture.Width;
  const int h = picture.Height;
  const int outWidth = SwapsSides(orientation) ? h : w;
  const int outHeight = SwapsSides(orientation) ? w : h;
  std::vector<std::uint8_t> turned(picture.Rgba.size());
  for (int y = 0; y < outHeight; ++y) {
    for (int x = 0; x < outWidth; ++x) {
      int sx = x;
      int sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      std::memcpy(&turned[(std::size_t(y) * std::size_t(outWidth) + std::size_t(x)) * 4],
                  &picture.Rgba[(std::size_t(sy) * std::size_t(w) + std::size_t(sx)) * 4], 4);
    }
  }
  picture.Rgba = std::move(turned);
  picture.Width = outWidth;
  picture.Height = outHeight;
}

}  // namespace

TPictureSize DecodeJpegSize(std::span<const std::uint8_t> bytes) {
  RequireJpegLibrary();
  TJpegErrors errors;
  TDecompressor decompressor(errors);
  if (!ReadHeader(decompressor, errors, bytes))
    RaisePlatformError<EInvalidGraphic>(picture_msg::DamagedJpeg, {errors.Text});
  const int width = static_cast<int>(decompressor.Info().output_width);
  const int height = static_cast<int>(decompressor.Info().output_height);
  if (SwapsSides(ExifOrientation(decompressor.Info()))) return {height, width};
  return {width, height};
}

TRgbaPicture DecodeJpeg(std::span<const std::uint8_t> bytes) {
  RequireJpegLibrary();
  TJpegErrors errors;
  TDecompressor decompressor(errors);
  if (!ReadHeader(decompressor, errors, bytes))
    RaisePlatformError<EInvalidGraphic>(picture_msg::DamagedJpeg, {errors.Text});
  const jpeg_decompress_struct& info = decompressor.Info();
  if (std::int64_t{info.output_width} * info.output_height > kMaxPicturePixels) {
    RaisePlatformError<EInvalidGraphic>(
        picture_msg::PictureTooLarge,
        {std::to_string(info.output_width), std::to_string(info.output_height)});
  }
  // Read before decoding: the saved metadata is freed when decoding finishes.
  const int orientation = ExifOrientation(info);
  TRgbaPicture picture;
  picture.Width = static_cast<int>(info.output_width);
  picture.Height = static_cast<int>(info.output_height);
  picture.Rgba.resize(std::size_t{info.output_width} * info.output_height * 4);
  if (!ReadRows(decompressor, errors, picture.Rgba.data()))
    RaisePlatformError<EInvalidGraphic>(picture_msg::DamagedJpeg, {errors.Text});
  if (info.out_color_space == JCS_CMYK) {
    // Adobe's files store CMYK inverted (0 = full ink), which is what the library passes on
    // for them; others store it plainly.
    const bool inverted = info.saw_Adobe_marker != 0;
    for (std::size_t i = 0; i < picture.Rgba.size(); i += 4) {
      std::uint8_t* p = &picture.Rgba[i];
      const int k = inverted ? p[3] : 255 - p[3];
      for (int c = 0; c < 3; ++c) {
        const int ink = inverted ? p[c] : 255 - p[c];
        p[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
      p[3] = 0xFF;
    }
  }
  ApplyOrientation(picture, orientation);
  return picture;
}

}  // namespace tolvo

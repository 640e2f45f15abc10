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

#include "pictures/picture_errors.h"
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

}  // namespace

TPictureSize DecodeJpegSize(std::span<const std::uint8_t> bytes) {
  TJpegErrors errors;
  TDecompressor decompressor(errors);
  if (!ReadHeader(decompressor, errors, bytes))
    RaisePlatformError<EInvalidGraphic>(picture_msg::DamagedJpeg, {errors.Text});
  return {static_cast<int>(decompressor.Info().output_width),
          static_cast<int>(decompressor.Info().output_height)};
}

TRgbaPicture DecodeJpeg(std::span<const std::uint8_t> bytes) {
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
  return picture;
}

}  // namespace tolvo

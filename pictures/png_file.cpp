// PNG through libpng. libpng reports errors by jumping back to the setjmp of the call that
// started the work, so each such call keeps only plain values alive across it and the C++
// objects (the picture, the output) live in its caller; exceptions never cross libpng.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "pictures/picture_errors.h"
#include "pictures/picture_libraries.h"
#include "pictures/picture_files.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

namespace {

// What the callbacks share with the calls: the input, the output and the first error text.
struct TPngContext {
  std::span<const std::uint8_t> Input;
  // ReadBytes keeps this at or below Input.size(), so the subtraction that gives the bytes left
  // cannot wrap.
  std::size_t Position = 0;
  std::vector<std::uint8_t>* Output = nullptr;
  // A fixed array rather than a string, so a callback can record its reason without allocating
  // just before it jumps. Longer texts are cut to 199 characters.
  char Error[200] = {};
};

TPngContext& ContextOf(png_structp png) {
  return *static_cast<TPngContext*>(png_get_error_ptr(png));
}

// libpng requires that its error handler never return, so this ends in a jump to the setjmp armed
// last, which makes that function return false. The text stays in the context for the caller to
// raise.
void OnError(png_structp png, png_const_charp message) {
  TPngContext& context = ContextOf(png);
  if (context.Error[0] == '\0')
    std::snprintf(context.Error, sizeof context.Error, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, an unknown profile) do not stop a read.
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
  TPngContext& context = *static_cast<TPngContext*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to Position, so a huge length cannot overflow. At
  // position 96 of 100 bytes, a request for 8 exceeds the 4 left and fails without copying
  // anything.
  if (length > context.Input.size() - context.Position) {
    std::snprintf(context.Error, sizeof context.Error, "%s",
                  std::string(picture_msg::PngDataEndsEarly).c_str());
    png_longjmp(png, 1);
  }
  std::memcpy(data, context.Input.data() + context.Position, length);
  context.Position += length;
}

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  TPngContext& context = *static_cast<TPngContext*>(png_get_io_ptr(png));
  // Growing the output may throw, which must not cross libpng: it becomes an error jump.
  try {
    context.Output->insert(context.Output->end(), data, data + length);
  } catch (...) {
    std::snprintf(context.Error, sizeof context.Error, "out of memory");
    png_longjmp(png, 1);
  }
}

// There is nothing to flush into a vector, but the function must exist: given null, libpng would
// use its stdio flush and treat the io pointer as a FILE*.
void FlushBytes(png_structp) {}

// The header, with the transformations to 8-bit RGBA (or 8-bit indices for a paletted file
// without transparency) set up. Returns false after an error jump.
struct THeader {
  png_uint_32 Width = 0;
  png_uint_32 Height = 0;
  // True only for a palette without tRNS; it decides whether DecodePng lays rows out with one byte
  // per pixel or four.
  bool Paletted = false;
  bool Interlaced = false;
};

bool ReadHeader(png_structp png, png_infop info, THeader& header) {
  // Each function that works through libpng arms its own jump, because a target left by an earlier
  // one would lie in a frame that has already returned.
  if (setjmp(png_jmpbuf(png))) return false;
  // Lifts libpng's own limits on each side before the header is read, leaving the size check to
  // DecodePng. Both sides still fit an int.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  header.Width = png_get_image_width(png, info);
  header.Height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  header.Paletted = colorType == PNG_COLOR_TYPE_PALETTE && !transparent;
  header.Interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  if (header.Paletted) {
    // Spreads packed indices to one byte each, as DecodePng's row size expects: the 2-bit byte
    // 0x1B becomes 0, 1, 2, 3.
    if (bitDepth < 8) png_set_packing(png);
  } else {
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Scales as well as widens: a 2-bit gray of 2 becomes 170, and 3 becomes 255.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparent) png_set_tRNS_to_alpha(png);
    // Keeps the high byte of each sample, so 0x12FF becomes 0x12.
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_gray_to_rgb(png);
    // Adds an opaque alpha only where the pixels have none by now, so every file on this branch
    // ends with four bytes per pixel.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  // Has to precede png_read_update_info, which settles the transformations; png_read_image then
  // makes all the passes over the same rows.
  if (header.Interlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // Reads on to the end of the file's chunks, so data cut off after the last row is still reported
  // as damaged.
  png_read_end(png, info);
  return true;
}

// Copies the colors out because libpng's array belongs to the info structure and goes with it. No
// libpng call follows png_get_PLTE, so no jump can interrupt the work on the vector. Without a
// palette the table is left empty.
bool ReadPalette(png_structp png, png_infop info, std::vector<TPaletteEntry>& table) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_colorp colors = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colors, &count) == 0) count = 0;
  table.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    table[static_cast<std::size_t>(i)] = {colors[i].red, colors[i].green, colors[i].blue, 0};
  return true;
}

// Owns libpng's read or write structures.
class TPngStructs {
 public:
  // libpng keeps the address of the context for its callbacks, so the context must outlive this
  // object; callers declare it first.
  TPngStructs(bool write, TPngContext& context) : FWrite(write) {
    FPng = write ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning)
                 : png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (FPng != nullptr) FInfo = png_create_info_struct(FPng);
    if (FPng == nullptr || FInfo == nullptr) {
      // The destructor does not run when a constructor throws, so whatever was created is released
      // here.
      Destroy();
      RaisePlatformError<EOutOfMemory>(platform_msg::OutOfSystemResources);
    }
  }
  ~TPngStructs() { Destroy(); }
  TPngStructs(const TPngStructs&) = delete;
  TPngStructs& operator=(const TPngStructs&) = delete;
  png_structp Png() const { return FPng; }
  png_infop Info() const { return FInfo; }

 private:
  // Does nothing once FPng is null, and copes with a missing info structure when only the first
  // creation succeeded.
  void Destroy() {
    if (FPng == nullptr) return;
    if (FWrite) {
      png_destroy_write_struct(&FPng, FInfo != nullptr ? &FInfo : nullptr);
    } else {
      png_destroy_read_struct(&FPng, FInfo != nullptr ? &FInfo : nullptr, nullptr);
    }
    FPng = nullptr;
    FInfo = nullptr;
  }

  bool FWrite;
  png_structp FPng = nullptr;
  png_infop FInfo = nullptr;
};

[[noreturn]] void RaiseDamaged(const TPngContext& context) {
  RaisePlatformError<EInvalidGraphic>(picture_msg::DamagedPng, {context.Error});
}

bool WriteImage(png_structp png, png_infop info, const TRgbaPicture& picture, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width),
               static_cast<png_uint_32>(picture.Height), 8,
               picture.HasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Makes libpng drop the fourth byte of each pixel: 10, 20, 30, 255 is written as 10, 20, 30. It
  // must follow png_write_info, since the filler setting depends on the color type written there.
  if (!picture.HasAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

// Reads the header, checks the size, then lets libpng fill the rows in place. Rgba is filled for
// every picture; a paletted one without transparency also gets Indices and Palette.
TRgbaPicture DecodePng(std::span<const std::uint8_t> bytes) {
  RequirePngLibrary();
  TPngContext context;
  context.Input = bytes;
  TPngStructs structs(false, context);
  png_set_read_fn(structs.Png(), &context, ReadBytes);

  THeader header;
  if (!ReadHeader(structs.Png(), structs.Info(), header)) RaiseDamaged(context);
  // Checked before any pixel memory is allocated. The product is taken in 64 bits, where two
  // 31-bit sides cannot overflow.
  if (std::int64_t{header.Width} * header.Height > kMaxPicturePixels) {
    RaisePlatformError<EInvalidGraphic>(
        picture_msg::PictureTooLarge,
        {std::to_string(header.Width), std::to_string(header.Height)});
  }
  TRgbaPicture picture;
  picture.Width = static_cast<int>(header.Width);
  picture.Height = static_cast<int>(header.Height);
  const std::size_t pixelCount = std::size_t{header.Width} * header.Height;
  std::vector<std::uint8_t>& target = header.Paletted ? picture.Indices : picture.Rgba;
  const std::size_t rowBytes = std::size_t{header.Width} * (header.Paletted ? 1 : 4);
  target.resize(pixelCount * (header.Paletted ? 1 : 4));
  std::vector<png_bytep> rows(header.Height);
  // The pointers lead into target, which must not be resized until the rows are read. A 3 by 2
  // RGBA picture has rows at offsets 0 and 12, a paletted one at 0 and 3.
  for (png_uint_32 y = 0; y < header.Height; ++y) rows[y] = target.data() + y * rowBytes;
  if (!ReadRows(structs.Png(), structs.Info(), rows.data())) RaiseDamaged(context);

  if (header.Paletted) {
    if (!ReadPalette(structs.Png(), structs.Info(), picture.Palette)) RaiseDamaged(context);
    // libpng checks the indices of a paletted file only against the bit depth.
    picture.Rgba.resize(pixelCount * 4);
    for (std::size_t i = 0; i < pixelCount; ++i) {
      const std::uint8_t index = picture.Indices[i];
      // A 2-bit file with three colors can still hold index 3, which would read past the palette.
      if (index >= picture.Palette.size()) {
        std::snprintf(context.Error, sizeof context.Error, "a pixel refers to a missing color");
        RaiseDamaged(context);
      }
      const TPaletteEntry& color = picture.Palette[index];
      picture.Rgba[i * 4] = color.peRed;
      picture.Rgba[i * 4 + 1] = color.peGreen;
      picture.Rgba[i * 4 + 2] = color.peBlue;
      picture.Rgba[i * 4 + 3] = 0xFF;
    }
  } else {
    // Looks at the alpha bytes only, at 3, 7, 11 and so on, so a file with an alpha channel that
    // is opaque throughout does not set HasAlpha.
    for (std::size_t i = 3; i < picture.Rgba.size(); i += 4) {
      if (picture.Rgba[i] != 0xFF) {
        picture.HasAlpha = true;
        break;
      }
    }
  }
  return picture;
}

// Works from Rgba alone, which must hold Width * Height * 4 bytes even without alpha; a paletted
// picture is therefore written as RGB, not with its palette.
std::vector<std::uint8_t> EncodePng(const TRgbaPicture& picture) {
  RequirePngLibrary();
  std::vector<std::uint8_t> output;
  TPngContext context;
  context.Output = &output;
  TPngStructs structs(true, context);
  png_set_write_fn(structs.Png(), &context, WriteBytes, FlushBytes);
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.Height));
  // libpng reads rows without writing them; RGB goes through its filler stripping.
  auto* pixels = const_cast<std::uint8_t*>(picture.Rgba.data());
  for (std::size_t y = 0; y < rows.size(); ++y)
    rows[y] = pixels + y * static_cast<std::size_t>(picture.Width) * 4;
  // After a failure the bytes gathered so far are discarded with output, and the recorded text
  // becomes the whole message.
  if (!WriteImage(structs.Png(), structs.Info(), picture, rows.data())) {
    RaisePlatformError<EInvalidGraphic>(std::string(context.Error));
  }
  return output;
}

}  // namespace tolvo

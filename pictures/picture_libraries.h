// libpng and libjpeg are loaded when a PNG or JPEG file is first read or written, not when a
// program starts: most runs of the converter and of tolvo-gif never touch them, and loading
// three libraries (with zlib) at every start costs more than the rest of the start-up.
//
// Included after <png.h> or <jpeglib.h> by the one file that uses each; the library's
// function names then call through the table loaded at run time, so that code reads as
// plain calls to the library. An entry point calls RequirePngLibrary() or
// RequireJpegLibrary() before it starts (outside any setjmp), which loads the library or
// raises EInvalidGraphic naming what is missing; the calls after it cannot fail to resolve.
#pragma once

namespace tolvo {

#ifdef PNG_H
#define TOLVO_PNG_FUNCTIONS(X)                                                            \
  X(png_create_info_struct) X(png_create_read_struct) X(png_create_write_struct)          \
  X(png_destroy_read_struct) X(png_destroy_write_struct) X(png_get_PLTE)                  \
  X(png_get_bit_depth) X(png_get_color_type) X(png_get_error_ptr) X(png_get_image_height) \
  X(png_get_image_width) X(png_get_interlace_type) X(png_get_io_ptr) X(png_get_valid)     \
  X(png_longjmp) X(png_read_end) X(png_read_image) X(png_read_info)                       \
  X(png_read_update_info) X(png_set_IHDR) X(png_set_add_alpha)                            \
  X(png_set_expand_gray_1_2_4_to_8) X(png_set_filler) X(png_set_gray_to_rgb)              \
  X(png_set_interlace_handling) X(png_set_longjmp_fn) X(png_set_packing)                  \
  X(png_set_palette_to_rgb) X(png_set_read_fn) X(png_set_strip_16)                        \
  X(png_set_tRNS_to_alpha) X(png_set_user_limits) X(png_set_write_fn) X(png_write_end)    \
  X(png_write_image) X(png_write_info)

struct TPngFunctions {
#define TOLVO_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
  TOLVO_PNG_FUNCTIONS(TOLVO_DECLARE_FUNCTION)
#undef TOLVO_DECLARE_FUNCTION
};

// Loads libpng the first time (thread-safe); raises EInvalidGraphic when it cannot.
const TPngFunctions& RequirePngLibrary();
// The loaded table; only after RequirePngLibrary() has returned.
const TPngFunctions& PngFunctions();

#ifndef TOLVO_PICTURE_LIBRARIES_LOADER
#define png_create_info_struct (::tolvo::PngFunctions().png_create_info_struct)
#define png_create_read_struct (::tolvo::PngFunctions().png_create_read_struct)
#define png_create_write_struct (::tolvo::PngFunctions().png_create_write_struct)
#define png_destroy_read_struct (::tolvo::PngFunctions().png_destroy_read_struct)
#define png_destroy_write_struct (::tolvo::PngFunctions().png_destroy_write_struct)
#define png_get_PLTE (::tolvo::PngFunctions().png_get_PLTE)
#define png_get_bit_depth (::tolvo::PngFunctions().png_get_bit_depth)
#define png_get_color_type (::tolvo::PngFunctions().png_get_color_type)
#define png_get_error_ptr (::tolvo::PngFunctions().png_get_error_ptr)
#define png_get_image_height (::tolvo::PngFunctions().png_get_image_height)
#define png_get_image_width (::tolvo::PngFunctions().png_get_image_width)
#define png_get_interlace_type (::tolvo::PngFunctions().png_get_interlace_type)
#define png_get_io_ptr (::tolvo::PngFunctions().png_get_io_ptr)
#define png_get_valid (::tolvo::PngFunctions().png_get_valid)
#define png_longjmp (::tolvo::PngFunctions().png_longjmp)
#define png_read_end (::tolvo::PngFunctions().png_read_end)
#define png_read_image (::tolvo::PngFunctions().png_read_image)
#define png_read_info (::tolvo::PngFunctions().png_read_info)
#define png_read_update_info (::tolvo::PngFunctions().png_read_update_info)
#define png_set_IHDR (::tolvo::PngFunctions().png_set_IHDR)
#define png_set_add_alpha (::tolvo::PngFunctions().png_set_add_alpha)
#define png_set_expand_gray_1_2_4_to_8 (::tolvo::PngFunctions().png_set_expand_gray_1_2_4_to_8)
#define png_set_filler (::tolvo::PngFunctions().png_set_filler)
#define png_set_gray_to_rgb (::tolvo::PngFunctions().png_set_gray_to_rgb)
#define png_set_interlace_handling (::tolvo::PngFunctions().png_set_interlace_handling)
#define png_set_longjmp_fn (::tolvo::PngFunctions().png_set_longjmp_fn)
#define png_set_packing (::tolvo::PngFunctions().png_set_packing)
#define png_set_palette_to_rgb (::tolvo::PngFunctions().png_set_palette_to_rgb)
#define png_set_read_fn (::tolvo::PngFunctions().png_set_read_fn)
#define png_set_strip_16 (::tolvo::PngFunctions().png_set_strip_16)
#define png_set_tRNS_to_alpha (::tolvo::PngFunctions().png_set_tRNS_to_alpha)
#define png_set_user_limits (::tolvo::PngFunctions().png_set_user_limits)
#define png_set_write_fn (::tolvo::PngFunctions().png_set_write_fn)
#define png_write_end (::tolvo::PngFunctions().png_write_end)
#define png_write_image (::tolvo::PngFunctions().png_write_image)
#define png_write_info (::tolvo::PngFunctions().png_write_info)
#endif  // TOLVO_PICTURE_LIBRARIES_LOADER
#endif  // PNG_H

#ifdef JPEG_LIB_VERSION
#define TOLVO_JPEG_FUNCTIONS(X)                                                          \
  X(jpeg_calc_output_dimensions) X(jpeg_CreateDecompress) X(jpeg_destroy_decompress)     \
  X(jpeg_finish_decompress) X(jpeg_mem_src) X(jpeg_read_header) X(jpeg_read_scanlines)   \
  X(jpeg_save_markers) X(jpeg_start_decompress) X(jpeg_std_error)

struct TJpegFunctions {
#define TOLVO_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
  TOLVO_JPEG_FUNCTIONS(TOLVO_DECLARE_FUNCTION)
#undef TOLVO_DECLARE_FUNCTION
};

const TJpegFunctions& RequireJpegLibrary();
const TJpegFunctions& JpegFunctions();

#ifndef TOLVO_PICTURE_LIBRARIES_LOADER
#define jpeg_calc_output_dimensions (::tolvo::JpegFunctions().jpeg_calc_output_dimensions)
#define jpeg_CreateDecompress (::tolvo::JpegFunctions().jpeg_CreateDecompress)
#define jpeg_destroy_decompress (::tolvo::JpegFunctions().jpeg_destroy_decompress)
#define jpeg_finish_decompress (::tolvo::JpegFunctions().jpeg_finish_decompress)
#define jpeg_mem_src (::tolvo::JpegFunctions().jpeg_mem_src)
#define jpeg_read_header (::tolvo::JpegFunctions().jpeg_read_header)
#define jpeg_read_scanlines (::tolvo::JpegFunctions().jpeg_read_scanlines)
#define jpeg_save_markers (::tolvo::JpegFunctions().jpeg_save_markers)
#define jpeg_start_decompress (::tolvo::JpegFunctions().jpeg_start_decompress)
#define jpeg_std_error (::tolvo::JpegFunctions().jpeg_std_error)
#endif  // TOLVO_PICTURE_LIBRARIES_LOADER
#endif  // JPEG_LIB_VERSION

}  // namespace tolvo

// The texts of the picture-file layer's errors; %s takes a value (FormatMessageText).
#pragma once

#include <string_view>

namespace tolvo {

namespace picture_msg {
inline constexpr std::string_view DamagedPng = "Damaged PNG file: %s";
inline constexpr std::string_view DamagedJpeg = "Damaged JPEG file: %s";
inline constexpr std::string_view PictureTooLarge = "The picture is too large (%s x %s)";
inline constexpr std::string_view FileIsEmpty = "The file is empty";
inline constexpr std::string_view UnknownContent =
    "Not a picture file that can be read (BMP, GIF, PNG or JPEG)";
inline constexpr std::string_view FormatNotRead =
    "This is a %s file; only BMP, GIF, PNG and JPEG files can be read";
inline constexpr std::string_view FormatNotWanted = "This is a %s file; %s";
inline constexpr std::string_view JpegOnly = "the JPEG data ends early";
inline constexpr std::string_view PngDataEndsEarly = "the data ends early";
// A PNG or JPEG file needs libpng or libjpeg, loaded when first used (%s: the loader's reason).
inline constexpr std::string_view LibraryMissing = "Cannot load the library for this picture: %s";
inline constexpr std::string_view GifHasNoFrames = "The GIF file holds no frames";
}  // namespace picture_msg

}  // namespace tolvo

// The window's logo as picture data: the class name "TGIFImage" after its length byte, then
// a 263 x 103 four-color GIF whose green (index 2) is transparent. tools/make_logo.py
// draws it and writes logo_data.cpp.
#pragma once

#include <cstdint>
#include <span>

namespace tolvo {

std::span<const std::uint8_t> LogoPictureData();

}  // namespace tolvo

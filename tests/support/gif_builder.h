// Writes GIF files for tests block by block, so a malformed file is a few lines:
//
//   auto bytes = GifBuilder()
//                    .Header().Screen(4, 4).GlobalTable(4)
//                    .Descriptor(0, 0, 4, 4).Pixels(2, std::vector<std::uint8_t>(16, 1))
//                    .Trailer().Bytes();
//
// Nothing is checked: every call appends exactly the bytes it describes.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

class GifBuilder {
 public:
  using Bytes_t = std::vector<std::uint8_t>;

  // Any bytes, as they are.
  GifBuilder& Raw(std::initializer_list<std::uint8_t> bytes);
  GifBuilder& Raw(std::span<const std::uint8_t> bytes);
  GifBuilder& Text(std::string_view text);

  // "GIF" and a version ("87a", "89a", or anything else).
  GifBuilder& Header(std::string_view version = "89a");
  // The logical screen descriptor.
  GifBuilder& Screen(std::uint16_t width, std::uint16_t height, std::uint8_t packed = 0,
                     std::uint8_t background = 0, std::uint8_t aspect = 0);
  // Header and screen with a global table of 2 << sizeField entries (gray ramp).
  GifBuilder& ScreenWithTable(std::uint16_t width, std::uint16_t height, int sizeField);
  // count entries 3 bytes each: entry i is (i, 2i, 3i) modulo 256 unless colors are given.
  GifBuilder& GlobalTable(int count);
  GifBuilder& Colors(std::initializer_list<std::array<std::uint8_t, 3>> colors);

  // 0x21 0xF9, the length byte and the five bytes after it.
  GifBuilder& GraphicControl(std::uint8_t flags, std::uint16_t delay = 0,
                             std::uint8_t transparent = 0, std::uint8_t length = 4,
                             std::uint8_t end = 0);
  // 0x21 0xFE, one sub-block per string, terminator.
  GifBuilder& Comment(std::initializer_list<std::string_view> lines);
  // 0x21 0x01, length 12, the 12 header bytes given, text sub-blocks, terminator.
  GifBuilder& PlainText(std::array<std::uint8_t, 12> header,
                        std::initializer_list<std::string_view> lines);
  // 0x21 0xFF, block length, signature (padded or cut to the length), sub-blocks, terminator.
  GifBuilder& Application(std::string_view signature, std::initializer_list<Bytes_t> subBlocks,
                          std::uint8_t blockLength = 11);
  // 0x21, label, then the sub-blocks and a terminator.
  GifBuilder& Extension(std::uint8_t label, std::initializer_list<Bytes_t> subBlocks);

  // The image descriptor (introducer 0x2C unless given).
  GifBuilder& Descriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                         std::uint16_t height, std::uint8_t flags = 0,
                         std::uint8_t introducer = 0x2C);
  // Data sub-blocks as given, then the terminator when terminate is set.
  GifBuilder& SubBlocks(std::initializer_list<Bytes_t> blocks, bool terminate = true);
  // The minimum code size byte, then codes packed LSB first with the widths a decoder
  // uses (growing as the string table fills, reset by the clear code), cut into
  // sub-blocks of 255 bytes and terminated.
  GifBuilder& Codes(int minCodeSize, std::initializer_list<int> codes);
  GifBuilder& Codes(int minCodeSize, const std::vector<int>& codes);
  // Image data that stores each pixel as its own code: a clear code, the pixels (in the
  // given order) with a clear code whenever the code width would grow, the end code.
  GifBuilder& Pixels(int minCodeSize, const std::vector<std::uint8_t>& pixels);
  GifBuilder& Trailer();

  const Bytes_t& Bytes() const { return FBytes; }

 private:
  Bytes_t FBytes;
};

// Packs codes the way Codes() does, without the code size byte and sub-blocks.
std::vector<std::uint8_t> PackLzwCodes(int minCodeSize, const std::vector<int>& codes);
// The pixels in interlaced storage order (rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...).
std::vector<std::uint8_t> InterlaceRows(const std::vector<std::uint8_t>& pixels, int width,
                                        int height);

}  // namespace tolvo

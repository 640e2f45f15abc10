/*
 * Assembles GIF byte streams for tests, well formed or deliberately broken. The block writers
 * append to one shared buffer and return the builder, so the order of the chained calls is the
 * order of the blocks in the file. Image data takes a longer path: pixels become LZW codes, the
 * codes are packed into bits, and the bits are cut into length-prefixed sub-blocks. Since lengths,
 * flags and order are not checked, a caller who wants a valid file must supply consistent values.
 */
#include "support/gif_builder.h"

#include <algorithm>

namespace tolvo {

GifBuilder& GifBuilder::Raw(std::initializer_list<std::uint8_t> bytes) {
  FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
  return *this;
}

GifBuilder& GifBuilder::Raw(std::span<const std::uint8_t> bytes) {
  FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
  return *this;
}

GifBuilder& GifBuilder::Text(std::string_view text) {
  for (char c : text) FBytes.push_back(static_cast<std::uint8_t>(c));
  return *this;
}

GifBuilder& GifBuilder::Header(std::string_view version) { return Text("GIF").Text(version); }

GifBuilder& GifBuilder::Screen(std::uint16_t width, std::uint16_t height, std::uint8_t packed,
                               std::uint8_t background, std::uint8_t aspect) {
  // GIF stores 16-bit numbers low byte first: a width of 300 (0x012C) is written as 2C 01.
  return Raw({static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
              static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), packed,
              background, aspect});
}

GifBuilder& GifBuilder::ScreenWithTable(std::uint16_t width, std::uint16_t height, int sizeField) {
  // 0x80 marks a global table as present; sizeField goes into both the color resolution bits and
  // the table size bits. A sizeField of 1 gives 0x91 and 2 << 1 = 4 entries, and must stay within
  // 0 to 7 to fit its three bits.
  Header().Screen(width, height, static_cast<std::uint8_t>(0x80 | (sizeField << 4) | sizeField));
  return GlobalTable(2 << sizeField);
}

GifBuilder& GifBuilder::GlobalTable(int count) {
  for (int i = 0; i < count; ++i) {
    // The casts wrap each component: entry 100 is (100, 200, 44), as 300 - 256 = 44.
    Raw({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
         static_cast<std::uint8_t>(3 * i)});
  }
  return *this;
}

GifBuilder& GifBuilder::Colors(std::initializer_list<std::array<std::uint8_t, 3>> colors) {
  for (const auto& color : colors) Raw(color);
  return *this;
}

GifBuilder& GifBuilder::GraphicControl(std::uint8_t flags, std::uint16_t delay,
                                       std::uint8_t transparent, std::uint8_t length,
                                       std::uint8_t end) {
  // The length byte is written as given but does not change how many bytes follow, so a length
  // other than 4 contradicts the block's real size.
  return Raw({0x21, 0xF9, length, flags, static_cast<std::uint8_t>(delay),
              static_cast<std::uint8_t>(delay >> 8), transparent, end});
}

GifBuilder& GifBuilder::Comment(std::initializer_list<std::string_view> lines) {
  Raw({0x21, 0xFE});
  for (std::string_view line : lines) {
    // The length is one byte, so a line should have 1 to 255 characters. An empty line, or one of
    // 256, writes 0, which a reader takes for the end of the comment.
    FBytes.push_back(static_cast<std::uint8_t>(line.size()));
    Text(line);
  }
  return Raw({0x00});
}

GifBuilder& GifBuilder::PlainText(std::array<std::uint8_t, 12> header,
                                  std::initializer_list<std::string_view> lines) {
  Raw({0x21, 0x01, 12}).Raw(header);
  for (std::string_view line : lines) {
    FBytes.push_back(static_cast<std::uint8_t>(line.size()));
    Text(line);
  }
  return Raw({0x00});
}

GifBuilder& GifBuilder::Application(std::string_view signature,
                                    std::initializer_list<Bytes_t> subBlocks,
                                    std::uint8_t blockLength) {
  Raw({0x21, 0xFF, blockLength});
  // With a blockLength of 11, a three-letter signature is followed by eight zero bytes, and a
  // longer signature loses everything after its eleventh character.
  for (int i = 0; i < blockLength; ++i) {
    FBytes.push_back(static_cast<std::size_t>(i) < signature.size()
                         ? static_cast<std::uint8_t>(signature[static_cast<std::size_t>(i)])
                         : 0);
  }
  return SubBlocks(subBlocks);
}

GifBuilder& GifBuilder::Extension(std::uint8_t label, std::initializer_list<Bytes_t> subBlocks) {
  Raw({0x21, label});
  return SubBlocks(subBlocks);
}

GifBuilder& GifBuilder::Descriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                                   std::uint16_t height, std::uint8_t flags,
                                   std::uint8_t introducer) {
  return Raw({introducer, static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(left >> 8),
              static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(top >> 8),
              static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
              static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), flags});
}

GifBuilder& GifBuilder::SubBlocks(std::initializer_list<Bytes_t> blocks, bool terminate) {
  for (const Bytes_t& block : blocks) {
    FBytes.push_back(static_cast<std::uint8_t>(block.size()));
    Raw(block);
  }
  // Leaving the terminator out lets a test end the data early or continue the chain with further
  // calls.
  if (terminate) FBytes.push_back(0);
  return *this;
}

// Tracks only how full a decoder's string table would be, not its strings, because the fill level
// alone decides the width of the next code.
std::vector<std::uint8_t> PackLzwCodes(int minCodeSize, const std::vector<int>& codes) {
  const int clear = 1 << minCodeSize;
  int width = minCodeSize + 1;
  // The codes clear and clear + 1 (end) are reserved, so entries start at clear + 2. For
  // minCodeSize 2 that means clear 4, end 5, first entry 6, and 3-bit codes until slot 8 is
  // reached.
  int nextFree = clear + 2;
  int limit = 2 * clear;
  bool firstAfterClear = true;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (int code : codes) {
    // Codes join above the bits still waiting, at most seven, and whole bytes leave from the
    // bottom. A code too large for the current width loses its high bits.
    bits |= static_cast<std::uint32_t>(code & ((1 << width) - 1)) << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
    // The state changes only after the code is written, so a clear code itself still goes out at
    // the old width.
    if (code == clear) {
      width = minCodeSize + 1;
      nextFree = clear + 2;
      limit = 2 * clear;
      firstAfterClear = true;
    } else if (code == clear + 1) {
    } else if (firstAfterClear) {
      // The first code after a clear has no predecessor to extend, so a decoder adds no entry for
      // it.
      firstAfterClear = false;
    } else if (nextFree <= 4095) {
      ++nextFree;
      // For minCodeSize 2, the second code after a clear moves nextFree to 7 and the third to 8,
      // so the fourth is written with 4 bits. The test on limit stops growth at 12 bits, the most
      // GIF allows.
      if (nextFree >= limit && limit <= 4095) {
        limit *= 2;
        ++width;
      }
    }
  }
  // The last partial byte is padded with zero bits at the top.
  if (count > 0) out.push_back(static_cast<std::uint8_t>(bits));
  return out;
}

GifBuilder& GifBuilder::Codes(int minCodeSize, std::initializer_list<int> codes) {
  return Codes(minCodeSize, std::vector<int>(codes));
}

GifBuilder& GifBuilder::Codes(int minCodeSize, const std::vector<int>& codes) {
  FBytes.push_back(static_cast<std::uint8_t>(minCodeSize));
  const std::vector<std::uint8_t> packed = PackLzwCodes(minCodeSize, codes);
  // 600 packed bytes become sub-blocks of 255, 255 and 90. With no codes at all, only the code
  // size and the terminator are written.
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
    FBytes.push_back(static_cast<std::uint8_t>(n));
    FBytes.insert(FBytes.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                  packed.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  FBytes.push_back(0);
  return *this;
}

GifBuilder& GifBuilder::Pixels(int minCodeSize, const std::vector<std::uint8_t>& pixels) {
  const int clear = 1 << minCodeSize;
  // After a clear code the first code adds no entry; the width grows when the next free
  // slot reaches 2 * clear, so clear - 1 codes fit between clear codes.
  const int perRun = clear - 1;
  // Pixels must be below clear, or they would be read as control codes or table entries. For
  // minCodeSize 2, the pixels 0, 3, 1, 2 become the codes 4, 0, 3, 1, 4, 2, 5.
  std::vector<int> codes{clear};
  int run = 0;
  for (std::uint8_t pixel : pixels) {
    if (run == perRun) {
      codes.push_back(clear);
      run = 0;
    }
    codes.push_back(pixel);
    ++run;
  }
  codes.push_back(clear + 1);
  return Codes(minCodeSize, codes);
}

GifBuilder& GifBuilder::Trailer() { return Raw({0x3B}); }

std::vector<std::uint8_t> InterlaceRows(const std::vector<std::uint8_t>& pixels, int width,
                                        int height) {
  // Expects at least width * height pixels, as rows are copied without a bounds check. A height of
  // 5 gives the row order 0, 4, 2, 1, 3; passes that start beyond the last row add nothing.
  std::vector<std::uint8_t> out;
  out.reserve(pixels.size());
  constexpr int starts[4] = {0, 4, 2, 1};
  constexpr int steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass])
      out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * width,
                 pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
  return out;
}

}  // namespace tolvo

// The frame encoders: TGIFEncoder walks the pixels in stored row order and packs codes;
// TLZWEncoder is the LZW compressor with a hashed string table.
#pragma once

#include <cstdint>

#include "gif/gif_errors.h"
#include "platform/stream.h"

class TGIFEncoder {
 public:
  TGIFEncoder() = default;
  virtual ~TGIFEncoder() = default;
  TGIFEncoder(const TGIFEncoder&) = delete;
  TGIFEncoder& operator=(const TGIFEncoder&) = delete;

  TGIFWarningSink OnWarning;

  // Writes the minimum code size byte, the codes of pixels (width * height bytes, rows top
  // to bottom; written in interlaced row order when interlaced) packed into data
  // sub-blocks, and the terminating empty sub-block. A pixel value not below allowedColors
  // raises GIFException "Color not in color table".
  virtual void Compress(TStream& stream, int bitDepth, int allowedColors, int width,
                        int height, bool interlaced, const std::uint8_t* pixels) = 0;
};

class TLZWEncoder : public TGIFEncoder {
 public:
  void Compress(TStream& stream, int bitDepth, int allowedColors, int width, int height,
                bool interlaced, const std::uint8_t* pixels) override;
};

// The run-length encoder: runs of equal pixels written as valid LZW codes.
#pragma once

#include "gif/lzw_encoder.h"

class TRLEEncoder : public TGIFEncoder {
 public:
  void Compress(TStream& stream, int bitDepth, int allowedColors, int width, int height,
                bool interlaced, const std::uint8_t* pixels) override;
};

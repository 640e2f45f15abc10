// Shared helpers of the GIF model tests: loading bytes, collecting warnings, frame pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/error_text.h"
#include "support/hash.h"

namespace tolvo {

// Records every warning an image reports, in order.
struct WarningLog {
  std::vector<std::string> Messages;
  std::vector<TObject*> Senders;  // may be gone by now (the trailer lives only while read)
  std::vector<std::string> SenderClasses;

  void Attach(TGIFImage& image) {
    image.OnCodecWarning = [this](TObject* sender, std::uint8_t severity, const std::string& text) {
      EXPECT_EQ(severity, 1);
      Senders.push_back(sender);
      SenderClasses.push_back(sender != nullptr ? sender->ClassName() : "");
      Messages.push_back(text);
    };
  }
};

inline void LoadBytes(TGIFImage& image, const std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  image.LoadFromStream(stream);
}

inline std::vector<std::uint8_t> SaveBytes(TGIFImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return stream.TakeBytes();
}


inline std::vector<std::uint8_t> FramePixels(const TGIFSubImage& frame) {
  if (frame.PixelData() == nullptr) return {};
  return {frame.PixelData(), frame.PixelData() + frame.PixelDataSize()};
}

// A frame of the image with the given bounds, already added.
inline TGIFSubImage& AddFrameOfSize(TGIFImage& image, std::uint16_t width, std::uint16_t height,
                                    std::uint16_t left = 0, std::uint16_t top = 0) {
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetFrameBounds(left, top, width, height);
  TGIFSubImage& added = *frame;
  image.AddFrame(std::move(frame));
  return added;
}

}  // namespace tolvo

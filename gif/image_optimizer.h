// The whole-image optimizer and the two frame edits it is made of. The operations
// themselves are members of the model: TGIFSubImage::CropToVisible and
// TGIFSubImage::MergeWithPrevious (gif/gif_sub_image.h), TGIFImage::OptimizeImage
// (gif/gif_image.h); this header adds the helpers they share. What a frame's disposal does
// comes from the compositor (gif/frame_compositor.h).
#pragma once

#include <cstdint>

namespace tolvo {

class TGIFSubImage;

// Whether value occurs among the first length bytes of block; false for no block or a
// length of 0 or less.
[[nodiscard]] bool ContainsIndex(const std::uint8_t* block, std::uint8_t value,
                                 std::int64_t length);

}  // namespace tolvo

/*
 * Fixes the wording of the color error messages, the exception class each kind of raise produces,
 * and the conversion of raw bytes into option enums. A raise without a named class must give
 * GIFException, and bytes beyond the last known option must give no value.
 */
#include "color/color_errors.h"

#include <gtest/gtest.h>

#include "color/color_types.h"

namespace tolvo {

namespace {

// The texts users see; gif_msg refers to these, so a change here changes the codec's errors.
TEST(ColorErrors, TextsStayAsUsersKnowThem) {
  EXPECT_EQ(color_msg::InvalidPixelCoordinates, "Invalid pixel coordinates");
  EXPECT_EQ(color_msg::UnsupportedPixelFormat, "Unsupported PixelFormat");
  EXPECT_EQ(color_msg::InvalidImageDimensions, "Invalid image dimensions");
  EXPECT_EQ(color_msg::ImageHasNoDIB, "Image has no DIB");
  EXPECT_EQ(color_msg::FailedToAllocateDIB, "Failed to allocate memory for GIF DIB");
  EXPECT_EQ(color_msg::OutOfMemory, "Out of memory");
}

TEST(ColorErrors, RaiseGivesGIFExceptionUnlessAnotherClassIsNamed) {
  try {
    RaiseColorError(color_msg::InvalidImageDimensions);
    FAIL();
  } catch (const GIFException& error) {
    EXPECT_STREQ(error.what(), "Invalid image dimensions");
  }
  try {
    RaiseColorError<EOutOfMemory>(color_msg::OutOfMemory);
    // Handlers are tried in order, so this one comes first to catch EOutOfMemory should it ever
    // derive from GIFException.
    FAIL();
  } catch (const GIFException&) {
    FAIL() << "an out-of-memory error is not a codec error";
  } catch (const EOutOfMemory& error) {
    EXPECT_STREQ(error.what(), "Out of memory");
  }
}

// The last valid bytes are 9 for reduction methods and 6 for dither kinds; one more is already
// refused, so a new option moves these limits.
TEST(ColorTypes, BytesBecomeOptionsOnlyWhenKnown) {
  EXPECT_EQ(ReductionMethodFromByte(0), TReductionMethod::rdKeepColors);
  EXPECT_EQ(ReductionMethodFromByte(9), TReductionMethod::rdCustomPalette);
  EXPECT_FALSE(ReductionMethodFromByte(10).has_value());
  EXPECT_EQ(DitherKindFromByte(6), TDitherKind::dkBurkes);
  EXPECT_FALSE(DitherKindFromByte(7).has_value());
  static_assert(sizeof(TReductionMethod) == 1 && sizeof(TDitherKind) == 1);
}

}  // namespace

}  // namespace tolvo

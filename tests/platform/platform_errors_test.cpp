/*
 * Checks that message patterns are filled from their value lists and that the finished text
 * reaches the caller inside the exception class asked for. One test runs a table of patterns
 * straight through the formatter, and another throws through the template and reads the text back
 * with what(). The last one drives the GDI result check, whose error text depends on errno.
 */
#include "platform/platform_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"

namespace tolvo {

namespace {

TEST(PlatformErrors, FormatMessageTextFillsPlaceholdersInOrder) {
  struct TCase {
    std::string_view Pattern;
    std::vector<std::string_view> Values;
    std::string Expected;
  };
  for (const TCase& c : {
           TCase{platform_msg::CannotAssign,
                 {"TBitmap", "TIcon"},
                 "Cannot assign a TBitmap to a TIcon"},
           TCase{platform_msg::CannotOpenFile,
                 {"a.gif", "No such file or directory"},
                 "Cannot open file \"a.gif\". No such file or directory"},
           TCase{platform_msg::bmp::PictureTooLarge,
                 {"70000", "5"},
                 "the picture is too large (70000 x 5)"},
           TCase{"List index out of bounds (%d)", {"-1"}, "List index out of bounds (-1)"},
           // A value is copied as it is, even when it looks like a placeholder.
           TCase{"%s and %s", {"%s", "b"}, "%s and b"},
           // Placeholders without a value, and other percent signs, stay.
           TCase{"%s, %s", {"a"}, "a, %s"},
           TCase{"100% %x %", {}, "100% %x %"},
           TCase{"no values", {"unused"}, "no values"},
       }) {
    SCOPED_TRACE(c.Pattern);
    EXPECT_EQ(FormatMessageText(c.Pattern, c.Values), c.Expected);
  }
}

TEST(PlatformErrors, RaiseThrowsTheNamedClassWithTheText) {
  try {
    RaisePlatformError<EReadError>(platform_msg::StreamReadError);
    // Reached only when nothing was thrown; an exception of another class would pass the handler
    // by and fail the test as uncaught.
    FAIL();
  } catch (const EReadError& error) {
    EXPECT_STREQ(error.what(), "Stream read error");
  }
  try {
    // An empty value still uses up its placeholder, so the quotes stay with nothing between them
    // and the second value keeps its place.
    RaisePlatformError<EFCreateError>(platform_msg::CannotCreateFile,
                                      {"", platform_msg::NoSuchFile});
    FAIL();
  } catch (const EFCreateError& error) {
    EXPECT_STREQ(error.what(), "Cannot create file \"\". No such file or directory");
  }
}

TEST(PlatformErrors, CheckGdiResult) {
  EXPECT_EQ(CheckGdiResult(42), 42);
  // Cleared first because a zero result with errno 0 gives the general text, while a value left by
  // an earlier call would select the system's text.
  errno = 0;
  try {
    CheckGdiResult(0);
    FAIL();
  } catch (const EOutOfResources& error) {
    EXPECT_STREQ(error.what(), "Out of system resources");
  }
  errno = ENOMEM;
  try {
    CheckGdiResult(0);
    FAIL();
  } catch (const EOutOfResources& error) {
    EXPECT_STREQ(error.what(), std::strerror(ENOMEM));
  }
}

}  // namespace

}  // namespace tolvo

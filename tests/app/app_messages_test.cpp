/*
 * Checks how message texts are filled in and raised: FormatAppText puts arguments into
 * placeholders from left to right, and RaiseAppError picks the exception class from the error it
 * is given.
 */
#include "app/app_messages.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace tolvo {

namespace {

TEST(FormatAppText, FillsPlaceholdersInOrder) {
  struct TCase {
    std::string_view Text;
    std::initializer_list<std::string_view> Arguments;
    std::string Expected;
  };
  const TCase cases[] = {
      {"no placeholder", {}, "no placeholder"},
      {"no placeholder", {"unused"}, "no placeholder"},
      {"%s - %s", {"/a/pic.bmp", "Tolvo 2.3"}, "/a/pic.bmp - Tolvo 2.3"},
      {"Cannot create folder \"%s\". %s",
       {"/x", "Permission denied"},
       "Cannot create folder \"/x\". Permission denied"},
      // One argument short: the last placeholder stays.
      {"%s and %s", {"one"}, "one and %s"},
      // An argument holding a placeholder is not filled again.
      {"\"%s\" %s", {"%s.bmp", "end"}, "\"%s.bmp\" end"},
      {"%s", {""}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(FormatAppText(c.Text, c.Arguments), c.Expected);
  }
}

TEST(RaiseAppError, RaisesTheClassTheErrorNames) {
  EXPECT_THROW(RaiseAppError(app_msg::NoWorkingBitmap), EInvalidGraphicOperation);
  // Handlers are tried in order, so the narrower class stands first; behind the Exception handler
  // it would never be reached.
  try {
    RaiseAppError(app_msg::CannotDeleteFile, {"/tmp/a b"});
    ADD_FAILURE() << "nothing raised";
  } catch (const EInvalidGraphicOperation&) {
    ADD_FAILURE() << "raised as an invalid graphic operation";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot delete file \"/tmp/a b\"");
  }
}

TEST(AppMessages, WindowlessRunNamesTheProgram) {
  // Searching backwards from position 0 can match only at the start, so 0 means the text begins
  // with these words and npos that it does not.
  EXPECT_EQ(FormatAppText(app_msg::NeedsWindow, {app_msg::AppTitle}).rfind("Tolvo 2.3 needs a ", 0),
            0u);
}

}  // namespace

}  // namespace tolvo

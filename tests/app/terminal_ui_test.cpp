/*
 * Runs TTerminalUI on string streams in place of a terminal, so prompts, answers and messages can
 * be compared as plain text. Questions and information must arrive in the out stream and errors in
 * the err stream, so that either can be redirected without the other.
 */
#include "app/terminal_ui.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tolvo {

namespace {

TEST(TerminalUI, AnswersYesOnlyToYes) {
  struct TCase {
    const char* Input;
    bool Expected;
  };
  const TCase cases[] = {
      {"y\n", true},  {"Y\n", true}, {"yes\n", true},   {" YES \r\n", true},
      {"n\n", false}, {"\n", false}, {"yess\n", false}, {"no\n", false},
      {"", false},    {"y", true},  // the last line may lack its line end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    std::istringstream in(c.Input);
    std::ostringstream out, err;
    TTerminalUI ui(in, out, err);
    EXPECT_EQ(ui.AskYesNo("/p/a.gif exists. Replace?"), c.Expected);
    // A search with rfind from position 0 can match only at the very start, so this checks that
    // the output begins with the prompt.
    EXPECT_EQ(out.str().rfind("/p/a.gif exists. Replace? [y/N] ", 0), 0u);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(TerminalUI, InformationToOutErrorsToErr) {
  std::istringstream in;
  std::ostringstream out, err;
  TTerminalUI ui(in, out, err);
  ui.ShowInformation("Association with GIF and BMP files created!\n\nRight-Click");
  ui.ShowError("Cannot create folder \"/x\". Permission denied");
  ui.ShowFileError("photo.gif", "Premature end of data");
  EXPECT_EQ(out.str(), "Association with GIF and BMP files created!\n\nRight-Click\n");
  EXPECT_EQ(err.str(),
            "tolvo: Cannot create folder \"/x\". Permission denied\n"
            "tolvo: photo.gif: Premature end of data\n");
}

}  // namespace

}  // namespace tolvo

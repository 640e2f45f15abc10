// tolvo-gif's command line: help, unknown commands and the exit statuses.
#include "app/gif_tool/gif_tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "gif_tool_test_support.h"

namespace tolvo {

namespace {

using gif_tool_test::RunTool;
using gif_tool_test::TRun;

}  // namespace

// Checks which stream and status a command line gets: requested help goes to standard output with
// gsDone, a missing or unknown command is reported on the error stream with gsUsage.
TEST(GifTool, HelpAndBadCommandLines) {
  const TRun help = RunTool({"--help"});
  EXPECT_EQ(help.Status, TGifToolStatus::gsDone);
  EXPECT_NE(help.Out.find("Usage: tolvo-gif COMMAND"), std::string::npos);
  for (const TGifToolCommand& command : GifToolCommands())
    EXPECT_NE(help.Out.find(command.Name), std::string::npos) << command.Name;
  EXPECT_TRUE(help.Err.empty());

  // COMMAND --help: that command's usage on standard output, whatever else is given.
  for (const TGifToolCommand& command : GifToolCommands()) {
    for (const char* flag : {"--help", "-h"}) {
      // The closing --delay has no value and the test creates no x.gif, so help must win before
      // either can cause an error.
      const TRun own = RunTool({command.Name, "x.gif", flag, "--delay"});
      EXPECT_EQ(own.Status, TGifToolStatus::gsDone) << command.Name;
      // With start position 0, rfind can match only at the very beginning; the space after the
      // name rejects a longer name sharing that prefix.
      EXPECT_EQ(own.Out.rfind(std::string("Usage: tolvo-gif ") + command.Name + ' ', 0), 0u)
          << own.Out;
      EXPECT_TRUE(own.Err.empty()) << own.Err;
    }
  }

  // RunTool still puts the program name in front, so the tool gets a line of one element, not an
  // empty one.
  const TRun none = RunTool({});
  EXPECT_EQ(none.Status, TGifToolStatus::gsUsage);
  EXPECT_NE(none.Err.find("Usage:"), std::string::npos);

  const TRun unknown = RunTool({"explode"});
  EXPECT_EQ(unknown.Status, TGifToolStatus::gsUsage);
  EXPECT_NE(unknown.Err.find("tolvo-gif: unknown command \"explode\""), std::string::npos);
}

}  // namespace tolvo

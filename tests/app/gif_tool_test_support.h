// Runs tolvo-gif in the test's own process and keeps what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/gif_tool/gif_tool.h"

namespace tolvo {

namespace gif_tool_test {

struct TRun {
  TGifToolStatus Status;
  std::string Out;
  std::string Err;
};

// tolvo-gif with args (the command first, as on the command line).
inline TRun RunTool(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> line{"tolvo-gif"};
  line.insert(line.end(), args.begin(), args.end());
  const TGifToolStatus status = RunGifTool(line, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace gif_tool_test

}  // namespace tolvo

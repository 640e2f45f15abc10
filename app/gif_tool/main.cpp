// tolvo-gif's entry: the codec's start-up, then the command line.
#include <iostream>
#include <string>
#include <vector>

#include "app/gif_tool/gif_tool.h"
#include "platform/interrupt_cleanup.h"
#include "render/registration.h"

namespace tolvo {

int Main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv, argv + argc);
  RemoveTemporariesOnInterrupt();
  GIFImageStartup();
  const TGifToolStatus status = RunGifTool(args, std::cout, std::cerr);
  GIFImageShutdown();
  return static_cast<int>(status);
}

}  // namespace tolvo

int main(int argc, char* argv[]) { return tolvo::Main(argc, argv); }

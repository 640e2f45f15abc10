#include "app/gif_tool/gif_tool.h"

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "app/app_messages.h"
#include "app/gif_tool/make_command.h"
#include "app/gif_tool/optimize_command.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

constexpr char kProgram[] = "tolvo-gif";

constexpr std::size_t kHelpWidth = 80;

// text in lines of at most kHelpWidth columns, each starting with indent, broken at blanks.
void PrintWrapped(std::ostream& out, std::string_view text, std::string_view indent) {
  std::string line(indent);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (line.size() > indent.size() && line.size() + 1 + word.size() > kHelpWidth) {
      out << line << '\n';
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
    start = end + 1;
  }
  out << line << '\n';
}

void PrintUsage(std::ostream& out) {
  out << "Usage: " << kProgram << " COMMAND ARGS...\n\nCommands:\n";
  for (const TGifToolCommand& command : GifToolCommands()) {
    PrintWrapped(out, std::string(command.Name) + ' ' + command.Arguments, "  ");
    PrintWrapped(out, command.Summary, "      ");
  }
  out << "\n  " << kProgram << " --help     this text\n"
      << "  " << kProgram << " --version  the program's name and version\n";
}

const TGifToolCommand* FindCommand(const std::string& name) {
  for (const TGifToolCommand& command : GifToolCommands()) {
    if (name == command.Name) return &command;
  }
  return nullptr;
}

}  // namespace

void WorkOnFile(const std::string& fileName, const std::function<void()>& operation) {
  try {
    operation();
  } catch (const EGifToolFileError&) {
    throw;
  } catch (const EGifToolUsage&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EGifToolFileError(fileName, std::string(gif_tool_msg::OutOfMemory));
  } catch (const std::exception& e) {
    throw EGifToolFileError(fileName, e.what());
  }
}

std::string InputPath(const std::string& argument) {
  return argument == "-" ? std::string("/dev/stdin") : argument;
}

const std::vector<TGifToolCommand>& GifToolCommands() {
  static const std::vector<TGifToolCommand> commands = {
      {"frames", "SRC.gif|- DIR [--format bmp|png] [--replace]",
       "every frame as the animation composes it, as DIR/frame-0001.bmp ... (24-bit) or "
       ".png, and DIR/frames.tsv (frame, delay in ms, disposal); a folder already holding "
       "frame files is refused unless --replace, which removes them first",
       RunFramesCommand},
      {"info", "FILE.gif|-",
       "screen, color tables, every frame, extensions, loop count and the reader's warnings",
       RunInfoCommand},
      {"make", kMakeArguments, kMakeSummary, &RunMakeCommand},
      {"optimize", kOptimizeArguments, kOptimizeSummary, &RunOptimizeCommand},
  };
  return commands;
}

TGifToolStatus RunGifTool(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err) {
  if (args.size() < 2) {
    PrintUsage(err);
    return TGifToolStatus::gsUsage;
  }
  const std::string& name = args[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(out);
    return TGifToolStatus::gsDone;
  }
  if (name == "--version") {
    out << kProgram << " (" << app_msg::AppTitle << ")\n";
    return TGifToolStatus::gsDone;
  }
  const TGifToolCommand* command = FindCommand(name);
  if (command == nullptr) {
    err << kProgram << ": unknown command \"" << name << "\"\n";
    PrintUsage(err);
    return TGifToolStatus::gsUsage;
  }
  try {
    command->Run(std::vector<std::string>(args.begin() + 2, args.end()), out);
  } catch (const EGifToolUsage& e) {
    err << kProgram << ": " << e.what() << "\nUsage: " << kProgram << ' ' << command->Name << ' '
        << command->Arguments << '\n';
    return TGifToolStatus::gsUsage;
  } catch (const EGifToolFileError& e) {
    out.flush();
    err << kProgram << ": " << e.FileName() << ": " << e.what() << '\n';
    return TGifToolStatus::gsFailed;
  } catch (const std::bad_alloc&) {
    out.flush();
    err << kProgram << ": " << gif_tool_msg::OutOfMemory << '\n';
    return TGifToolStatus::gsFailed;
  } catch (const std::exception& e) {
    out.flush();
    err << kProgram << ": " << e.what() << '\n';
    return TGifToolStatus::gsFailed;
  }
  return TGifToolStatus::gsDone;
}

}  // namespace tolvo

/*
 * Turns a command line into one command's run and an exit status. RunGifTool takes the thread
 * count off the line, looks the command up in a fixed table, makes the pool and calls the command
 * with a TGifToolRun, whose Status is the result unless an exception ends the run first. A command
 * with several files can hand them to ForEachFile, which works on the pool but prints on the
 * calling thread. Errors travel as exceptions: WorkOnFile gives them a file name, then ForEachFile
 * reports them and goes on, or RunGifTool reports them and ends.
 */
#include "app/gif_tool/gif_tool.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#include "app/app_messages.h"
#include "app/gif_tool/make_command.h"
#include "app/gif_tool/optimize_command.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"
#include "platform/task_pool.h"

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
    // A line longer than its indent already holds a word, so a word too long for the width still
    // gets a line of its own instead of an endless wrap. The extra 1 is the blank before the word.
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

// The stream is the caller's choice: the output when help was asked for, the error output after a
// command line that cannot be taken.
void PrintUsage(std::ostream& out) {
  out << "Usage: " << kProgram << " COMMAND ARGS...\n\nCommands:\n";
  for (const TGifToolCommand& command : GifToolCommands()) {
    PrintWrapped(out, std::string(command.Name) + ' ' + command.Arguments, "  ");
    PrintWrapped(out, command.Summary, "      ");
  }
  out << "\n  " << kProgram << " --help     this text\n"
      << "  " << kProgram << " --version  the program's name and version\n"
      << "  " << kProgram << " -j N COMMAND ARGS...  N threads at work (default: the "
         "machine's; 1 works in order)\n";
}

// The match is exact. The pointer leads into the static table, so it stays valid for the whole
// run; null means an unknown name.
const TGifToolCommand* FindCommand(const std::string& name) {
  for (const TGifToolCommand& command : GifToolCommands()) {
    if (name == command.Name) return &command;
  }
  return nullptr;
}

// The short form with its number attached must be all digits, so "-j8" is taken here while "-jx"
// stays with the command's own arguments. "--jobs=" matches whatever follows, which leaves a bad
// value to TakeJobsOption's range check.
bool IsJobsOption(const std::string& arg) {
  return arg == "-j" || arg == "--jobs" || arg.starts_with("--jobs=") ||
         (arg.starts_with("-j") && arg.size() > 2 &&
          arg.find_first_not_of("0123456789", 2) == std::string::npos);
}

// Takes "-j N", "-jN", "--jobs N" and "--jobs=N" out of args; returns N, or 0 when none is
// given. A later one wins.
int TakeJobsOption(std::vector<std::string>& args) {
  int jobs = 0;
  // There is no step in the loop header: erasing an option moves the next argument to i, so i
  // advances only past arguments that are kept.
  for (std::size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    std::string value;
    std::size_t used = 1;
    if (arg == "-j" || arg == "--jobs") {
      if (i + 1 == args.size())
        throw EGifToolUsage(FormatMessageText(gif_tool_msg::OptionNeedsValue, {arg}));
      value = args[i + 1];
      used = 2;
    } else if (arg.starts_with("--jobs=")) {
      value = arg.substr(7);
    } else if (IsJobsOption(arg)) {
      value = arg.substr(2);
    } else {
      ++i;
      continue;
    }
    // At most four digits reach std::stoi, so it cannot overflow: "0008" gives 8, "00008" is
    // refused. Whatever is not such a number becomes 0 and fails the range check below.
    const bool digits = !value.empty() && value.size() <= 4 &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    const int number = digits ? std::stoi(value) : 0;
    if (number < 1 || number > 1024) {
      throw EGifToolUsage(
          FormatMessageText(gif_tool_msg::BadNumber, {arg.substr(0, 2) == "--" ? "--jobs" : "-j",
                                                      value, "1", "1024"}));
    }
    jobs = number;
    // arg refers into args and is no longer valid after this; the next round binds it anew.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i + used));
  }
  return jobs;
}

// A file's error text as RunGifTool gives it.
std::string ErrorText(const std::exception_ptr& error, std::string& fileName) {
  // Rethrowing lets the handlers sort the error by type. The file error must come before
  // std::exception, its base, or its own file name would be lost. fileName is changed only by an
  // error that names a file; a usage error leaves this function.
  try {
    std::rethrow_exception(error);
  } catch (const EGifToolUsage&) {
    throw;
  } catch (const EGifToolFileError& e) {
    fileName = e.FileName();
    return e.what();
  } catch (const std::bad_alloc&) {
    return std::string(gif_tool_msg::OutOfMemory);
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

void TGifToolRun::Fail(const std::string& fileName, const std::string& text) {
  Out.flush();
  Err << kProgram << ": " << fileName << ": " << text << '\n';
  Status = TGifToolStatus::gsFailed;
}

void ForEachFile(const std::vector<std::string>& files, TGifToolRun& run,
                 const std::function<void(const std::string& file, std::ostream& out)>& work) {
  // The error travels beside the text, so what a file printed before it failed is still shown.
  struct TResult {
    std::string Text;
    std::exception_ptr Error;
  };
  // The task keeps references to file and work, so both must outlive it; every started future is
  // therefore waited for before a usage error is passed on.
  const auto start = [&](const std::string& file) {
    // One file alone is worked on here (its frames may still share the threads).
    const std::int64_t share = files.size() > 1 ? TTaskPool::kSharedWork : 0;
    return run.Pool.SubmitWork(share, [&work, &file] {
      TResult result;
      std::ostringstream out;
      try {
        work(file, out);
      } catch (...) {
        result.Error = std::current_exception();
      }
      result.Text = std::move(out).str();
      return result;
    });
  };
  // A few files ahead of the one printed: enough to keep every thread busy, few enough
  // that a batch of thousands holds only their texts.
  const std::size_t ahead = static_cast<std::size_t>(run.Pool.Threads()) * 2;
  // Futures are added in the order of files and taken from the front, so the front one belongs to
  // files[done]. With 4 threads at most 8 are held.
  std::deque<std::future<TResult>> pending;
  std::size_t next = 0;
  std::exception_ptr usage;
  for (std::size_t done = 0; done < files.size(); ++done) {
    while (next < files.size() && pending.size() < ahead) pending.push_back(start(files[next++]));
    TResult result = run.Pool.Wait(pending.front());
    pending.pop_front();
    run.Out << result.Text;
    if (result.Error) {
      std::string fileName = files[done];
      try {
        const std::string text = ErrorText(result.Error, fileName);
        run.Fail(fileName, text);
      } catch (const EGifToolUsage&) {
        // Finishes the files under way first: their tasks refer to work.
        usage = std::current_exception();
        // Files not yet started are never begun, and the texts of those under way are dropped.
        break;
      }
    }
  }
  // Empty after a full run; only a usage error leaves futures here.
  for (auto& future : pending) run.Pool.Wait(future);
  if (usage) std::rethrow_exception(usage);
}

void WorkOnFile(const std::string& fileName, const std::function<void()>& operation) {
  try {
    // The two rethrowing handlers must stand before std::exception, from which both types derive;
    // otherwise a nested call's file name would be replaced by the outer one.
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

// Lets a command open standard input by path like any other file.
std::string InputPath(const std::string& argument) {
  return argument == "-" ? std::string("/dev/stdin") : argument;
}

const std::vector<TGifToolCommand>& GifToolCommands() {
  static const std::vector<TGifToolCommand> commands = {
      {"frames", "SRC.gif|- DIR | SRC.gif... -o DIR [--format bmp|png] [--replace]",
       "every frame as the animation composes it, as DIR/frame-0001.bmp ... (24-bit) or "
       ".png, and DIR/frames.tsv (frame, delay in ms, disposal); with -o each SRC's frames "
       "go into DIR/NAME, NAME being SRC's name without its extension; a folder already "
       "holding frame files is refused unless --replace, which removes them first",
       RunFramesCommand},
      {"info", "FILE.gif|-...",
       "screen, color tables, every frame, extensions, loop count and the reader's warnings; "
       "for several files each one's lines follow a line \"file NAME\"",
       RunInfoCommand},
      {"make", kMakeArguments, kMakeSummary, &RunMakeCommand},
      {"optimize", kOptimizeArguments, kOptimizeSummary, &RunOptimizeCommand},
  };
  return commands;
}

TGifToolStatus RunGifTool(const std::vector<std::string>& line, std::ostream& out,
                          std::ostream& err) {
  std::vector<std::string> args = line;
  int jobs = 0;
  try {
    // Before the command only; the command's own arguments are looked at below.
    std::size_t i = 1;
    // The separate forms take two places, so i can step past the end when the value is missing.
    // For "tolvo-gif -j" it reaches 3 and is cut back to 2; head is then "-j" alone, and
    // TakeJobsOption raises the missing value error.
    while (i < args.size() && IsJobsOption(args[i]))
      i += args[i] == "-j" || args[i] == "--jobs" ? 2 : 1;
    i = std::min(i, args.size());
    std::vector<std::string> head(args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(i));
    jobs = TakeJobsOption(head);
    // "tolvo-gif -j 4 info a.gif" becomes "tolvo-gif info a.gif", so the command's name is at
    // index 1 from here on.
    args.erase(args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(i));
  } catch (const EGifToolUsage& e) {
    err << kProgram << ": " << e.what() << '\n';
    PrintUsage(err);
    return TGifToolStatus::gsUsage;
  }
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
  // COMMAND --help (or -h): that command's usage, before its options are read (a file of
  // that name is given as ./--help, or after "--").
  for (std::size_t i = 2; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      out << "Usage: " << kProgram << ' ' << command->Name << ' ' << command->Arguments << '\n';
      PrintWrapped(out, command->Summary, "  ");
      return TGifToolStatus::gsDone;
    }
  }
  std::optional<TTaskPool> pool;
  TGifToolStatus status = TGifToolStatus::gsDone;
  try {
    std::vector<std::string> commandArgs(args.begin() + 2, args.end());
    // A count among the command's arguments wins over one before the command: "-j 2 info -j 8
    // a.gif" runs with 8. A result of 0 means none was given and keeps the earlier count.
    if (const int given = TakeJobsOption(commandArgs); given > 0) jobs = given;
    // Made only now, when the count is final, and inside the try, so that a standard exception
    // from making it is reported below.
    pool.emplace(jobs);
    TGifToolRun run{out, err, *pool};
    command->Run(commandArgs, run);
    // Files that failed through Fail raise nothing here; they show only in this status.
    status = run.Status;
  } catch (const EGifToolUsage& e) {
    err << kProgram << ": " << e.what() << "\nUsage: " << kProgram << ' ' << command->Name << ' '
        << command->Arguments << '\n';
    return TGifToolStatus::gsUsage;
  } catch (const EGifToolFileError& e) {
    // Results written so far go out before the message, which keeps their order when both streams
    // share a terminal.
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
  return status;
}

}  // namespace tolvo

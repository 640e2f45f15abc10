/*
 * Checks the desktop entry, service menus and Nautilus scripts that offer the program's
 * conversions in file managers, along with the quoting they depend on and their removal. ParseExec
 * and Section read the written text back with their own small parsers, so the tests compare
 * arguments and values rather than raw lines. The ShellVerbsFiles tests work in a scratch data
 * folder, and several compare Snapshots of it taken around a call. Their program path contains
 * blanks and quotes, which makes a quoting mistake show as a wrong or split argument.
 */
#include "app/shell_verbs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/app_test_support.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

// Reads an Exec value back the way a desktop environment does: the string-value escapes
// first, then the quoting, then "%%" as a percent sign; a field code stays as it is.
std::vector<std::string> ParseExec(const std::string& value) {
  // The first pass turns each doubled backslash into one. A single backslash is reported as a
  // failure, but parsing goes on with the character kept.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') {
      unescaped += '\\';
      ++i;
    } else {
      if (value[i] == '\\') ADD_FAILURE() << "invalid string escape in " << value;
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string current;
  // Tells whether an argument has begun, which an empty current cannot: a pair of quotes with
  // nothing inside is an empty argument, while several blanks in a row add none.
  bool inArg = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (c == '"') {
      inArg = true;
      // The loop starts behind the opening quote and stops on the closing one, which the outer
      // loop then steps over. Blanks in between stay in the argument.
      for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        if (unescaped[i] == '\\') ++i;
        current += unescaped[i];
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  // The last argument has no blank behind it, so it is added here.
  if (inArg) args.push_back(current);
  for (auto& arg : args) {
    // One sign of each pair is erased and the search resumes behind the one that stays, so "%%%%"
    // becomes "%%" and not "%". A path part "%%f" ends as the plain text "%f".
    for (auto at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) {
      arg.erase(at, 1);
    }
  }
  return args;
}

TEST(ShellVerbs, ExecQuotingKeepsEveryPathOneArgument) {
  const char* paths[] = {
      "/usr/bin/tolvo",
      "/opt/My Programs/tolvo",
      "/opt/a\"b/tolvo",
      "/opt/$HOME`id`/tolvo",
      "/opt/back\\slash/tolvo",
      "/opt/50%/%f/tolvo",
      "/opt/semi;colon&'quote'/tolvo",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const auto args = ParseExec(QuoteExecArgument(path) + " /t %f");
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], path);
    EXPECT_EQ(args[1], "/t");
    EXPECT_EQ(args[2], "%f");
  }
  // The single backslash is doubled for the quoting and doubled again as a string value, so four
  // stand in the file; the C++ literal needs eight.
  EXPECT_EQ(QuoteExecArgument("/a b/c\\d"), "\"/a b/c\\\\\\\\d\"");
  // The quote and the dollar sign each take one backslash for the quoting, which the string-value
  // escape doubles to two.
  EXPECT_EQ(QuoteExecArgument("/a\"$"), "\"/a\\\\\"\\\\$\"");
}

TEST(ShellVerbs, ExecQuotingRefusesControlCharacters) {
  // A desktop file is read line by line, so a raw line break would end the value early. Such a
  // path is refused with an exception.
  EXPECT_THROW(QuoteExecArgument("/opt/line\nbreak/tolvo"), Exception);
  EXPECT_THROW(QuoteExecArgument("/opt/tab\t/tolvo"), Exception);
}

TEST(ShellVerbs, ShellQuoting) {
  EXPECT_EQ(QuoteShellWord("/usr/bin/tolvo"), "'/usr/bin/tolvo'");
  // Nothing can be escaped inside single quotes. The quoted part is closed, an escaped quote is
  // added outside it, and a new quoted part is opened.
  EXPECT_EQ(QuoteShellWord("/opt/it's/tolvo"), "'/opt/it'\\''s/tolvo'");
}

// The key = value lines of one section of a desktop file.
std::map<std::string, std::string> Section(const std::string& text, const std::string& name) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[') {
      // Every line that starts with a bracket decides anew, so the next header ends the section.
      inSection = line == "[" + name + "]";
    } else if (inSection && line.find('=') != std::string::npos) {
      // The line is split at its first "=", so a value may contain more of them. If a key is
      // repeated, the last value stays.
      values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return values;
}

class ShellVerbsFiles : public ::testing::Test {
 protected:
  // A program path with blanks and quotes, so every format's quoting is exercised.
  std::string Program() const { return Dir / "My Apps/it's \"tolvo\""; }
  std::string DataHome() const { return Dir / "data"; }

  // Every regular file below the data folder with its mode and contents.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    // Iterating over a missing folder would throw, and before the first setup there may be none.
    if (!std::filesystem::exists(DataHome())) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(DataHome())) {
      if (!entry.is_regular_file()) continue;
      struct stat info {};
      ::stat(entry.path().c_str(), &info);
      // The mode is written in decimal, so 0755 gives "493:" in front of the contents. A change of
      // permissions alone therefore makes two snapshots differ.
      files[entry.path().string()] =
          std::to_string(info.st_mode & 0777) + ":" + app_test::ReadFile(entry.path());
    }
    return files;
  }

  app_test::TScratchDir Dir;
};

TEST_F(ShellVerbsFiles, SetupWritesTheOpenEntryServiceMenusAndScripts) {
  const TShellVerbs verbs(Program(), DataHome());
  verbs.RegisterGifVerbs();
  verbs.RegisterBmpVerbs();

  const auto files = Snapshot();
  // One entry for opening, two service menus and three scripts.
  ASSERT_EQ(files.size(), 6u);
  for (const auto& name : verbs.InstalledFiles()) EXPECT_TRUE(files.count(name)) << name;

  const auto open =
      Section(app_test::ReadFile(DataHome() + "/applications/kelpra-tolvo.desktop"),
              "Desktop Entry");
  EXPECT_EQ(open.at("Name"), "Open with Tolvo");
  EXPECT_EQ(open.at("MimeType"), "image/gif;image/bmp;");
  EXPECT_EQ(ParseExec(open.at("Exec")), (std::vector<std::string>{Program(), "%f"}));

  struct TAction {
    const char* File;
    const char* Mime;
    const char* Section;
    const char* Caption;
    const char* Switch;
  };
  // The two BMP rows name the same menu file, which must hold a section for each action, while
  // every row has a script of its own.
  const TAction actions[] = {
      {"kelpra-tolvo-gif.desktop", "image/gif;", "Desktop Action TolvoConvertToBmp",
       "Tolvo. Convert to BMP", "/a"},
      {"kelpra-tolvo-bmp.desktop", "image/bmp;", "Desktop Action TolvoConvertToGif",
       "Tolvo. Convert to GIF", "/a"},
      {"kelpra-tolvo-bmp.desktop", "image/bmp;", "Desktop Action TolvoConvertToTransparentGif",
       "Tolvo. Convert to Transparent GIF", "/t"},
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action.Caption);
    const std::string menuFile = DataHome() + "/kio/servicemenus/" + action.File;
    const std::string text = app_test::ReadFile(menuFile);
    EXPECT_EQ(Section(text, "Desktop Entry").at("MimeType"), action.Mime);
    const auto section = Section(text, action.Section);
    EXPECT_EQ(section.at("Name"), action.Caption);
    EXPECT_EQ(ParseExec(section.at("Exec")),
              (std::vector<std::string>{Program(), action.Switch, "%f"}));
    EXPECT_EQ(files.at(menuFile).substr(0, 4), "493:");  // 0755
    const std::string script = DataHome() + "/nautilus/scripts/" + action.Caption;
    // Nautilus runs only scripts that are executable.
    EXPECT_EQ(files.at(script).substr(0, 4), "493:");
  }
}

TEST_F(ShellVerbsFiles, ScriptsPassFileNamesAsArgumentsAndRunNothingElse) {
  // A stand-in program that prints its arguments one per line.
  std::filesystem::create_directories(Dir / "My Apps");
  app_test::WriteFile(Program(), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  std::filesystem::permissions(Program(), std::filesystem::perms::owner_all);
  TShellVerbs(Program(), DataHome()).RegisterBmpVerbs();

  // The name holds command substitutions, a semicolon and both kinds of quotes, all of which the
  // script must pass on as plain text.
  const std::string hostile = Dir / "a b $(touch pwned) `touch pwned2`; 'q' \"d\".bmp";
  const auto result = app_test::RunProgram(
      "/bin/sh",
      {DataHome() + "/nautilus/scripts/Tolvo. Convert to Transparent GIF", hostile, "x.bmp"},
      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // The switch appears before each name, so the script starts the program once per file.
  EXPECT_EQ(result.Out, "/t\n" + hostile + "\n/t\nx.bmp\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

TEST_F(ShellVerbsFiles, SetupTwiceEqualsSetupOnce) {
  const TShellVerbs verbs(Program(), DataHome());
  verbs.RegisterGifVerbs();
  verbs.RegisterBmpVerbs();
  const auto once = Snapshot();
  verbs.RegisterGifVerbs();
  verbs.RegisterBmpVerbs();
  // Snapshots hold paths, modes and contents, so a second setup may neither add a file nor append
  // to one.
  EXPECT_EQ(Snapshot(), once);
}

TEST_F(ShellVerbsFiles, UninstallRemovesOnlyWhatSetupWrote) {
  const TShellVerbs verbs(Program(), DataHome());
  // Nothing installed yet: succeeds and changes nothing.
  EXPECT_NO_THROW(verbs.UnregisterVerbs());
  EXPECT_TRUE(Snapshot().empty());

  verbs.RegisterGifVerbs();
  verbs.RegisterBmpVerbs();
  // A file of the user's beside ours, and one of ours the user replaced with their own.
  app_test::WriteFile(DataHome() + "/applications/other.desktop", "[Desktop Entry]\n");
  // This path is one that setup writes, so the path alone cannot decide what is removed.
  const std::string replaced = DataHome() + "/nautilus/scripts/Tolvo. Convert to BMP";
  app_test::WriteFile(replaced, "#!/bin/sh\necho mine\n");

  verbs.UnregisterVerbs();
  const auto left = Snapshot();
  // Of the six installed files five are gone; the replaced script and the user's own entry remain.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.count(DataHome() + "/applications/other.desktop"));
  EXPECT_TRUE(left.count(replaced));
  // Folders stay even when their last file has been removed.
  EXPECT_TRUE(std::filesystem::is_directory(DataHome() + "/kio/servicemenus"));
}

TEST_F(ShellVerbsFiles, DataFolderThatCannotBeMadeRaises) {
  // A file where the data folder should be.
  app_test::WriteFile(DataHome(), "not a folder");
  EXPECT_THROW(TShellVerbs(Program(), DataHome()).RegisterGifVerbs(), Exception);
  EXPECT_EQ(app_test::ReadFile(DataHome()), "not a folder");
}

TEST(ShellVerbs, DataHomeFollowsXdgDataHome) {
  struct TCase {
    const char* XdgDataHome;  // null: unset
    const char* Home;
    const char* Expected;
  };
  const TCase cases[] = {
      {"/xdg/data", "/home/u", "/xdg/data"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      // A relative value is ignored, as the base directory rules require.
      {"relative/data", "/home/u", "/home/u/.local/share"},
  };
  // The pointer is kept only to tell unset from empty when restoring. The text is copied, since
  // setenv may invalidate what getenv returned.
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.XdgDataHome ? c.XdgDataHome : "(unset)");
    if (c.XdgDataHome) {
      ::setenv("XDG_DATA_HOME", c.XdgDataHome, 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    ::setenv("HOME", c.Home, 1);
    EXPECT_EQ(DefaultDataHome(), c.Expected);
  }
  if (oldXdg) {
    ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace

}  // namespace tolvo

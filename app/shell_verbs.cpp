/*
 * Puts the convert commands into file managers as small text files below one data folder, and
 * takes them away again. Both register methods write the shared open entry first, then one service
 * menu and one script per command; the texts are built in memory and saved through WriteTextFile.
 * UnregisterVerbs goes the other way: it walks the fixed list from InstalledFiles and deletes a
 * file there after finding the mark line in it. The program path needs two kinds of quoting, one
 * for Exec lines and one for shell scripts.
 */
#include "app/shell_verbs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/app_messages.h"
#include "platform/atomic_file.h"

namespace tolvo {

namespace {

// Every file written here carries this line, so removing touches nothing the user made.
constexpr char kMark[] = "X-Kelpra-Tolvo-Verbs=true";

// UnregisterVerbs finds the files again by these names, so a changed name leaves files of earlier
// runs behind.
constexpr char kOpenEntryName[] = "kelpra-tolvo.desktop";
constexpr char kGifServiceMenu[] = "kelpra-tolvo-gif.desktop";
constexpr char kBmpServiceMenu[] = "kelpra-tolvo-bmp.desktop";

// Each caption is a menu text and also the script's file name, so it must not hold a slash or a
// line break.
constexpr char kConvertToBmp[] = "Tolvo. Convert to BMP";
constexpr char kConvertToGif[] = "Tolvo. Convert to GIF";
constexpr char kConvertToTransparentGif[] = "Tolvo. Convert to Transparent GIF";

std::string ApplicationsDir(const std::string& dataHome) { return dataHome + "/applications"; }
std::string ServiceMenuDir(const std::string& dataHome) { return dataHome + "/kio/servicemenus"; }
std::string ScriptDir(const std::string& dataHome) { return dataHome + "/nautilus/scripts"; }

void CreateFolder(const std::string& folder) {
  std::error_code error;
  // Makes missing parent folders too; a folder that already exists is no error.
  std::filesystem::create_directories(folder, error);
  if (error) RaiseAppError(app_msg::CannotCreateFolder, {folder, error.message()});
}

void WriteTextFile(const std::string& fileName, const std::string& text, mode_t mode) {
  SaveFileAtomically(fileName, [&text](TStream& stream) {
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  });
  // The mode is set explicitly because chmod, unlike file creation, ignores the umask. A failure
  // here raises after the new text is already in place.
  if (::chmod(fileName.c_str(), mode) != 0) {
    RaiseAppError(app_msg::CannotSetPermissions, {fileName});
  }
}

// Compares whole lines: the bare mark stands in desktop files, the one after "# " in scripts. A
// file that cannot be opened yields no lines and so counts as unmarked, which is how missing files
// are skipped.
bool CarriesMark(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    if (line == kMark || line == std::string("# ") + kMark) return true;
  }
  return false;
}

void RemoveMarkedFile(const std::string& fileName) {
  if (!CarriesMark(fileName)) return;
  // ENOENT means the file went away after the mark was read; the goal is reached, so it is not an
  // error.
  if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) {
    RaiseAppError(app_msg::CannotDeleteFile, {fileName});
  }
}

// The Exec value that starts the program with an optional switch and the clicked file.
std::string ExecLine(const std::string& programPath, const char* switchText) {
  std::string line = QuoteExecArgument(programPath);
  // The switch is written without quoting, so it must be one plain word. %f stays outside the
  // quotes, where the file manager replaces it with the clicked file.
  if (switchText != nullptr && *switchText != '\0') line += std::string(" ") + switchText;
  return line + " %f";
}

// A Nautilus script receives the selected files as its arguments; they reach the program
// as arguments too, never as shell text.
std::string ScriptText(const std::string& programPath, const char* switchText,
                       const char* caption) {
  // Runs the program once per selected file. For /opt/my apps/tolvo and the switch /a the loop
  // body is '/opt/my apps/tolvo' /a "$f"; the quotes around $@ and $f keep file names with spaces
  // whole.
  return std::string("#!/bin/sh\n# ") + caption + "\n# " + kMark + "\nfor f in \"$@\"; do\n  " +
         QuoteShellWord(programPath) + " " + switchText + " \"$f\"\ndone\n";
}

}  // namespace

std::string QuoteExecArgument(const std::string& argument) {
  // The quoting rule first, then the string-value rule, which doubles every backslash the
  // quoting wrote as well as the path's own.
  std::string quoted = "\"";
  for (const char c : argument) {
    // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
    // signed and be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      RaiseAppError(app_msg::PathHoldsControlCharacter, {argument});
    }
    switch (c) {
      case '"':
      case '`':
      case '$':
        // Writes two backslashes before the character: reading the string value turns them into
        // one, and that one escapes the character inside the quotes. So $ becomes \\$.
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        // One backslash becomes four: quoting doubles it, and the string-value rule doubles both
        // again.
        quoted += "\\\\\\\\";
        break;
      case '%':
        // A single % would start a field code such as %f.
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + '"';
}

std::string QuoteShellWord(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes them, adds an escaped quote
      // and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + '\'';
}

std::string DefaultDataHome() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over as if the variable were unset.
  if (dataHome != nullptr && dataHome[0] == '/') return dataHome;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') RaiseAppError(app_msg::NoHomeFolder);
  return std::string(home) + "/.local/share";
}

TShellVerbs::TShellVerbs(std::string programPath, std::string dataHome)
    : FProgramPath(std::move(programPath)), FDataHome(std::move(dataHome)) {}

void TShellVerbs::WriteOpenEntry() const {
  const std::string folder = ApplicationsDir(FDataHome);
  CreateFolder(folder);
  const std::string text = std::string(
                               "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Open with Tolvo\n"
                               "Exec=") +
                           ExecLine(FProgramPath, nullptr) +
                           "\n"
                           "MimeType=image/gif;image/bmp;\n"
                           "NoDisplay=true\n"
                           "Terminal=false\n" +
                           kMark + "\n";
  WriteTextFile(folder + "/" + kOpenEntryName, text, 0644);
}

void TShellVerbs::WriteConvertVerbs(const char* mimeType, const char* serviceMenuName,
                                    const std::vector<TVerb>& verbs) const {
  // One pass builds both halves of the menu, because each id in the Actions list must match the
  // name of a section. The BMP commands give "TolvoConvertToGif;TolvoConvertToTransparentGif;" and
  // two sections. The mark goes between the halves, so it belongs to the main group and not to an
  // action.
  std::string actions;
  std::string sections;
  for (const TVerb& verb : verbs) {
    actions += std::string(verb.ActionId) + ";";
    sections += std::string("\n[Desktop Action ") + verb.ActionId + "]\nName=" + verb.Caption +
                "\nExec=" + ExecLine(FProgramPath, verb.Switch) + "\n";
  }
  const std::string menuFolder = ServiceMenuDir(FDataHome);
  CreateFolder(menuFolder);
  // Service menus below the user's folder are only used when they are executable.
  WriteTextFile(menuFolder + "/" + serviceMenuName,
                std::string("[Desktop Entry]\n"
                            "Type=Service\n"
                            "ServiceTypes=KonqPopupMenu/Plugin\n"
                            "MimeType=") +
                    mimeType + ";\nActions=" + actions + "\n" + kMark + "\n" + sections,
                0755);

  const std::string scriptFolder = ScriptDir(FDataHome);
  CreateFolder(scriptFolder);
  // Nautilus shows a script under its file name, hence the caption as name. The MIME type plays no
  // part here.
  for (const TVerb& verb : verbs) {
    WriteTextFile(scriptFolder + "/" + verb.Caption,
                  ScriptText(FProgramPath, verb.Switch, verb.Caption), 0755);
  }
}

void TShellVerbs::RegisterGifVerbs() const {
  WriteOpenEntry();
  WriteConvertVerbs("image/gif", kGifServiceMenu, {{kConvertToBmp, "/a", "TolvoConvertToBmp"}});
}

void TShellVerbs::RegisterBmpVerbs() const {
  WriteOpenEntry();
  WriteConvertVerbs("image/bmp", kBmpServiceMenu,
                    {{kConvertToGif, "/a", "TolvoConvertToGif"},
                     {kConvertToTransparentGif, "/t", "TolvoConvertToTransparentGif"}});
}

// Must list whatever the register methods write: a command added there but not here would survive
// UnregisterVerbs. The paths are returned whether or not the files exist.
std::vector<std::string> TShellVerbs::InstalledFiles() const {
  return {ApplicationsDir(FDataHome) + "/" + kOpenEntryName,
          ServiceMenuDir(FDataHome) + "/" + kGifServiceMenu,
          ServiceMenuDir(FDataHome) + "/" + kBmpServiceMenu,
          ScriptDir(FDataHome) + "/" + kConvertToBmp,
          ScriptDir(FDataHome) + "/" + kConvertToGif,
          ScriptDir(FDataHome) + "/" + kConvertToTransparentGif};
}

void TShellVerbs::UnregisterVerbs() const {
  // Stops at the first file that cannot be deleted; a later call can finish the work, since
  // missing files are skipped.
  for (const std::string& fileName : InstalledFiles()) RemoveMarkedFile(fileName);
}

}  // namespace tolvo

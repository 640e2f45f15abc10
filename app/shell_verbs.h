// The converter's commands in file managers, for the current user: a desktop entry
// "Open with Tolvo" for GIF and BMP files, and the convert commands as KDE service-menu
// actions and Nautilus scripts, all below the user's data folder.
#pragma once

#include <string>
#include <vector>

namespace tolvo {

// Desktop-entry Exec quoting of one argument: always in double quotes, with '"', '`', '$'
// and '\' escaped and '%' doubled, then the string-value escape of '\'. Text with a control
// character cannot be written there and raises Exception.
std::string QuoteExecArgument(const std::string& argument);

// One word for the POSIX shell, in single quotes.
std::string QuoteShellWord(const std::string& word);

// $XDG_DATA_HOME when it holds an absolute path, else $HOME/.local/share (HOME from the
// password database when unset). Raises Exception when neither gives a folder.
std::string DefaultDataHome();

class TShellVerbs {
 public:
  // programPath: absolute path of the program the commands start; dataHome: the folder the
  // files go below.
  TShellVerbs(std::string programPath, std::string dataHome);

  // Writes the open entry and the "Tolvo. Convert to BMP" action. Files of an earlier run
  // are replaced, so running it twice leaves what one run leaves.
  void RegisterGifVerbs() const;
  // Writes the open entry and the "Tolvo. Convert to GIF" and "Tolvo. Convert to
  // Transparent GIF" actions.
  void RegisterBmpVerbs() const;
  // Removes the files the two above write, and only those that carry their mark; missing
  // files are skipped. Folders stay.
  void UnregisterVerbs() const;

  // Every file the two Register operations write, for tests and for the lead's checks.
  [[nodiscard]] std::vector<std::string> InstalledFiles() const;

 private:
  struct TVerb {
    const char* Caption;
    const char* Switch;
    const char* ActionId;
  };

  void WriteOpenEntry() const;
  void WriteConvertVerbs(const char* mimeType, const char* serviceMenuName,
                         const std::vector<TVerb>& verbs) const;

  std::string FProgramPath;
  std::string FDataHome;
};

}  // namespace tolvo

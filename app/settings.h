// The converter's one stored setting, the working directory, in the per-user settings file
// of organization "Kelpra", application "Tolvo" (Kelpra/Tolvo.conf in the user's config
// folder), key "sWorkingDir" of the [General] section.
//
// The file is the INI file that Qt's QSettings keeps for these names. The window program
// reads and writes it through QSettings (it installs that access, see SetSettingsAccess); a
// run without a window reads it here, without Qt, so that it starts without loading it: a value
// that QSettings wrote reads back as QSettings reads it (quotes, backslash escapes, "@@" for a
// leading '@', UTF-8), and a value written here reads back through QSettings. Reading the
// per-user file also falls back, as QSettings does, to Kelpra.conf beside it and then to
// the same two files in each folder of XDG_CONFIG_DIRS.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tolvo {

class TWorkingDirSettings {
 public:
  // An empty fileName uses the per-user file; tests pass a file of their own.
  explicit TWorkingDirSettings(std::string fileName = {}) : FFileName(std::move(fileName)) {}

  // The stored folder: the last "sWorkingDir" of the [General] section of the first file
  // that holds one. A missing, unreadable or damaged file reads as holding none, a value
  // that is a list (an unquoted comma) or another type reads as the empty text, and so does
  // a missing value.
  [[nodiscard]] std::string Read() const;
  // Stores the folder in fileName (or the per-user file), creating its folder, replacing the
  // key's line and keeping every other line of the file; the file is replaced as a whole,
  // never left half-written. A file that cannot be written raises Exception naming it.
  void Write(const std::string& workingDir) const;

  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// The files a per-user read looks at, in order, from the values of HOME, XDG_CONFIG_HOME and
// XDG_CONFIG_DIRS (null when unset) and the current directory, which relative names are
// taken from; the first is the one written. Names are cleaned of "." and ".." components
// and doubled slashes.
[[nodiscard]] std::vector<std::string> WorkingDirSettingsFiles(const char* home,
                                                               const char* configHome,
                                                               const char* configDirs,
                                                               const std::string& currentDir);

// How the settings file is reached when it is not read and written here: the window program
// installs access through QSettings (app/gui/qt_settings.h). fileName is the caller's file,
// empty for the per-user file. Write raises Exception naming the file it could not write.
struct TSettingsAccess {
  std::function<std::string(const std::string& fileName)> Read;
  std::function<void(const std::string& fileName, const std::string& workingDir)> Write;
};

// Every TWorkingDirSettings reads and writes through access from now on; an empty access
// brings back the reading and writing here.
void SetSettingsAccess(TSettingsAccess access);

}  // namespace tolvo

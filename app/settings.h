// The converter's one stored setting, the working directory, in the per-user settings file
// of organization "Kelpra", application "Tolvo" (Kelpra/Tolvo.conf in the user's config
// folder), key "sWorkingDir".
#pragma once

#include <string>

class TWorkingDirSettings {
 public:
  // An empty fileName uses the per-user file; tests pass a file of their own.
  explicit TWorkingDirSettings(std::string fileName = {}) : FFileName(std::move(fileName)) {}

  // The stored folder; a missing file or value reads as the empty text.
  [[nodiscard]] std::string Read() const;
  // Stores the folder. A file that cannot be written raises Exception naming it.
  void Write(const std::string& workingDir) const;

  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// The window program's way to the settings file: Qt's QSettings for organization "Kelpra",
// application "Tolvo" (or the file given), in its native format.
#pragma once

#include "app/settings.h"

namespace tolvo {

// Reads and writes key "sWorkingDir" through QSettings; Write raises the converter's
// "Cannot write the settings file" error when QSettings cannot store it.
[[nodiscard]] TSettingsAccess QtSettingsAccess();

}  // namespace tolvo

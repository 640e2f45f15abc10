#include "app/headless.h"

#include <cstdlib>

namespace {

constexpr char kNeedsWindow[] =
    "Tolvo 2.3 needs a display (DISPLAY or WAYLAND_DISPLAY) to open its window.\n"
    "Without one it converts: tolvo /a|/t|/ay|/ty SOURCE [DESTINATION], "
    "or tolvo /setup, tolvo /uninstall.";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

bool HasDisplay() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

THeadlessStatus RunHeadless(const std::vector<std::string>& args, TConverterUI& ui,
                            const TConverterEnvironment& environment) {
  TConverterModel model(ui, environment);
  const bool started = model.RunHandler([&] { model.FormCreate(args); });
  if (model.QuitRequested()) return THeadlessStatus::hsDone;
  if (!started) return THeadlessStatus::hsFailed;
  ui.ShowError(kNeedsWindow);
  return THeadlessStatus::hsNeedsWindow;
}

// What the converter asks of whatever shows it: message boxes, the overwrite question, the
// error box for a failed handler, the quit request and a hint that the state changed. The
// window implements it with Qt's boxes; TTerminalUI with the terminal.
#pragma once

#include <string>

namespace tolvo {

class TConverterUI {
 public:
  virtual ~TConverterUI() = default;

  // An information box with an OK button.
  virtual void ShowInformation(const std::string& text) = 0;
  // A question with Yes and No buttons; true only for Yes.
  [[nodiscard]] virtual bool AskYesNo(const std::string& text) = 0;
  // The standard error box for an exception that left a handler.
  virtual void ShowError(const std::string& text) = 0;
  // The same for an exception raised while working on fileName (the name as the command
  // line gave it). The window's box shows the text alone, as for any other error.
  virtual void ShowFileError(const std::string& fileName, const std::string& text) {
    static_cast<void>(fileName);
    ShowError(text);
  }
  // The program is to end once start-up returns; no close handler runs.
  virtual void RequestQuit() = 0;
  // Caption, controls, picture or window state changed; a window repaints.
  virtual void StateChanged() {}
};

}  // namespace tolvo

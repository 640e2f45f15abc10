// TConverterUI on a terminal, for runs without a display: information goes to out, errors
// to err as "tolvo: message" or, about a file, "tolvo: FILE: message", and questions are answered
// y/N on in, where the end of input (or no input at all) answers No.
#pragma once

#include <istream>
#include <ostream>

#include "app/converter_ui.h"

namespace tolvo {

class TTerminalUI : public TConverterUI {
 public:
  TTerminalUI(std::istream& in, std::ostream& out, std::ostream& err)
      : FIn(in), FOut(out), FErr(err) {}

  void ShowInformation(const std::string& text) override;
  [[nodiscard]] bool AskYesNo(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void ShowFileError(const std::string& fileName, const std::string& text) override;
  void RequestQuit() override {}

 private:
  std::istream& FIn;
  std::ostream& FOut;
  std::ostream& FErr;
};

}  // namespace tolvo

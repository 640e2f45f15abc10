/*
 * Prints messages and asks yes/no questions over the three streams it was given, flushing after
 * each text.
 */
#include "app/terminal_ui.h"

#include <string>

#include "app/app_messages.h"
#include "app/path_utils.h"

namespace tolvo {

void TTerminalUI::ShowInformation(const std::string& text) { FOut << text << std::endl; }

bool TTerminalUI::AskYesNo(const std::string& text) {
  FOut << text << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(FIn, answer)) {
    // No answer line came, so this ends the prompt's own line.
    FOut << std::endl;
    return false;
  }
  const auto first = answer.find_first_not_of(" \t\r");
  const auto last = answer.find_last_not_of(" \t\r");
  // A blank line becomes an empty answer and counts as No; " Yes " is cut to "Yes" and accepted.
  answer = first == std::string::npos ? std::string() : answer.substr(first, last - first + 1);
  answer = LowerCase(answer);
  return answer == "y" || answer == "yes";
}

void TTerminalUI::ShowError(const std::string& text) {
  FErr << FormatAppText(app_msg::TerminalError, {app_msg::ProgramName, text}) << std::endl;
}

void TTerminalUI::ShowFileError(const std::string& fileName, const std::string& text) {
  FErr << FormatAppText(app_msg::TerminalFileError, {app_msg::ProgramName, fileName, text})
       << std::endl;
}

}  // namespace tolvo

// Everything the window asks of the user goes through TFormDialogs: the open and save
// dialogs, the information and question boxes and the error box. TQtFormDialogs shows Qt's
// dialogs; tests put in an object with preset answers.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tolvo {

// A file dialog as a button handler prepares it.
struct TFileDialogSetup {
  std::string InitialDir;  // the folder shown first; empty for the current one
  std::string FileName;    // proposed name, bare or with its folder
  std::string Filter;      // "description|mask|description|mask...", masks joined by ';'
  std::string DefaultExt;  // without dot; added to a typed name that has no extension
};

class TFormDialogs {
 public:
  virtual ~TFormDialogs() = default;

  // The chosen file's full name, or none when the user cancels. The open dialog shows a
  // preview of the selected picture; the save dialog asks before replacing a file.
  virtual std::optional<std::string> ExecuteOpen(QWidget* parent,
                                                 const TFileDialogSetup& setup) = 0;
  virtual std::optional<std::string> ExecuteSave(QWidget* parent,
                                                 const TFileDialogSetup& setup) = 0;
  virtual void ShowInformation(QWidget* parent, const std::string& text) = 0;
  // True only for Yes.
  [[nodiscard]] virtual bool AskYesNo(QWidget* parent, const std::string& text) = 0;
  virtual void ShowError(QWidget* parent, const std::string& text) = 0;
};

class TQtFormDialogs : public TFormDialogs {
 public:
  std::optional<std::string> ExecuteOpen(QWidget* parent, const TFileDialogSetup& setup) override;
  std::optional<std::string> ExecuteSave(QWidget* parent, const TFileDialogSetup& setup) override;
  void ShowInformation(QWidget* parent, const std::string& text) override;
  [[nodiscard]] bool AskYesNo(QWidget* parent, const std::string& text) override;
  void ShowError(QWidget* parent, const std::string& text) override;
};

// A filter of "description|mask" pairs in Qt's syntax: entries joined by ";;", each the
// description with its parenthesized part replaced by the masks separated by blanks; "*.*"
// becomes "*" so that names without a dot are listed too. A trailing description without
// a mask is dropped.
QString QtFilterFromPipes(std::string_view filter);

}  // namespace tolvo

// A progress dialog for long loads and saves, fed by the codec's progress events. The
// dialog appears only once an operation has run for longer than the delay, so quick
// operations show nothing; it closes when the operation ends, also after an error.
#pragma once

#include <QProgressDialog>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/graphic.h"

class QWidget;

namespace tolvo {

class TProgressDialogGlue {
 public:
  using TClock = std::function<std::chrono::milliseconds()>;

  // clock gives the time; by default a steady clock. delay is how long an operation runs
  // before the dialog appears.
  explicit TProgressDialogGlue(QWidget* parent,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(500),
                               TClock clock = {});
  ~TProgressDialogGlue();
  TProgressDialogGlue(const TProgressDialogGlue&) = delete;
  TProgressDialogGlue& operator=(const TProgressDialogGlue&) = delete;

  // The handler to attach as a graphic's OnProgress; valid while this object lives.
  TProgressEvent Handler();
  void Progress(TProgressStage stage, std::uint8_t percentDone, const std::string& message);

  // Closes the dialog and forgets running operations (after a handler, whatever happened).
  void Reset();

  // The dialog while it is shown, else null.
  QProgressDialog* Dialog() const { return FDialog.get(); }

 private:
  QWidget* FParent;
  std::chrono::milliseconds FDelay;
  TClock FClock;
  std::chrono::milliseconds FStarted{0};
  int FDepth = 0;  // operations started and not yet ended
  std::unique_ptr<QProgressDialog> FDialog;
};

}  // namespace tolvo

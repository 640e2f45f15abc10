/*
 * Turns a stream of start, running and end events, possibly nested, into at most one window-modal
 * dialog. Handler forwards the events to Progress, which counts open operations in FDepth, creates
 * the dialog at a running event once the delay has passed, and destroys it when the count returns
 * to zero. Reset clears the same state when end events may not have arrived.
 */
#include "app/gui/progress_glue.h"

#include <QCoreApplication>
#include <QString>

namespace tolvo {

namespace {

// Only differences between two readings are used, so the clock's starting point doesn't matter.
std::chrono::milliseconds SteadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

TProgressDialogGlue::TProgressDialogGlue(QWidget* parent, std::chrono::milliseconds delay,
                                         TClock clock)
    : FParent(parent), FDelay(delay), FClock(clock ? std::move(clock) : TClock(&SteadyNow)) {}

TProgressDialogGlue::~TProgressDialogGlue() = default;

TProgressEvent TProgressDialogGlue::Handler() {
  return [this](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                const std::string& message) { Progress(stage, percent, message); };
}

void TProgressDialogGlue::Progress(TProgressStage stage, std::uint8_t percentDone,
                                   const std::string& message) {
  switch (stage) {
    case TProgressStage::psStarting:
      // Nested operations (a save that copies first) keep the outer one's start time.
      if (FDepth++ == 0) FStarted = FClock();
      if (FDialog) FDialog->setLabelText(QString::fromStdString(message));
      return;
    case TProgressStage::psRunning:
      // Outside an operation FStarted is stale or still zero, so the elapsed time would mean
      // nothing.
      if (FDepth == 0) return;
      // With a start at 1000 ms and a delay of 500 ms, an event at 1400 shows nothing and one at
      // 1500 opens the dialog.
      if (!FDialog && FClock() - FStarted >= FDelay) {
        FDialog = std::make_unique<QProgressDialog>(FParent);
        FDialog->setWindowModality(Qt::WindowModal);
        FDialog->setCancelButton(nullptr);
        FDialog->setRange(0, 100);
        FDialog->setMinimumDuration(0);
        // With auto-close or auto-reset on, an inner operation reaching 100 would hide or reset
        // the dialog while the outer one still runs.
        FDialog->setAutoClose(false);
        FDialog->setAutoReset(false);
        FDialog->show();
      }
      if (FDialog) {
        FDialog->setLabelText(QString::fromStdString(message));
        FDialog->setValue(percentDone);
        // The work runs on this thread: let the dialog paint.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      }
      return;
    case TProgressStage::psEnding:
      // The guard keeps an end that arrives after Reset from making the depth negative, which
      // would upset the count for later operations.
      if (FDepth > 0) --FDepth;
      if (FDepth == 0) FDialog.reset();
      return;
  }
}

void TProgressDialogGlue::Reset() {
  FDepth = 0;
  FDialog.reset();
}

}  // namespace tolvo

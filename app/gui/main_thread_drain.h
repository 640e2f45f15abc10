// Serves the codec's main-thread queue (platform/main_thread_queue.h) on Qt's event loop:
// whenever a painter thread queues a step, a call is posted to the application object that
// runs every queued step and then frees the painters that have finished. Made once the
// QApplication exists and destroyed before it goes.
#pragma once

namespace tolvo {

class TQtMainThreadDrain {
 public:
  TQtMainThreadDrain();
  ~TQtMainThreadDrain();
  TQtMainThreadDrain(const TQtMainThreadDrain&) = delete;
  TQtMainThreadDrain& operator=(const TQtMainThreadDrain&) = delete;
};

}  // namespace tolvo

#include "app/gui/main_thread_drain.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/main_thread_queue.h"
#include "render/painter.h"

namespace tolvo {

TQtMainThreadDrain::TQtMainThreadDrain() {
  MainThreadQueue().SetWakeHandler([] {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application,
        [] {
          MainThreadQueue().ProcessPending();
          ReapFinishedPainters();
        },
        Qt::QueuedConnection);
  });
}

TQtMainThreadDrain::~TQtMainThreadDrain() {
  MainThreadQueue().SetWakeHandler({});
  // Whatever was posted and is still waiting runs now, so no painter waits for a loop that
  // has ended.
  MainThreadQueue().ProcessPending();
}

}  // namespace tolvo

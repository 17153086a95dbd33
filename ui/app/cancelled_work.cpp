#include "ui/app/cancelled_work.h"

#include <QCoreApplication>
#include <QEvent>

#include "platform/async/work_before_exit.h"
#include "ui/app/await_release.h"

namespace pallimer {

void finishCancelledWork() {
  awaitRelease(platform::WorkBeforeExit::pending(), kPendingWorkLimit);
  QCoreApplication::sendPostedEvents();
  // Outside the event loop deferred deletions are only delivered when asked for by their type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace pallimer

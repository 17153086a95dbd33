#include "platform/async/cancelled_work.h"

#include <QCoreApplication>
#include <QEvent>

namespace platform {

void finishCancelledWork() {
  QCoreApplication::sendPostedEvents();
  // Outside the event loop deferred deletions are only delivered when asked for by their type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace platform

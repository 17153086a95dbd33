#include "ui/app/cancelled_work.h"

#include <QCoreApplication>
#include <QEvent>

namespace pallimer {

void finishCancelledWork() {
  QCoreApplication::sendPostedEvents();
  // Outside the event loop deferred deletions are only delivered when asked for by their type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace pallimer

#include "ui/app/await_release.h"

#include <QEventLoop>
#include <QTimer>

namespace pallimer {

bool awaitRelease(const std::weak_ptr<const void>& user, std::chrono::milliseconds limit) {
  if (user.expired()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.callOnTimeout(&loop, [&] {
    if (user.expired()) loop.quit();
  });
  poll.start(std::chrono::milliseconds(20));
  // A coarse timer may fire up to 5% early; the limit is a promise to the work still running.
  QTimer::singleShot(limit, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  return user.expired();
}

}  // namespace pallimer

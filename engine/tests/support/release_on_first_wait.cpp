/*
 * Installs a busy handler on the caller that runs the release once and counts its calls.
 */
#include "release_on_first_wait.h"

#include <utility>

ReleaseOnFirstWait::ReleaseOnFirstWait(sqlite3* caller, std::function<void()> release)
    : caller_(caller), release_(std::move(release)) {
  sqlite3_busy_handler(caller_, onBusy, this);
}

ReleaseOnFirstWait::~ReleaseOnFirstWait() { sqlite3_busy_handler(caller_, nullptr, nullptr); }

int ReleaseOnFirstWait::onBusy(void* self, int) {
  auto* wait = static_cast<ReleaseOnFirstWait*>(self);
  // The first call sees 0 and goes on; the second sees 1 and stops the retries.
  if (wait->waits_++ > 0) return 0;
  wait->release_();
  return 1;
}

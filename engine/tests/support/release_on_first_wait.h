// Forces the order "the caller waits for another writer's lock, then that writer lets go": a busy
// handler on the caller's connection that, the first time the caller finds the writer lock taken,
// runs `release` (which ends the other writer's transaction) and tries again. Everything runs on the
// caller's thread, so a transaction begun on that thread also ends there, as its lock requires, and
// the test needs no other thread and no pause. A second wait gives up: the lock should be free by
// then. While it lives it replaces the connection's busy handler; `waits()` tells how often the
// caller found the lock taken.
#pragma once

#include <functional>

#include "sqlite3.h"

class ReleaseOnFirstWait {
 public:
  ReleaseOnFirstWait(sqlite3* caller, std::function<void()> release);
  ~ReleaseOnFirstWait();
  ReleaseOnFirstWait(const ReleaseOnFirstWait&) = delete;
  ReleaseOnFirstWait& operator=(const ReleaseOnFirstWait&) = delete;

  int waits() const { return waits_; }

 private:
  static int onBusy(void* self, int attempt);

  sqlite3* caller_;
  std::function<void()> release_;
  int waits_ = 0;
};

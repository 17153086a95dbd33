/*
 * Decides whether a busy operation is tried again, asking the connection's busy handler or,
 * without one, sleeping 5 ms up to 200 times, about a second in all; rebaseBeginBusyRetry must
 * first reset the shared count.
 */
#include "merge/rebase_busy_retry.h"

#include "btree/btree_ops.h"

namespace {

constexpr int kRetriesWithoutHandler = 200;
constexpr int kSleepMicroseconds = 5000;

}  // namespace

void rebaseBeginBusyRetry(sqlite3* db) { db->busyHandler.nBusy = 0; }

bool rebaseEndBusyRetry(sqlite3* db) {
  BusyHandler& handler = db->busyHandler;
  if (handler.xBusyHandler != nullptr) {
    if (handler.nBusy < 0) return false;
    if (handler.xBusyHandler(handler.pBusyArg, handler.nBusy) == 0) {
      // From here on the handler is not asked again until the count is reset.
      handler.nBusy = -1;
      return false;
    }
  } else {
    if (handler.nBusy >= kRetriesWithoutHandler) return false;
    (void)sqlite3OsSleep(db->pVfs, kSleepMicroseconds);
  }
  ++handler.nBusy;
  return true;
}

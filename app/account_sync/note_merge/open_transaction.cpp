#include "app/account_sync/note_merge/open_transaction.h"

namespace pallimer {

bool isInsideTransaction(const Vaskmere& database) {
  return database.handle() != nullptr && sqlite3_get_autocommit(database.handle()) == 0;
}

void commitIfOpen(Vaskmere& database) {
  if (isInsideTransaction(database)) database.execute("COMMIT");
}

void rollBackIfOpen(Vaskmere& database) noexcept {
  if (!isInsideTransaction(database)) return;
  try {
    database.execute("ROLLBACK");
  } catch (...) {
    // The failure that led here is the one worth reporting.
  }
}

}  // namespace pallimer

// A rollback's reopen of the library the note store showed before: its failure is ignored, since
// the error of the failing step is the one reported.
#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include "app/account_database/values/account_database_lifecycle.h"

namespace pallimer {

inline QCoro::Task<void> reopenIgnoringFailure(AccountDatabaseLifecycle& lifecycle, QUrl database) {
  try {
    co_await lifecycle.reopen(database);
  } catch (...) {
  }
}

}  // namespace pallimer

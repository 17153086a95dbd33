// What library recovery needs of the account side: the coordinator of its sync services, its sync
// controller's recovery hold and credentials, its session's status, and the restore of its stored
// session. The account settings model implements it; without account services there is none.
#pragma once

#include <memory>

#include <QCoro/QCoroTask>
#include <QDateTime>

#include "app/account_client/enrollment_wire_types.h"
#include "app/library_backup/account_key.h"
#include "app/account_database/library_recovery_coordinator.h"
#include "app/account_session/account_session_snapshot.h"

namespace pallimer {

// The sync controller's side of a recovery. Main thread.
class LibraryRecoverySyncController {
 public:
  virtual ~LibraryRecoverySyncController() = default;

  // Returns once scheduled, running and checking sync work has stopped; harmless while suspended.
  virtual QCoro::Task<void> suspendForLibraryRecovery() = 0;
  // A fresh session of account; needs the suspension, and a signed-in session of that account
  // (LibraryRestoreFailure::authenticationRequired otherwise).
  virtual QCoro::Task<APISession> libraryRecoveryCredentials(AccountKey account) = 0;
  // Lets sync run again.
  virtual void resumeAfterLibraryRecovery() = 0;
};

class LibraryRecoveryAccount {
 public:
  virtual ~LibraryRecoveryAccount() = default;

  // The coordinator of the account's sync services; null when there are none.
  virtual std::shared_ptr<LibraryRecoveryCoordinator> syncCoordinator() const = 0;
  // Null when there are no sync services.
  virtual std::shared_ptr<LibraryRecoverySyncController> syncController() const = 0;
  virtual AccountSessionSnapshot sessionSnapshot() const = 0;
  // Brings back the stored session if it can and lets sync start; never throws.
  virtual QCoro::Task<void> restore(QDateTime now) = 0;
};

}  // namespace pallimer

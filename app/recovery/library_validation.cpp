/*
 * Coroutine helpers for recovery that check a library file on the utility pool, look up a backup
 * source from a fresh registry snapshot, and signal a released store by cancellation.
 */
#include "app/recovery/library_validation.h"

#include "app/account_state/account_registry.h"
#include "app/library_backup/library_recovery_validator.h"
#include "platform/async/cancellation.h"
#include "platform/async/utility_pool.h"

namespace pallimer {

QCoro::Task<LibraryValidation> validateLibraryFile(QUrl url) {
  auto job = [url] { LibraryRecoveryValidator::validate(url); };
  LibraryValidation validation;
  try {
    co_await platform::runOnUtilityPool(std::move(job));
  } catch (...) {
    // A validation error is returned as data, so awaiting callers must inspect failure.
    validation.failure = std::current_exception();
  }
  co_return validation;
}

QCoro::Task<LibraryBackupSource> registeredSource(AccountRegistry& registry, QUrl url) {
  const AccountRegistrySnapshot snapshot = co_await registry.load();
  co_return co_await registry.backupSource(url, snapshot);
}

QCoro::Task<void> storeReleased() {
  throw platform::CancelledError();
  // Never reached, but its presence makes the function a coroutine, so the exception surfaces
  // through the task.
  co_return;
}

}  // namespace pallimer

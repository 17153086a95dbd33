#include "app/note_store/library_validation.h"

#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_failure_diagnosis.h"
#include "app/library_backup/library_lineage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "platform/async/cancellation.h"
#include "platform/async/utility_pool.h"

namespace pallimer {

QCoro::Task<LibraryValidation> validateLibraryFile(QUrl url, std::shared_ptr<AccountRegistry> registry) {
  auto job = [url] { LibraryRecoveryValidator::validate(url); };
  LibraryValidation validation;
  try {
    co_await platform::runOnUtilityPool(std::move(job));
  } catch (...) {
    validation.failure = std::current_exception();
  }
  // A library cut back to before its notes schema no longer reads as a notes library at all; its
  // backup still tells that it went back in time, so it is offered for a restore like any other.
  if (!registry || (validation.failure && LibraryFailureDiagnosis::classify(validation.failure) !=
                                              LibraryFailureDiagnosis::unknown())) {
    co_return validation;
  }
  std::optional<LibraryBackupSource> source;
  try {
    source = co_await registeredSource(*registry, url);
  } catch (...) {
    co_return validation;  // a library the registry does not name has no backup to compare with
  }
  try {
    LibraryBackupStorage backups(registry->layout().root() + "/.recovery");
    const LibraryBackupSource library = *source;
    co_await refuseLibraryThatWentBack(backups, library);
  } catch (...) {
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
  co_return;
}

}  // namespace pallimer

// AccountRegistry: the account registry of one library folder as an actor. Every operation is one
// job on the registry's own serial executor, run by AccountRegistryStore (which documents the
// files, the lock and the atomic write); callers co_await the result back on their event loop.
// Several registries may serve one folder (the sync services', the note store's at start-up and
// on retry); they share state only through the files, under the registry's flock.
//
// A coroutine that awaits an operation passes named values, not temporaries: GCC 12 destroys
// class-type temporaries of a co_await's call twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QUrl>

#include "app/account_state/account_registry_store.h"
#include "platform/async/serial_executor.h"

namespace pallimer {

class AccountRegistry {
 public:
  using Failure = AccountRegistryFailure;
  using WritePoint = AccountRegistryStore::WritePoint;
  using WriteHook = AccountRegistryStore::WriteHook;

  // Builds the store on the calling thread (creating the root and registry folders); throws its
  // construction errors.
  explicit AccountRegistry(const QUrl& root, const std::optional<QString>& databaseFilename = std::nullopt,
                           WriteHook writeHook = {}, uid_t owner = ::geteuid());

  const RegistryLayout& layout() const { return store_.layout(); }

  QCoro::Task<AccountRegistrySnapshot> load();
  QCoro::Task<QUrl> containedURL(std::string stored);
  QCoro::Task<std::string> relativePath(QUrl url);

  QCoro::Task<std::optional<AccountRecord>> record(AccountKey account);
  QCoro::Task<AccountRecord> ensureAccount(AccountKey account, std::optional<AccountRoute> route);
  QCoro::Task<void> setLocalState(AccountLocalState state, AccountKey account);
  QCoro::Task<void> setBootstrap(std::optional<AccountBootstrapState> bootstrap, AccountKey account);
  QCoro::Task<void> setPendingPushCommit(std::optional<std::string> commit, AccountKey account);
  QCoro::Task<void> setRemoteHead(std::optional<std::string> head, AccountKey account);
  QCoro::Task<void> markAccountDeleted(AccountKey account);
  QCoro::Task<void> finishAccountDeletion(AccountKey account, std::optional<QUrl> localCopy);
  QCoro::Task<QUrl> databaseURL(std::optional<AccountKey> account);
  QCoro::Task<QUrl> activeDatabaseURL();

  QCoro::Task<QUrl> createAnonymousURL();
  QCoro::Task<QUrl> createStagingURL();
  QCoro::Task<void> cleanupStaging(QUrl url);
  QCoro::Task<LibraryBackupSource> backupSource(QUrl url, AccountRegistrySnapshot snapshot);
  // operation runs synchronously inside the registry's job, with the lock held.
  QCoro::Task<void> withLibraryRecoverySource(LibraryBackupSource source, std::optional<std::uint64_t> expectedGeneration,
                                              std::optional<AccountRoute> expectedRoute, std::function<void()> operation);

  QCoro::Task<AccountSwitchJournal> beginSwitch(std::optional<AccountKey> target, std::optional<QUrl> candidateDatabaseURL,
                                                std::optional<std::string> intendedCommit, bool targetNeedsImport,
                                                bool preservesDirtyCache);
  QCoro::Task<void> finishSwitch(AccountSwitchJournal journal);
  QCoro::Task<void> revertFinishedSwitch(AccountSwitchJournal journal);
  QCoro::Task<void> abandonSwitch(AccountSwitchJournal journal);
  QCoro::Task<bool> dropInterruptedSwitch();

 private:
  AccountRegistryStore store_;
  platform::SerialExecutor executor_{"account registry"};
};

}  // namespace pallimer

/*
 * Turns the synchronous calls of store_ into awaitable jobs on executor_, one job per method.
 * Parameters are held by value in the coroutine frame and captured by reference, which is sound
 * because the frame stays suspended until its job has ended. Since the lambdas use store_ through
 * this, the registry must outlive its running operations. Two awaited calls are two jobs, and
 * another job, or another registry on the same folder, may change the files between them.
 */
#include "app/account_state/account_registry.h"

namespace pallimer {

// store_ is declared before executor_, so when building the store throws, no executor has been
// created yet; on destruction the executor goes first, while store_ still exists.
AccountRegistry::AccountRegistry(const QUrl& root, const std::optional<QString>& databaseFilename, WriteHook writeHook,
                                 uid_t owner)
    : store_(root, databaseFilename, std::move(writeHook), owner) {}

QCoro::Task<AccountRegistrySnapshot> AccountRegistry::load() {
  co_return co_await executor_.run([this] { return store_.load(); });
}

QCoro::Task<QUrl> AccountRegistry::containedURL(std::string stored) {
  co_return co_await executor_.run([this, &stored] { return store_.containedURL(stored); });
}

QCoro::Task<std::string> AccountRegistry::relativePath(QUrl url) {
  co_return co_await executor_.run([this, &url] { return store_.relativePath(url); });
}

QCoro::Task<std::optional<AccountRecord>> AccountRegistry::record(AccountKey account) {
  co_return co_await executor_.run([this, &account] { return store_.record(account); });
}

QCoro::Task<AccountRecord> AccountRegistry::ensureAccount(AccountKey account, std::optional<AccountRoute> route) {
  co_return co_await executor_.run([this, &account, &route] { return store_.ensureAccount(account, route); });
}

// The state is copied into the lambda, while the key is captured by reference from the frame.
QCoro::Task<void> AccountRegistry::setLocalState(AccountLocalState state, AccountKey account) {
  co_await executor_.run([this, state, &account] { store_.setLocalState(state, account); });
}

// An empty optional is passed on as it is, not skipped; in the encoded registry a record without a
// bootstrap simply has no such member. The two setters below treat their optionals the same way.
QCoro::Task<void> AccountRegistry::setBootstrap(std::optional<AccountBootstrapState> bootstrap, AccountKey account) {
  co_await executor_.run([this, &bootstrap, &account] { store_.setBootstrap(bootstrap, account); });
}

QCoro::Task<void> AccountRegistry::setPendingPushCommit(std::optional<std::string> commit, AccountKey account) {
  co_await executor_.run([this, &commit, &account] { store_.setPendingPushCommit(commit, account); });
}

QCoro::Task<void> AccountRegistry::setRemoteHead(std::optional<std::string> head, AccountKey account) {
  co_await executor_.run([this, &head, &account] { store_.setRemoteHead(head, account); });
}

QCoro::Task<void> AccountRegistry::markAccountDeleted(AccountKey account) {
  co_await executor_.run([this, &account] { store_.markAccountDeleted(account); });
}

QCoro::Task<void> AccountRegistry::finishAccountDeletion(AccountKey account, std::optional<QUrl> localCopy) {
  co_await executor_.run([this, &account, &localCopy] { store_.finishAccountDeletion(account, localCopy); });
}

QCoro::Task<QUrl> AccountRegistry::databaseURL(std::optional<AccountKey> account) {
  co_return co_await executor_.run([this, &account] { return store_.databaseURL(account); });
}

QCoro::Task<QUrl> AccountRegistry::activeDatabaseURL() {
  co_return co_await executor_.run([this] { return store_.activeDatabaseURL(); });
}

QCoro::Task<QUrl> AccountRegistry::createAnonymousURL() {
  co_return co_await executor_.run([this] { return store_.createAnonymousURL(); });
}

QCoro::Task<QUrl> AccountRegistry::createStagingURL() {
  co_return co_await executor_.run([this] { return store_.createStagingURL(); });
}

QCoro::Task<void> AccountRegistry::cleanupStaging(QUrl url) {
  co_await executor_.run([this, &url] { store_.cleanupStaging(url); });
}

// The snapshot is the caller's own copy from an earlier job, so it can be older than the
// registry's files by the time this job runs.
QCoro::Task<LibraryBackupSource> AccountRegistry::backupSource(QUrl url, AccountRegistrySnapshot snapshot) {
  co_return co_await executor_.run([this, &url, &snapshot] { return store_.backupSource(url, snapshot); });
}

// operation occupies the serial executor until it returns. It must not wait for another operation
// of this registry: that job could start only after this one ends, so both would hang. Keep it
// short too, as other registries on the folder wait for the same lock.
QCoro::Task<void> AccountRegistry::withLibraryRecoverySource(LibraryBackupSource source,
                                                             std::optional<std::uint64_t> expectedGeneration,
                                                             std::optional<AccountRoute> expectedRoute,
                                                             std::function<void()> operation) {
  co_await executor_.run([&, this] { store_.withLibraryRecoverySource(source, expectedGeneration, expectedRoute, operation); });
}

// The five parameters are captured by reference through the default capture and stay alive in the
// frame. The returned journal is a value of its own, which the caller keeps to name this switch in
// the later calls.
QCoro::Task<AccountSwitchJournal> AccountRegistry::beginSwitch(std::optional<AccountKey> target,
                                                               std::optional<QUrl> candidateDatabaseURL,
                                                               std::optional<std::string> intendedCommit,
                                                               bool targetNeedsImport, bool preservesDirtyCache) {
  co_return co_await executor_.run([&, this] {
    return store_.beginSwitch(target, candidateDatabaseURL, intendedCommit, targetNeedsImport, preservesDirtyCache);
  });
}

// This method and the next two each take a journal by value, so the caller's copy stays usable,
// for instance to revert a switch after finishing it.
QCoro::Task<void> AccountRegistry::finishSwitch(AccountSwitchJournal journal) {
  co_await executor_.run([this, &journal] { store_.finishSwitch(journal); });
}

QCoro::Task<void> AccountRegistry::revertFinishedSwitch(AccountSwitchJournal journal) {
  co_await executor_.run([this, &journal] { store_.revertFinishedSwitch(journal); });
}

QCoro::Task<void> AccountRegistry::abandonSwitch(AccountSwitchJournal journal) {
  co_await executor_.run([this, &journal] { store_.abandonSwitch(journal); });
}

// Takes no journal, so it can be called without one at hand, unlike abandonSwitch.
QCoro::Task<bool> AccountRegistry::dropInterruptedSwitch() {
  co_return co_await executor_.run([this] { return store_.dropInterruptedSwitch(); });
}

}  // namespace pallimer

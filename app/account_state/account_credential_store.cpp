/*
 * Runs the operations of items_ as jobs on executor_ and hands their results or exceptions to the
 * awaiting coroutine. Each method takes its arguments by value, so they live in the coroutine
 * frame, and its lambda captures them by reference: the frame stays suspended until the job is
 * done, so no second copy is needed. The lambdas also reach items_ through this, so the store must
 * outlive every operation still in flight. Code that touches items_ outside a job gives up the
 * serial order that the multi-item writes depend on.
 */
#include "app/account_state/account_credential_store.h"

namespace pallimer {
namespace {

// Part of the keychain service name under which items are stored: with another prefix the store
// looks in a different namespace and no longer finds what was saved before.
constexpr const char* kNamespacePrefix = "com.glimmerfold.Pallimer.account-session.v1.";

}  // namespace

// Joins the id unchecked; a control character in it is refused only when a store is constructed
// with the result. The id "staging" gives "com.glimmerfold.Pallimer.account-session.v1.staging".
QString AccountCredentialStore::appNamespace(const QString& environmentID) { return kNamespacePrefix + environmentID; }

// Wall-clock time, which can step backwards when the system clock is adjusted, so two readings
// need not be in order.
LibraryDate AccountCredentialStore::currentDate() { return LibraryDate(std::chrono::system_clock::now()); }

// items_ is declared before executor_, so a refused namespace throws before an executor exists,
// and on destruction the executor goes first while items_ is still alive.
AccountCredentialStore::AccountCredentialStore(QString appNamespace, std::unique_ptr<AccountCredentialBacking> backing,
                                               Clock now)
    : items_(std::move(appNamespace), std::move(backing), std::move(now)) {}

// The namespace is needed twice, for the keychain service and for the item names, so it is copied:
// the order of argument evaluation is unspecified, and a move in one could empty it for the other.
AccountCredentialStore::AccountCredentialStore(QString appNamespace, platform::KeychainBacking& keychain, Clock now)
    : AccountCredentialStore(appNamespace,
                             std::make_unique<KeychainCredentialBacking>(KeychainStore(keychain, appNamespace)),
                             std::move(now)) {}

QCoro::Task<DeviceIdentity> AccountCredentialStore::pendingIdentity() {
  co_return co_await executor_.run([this] { return items_.pendingIdentity(); });
}

QCoro::Task<void> AccountCredentialStore::discardPendingIdentity() {
  co_await executor_.run([this] { items_.discardPendingIdentity(); });
}

// Await this to its end before sending the enrollment; the marker protects the pending identity
// only once it has been written.
QCoro::Task<void> AccountCredentialStore::markPendingIdentityMayBeBound() {
  co_await executor_.run([this] { items_.markPendingIdentityMayBeBound(); });
}

QCoro::Task<DeviceIdentity> AccountCredentialStore::rotatePendingIdentity(QString expectedDeviceID) {
  co_return co_await executor_.run([this, &expectedDeviceID] { return items_.rotatePendingIdentity(expectedDeviceID); });
}

QCoro::Task<std::optional<DeviceIdentity>> AccountCredentialStore::identity(AccountKey account) {
  co_return co_await executor_.run([this, &account] { return items_.identity(account); });
}

QCoro::Task<std::optional<ReusableIdentity>> AccountCredentialStore::reusableIdentity(
    platform::SecretText identityToken, std::string backendEnvironmentID) {
  co_return co_await executor_.run(
      [this, &identityToken, &backendEnvironmentID] { return items_.reusableIdentity(identityToken, backendEnvironmentID); });
}

QCoro::Task<void> AccountCredentialStore::rememberAppleIdentity(platform::SecretText identityToken, AccountKey account) {
  co_await executor_.run([this, &identityToken, &account] { items_.rememberAppleIdentity(identityToken, account); });
}

QCoro::Task<void> AccountCredentialStore::bind(APISession session, AccountKey account) {
  co_await executor_.run([this, &session, &account] { items_.bind(session, account); });
}

QCoro::Task<void> AccountCredentialStore::saveBoundSession(APISession session, AccountKey account) {
  co_await executor_.run([this, &session, &account] { items_.saveBoundSession(session, account); });
}

QCoro::Task<std::optional<APISession>> AccountCredentialStore::session(AccountKey account) {
  co_return co_await executor_.run([this, &account] { return items_.session(account); });
}

QCoro::Task<void> AccountCredentialStore::setActiveAccount(AccountKey account, QString appleUserID) {
  co_await executor_.run([this, &account, &appleUserID] { items_.setActiveAccount(account, appleUserID); });
}

QCoro::Task<std::optional<StoredActiveAccount>> AccountCredentialStore::activeAccount() {
  co_return co_await executor_.run([this] { return items_.activeAccount(); });
}

QCoro::Task<void> AccountCredentialStore::clearActiveAccount(std::optional<AccountKey> account) {
  co_await executor_.run([this, &account] { items_.clearActiveAccount(account); });
}

QCoro::Task<void> AccountCredentialStore::clearAccountSession(AccountKey account) {
  co_await executor_.run([this, &account] { items_.clearAccountSession(account); });
}

QCoro::Task<void> AccountCredentialStore::deleteAccountCredentials(AccountKey account) {
  co_await executor_.run([this, &account] { items_.deleteAccountCredentials(account); });
}

// After an interrupted deletion, activeAccount reports nothing until this has finished the steps
// and removed the manifest.
QCoro::Task<void> AccountCredentialStore::resumeAccountCredentialDeletion() {
  co_await executor_.run([this] { items_.resumeAccountCredentialDeletion(); });
}

QCoro::Task<void> AccountCredentialStore::queueDeviceUnbind(AccountKey account) {
  co_await executor_.run([this, &account] { items_.queueDeviceUnbind(account); });
}

QCoro::Task<void> AccountCredentialStore::queueRetainedDeviceUnbinds(AccountKey account) {
  co_await executor_.run([this, &account] { items_.queueRetainedDeviceUnbinds(account); });
}

QCoro::Task<void> AccountCredentialStore::queueIdentityRetirement(AccountKey account, QString deviceID) {
  co_await executor_.run([this, &account, &deviceID] { items_.queueIdentityRetirement(account, deviceID); });
}

QCoro::Task<std::vector<PendingDeviceUnbind>> AccountCredentialStore::pendingDeviceUnbinds() {
  co_return co_await executor_.run([this] { return items_.pendingDeviceUnbinds(); });
}

QCoro::Task<void> AccountCredentialStore::finishDeviceUnbind(PendingDeviceUnbind unbind) {
  co_await executor_.run([this, &unbind] { items_.finishDeviceUnbind(unbind); });
}

// Listing the queue, fetching the identity and finishing the unbind are separate jobs, so the
// entry may have left the queue since it was listed; an empty result is therefore a normal outcome
// to handle.
QCoro::Task<std::optional<DeviceIdentity>> AccountCredentialStore::identityForUnbind(PendingDeviceUnbind unbind) {
  co_return co_await executor_.run([this, &unbind] { return items_.identityForUnbind(unbind); });
}

}  // namespace pallimer

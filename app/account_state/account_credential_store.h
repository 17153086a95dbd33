// AccountCredentialStore: the one place where the account's state touches the keychain, as an
// actor. Every operation is one job on the store's own serial executor and runs to its end without
// suspending (AccountCredentialItems documents the items, the write orders and the failures), so
// two operations never interleave; callers co_await the result back on their event loop. Sequences
// of several calls are made exclusive by the caller.
//
// A coroutine that awaits an operation passes named values, not temporaries: GCC 12 destroys
// class-type temporaries of a co_await's call twice.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/account_state/account_credential_items.h"
#include "platform/async/serial_executor.h"
#include "platform/keychain/keychain_backing.h"

namespace pallimer {

class AccountCredentialStore {
 public:
  using Clock = AccountCredentialItems::Clock;

  // The namespace of an environment's store: "com.glimmerfold.Pallimer.account-session.v1." + id.
  static QString appNamespace(const QString& environmentID);
  static LibraryDate currentDate();

  // Throws AccountCredentialError::invalidNamespace on the calling thread.
  AccountCredentialStore(QString appNamespace, std::unique_ptr<AccountCredentialBacking> backing, Clock now);
  // The application's form: items of the keychain service named by the namespace.
  AccountCredentialStore(QString appNamespace, platform::KeychainBacking& keychain, Clock now = currentDate);

  const QString& appNamespace() const { return items_.names().appNamespace(); }
  const QString& namespaceID() const { return items_.names().namespaceID(); }

  QCoro::Task<DeviceIdentity> pendingIdentity();
  QCoro::Task<void> discardPendingIdentity();
  QCoro::Task<void> markPendingIdentityMayBeBound();
  QCoro::Task<DeviceIdentity> rotatePendingIdentity(QString expectedDeviceID);
  QCoro::Task<std::optional<DeviceIdentity>> identity(AccountKey account);
  QCoro::Task<std::optional<ReusableIdentity>> reusableIdentity(platform::SecretText identityToken,
                                                                std::string backendEnvironmentID);
  QCoro::Task<void> rememberAppleIdentity(platform::SecretText identityToken, AccountKey account);

  QCoro::Task<void> bind(APISession session, AccountKey account);
  QCoro::Task<void> saveBoundSession(APISession session, AccountKey account);
  QCoro::Task<std::optional<APISession>> session(AccountKey account);
  QCoro::Task<void> setActiveAccount(AccountKey account, QString appleUserID);
  QCoro::Task<std::optional<StoredActiveAccount>> activeAccount();
  QCoro::Task<void> clearActiveAccount(std::optional<AccountKey> account);
  QCoro::Task<void> clearAccountSession(AccountKey account);

  QCoro::Task<void> deleteAccountCredentials(AccountKey account);
  QCoro::Task<void> resumeAccountCredentialDeletion();
  QCoro::Task<void> queueDeviceUnbind(AccountKey account);
  QCoro::Task<void> queueRetainedDeviceUnbinds(AccountKey account);
  QCoro::Task<void> queueIdentityRetirement(AccountKey account, QString deviceID);
  QCoro::Task<std::vector<PendingDeviceUnbind>> pendingDeviceUnbinds();
  QCoro::Task<void> finishDeviceUnbind(PendingDeviceUnbind unbind);
  QCoro::Task<std::optional<DeviceIdentity>> identityForUnbind(PendingDeviceUnbind unbind);

 private:
  AccountCredentialItems items_;
  platform::SerialExecutor executor_{"account credentials"};
};

}  // namespace pallimer

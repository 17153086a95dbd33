// The credential store's work as synchronous operations: what the AccountCredentialStore actor runs
// on its executor, one call per job. It keeps nothing in memory: every operation reads the items it
// needs afresh (names and records: credential_item_names.h, credential_records.h).
//
// Multi-item changes are made safe by their order, not by transactions:
// - a new pending identity's key is written before the reference that names it, and discarding
//   removes the reference before the key, so a crash leaves at worst an orphan key;
// - the uncertain marker is written before an enrollment leaves the device; while it exists the
//   pending identity is neither discarded nor replaced by a reused identity;
// - a bind writes the identity set, then removes the pending reference, and rolls the set back
//   when that removal fails;
// - an account deletion writes its manifest first and deletes it last, every step in between can
//   run again, and no active account is reported while a manifest exists;
// - a device unbind marks its queue entry confirmed before it removes the identity and its key.
//
// Failures: AccountCredentialError, EnrollmentError::keychain from the backing, and
// CredentialDecodingError for a record that does not decode (never repaired or deleted).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/account_state/account_credential_backing.h"
#include "app/account_state/account_credential_error.h"
#include "app/account_state/credential_item_names.h"
#include "app/account_state/credential_records.h"
#include "platform/http/secret_text.h"

namespace pallimer {

struct ReusableIdentity {
  AccountKey account;
  DeviceIdentity identity;
};

class AccountCredentialItems {
 public:
  using Clock = std::function<LibraryDate()>;

  // AccountCredentialError::invalidNamespace for an empty namespace or one holding a control or
  // format character.
  AccountCredentialItems(QString appNamespace, std::unique_ptr<AccountCredentialBacking> backing, Clock now);

  const CredentialItemNames& names() const { return names_; }

  // The pending identity and the device identities of accounts.
  DeviceIdentity pendingIdentity();
  void discardPendingIdentity();
  void markPendingIdentityMayBeBound();
  DeviceIdentity rotatePendingIdentity(const QString& expectedDeviceID);
  std::optional<DeviceIdentity> identity(const AccountKey& account);
  std::optional<ReusableIdentity> reusableIdentity(const platform::SecretText& identityToken,
                                                   const std::string& backendEnvironmentID);
  void rememberAppleIdentity(const platform::SecretText& identityToken, const AccountKey& account);

  // Binding, stored sessions and the active account.
  void bind(const APISession& session, const AccountKey& account);
  void saveBoundSession(const APISession& session, const AccountKey& account);
  std::optional<APISession> session(const AccountKey& account);
  void setActiveAccount(const AccountKey& account, const QString& appleUserID);
  std::optional<StoredActiveAccount> activeAccount();
  void clearActiveAccount(const std::optional<AccountKey>& account);
  void clearAccountSession(const AccountKey& account);

  // Account deletion and device unbinds.
  void deleteAccountCredentials(const AccountKey& account);
  void resumeAccountCredentialDeletion();
  void queueDeviceUnbind(const AccountKey& account);
  void queueRetainedDeviceUnbinds(const AccountKey& account);
  void queueIdentityRetirement(const AccountKey& account, const QString& deviceID);
  std::vector<PendingDeviceUnbind> pendingDeviceUnbinds();
  void finishDeviceUnbind(const PendingDeviceUnbind& unbind);
  // The identity of a queued entry that the service has not yet confirmed, for the unbind request;
  // nothing when no such entry is queued, sessionIdentityMismatch when the key has another device id.
  std::optional<DeviceIdentity> identityForUnbind(const PendingDeviceUnbind& unbind);

 private:
  std::optional<CredentialReference> reference(const QString& item);
  std::optional<AccountIdentitySet> identitySet(const AccountKey& account);
  // The identity of the reference; sessionIdentityMismatch when its key has another device id.
  DeviceIdentity matchingIdentity(const CredentialReference& reference);
  CredentialReference newPendingReference(const QString& profile, const DeviceIdentity& identity);
  void consumePendingBinding(const std::optional<AccountIdentitySet>& previous, const QString& identityItem);
  void queueDeviceUnbind(const AccountKey& account, const CredentialReference& reference);
  void savePendingUnbinds(const std::vector<PendingDeviceUnbind>& queue);
  void finishAccountDeletion(const AccountDeletionManifest& manifest);
  // The stored active account when it names this account (read as stored, queued identity or not),
  // then the account's session and staged session.
  void removeAccountSessionItems(const AccountKey& account);
  // Deletes the item, dropping any failure: clean-up that must not hide the failure it follows.
  void removeQuietly(const QString& item);

  CredentialItemNames names_;
  std::unique_ptr<AccountCredentialBacking> backing_;
  Clock now_;
};

}  // namespace pallimer

// The names of the credential store's keychain items, all under the keychain service that is the
// store's namespace. A name is a versioned prefix and a lower-case hexadecimal SHA-256 digest: of
// the namespace for the store's own items, of namespace NUL environment id NUL user id for an
// account's items; the Apple identity binding is named by its identity hash, a device key by its
// profile.
//
//   pending-identity-v1.<namespace digest>            CredentialReference of the pending identity
//   pending-identity-uncertain-v1.<namespace digest>  the byte 0x01: it may be bound already
//   active-account-v1.<namespace digest>              StoredActiveAccount
//   account-deletion-v1.<namespace digest>            AccountDeletionManifest
//   pending-device-unbind-v1.<namespace digest>       the device unbind queue
//   identity-binding-v1.<account digest>              AccountIdentitySet
//   session-v1.<account digest>                       StoredSession
//   staged-session-v1.<account digest>                only ever deleted
//   apple-identity-binding-v1.<Apple identity hash>   AccountKey
//   identity:<profile>                                the device key (DeviceIdentity)
#pragma once

#include <QByteArrayView>
#include <QString>

#include "app/library_backup/account_key.h"

namespace pallimer {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
QString credentialDigest(QByteArrayView bytes);

class CredentialItemNames {
 public:
  explicit CredentialItemNames(QString appNamespace);

  const QString& appNamespace() const { return namespace_; }
  // The namespace digest.
  const QString& namespaceID() const { return namespaceID_; }

  QString pendingIdentity() const { return "pending-identity-v1." + namespaceID_; }
  QString pendingIdentityUncertain() const { return "pending-identity-uncertain-v1." + namespaceID_; }
  QString activeAccount() const { return "active-account-v1." + namespaceID_; }
  QString accountDeletion() const { return "account-deletion-v1." + namespaceID_; }
  QString pendingDeviceUnbinds() const { return "pending-device-unbind-v1." + namespaceID_; }

  QString identityBinding(const AccountKey& account) const { return "identity-binding-v1." + accountDigest(account); }
  QString session(const AccountKey& account) const { return "session-v1." + accountDigest(account); }
  QString stagedSession(const AccountKey& account) const { return "staged-session-v1." + accountDigest(account); }

  static QString appleIdentityBinding(const QString& appleIdentityHash) {
    return "apple-identity-binding-v1." + appleIdentityHash;
  }
  static QString deviceKey(const QString& profile) { return "identity:" + profile; }

  QString accountDigest(const AccountKey& account) const;
  // "pending-v1." + namespace digest + "." + the UUID in upper case.
  QString newPendingProfile() const;

 private:
  QString namespace_;
  QString namespaceID_;
};

}  // namespace pallimer

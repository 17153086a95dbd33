// The records the credential store keeps in keychain items, and their JSON: compact objects with
// camelCase keys (the nested APISession and AccountKey keep their own snake_case keys), dates as
// seconds since 2001-01-01 00:00:00 UTC with a fraction. On reading every listed key is required
// and typed, except appleIdentityHash, whose absence or null is none; other keys are ignored.
//
//   CredentialReference      {"profile": text, "deviceID": text}
//   AccountIdentitySet       {"current": reference, "retained": [reference], "appleIdentityHash"?: text}
//   StoredSession            {"session": APISession, "expiresAt": number}
//   StoredActiveAccount      {"account": AccountKey, "appleUserID": text}
//   PendingDeviceUnbind      {"account": AccountKey, "reference": reference, "confirmed": bool}
//   AccountDeletionManifest  {"account": AccountKey, "identities": [reference]}
//   the device unbind queue  [PendingDeviceUnbind], "[]" when empty
//   an Apple identity binding  AccountKey
//
// A record that does not decode throws CredentialDecodingError; nothing is repaired.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "app/account_client/enrollment_wire_types.h"
#include "app/library_backup/account_key.h"
#include "app/library_backup/library_date.h"

namespace pallimer {

class CredentialDecodingError : public std::exception {
 public:
  explicit CredentialDecodingError(std::string what) : what_("credential record: " + std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// One device identity: its key is the item "identity:" + profile.
struct CredentialReference {
  QString profile;
  QString deviceID;
  friend bool operator==(const CredentialReference&, const CredentialReference&) = default;
};

// The identities bound to one account: the one in use, and those replaced and not yet unbound
// (most recently replaced first).
struct AccountIdentitySet {
  CredentialReference current;
  std::vector<CredentialReference> retained;
  std::optional<QString> appleIdentityHash;

  // The set with reference as current: the old current and retained follow in retained (every copy
  // of reference removed, nothing else); the Apple identity hash stays only when reference was
  // already current.
  AccountIdentitySet promoting(const CredentialReference& reference) const;
  // current, then retained.
  std::vector<CredentialReference> references() const;
  friend bool operator==(const AccountIdentitySet&, const AccountIdentitySet&) = default;
};

struct StoredSession {
  APISession session;  // expiresIn as the service sent it
  LibraryDate expiresAt;
};

struct StoredActiveAccount {
  AccountKey account;
  QString appleUserID;
  friend bool operator==(const StoredActiveAccount&, const StoredActiveAccount&) = default;
};

// confirmed: the service has unbound the identity and only local removal is left.
struct PendingDeviceUnbind {
  AccountKey account;
  CredentialReference reference;
  bool confirmed = false;
  friend bool operator==(const PendingDeviceUnbind&, const PendingDeviceUnbind&) = default;
};

struct AccountDeletionManifest {
  AccountKey account;
  std::vector<CredentialReference> identities;
};

namespace credential_json {

QByteArray encode(const CredentialReference& reference);
QByteArray encode(const AccountIdentitySet& set);
QByteArray encode(const StoredSession& session);
QByteArray encode(const StoredActiveAccount& active);
QByteArray encode(const std::vector<PendingDeviceUnbind>& queue);
QByteArray encode(const AccountDeletionManifest& manifest);
QByteArray encode(const AccountKey& account);

CredentialReference decodeReference(const QByteArray& data);
AccountIdentitySet decodeIdentitySet(const QByteArray& data);
StoredSession decodeSession(const QByteArray& data);
StoredActiveAccount decodeActiveAccount(const QByteArray& data);
std::vector<PendingDeviceUnbind> decodeUnbindQueue(const QByteArray& data);
AccountDeletionManifest decodeManifest(const QByteArray& data);
AccountKey decodeAccountKey(const QByteArray& data);

}  // namespace credential_json

// For test failures.
void PrintTo(const CredentialReference& reference, std::ostream* out);
void PrintTo(const PendingDeviceUnbind& entry, std::ostream* out);

}  // namespace pallimer

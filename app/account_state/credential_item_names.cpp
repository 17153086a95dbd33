/*
 * Works out the SHA-256 digests that go into keychain item names, the namespace's once at
 * construction and an account's on every call.
 */
#include "app/account_state/credential_item_names.h"

#include <QUuid>

#include "platform/crypto/sha256.h"

namespace pallimer {

QString credentialDigest(QByteArrayView bytes) { return QString::fromLatin1(platform::sha256(bytes).toHex()); }

// namespaceID_ is computed from the member, because the parameter has been moved from by then;
// namespace_ must therefore stay declared first.
CredentialItemNames::CredentialItemNames(QString appNamespace)
    : namespace_(std::move(appNamespace)), namespaceID_(credentialDigest(namespace_.toUtf8())) {}

QString CredentialItemNames::accountDigest(const AccountKey& account) const {
  // The NULs keep the parts apart: environment "a" with user "bc" and environment "ab" with user
  // "c" hash different bytes.
  QByteArray joined = namespace_.toUtf8();
  joined.append('\0').append(QByteArray::fromStdString(account.backendEnvironmentID));
  joined.append('\0').append(QByteArray::fromStdString(account.userID));
  return credentialDigest(joined);
}

QString CredentialItemNames::newPendingProfile() const {
  return "pending-v1." + namespaceID_ + "." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace pallimer

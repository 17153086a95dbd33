/*
 * Stores device identities and the records that name them as separate items of an
 * AccountCredentialBacking. The pending identity is a reference, a device key and sometimes an
 * uncertain marker; no transaction joins them, so the order of writes and removals decides what an
 * interruption leaves. The marker blocks discarding and reuse, and rotation requires it.
 * rememberAppleIdentity links an identity hash and an account in both directions, and
 * reusableIdentity follows that link and insists that both ends agree.
 */
#include "app/account_state/account_credential_items.h"

#include "app/account_state/account_text_rules.h"
#include "app/account_state/apple_identity_hash.h"
#include "app/account_state/credential_account_checks.h"
#include "document/unicode_text.h"

namespace pallimer {
namespace {

using Kind = AccountCredentialError::Kind;

// The code here tests whether the marker item exists and does not look at this byte.
const QByteArray kUncertainMarker(1, '\x01');

}  // namespace

AccountCredentialItems::AccountCredentialItems(QString appNamespace, std::unique_ptr<AccountCredentialBacking> backing,
                                               Clock now)
    : names_(std::move(appNamespace)), backing_(std::move(backing)), now_(std::move(now)) {
  // Read back from names_, because the parameter has been moved from by now.
  const std::string space = names_.appNamespace().toStdString();
  if (space.empty() || account_text::hasControlCharacter(space)) throw AccountCredentialError(Kind::invalidNamespace);
}

// An absent item gives nothing, but an undecodable one throws. Otherwise damage would look like
// "no pending identity" and pendingIdentity would create a new one over it.
std::optional<CredentialReference> AccountCredentialItems::reference(const QString& item) {
  const auto data = backing_->read(item);
  if (!data) return std::nullopt;
  return credential_json::decodeReference(*data);
}

std::optional<AccountIdentitySet> AccountCredentialItems::identitySet(const AccountKey& account) {
  const auto data = backing_->read(names_.identityBinding(account));
  if (!data) return std::nullopt;
  return credential_json::decodeIdentitySet(*data);
}

DeviceIdentity AccountCredentialItems::matchingIdentity(const CredentialReference& reference) {
  DeviceIdentity identity = backing_->loadOrCreateIdentity(reference.profile);
  // loadOrCreateIdentity can hand back a newly made key when the stored one is gone, so the
  // recorded device id is what shows that this is still the expected identity.
  if (backing_->deviceID(identity) != reference.deviceID) throw AccountCredentialError(Kind::sessionIdentityMismatch);
  return identity;
}

CredentialReference AccountCredentialItems::newPendingReference(const QString& profile, const DeviceIdentity& identity) {
  return CredentialReference{profile, backing_->deviceID(identity)};
}

void AccountCredentialItems::removeQuietly(const QString& item) {
  try {
    backing_->remove(item);
  } catch (...) {
  }
}

DeviceIdentity AccountCredentialItems::pendingIdentity() {
  if (const auto pending = reference(names_.pendingIdentity())) return matchingIdentity(*pending);
  const QString profile = names_.newPendingProfile();
  DeviceIdentity identity = backing_->loadOrCreateIdentity(profile);
  try {
    backing_->save(credential_json::encode(newPendingReference(profile, identity)), names_.pendingIdentity());
  } catch (...) {
    // No reference names the new profile, so its key would stay behind unused. The quiet removal
    // keeps a second failure from replacing the one rethrown.
    removeQuietly(CredentialItemNames::deviceKey(profile));
    throw;
  }
  return identity;
}

// The reference goes before its key: creation writes the key first, so whatever a crash
// interrupts, no reference is left naming a key that is gone.
void AccountCredentialItems::discardPendingIdentity() {
  const auto pending = reference(names_.pendingIdentity());
  if (!pending) {
    // With no reference the marker describes nothing, yet left in place it would still make
    // reusableIdentity return nothing.
    backing_->remove(names_.pendingIdentityUncertain());
    return;
  }
  // Tested before the first removal, so a refusal leaves the items as they were.
  if (backing_->read(names_.pendingIdentityUncertain())) throw AccountCredentialError(Kind::pendingIdentityMayBeBound);
  backing_->remove(names_.pendingIdentity());
  backing_->remove(CredentialItemNames::deviceKey(pending->profile));
  backing_->remove(names_.pendingIdentityUncertain());
}

void AccountCredentialItems::markPendingIdentityMayBeBound() {
  if (!reference(names_.pendingIdentity())) throw AccountCredentialError(Kind::noPendingIdentity);
  backing_->save(kUncertainMarker, names_.pendingIdentityUncertain());
}

DeviceIdentity AccountCredentialItems::rotatePendingIdentity(const QString& expectedDeviceID) {
  const auto old = reference(names_.pendingIdentity());
  if (!old) throw AccountCredentialError(Kind::noPendingIdentity);
  // Catches a caller with outdated knowledge: if it expects device "A" and the reference now names
  // "B", nothing is changed. The three checks all come before the new key is made.
  if (old->deviceID != expectedDeviceID) throw AccountCredentialError(Kind::pendingIdentityChanged);
  if (!backing_->read(names_.pendingIdentityUncertain())) throw AccountCredentialError(Kind::pendingIdentityNotUncertain);
  const QString profile = names_.newPendingProfile();
  DeviceIdentity identity = backing_->loadOrCreateIdentity(profile);
  const CredentialReference replacement = newPendingReference(profile, identity);
  try {
    backing_->save(credential_json::encode(replacement), names_.pendingIdentity());
  } catch (...) {
    // The save may have landed before it failed: keep the new key when the reference names it,
    // or when that cannot be told.
    bool keepKey = true;
    try {
      // An absent reference compares unequal to the replacement, so the new key is removed in that
      // case too.
      keepKey = reference(names_.pendingIdentity()) == replacement;
    } catch (...) {
    }
    if (!keepKey) removeQuietly(CredentialItemNames::deviceKey(profile));
    throw;
  }
  // The marker and the old key may go only once the new reference is saved. Removed earlier, a
  // failed save would leave the old reference without them.
  backing_->remove(names_.pendingIdentityUncertain());
  backing_->remove(CredentialItemNames::deviceKey(old->profile));
  return identity;
}

std::optional<DeviceIdentity> AccountCredentialItems::identity(const AccountKey& account) {
  requireValidAccount(account);
  const auto set = identitySet(account);
  if (!set) return std::nullopt;
  return matchingIdentity(set->current);
}

std::optional<ReusableIdentity> AccountCredentialItems::reusableIdentity(const platform::SecretText& identityToken,
                                                                         const std::string& backendEnvironmentID) {
  if (backing_->read(names_.pendingIdentityUncertain())) return std::nullopt;
  const auto hash = appleIdentityHash(identityToken, names_.appNamespace(), backendEnvironmentID);
  if (!hash) return std::nullopt;
  const auto binding = backing_->read(CredentialItemNames::appleIdentityBinding(*hash));
  if (!binding) return std::nullopt;
  std::optional<AccountKey> account;
  try {
    account = credential_json::decodeAccountKey(*binding);
  } catch (const CredentialDecodingError&) {
    return std::nullopt;  // the one record whose damage only means "no reuse"
  }
  // Canonical equivalence treats an accented letter written as one code point like the same letter
  // followed by a combining accent.
  if (!document::unicode::canonicallyEqual(account->backendEnvironmentID, backendEnvironmentID)) return std::nullopt;
  const auto set = identitySet(*account);
  // The account must point back to the same hash. After a second hash is remembered for an
  // account, the item for the first still leads here, and this comparison stops it.
  if (!set || set->appleIdentityHash != hash) return std::nullopt;
  for (const PendingDeviceUnbind& entry : pendingDeviceUnbinds()) {
    // Account and reference must both match, so an unbind queued for an earlier identity of the
    // account does not block the current one.
    if (entry.account == *account && entry.reference == set->current) return std::nullopt;
  }
  requireValidAccount(*account);
  return ReusableIdentity{*account, matchingIdentity(set->current)};
}

void AccountCredentialItems::rememberAppleIdentity(const platform::SecretText& identityToken,
                                                   const AccountKey& account) {
  requireValidAccount(account);
  const auto hash = appleIdentityHash(identityToken, names_.appNamespace(), account.backendEnvironmentID);
  if (!hash) return;
  auto set = identitySet(account);
  // Without a stored identity set there is nothing to reuse later, so no link is written.
  if (!set) return;
  set->appleIdentityHash = hash;
  // The set is saved before the binding that leads to it. If the second save fails, a new hash has
  // no binding and reusableIdentity finds nothing for it.
  backing_->save(credential_json::encode(*set), names_.identityBinding(account));
  backing_->save(credential_json::encode(account), CredentialItemNames::appleIdentityBinding(*hash));
}

}  // namespace pallimer

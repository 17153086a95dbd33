// Binding a session's device identity to its account, the stored sessions with their absolute
// expiry, and the active account.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/account_state/account_credential_items.h"
#include "app/account_state/credential_account_checks.h"
#include "document/unicode_text.h"

namespace pallimer {
namespace {

using Kind = AccountCredentialError::Kind;

// Canonical equivalence lets an accented letter match whether it is one code point or a letter
// plus a combining mark. Item names are still derived from the account's own spelling.
bool isSessionOf(const APISession& session, const AccountKey& account) {
  return document::unicode::canonicallyEqual(session.userID.toStdString(), account.userID);
}

// The whole seconds left, rounded down and held within the signed 64-bit range: an expiry too far
// away to count is as good as the longest lifetime there is.
std::int64_t wholeSecondsLeft(double remaining) {
  // NaN has no integer value to convert to; 0 makes session() treat the entry as expired.
  if (std::isnan(remaining)) return 0;
  const double seconds = std::floor(remaining);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // 2^63 is one more than the largest signed value, so it must be caught by >=, while -2^63 itself
  // fits and passes the next test. In between, 59.9 becomes 59 and 0.4 becomes 0.
  if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(seconds);
}

}  // namespace

// There are three cases: a first binding, which needs the pending identity; a session of the
// pending identity, which is promoted over the existing set; and a session of an identity already
// in the set. The set is saved before the pending reference is removed, so after a crash in
// between a repeat finds the identity in both places and takes the second case, where promoting
// changes nothing.
void AccountCredentialItems::bind(const APISession& session, const AccountKey& account) {
  requireValidAccount(account);
  if (!isSessionOf(session, account)) throw AccountCredentialError(Kind::sessionAccountMismatch);
  const QString identityItem = names_.identityBinding(account);
  const auto pending = reference(names_.pendingIdentity());
  const auto set = identitySet(account);
  if (!set) {
    if (!pending) throw AccountCredentialError(Kind::noPendingIdentity);
    // The device ID is derived from the key again and must match both the pending record and the
    // session; otherwise nothing is saved as bound.
    const QString deviceID = backing_->deviceID(backing_->loadOrCreateIdentity(pending->profile));
    if (deviceID != pending->deviceID || deviceID != session.deviceID) {
      throw AccountCredentialError(Kind::sessionIdentityMismatch);
    }
    backing_->save(credential_json::encode(AccountIdentitySet{*pending, {}, std::nullopt}), identityItem);
    consumePendingBinding(std::nullopt, identityItem);
  } else if (pending && pending->deviceID == session.deviceID) {
    // With current A and pending B the set becomes current B, retained [A], and A is queued for
    // unbinding at the end.
    backing_->save(credential_json::encode(set->promoting(*pending)), identityItem);
    consumePendingBinding(set, identityItem);
  } else {
    const std::vector<CredentialReference> references = set->references();
    const auto bound = std::find_if(references.begin(), references.end(),
                                    [&](const CredentialReference& reference) { return reference.deviceID == session.deviceID; });
    if (bound == references.end()) throw AccountCredentialError(Kind::sessionIdentityMismatch);
    // A session of the current identity leaves the set unwritten.
    if (*bound != set->current) backing_->save(credential_json::encode(set->promoting(*bound)), identityItem);
  }
  // Runs in every case, even when the set did not change, so a bind that was interrupted before
  // queueing is made good by the next one. Entries already queued are skipped.
  queueRetainedDeviceUnbinds(account);
}

// The binding stands only once the pending reference is gone; failing that, the previous set is
// put back (or the new one removed) so the pending identity stays the one to bind.
void AccountCredentialItems::consumePendingBinding(const std::optional<AccountIdentitySet>& previous,
                                                   const QString& identityItem) {
  try {
    backing_->remove(names_.pendingIdentity());
  } catch (...) {
    try {
      if (previous) {
        backing_->save(credential_json::encode(*previous), identityItem);
      } else {
        backing_->remove(identityItem);
      }
    } catch (...) {
    }
    // The inner handler has ended, so this rethrows the failure to remove the pending reference,
    // not one from the restoring.
    throw;
  }
  // Outside the try: the binding already stands here and is not rolled back on account of the
  // marker.
  removeQuietly(names_.pendingIdentityUncertain());
}

void AccountCredentialItems::saveBoundSession(const APISession& session, const AccountKey& account) {
  requireValidAccount(account);
  if (!isSessionOf(session, account)) throw AccountCredentialError(Kind::sessionAccountMismatch);
  const auto set = identitySet(account);
  // An account without a set gives an empty list, for which none_of is true, so bind has to come
  // before saving a session. A retained identity is accepted as well as the current one.
  const std::vector<CredentialReference> references = set ? set->references() : std::vector<CredentialReference>{};
  if (std::none_of(references.begin(), references.end(),
                   [&](const CredentialReference& reference) { return reference.deviceID == session.deviceID; })) {
    throw AccountCredentialError(Kind::sessionIdentityMismatch);
  }
  // An expiresIn of 3600 saved at 12:00 expires at 13:00, and session() at 12:20 reports 2400.
  const LibraryDate expiresAt = now_() + std::chrono::duration<double>(double(session.expiresIn));
  backing_->save(credential_json::encode(StoredSession{session, expiresAt}), names_.session(account));
}

std::optional<APISession> AccountCredentialItems::session(const AccountKey& account) {
  requireValidAccount(account);
  const QString item = names_.session(account);
  const auto data = backing_->read(item);
  if (!data) return std::nullopt;
  StoredSession stored = credential_json::decodeSession(*data);
  const std::int64_t seconds = wholeSecondsLeft((stored.expiresAt - now_()).count());
  // Reading also cleans up: an expired entry is deleted, and before the account check, so an
  // expired session never raises a mismatch.
  if (seconds <= 0) {
    backing_->remove(item);
    return std::nullopt;
  }
  if (!isSessionOf(stored.session, account)) throw AccountCredentialError(Kind::sessionAccountMismatch);
  // A clock set back since the saving never lengthens the lifetime the service gave.
  stored.session.expiresIn = std::min(stored.session.expiresIn, seconds);
  return std::move(stored.session);
}

void AccountCredentialItems::setActiveAccount(const AccountKey& account, const QString& appleUserID) {
  requireValidAccount(account);
  if (!isUsableAppleUserID(appleUserID)) throw AccountCredentialError(Kind::invalidAccount);
  // An unexpired session must already be stored, so saveBoundSession comes first.
  if (!session(account)) throw AccountCredentialError(Kind::invalidAccount);
  backing_->save(credential_json::encode(StoredActiveAccount{account, appleUserID}), names_.activeAccount());
}

std::optional<StoredActiveAccount> AccountCredentialItems::activeAccount() {
  // A deletion under way hides every active account, whatever its manifest says or whether it reads.
  if (backing_->read(names_.accountDeletion())) return std::nullopt;
  const auto data = backing_->read(names_.activeAccount());
  if (!data) return std::nullopt;
  StoredActiveAccount record = credential_json::decodeActiveAccount(*data);
  if (!record.account.isValid() || !isUsableAppleUserID(record.appleUserID)) {
    throw AccountCredentialError(Kind::invalidAccount);
  }
  const auto set = identitySet(record.account);
  if (!set) return record;
  // Only the current identity counts. bind queues all the retained ones, so testing those too
  // would hide an account after each change of identity.
  for (const PendingDeviceUnbind& entry : pendingDeviceUnbinds()) {
    if (entry.account == record.account && entry.reference == set->current) return std::nullopt;
  }
  return record;
}

void AccountCredentialItems::clearActiveAccount(const std::optional<AccountKey>& account) {
  // Without an account the record is removed unread, so this works even when it does not decode.
  if (!account) {
    backing_->remove(names_.activeAccount());
    return;
  }
  requireValidAccount(*account);
  const auto active = activeAccount();
  if (active && active->account == *account) backing_->remove(names_.activeAccount());
}

// The active record goes first, so a failure in the later removals leaves no active account
// behind. The identity set is untouched and no unbind is queued, so a new session of the same
// identity can be saved without binding again.
void AccountCredentialItems::clearAccountSession(const AccountKey& account) {
  requireValidAccount(account);
  clearActiveAccount(account);
  backing_->remove(names_.session(account));
  backing_->remove(names_.stagedSession(account));
}

}  // namespace pallimer

// The device unbind queue: identities this device no longer uses for an account but the service
// may still have bound. Entries are matched by account and reference, never by their confirmed
// flag; the queue is written whole on every change, "[]" when empty.
#include <algorithm>

#include "app/account_state/account_credential_items.h"
#include "app/account_state/credential_account_checks.h"

namespace pallimer {
namespace {

using Kind = AccountCredentialError::Kind;

bool sameEntry(const PendingDeviceUnbind& entry, const AccountKey& account, const CredentialReference& reference) {
  return entry.account == account && entry.reference == reference;
}

}  // namespace

std::vector<PendingDeviceUnbind> AccountCredentialItems::pendingDeviceUnbinds() {
  const auto data = backing_->read(names_.pendingDeviceUnbinds());
  if (!data) return {};
  return credential_json::decodeUnbindQueue(*data);
}

void AccountCredentialItems::savePendingUnbinds(const std::vector<PendingDeviceUnbind>& queue) {
  backing_->save(credential_json::encode(queue), names_.pendingDeviceUnbinds());
}

void AccountCredentialItems::queueDeviceUnbind(const AccountKey& account, const CredentialReference& reference) {
  std::vector<PendingDeviceUnbind> queue = pendingDeviceUnbinds();
  if (std::any_of(queue.begin(), queue.end(), [&](const auto& entry) { return sameEntry(entry, account, reference); })) {
    return;
  }
  queue.push_back(PendingDeviceUnbind{account, reference, false});
  savePendingUnbinds(queue);
}

void AccountCredentialItems::queueRetainedDeviceUnbinds(const AccountKey& account) {
  requireValidAccount(account);
  const auto set = identitySet(account);
  if (!set) return;
  for (const CredentialReference& reference : set->retained) queueDeviceUnbind(account, reference);
}

void AccountCredentialItems::queueIdentityRetirement(const AccountKey& account, const QString& deviceID) {
  requireValidAccount(account);
  const auto set = identitySet(account);
  if (!set) throw AccountCredentialError(Kind::sessionIdentityMismatch);
  const std::vector<CredentialReference> references = set->references();
  const auto retired = std::find_if(references.begin(), references.end(),
                                    [&](const CredentialReference& reference) { return reference.deviceID == deviceID; });
  if (retired == references.end()) throw AccountCredentialError(Kind::sessionIdentityMismatch);
  queueDeviceUnbind(account, *retired);
}

// Sign-out. Once the current identity is queued the account no longer reads as active, so a failure
// of the later removals leaves nothing that acts as signed in.
void AccountCredentialItems::queueDeviceUnbind(const AccountKey& account) {
  requireValidAccount(account);
  if (const auto set = identitySet(account)) queueDeviceUnbind(account, set->current);
  removeAccountSessionItems(account);
}

void AccountCredentialItems::removeAccountSessionItems(const AccountKey& account) {
  if (const auto data = backing_->read(names_.activeAccount())) {
    if (credential_json::decodeActiveAccount(*data).account == account) backing_->remove(names_.activeAccount());
  }
  backing_->remove(names_.session(account));
  backing_->remove(names_.stagedSession(account));
}

std::optional<DeviceIdentity> AccountCredentialItems::identityForUnbind(const PendingDeviceUnbind& unbind) {
  const std::vector<PendingDeviceUnbind> queue = pendingDeviceUnbinds();
  const bool queued = std::any_of(queue.begin(), queue.end(), [&](const auto& entry) {
    return sameEntry(entry, unbind.account, unbind.reference) && !entry.confirmed;
  });
  if (!queued) return std::nullopt;
  return matchingIdentity(unbind.reference);
}

// Confirmed first, so that an interrupted finish completes later without asking the service again;
// every step after it finds its state afresh and tolerates what another operation removed. An
// unbound current identity also takes the account's stored session and active record with it: a
// sign-out interrupted after queueing its unbind is completed here, and no promoted retained
// identity makes the account read as signed in again.
void AccountCredentialItems::finishDeviceUnbind(const PendingDeviceUnbind& unbind) {
  std::vector<PendingDeviceUnbind> queue = pendingDeviceUnbinds();
  const auto found = std::find_if(queue.begin(), queue.end(),
                                  [&](const auto& entry) { return sameEntry(entry, unbind.account, unbind.reference); });
  if (found == queue.end()) return;
  found->confirmed = true;
  const PendingDeviceUnbind entry = *found;
  savePendingUnbinds(queue);

  if (const auto set = identitySet(entry.account)) {
    if (set->current == entry.reference) removeAccountSessionItems(entry.account);
    std::vector<CredentialReference> remaining = set->references();
    std::erase(remaining, entry.reference);
    const QString identityItem = names_.identityBinding(entry.account);
    if (remaining.empty()) {
      backing_->remove(identityItem);
    } else {
      AccountIdentitySet kept{remaining.front(), {remaining.begin() + 1, remaining.end()}, std::nullopt};
      if (remaining.front() == set->current) kept.appleIdentityHash = set->appleIdentityHash;
      backing_->save(credential_json::encode(kept), identityItem);
    }
  }
  backing_->remove(CredentialItemNames::deviceKey(entry.reference.profile));

  queue.erase(found);
  savePendingUnbinds(queue);
}

}  // namespace pallimer

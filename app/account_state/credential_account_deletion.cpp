// Account credential deletion: a manifest naming the account and its identities is written first,
// the removals follow in a fixed order (each one can run again), and the manifest goes last. A
// failure or a crash in between is finished by the next deletion or at the next launch.
#include "app/account_state/account_credential_items.h"
#include "app/account_state/credential_account_checks.h"

namespace pallimer {

void AccountCredentialItems::deleteAccountCredentials(const AccountKey& account) {
  requireValidAccount(account);
  if (const auto recorded = backing_->read(names_.accountDeletion())) {
    finishAccountDeletion(credential_json::decodeManifest(*recorded));
  }
  AccountDeletionManifest manifest{account, {}};
  if (const auto set = identitySet(account)) manifest.identities = set->references();
  for (const PendingDeviceUnbind& entry : pendingDeviceUnbinds()) {
    if (entry.account == account) manifest.identities.push_back(entry.reference);
  }
  backing_->save(credential_json::encode(manifest), names_.accountDeletion());
  finishAccountDeletion(manifest);
}

void AccountCredentialItems::resumeAccountCredentialDeletion() {
  const auto recorded = backing_->read(names_.accountDeletion());
  if (!recorded) return;
  const AccountDeletionManifest manifest = credential_json::decodeManifest(*recorded);
  requireValidAccount(manifest.account);
  finishAccountDeletion(manifest);
}

// Device keys come from the manifest, so they are found even once the identity set is gone; the
// Apple identity binding goes before the identity set that leads to it.
void AccountCredentialItems::finishAccountDeletion(const AccountDeletionManifest& manifest) {
  const AccountKey& account = manifest.account;
  removeAccountSessionItems(account);
  for (const CredentialReference& reference : manifest.identities) {
    backing_->remove(CredentialItemNames::deviceKey(reference.profile));
  }
  const auto set = identitySet(account);
  if (set && set->appleIdentityHash) {
    const QString bindingItem = CredentialItemNames::appleIdentityBinding(*set->appleIdentityHash);
    if (const auto binding = backing_->read(bindingItem)) {
      if (credential_json::decodeAccountKey(*binding) == account) backing_->remove(bindingItem);
    }
  }
  backing_->remove(names_.identityBinding(account));
  std::vector<PendingDeviceUnbind> queue = pendingDeviceUnbinds();
  std::erase_if(queue, [&](const PendingDeviceUnbind& entry) { return entry.account == account; });
  savePendingUnbinds(queue);
  backing_->remove(names_.accountDeletion());
}

}  // namespace pallimer

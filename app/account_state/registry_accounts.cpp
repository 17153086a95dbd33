// The account records of the registry and the per-account fields the sync machinery tracks.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "app/account_state/account_registry_store.h"
#include "platform/files/posix_files.h"

namespace pallimer {
namespace {

using Failure = AccountRegistryFailure;

// An empty commit passes, because the setters below take one to clear their field. A present one
// must have the form isCommitHash accepts: "abcd" passes, "abc" is too short and "ABCD" has the
// wrong letter case.
void requireCommitHash(const std::optional<std::string>& commit) {
  if (commit && !RegistryLayout::isCommitHash(*commit)) throw Failure(Failure::Kind::invalidRegistry);
}

bool contains(const std::vector<AccountKey>& keys, const AccountKey& account) {
  return std::find(keys.begin(), keys.end(), account) != keys.end();
}

}  // namespace

// Returns a copy, because found points into the local snapshot, which is gone once this returns.
std::optional<AccountRecord> AccountRegistryStore::record(const AccountKey& account) {
  const AccountRegistrySnapshot snapshot = load();
  const AccountRecord* found = snapshot.record(account);
  return found != nullptr ? std::optional(*found) : std::nullopt;
}

// Finds or creates the record in one mutation. An existing record keeps its localID and database
// path, and a call without a route leaves the stored route alone. A route must name this same
// account, as validateRecord demands of stored records too.
AccountRecord AccountRegistryStore::ensureAccount(const AccountKey& account, const std::optional<AccountRoute>& route) {
  if (!account.isValid() || (route && !(route->account == account))) throw Failure(Failure::Kind::accountMismatch);
  return mutate([&](AccountRegistrySnapshot& snapshot) {
    if (AccountRecord* existing = snapshot.record(account)) {
      if (route && existing->route != route) {
        // The head was recorded under the old route, so it goes together with it. Passing the
        // stored route again keeps the head.
        existing->remoteHead.reset();
        existing->route = route;
      }
      return *existing;
    }
    AccountRecord created;
    created.key = account;
    created.localID = RegistryLayout::newLowerCaseUuid();
    // Built from localID, which therefore has to be set first. The path lies in the account's own
    // folder, as validation requires; no folder or file is made here.
    created.databasePath = layout_.accountDatabasePath(created.localID);
    created.route = route;
    snapshot.accounts.push_back(created);
    return created;
  });
}

void AccountRegistryStore::setLocalState(AccountLocalState state, const AccountKey& account) {
  mutateIfChanged([&](AccountRegistrySnapshot& snapshot) {
    AccountRecord& record = requireRecord(snapshot, account);
    // False reports to mutateIfChanged that the snapshot is as it was.
    if (record.localState == state) return false;
    record.localState = state;
    return true;
  });
}

void AccountRegistryStore::setBootstrap(const std::optional<AccountBootstrapState>& bootstrap, const AccountKey& account) {
  mutate([&](AccountRegistrySnapshot& snapshot) { requireRecord(snapshot, account).bootstrap = bootstrap; });
}

void AccountRegistryStore::setPendingPushCommit(const std::optional<std::string>& commit, const AccountKey& account) {
  mutate([&](AccountRegistrySnapshot& snapshot) {
    AccountRecord& record = requireRecord(snapshot, account);
    requireCommitHash(commit);
    record.pendingPushCommit = commit;
  });
}

void AccountRegistryStore::setRemoteHead(const std::optional<std::string>& head, const AccountKey& account) {
  mutateIfChanged([&](AccountRegistrySnapshot& snapshot) {
    AccountRecord& record = requireRecord(snapshot, account);
    requireCommitHash(head);
    if (record.remoteHead == head) return false;
    record.remoteHead = head;
    return true;
  });
}

// Only marks the account: its record stays until finishAccountDeletion, which insists on the mark.
// Marking twice leaves one entry.
void AccountRegistryStore::markAccountDeleted(const AccountKey& account) {
  mutateIfChanged([&](AccountRegistrySnapshot& snapshot) {
    if (contains(snapshot.pendingDeletions, account)) return false;
    snapshot.pendingDeletions.push_back(account);
    return true;
  });
}

void AccountRegistryStore::finishAccountDeletion(const AccountKey& account, const std::optional<QUrl>& localCopy) {
  mutate([&](AccountRegistrySnapshot& snapshot) {
    // An open switch blocks the deletion, because its journal may lead to this account, and a
    // journal whose target has no record fails validation.
    if (!contains(snapshot.pendingDeletions, account) || snapshot.pendingSwitch) throw Failure(Failure::Kind::staleSwitch);
    // Deleting the active account needs a local copy to become the anonymous library. The copy is
    // checked in full before the snapshot is touched.
    if (snapshot.activeAccount == account) {
      struct stat status;
      if (!localCopy || !localCopy->isLocalFile() ||
          ::lstat(platform::nativePath(localCopy->toLocalFile()).constData(), &status) != 0) {
        throw Failure(Failure::Kind::missingCandidate);
      }
      std::string path = layout_.relativePath(*localCopy);
      // relativePath proves only that the copy lies below the root. Validation also refuses an
      // anonymous path of any other shape.
      if (!layout_.isAnonymousDatabasePath(path)) throw Failure(Failure::Kind::unsafePath, localCopy->toLocalFile());
      snapshot.anonymousDatabasePath = std::move(path);
      snapshot.activeAccount.reset();
    }
    // Record and mark leave in the same mutation. Only registry entries are dropped here, no
    // files.
    std::erase_if(snapshot.accounts, [&](const AccountRecord& record) { return record.key == account; });
    std::erase(snapshot.pendingDeletions, account);
  });
}

QUrl AccountRegistryStore::databaseURL(const std::optional<AccountKey>& account) {
  const AccountRegistrySnapshot snapshot = load();
  if (!account) return layout_.containedURL(snapshot.anonymousDatabasePath);
  const AccountRecord* found = snapshot.record(*account);
  if (found == nullptr) throw Failure(Failure::Kind::unknownAccount);
  return layout_.containedURL(found->databasePath);
}

QUrl AccountRegistryStore::activeDatabaseURL() { return layout_.containedURL(load().activeDatabasePath()); }

}  // namespace pallimer

// The switch journal: a move of the active database is recorded before the note store leaves the
// active database, and committed, reverted or abandoned in one registry write each. Only a finish
// or a revert raises the generation.
#include <cerrno>
#include <sys/stat.h>

#include "app/account_state/account_registry_store.h"
#include "document/fresh_uuid.h"
#include "platform/files/posix_files.h"

namespace pallimer {
namespace {

using Failure = AccountRegistryFailure;

// Retained paths count as owned, so a database that an account has moved away from is still not
// open to another account.
bool ownsPath(const AccountRecord& record, const std::string& path) {
  if (record.databasePath == path) return true;
  for (const std::string& retained : record.retainedDatabasePaths) {
    if (retained == path) return true;
  }
  return false;
}

// True for a switch from no account to an account that carries a commit. finishSwitch then retires
// the anonymous library, and revertFinishedSwitch uses the same test to bring it back.
bool publishesAnonymousLibrary(const AccountSwitchJournal& journal) {
  return journal.intendedCommit && !journal.fromAccount && journal.toAccount;
}

}  // namespace

// Records the intended move without carrying it out: the active account and the generation stay as
// they are. The returned journal is the caller's ticket, since finishSwitch and abandonSwitch
// compare it as a whole with the stored one.
AccountSwitchJournal AccountRegistryStore::beginSwitch(const std::optional<AccountKey>& target,
                                                       const std::optional<QUrl>& candidateDatabaseURL,
                                                       const std::optional<std::string>& intendedCommit,
                                                       bool targetNeedsImport, bool preservesDirtyCache) {
  return mutate([&](AccountRegistrySnapshot& snapshot) {
    if (snapshot.pendingSwitch) throw Failure(Failure::Kind::switchInProgress);
    // Points into snapshot.accounts, so nothing may be added to or removed from that vector while
    // it is in use below.
    const AccountRecord* targetRecord = target ? &requireRecord(snapshot, *target) : nullptr;
    // Without a candidate the switch leads to the target's own database, or to the anonymous one
    // when there is no target.
    std::string candidate = candidateDatabaseURL ? layout_.relativePath(*candidateDatabaseURL)
                            : targetRecord       ? targetRecord->databasePath
                                                 : snapshot.anonymousDatabasePath;
    if (!target) {
      if (candidate != snapshot.anonymousDatabasePath) throw Failure(Failure::Kind::accountMismatch);
    } else {
      if (candidate == snapshot.anonymousDatabasePath) throw Failure(Failure::Kind::accountMismatch);
      for (const AccountRecord& other : snapshot.accounts) {
        if (!(other.key == *target) && ownsPath(other, candidate)) throw Failure(Failure::Kind::accountMismatch);
      }
      // The target's current database or a staging path is allowed. The target's own retained path
      // outside the staging area is not.
      if (candidate != targetRecord->databasePath && !std::string_view(candidate).starts_with(layout_.stagingPrefix())) {
        throw Failure(Failure::Kind::unsafePath, QString::fromStdString(candidate));
      }
    }
    snapshot.pendingSwitch = AccountSwitchJournal{
        .id = freshUuid(),
        .fromAccount = snapshot.activeAccount,
        .toAccount = target,
        .sourceDatabasePath = snapshot.activeDatabasePath(),
        .candidateDatabasePath = std::move(candidate),
        .intendedCommit = intendedCommit,
        .targetNeedsImport = targetNeedsImport,
        .preservesDirtyCache = preservesDirtyCache,
    };
    return *snapshot.pendingSwitch;
  });
}

void AccountRegistryStore::finishSwitch(const AccountSwitchJournal& journal) {
  mutate([&](AccountRegistrySnapshot& snapshot) {
    // The journal must be the stored one and the active account unchanged, so a repeated finish
    // fails here.
    if (snapshot.pendingSwitch != journal || snapshot.activeAccount != journal.fromAccount) {
      throw Failure(Failure::Kind::staleSwitch);
    }
    const QString candidate = layout_.containedPath(journal.candidateDatabasePath);
    struct stat status;
    // lstat does not follow links, so a link or a folder at the candidate's place counts as
    // missing, just like no entry at all.
    if (::lstat(platform::nativePath(candidate).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
      throw Failure(Failure::Kind::missingCandidate, candidate);
    }
    if (journal.toAccount) {
      AccountRecord& target = requireRecord(snapshot, *journal.toAccount);
      if (target.databasePath != journal.candidateDatabasePath) {
        // Replacing the database of an account with unsynced changes has to be agreed to in the
        // journal.
        if (target.localState == AccountLocalState::dirtyUnsynced && journal.preservesDirtyCache != true) {
          throw Failure(Failure::Kind::accountMismatch);
        }
        // The old path is saved before the next line overwrites it, so the registry goes on naming
        // that database.
        target.retainedDatabasePaths.push_back(target.databasePath);
        target.databasePath = journal.candidateDatabasePath;
      }
      // Stored as true or left empty, so a finish without an import clears an earlier mark.
      target.needsImport = journal.targetNeedsImport == true ? std::optional(true) : std::nullopt;
    }
    // When the account changes, both sides forget their remote head. A switch that only replaces
    // the database of the same account keeps it.
    if (journal.fromAccount != journal.toAccount) {
      for (AccountRecord& record : snapshot.accounts) {
        if (record.key == journal.fromAccount || record.key == journal.toAccount) record.remoteHead.reset();
      }
    }
    snapshot.activeAccount = journal.toAccount;
    if (publishesAnonymousLibrary(journal) && journal.sourceDatabasePath == snapshot.anonymousDatabasePath) {
      // Retired first, then replaced. With anonymous path A, this leaves A at the end of the
      // retired list and a new path B as the anonymous one; only the name B is chosen here.
      snapshot.retiredAnonymousDatabasePaths.push_back(snapshot.anonymousDatabasePath);
      snapshot.anonymousDatabasePath = layout_.newAnonymousDatabasePath();
    }
    // Cleared in the same write that changes the active account, because validation ties an open
    // journal to the account and database it started from.
    snapshot.pendingSwitch.reset();
    snapshot.generation += 1;
  });
}

void AccountRegistryStore::revertFinishedSwitch(const AccountSwitchJournal& journal) {
  mutate([&](AccountRegistrySnapshot& snapshot) {
    if (snapshot.pendingSwitch || snapshot.activeAccount != journal.toAccount) throw Failure(Failure::Kind::staleSwitch);
    auto& retired = snapshot.retiredAnonymousDatabasePaths;
    // Only the last retired path can come from the finish being undone. If it is the journal's
    // source, A leaves the list and becomes the anonymous path again, and B is dropped.
    if (publishesAnonymousLibrary(journal) && !retired.empty() && retired.back() == journal.sourceDatabasePath) {
      retired.pop_back();
      snapshot.anonymousDatabasePath = journal.sourceDatabasePath;
    }
    snapshot.activeAccount = journal.fromAccount;
    // Raised again, not lowered: 7 becomes 8 on finish and 9 on revert, so a generation noted at 7
    // does not match again.
    snapshot.generation += 1;
  });
}

void AccountRegistryStore::abandonSwitch(const AccountSwitchJournal& journal) {
  mutate([&](AccountRegistrySnapshot& snapshot) {
    if (snapshot.pendingSwitch != journal) throw Failure(Failure::Kind::staleSwitch);
    snapshot.pendingSwitch.reset();
  });
}

}  // namespace pallimer

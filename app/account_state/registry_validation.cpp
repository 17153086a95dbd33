/*
 * Checks a registry snapshot as a whole and throws at the first rule it breaks. Rules that span
 * records come first: distinct keys, IDs and paths, and an active account that has a record. Then
 * the anonymous paths, each record, and last the open switch are examined. Later steps build on
 * earlier ones, so the order matters for more than the error reported. Path rules go through the
 * layout, which looks at the disk and throws its own failures.
 */
#include "app/account_state/registry_validation.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/account_state/account_registry_failure.h"

namespace pallimer {
namespace {

using Failure = AccountRegistryFailure;

void require(bool rule) {
  if (!rule) throw Failure(Failure::Kind::invalidRegistry);
}

// Value may be a view, which saves copying the strings; the views refer to the records and the set
// does not outlive them. insert reports false in second when the value is already there.
template <typename Value, typename Field>
bool allDistinct(const std::vector<AccountRecord>& records, Field field) {
  std::unordered_set<Value> seen;
  for (const AccountRecord& record : records) {
    if (!seen.insert(field(record)).second) return false;
  }
  return true;
}

// Each record's database path and retained paths, then the retired anonymous paths.
std::vector<std::string_view> pathList(const AccountRegistrySnapshot& snapshot) {
  // The views point into the snapshot, so the list must not be used after the snapshot changes.
  // The current anonymous path is left out and is compared with the list separately.
  std::vector<std::string_view> paths;
  for (const AccountRecord& record : snapshot.accounts) {
    paths.push_back(record.databasePath);
    paths.insert(paths.end(), record.retainedDatabasePaths.begin(), record.retainedDatabasePaths.end());
  }
  paths.insert(paths.end(), snapshot.retiredAnonymousDatabasePaths.begin(), snapshot.retiredAnonymousDatabasePaths.end());
  return paths;
}

void validateRecord(const AccountRecord& record, const AccountRegistrySnapshot& snapshot, const RegistryLayout& layout) {
  require(record.key.isValid());
  require(document::Uuid::parse(record.localID).has_value());
  require(!record.route || record.route->account == record.key);
  require(record.databasePath != snapshot.anonymousDatabasePath);
  // Ends in a slash, so a path under another localID that merely begins alike does not pass.
  const std::string ownFolder = layout.accountFolderPrefix(record.localID);
  auto checkOwnedPath = [&](const std::string& path) {
    // The returned path is not needed; the call is made for the exceptions it throws.
    layout.containedPath(path);
    // Staging is allowed besides the account's folder, because finishSwitch makes a staging
    // candidate the account's database without moving it.
    if (!std::string_view(path).starts_with(ownFolder) && !std::string_view(path).starts_with(layout.stagingPrefix())) {
      throw Failure(Failure::Kind::unsafePath, QString::fromStdString(path));
    }
  };
  checkOwnedPath(record.databasePath);
  for (const std::string& retained : record.retainedDatabasePaths) checkOwnedPath(retained);
  if (record.bootstrap) {
    layout.containedPath(record.bootstrap->sourceDatabasePath);
    // Only emptiness is refused here; the commit hash form is demanded of the two fields below,
    // not of this one.
    require(!record.bootstrap->intendedCommit.empty());
  }
  require(!record.remoteHead || RegistryLayout::isCommitHash(*record.remoteHead));
  require(!record.pendingPushCommit || RegistryLayout::isCommitHash(*record.pendingPushCommit));
}

// Repeats for a stored journal what beginSwitch established when it made it, so the active account
// and database must not change while a switch is open.
void validateJournal(const AccountSwitchJournal& journal, const AccountRegistrySnapshot& snapshot,
                     const RegistryLayout& layout) {
  require(journal.fromAccount == snapshot.activeAccount);
  require(journal.sourceDatabasePath == snapshot.activeDatabasePath());
  const AccountRecord* target = journal.toAccount ? snapshot.record(*journal.toAccount) : nullptr;
  // Past this line a journal with an account has a non-null target, which the later use of target
  // relies on.
  require(!journal.toAccount || target != nullptr);
  layout.containedPath(journal.sourceDatabasePath);
  layout.containedPath(journal.candidateDatabasePath);
  const std::string& candidate = journal.candidateDatabasePath;
  if (!journal.toAccount) {
    // Leaving for no account has one legal destination, so none of the ownership rules below
    // apply.
    require(candidate == snapshot.anonymousDatabasePath);
    return;
  }
  require(candidate == target->databasePath || std::string_view(candidate).starts_with(layout.stagingPrefix()));
  // The target's own paths are skipped, since its current database is a legal candidate. For other
  // accounts, retained paths are as forbidden as current ones.
  for (const AccountRecord& other : snapshot.accounts) {
    if (other.key == *journal.toAccount) continue;
    require(candidate != other.databasePath);
    for (const std::string& retained : other.retainedDatabasePaths) require(candidate != retained);
  }
}

}  // namespace

void validateRegistry(const AccountRegistrySnapshot& snapshot, const RegistryLayout& layout) {
  // Comes before the rest because the other rules are those of this format version.
  if (snapshot.formatVersion != AccountRegistrySnapshot::kFormatVersion) throw Failure(Failure::Kind::unsupportedVersion);
  const auto& records = snapshot.accounts;
  require(allDistinct<AccountKey>(records, [](const AccountRecord& r) -> const AccountKey& { return r.key; }));
  require(allDistinct<std::string_view>(records, [](const AccountRecord& r) -> std::string_view { return r.localID; }));
  require(allDistinct<std::string_view>(records, [](const AccountRecord& r) -> std::string_view { return r.databasePath; }));
  require(!snapshot.activeAccount || snapshot.record(*snapshot.activeAccount) != nullptr);

  const std::vector<std::string_view> paths = pathList(snapshot);
  const std::unordered_set<std::string_view> distinctPaths(paths.begin(), paths.end());
  // A set holds each path once, so a shorter set reveals a repeat: the paths a, b and a give a
  // list of 3 and a set of 2. This also catches a path that one record retains and another uses.
  require(distinctPaths.size() == paths.size());

  layout.containedPath(snapshot.anonymousDatabasePath);
  require(layout.isAnonymousDatabasePath(snapshot.anonymousDatabasePath));
  // Needed as a separate test because pathList leaves this path out; an account must not share its
  // database with the anonymous library.
  require(!distinctPaths.contains(snapshot.anonymousDatabasePath));
  for (const std::string& retired : snapshot.retiredAnonymousDatabasePaths) {
    layout.containedPath(retired);
    require(layout.isAnonymousDatabasePath(retired));
  }
  // Runs after the checks across records, so each record can be judged mostly by itself.
  for (const AccountRecord& record : records) validateRecord(record, snapshot, layout);
  if (snapshot.pendingSwitch) validateJournal(*snapshot.pendingSwitch, snapshot, layout);
}

}  // namespace pallimer

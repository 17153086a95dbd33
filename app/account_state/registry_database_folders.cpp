// The database folders the registry hands out and the library it names for backups and restores.
#include <string>
#include <vector>

#include <QFileInfo>

#include "app/account_state/account_registry_store.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/vaskmere/side_files.h"
#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"
#include "platform/files/tree_removal.h"

namespace pallimer {
namespace {

using Failure = AccountRegistryFailure;

// Makes the folder that will hold the database, not the database file: for a path ending in
// "/notes.vaskmere" the part before it is created. containedPath runs outside the try block, so
// its own failures reach the caller unchanged.
QUrl createDatabaseFolder(const RegistryLayout& layout, const std::string& path) {
  const QString file = layout.containedPath(path);
  try {
    platform::createPrivateFolder(QFileInfo(file).path());
  } catch (const platform::FileError& error) {
    throw Failure::io(error.code(), error.path());
  }
  return QUrl::fromLocalFile(file);
}

// Whether any path the registry stores passes matches.
template <typename Matches>
bool anyRegistryPath(const AccountRegistrySnapshot& snapshot, Matches matches) {
  // Stops at the first match. A record's retained paths count as much as its current one, since
  // the registry still names those databases.
  for (const AccountRecord& record : snapshot.accounts) {
    if (matches(record.databasePath)) return true;
    for (const std::string& retained : record.retainedDatabasePaths) {
      if (matches(retained)) return true;
    }
  }
  if (matches(snapshot.anonymousDatabasePath)) return true;
  // The candidate of an open switch may be a staging path that no record holds yet, so the journal
  // has to be asked as well.
  return snapshot.pendingSwitch &&
         (matches(snapshot.pendingSwitch->candidateDatabasePath) || matches(snapshot.pendingSwitch->sourceDatabasePath));
}

bool isInUse(const AccountRegistrySnapshot& snapshot, const std::string& path) {
  return anyRegistryPath(snapshot, [&](const std::string& stored) { return stored == path; });
}

bool holdsRegistryPath(const AccountRegistrySnapshot& snapshot, const std::string& folder) {
  // The added slash keeps a folder from matching a longer sibling: "staging/ab" must not claim
  // "staging/abc/notes.vaskmere".
  const std::string inside = folder + "/";
  return anyRegistryPath(snapshot, [&](const std::string& stored) { return stored.starts_with(inside); });
}

void removeInLibrary(const RegistryLayout& layout, const std::string& path) {
  // Removed through folder descriptors: a link put in place of a folder since the checks makes the
  // removal fail instead of reaching outside the library folder.
  try {
    platform::removeBeneath(layout.root(), QString::fromStdString(path));
  } catch (const platform::FileError& error) {
    throw Failure::io(error.code(), error.path());
  }
}

}  // namespace

QUrl AccountRegistryStore::createAnonymousURL() { return createDatabaseFolder(layout_, layout_.newAnonymousDatabasePath()); }

QUrl AccountRegistryStore::createStagingURL() {
  return locked([&] { return createDatabaseFolder(layout_, layout_.newStagingDatabasePath()); });
}

// Takes only a path below the staging area that the registry does not name. The snapshot is read
// inside the same locked call as the removals, so the in-use check and the deletion belong
// together.
void AccountRegistryStore::cleanupStaging(const QUrl& url) {
  locked([&] {
    const std::string path = layout_.relativePath(url);
    // stagingPrefix returns by value; binding the result to a const reference keeps it alive to
    // the end of the lambda. It ends in "/", so the staging folder itself does not pass the next
    // test.
    const std::string& staging = layout_.stagingPrefix();
    if (!std::string_view(path).starts_with(staging)) throw Failure(Failure::Kind::unsafePath, url.toString());
    const AccountRegistrySnapshot snapshot = read();
    if (isInUse(snapshot, path)) throw Failure(Failure::Kind::unsafePath, url.toString());
    removeInLibrary(layout_, path);
    // A database file's staging folder goes with it: its side files first, then the folder once
    // nothing else is in it. Every sync makes one, so leaving them would pile them up.
    const std::size_t slash = path.rfind('/');
    // The prefix test guarantees a slash, so rfind finds one. With the prefix
    // "AccountSync/staging/" of 20 characters, "AccountSync/staging/x" gives the folder
    // "AccountSync/staging" of 19, which is shorter and must stay. A path one level deeper gives a
    // longer folder and goes on.
    const std::string folder = path.substr(0, slash);
    if (folder.size() < staging.size()) return;  // path named a folder of the staging area itself
    for (const std::string& side : sideFileNames(path.substr(slash + 1))) removeInLibrary(layout_, folder + "/" + side);
    // Another database the registry names may share this folder, and then the folder is kept.
    if (holdsRegistryPath(snapshot, folder)) return;
    try {
      platform::removeEmptyFolderBeneath(layout_.root(), QString::fromStdString(folder));
    } catch (const platform::FileError& error) {
      throw Failure::io(error.code(), error.path());
    }
  });
}

// Describes the active database only: any other URL, or an open switch, is a stale source.
LibraryBackupSource AccountRegistryStore::backupSource(const QUrl& url, const AccountRegistrySnapshot& snapshot) const {
  const std::string path = layout_.relativePath(url);
  if (snapshot.pendingSwitch || path != snapshot.activeDatabasePath()) {
    throw LibraryBackupFailure(LibraryBackupFailure::Kind::staleSource);
  }
  // The identity assumed until a record claims the path: "local:" and the path, with no account.
  // Database paths are distinct across records, so the first match below is the only one.
  LibraryBackupIdentity identity{"local:" + path, path, std::nullopt};
  for (const AccountRecord& record : snapshot.accounts) {
    if (record.databasePath == path) {
      identity = {record.localID, path, record.key};
      break;
    }
  }
  return LibraryBackupSource{std::move(identity), layout_.containedURL(path)};
}

// Runs operation only if the library is still the one the source described. The checks and the
// operation share one locked call, so they refer to the same registry state.
void AccountRegistryStore::withLibraryRecoverySource(const LibraryBackupSource& source,
                                                     std::optional<std::uint64_t> expectedGeneration,
                                                     const std::optional<AccountRoute>& expectedRoute,
                                                     const std::function<void()>& operation) {
  locked([&] {
    const AccountRegistrySnapshot snapshot = read();
    // Built afresh from the current snapshot, so a database that is no longer active already fails
    // here with staleSource, before the comparison.
    const LibraryBackupSource current = backupSource(source.databaseURL, snapshot);
    if (!(current.identity == source.identity) || current.databaseURL != source.databaseURL) {
      throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
    }
    // The generation and route matter only when the caller passes a generation; without one,
    // expectedRoute is ignored. A source without an account cannot satisfy the remote check.
    if (expectedGeneration) {
      if (snapshot.generation != *expectedGeneration || !source.identity.account) {
        throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleRemote);
      }
      const AccountRecord* record = snapshot.record(*source.identity.account);
      // A missing record counts as no route, so it matches an empty expectedRoute.
      const std::optional<AccountRoute> route = record != nullptr ? record->route : std::nullopt;
      if (route != expectedRoute) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleRemote);
    }
    operation();
  });
}

}  // namespace pallimer

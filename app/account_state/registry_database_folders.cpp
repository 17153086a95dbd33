// The database folders the registry hands out and the library it names for backups and restores.
#include <QFileInfo>

#include "app/account_state/account_registry_store.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_restore_failure.h"
#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"
#include "platform/files/tree_removal.h"

namespace pallimer {
namespace {

using Failure = AccountRegistryFailure;

QUrl createDatabaseFolder(const RegistryLayout& layout, const std::string& path) {
  const QString file = layout.containedPath(path);
  try {
    platform::createPrivateFolder(QFileInfo(file).path());
  } catch (const platform::FileError& error) {
    throw Failure::io(error.code(), error.path());
  }
  return QUrl::fromLocalFile(file);
}

bool isInUse(const AccountRegistrySnapshot& snapshot, const std::string& path) {
  for (const AccountRecord& record : snapshot.accounts) {
    if (record.databasePath == path) return true;
    for (const std::string& retained : record.retainedDatabasePaths) {
      if (retained == path) return true;
    }
  }
  if (snapshot.anonymousDatabasePath == path) return true;
  return snapshot.pendingSwitch &&
         (snapshot.pendingSwitch->candidateDatabasePath == path || snapshot.pendingSwitch->sourceDatabasePath == path);
}

}  // namespace

QUrl AccountRegistryStore::createAnonymousURL() { return createDatabaseFolder(layout_, layout_.newAnonymousDatabasePath()); }

QUrl AccountRegistryStore::createStagingURL() {
  return locked([&] { return createDatabaseFolder(layout_, layout_.newStagingDatabasePath()); });
}

void AccountRegistryStore::cleanupStaging(const QUrl& url) {
  locked([&] {
    const std::string path = layout_.relativePath(url);
    if (!std::string_view(path).starts_with(layout_.stagingPrefix())) throw Failure(Failure::Kind::unsafePath, url.toString());
    if (isInUse(read(), path)) throw Failure(Failure::Kind::unsafePath, url.toString());
    // Removed through folder descriptors: a link put in place of a folder since the checks above
    // makes the removal fail instead of reaching outside the library folder.
    try {
      platform::removeBeneath(layout_.root(), QString::fromStdString(path));
    } catch (const platform::FileError& error) {
      throw Failure::io(error.code(), error.path());
    }
  });
}

LibraryBackupSource AccountRegistryStore::backupSource(const QUrl& url, const AccountRegistrySnapshot& snapshot) const {
  const std::string path = layout_.relativePath(url);
  if (snapshot.pendingSwitch || path != snapshot.activeDatabasePath()) {
    throw LibraryBackupFailure(LibraryBackupFailure::Kind::staleSource);
  }
  LibraryBackupIdentity identity{"local:" + path, path, std::nullopt};
  for (const AccountRecord& record : snapshot.accounts) {
    if (record.databasePath == path) {
      identity = {record.localID, path, record.key};
      break;
    }
  }
  return LibraryBackupSource{std::move(identity), layout_.containedURL(path)};
}

void AccountRegistryStore::withLibraryRecoverySource(const LibraryBackupSource& source,
                                                     std::optional<std::uint64_t> expectedGeneration,
                                                     const std::optional<AccountRoute>& expectedRoute,
                                                     const std::function<void()>& operation) {
  locked([&] {
    const AccountRegistrySnapshot snapshot = read();
    const LibraryBackupSource current = backupSource(source.databaseURL, snapshot);
    if (!(current.identity == source.identity) || current.databaseURL != source.databaseURL) {
      throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleConsent);
    }
    if (expectedGeneration) {
      if (snapshot.generation != *expectedGeneration || !source.identity.account) {
        throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleRemote);
      }
      const AccountRecord* record = snapshot.record(*source.identity.account);
      const std::optional<AccountRoute> route = record != nullptr ? record->route : std::nullopt;
      if (route != expectedRoute) throw LibraryRestoreFailure(LibraryRestoreFailure::Kind::staleRemote);
    }
    operation();
  });
}

}  // namespace pallimer

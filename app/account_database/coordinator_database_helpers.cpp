// The coordinator's database helpers. Each opens its own engine handle on the file and lets it go
// before returning, so no helper holds a connection after a failure.
#include <QDir>
#include <QFileInfo>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/database_file.h"
#include "app/account_sync/sql_text_literal.h"
#include "app/library_backup/backup_file_operations.h"
#include "app/note_database/note_database.h"
#include "app/vaskmere/vaskmere_database.h"
#include "platform/files/posix_files.h"

namespace pallimer {
namespace {

const char* const kHeadQuery = "SELECT commit_hash FROM vask_log LIMIT 1";
const char* const kAccountRemoteQuery = "SELECT name FROM vask_remotes WHERE name = 'pallimer-account-sync'";
const char* const kRemoveAccountRemote = "SELECT vask_remote('remove', 'pallimer-account-sync')";
const char* const kSnapshotFetch = "SELECT vask_fetch('pallimer-local-snapshot', 'main')";
const char* const kSnapshotReset = "SELECT vask_reset('--hard', 'remotes/pallimer-local-snapshot/main')";
const char* const kRemoveSnapshotRemote = "SELECT vask_remote('remove', 'pallimer-local-snapshot')";
const char* const kMergeRemoteQuery = "SELECT name FROM vask_remotes WHERE name = 'pallimer-local-merge'";
const char* const kRemoveMergeRemote = "SELECT vask_remote('remove', 'pallimer-local-merge')";
const char* const kMergePull = "SELECT vask_pull('pallimer-local-merge', 'main')";

// "file://" and the absolute path, unencoded, as one quoted SQL literal.
std::string localRemoteLiteral(const QUrl& database) { return sqlTextLiteral("file://" + pathOf(database)); }

void addRemote(Vaskmere& target, std::string_view name, const QUrl& source) {
  target.execute("SELECT vask_remote('add', " + sqlTextLiteral(name) + ", " + localRemoteLiteral(source) + ")");
}

// Runs work, then removes the temporary remote whatever happened; a failing removal is not
// reported, work's failure is.
template <typename Work>
void withTemporaryRemote(Vaskmere& target, const char* removal, Work work) {
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    target.execute(removal);
  } catch (...) {
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::string AccountDatabaseCoordinator::head(const QUrl& database) {
  Vaskmere handle(pathOf(database));
  const std::vector<Vaskmere::Row> rows = handle.query(kHeadQuery);
  if (rows.empty() || rows.front().empty() || !rows.front().front()) throw Failure(Failure::Kind::missingCheckpoint);
  return *rows.front().front();
}

void AccountDatabaseCoordinator::snapshotLocalHistory(const QUrl& source, const QUrl& target) {
  Vaskmere handle(pathOf(target));
  addRemote(handle, "pallimer-local-snapshot", source);
  withTemporaryRemote(handle, kRemoveSnapshotRemote, [&] {
    handle.execute(kSnapshotFetch);
    handle.execute(kSnapshotReset);
  });
}

void AccountDatabaseCoordinator::mergeLocalHistory(const QUrl& source, const QUrl& target,
                                                   const NoteMergePull& merge) {
  Vaskmere handle(pathOf(target));
  // A remote an interrupted run left behind would make the add fail.
  if (!handle.query(kMergeRemoteQuery).empty()) handle.execute(kRemoveMergeRemote);
  addRemote(handle, "pallimer-local-merge", source);
  withTemporaryRemote(handle, kRemoveMergeRemote, [&] { merge(handle, [&handle] { handle.execute(kMergePull); }); });
}

void AccountDatabaseCoordinator::clearSyncRemote(const QUrl& database) {
  Vaskmere handle(pathOf(database));
  if (!handle.query(kAccountRemoteQuery).empty()) handle.execute(kRemoveAccountRemote);
}

void AccountDatabaseCoordinator::copyDatabase(const QUrl& source, const QUrl& target) {
  const QString targetPath = target.toLocalFile();
  if (pathExists(targetPath)) throw Failure(Failure::Kind::incompatibleIncomingDatabase);
  const QString folder = QFileInfo(targetPath).absolutePath();
  platform::createPrivateFolder(folder);
  copyRegularFile(source.toLocalFile(), targetPath);
  // A registry write naming the copy follows at once: after a power cut it must not name a torn file.
  platform::flushToDisk(targetPath);
  platform::flushToDisk(folder);
}

void AccountDatabaseCoordinator::requireCompatible(const QUrl& database) {
  try {
    NoteDatabase::validateCompatibleExisting(database.toLocalFile().toStdString());
  } catch (...) {
    throw Failure(Failure::Kind::incompatibleIncomingDatabase);
  }
}

}  // namespace pallimer

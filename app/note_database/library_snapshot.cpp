// A consistent copy of the open library for backups, the engine's compacted copy taken between two
// database operations, fingerprinted on a connection of its own.
#include <filesystem>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/note_database.h"

namespace pallimer {
namespace {

// A destination that cannot be made (a missing folder) fails at its open.
NoteDatabase::Failure snapshotFailure(std::int32_t code) {
  const bool notCreated = (code & 0xff) == SQLITE_CANTOPEN;
  return NoteDatabase::Failure(
      NoteDatabase::Failure::Sqlite{code, notCreated ? "could not create library snapshot" : "library snapshot failed"});
}

}  // namespace

LibrarySnapshot NoteDatabase::recoverySnapshot(const QUrl& destination) {
  const std::string target = destination.toLocalFile().toStdString();
  std::error_code error;
  // A link at the destination counts as a file, wherever it points. A URL that names no file
  // would give SQLite an empty path, which it opens as a temporary database: nothing would be copied.
  if (target.empty() ||
      std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found) {
    throw LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath);
  }
  const QUrl source = QUrl::fromLocalFile(QString::fromStdString(path_));
  try {
    LibraryRecoveryValidator::validate(source);
  } catch (...) {
    throw LibrarySnapshotSourceFailure(std::current_exception());
  }

  // The engine's compacted copy: what a branch, tag or open session reaches, every commit included.
  // A byte copy of the file would carry every chunk a save ever replaced until the next collection.
  // It waits for the library's lock as every statement of the connection does, but gives up at once
  // while another connection of the process is in a call on the library (its session cannot be
  // read then): that is tried again for as long as a statement would wait.
  constexpr int kPauseMilliseconds = 10;
  for (int waited = 0;; waited += kPauseMilliseconds) {
    try {
      runBound(*db_, "VACUUM INTO ?1", {target});
      break;
    } catch (const Failure& failure) {
      const auto* sqlite = std::get_if<Failure::Sqlite>(&failure.value());
      if (sqlite == nullptr) throw;
      const bool busy = (sqlite->code & 0xff) == SQLITE_BUSY || (sqlite->code & 0xff) == SQLITE_LOCKED;
      if (!busy || waited >= Vaskmere::kBusyTimeoutMilliseconds) throw snapshotFailure(sqlite->code);
    }
    sqlite3_sleep(kPauseMilliseconds);
  }
  return LibrarySnapshot{source, LibraryRecoveryValidator::fingerprint(destination)};
}

}  // namespace pallimer

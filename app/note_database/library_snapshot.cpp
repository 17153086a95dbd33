// A consistent copy of the open library for backups, taken with the online backup between two
// database operations and fingerprinted on a connection of its own.
#include <filesystem>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/note_database.h"

namespace pallimer {
namespace {

// Read-write, create, serialized threading; no VFS name.
constexpr int kSnapshotOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

// Closes the destination on every failure path; a close that fails is tried once more.
class SnapshotConnection {
 public:
  explicit SnapshotConnection(const std::string& path) {
    if (const int result = sqlite3_open_v2(path.c_str(), &handle_, kSnapshotOpenFlags, nullptr); result != SQLITE_OK) {
      // A failed open still hands back a connection to close; the destructor does not run here.
      sqlite3_close(handle_);
      throw NoteDatabase::Failure(NoteDatabase::Failure::Sqlite{result, "could not create library snapshot"});
    }
    Vaskmere::waitWhenBusy(handle_);
  }
  ~SnapshotConnection() {
    if (handle_ != nullptr) sqlite3_close(handle_);
  }
  SnapshotConnection(const SnapshotConnection&) = delete;
  SnapshotConnection& operator=(const SnapshotConnection&) = delete;

  sqlite3* get() const { return handle_; }
  void close() {
    const int result = sqlite3_close(handle_);
    if (result != SQLITE_OK) {
      throw NoteDatabase::Failure(NoteDatabase::Failure::Sqlite{result, "could not close library snapshot"});
    }
    handle_ = nullptr;
  }

 private:
  sqlite3* handle_ = nullptr;
};

// The online backup gives up at once while another connection holds the library; it is tried
// again for as long as a statement would wait.
int copyWaitingWhileBusy(sqlite3_backup* backup) {
  constexpr int kPauseMilliseconds = 10;
  int step = sqlite3_backup_step(backup, -1);
  for (int waited = 0; (step == SQLITE_BUSY || step == SQLITE_LOCKED) && waited < Vaskmere::kBusyTimeoutMilliseconds;
       waited += kPauseMilliseconds) {
    sqlite3_sleep(kPauseMilliseconds);
    step = sqlite3_backup_step(backup, -1);
  }
  return step;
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

  {
    SnapshotConnection copy(target);
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", db_->handle(), "main");
    if (backup == nullptr) {
      throw Failure(Failure::Sqlite{sqlite3_extended_errcode(copy.get()), "could not initialize library snapshot"});
    }
    const int step = copyWaitingWhileBusy(backup);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK) {
      throw Failure(Failure::Sqlite{step != SQLITE_DONE ? step : finish, "library snapshot failed"});
    }
    copy.close();
  }
  return LibrarySnapshot{source, LibraryRecoveryValidator::fingerprint(destination)};
}

}  // namespace pallimer

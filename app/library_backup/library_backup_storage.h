// At most one validated backup of each library, kept under a storage root (".recovery" in the
// library folder; every folder made here is 0700):
//   <root>/<storage key>/notes.vaskmere            the database copy
//   <root>/<storage key>/metadata.json             its record (library_backup_metadata.h)
//   <root>/<storage key>.candidate.<UUID>/         a capture in progress, or the previous backup
//                                                  just swapped out of place
//   <root>/<storage key>.kept.<UUID>/              a previous backup whose head the library no
//                                                  longer holds: kept, never removed here, offered
//                                                  by a restore when the published one cannot be
//   <root>/containment-probe                       only ever checked, never created
// A capture writes the copy and its record into a fresh candidate folder, flushes and validates it
// twice, and publishes it with one atomic exchange (a plain rename when nothing is there yet), so a
// reader never meets a half-written backup under the final name. A previous backup that recorded
// commits the new copy's history lacks (its library went back in time, then on) is not exchanged
// but moved aside and kept. Every path is checked to lie
// strictly inside the root with no symbolic link anywhere below it (the storage makes none).
//
// The file work runs on the storage's own serial executor, one step at a time; a capture frees the
// executor while it awaits the caller's stillCurrent and snapshot operations, so meanwhile
// accepted() runs normally, a second capture fails busy and a cleanup does nothing.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include "app/library_backup/library_backup_copy.h"
#include "app/library_backup/library_backup_identity.h"
#include "app/library_backup/library_lineage.h"
#include "platform/async/cancellation.h"
#include "platform/async/serial_executor.h"

namespace pallimer {

class LibraryBackupStorage {
 public:
  // The points of a capture, in step order, at which a hook is called.
  enum class Point { created, copied, validated, sealed, beforePublish, published };
  // Called on the storage's executor with the point and the folder (the candidate, or the final
  // folder at published); a throw ends the capture with that error as if the step had failed.
  using Hook = std::function<void(Point, const QString& folder)>;
  // Must create a complete copy of the live library at the destination file (which does not exist
  // yet) and report the file it copied and the copy's fingerprint.
  using Snapshot = std::function<QCoro::Task<LibrarySnapshot>(QUrl destination)>;
  // Whether the source is still the library to back up.
  using StillCurrent = std::function<QCoro::Task<bool>()>;

  static constexpr const char* kDatabaseFileName = "notes.vaskmere";
  static constexpr const char* kMetadataFileName = "metadata.json";

  // root: an absolute path free of symbolic links. Touches no file.
  explicit LibraryBackupStorage(QString root, Hook hook = {});

  // Captures and publishes a backup of source. A coroutine that awaits it passes named values, not
  // temporaries: GCC 12 destroys class-type temporaries of a co_await's call twice.
  // Throws LibraryBackupFailure, the snapshot's and the validator's errors, file errors, and
  // platform::CancelledError when cancel fires.
  QCoro::Task<LibraryBackupCopy> capture(LibraryBackupSource source, LibraryDate capturedAt, Snapshot snapshot,
                                         StillCurrent stillCurrent, platform::CancellationToken cancel = {});
  // The intact published backup of identity, or nothing when it has no backup folder. Its check
  // reads the whole backup; a cancelled token ends it with platform::CancelledError.
  QCoro::Task<std::optional<LibraryBackupCopy>> accepted(LibraryBackupIdentity identity,
                                                         platform::CancellationToken cancel = {});
  // The backup a restore offers: the published one while it is intact, else the most recently
  // captured intact kept backup; nothing when there is neither. When no kept backup is intact
  // either, the published one's failure passes.
  QCoro::Task<std::optional<LibraryBackupCopy>> restorable(LibraryBackupIdentity identity);
  // How the library of source stands to its published backup, from the backup's record and the
  // commits of both files, never every chunk: the backup's history is read only when the library
  // lacks the head the record names. current when there is no backup, or its record names no head
  // of this library. Reads only, on the caller's thread; file and validator errors pass through.
  LibraryLineage lineage(const LibraryBackupSource& source) const;
  // Removes leftover candidates whose library has an intact published backup.
  QCoro::Task<void> cleanupInterruptedCandidates();

  // SHA-256 of the file's bytes as 64 lower-case hex digits, read 1 MiB at a time.
  static std::string digest(const QString& path, const platform::CancellationToken& cancel = {});
  // fsync of a file or folder, not following a final symbolic link; failures are posix(errno).
  static void sync(const QString& path);

  const QString& root() const { return root_; }

 private:
  struct Capture;

  // The steps of a capture, each one job on the executor.
  void createRoot() const;
  void createCandidate(Capture& capture);
  void sealCandidate(Capture& capture, const LibrarySnapshot& copy, const platform::CancellationToken& cancel);
  void publish(Capture& capture);
  void abandon(Capture& capture);

  QString checkPath(const QString& relative) const;
  std::optional<LibraryBackupCopy> findAccepted(const LibraryBackupIdentity& identity,
                                                const platform::CancellationToken& cancel = {}) const;
  LibraryBackupCopy acceptFolder(const QString& name, const LibraryBackupIdentity& identity,
                                 const platform::CancellationToken& cancel = {}) const;
  std::optional<LibraryBackupCopy> findRestorable(const LibraryBackupIdentity& identity) const;
  void removeCandidates() const;
  void callHook(Point point, const QString& folder) const;

  QString root_;
  Hook hook_;
  std::atomic<bool> capturing_{false};
  platform::SerialExecutor executor_{"library-backup-storage"};
};

}  // namespace pallimer

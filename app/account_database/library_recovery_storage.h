// The restore attempts of one library folder, kept under ".recovery/corrupted" in it:
//   <root>/<attempt UUID, upper case>/replacement.vaskmere   the replacement, until installed
//   <root>/<attempt>/originals/<name>                         the damaged library's preserved files
//   <root>/<attempt>/displaced/<name>                         side files moved away at installation
//   <root>/<attempt>/activation.json                          the journal (library_recovery_journal.h)
// A restore copies and proves the replacement, preserves the live database file and its side
// files with their digests, has the caller close the live library, and renames the replacement
// onto the live path under the account registry's lock. A journal written before each step that
// touches the live library lets the start-up resume finish or skip every interrupted attempt; the
// live file is always either the damaged one or the replacement. Nothing here deletes an attempt.
//
// File steps are jobs on the storage's serial executor; between them a long operation awaits the
// registry, the backup storage and the caller's operations, while `working` makes a second long
// operation fail busy; markActivated runs meanwhile. Every folder made here is 0700 and every
// path is checked to lie strictly inside the root with no symbolic link below it; an existing
// ".recovery", root, attempt or "originals" folder that is a link or another user's is refused.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include "app/library_backup/library_recovery_journal.h"
#include "app/library_backup/library_restoration.h"
#include "app/library_backup/library_restore_consent.h"
#include "platform/async/cancellation.h"
#include "platform/async/serial_executor.h"
#include "platform/files/atomic_file.h"

namespace pallimer {

class AccountRegistry;

class LibraryRecoveryStorage {
 public:
  // The moments of a restore at which the hook is called, in step order.
  enum class Point {
    candidateReady,
    evidenceCopied,
    evidenceSealed,
    sourceClosed,
    readyToInstall,
    beforeDirectorySync,
    beforeInstalledJournal,
    installed,
    beforeActiveValidation,
    activated,
  };
  static constexpr std::array<Point, 10> kPoints = {
      Point::candidateReady,      Point::evidenceCopied, Point::evidenceSealed,        Point::sourceClosed,
      Point::readyToInstall,      Point::beforeDirectorySync, Point::beforeInstalledJournal, Point::installed,
      Point::beforeActiveValidation, Point::activated};

  using Journal = LibraryRecoveryJournal;
  using Phase = LibraryRecoveryPhase;
  // Called on the storage's executor with the point and the attempt folder; a throw ends the
  // running operation there as if the step before had failed.
  using Hook = std::function<void(Point, const QString& attempt)>;
  using Operation = std::function<QCoro::Task<void>()>;
  using Select = std::function<QCoro::Task<LibraryRecoveryFile>()>;

  // The running application's version texts that journals record ("CFBundleShortVersionString"
  // and "CFBundleVersion" of the bundle).
  struct ApplicationVersion {
    std::optional<std::string> version;
    std::optional<std::string> build;
    static ApplicationVersion fromBundle();
  };

  static constexpr const char* kReplacementName = "replacement.vaskmere";
  static constexpr const char* kOriginalsName = "originals";
  static constexpr const char* kDisplacedName = "displaced";
  static constexpr const char* kJournalName = "activation.json";
  static constexpr std::int64_t kApplicationSchemaVersion = 2;

  // libraryFolder: the account registry's root. Touches no file. journalHook sees every step of
  // every journal write; owner is whose folders are accepted.
  explicit LibraryRecoveryStorage(const QUrl& libraryFolder, Hook hook = {}, ApplicationVersion application = ApplicationVersion::fromBundle(),
                                  platform::AtomicWriteHook journalHook = {}, uid_t owner = ::geteuid());

  const QString& root() const { return root_; }
  // Throws LibraryBackupFailure(unsafePath) unless path lies strictly inside the root, no
  // component below the root is a symbolic link, and ".recovery" and the root are, when they
  // exist, folders of the owner rather than links.
  void check(const QString& path) const;

  // Restores the consented local backup; returns the installed replacement. The awaiting
  // coroutine passes named values, not temporaries.
  QCoro::Task<LibraryRestoration> restore(LibraryRestoreConsent consent, LibraryCorruption kind, AccountRegistry& registry,
                                          Operation closeSource, platform::CancellationToken cancel = {});
  QCoro::Task<LibraryRestoration> restoreRemote(LibraryRemoteRestoreConsent consent, LibraryCorruption kind,
                                                AccountRegistry& registry, Operation beforeInstall, Operation closeSource,
                                                platform::CancellationToken cancel = {});
  // Confirms a reopened replacement and records the phase activated.
  QCoro::Task<void> markActivated(LibraryRestoration restoration);
  // Re-proves an installed restore before a retried reopen and records installed again.
  QCoro::Task<void> reconcileInstalledActivation(LibraryRestoration restoration, LibraryBackupSource source,
                                                 AccountRegistry& registry);
  // At start-up: finishes ready attempts of source's library and confirms installed ones.
  QCoro::Task<std::vector<LibraryRestoration>> resumeInstalledOrReady(AccountRegistry& registry, LibraryBackupSource source);

  // The journal file of an attempt folder: written through ".journal-<UUID>" and one rename, then
  // the folder and the root flushed; read back only when it names this folder and has format 1.
  void write(const Journal& journal, const QString& attempt);
  Journal read(const QString& attempt) const;

 private:
  struct Restore;

  QCoro::Task<LibraryRestoration> restoreCandidate(Restore& restore, AccountRegistry& registry);
  QCoro::Task<void> install(Journal& journal, QString attempt, LibraryBackupSource source, AccountRegistry& registry,
                            bool resuming, platform::CancellationToken cancel);
  QCoro::Task<void> requireRegistered(AccountRegistry& registry, const LibraryBackupSource& source);

  void admit();
  // Whether the live library of source went back in time against its backup: though it
  // validates, it lost commits the backup holds, which makes it damaged too.
  bool wentBack(const LibraryBackupSource& source) const;
  void prepareCandidate(Restore& restore);
  void preserveEvidence(Restore& restore);
  void verifyEvidence(const Journal& journal, const QString& attempt) const;
  void finishInstall(Journal& journal, const QString& attempt, const LibraryBackupSource& source);
  void activate(const LibraryRestoration& restoration);
  void requireOwnFolder(const QString& path) const;
  void callHook(Point point, const QString& attempt) const;

  QString libraryFolder_;
  QString root_;
  Hook hook_;
  ApplicationVersion application_;
  platform::AtomicWriteHook journalHook_;
  uid_t owner_;
  std::atomic<bool> working_{false};
  platform::SerialExecutor executor_{"library-recovery-storage"};
};

}  // namespace pallimer

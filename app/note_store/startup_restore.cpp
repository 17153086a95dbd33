// The start-up restore: which library the notes window opens when the application starts. The
// account registry of the requested file's folder names the active library; a library restore
// installed before a crash or quit is finished first, and an account switch that never finished is
// dropped, so that its source, still the active library, is opened. A library file that vanished
// or was emptied is handed to recovery, never silently replaced by an empty one.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_lineage.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/note_database/note_database_worker.h"
#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/note_store/note_store.h"
#include "platform/async/utility_pool.h"

namespace pallimer {
namespace {

constexpr auto kDefaultDatabaseName = "notes.vaskmere";
constexpr auto kBackupFolderName = ".recovery";
constexpr auto kRestoreFailurePrefix = "Could not restore the notes database";

// Anything at path, a dangling link too.
bool entryExists(const QString& path) {
  struct stat status;
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// A missing active library may be started anew only when nothing says one was ever there: no
// account is active, the anonymous library is still the requested file at the registry root, and
// the library has no backup folder.
bool isFreshStart(const AccountRegistrySnapshot& snapshot, const QString& requestedName, const QString& registryRoot,
                  const LibraryBackupSource& source) {
  const QString backups = registryRoot + "/" + kBackupFolderName + "/" + QString::fromStdString(source.identity.storageKey());
  return !snapshot.activeAccount && snapshot.anonymousDatabasePath == requestedName.toStdString() && !entryExists(backups);
}


bool isIncompatibleIncomingDatabase(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountDatabaseCoordinatorFailure& failure) {
    return failure.kind() == AccountDatabaseCoordinatorFailure::Kind::incompatibleIncomingDatabase;
  } catch (...) {
    return false;
  }
}

}  // namespace

QCoro::Task<void> NoteStore::restoreCurrentLocalDatabase(std::optional<QUrl> databaseURL, bool importsLegacy,
                                                         std::optional<QUrl> root) {
  if (isDatabaseReady_) co_return;
  // A second restore would drain the library the first one is opening and fail it.
  if (!startupRestore_.isValid() || startupRestore_.isDone()) {
    startupRestore_ = platform::SharedTask<>::start(runStartupRestore(std::move(databaseURL), importsLegacy, std::move(root)));
  }
  const platform::SharedTask<> running = startupRestore_;
  co_await running;
}

QCoro::Task<void> NoteStore::runStartupRestore(std::optional<QUrl> databaseURL, bool importsLegacy,
                                               std::optional<QUrl> root) {
  QPointer<NoteStore> self(this);
  std::optional<QUrl> failureURL;
  try {
    const std::optional<QUrl> explicitURL = explicitDatabaseURL(arguments_);
    const QUrl requested = databaseURL ? *databaseURL
                           : root      ? QUrl::fromLocalFile(QDir(root->toLocalFile()).filePath(kDefaultDatabaseName))
                           : explicitURL ? *explicitURL
                                         : defaultDatabaseURL(arguments_, folders_);
    failureURL = requested;
    const QFileInfo requestedFile(requested.toLocalFile());
    const QString name = requestedFile.fileName();
    const auto registry = std::make_shared<AccountRegistry>(
        QUrl::fromLocalFile(requestedFile.absolutePath()),
        name == kDefaultDatabaseName ? std::nullopt : std::optional<QString>(name));
    if ((importsLegacy || root) && !databaseURL && !explicitURL) {
      // Through the registry's root, links resolved: the path the active library is opened by.
      const QString folder = registry->layout().root();
      originalAnonymousMigration_ = AnonymousMigration{QUrl::fromLocalFile(QDir(folder).filePath(name)), folder};
    }
    backups_->configureLibraryBackups(*this, registry);

    AccountRegistrySnapshot snapshot = co_await registry->load();
    if (!self) co_return;
    if (snapshot.pendingSwitch) {
      co_await registry->dropInterruptedSwitch();
      if (!self) co_return;
    }

    const QUrl active = co_await registry->activeDatabaseURL();
    if (!self) co_return;
    failureURL = active;

    snapshot = co_await registry->load();
    if (!self) co_return;
    const LibraryBackupSource source = co_await registry->backupSource(active, snapshot);
    if (!self) co_return;

    LibraryRecoveryStorage restores(QUrl::fromLocalFile(registry->layout().root()));
    const std::vector<LibraryRestoration> installed = co_await restores.resumeInstalledOrReady(*registry, source);
    if (!self) co_return;
    for (const LibraryRestoration& restoration : installed) {
      co_await restores.markActivated(restoration);
      if (!self) co_return;
      recovery_.setLastLibraryRecovery(restoration);
    }

    snapshot = co_await registry->load();
    if (!self) co_return;
    // A file without a byte opens as a new library, as a missing one does, and only where one may.
    const QString activePath = active.toLocalFile();
    if (!entryExists(activePath) || NoteDatabaseWorker::isEmptyFile(activePath.toStdString())) {
      if (!isFreshStart(snapshot, name, registry->layout().root(), source)) {
        throw LibraryValidationFailure(LibraryFailureDiagnosis::operational(LibraryOperationalFailure::io));
      }
    } else if (!snapshot.pendingDeletions.empty()) {
      // A deleted account's live database is about to be copied into a new local library: it must
      // be sound first.
      auto validation = [validate = validateLibrary_, active] { validate(active); };
      co_await platform::runOnUtilityPool(std::move(validation));
      if (!self) co_return;
    }
    // Deletions interrupted earlier are finished now; the registry may name another library.
    co_await AccountDatabaseCoordinator::recoverDeletedAccounts(*registry);
    if (!self) co_return;

    const QUrl current = co_await registry->activeDatabaseURL();
    if (!self) co_return;
    failureURL = current;
    // A library that went back in time is handed to recovery before anything writes to it: it and
    // its backup stay as they are until the user chooses.
    if (entryExists(current.toLocalFile())) {
      snapshot = co_await registry->load();
      if (!self) co_return;
      const LibraryBackupSource opened = co_await registry->backupSource(current, snapshot);
      if (!self) co_return;
      LibraryBackupStorage backups(registry->layout().root() + "/" + kBackupFolderName);
      co_await refuseLibraryThatWentBack(backups, opened);
      if (!self) co_return;
    }
    co_await reopen(current);
  } catch (...) {
    if (self) self->recordStartupFailure(std::current_exception(), failureURL);
  }
}

// The message and the log name the cause too: the reopen's own refusal says nothing of it.
void NoteStore::recordStartupFailure(const std::exception_ptr& error, const std::optional<QUrl>& url) {
  const std::exception_ptr cause = url ? startupFailureCause(error, *url) : error;
  if (url) recordLibraryFailure(cause, *url);
  report(cause, kRestoreFailurePrefix, ErrorOwner::startup());
}

// A reopen whose load did not complete stands for the open's own error when one is known.
std::exception_ptr NoteStore::startupFailureCause(const std::exception_ptr& error, const QUrl& url) const {
  if (!isIncompatibleIncomingDatabase(error)) return error;
  if (libraryOpenFailure_) return libraryOpenFailure_;
  if (libraryFailureCause_ && recovery_.libraryRecoveryIssue() && recovery_.libraryRecoveryIssue()->databaseURL == url) return libraryFailureCause_;
  return error;
}

NoteStore::InitialContents NoteStore::initialContentsOf(const QUrl& target) const {
  if (originalAnonymousMigration_ && originalAnonymousMigration_->target == target) {
    return InitialContents{originalAnonymousMigration_->legacyDirectory};
  }
  return InitialContents{};
}

}  // namespace pallimer

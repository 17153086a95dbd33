// The account registry of one library folder, as synchronous operations: the state and the work
// that the AccountRegistry actor runs on its executor, one call per job. Several stores (in one
// process or in several) may work on one folder at once; they keep no snapshot in memory and share
// state only through the files, under an exclusive flock on "registry.lock":
//
//   <root>/<originalAnonymousDatabasePath>            the first library file (the note store's)
//   <root>/<P>/registry-v1.json                       the snapshot (account_registry_codec.h)
//   <root>/<P>/registry.lock                          0600, empty, never removed
//   <root>/<P>/registry-<UPPER UUID>.tmp              one write's temporary file
//   <root>/<P>/{accounts,anonymous,staging}/<uuid>/notes.vaskmere
//
// P is the storage prefix of registry_layout.h; folders the registry makes are 0700, and the
// registry folders must belong to the registry's user. Every change is one locked read, change,
// validation and atomic write (a fixed temporary name, flushed, one rename, the folder flushed):
// the rename is the commit point, so a crash leaves the old or the new snapshot, and at worst a
// ".tmp" file that nothing reads. No operation may run another locked section of the same folder
// from inside one (the second flock would wait forever); debug builds assert this.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>

#include <sys/types.h>
#include <unistd.h>

#include <QString>
#include <QUrl>

#include "app/account_state/account_registry_failure.h"
#include "app/account_state/account_registry_snapshot.h"
#include "app/account_state/registry_layout.h"
#include "app/account_state/registry_validation.h"
#include "app/library_backup/library_backup_identity.h"
#include "platform/files/file_lock.h"

namespace pallimer {

class AccountRegistryStore {
 public:
  using Failure = AccountRegistryFailure;
  enum class WritePoint { beforeReplace, afterReplace };
  // Called by each write with the new bytes flushed under the temporary name (beforeReplace) and
  // after the rename and the folder flush (afterReplace); a throw ends the write with that error.
  using WriteHook = std::function<void(WritePoint)>;

  static constexpr const char* kRegistryFileName = "registry-v1.json";
  static constexpr const char* kLockFileName = "registry.lock";
  static constexpr qint64 kMaximumFileSize = 4194304;

  // root: a file URL of the library folder, created 0700 when missing. databaseFilename: the
  // library file's name when it is not "notes.vaskmere". owner: the user that registry folders
  // found on disk must belong to. Throws unsafePath for a non-file root, an unsafe file name or a
  // registry folder outside the root, through a link or of another owner; io for folder creation.
  explicit AccountRegistryStore(const QUrl& root, const std::optional<QString>& databaseFilename = std::nullopt,
                                WriteHook writeHook = {}, uid_t owner = ::geteuid());

  const RegistryLayout& layout() const { return layout_; }
  QString registryPath() const { return layout_.metadataDirectory() + "/" + kRegistryFileName; }
  QString lockPath() const { return layout_.metadataDirectory() + "/" + kLockFileName; }

  // The current snapshot, read under the lock; a folder without a file reads as the initial
  // snapshot and nothing is written.
  AccountRegistrySnapshot load();

  QUrl containedURL(std::string_view stored) const { return layout_.containedURL(stored); }
  std::string relativePath(const QUrl& url) const { return layout_.relativePath(url); }

  // Accounts (each change is one locked read-modify-write).
  std::optional<AccountRecord> record(const AccountKey& account);
  AccountRecord ensureAccount(const AccountKey& account, const std::optional<AccountRoute>& route);
  void setLocalState(AccountLocalState state, const AccountKey& account);
  void setBootstrap(const std::optional<AccountBootstrapState>& bootstrap, const AccountKey& account);
  void setPendingPushCommit(const std::optional<std::string>& commit, const AccountKey& account);
  void setRemoteHead(const std::optional<std::string>& head, const AccountKey& account);
  void markAccountDeleted(const AccountKey& account);
  void finishAccountDeletion(const AccountKey& account, const std::optional<QUrl>& localCopy);
  QUrl databaseURL(const std::optional<AccountKey>& account);
  // The snapshot's active database path inside the root, read afresh: the live library's file.
  QUrl activeDatabaseURL();

  // Database folders.
  QUrl createAnonymousURL();
  QUrl createStagingURL();
  void cleanupStaging(const QUrl& url);
  // The identity of the library at url when it is the snapshot's active database; otherwise
  // LibraryBackupFailure::staleSource. Takes no lock: the snapshot is the caller's.
  LibraryBackupSource backupSource(const QUrl& url, const AccountRegistrySnapshot& snapshot) const;
  // Runs operation with the lock held while source is still the active library (else
  // LibraryRestoreFailure::staleConsent) and, with an expected generation, while the generation
  // and the account's route are the expected ones (else staleRemote). operation must not call the
  // registry.
  void withLibraryRecoverySource(const LibraryBackupSource& source, std::optional<std::uint64_t> expectedGeneration,
                                 const std::optional<AccountRoute>& expectedRoute, const std::function<void()>& operation);

  // The switch journal.
  AccountSwitchJournal beginSwitch(const std::optional<AccountKey>& target, const std::optional<QUrl>& candidateDatabaseURL,
                                   const std::optional<std::string>& intendedCommit, bool targetNeedsImport,
                                   bool preservesDirtyCache);
  void finishSwitch(const AccountSwitchJournal& journal);
  void revertFinishedSwitch(const AccountSwitchJournal& journal);
  void abandonSwitch(const AccountSwitchJournal& journal);
  // The note store's start-up: drops a journal that an interrupted switch left, so that the
  // source, still the active database, is opened. Writes only when there was one; says whether.
  bool dropInterruptedSwitch();

 private:
  class LockedSection;

  template <typename Work>
  auto locked(Work work);
  // Body changes the snapshot and returns the operation's result; the result is validated and
  // written even when the body changed nothing.
  template <typename Body>
  auto mutate(Body body);
  // Body returns whether it changed the snapshot; nothing is validated or written when it did not.
  template <typename Body>
  bool mutateIfChanged(Body body);

  void checkRegistryFolder() const;
  AccountRegistrySnapshot initialSnapshot() const;
  AccountRegistrySnapshot read();
  void write(const AccountRegistrySnapshot& snapshot);
  AccountRecord& requireRecord(AccountRegistrySnapshot& snapshot, const AccountKey& account) const;

  RegistryLayout layout_;
  WriteHook writeHook_;
  uid_t owner_;
};

// Holds the flock on registry.lock for one operation, after checking the registry folder.
class AccountRegistryStore::LockedSection {
 public:
  explicit LockedSection(const AccountRegistryStore& store);
  ~LockedSection();
  LockedSection(const LockedSection&) = delete;
  LockedSection& operator=(const LockedSection&) = delete;

 private:
  std::string lockPath_;
  std::optional<platform::ExclusiveFileLock> lock_;
};

template <typename Work>
auto AccountRegistryStore::locked(Work work) {
  LockedSection section(*this);
  return work();
}

template <typename Body>
auto AccountRegistryStore::mutate(Body body) {
  return locked([&] {
    AccountRegistrySnapshot snapshot = read();
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, AccountRegistrySnapshot&>>) {
      body(snapshot);
      validateRegistry(snapshot, layout_);
      write(snapshot);
    } else {
      auto result = body(snapshot);
      validateRegistry(snapshot, layout_);
      write(snapshot);
      return result;
    }
  });
}

template <typename Body>
bool AccountRegistryStore::mutateIfChanged(Body body) {
  return locked([&] {
    AccountRegistrySnapshot snapshot = read();
    if (!body(snapshot)) return false;
    validateRegistry(snapshot, layout_);
    write(snapshot);
    return true;
  });
}

}  // namespace pallimer

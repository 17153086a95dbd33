// A note store on a real library file in a temporary library folder, with its account registry,
// a fake clock and wall clock, recorded analytics, the store's real library backups, and a worker
// whose operations can be made to fail with a chosen error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "app/account_state/account_registry.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "app/note_store/note_store_library_backups.h"

namespace pallimer::testing {

// The notes of the synced library that a remote restore brings back.
inline constexpr int kRemoteNotes = 20;

// Errors the worker throws instead of running an operation: the next call whose name starts with
// `call` ("open", "save", "fingerprint", "snapshot", "close", ...) fails with `error`, `times` times.
struct Injection {
  std::string call;
  std::exception_ptr error;
  int times = 0;
  std::function<void()> before;  // runs on the main thread before an operation named `call`

  void failNext(std::string name, std::exception_ptr failure, int count = 1) {
    call = std::move(name);
    error = std::move(failure);
    times = count;
  }
};

std::exception_ptr diskFull();
std::exception_ptr noteIdentityDamage();

// Renumbers one note to "bad" with SQL on its own connection: a note identity failure. A library
// damaged so already stays as it is.
void damageBySQL(const QString& path);
// Zeroes the file's bytes past its first 4 KiB (past the first half before its last record when it
// is smaller, as a compact backup may be) but its last record: storage damage that the commit or
// close marker ending the file builds on (zeros up to the end would read as the torn tail a crash
// leaves).
void zeroBytes(const QString& path);

class RecoveryFixture : public ::testing::Test {
 public:
  RecoveryFixture();
  ~RecoveryFixture() override;

  // A store on `live`, its load finished (or its failure recorded).
  std::unique_ptr<NoteStore> openStore();
  // Adds a note with text, made now, and waits until the store has saved it.
  void addNote(NoteStore& store, std::string_view text);
  // Backups configured with the folder's registry; with startsBackups, waits until they are scheduled.
  void configureBackups(NoteStore& store, bool startsBackups = true);
  // The library's accepted backup holds "kept" and "lost" was saved after it; then the file was
  // damaged by SQL while no store had it open, so the next store finds it corrupt.
  void damageAfterBackup();
  // Makes `route`'s account active on a staged library of three notes, which `live` then names.
  void moveToAccount(const AccountRoute& route);
  // Waits until a saved change has reached the backup schedule.
  void waitForBackupDue(NoteStore& store);
  // Moves both clocks by seconds in steps, letting the loop and the worker run.
  void advance(int seconds);
  // Lets the loop run until done holds.
  void waitFor(const std::function<bool()>& done);

  int recoveryEvents(LibraryCorruption kind, AnalyticsRecoveryOutcome outcome) const;
  std::string noteTexts(const NoteStore& store) const;
  // Entries below ".recovery" other than "corrupted".
  QStringList backupEntries() const;
  std::optional<LibraryBackupCopy> acceptedBackup() const;
  // The ids of the notes in the accepted backup, read once; none without a backup.
  std::optional<std::string> backedUpNoteIDs() const;
  // The accepted backup's fingerprint, empty without one.
  std::string acceptedFingerprint() const;

  Harness harness;
  QTemporaryDir folder;
  QString libraryFolder;
  QString live;
  QUrl liveURL;
  std::shared_ptr<AccountRegistry> registry;
  std::shared_ptr<Injection> injection = std::make_shared<Injection>();
  document::NoteTime wall = document::NoteTime(std::chrono::seconds(1'800'000'000));
};

}  // namespace pallimer::testing

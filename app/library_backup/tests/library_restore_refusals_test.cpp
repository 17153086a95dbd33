// What a restore, a reconciliation and an activation refuse, each row stating what is on disk
// afterwards: side files that are no regular files, a closing that leaves another file at the live
// path, journals that name another incident, library, phase or an original outside "originals",
// and evidence or a live library that changed since.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/library_backup/backup_file_operations.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_recovery_validator.h"
#include "platform/testing/await_blocking.h"
#include "restore_fixture.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using namespace testing;
using RestorePoint = LibraryRecoveryStorage::Point;
using Phase = LibraryRecoveryPhase;
using ErrorCheck = std::function<bool(const std::exception_ptr&)>;

// Builds a predicate that rethrows the stored exception to learn its type. Another type gives
// false instead of escaping, so a row with the wrong error fails with a message and does not end
// the test.
ErrorCheck restoreFailure(LibraryRestoreFailure::Kind kind) {
  return [kind](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const LibraryRestoreFailure& failure) {
      return failure.kind() == kind;
    } catch (...) {
      return false;
    }
  };
}

ErrorCheck backupFailure(LibraryBackupFailure expected) {
  return [expected](const std::exception_ptr& error) { return isBackupFailure(error, expected); };
}

// Compares the whole diagnosis, so a validation failure for another kind of corruption does not
// match.
ErrorCheck validationFailure(LibraryFailureDiagnosis diagnosis) {
  return [diagnosis](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const LibraryValidationFailure& failure) {
      return failure.diagnosis() == diagnosis;
    } catch (...) {
      return false;
    }
  };
}

// Matches by type and not by message; types derived from std::runtime_error match as well.
ErrorCheck runtimeError() {
  return [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::runtime_error&) {
      return true;
    } catch (...) {
      return false;
    }
  };
}

// Needs a non-null pointer, because rethrowing a null one is undefined. Uses such as
// ASSERT_FALSE(error) << describe(error) keep to this, as the message is built only when the
// assertion fails and an error is there.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

// The target need not exist: symlink stores the path unchecked, which the link that leads nowhere
// relies on.
void symlinkTo(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
}

// A side file of the live library that is no regular file stops the restore at its preservation;
// a link that leads nowhere counts as absent.
TEST_F(RestoreFixture, SideFilesThatAreNoRegularFiles) {
  struct Case {
    const char* name;
    // Runs after the library is damaged and before the consent is made, so the consent describes
    // the library with the planted entry already beside it.
    std::function<void(RestoreFixture&)> plant;
    bool restores;
  };
  const Case cases[] = {
      {"the write-ahead log is a folder", [](RestoreFixture& f) { ASSERT_TRUE(QDir().mkdir(f.live + "-wal")); }, false},
      {"the lock file is a folder",
       [](RestoreFixture& f) {
         // The existing entry has to go first, since mkdir fails on a name already in use.
         removeEntry(f.libraryFolder + "/.notes.vaskmere-lock");
         ASSERT_TRUE(QDir().mkdir(f.libraryFolder + "/.notes.vaskmere-lock"));
       },
       false},
      {"the shared-memory index links to an existing file",
       [](RestoreFixture& f) {
         // The target is a regular file with contents, so what gets refused is the link and not
         // the file behind it.
         writeFile(f.libraryFolder + "/elsewhere", "bytes");
         symlinkTo(f.libraryFolder + "/elsewhere", f.live + "-shm");
       },
       false},
      {"the rollback journal is a link that leads nowhere",
       [](RestoreFixture& f) { symlinkTo(f.libraryFolder + "/nowhere", f.live + "-journal"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture; starting from a new library is what lets each row expect exactly
    // one attempt below.
    resetLibrary();
    damageBySQL();
    c.plant(*this);
    const std::string damagedDigest = sha256sum(live);
    const LibraryRestoreConsent given = consent();
    auto on = storage();
    std::optional<LibraryRestoration> restored;
    try {
      restored = restore(*on, given);
    } catch (...) {
      // A row that should restore but failed with unsafePath would pass this check; the comparison
      // of restored with c.restores below catches it.
      EXPECT_TRUE(isBackupFailure(std::current_exception(), LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath)))
          << describe(std::current_exception());
    }
    EXPECT_EQ(restored.has_value(), c.restores);
    // The attempt folder and its journal are made before the side files are preserved, so a
    // refused row has one too.
    ASSERT_EQ(attempts().size(), 1);
    const QString attempt = corrupted() + "/" + attempts().front();
    if (c.restores) {
      awaitBlocking(on->markActivated(*restored));
      EXPECT_EQ(noteIDs(live), backupIDs);
      // The link that leads nowhere is not listed among the originals, so later checks of the
      // evidence do not look for it.
      const LibraryRecoveryJournal journal = on->read(attempt);
      EXPECT_TRUE(journal.originals.contains("notes.vaskmere"));
      EXPECT_FALSE(journal.originals.contains("notes.vaskmere-journal"));
    } else {
      // The attempt stays prepared, which the start-up scan passes over; the live file is the damaged one.
      EXPECT_EQ(on->read(attempt).phase, Phase::prepared);
      // An empty result shows that the scan resumed nothing; reading the phase again shows that it
      // did not alter the journal either.
      EXPECT_TRUE(resume().empty());
      EXPECT_EQ(on->read(attempt).phase, Phase::prepared);
      EXPECT_EQ(sha256sum(live), damagedDigest);
    }
  }
}

// Closing the library may rewrite the file in place; another file at the live path afterwards
// stops the restore before anything is installed.
TEST_F(RestoreFixture, WhatClosingTheSourceLeavesAtTheLivePath) {
  struct Case {
    const char* name;
    std::function<void(const QString& live)> close;
    ErrorCheck expected;  // empty: the restore succeeds
  };
  const Case cases[] = {
      {"the same file, grown",
       [](const QString& live) {
         // Appending keeps the inode and adds 4096 bytes. The QFile is flushed and closed when the
         // lambda returns, before the restore looks at the path again.
         QFile file(live);
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write(QByteArray(4096, '\0'));
       },
       {}},
      {"a new file (another inode)",
       [](const QString& live) {
         // The copy exists beside the original before the rename, so it has a different inode but
         // the same bytes. The refusal thus rests on the file's identity, and the digest check
         // below still holds.
         ASSERT_TRUE(QFile::copy(live, live + ".new"));
         ASSERT_EQ(::rename((live + ".new").toLocal8Bit().constData(), live.toLocal8Bit().constData()), 0);
       },
       restoreFailure(LibraryRestoreFailure::Kind::staleConsent)},
      {"closing fails", [](const QString&) { throw std::runtime_error("cannot close"); }, runtimeError()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetLibrary();
    damageBySQL();
    const LibraryRestoreConsent given = consent();
    // Taken before closing and compared only in the refused rows, where the bytes at the live path
    // do not change.
    const std::string damagedDigest = sha256sum(live);
    auto on = storage();
    const QString path = live;
    const auto close = c.close;
    // An exception thrown by close is stored in the task and comes out where the restore awaits
    // it, which is how the failing row reaches the restore.
    const LibraryRecoveryStorage::Operation closeSource = [close, path]() -> QCoro::Task<void> {
      close(path);
      co_return;
    };
    std::exception_ptr error;
    try {
      // Calls the storage directly instead of the fixture's restore helper, because the closing
      // operation is what varies here.
      awaitBlocking(on->restore(given, LibraryCorruption::noteIdentity, *registry, closeSource));
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_EQ(attempts().size(), 1);
    const LibraryRecoveryJournal journal = on->read(corrupted() + "/" + attempts().front());
    // An empty std::function converts to false, which marks the row that must succeed.
    if (!c.expected) {
      ASSERT_FALSE(error) << describe(error);
      EXPECT_EQ(journal.phase, Phase::installed);
      ASSERT_TRUE(journal.installStamp.has_value());
      // The install stamp describes the damaged file as closing left it, just before it was
      // replaced: the original's inode, and its size plus the appended bytes. An original of 40960
      // bytes gives 45056.
      EXPECT_EQ(journal.installStamp->inode, journal.originalStamp.inode);
      EXPECT_EQ(journal.installStamp->size, journal.originalStamp.size + 4096);
      EXPECT_EQ(noteIDs(live), backupIDs);
    } else {
      ASSERT_TRUE(error);
      EXPECT_TRUE(c.expected(error)) << describe(error);
      // Still preserved: the live path holds the damaged library's bytes, and nothing resumes.
      EXPECT_EQ(journal.phase, Phase::preserved);
      EXPECT_FALSE(journal.installStamp.has_value());
      EXPECT_EQ(sha256sum(live), damagedDigest);
      EXPECT_TRUE(resume().empty());
      EXPECT_EQ(on->read(corrupted() + "/" + attempts().front()).phase, Phase::preserved);
    }
  }
}

// A restore whose reopen failed is re-proved before the next reopen. Each row changes one thing
// after such a restore and states the error; a refusal writes nothing and leaves the live file.
TEST_F(RestoreFixture, ReconciliationRefusals) {
  struct Case {
    const char* name;
    // Receives what a row may change: the fixture's files, the restoration, the source and the
    // attempt folder. The restoration and the source are copies, so a change to them does not
    // reach the next row.
    std::function<void(RestoreFixture&, LibraryRestoration&, LibraryBackupSource&, const QString& attempt)> arrange;
    ErrorCheck expected;  // empty: reconciled, journal installed
  };
  // Goes through the storage's own read and write, so the journal stays decodable and a row
  // changes only its meaning. A separate storage keeps this apart from the ones under test.
  const auto rewriteJournal = [this](const QString& attempt, const std::function<void(LibraryRecoveryJournal&)>& change) {
    auto writer = storage();
    LibraryRecoveryJournal journal = writer->read(attempt);
    change(journal);
    writer->write(journal, attempt);
  };
  // Overwrites one byte in place. The length stays the same, so a size check would miss the change
  // and only the contents give it away. ReadWrite matters, because opening with WriteOnly alone
  // would empty the file.
  const auto changeOriginal = [](const QString& attempt) {
    QFile original(attempt + "/originals/notes.vaskmere");
    ASSERT_TRUE(original.open(QIODevice::ReadWrite));
    original.seek(100);
    original.write("x");
  };
  const Case cases[] = {
      {"nothing changed", [](auto&, auto&, auto&, const QString&) {}, {}},
      {"another database file",
       [](RestoreFixture& f, LibraryRestoration& r, auto&, const QString&) {
         // Changes the restoration alone; the journal and the live library still agree with each
         // other.
         r.databaseURL = QUrl::fromLocalFile(f.libraryFolder + "/other.vaskmere");
       },
       restoreFailure(LibraryRestoreFailure::Kind::staleConsent)},
      {"a source the registry does not describe",
       [](auto&, auto&, LibraryBackupSource& s, const QString&) { s.identity.localID = "local:elsewhere"; },
       restoreFailure(LibraryRestoreFailure::Kind::staleConsent)},
      {"another incident",
       [](auto&, LibraryRestoration& r, auto&, const QString&) {
         // The journal keeps the incident of the consent, so the restoration no longer belongs to
         // it.
         r.incident = *document::Uuid::parse("11111111-2222-4333-8444-555555555555");
       },
       restoreFailure(LibraryRestoreFailure::Kind::invalidJournal)},
      {"a journal of another library",
       [rewriteJournal](auto&, auto&, auto&, const QString& attempt) {
         rewriteJournal(attempt, [](LibraryRecoveryJournal& j) { j.identity.localID = "local:elsewhere"; });
       },
       restoreFailure(LibraryRestoreFailure::Kind::invalidJournal)},
      {"a journal still preserved",
       [rewriteJournal](auto&, auto&, auto&, const QString& attempt) {
         // Puts the journal back to a phase that comes before the installation, although the
         // replacement is already at the live path.
         rewriteJournal(attempt, [](LibraryRecoveryJournal& j) { j.phase = Phase::preserved; });
       },
       restoreFailure(LibraryRestoreFailure::Kind::invalidJournal)},
      {"an original named \"..\"",
       [rewriteJournal](auto&, auto&, auto&, const QString& attempt) {
         // The expected kind is invalidJournal and not evidenceIncomplete: the name itself is
         // refused, not a digest that fails to match.
         rewriteJournal(attempt, [](LibraryRecoveryJournal& j) { j.originals[".."] = std::string(64, '0'); });
       },
       restoreFailure(LibraryRestoreFailure::Kind::invalidJournal)},
      {"an original removed",
       [](auto&, auto&, auto&, const QString& attempt) { ASSERT_TRUE(QFile::remove(attempt + "/originals/notes.vaskmere")); },
       backupFailure(LibraryBackupFailure::posix(ENOENT))},
      {"an original changed by one byte", [changeOriginal](auto&, auto&, auto&, const QString& attempt) { changeOriginal(attempt); },
       restoreFailure(LibraryRestoreFailure::Kind::evidenceIncomplete)},
      {"the live library edited since",
       [](RestoreFixture& f, auto&, auto&, const QString&) {
         // Adds a well-formed note, so the library is still sound but no longer the state that was
         // installed. That is stale consent, whereas the next row breaks the library and gets a
         // validation failure.
         LibraryConnection connection(f.live);
         connection.exec(noteRow(40));
         connection.commit("later");
       },
       restoreFailure(LibraryRestoreFailure::Kind::staleConsent)},
      {"the live library damaged again", [](RestoreFixture& f, auto&, auto&, const QString&) { f.damageBySQL(); },
       validationFailure(LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetLibrary();
    damageBySQL();
    // The reopen after the rename failed: installed, not yet activated.
    auto on = storage([](RestorePoint point, const QString&) {
      if (point == RestorePoint::beforeActiveValidation) throw std::runtime_error("reopen failed");
    });
    std::optional<LibraryRestoration> pending;
    try {
      restore(*on, consent());
    } catch (const LibraryActivationIncomplete& incomplete) {
      // The exception carries the restoration, which is the caller's handle for reconciling and
      // activating later.
      pending = incomplete.restoration();
    }
    ASSERT_TRUE(pending.has_value());
    const QString attempt = pending->artifactURL.toLocalFile();
    LibraryRestoration restoration = *pending;
    LibraryBackupSource from = source;
    c.arrange(*this, restoration, from, attempt);
    // Taken after the row's change, so the comparisons below measure what the reconciliation
    // writes and not what the row did.
    const QByteArray journalBefore = readWholeFile(attempt + "/activation.json");
    const std::string liveBefore = sha256sum(live);

    // A new storage without the throwing hook, as a later attempt to reopen would use.
    auto reconciling = storage();
    std::exception_ptr error;
    try {
      awaitBlocking(reconciling->reconcileInstalledActivation(restoration, from, *registry));
    } catch (...) {
      error = std::current_exception();
    }
    // Holds for success and refusal alike: reconciling proves the live library and does not
    // rewrite it.
    EXPECT_EQ(sha256sum(live), liveBefore);
    if (!c.expected) {
      ASSERT_FALSE(error) << describe(error);
      EXPECT_EQ(reconciling->read(attempt).phase, Phase::installed);
      // Reconciling leaves the phase at installed; moving to activated takes this separate call.
      awaitBlocking(reconciling->markActivated(restoration));
      EXPECT_EQ(reconciling->read(attempt).phase, Phase::activated);
      // Once activated, a reconciliation proves again and writes nothing.
      const QByteArray activated = readWholeFile(attempt + "/activation.json");
      awaitBlocking(reconciling->reconcileInstalledActivation(restoration, from, *registry));
      EXPECT_EQ(readWholeFile(attempt + "/activation.json"), activated);
    } else {
      ASSERT_TRUE(error);
      EXPECT_TRUE(c.expected(error)) << describe(error);
      EXPECT_EQ(readWholeFile(attempt + "/activation.json"), journalBefore);
      // The refusal left the storage free: the same call fails the same way, not busy.
      try {
        awaitBlocking(reconciling->reconcileInstalledActivation(restoration, from, *registry));
        // Reached only if the second call succeeds. It records a failure without throwing, so the
        // handler below does not mistake it for the expected error.
        ADD_FAILURE() << "reconciled on the second call";
      } catch (...) {
        EXPECT_TRUE(c.expected(std::current_exception())) << describe(std::current_exception());
      }
    }
  }
}

// A name in "originals" that is no plain file name stops every operation that reaches it.
TEST_F(RestoreFixture, OriginalsNamesOutsideTheFolderAreInvalid) {
  // The folder's parent, the folder itself, a nested path and a path leading out. "a/b" would stay
  // inside the folder and is still no plain file name.
  for (const std::string name : {"..", ".", "a/b", "../notes.vaskmere"}) {
    SCOPED_TRACE(name);
    resetLibrary();
    damageBySQL();
    const std::string damagedDigest = sha256sum(live);
    // Leaves an attempt at ready: the replacement is prepared in its folder but not yet renamed
    // over the live library.
    const QString attempt = crashedReadyAttempt();
    auto on = storage();
    LibraryRecoveryJournal journal = on->read(attempt);
    // Reuses the digest of a real original, so the name is the one thing wrong with the entry.
    journal.originals[name] = journal.originals.at("notes.vaskmere");
    on->write(journal, attempt);

    // The scan meets a ready attempt it would otherwise carry on with, and must stop before the
    // rename: the live file and the phase stay as they were.
    EXPECT_EQ(restoreFailureOf([&] { resume(); }), LibraryRestoreFailure::Kind::invalidJournal);
    EXPECT_EQ(sha256sum(live), damagedDigest);
    EXPECT_EQ(on->read(attempt).phase, Phase::ready);
    // Built by hand because the refused scan returned no restoration to pass on.
    const LibraryRestoration restoration{QUrl::fromLocalFile(attempt), QUrl::fromLocalFile(live), incident};
    // Installed by hand, as a resume of an older version would have left it.
    journal.phase = Phase::installed;
    on->write(journal, attempt);
    // Together with the phase written above, this gives the disk the look of a finished
    // installation, so the activation is not refused for its phase and gets as far as the names.
    ASSERT_EQ(::rename((attempt + "/replacement.vaskmere").toLocal8Bit().constData(), live.toLocal8Bit().constData()), 0);
    EXPECT_EQ(restoreFailureOf([&] { awaitBlocking(on->markActivated(restoration)); }), LibraryRestoreFailure::Kind::invalidJournal);
    // A refused activation leaves the journal at installed, so the attempt is not recorded as
    // finished.
    EXPECT_EQ(on->read(attempt).phase, Phase::installed);
  }
}

}  // namespace
}  // namespace pallimer

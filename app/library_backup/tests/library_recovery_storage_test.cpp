// Restores on real files: a library folder with its account registry, a live library made with
// SQL through the engine, a backup captured by the backup storage, damage by SQL or by zeroed
// bytes, then restore, resume and activation through the restore storage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/account_state/account_registry.h"
#include "app/library_backup/backup_file_operations.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/library_backup/library_restore_failure.h"
#include "restore_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using namespace testing;
using RestorePoint = LibraryRecoveryStorage::Point;
using Phase = LibraryRecoveryPhase;

// Restore and activation are two calls: the restore puts the replacement at the live path and
// returns where the evidence lies, and markActivated then moves the journal on to activated. The
// checks below run after both.
TEST_F(RestoreFixture, LocalRestoreInstallsTheBackupAndKeepsTheEvidence) {
  damageBySQL();
  // Taken before the restore, because afterwards the live path holds the backup's notes and the
  // damaged bytes can be recognised only by this digest.
  const std::string damagedDigest = sha256sum(live);
  auto on = storage();
  const LibraryRestoration restored = restore(*on, consent());
  EXPECT_EQ(restored.databaseURL, QUrl::fromLocalFile(live));
  EXPECT_EQ(restored.incident, incident);
  const QString attempt = restored.artifactURL.toLocalFile();
  awaitBlocking(on->markActivated(restored));

  EXPECT_EQ(noteIDs(live), backupIDs);
  // The candidate does not stay behind in the attempt folder once it is installed. An attempt that
  // was never installed still has this file.
  EXPECT_FALSE(QFileInfo::exists(attempt + "/replacement.vaskmere"));
  EXPECT_EQ(sha256sum(attempt + "/originals/notes.vaskmere"), damagedDigest);
  // The evidence holds the user's notes, so the folders on the way to it must be open to their
  // owner alone: 0700 gives group and others nothing.
  for (const QString& made : {libraryFolder + "/.recovery/corrupted", attempt, attempt + "/originals"}) {
    EXPECT_EQ(permissions(made), 0700u) << made.toStdString();
  }
  const auto journal = on->read(attempt);
  EXPECT_EQ(journal.phase, Phase::activated);
  EXPECT_EQ(journal.originals.at("notes.vaskmere"), damagedDigest);
  EXPECT_TRUE(journal.backupCapturedAt.has_value());
  // The origin fields exclude each other: a local restore records when its backup was captured and
  // leaves the remote fields empty, while a restore from a remote copy does the reverse.
  EXPECT_FALSE(journal.remoteRoute || journal.remoteRegistryGeneration || journal.remoteDownloadedAt);
  EXPECT_EQ(journal.applicationVersion, std::optional<std::string>("1.0"));
  EXPECT_EQ(journal.applicationSchemaVersion, std::optional<std::int64_t>(2));
  EXPECT_EQ(journal.candidateFingerprint, LibraryRecoveryValidator::fingerprint(QUrl::fromLocalFile(live)));

  // Activating again writes nothing; a later resume has nothing to do.
  const QByteArray before = readWholeFile(attempt + "/activation.json");
  awaitBlocking(on->markActivated(restored));
  EXPECT_EQ(readWholeFile(attempt + "/activation.json"), before);
  EXPECT_TRUE(resume().empty());
}

// Here the damage lies in the stored bytes and not in a row changed by SQL, so it has to be found
// below the level of queries. The restore must treat it like any other corruption and keep the
// damaged file as evidence.
TEST_F(RestoreFixture, StorageDamageIsRestoredToo) {
  {
    // Zeroes stored bytes of a note row: its chunk no longer hashes to its address.
    QByteArray bytes = readWholeFile(live);
    // The search gives -1 when the text is not in the file, so the assertion has to come before
    // the replacement, which needs a real offset.
    const qsizetype at = bytes.lastIndexOf(QByteArray::fromStdString(testing::storedNoteID(6)));
    ASSERT_GE(at, 0);
    // 36 is the length of a UUID in text form. Replacing 36 bytes with 36 zeros keeps the file's
    // size and all later offsets, so the content of this one place is the only thing that changes.
    bytes.replace(at, 36, QByteArray(36, '\0'));
    QFile file(live);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  // Proves the setup before the restore is tried: the damage must be diagnosed as storage
  // corruption. Were it missed or diagnosed as something else, the rest of the test would not
  // cover the case it is meant for.
  try {
    LibraryRecoveryValidator::validate(QUrl::fromLocalFile(live));
    FAIL() << "zeroed bytes validated";
  } catch (const LibraryValidationFailure& failure) {
    ASSERT_EQ(failure.diagnosis(), LibraryFailureDiagnosis::corruption(LibraryCorruption::storage));
  }
  const std::string damagedDigest = sha256sum(live);
  auto on = storage();
  const LibraryRestoration restored = restore(*on, consent());
  awaitBlocking(on->markActivated(restored));
  EXPECT_EQ(noteIDs(live), backupIDs);
  EXPECT_EQ(sha256sum(restored.artifactURL.toLocalFile() + "/originals/notes.vaskmere"), damagedDigest);
}

// Each row runs in the order damage, consent, arrange, restore. What damage does is therefore
// known to the consent, and what arrange does makes the consent out of date. A refusal must leave
// no attempts folder and an unchanged live file.
TEST_F(RestoreFixture, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(RestoreFixture&)> arrange;  // after the consent was taken
    std::function<void(RestoreFixture&)> damage;   // before it
    std::function<bool(const std::exception_ptr&)> expected;
  };
  // Builds a predicate for one kind of refusal. The exception is rethrown because an exception_ptr
  // does not show its type otherwise; an exception of another type counts as a mismatch and does
  // not escape.
  auto restoreFailure = [](LibraryRestoreFailure::Kind kind) {
    return [kind](const std::exception_ptr& error) {
      try {
        std::rethrow_exception(error);
      } catch (const LibraryRestoreFailure& failure) {
        return failure.kind() == kind;
      } catch (...) {
        return false;
      }
    };
  };
  const auto bySQL = [](RestoreFixture& f) { f.damageBySQL(); };
  const Case cases[] = {
      {"a valid library", [](RestoreFixture&) {}, nullptr, restoreFailure(LibraryRestoreFailure::Kind::notCorruption)},
      {"a library of a newer version", [](RestoreFixture&) {},
       [](RestoreFixture& f) {
         LibraryConnection connection(f.live);
         // The library is written with schema version 2, so 3 stands for a newer application. The
         // expected diagnosis carries that number, and the refusal is a validation failure, not a
         // restore failure: a newer library is not a corrupt one.
         connection.exec("UPDATE app_metadata SET value = 3 WHERE key = 'schema_version'");
       },
       [](const std::exception_ptr& error) {
         try {
           std::rethrow_exception(error);
         } catch (const LibraryValidationFailure& failure) {
           return failure.diagnosis() == LibraryFailureDiagnosis::updateRequired(3);
         } catch (...) {
           return false;
         }
       }},
      {"live file touched after the proposal",
       [](RestoreFixture& f) {
         // The first entry is the access time, left as it is; the second sets the modification
         // time to one second after the Unix epoch. The content stays the same, so the file's
         // stamp alone makes the consent stale.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.live.toLocal8Bit().constData(), times, 0), 0);
       },
       bySQL, restoreFailure(LibraryRestoreFailure::Kind::staleConsent)},
      {"a newer backup captured after consent",
       [](RestoreFixture& f) {
         // The backup storage copies the live file; damage it only afterwards.
         const QString copy = f.libraryFolder + "/other.vaskmere";
         // A separate library of 3 notes is the one captured, so the live file and its stamp stay
         // as the consent saw them and only the accepted backup differs.
         testing::writeVersion2Library(copy, 3);
         LibraryBackupStorage backups(f.libraryFolder + "/.recovery");
         const LibraryBackupStorage::Snapshot snapshot = [copy](QUrl destination) { return snapshotOf(copy, destination); };
         const LibraryBackupStorage::StillCurrent current = [] { return stillCurrent(); };
         const LibraryDate now(std::chrono::system_clock::now());
         // Keeps the identity of the library under test but points at the copy. With the same
         // identity the capture counts as a newer backup of this library, and the consent, which
         // names the earlier one, goes stale.
         const LibraryBackupSource from{f.source.identity, QUrl::fromLocalFile(copy)};
         awaitBlocking(backups.capture(from, now, snapshot, current));
       },
       bySQL, restoreFailure(LibraryRestoreFailure::Kind::staleConsent)},
      {"the live file is missing", [](RestoreFixture& f) { QFile::remove(f.live); }, bySQL,
       [](const std::exception_ptr& error) {
         try {
           std::rethrow_exception(error);
         } catch (const LibraryBackupFailure& failure) {
           // A missing live file is reported as the system error ENOENT and not as a stale
           // consent, although the consent was taken while the file still existed.
           return failure == LibraryBackupFailure::posix(ENOENT);
         } catch (...) {
           return false;
         }
       }},
  };
  for (const Case& c : cases) {
    RestoreFixture* f = this;
    // A row without damage holds an empty function, and calling that would throw
    // bad_function_call.
    if (c.damage) c.damage(*f);
    // Has to stand between damage and arrange: taken later, the consent would already describe the
    // touched file or the newer backup, and nothing would be stale.
    const LibraryRestoreConsent given = consent();
    const std::string liveBefore = QFileInfo::exists(live) ? sha256sum(live) : "";
    c.arrange(*f);
    auto on = storage();
    try {
      restore(*on, given);
      ADD_FAILURE() << c.name << ": restored";
    } catch (...) {
      EXPECT_TRUE(c.expected(std::current_exception())) << c.name;
    }
    // The attempts folder is made only for a restore that goes ahead, so its absence shows that
    // the refusal came before the first write there.
    EXPECT_FALSE(QFileInfo::exists(libraryFolder + "/.recovery/corrupted")) << c.name;
    // The row that removes the live file leaves nothing to compare. In the others the digest must
    // be the one taken before arrange.
    if (QFileInfo::exists(live)) {
      EXPECT_EQ(sha256sum(live), liveBefore) << c.name;
    }
    // Back to a fresh damaged-or-valid library for the next row.
    QFile::remove(live);
    testing::writeVersion2Library(live, 12);
    // Captured again because a row can leave another backup accepted, as the one with 3 notes
    // does; the next consent must name a backup of the library just written.
    backup = captureBackup();
  }
}

// A library that validates is replaced only when it went back in time against its backup: a file
// cut short opens at an earlier commit of itself, and only the backup still holds what it lost.
TEST_F(RestoreFixture, AValidLibraryIsRestoredOnlyWhenItWentBackAgainstItsBackup) {
  struct Case {
    const char* name;
    bool goBack;        // the live file is the copy taken before the backup's last commit
    bool commitAfter;   // and takes a commit of its own afterwards
    bool restored;      // else refused as no corruption
  };
  // Note 13 goes into the backup and note 14 only into the live file. Row one has 13 and 14 live,
  // so nothing of the backup is lost and the restore is refused. Row two lacks 13 and is restored.
  // Row three has 14 but lacks 13, and is restored too: a later commit does not make up for the
  // lost one.
  const Case cases[] = {
      {"moved on from its backup", false, true, false},
      {"went back", true, false, true},
      {"went back and took a commit since", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString earlier = libraryFolder + "/earlier.vaskmere";
    // Must be taken before the next commit: this copy is the earlier state of the same library,
    // without note 13.
    onlineBackup(live, earlier);
    {
      LibraryConnection connection(live);
      connection.exec(noteRow(13));
      connection.commit("Thirteenth note");
    }
    // Captured after the commit, so the backup holds note 13, which the earlier copy lacks. The
    // note list is read now as well, while the live file still equals the backup.
    backup = captureBackup();
    const std::string backedUp = noteIDs(live);
    if (c.goBack) {
      // QFile::rename does not overwrite an existing file, so the live file has to go first.
      ASSERT_TRUE(QFile::remove(live));
      ASSERT_TRUE(QFile::rename(earlier, live));
    }
    if (c.commitAfter) {
      LibraryConnection connection(live);
      connection.exec(noteRow(14));
      connection.commit("After the backup");
    }
    const std::string liveBefore = sha256sum(live);
    auto on = storage();
    if (c.restored) {
      awaitBlocking(on->markActivated(restore(*on, consent())));
      // In the third row this also shows that nothing is merged: note 14, committed after going
      // back, is not in the restored library.
      EXPECT_EQ(noteIDs(live), backedUp);
    } else {
      EXPECT_EQ(restoreFailureOf([&] { restore(*on, consent()); }), LibraryRestoreFailure::Kind::notCorruption);
      EXPECT_EQ(sha256sum(live), liveBefore);
    }
    // Still there only when the row did not go back; otherwise it was renamed to the live path and
    // this does nothing.
    QFile::remove(earlier);
    resetLibrary();
  }
}

// A hook that throws at each point stands in for a crash there: a fresh storage then resumes and
// activates whatever it returns. Before the ready journal the damaged file stays; from it on the
// replacement ends in place.
TEST_F(RestoreFixture, InterruptionAtEveryPointEndsWithTheDamagedFileOrTheReplacement) {
  for (const RestorePoint stop : LibraryRecoveryStorage::kPoints) {
    const int index = static_cast<int>(stop);
    SCOPED_TRACE(index);
    damageBySQL();
    const std::string damagedDigest = sha256sum(live);
    auto on = storage([stop](RestorePoint point, const QString&) {
      if (point == stop) throw std::runtime_error("interrupted");
    });
    std::optional<LibraryRestoration> restored;
    try {
      restored = restore(*on, consent());
      // The activated point is reached in markActivated and not in the restore, so for that one
      // stop the restore succeeds and the hook throws here.
      if (stop == RestorePoint::activated) awaitBlocking(on->markActivated(*restored));
      ADD_FAILURE() << "not interrupted";
    } catch (const std::runtime_error&) {
    } catch (const LibraryActivationIncomplete& incomplete) {
      // This failure may come only from beforeDirectorySync or a later point. It carries the
      // restoration, so the caller still learns which incident is concerned although restore
      // returned nothing.
      EXPECT_GE(index, static_cast<int>(RestorePoint::beforeDirectorySync));
      EXPECT_EQ(incomplete.restoration().incident, incident);
    }
    const auto resumed = resume();
    // Activation needs a storage without the throwing hook: the first one would throw again at the
    // activated point.
    auto fresh = storage();
    for (const auto& restoration : resumed) awaitBlocking(fresh->markActivated(restoration));
    // The ready journal is the dividing line. Stopped before readyToInstall, the attempt is never
    // picked up again; from that point on the resume has to finish it, even if the live file was
    // not yet touched.
    if (index < static_cast<int>(RestorePoint::readyToInstall)) {
      EXPECT_TRUE(resumed.empty());
      EXPECT_EQ(sha256sum(live), damagedDigest);
    } else {
      const QString attempt = libraryFolder + "/.recovery/corrupted/" + attempts().back();
      EXPECT_EQ(noteIDs(live), backupIDs);
      // When stopped at activated, the number of attempts returned is left open; only the notes
      // are checked. At the other points from readyToInstall on, exactly one attempt must come
      // back and end as activated.
      if (stop != RestorePoint::activated) {
        ASSERT_EQ(resumed.size(), 1u);
        EXPECT_EQ(fresh->read(resumed[0].artifactURL.toLocalFile()).phase, Phase::activated);
      }
    }
    EXPECT_TRUE(resume().empty());
    // Start over with a fresh library folder state for the next point.
    QDir(libraryFolder + "/.recovery/corrupted").removeRecursively();
    QFile::remove(live);
    // Side files belong to a database by name, so a leftover journal would be taken for one of the
    // library written next.
    for (const char* side : {"-wal", "-shm", "-journal"}) QFile::remove(live + side);
    testing::writeVersion2Library(live, 12);
    backup = captureBackup();
  }
}

// A rollback journal next to the live file belongs to the damaged library. Left in place under the
// same name, it could be applied to the replacement when that is opened.
TEST_F(RestoreFixture, AHotJournalOfTheDamagedLibraryIsMovedAsideNotReplayed) {
  damageBySQL();
  const QByteArray hot("hot journal bytes that must not be replayed");
  {
    QFile file(live + "-journal");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(hot);
  }
  auto on = storage();
  const LibraryRestoration restored = restore(*on, consent());
  const QString attempt = restored.artifactURL.toLocalFile();
  EXPECT_FALSE(QFileInfo::exists(live + "-journal"));
  // The journal must exist twice: displaced holds the file moved out of the way, and originals
  // holds the copy kept as evidence, which the attempt's journal also lists by name.
  EXPECT_EQ(readWholeFile(attempt + "/displaced/notes.vaskmere-journal"), hot);
  EXPECT_EQ(readWholeFile(attempt + "/originals/notes.vaskmere-journal"), hot);
  EXPECT_TRUE(on->read(attempt).originals.contains("notes.vaskmere-journal"));
  awaitBlocking(on->markActivated(restored));
  EXPECT_EQ(noteIDs(live), backupIDs);
}

TEST_F(RestoreFixture, PlantedLinksAreRefusedAndNothingIsWrittenOutside) {
  QTemporaryDir outside;
  damageBySQL();
  const std::string damagedDigest = sha256sum(live);
  ASSERT_TRUE(QDir().mkpath(libraryFolder + "/.recovery"));
  // The link leads to a real and writable folder, so following it would succeed without any error.
  // That is why the outside folder is checked for being empty as well as the failure's kind.
  ASSERT_EQ(::symlink(outside.path().toLocal8Bit().constData(), (libraryFolder + "/.recovery/corrupted").toLocal8Bit().constData()), 0);
  auto on = storage();
  try {
    restore(*on, consent());
    ADD_FAILURE() << "restored through a link";
  } catch (const LibraryBackupFailure& failure) {
    EXPECT_EQ(failure, LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath));
  }
  EXPECT_TRUE(QDir(outside.path()).isEmpty());
  EXPECT_EQ(sha256sum(live), damagedDigest);
}

// Two attempts compete: one stale and installed, one ready. The resume has to pass over the first,
// although it meets it first by name, and still install the second.
TEST_F(RestoreFixture, AStaleInstalledAttemptDoesNotBlockALaterReadyOne) {
  damageBySQL();
  // A crashed restore left in phase ready.
  auto crashing = storage([](RestorePoint point, const QString&) {
    if (point == RestorePoint::readyToInstall) throw std::runtime_error("crash");
  });
  EXPECT_THROW(restore(*crashing, consent()), std::runtime_error);
  const QString ready = attempts().front();
  // A stale installed attempt whose name sorts first, with another candidate fingerprint.
  auto journal = crashing->read(libraryFolder + "/.recovery/corrupted/" + ready);
  const QString staleName = "00000000-0000-4000-8000-000000000000";
  const QString stale = libraryFolder + "/.recovery/corrupted/" + staleName;
  // The originals are copied so that the stale attempt's evidence is complete. Its fingerprint is
  // then what sets it apart, not a missing file.
  ASSERT_TRUE(QDir().mkpath(stale + "/originals"));
  const QString readyOriginals = libraryFolder + "/.recovery/corrupted/" + ready + "/originals/";
  for (const QString& name : QDir(readyOriginals).entryList(QDir::Files | QDir::Hidden)) {
    ASSERT_TRUE(QFile::copy(readyOriginals + name, stale + "/originals/" + name));
  }
  // The journal's attempt must be the UUID of its folder; otherwise reading it fails with
  // invalidJournal and the case would be a broken journal instead of a stale one.
  journal.attempt = *document::Uuid::parse(staleName.toStdString());
  journal.candidateFingerprint = "something else";
  journal.phase = Phase::installed;
  crashing->write(journal, stale);

  std::vector<LibraryRestoration> resumed;
  try {
    resumed = resume();
  } catch (const LibraryBackupFailure& failure) {
    FAIL() << "errno " << failure.errnoValue();
  }
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(QFileInfo(resumed[0].artifactURL.toLocalFile()).fileName(), ready);
  EXPECT_EQ(noteIDs(live), backupIDs);
}

TEST_F(RestoreFixture, AMissingLiveFileTakesOnlyTheNewestReadyAttempt) {
  damageBySQL();
  auto crashing = storage([](RestorePoint point, const QString&) {
    if (point == RestorePoint::readyToInstall) throw std::runtime_error("crash");
  });
  // Both restores run on the same storage, and each must leave an attempt. An exception thrown out
  // of a restore therefore has to end its busy state, or the second would be refused.
  EXPECT_THROW(restore(*crashing, consent()), std::runtime_error);
  EXPECT_THROW(restore(*crashing, consent()), std::runtime_error);
  const QString corrupted = libraryFolder + "/.recovery/corrupted/";
  QStringList names = attempts();
  ASSERT_EQ(names.size(), 2);
  const auto first = crashing->read(corrupted + names[0]);
  const auto second = crashing->read(corrupted + names[1]);
  // Folder names are random UUIDs and say nothing about age, so the newest attempt is found by the
  // time in its journal.
  const QString newest = first.capturedAt > second.capturedAt ? names[0] : names[1];
  const QString older = newest == names[0] ? names[1] : names[0];
  // The older attempt's candidate is another library state, so the newer one's install does not
  // confirm it.
  auto olderJournal = crashing->read(corrupted + older);
  olderJournal.candidateFingerprint = "another state";
  crashing->write(olderJournal, corrupted + older);
  QFile::remove(live);

  const auto resumed = resume();
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(QFileInfo(resumed[0].artifactURL.toLocalFile()).fileName(), newest);
  // The attempt passed over is left as it was: its replacement is still in its folder and its
  // journal still says ready.
  EXPECT_TRUE(QFileInfo::exists(corrupted + older + "/replacement.vaskmere"));
  EXPECT_EQ(crashing->read(corrupted + older).phase, Phase::ready);
}

TEST_F(RestoreFixture, ResumeWithoutAttemptsFolderReturnsNothing) {
  EXPECT_TRUE(resume().empty());
  // Looking for attempts must not create their folder, so a start-up with nothing to recover
  // leaves no trace there.
  EXPECT_FALSE(QFileInfo::exists(libraryFolder + "/.recovery/corrupted"));
}

TEST_F(RestoreFixture, CheckKeepsPathsStrictlyInsideTheRoot) {
  auto on = storage();
  const QString root = on->root();
  ASSERT_TRUE(QDir().mkpath(root));
  EXPECT_EQ(root, libraryFolder + "/.recovery/corrupted");
  EXPECT_THROW(on->check(root), LibraryBackupFailure);
  // This path begins with the root's text and would pass a plain prefix comparison, but it
  // resolves to a sibling of the root.
  EXPECT_THROW(on->check(root + "/../escape"), LibraryBackupFailure);
  // Neither the attempt folder nor the file exists here: the check accepts a path that is still to
  // be created.
  EXPECT_NO_THROW(on->check(root + "/0F6A2C1E-5B7D-4E0A-9C3B-1D2E3F405162/activation.json"));
}

// Covers the life of one journal file: written twice, left alone by a write that fails, and
// refused when its format or its folder does not fit.
TEST_F(RestoreFixture, JournalFilesBelongToTheirFolder) {
  auto on = storage();
  const QString root = on->root();
  ASSERT_TRUE(QDir().mkpath(root));
  const QString name = "0F6A2C1E-5B7D-4E0A-9C3B-1D2E3F405162";
  const QString attempt = root + "/" + name;
  ASSERT_TRUE(QDir().mkpath(attempt));
  LibraryRecoveryJournal journal;
  journal.attempt = *document::Uuid::parse(name.toStdString());
  journal.incident = incident;
  journal.identity = source.identity;
  journal.capturedAt = kRecordEpoch;
  journal.candidateDigest = std::string(64, 'a');
  journal.candidateFingerprint = "f";
  on->write(journal, attempt);
  journal.phase = Phase::preserved;
  on->write(journal, attempt);
  // Hidden files are listed too, so a temporary file left by either of the two writes would show
  // up here.
  EXPECT_EQ(QDir(attempt).entryList(QDir::Files | QDir::Hidden), QStringList{"activation.json"});
  EXPECT_EQ(on->read(attempt), journal);

  // A write that fails before its rename leaves the earlier journal in force.
  auto failing = std::make_unique<LibraryRecoveryStorage>(QUrl::fromLocalFile(libraryFolder), LibraryRecoveryStorage::Hook{},
                                                          kApplication, [](platform::AtomicWriteStep step) {
                                                            // The write goes to a temporary file that is flushed
                                                            // and then renamed. Throwing at the flushed step
                                                            // stops it just before the rename, so the phase
                                                            // ready never reaches the journal's own name.
                                                            if (step == platform::AtomicWriteStep::temporaryFlushed) {
                                                              throw std::runtime_error("rename fails");
                                                            }
                                                          });
  LibraryRecoveryJournal later = journal;
  later.phase = Phase::ready;
  EXPECT_THROW(failing->write(later, attempt), std::runtime_error);
  EXPECT_EQ(on->read(attempt), journal);

  struct Case {
    const char* name;
    QString folder;
    std::string json;
  };
  std::string format2 = journal.encode();
  // The text replaced is 10 characters long, quotes included. If it were not found, replace would
  // throw out_of_range, so the case cannot silently run on an unchanged journal.
  format2.replace(format2.find("\"format\":1"), 10, "\"format\":2");
  const Case invalid[] = {
      {"format 2", attempt, format2},
      {"another attempt's folder", root + "/1F6A2C1E-5B7D-4E0A-9C3B-1D2E3F405162", journal.encode()},
      {"a folder that is no UUID", root + "/not-a-uuid", journal.encode()},
  };
  for (const Case& c : invalid) {
    ASSERT_TRUE(QDir().mkpath(c.folder));
    QFile file(c.folder + "/activation.json");
    // Truncation matters in the first row, whose folder already holds the valid journal written
    // above.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(c.json));
    // Closed before the read, since buffered bytes might otherwise not be in the file yet.
    file.close();
    EXPECT_EQ(restoreFailureOf([&] { on->read(c.folder); }), LibraryRestoreFailure::Kind::invalidJournal) << c.name;
  }
  // The root holds no journal of its own, so this fails as a file or path problem and not as an
  // invalid journal.
  EXPECT_THROW(on->read(root), LibraryBackupFailure);
}

TEST_F(RestoreFixture, ActivationRefusesAJournalThatIsNotInstalledOrOfAnotherIncident) {
  damageBySQL();
  auto crashing = storage([](RestorePoint point, const QString&) {
    if (point == RestorePoint::readyToInstall) throw std::runtime_error("crash");
  });
  EXPECT_THROW(restore(*crashing, consent()), std::runtime_error);
  const QString attempt = libraryFolder + "/.recovery/corrupted/" + attempts().front();
  // Put together by hand because the interrupted restore threw and returned no restoration. Its
  // journal is still in phase ready, and activation accepts an installed one only.
  const LibraryRestoration ready{QUrl::fromLocalFile(attempt), QUrl::fromLocalFile(live), incident};
  EXPECT_EQ(restoreFailureOf([&] { awaitBlocking(crashing->markActivated(ready)); }), LibraryRestoreFailure::Kind::invalidJournal);
  const auto resumed = resume();
  ASSERT_EQ(resumed.size(), 1u);
  // Differs from the valid restoration in the incident alone, so the refusal can come only from
  // comparing it with the journal.
  LibraryRestoration otherIncident = resumed[0];
  otherIncident.incident = *document::Uuid::parse("11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(restoreFailureOf([&] { awaitBlocking(crashing->markActivated(otherIncident)); }),
            LibraryRestoreFailure::Kind::invalidJournal);
  // An original changed by one byte is no evidence any more.
  {
    QFile original(attempt + "/originals/notes.vaskmere");
    // ReadWrite keeps the existing content, whereas WriteOnly alone would truncate the file. One
    // byte at offset 100 is overwritten and the size stays, so only hashing the original can show
    // the change.
    ASSERT_TRUE(original.open(QIODevice::ReadWrite));
    original.seek(100);
    original.write("x");
  }
  const LibraryRestoration installed = resumed[0];
  EXPECT_EQ(restoreFailureOf([&] { awaitBlocking(crashing->markActivated(installed)); }),
            LibraryRestoreFailure::Kind::evidenceIncomplete);
}

// The restore waits for the caller's close operation, and from inside that operation three more
// long operations are started on the same storage. Each must be refused at once: waiting for the
// outer restore would never end, as that restore is itself waiting for this callback.
TEST_F(RestoreFixture, ASecondLongOperationIsBusyWhileARestoreWaitsForTheCaller) {
  damageBySQL();
  auto on = storage();
  std::optional<LibraryRestoreFailure::Kind> second;
  std::optional<LibraryRestoreFailure::Kind> resumeDuringRestore;
  std::optional<LibraryRestoreFailure::Kind> reconcileDuringRestore;
  LibraryRecoveryStorage* shared = on.get();
  AccountRegistry* registryOf = registry.get();
  const LibraryBackupSource from = source;
  const LibraryRestoreConsent given = consent();
  // A coroutine lambda keeps its captures in the lambda object and not in the coroutine, so this
  // object and the locals it refers to must live until the restore is done. The blocking wait
  // below ensures that.
  const LibraryRecoveryStorage::Operation close = [&]() -> QCoro::Task<void> {
    const LibraryRecoveryStorage::Operation nothingToClose = [] { return nothing(); };
    try {
      co_await shared->restore(given, LibraryCorruption::noteIdentity, *registryOf, nothingToClose);
    } catch (const LibraryRestoreFailure& failure) {
      second = failure.kind();
    }
    try {
      co_await shared->resumeInstalledOrReady(*registryOf, from);
    } catch (const LibraryRestoreFailure& failure) {
      resumeDuringRestore = failure.kind();
    }
    // Names an attempt folder that does not exist. The expected answer is still busy, so that
    // check has to come before the attempt is read.
    const LibraryRestoration any{QUrl::fromLocalFile(shared->root() + "/0F6A2C1E-5B7D-4E0A-9C3B-1D2E3F405162"),
                                 from.databaseURL, given.proposal.incident};
    try {
      co_await shared->reconcileInstalledActivation(any, from, *registryOf);
    } catch (const LibraryRestoreFailure& failure) {
      reconcileDuringRestore = failure.kind();
    }
  };
  const LibraryRestoration restored = awaitBlocking(on->restore(given, LibraryCorruption::noteIdentity, *registry, close));
  // The optionals stay empty if a call goes through without throwing, so these comparisons fail in
  // that case too.
  EXPECT_EQ(second, LibraryRestoreFailure::Kind::busy);
  EXPECT_EQ(resumeDuringRestore, LibraryRestoreFailure::Kind::busy);
  EXPECT_EQ(reconcileDuringRestore, LibraryRestoreFailure::Kind::busy);
  awaitBlocking(on->markActivated(restored));
  EXPECT_EQ(noteIDs(live), backupIDs);
  // The refused restore must not have left an attempt folder of its own next to the outer one.
  EXPECT_EQ(attempts().size(), 1);
}

TEST_F(RestoreFixture, RemoteRestoreRecordsItsOriginAndNeedsTheRegistryUnchanged) {
  damageBySQL();
  const std::string damagedDigest = sha256sum(live);
  LibraryRemoteCopy copy;
  copy.id = *document::Uuid::parse("22222222-2222-4333-8444-555555555555");
  copy.source = source;
  copy.route = AccountRoute{AccountKey{"prod", "user"}, "route", 4};
  copy.downloadedAt = fromSecondsSinceRecordEpoch(5.5);
  // The accepted local backup plays the part of the downloaded file, so digest, fingerprint and
  // validation agree with a real file and only the route and generation can be refused.
  copy.file = LibraryRecoveryFile{backup.databaseURL, backup.metadata.digest, backup.metadata.fingerprint, backup.validation};
  copy.registryRoute = copy.route;
  // The largest 64-bit value also tests the journal: read through a double or a signed integer,
  // 18446744073709551615 would not come back exactly.
  copy.registryGeneration = std::numeric_limits<std::uint64_t>::max();
  const LibraryRestoreProposal local = consent().proposal;
  LibraryRemoteRestoreConsent remote{{local.id, local.incident, local.source, local.generation, local.sourceStamp, copy}};
  const LibraryRecoveryStorage::Operation nothingToDo = [] { return nothing(); };
  auto on = storage();

  // A copy made for another library is refused before anything is written.
  LibraryRemoteRestoreConsent elsewhere = remote;
  // Only the database's location differs; the identity stays. The copy is bound to both, and this
  // mismatch is found before the attempts folder exists.
  elsewhere.proposal.copy.source.databaseURL = QUrl::fromLocalFile(libraryFolder + "/other.vaskmere");
  EXPECT_EQ(restoreFailureOf([&] {
              awaitBlocking(on->restoreRemote(elsewhere, LibraryCorruption::noteIdentity, *registry, nothingToDo, nothingToDo));
            }),
            LibraryRestoreFailure::Kind::staleRemote);
  EXPECT_FALSE(QFileInfo::exists(on->root()));

  // The registry's generation is not the copy's: the installation refuses, the live file stays.
  EXPECT_EQ(restoreFailureOf([&] {
              awaitBlocking(on->restoreRemote(remote, LibraryCorruption::noteIdentity, *registry, nothingToDo, nothingToDo));
            }),
            LibraryRestoreFailure::Kind::staleRemote);
  EXPECT_EQ(sha256sum(live), damagedDigest);
  const auto journal = on->read(on->root() + "/" + attempts().front());
  // Unlike the first refusal, this one comes after the candidate was prepared: the attempt exists
  // with a ready journal, and only the installation was stopped.
  EXPECT_EQ(journal.phase, Phase::ready);
  EXPECT_EQ(journal.remoteRoute, copy.route);
  EXPECT_EQ(journal.remoteRegistryRoute, copy.registryRoute);
  EXPECT_EQ(journal.remoteRegistryGeneration, copy.registryGeneration);
  EXPECT_EQ(journal.remoteDownloadedAt, copy.downloadedAt);
  EXPECT_FALSE(journal.backupCapturedAt.has_value());
  // A restore from sync whose live file is still damaged is left to the recovery flow at start-up.
  EXPECT_TRUE(resume().empty());
  EXPECT_EQ(sha256sum(live), damagedDigest);
}

// A crashed restore in phase ready whose files were swapped for links, or a storage folder of
// another user: the resume refuses with unsafePath and the live file stays the damaged one.
TEST_F(RestoreFixture, SwappedFilesAndForeignFoldersStopTheResume) {
  struct Case {
    const char* name;
    std::function<void(const QString& attempt, const QString& elsewhere)> plant;
    uid_t owner;
  };
  // Moves the content to the target and puts a link in its place. Reading through the link gives
  // the very same bytes, so a digest check would pass and the link itself has to be noticed.
  const auto swapForLink = [](const QString& file, const QString& target) {
    ASSERT_TRUE(QFile::copy(file, target));
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), file.toLocal8Bit().constData()), 0);
  };
  const Case cases[] = {
      {"replacement swapped for a link",
       [&](const QString& attempt, const QString& elsewhere) { swapForLink(attempt + "/replacement.vaskmere", elsewhere + "/r"); },
       ::geteuid()},
      {"an original swapped for a link",
       [&](const QString& attempt, const QString& elsewhere) { swapForLink(attempt + "/originals/notes.vaskmere", elsewhere + "/o"); },
       ::geteuid()},
      {"corrupted owned by another user", [](const QString&, const QString&) {}, ::geteuid() + 1},
  };
  for (const Case& c : cases) {
    QTemporaryDir elsewhere;
    QDir(libraryFolder + "/.recovery/corrupted").removeRecursively();
    QFile::remove(live);
    testing::writeVersion2Library(live, 12);
    backup = captureBackup();
    damageBySQL();
    const std::string damagedDigest = sha256sum(live);
    auto crashing = storage([](RestorePoint point, const QString&) {
      if (point == RestorePoint::readyToInstall) throw std::runtime_error("crash");
    });
    EXPECT_THROW(restore(*crashing, consent()), std::runtime_error) << c.name;
    c.plant(libraryFolder + "/.recovery/corrupted/" + attempts().front(), elsewhere.path());
    // Listed after planting, because the swap itself puts a file there. The resume must add
    // nothing to it.
    const QStringList outsideBefore = QDir(elsewhere.path()).entryList(QDir::Files);
    // The expected owner is passed in here, while the attempt was made by the storage above; only
    // the resume sees the foreign owner.
    LibraryRecoveryStorage resuming(QUrl::fromLocalFile(libraryFolder), {}, kApplication, {}, c.owner);
    const LibraryBackupSource from = source;
    try {
      awaitBlocking(resuming.resumeInstalledOrReady(*registry, from));
      ADD_FAILURE() << c.name << ": resumed";
    } catch (const LibraryBackupFailure& failure) {
      EXPECT_EQ(failure, LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath)) << c.name;
    }
    EXPECT_EQ(sha256sum(live), damagedDigest) << c.name;
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), outsideBefore) << c.name;
  }
}

}  // namespace
}  // namespace pallimer

/*
 * Runs LibraryBackupStorage on real files in a temporary folder, from capture to the checks a
 * backup must pass before it is used. A capture calls the snapshot callback for the copy and the
 * still-current callback for permission, then publishes a folder named by the identity's storage
 * key under the root. The tests damage, rename or link that folder, or make a step throw, and look
 * at what accepted, restorable and cleanupInterruptedCandidates then do. Most compare the listing
 * of the root as well, because a leftover folder is as much a failure as a wrong result.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "app/library_backup/backup_file_operations.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_storage.h"
#include "library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using Failure = LibraryBackupFailure;
using Point = LibraryBackupStorage::Point;

// The test snapshot reports this whatever the library holds, so finding it in the metadata shows
// that the record takes over the snapshot's value.
constexpr const char* kFingerprint = "0123456789abcdef0123456789abcdef01234567:unborn";

// A named coroutine keeps the value in its own frame, so the lambda that always returns can be an
// ordinary function and nothing dangles if it goes away first.
QCoro::Task<bool> answer(bool value) { co_return value; }

// A library folder with a committed library and the storage root ".recovery" inside it.
class StorageTest : public ::testing::Test {
 protected:
  StorageTest() {
    platform::testing::coreApplication();
    live = folder.path() + "/notes.vaskmere";
    root = folder.path() + "/.recovery";
    testing::writeVersion2Library(live, 3);
    source = {identity, QUrl::fromLocalFile(live)};
  }

  // The copy is taken from the live library in either case; reportedSource changes only the path
  // the snapshot claims to have read. That isolates the wrong-library check from any defect in the
  // copy itself.
  LibraryBackupStorage::Snapshot snapshot(QString reportedSource = {}) {
    const QString from = reportedSource.isEmpty() ? live : reportedSource;
    return [this, from](QUrl destination) -> QCoro::Task<LibrarySnapshot> {
      testing::onlineBackup(live, destination.toLocalFile());
      co_return LibrarySnapshot{QUrl::fromLocalFile(from), kFingerprint};
    };
  }

  static LibraryBackupStorage::StillCurrent always(bool value) {
    return [value] { return answer(value); };
  }

  LibraryBackupCopy capture(LibraryBackupStorage& storage) {
    // 100.5 has an exact binary form and appears in the record as that very text, which the damage
    // cases search for and replace.
    return awaitBlocking(storage.capture(source, fromSecondsSinceRecordEpoch(100.5), snapshot(), always(true)));
  }

  // Returns null when nothing was thrown. Exceptions of any type are caught, so cancellation and
  // hook errors can be told from backup failures afterwards.
  template <typename F>
  std::exception_ptr failureOf(F&& f) {
    try {
      f();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  QStringList rootEntries() const {
    // Hidden and System widen the listing to dot names and broken links, so that no leftover
    // escapes the comparison. Sorting by name makes the result comparable with a fixed list.
    return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }
  QString finalFolder() const { return root + "/" + QString::fromStdString(identity.storageKey()); }

  QTemporaryDir folder;
  QString live;
  QString root;
  LibraryBackupIdentity identity{"local:notes.vaskmere", "notes.vaskmere", std::nullopt};
  LibraryBackupSource source;
};

// Empty both for no error and for an error of another type. Callers that expect an error must
// therefore also check the pointer itself.
std::optional<Failure::Kind> backupFailure(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Failure& failure) {
    return failure.kind();
  } catch (...) {
  }
  return std::nullopt;
}

// Damages a backup's copy the way a bad disk block does.
void flipByte(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(10);
  char byte;
  file.getChar(&byte);
  // Reading moved the position on by one, so it is set back to overwrite the same byte. Flipping
  // the lowest bit guarantees a different value while the file keeps its length.
  file.seek(10);
  file.putChar(static_cast<char>(byte ^ 1));
}

TEST_F(StorageTest, NothingToAcceptBeforeTheFirstCapture) {
  LibraryBackupStorage storage(root);
  EXPECT_EQ(awaitBlocking(storage.accepted(identity)), std::nullopt);
  // Asking for a backup must not create the root as a side effect.
  EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(StorageTest, FirstCapturePublishesAndIsAccepted) {
  LibraryBackupStorage storage(root);
  const LibraryBackupCopy copy = capture(storage);
  // Exactly one entry means that the candidate folder used while capturing is gone once the
  // capture returns.
  EXPECT_EQ(rootEntries(), QStringList{QString::fromStdString(identity.storageKey())});
  EXPECT_EQ(copy.databaseURL.toLocalFile(), finalFolder() + "/notes.vaskmere");
  struct stat status;
  ASSERT_EQ(::stat(QFile::encodeName(finalFolder()).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(copy.metadata.digest, LibraryBackupStorage::digest(copy.databaseURL.toLocalFile()));
  EXPECT_EQ(copy.metadata.fingerprint, kFingerprint);
  EXPECT_EQ(copy.metadata.identity, identity);
  EXPECT_EQ(copy.validation.noteCount, 3);

  const auto accepted = awaitBlocking(storage.accepted(identity));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->metadata, copy.metadata);
  EXPECT_EQ(accepted->validation, copy.validation);
}

// The check of the published backup reads all of it; a cancelled one ends with CancelledError
// and leaves the backup as it was, accepted by the next check.
TEST_F(StorageTest, ACancelledCheckOfThePublishedBackupEndsAndLeavesItAccepted) {
  LibraryBackupStorage storage(root);
  const LibraryBackupCopy copy = capture(storage);
  platform::CancellationSource cancelled;
  // Cancelled before the calls begin, so the outcome doesn't depend on how fast the file is read.
  cancelled.cancel();
  EXPECT_THROW(awaitBlocking(storage.accepted(identity, cancelled.token())), platform::CancelledError);
  EXPECT_THROW(LibraryBackupStorage::digest(copy.databaseURL.toLocalFile(), cancelled.token()),
               platform::CancelledError);
  const auto accepted = awaitBlocking(storage.accepted(identity));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->metadata, copy.metadata);
}

TEST_F(StorageTest, ALaterCaptureExchangesAndLeavesOneFolder) {
  LibraryBackupStorage storage(root);
  capture(storage);
  {
    testing::LibraryConnection connection(live);
    connection.exec(testing::noteRow(4));
    connection.commit();
  }
  const LibraryBackupCopy second = capture(storage);
  EXPECT_EQ(rootEntries(), QStringList{QString::fromStdString(identity.storageKey())});
  // Both captures carry the same time, so it is the note count, 4 instead of 3, that proves the
  // copy was replaced.
  EXPECT_EQ(second.validation.noteCount, 4);
  EXPECT_EQ(awaitBlocking(storage.accepted(identity))->validation.noteCount, 4);
}

TEST_F(StorageTest, AcceptedRefusesBadRecordsAndChangedCopies) {
  struct Case {
    const char* name;
    std::function<void(const QString& folder)> damage;
    std::optional<Failure::Kind> failure;
  };
  const auto rewriteRecord = [](const QString& folder, const QByteArray& from, const QByteArray& to) {
    QFile file(folder + "/metadata.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray json = file.readAll();
    file.close();
    // Without this a change in how the record is written would make the replacement do nothing,
    // and the case would test an undamaged backup.
    ASSERT_TRUE(json.contains(from));
    json.replace(from, to);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
  };
  // A missing record has no failure kind in the table: it must still raise an error, though not a
  // LibraryBackupFailure. This differs from an identity that was never backed up, where accepted
  // returns empty.
  const Case cases[] = {
      {"format 2", [&](const QString& f) { rewriteRecord(f, "\"format\":1", "\"format\":2"); },
       Failure::Kind::invalidMetadata},
      {"infinite capture time", [&](const QString& f) { rewriteRecord(f, "100.5", "1e999"); },
       Failure::Kind::invalidMetadata},
      {"another database path",
       [&](const QString& f) { rewriteRecord(f, "\"databasePath\":\"notes.vaskmere\"", "\"databasePath\":\"x\""); },
       Failure::Kind::wrongLibrary},
      {"an account added",
       [&](const QString& f) {
         rewriteRecord(f, "\"databasePath\":\"notes.vaskmere\"",
                       "\"databasePath\":\"notes.vaskmere\",\"account\":{\"backend_environment_id\":\"e\",\"user_id\":\"u\"}");
       },
       Failure::Kind::wrongLibrary},
      {"one byte of the copy changed", [](const QString& f) { flipByte(f + "/notes.vaskmere"); },
       Failure::Kind::changedCandidate},
      {"record missing", [](const QString& f) { QFile::remove(f + "/metadata.json"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case starts from an empty root, so the damage done by the case before can't cause the
    // failure seen in this one.
    QDir(root).removeRecursively();
    LibraryBackupStorage storage(root);
    capture(storage);
    c.damage(finalFolder());
    const std::exception_ptr error = failureOf([&] { awaitBlocking(storage.accepted(identity)); });
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(backupFailure(error), c.failure) << c.name;
  }
}

// A kept backup holds commits its library lost: a restore offers it when the published backup is
// missing or damaged, the most recently captured one first, and never one that is damaged itself.
TEST_F(StorageTest, ARestoreOffersTheNewestIntactKeptBackupWhenThePublishedOneCannotServe) {
  enum Published { intact, missing, damaged };
  struct Case {
    const char* name;
    Published published;
    std::vector<int> keptNotes;         // a kept backup of the library at each of these note counts
    std::vector<int> damagedKeptNotes;  // of those, the ones whose copy is damaged
    std::optional<int> offeredNotes;
    std::optional<Failure::Kind> failure;
  };
  // Note counts identify the backups, and each is captured at 100 times its count. For kept counts
  // 3, 5 and 4 the captures happen at 300, 400 and 500, so the offer must hold 5 notes. A
  // published backup always has 6.
  const Case cases[] = {
      {"nothing", missing, {}, {}, std::nullopt, std::nullopt},
      {"only the published one", intact, {}, {}, 6, std::nullopt},
      {"the published one before a kept one", intact, {4}, {}, 6, std::nullopt},
      {"no published one: the newest kept one", missing, {3, 5, 4}, {}, 5, std::nullopt},
      {"a damaged published one: the kept one", damaged, {4}, {}, 4, std::nullopt},
      {"a damaged newest kept one is passed over", missing, {3, 5}, {5}, 3, std::nullopt},
      {"everything damaged: the published one's failure", damaged, {4}, {4}, std::nullopt,
       Failure::Kind::changedCandidate},
  };
  const QString key = QString::fromStdString(identity.storageKey());
  for (const Case& c : cases) {
    QDir(root).removeRecursively();
    // Earlier cases added notes to the live library, so it is written anew to match notes, which
    // starts at 3 again.
    ASSERT_TRUE(QFile::remove(live));
    testing::writeVersion2Library(live, 3);
    LibraryBackupStorage storage(root);
    int notes = 3;
    const auto captureAt = [&](int count) {
      testing::LibraryConnection connection(live);
      // Rows are only ever added, so the counts must be requested in ascending order; that is why
      // the kept counts are sorted first.
      for (; notes < count; ++notes) connection.exec(testing::noteRow(notes + 1));
      connection.commit();
      // Captured later the more notes it holds, so the newest is the fullest.
      awaitBlocking(storage.capture(source, fromSecondsSinceRecordEpoch(100.0 * count), snapshot(), always(true)));
    };
    std::vector<int> ordered = c.keptNotes;
    std::ranges::sort(ordered);
    for (const int count : ordered) {
      captureAt(count);
      // A kept backup is made by renaming the published folder to the storage key, ".kept." and an
      // upper-case UUID without braces. The rename also frees the key, so the next capture finds
      // no previous backup.
      const QString kept = key + ".kept." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
      ASSERT_TRUE(QDir(root).rename(key, kept)) << c.name;
      if (std::ranges::find(c.damagedKeptNotes, count) != c.damagedKeptNotes.end()) {
        flipByte(root + "/" + kept + "/notes.vaskmere");
      }
    }
    // Skipped for a missing published backup: the last rename, if there was one, has already left
    // nothing under the key.
    if (c.published != missing) captureAt(6);
    if (c.published == damaged) flipByte(finalFolder() + "/notes.vaskmere");
    // Folders of another name or library are never offered.
    ASSERT_TRUE(QDir(root).mkpath(key + ".kept.not-a-uuid"));
    ASSERT_TRUE(QDir(root).mkpath(QString(64, u'0') + ".kept." + QUuid::createUuid().toString(QUuid::WithoutBraces)));

    std::optional<LibraryBackupCopy> offered;
    const std::exception_ptr error = failureOf([&] { offered = awaitBlocking(storage.restorable(identity)); });
    EXPECT_EQ(backupFailure(error), c.failure) << c.name;
    // backupFailure is also empty for errors of other types, so this line is what rejects an
    // unexpected exception in the cases that expect none.
    EXPECT_EQ(error != nullptr, c.failure.has_value()) << c.name;
    EXPECT_EQ(offered ? std::optional<int>(offered->validation.noteCount) : std::nullopt, c.offeredNotes) << c.name;
    if (offered) {
      EXPECT_EQ(offered->metadata.capturedAt, fromSecondsSinceRecordEpoch(100.0 * *c.offeredNotes)) << c.name;
    }
  }
}

TEST_F(StorageTest, ASecondCaptureWhileTheFirstWaitsInSnapshotIsBusy) {
  LibraryBackupStorage storage(root);
  std::exception_ptr secondError;
  bool acceptedDuringSnapshot = false;
  // Runs in the middle of the outer capture, so the nested calls meet a storage that is in use.
  // The locals captured by reference outlive it because the outer awaitBlocking returns only when
  // the capture has ended.
  auto inner = [&](QUrl destination) -> QCoro::Task<LibrarySnapshot> {
    secondError = failureOf([&] {
      awaitBlocking(storage.capture(source, fromSecondsSinceRecordEpoch(1), snapshot(), always(true)));
    });
    // Reading is allowed while a capture is in progress. It must report no backup rather than the
    // unfinished candidate, so the flag is true when the result is empty.
    acceptedDuringSnapshot = !awaitBlocking(storage.accepted(identity)).has_value();
    testing::onlineBackup(live, destination.toLocalFile());
    co_return LibrarySnapshot{QUrl::fromLocalFile(live), kFingerprint};
  };
  const LibraryBackupCopy copy =
      awaitBlocking(storage.capture(source, fromSecondsSinceRecordEpoch(2), inner, always(true)));
  EXPECT_EQ(backupFailure(secondError), Failure::Kind::busy);
  EXPECT_TRUE(acceptedDuringSnapshot);
  // The refused second capture must not disturb the first, which still publishes all 3 notes.
  EXPECT_EQ(copy.validation.noteCount, 3);
  EXPECT_EQ(rootEntries().size(), 1);
}

TEST_F(StorageTest, FailuresBeforePublishingRemoveTheCandidateAndKeepThePreviousBackup) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<bool>()> stillCurrent;
    QString reportedSource;
    std::optional<Point> throwingHook;
    bool cancelled;
    std::optional<Failure::Kind> failure;
  };
  int calls = 0;
  // The first case answers true once and false after that, so it fails only if capture asks again
  // after its first check. Cases without a kind expect an error of another type, such as the
  // hook's runtime_error.
  const Case cases[] = {
      {"stale at the second check",
       [&calls] { return answer(++calls == 1); }, {}, std::nullopt, false, Failure::Kind::staleSource},
      {"stale at the first check", always(false), {}, std::nullopt, false, Failure::Kind::staleSource},
      {"snapshot of another file", always(true), "/tmp/other.vaskmere", std::nullopt, false,
       Failure::Kind::wrongLibrary},
      {"hook throws at created", always(true), {}, Point::created, false, std::nullopt},
      {"hook throws at copied", always(true), {}, Point::copied, false, std::nullopt},
      {"hook throws at validated", always(true), {}, Point::validated, false, std::nullopt},
      {"hook throws at sealed", always(true), {}, Point::sealed, false, std::nullopt},
      {"hook throws at beforePublish", always(true), {}, Point::beforePublish, false, std::nullopt},
      {"cancelled", always(true), {}, std::nullopt, true, std::nullopt},
  };
  {
    LibraryBackupStorage first(root);
    capture(first);
  }
  for (const Case& c : cases) {
    // Read again for each case, because the successful capture at the end of the previous case
    // replaced the published backup.
    const QByteArray previous = readWholeFile(finalFolder() + "/metadata.json");
    calls = 0;
    // The hook sees this flag by reference, so the same storage object can be used for a working
    // capture once the failure has been checked.
    bool armed = true;
    const auto hook = [&c, &armed](Point point, const QString&) {
      if (armed && c.throwingHook == point) throw std::runtime_error("hook");
    };
    LibraryBackupStorage storage(root, hook);
    platform::CancellationSource cancel;
    if (c.cancelled) cancel.cancel();
    const std::exception_ptr error = failureOf([&] {
      // The time 7 differs from the 100.5 of the backup already published, so the record would
      // change if this capture were published in spite of its failure.
      awaitBlocking(storage.capture(source, fromSecondsSinceRecordEpoch(7), snapshot(c.reportedSource), c.stillCurrent,
                                    cancel.token()));
    });
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(backupFailure(error), c.failure) << c.name;
    EXPECT_EQ(rootEntries(), QStringList{QString::fromStdString(identity.storageKey())}) << c.name;
    EXPECT_EQ(readWholeFile(finalFolder() + "/metadata.json"), previous) << c.name;
    // The storage is free again.
    armed = false;
    // Uses the storage that has just failed: if the failed capture still counted as running, this
    // one would be refused as busy.
    EXPECT_NO_THROW(capture(storage)) << c.name;
  }
}

TEST_F(StorageTest, AFailureAfterPublishingKeepsTheNewBackupAndCleanupRemovesThePrevious) {
  {
    LibraryBackupStorage first(root);
    capture(first);
  }
  const auto hook = [](Point point, const QString&) {
    if (point == Point::published) throw std::runtime_error("after publishing");
  };
  LibraryBackupStorage storage(root, hook);
  const std::exception_ptr error = failureOf([&] {
    awaitBlocking(storage.capture(source, fromSecondsSinceRecordEpoch(500), snapshot(), always(true)));
  });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(rootEntries().size(), 2);  // the new backup and the previous one under a candidate name
  // The time 500 belongs to the capture that threw, while the earlier backup has 100.5. An error
  // after publishing therefore doesn't undo the exchange.
  EXPECT_EQ(secondsSinceRecordEpoch(awaitBlocking(storage.accepted(identity))->metadata.capturedAt), 500);
  awaitBlocking(storage.cleanupInterruptedCandidates());
  EXPECT_EQ(rootEntries(), QStringList{QString::fromStdString(identity.storageKey())});
}

TEST_F(StorageTest, CleanupRemovesOnlyCandidatesOfAnAcceptedBackup) {
  LibraryBackupStorage storage(root);
  capture(storage);
  const QString key = QString::fromStdString(identity.storageKey());
  const QString otherKey = QString(64, 'a');
  const QString uuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
  // Each name misses the candidate pattern in one respect or lacks a published backup. The key has
  // 64 characters: the fourth name keeps 63 of them, and the last has 1 + 63 + 1 = 65, with
  // letters that are not hexadecimal.
  const QStringList kept = {
      "corrupted",
      otherKey + ".candidate." + uuid,   // no published backup of that key
      key + ".candidate.not-a-uuid",
      key.left(63) + ".candidate." + uuid,
      key + ".candidate." + uuid + ".candidate." + uuid,
      "x" + key.mid(1) + "g.candidate." + uuid,
  };
  for (const QString& name : kept) ASSERT_TRUE(QDir(root).mkdir(name)) << name.toStdString();
  const QString leftover = key + ".candidate." + uuid;
  ASSERT_TRUE(QDir(root).mkdir(leftover));
  // Puts a file into the leftover, so that removing only an empty folder would not be enough. The
  // temporary QFile closes at the end of the statement.
  ASSERT_TRUE(QFile(root + "/" + leftover + "/notes.vaskmere").open(QIODevice::WriteOnly));
  awaitBlocking(storage.cleanupInterruptedCandidates());
  QStringList expected = kept;
  expected.append(key);
  expected.sort();
  EXPECT_EQ(rootEntries(), expected);

  // With the published backup damaged, a leftover candidate of it stays.
  ASSERT_TRUE(QDir(root).mkdir(leftover));
  QFile record(finalFolder() + "/metadata.json");
  ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
  record.write("{}");
  record.close();
  // Returns without an error although the record is unusable. The leftover stays because it may be
  // the only good copy when the published backup can't be accepted.
  awaitBlocking(storage.cleanupInterruptedCandidates());
  EXPECT_TRUE(QFileInfo::exists(root + "/" + leftover));
}

TEST_F(StorageTest, ARootThatIsALinkIsRefused) {
  // A complete backup is made here first, so the refusals below come from the link and not from
  // anything absent behind it.
  const QString real = folder.path() + "/real";
  {
    LibraryBackupStorage storage(real);
    capture(storage);
  }
  ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(root).constData()), 0);
  LibraryBackupStorage storage(root);
  EXPECT_EQ(backupFailure(failureOf([&] { capture(storage); })), Failure::Kind::unsafePath);
  EXPECT_EQ(backupFailure(failureOf([&] { awaitBlocking(storage.cleanupInterruptedCandidates()); })),
            Failure::Kind::unsafePath);
  EXPECT_EQ(backupFailure(failureOf([&] { awaitBlocking(storage.accepted(identity)); })), Failure::Kind::unsafePath);
  LibraryBackupIdentity other = identity;
  other.localID = "never backed up";
  // For an identity with no backup folder the answer is empty even though the root is the same
  // link; the refusal above applies where there is something to read.
  EXPECT_EQ(awaitBlocking(storage.accepted(other)), std::nullopt);
}

TEST_F(StorageTest, ALinkBelowTheRootIsRefusedEvenWhenItPointsInside) {
  LibraryBackupStorage storage(root);
  capture(storage);
  const QString key = QString::fromStdString(identity.storageKey());
  ASSERT_TRUE(QDir(root).rename(key, "elsewhere"));
  // The target is relative and resolves to the renamed folder in the same root. The backup behind
  // it is intact, so only the link itself can be the reason for refusal.
  ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(root + "/" + key).constData()), 0);
  EXPECT_EQ(backupFailure(failureOf([&] { awaitBlocking(storage.accepted(identity)); })), Failure::Kind::unsafePath);
}

TEST_F(StorageTest, SyncAndDigest) {
  const QString link = folder.path() + "/link";
  ASSERT_EQ(::symlink(QFile::encodeName(live).constData(), QFile::encodeName(link).constData()), 0);
  // Stays empty if sync does not throw, so the comparison with ELOOP also fails when the link is
  // followed silently.
  std::optional<int> errnoValue;
  try {
    LibraryBackupStorage::sync(link);
  } catch (const Failure& failure) {
    errnoValue = failure.errnoValue();
    EXPECT_EQ(failure.kind(), Failure::Kind::posix);
  }
  EXPECT_EQ(errnoValue, ELOOP);
  EXPECT_NO_THROW(LibraryBackupStorage::sync(live));
  // Folders must be accepted as well as files, since a new or renamed entry is made durable by
  // syncing the folder that holds it.
  EXPECT_NO_THROW(LibraryBackupStorage::sync(folder.path()));

  const QString empty = folder.path() + "/empty";
  ASSERT_TRUE(QFile(empty).open(QIODevice::WriteOnly));
  EXPECT_EQ(LibraryBackupStorage::digest(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Larger than one read: "a" repeated 3 MiB + 1 bytes, checked against one-shot hashing.
  const QByteArray bytes((3 << 20) + 1, 'a');
  QFile big(folder.path() + "/big");
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.write(bytes);
  // QFile buffers its writes; closing flushes them, so that digest, which opens the file by path,
  // reads all the bytes.
  big.close();
  EXPECT_EQ(LibraryBackupStorage::digest(big.fileName()),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
}

}  // namespace
}  // namespace pallimer

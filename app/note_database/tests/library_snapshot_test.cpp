/*
 * Checks that a recovery snapshot of an open library is a usable copy, that a refused one leaves
 * the destination untouched, and that replaced chunks are not carried along. Each test starts from
 * two notes under one seed commit and calls recoverySnapshot on the live database. The copy is
 * then opened as a library of its own and compared with the live one by notes, log, fingerprint or
 * file size.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/library_backup/library_validation_failure.h"
#include "note_database_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

QUrl urlOf(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

class LibrarySnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<NoteDatabase>(folder_.path());
    commitNotes(*db_, {textNote(1, "one"), textNote(2, "two")}, "Seed");
  }

  LibraryFolder folder_;
  std::unique_ptr<NoteDatabase> db_;
};

TEST_F(LibrarySnapshotTest, SnapshotIsAClosedCopyWithTheSameNotes) {
  const std::string destination = folder_.path("copy.vaskmere");
  const LibrarySnapshot snapshot = db_->recoverySnapshot(urlOf(destination));
  EXPECT_EQ(snapshot.sourceURL, urlOf(folder_.path()));
  // regex_match has to cover the whole string, so the fingerprint is exactly two groups of 40
  // lowercase hex digits with a colon between.
  EXPECT_TRUE(std::regex_match(snapshot.fingerprint, std::regex("[0-9a-f]{40}:[0-9a-f]{40}"))) << snapshot.fingerprint;
  NoteDatabase copy(destination);
  EXPECT_EQ(copy.schemaVersion(), 2);
  EXPECT_EQ(copy.loadNotes(), db_->loadNotes());
  EXPECT_EQ(copy.log(-1), db_->log(-1));
}

TEST_F(LibrarySnapshotTest, RefusedSnapshotsLeaveTheDestinationAsItWas) {
  const std::string existing = folder_.path("existing.vaskmere");
  std::ofstream(existing).flush();  // even an empty file
  // The state holds the time of last change as well as the bytes, since truncating an empty file
  // again would leave the bytes equal.
  const FileState before = fileState(existing);
  for (const QUrl& refused : {urlOf(existing), QUrl("https://example.com/copy.vaskmere")}) {
    try {
      db_->recoverySnapshot(refused);
      // FAIL returns from the test and throws nothing, so the catch below sees only what the
      // snapshot itself threw.
      FAIL() << "refused: " << refused.toString().toStdString();
    } catch (const LibraryBackupFailure& failure) {
      EXPECT_EQ(failure.kind(), LibraryBackupFailure::Kind::unsafePath);
    }
  }
  EXPECT_EQ(fileState(existing), before);

  try {
    db_->recoverySnapshot(urlOf(folder_.path("missing-folder/copy.vaskmere")));
    FAIL() << "a destination in a missing folder cannot be created";
  } catch (const NoteDatabase::Failure& failure) {
    // get_if gives null when the failure holds another alternative, so the pointer is asserted
    // before the message is read.
    const auto* sqlite = std::get_if<NoteDatabase::Failure::Sqlite>(&failure.value());
    ASSERT_TRUE(sqlite) << failure.what();
    EXPECT_EQ(sqlite->message, "could not create library snapshot");
  }

  // A live library that fails validation is the source's failure, and nothing is created.
  db_->db().execute("UPDATE notes SET document = 'not json' WHERE id = '" + noteID(1).upperText() + "'");
  const std::string destination = folder_.path("copy.vaskmere");
  try {
    db_->recoverySnapshot(urlOf(destination));
    FAIL() << "an invalid live library must be refused";
  } catch (const LibrarySnapshotSourceFailure& failure) {
    // The source failure wraps the validation error as its cause; rethrowing it is how its type
    // can be checked.
    EXPECT_THROW(std::rethrow_exception(failure.cause()), LibraryValidationFailure);
  }
  EXPECT_FALSE(fileState(destination).exists);
}

// A library edited for a long while holds mostly chunks its saves replaced: a backup copies what
// its notes and commits still reach, validates as the library does and opens with the same notes.
TEST_F(LibrarySnapshotTest, ASnapshotOfALibraryFullOfGarbageHoldsOnlyWhatItStillReaches) {
  // 100 saves of about 100 kB leave some 10 MB of text written, of which the one commit reaches
  // only the last 100 kB.
  rewriteNote(folder_.path(), 1, 100, 100'000);
  const std::string compact = folder_.path("compact.vaskmere");
  executeSQL(folder_.path(), "VACUUM INTO '" + compact + "'");
  const auto compactSize = std::filesystem::file_size(compact);
  // Guards the size check below: if the live file were already near its compact size, a plain copy
  // of it would pass too.
  ASSERT_GT(std::filesystem::file_size(folder_.path()), 5 * compactSize);

  const std::string destination = folder_.path("copy.vaskmere");
  const LibrarySnapshot snapshot = db_->recoverySnapshot(urlOf(destination));
  // A tenth of slack is allowed: a compact size of 400000 bytes accepts a snapshot of up to
  // 440000.
  EXPECT_LE(std::filesystem::file_size(destination), compactSize + compactSize / 10);
  // The fingerprint is taken from the large live file, so dropping the garbage must not change it.
  EXPECT_EQ(snapshot.fingerprint, LibraryRecoveryValidator::fingerprint(urlOf(folder_.path())));
  const ValidatedLibrary validated = LibraryRecoveryValidator::validate(urlOf(destination));
  EXPECT_EQ(validated.noteCount, 2);
  NoteDatabase copy(destination);
  EXPECT_EQ(copy.loadNotes(), db_->loadNotes());
  EXPECT_EQ(copy.log(-1), db_->log(-1));
}

}  // namespace
}  // namespace pallimer

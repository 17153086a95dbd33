/*
 * Exercises how a NoteStore keeps error messages in slots keyed by ErrorOwner, and what follows
 * from setting one. The tests set and clear slots directly, or go through report, which turns an
 * exception and a context text into a slot's message. They then read the outcome from lastError,
 * from the events in the harness's sink and from the recovery issue the store publishes. Each
 * store is built on a new Harness, so neither slots nor events carry over between cases.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "app/library_backup/library_validation_failure.h"
#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;

const document::Uuid kFirstNote(document::Uuid::Bytes{1});
const document::Uuid kSecondNote(document::Uuid::Bytes{2});

TEST(NoteStoreErrorSlots, ClearingASlotUncoversTheNewestRemainingMessage) {
  Harness harness;
  NoteStore store(harness.environment(), std::nullopt, false);
  store.setError("content", ErrorOwner::content());
  store.setError("archive", ErrorOwner::archiveRead());
  store.clearError(ErrorOwner::archiveRead());
  EXPECT_EQ(store.lastError(), "content");
  store.clearError(ErrorOwner::content());
  EXPECT_EQ(store.lastError(), std::nullopt);

  // Two messages from one owner share a slot: "second" replaces "first", and the order still lists
  // content once.
  store.setError("first", ErrorOwner::content());
  store.setError("second", ErrorOwner::content());
  EXPECT_EQ(store.errorSlots().order(), std::vector<ErrorOwner>{ErrorOwner::content()});
  EXPECT_EQ(store.lastError(), "second");

  // One clear removes "again" and does not bring back "second", because the slot never held more
  // than its latest message. What remains is the message of the other owner.
  store.setError("commits", ErrorOwner::commitsRead());
  store.setError("again", ErrorOwner::content());
  store.clearError(ErrorOwner::content());
  EXPECT_EQ(store.lastError(), "commits");

  store.clearError(ErrorOwner::startup());  // not set: nothing changes
  EXPECT_EQ(store.errorSlots().order(), std::vector<ErrorOwner>{ErrorOwner::commitsRead()});
  EXPECT_EQ(store.lastError(), "commits");
}

TEST(NoteStoreErrorSlots, LifecycleSlotsOfTwoNotesCoexist) {
  Harness harness;
  NoteStore store(harness.environment(), std::nullopt, false);
  // The note id is part of the owner. If slots were told apart by kind alone, "two" would replace
  // "one" and the clear would leave no message at all.
  store.setError("one", ErrorOwner::lifecycle(kFirstNote));
  store.setError("two", ErrorOwner::lifecycle(kSecondNote));
  store.clearError(ErrorOwner::lifecycle(kSecondNote));
  EXPECT_EQ(store.lastError(), "one");
}

TEST(NoteStoreErrorSlots, EachSlotRecordsItsOwnErrorCode) {
  struct Case {
    ErrorOwner owner;
    std::optional<AnalyticsError> argument;
    std::optional<AnalyticsError> recorded;
  };
  // Only the lifecycle rows record the code they are given, or nothing when none is given. The
  // other owners settle it themselves: content is handed storeRestoreFailed and still records
  // storeSaveFailed, and commitsRead is handed storeSaveFailed and records nothing.
  const Case cases[] = {
      {ErrorOwner::lifecycle(kFirstNote), AnalyticsError::storeArchiveFailed, AnalyticsError::storeArchiveFailed},
      {ErrorOwner::lifecycle(kFirstNote), std::nullopt, std::nullopt},
      {ErrorOwner::content(), AnalyticsError::storeRestoreFailed, AnalyticsError::storeSaveFailed},
      {ErrorOwner::archiveRead(), std::nullopt, AnalyticsError::archiveLoadFailed},
      {ErrorOwner::archiveFallback(), std::nullopt, AnalyticsError::archiveLoadFailed},
      {ErrorOwner::commitsRead(), AnalyticsError::storeSaveFailed, std::nullopt},
      {ErrorOwner::historyRead(kFirstNote), std::nullopt, std::nullopt},
      {ErrorOwner::historyRestore(kFirstNote), std::nullopt, std::nullopt},
      {ErrorOwner::startup(), std::nullopt, AnalyticsError::storeStartupFailed},
      {ErrorOwner::termination(), std::nullopt, AnalyticsError::storeQuitFlushFailed},
  };
  for (const Case& c : cases) {
    Harness harness;
    NoteStore store(harness.environment(), std::nullopt, false);
    store.setError("message", c.owner, c.argument);
    // The whole event list is compared, so a row without a code demands that no event is sent, and
    // a row with one demands exactly one event.
    const std::vector<AnalyticsEvent> expected =
        c.recorded ? std::vector{AnalyticsEvent::error(*c.recorded)} : std::vector<AnalyticsEvent>{};
    EXPECT_EQ(harness.sink->events, expected) << static_cast<int>(c.owner.kind());
  }
}

TEST(NoteStoreErrorSlots, ReportHandsOnlyLibraryFileFailuresToRecovery) {
  const auto corruption =
      std::make_exception_ptr(LibraryValidationFailure(LibraryFailureDiagnosis::corruption(LibraryCorruption::schema)));
  const auto plain = std::make_exception_ptr(std::runtime_error("disk said no"));
  struct Case {
    std::exception_ptr error;
    ErrorOwner owner;
    bool recorded;
  };
  // The same plain exception appears under two owners: under content it only sets the message,
  // under termination it publishes an issue as well. The corruption failure publishes one under
  // content too.
  const Case cases[] = {
      {corruption, ErrorOwner::content(), true},
      {plain, ErrorOwner::content(), false},
      {plain, ErrorOwner::termination(), true},
  };
  for (const Case& c : cases) {
    Harness harness;
    harness.fake.gate.close();  // the open never finishes: only the report can publish an issue
    const QUrl url = QUrl::fromLocalFile(QDir::temp().filePath("pallimer-report/notes.vaskmere"));
    NoteStore store(harness.environment(), url, false);
    store.report(c.error, "Could not save", c.owner);
    EXPECT_EQ(store.recovery().libraryRecoveryIssue().has_value(), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(store.recovery().libraryRecoveryIssue()->databaseURL, url);
    }
    EXPECT_TRUE(store.lastError()->starts_with("Could not save: "));
    EXPECT_FALSE(store.lastError()->starts_with("Pallimer"));
  }
}

TEST(NoteStoreErrorSlots, ReportWithoutALibraryFileStillSetsTheSlot) {
  Harness harness;
  // Without a library URL there is no file to recover. Even termination, which publishes an issue
  // for a plain error when the store has a URL, only sets its slot here.
  NoteStore store(harness.environment(), std::nullopt, false);
  store.report(std::make_exception_ptr(std::runtime_error("gone")), "Could not save edits before leaving the app",
                 ErrorOwner::termination());
  EXPECT_FALSE(store.recovery().libraryRecoveryIssue());
  EXPECT_EQ(store.lastError(), "Could not save edits before leaving the app: gone");
}

TEST(NoteStoreLibraryFailure, KeepsTheIncidentForTheSameFileAndReportsCorruptionOnce) {
  Harness harness;
  harness.fake.gate.close();
  const QUrl url = QUrl::fromLocalFile(QDir::temp().filePath("pallimer-incident/notes.vaskmere"));
  NoteStore store(harness.environment(), url, false);
  const auto corruption = std::make_exception_ptr(
      LibraryValidationFailure(LibraryFailureDiagnosis::corruption(LibraryCorruption::storage)));
  store.report(corruption, "Could not save", ErrorOwner::content());
  const auto incident = store.recovery().libraryRecoveryIssue()->id;
  // The second report of the same failure on the same file must find the existing issue: its id
  // stays the same and the libraryRecovery event is not sent again.
  store.report(corruption, "Could not save", ErrorOwner::content());
  EXPECT_EQ(store.recovery().libraryRecoveryIssue()->id, incident);
  EXPECT_EQ(harness.events(AnalyticsEvent::Kind::libraryRecovery), 1);
  EXPECT_FALSE(store.canEditLibrary());
}

}  // namespace
}  // namespace pallimer

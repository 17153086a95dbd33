// Which failures become the published recovery issue, under which incident, and what a refresh of
// the diagnosis does with it.
#include "app/library_backup/library_validation_failure.h"
#include "app/recovery/tests/read_only_library_files.h"
#include "platform/testing/await_blocking.h"
#include "recovery_fixture.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::settle;

// Feeds failures to a store, directly or through its error reporting, and reads back the issue it
// publishes: the id names the incident and the diagnosis says what is wrong. The first two tests
// settle which failures publish an issue and when an incident keeps its id. The refresh test
// starts from a recorded disk-full issue and checks when validating the file may replace that
// diagnosis. The last one follows the notifications an observer receives.
class FailureRecording : public testing::RecoveryFixture {};

// An incident belongs to a file: a second failure of the live file keeps the id and the single
// detected event, while one at another URL gets a new id and a second event. A full disk leaves
// the database ready and sends no corruption event, yet it blocks editing and holds backups just
// as corruption does.
TEST_F(FailureRecording, IncidentsDiagnosesAndReadiness) {
  const QUrl other = QUrl::fromLocalFile("/elsewhere/notes.vaskmere");
  const auto corruption = LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity);
  struct Case {
    const char* name;
    std::vector<std::pair<std::exception_ptr, QUrl>> failures;
    // Compares the id after the last failure with the id after the first, so it is trivially true
    // for cases with one failure.
    bool sameIncidentAsFirst;
    LibraryFailureDiagnosis diagnosis;
    bool ready;
    int detected;
  };
  const Case cases[] = {
      {"one corruption", {{testing::noteIdentityDamage(), liveURL}}, true, corruption, false, 1},
      {"the same file twice", {{testing::noteIdentityDamage(), liveURL}, {testing::noteIdentityDamage(), liveURL}},
       true, corruption, false, 1},
      {"another file", {{testing::noteIdentityDamage(), liveURL}, {testing::noteIdentityDamage(), other}}, false,
       corruption, false, 2},
      {"an operational failure", {{testing::diskFull(), liveURL}}, true,
       LibraryFailureDiagnosis::operational(LibraryOperationalFailure::diskFull), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink outlives each store. Without clearing it, the second case would count 2 detected
    // events instead of 1.
    harness.sink->events.clear();
    auto store = openStore();
    std::optional<document::Uuid> first;
    for (const auto& [error, url] : c.failures) {
      store->recordLibraryFailure(error, url);
      if (!first) first = store->recovery().libraryRecoveryIssue()->id;
    }
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->id == *first, c.sameIncidentAsFirst);
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, c.diagnosis);
    EXPECT_EQ(store->isDatabaseReady(), c.ready);
    EXPECT_FALSE(store->canEditLibrary());
    EXPECT_TRUE(store->backupHold().isHeld());
    EXPECT_EQ(recoveryEvents(LibraryCorruption::noteIdentity, AnalyticsRecoveryOutcome::detected), c.detected);
  }
}

// Both cases report the same disk-full error and both set lastError with their prefix. Only the
// report owned by termination also publishes a recovery issue.
TEST_F(FailureRecording, AFullDiskOnASaveStaysAnErrorAtQuitItIsAnIssue) {
  struct Case {
    const char* prefix;
    ErrorOwner owner;
    bool recorded;
  };
  const Case cases[] = {
      {"Could not save", ErrorOwner::content(), false},
      {"Could not save edits before leaving the app", ErrorOwner::termination(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto store = openStore();
    store->report(testing::diskFull(), c.prefix, c.owner);
    EXPECT_TRUE(store->lastError()->starts_with(c.prefix));
    // An ASSERT, because the lines below dereference the issue.
    ASSERT_EQ(store->recovery().libraryRecoveryIssue().has_value(), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis,
                LibraryFailureDiagnosis::operational(LibraryOperationalFailure::diskFull));
    }
  }
}

// Each case records a full disk first, so a diagnosis other than diskFull proves that the refresh
// validated the file and published its result. A valid file yields unknown, not a cleared issue.
// When a recovery is busy, or the issue was replaced during validation, diskFull has to survive.
TEST_F(FailureRecording, ARefreshRevalidatesTheFileOfTheCurrentIssueOnly) {
  struct Case {
    const char* name;
    bool damaged;
    bool readOnly;  // a valid file this process may not write
    bool busy;
    bool replacedMeanwhile;
    LibraryFailureDiagnosis expected;
  };
  const auto unknown = LibraryFailureDiagnosis::unknown();
  const auto diskFull = LibraryFailureDiagnosis::operational(LibraryOperationalFailure::diskFull);
  const Case cases[] = {
      {"a valid file", false, false, false, false, unknown},
      {"a valid file it may not write", false, true, false, false,
       LibraryFailureDiagnosis::operational(LibraryOperationalFailure::permission)},
      {"a damaged file", true, false, false, false, LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity)},
      {"while a recovery runs", false, false, true, false, diskFull},
      {"replaced while it validated", false, false, false, true, diskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = openStore();
    addNote(*store, "text");
    if (c.damaged) testing::damageBySQL(live);
    // Declared outside the if so that the file stays read-only through the refresh below, not just
    // within the branch.
    std::optional<testing::ReadOnlyLibraryFiles> readOnly;
    if (c.readOnly) readOnly.emplace(std::vector{live.toStdString()});
    store->recordLibraryFailure(testing::diskFull(), liveURL);
    // A copy, since the store's issue may be replaced before the ids are compared.
    const LibraryRecoveryIssue before = *store->recovery().libraryRecoveryIssue();
    store->recovery().setLibraryRecoveryBusy(c.busy);
    // The task is held rather than awaited, so the replacement below falls between the start of
    // the refresh and its end.
    QCoro::Task<void> refresh = store->refreshLibraryDiagnosis();
    if (c.replacedMeanwhile) {
      // Going through another file forces a new incident; recording the live file again on its own
      // would keep the old id. The issue then names the same URL as before under a different id,
      // so a late result cannot be matched by URL alone.
      store->recordLibraryFailure(testing::diskFull(), QUrl::fromLocalFile(live + "-other"));
      store->recordLibraryFailure(testing::diskFull(), liveURL);
    }
    awaitBlocking(std::move(refresh));
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, c.expected);
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->id == before.id, !c.replacedMeanwhile);
    store->recovery().setLibraryRecoveryBusy(false);
    // The store goes before its file is deleted, and the next case then starts with a new library.
    store.reset();
    settle();
    QFile::remove(live);
  }
}

// Three notifications are expected: the current issue on registering, one for the repeated failure
// and one for setting the same issue again. An incident that keeps its id is still announced each
// time.
TEST_F(FailureRecording, AnObserverOfTheIssueGetsTheCurrentOneFirst) {
  auto store = openStore();
  store->recordLibraryFailure(testing::diskFull(), liveURL);
  const document::Uuid incident = store->recovery().libraryRecoveryIssue()->id;
  std::vector<std::optional<document::Uuid>> seen;
  QObject receiver;
  store->recovery().observeLibraryRecoveryIssue(&receiver, [&](const OptionalRecoveryIssue& issue) {
    seen.push_back(issue ? std::optional(issue->id) : std::nullopt);
  });
  store->recordLibraryFailure(testing::diskFull(), liveURL);
  store->recovery().setLibraryRecoveryIssue(*store->recovery().libraryRecoveryIssue());
  EXPECT_EQ(seen, (std::vector<std::optional<document::Uuid>>{incident, incident, incident}));
}

}  // namespace
}  // namespace pallimer

// The model over a real sync controller: the controller runs against a session signed in over the
// fake account service and the scripted coordinator, while the model takes its snapshots from the
// scripted session, which tells of the same account.
#include <gtest/gtest.h>

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/account_settings/tests/model_fixture.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "app/sync_scheduling/testing/signed_in_sync_bench.h"
#include "platform/http/http_error.h"

namespace pallimer::testing {
namespace {

using Status = AccountSessionStatus;
using Kind = AccountSyncPresentation::Kind;
using Coordinator = ScriptedAccountSyncCoordinator;
using Strings = std::vector<std::string>;

// These failures lead to different presentations: a timeout shows as offline, a session failure as
// an error, and an answer of 503 as unavailable. The last one, otherAccount, raises the question
// about this device's notes.
std::exception_ptr offline() { return std::make_exception_ptr(platform::HttpError(platform::HttpError::Kind::timedOut)); }
std::exception_ptr broken() { return std::make_exception_ptr(AccountSessionFailure(AccountSessionFailure::Kind::signedOut)); }
std::exception_ptr paused() { return std::make_exception_ptr(HTTPAccountSyncProvisioningFailure::http(503)); }
std::exception_ptr otherAccount() {
  return std::make_exception_ptr(
      AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision));
}

// Two sessions are in play: the inherited scripted one feeds the model, and the one inside live
// serves the controller. Both have to speak of the same account, so snapshots take their key from
// live.bench.
class SyncPresentationTest : public ModelTest {
 public:
  SyncPresentationTest() {
    // Published before the model observes the session, so the model starts from a signed-in
    // account.
    session->publish(signedIn());
    AccountSettingsModel::Setup setup = liveSetup();
    setup.syncController = live.controller;
    model = std::make_unique<AccountSettingsModel>(setup);
    model->observe(session);
  }
  // The model goes first: its controller runs on this fixture's clock and session.
  ~SyncPresentationTest() override {
    // The base destructor resets the model too, but it runs after live has been destroyed, which
    // would be too late.
    model.reset();
    settle();
  }

  AccountSessionSnapshot signedIn() const { return snapshotOf(Status::signedIn, live.bench.account(), summary()); }
  int activations() const { return live.coordinator->count(Coordinator::Operation::activate); }
  // Lets streamed snapshots arrive, then waits until the controller has no activation running.
  void idle() {
    // A published snapshot may not have reached the controller yet. Without these turns the wait
    // below could end before the activation it is meant to wait for has begun.
    settle();
    ASSERT_TRUE(platform::testing::runUntil([&] { return !live.controller->isActivating(); }));
    settle();
  }
  // One activation that fails with failure, or succeeds without one.
  void sync(std::exception_ptr failure = nullptr) {
    // Without a failure the script is left alone, and the activation succeeds.
    if (failure) live.coordinator->activationFailures = {failure};
    const int before = activations();
    live.controller->syncNow();
    // The count shows that the activation has begun; isActivating alone would also be false before
    // it starts. The comparison is exact, so a second activation makes the wait fail.
    ASSERT_TRUE(platform::testing::runUntil([&] { return activations() == before + 1 && !live.controller->isActivating(); }));
    settle();
  }
  std::vector<std::string> syncErrors() const {
    Strings errors;
    for (const auto& name : events()) {
      // rfind with position 0 matches at the start of the name only, so account errors and
      // ordinary events are left out.
      if (name.rfind("error:sync.", 0) == 0) errors.push_back(name);
    }
    return errors;
  }

  SignedInSyncBench live;
};

struct PresentationCase {
  const char* name;
  // Drives the fixture from a completed sync to the state under test.
  std::function<void(SyncPresentationTest&)> reach;
  Kind kind;
  QString detail;  // empty: the synced date's line
  bool canSyncNow;
};

// Sync now stays on offer after failures, as a retry. It is withheld while the question about the
// notes is open and comes back once that is postponed: the kind is then synced again, but the
// detail still points to the undecided notes.
TEST_F(SyncPresentationTest, PresentationDetailAndSyncNowFollowTheController) {
  const QString postponedText = QStringLiteral("These notes haven\u2019t been added to this account. Choose Sync now to decide.");
  const PresentationCase cases[] = {
      {"synced", [](auto&) {}, Kind::synced, {}, true},
      {"offline", [](auto& t) { t.sync(offline()); }, Kind::offline,
       QStringLiteral("Your notes are saved on this device. Sync will retry automatically."), true},
      {"failed", [](auto& t) { t.sync(broken()); }, Kind::error,
       QStringLiteral("Could not sync. Your notes stay on this device. Try again."), true},
      {"paused and failed", [](auto& t) { t.sync(paused()); }, Kind::unavailable,
       QStringLiteral("Sync is temporarily unavailable. Your notes stay on this device."), true},
      {"decision needed", [](auto& t) { t.sync(otherAccount()); }, Kind::notStarted,
       QStringLiteral("Choose whether to add this device\u2019s notes or keep them separate."), false},
      {"decision postponed", [](auto& t) { t.sync(otherAccount()); t.model->postponeOtherAccountNotes(); t.settle(); },
       Kind::synced, postponedText, true},
      {"signed out after a sync", [](auto& t) { t.session->publish(AccountSessionSnapshot::signedOut()); t.idle(); },
       Kind::notStarted, QStringLiteral("Sync has not started."), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session->publish(signedIn());
    settle();
    // Each row starts from a successful sync, so what the checks see comes from reach.
    sync();
    c.reach(*this);
    EXPECT_EQ(model->syncPresentation().kind, c.kind);
    // The synced line goes on with a date that varies from run to run, so only its beginning is
    // compared.
    if (c.detail.isEmpty()) {
      EXPECT_TRUE(model->syncDetail().startsWith(QStringLiteral("Last synced "))) << model->syncDetail().toStdString();
    } else {
      EXPECT_EQ(model->syncDetail(), c.detail);
    }
    EXPECT_EQ(model->canSyncNow(), c.canSyncNow);
    // Back to a clean start for the next row.
    session->publish(AccountSessionSnapshot::signedOut());
    idle();
  }
}

TEST_F(SyncPresentationTest, ARunningActivationShowsSyncingAndOffersNoSync) {
  // A failure is already in place, so the syncing kind has to win over the error.
  sync(broken());
  // The hold is set before syncNow, so the activation stops midway and can be looked at while it
  // runs.
  live.coordinator->holdNext(Coordinator::Operation::activate);
  live.coordinator->activationFailures = {broken()};
  live.controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->isHolding(); }));
  EXPECT_EQ(model->syncPresentation().kind, Kind::syncing) << "activation is tested before the failure";
  EXPECT_EQ(model->syncDetail(), QStringLiteral("Updating your notes."));
  EXPECT_FALSE(model->canSyncNow());
  live.coordinator->release();
  idle();
}

// The slot keeps its error while an activation runs, so failing again with the same error is no
// news. Going offline empties it, and a different error replaces it directly, with a report of its
// own.
TEST_F(SyncPresentationTest, TheSyncErrorIsReportedWhenItBecomesCurrent) {
  sync(broken());
  // Failed, running, failed again: one report.
  live.coordinator->holdNext(Coordinator::Operation::activate);
  live.coordinator->activationFailures = {broken()};
  live.controller->syncNow();
  ASSERT_TRUE(platform::testing::runUntil([&] { return live.coordinator->isHolding(); }));
  live.coordinator->release();
  idle();
  EXPECT_EQ(syncErrors(), Strings{"error:sync.error"});
  // Offline in between empties the slot: reported again.
  sync(offline());
  sync(broken());
  EXPECT_EQ(syncErrors(), (Strings{"error:sync.error", "error:sync.error"}));
  // There is no empty slot in between here: the new error code alone makes it a new report.
  sync(paused());
  EXPECT_EQ(syncErrors(), (Strings{"error:sync.error", "error:sync.error", "error:sync.unavailable"}));
}

TEST_F(SyncPresentationTest, ARepeatedSnapshotRefreshesNothing) {
  session->publish(signedIn());
  idle();
  // Taken once the controller is idle, so activations caused by the first snapshots are not
  // counted against the repeat.
  const int before = activations();
  session->publish(signedIn());
  idle();
  EXPECT_EQ(activations(), before);
  EXPECT_EQ(session->count(Op::profile), 0);
}

// Restoring is not the end of a session: the controller keeps its activation, and the coordinator
// is not asked to retain the local notes as it would be after one.
TEST_F(SyncPresentationTest, ARestoringSessionLeavesTheControllerAlone) {
  sync();
  const int before = activations();
  session->publish(snapshotOf(Status::restoring, live.bench.account(), summary()));
  idle();
  EXPECT_EQ(activations(), before);
  EXPECT_TRUE(live.controller->activation().has_value());
  EXPECT_EQ(live.coordinator->count(Coordinator::Operation::retainLocalNotesAfterSession), 0);
}

TEST_F(SyncPresentationTest, AnAppliedProfileRefreshesTheController) {
  // The profile names the bench's own user, so it belongs to the signed-in account, and its two
  // devices differ from the one in the snapshot's summary.
  session->profiles = {profileOf(live.bench.account().userID.c_str(), 2)};
  const int before = activations();
  platform::testing::awaitBlocking(model->refreshProfile());
  idle();
  EXPECT_EQ(activations(), before + 1);
}

// Postponing with no question open must neither record a decision nor answer a question that comes
// later, so the second call, made after the question arose, is the one that records the event.
TEST_F(SyncPresentationTest, PostponingWithoutAQuestionRecordsNothing) {
  sync();
  model->postponeOtherAccountNotes();
  sync(otherAccount());
  // The test for an empty list comes first because back() must not be called on an empty vector.
  EXPECT_TRUE(events().empty() || events().back() != "Account.otherNotesDecision");
  model->postponeOtherAccountNotes();
  EXPECT_EQ(events().back(), "Account.otherNotesDecision");
  EXPECT_TRUE(live.controller->isOtherAccountDecisionPostponed());
}

struct BusyCase {
  const char* name;
  std::function<void(SyncPresentationTest&)> reach;
};

TEST_F(SyncPresentationTest, NoSyncIsOfferedWhileTheAccountIsBusy) {
  const BusyCase cases[] = {
      {"checking", [](auto& t) { t.model->awaitInitialRestore(); }},
      {"restoring", [](auto& t) { t.session->publish(snapshotOf(Status::restoring, t.live.bench.account(), summary())); }},
      {"deleting", [](auto& t) {
         // The held request keeps the deletion unfinished while the checks run. The task is
         // started and not awaited, since waiting for it here would block.
         t.session->holdNext(Op::deleteAccount);
         (void)ModelTest::start(t.model->confirmDeleteAccount());
       }},
  };
  sync();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also confirms that the previous row's cleanup brought the model back to idle.
    ASSERT_TRUE(model->canSyncNow());
    c.reach(*this);
    settle();
    EXPECT_FALSE(model->canSyncNow());
    EXPECT_TRUE(model->isWorking());
    // Back to signed in and idle.
    session->release(Op::deleteAccount);
    session->publish(signedIn());
    // The "checking" row leaves the initial check pending, and a signed-in snapshot does not stand
    // in for the restore that ends it.
    if (model->initialCheck() == InitialCheck::checking) platform::testing::awaitBlocking(model->restore(QDateTime::currentDateTimeUtc()));
    idle();
  }
}

using SyncPresentationWithoutControllerTest = ModelTest;

// With no controller to follow, the model shows the presentation given in its setup, or not
// started when none is given, and offers no sync.
TEST_F(SyncPresentationWithoutControllerTest, ShowsTheInitialPresentationOrNotStarted) {
  makeWithoutServices();
  EXPECT_EQ(model->syncPresentation(), AccountSyncPresentation::notStarted());
  EXPECT_EQ(model->syncDetail(), QStringLiteral("Sync has not started."));
  EXPECT_FALSE(model->canSyncNow());
  AccountSettingsModel::Setup setup = plainSetup();
  setup.initialSyncPresentation = AccountSyncPresentation::offline();
  AccountSettingsModel given(setup);
  EXPECT_EQ(given.syncPresentation(), AccountSyncPresentation::offline());
}

}  // namespace
}  // namespace pallimer::testing

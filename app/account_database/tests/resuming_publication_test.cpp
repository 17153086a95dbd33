// Resuming an interrupted first publication, through activate, over a real registry and a real note
// store with a scripted transport and provisioning: each row gives the registry the interrupted run
// left, the service's answers and the reconciliation, and checks the outcome, the record afterwards,
// the file the store shows against the one the registry names, and that the resume itself never
// pushed nor completed a reservation.
#include <algorithm>
#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "app/account_database/tests/road_bench.h"
#include "platform/async/cancellation.h"

namespace pallimer::testing {
namespace resuming_publication_test {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

const std::string kIntended = "0123456789abcdef0123456789abcdef";
const std::string kSourceNote = noteID(2).upperText();

std::string coordinatorText(Failure::Kind kind) { return Failure(kind).what(); }

RemoteStatus statusOf(RemotePhase phase, std::optional<AccountRoute> route) {
  return RemoteStatus{phase, std::move(route), std::nullopt, 3};
}

AccountBootstrapState pending(bool reserved, std::string source = "notes.vaskmere") {
  return AccountBootstrapState{kIntended, std::move(source),
                               reserved ? std::optional<std::string>("reservation-1") : std::nullopt, 7};
}

// The registry as an interrupted first publication leaves it before the switch: the account's
// record with its pending publication, the anonymous library live.
std::function<void(RoadBench&)> interrupted(AccountBootstrapState bootstrap) {
  return [bootstrap](RoadBench& bench) {
    awaitBlocking(bench.registry->ensureAccount(kAlice, std::nullopt));
    awaitBlocking(bench.registry->setBootstrap(bootstrap, kAlice));
  };
}

// The registry as a run that finished its switch leaves it: the account active on a staging copy,
// the anonymous library retired, the pending publication not yet cleared.
std::function<void(RoadBench&)> switched(std::optional<AccountRoute> route) {
  return [route](RoadBench& bench) {
    awaitBlocking(bench.registry->ensureAccount(kAlice, route));
    const QUrl staging = awaitBlocking(bench.registry->createStagingURL());
    makeLibrary(staging, {kSourceNote});
    const std::optional<AccountKey> key = kAlice;
    const std::optional<QUrl> candidate = staging;
    const std::optional<std::string> commit = kIntended;
    const AccountSwitchJournal journal = awaitBlocking(bench.registry->beginSwitch(key, candidate, commit, false, true));
    awaitBlocking(bench.registry->finishSwitch(journal));
    awaitBlocking(bench.registry->setBootstrap(pending(true), kAlice));
  };
}

enum class Shows { source, staging };
enum class Bootstrap { kept, cleared };
enum class Head { unchecked, intended, none };

struct ResumeCase {
  std::string name;
  std::function<void(RoadBench&)> arrange;  // before the store opens
  std::vector<RemoteStatus> statuses = {};
  PushReconciliation reconciliation = PushReconciliation::published;
  std::function<void(RoadBench&)> arm = [](RoadBench&) {};  // once the store is open
  std::optional<std::string> error = std::nullopt;  // none: the activation succeeds
  std::vector<std::string> provisioning = {};
  Shows shows = Shows::source;
  Bootstrap bootstrap = Bootstrap::kept;
  Head head = Head::unchecked;
  // The new publication's push where the service forgot the old one, or the synchronization's
  // push of an activated account database; never one of the interrupted publication's commit.
  int pushes = 0;
  bool stagingKept = false;  // a staging copy the record still names stays
};

const std::vector<std::string> kPublishedAgain = {"status", "reserveBootstrap", "status", "completeBootstrap"};

std::vector<ResumeCase> resumeCases() {
  const std::string inProgress = coordinatorText(Failure::Kind::bootstrapInProgress);
  const std::string invalidRoute = coordinatorText(Failure::Kind::invalidRoute);
  const std::string unpublished = coordinatorText(Failure::Kind::unpublishedBootstrap);
  const std::string claimed = coordinatorText(Failure::Kind::anonymousSourceClaimed);
  const std::string writeRefused = "injected: registry write";
  const RemoteStatus uninitialized = statusOf(RemotePhase::uninitialized, std::nullopt);
  const RemoteStatus initializing = statusOf(RemotePhase::initializing, kRoute);
  const RemoteStatus readyHere = statusOf(RemotePhase::ready, kRoute);
  const AccountRoute bobs{kBob, "route-bob", 3};
  const AccountRoute elsewhere{AccountKey{"other-environment", "alice"}, "route-alice", 3};
  const auto unpublishedBy = [&](std::string name, PushReconciliation answer) {
    return ResumeCase{.name = std::move(name),
                      .arrange = interrupted(pending(true)),
                      .statuses = {readyHere},
                      .reconciliation = answer,
                      .error = unpublished,
                      .provisioning = {"status"}};
  };
  return {
      {.name = "no reservation, the service forgot it: published again",
       .arrange = interrupted(pending(false)),
       .statuses = {uninitialized, initializing},
       .provisioning = kPublishedAgain,
       .shows = Shows::staging,
       .bootstrap = Bootstrap::cleared,
       .pushes = 1},
      {.name = "reservation recorded, the service forgot it: published again",
       .arrange = interrupted(pending(true)),
       .statuses = {uninitialized, initializing},
       .provisioning = kPublishedAgain,
       .shows = Shows::staging,
       .bootstrap = Bootstrap::cleared,
       .pushes = 1},
      {.name = "no reservation, initializing",
       .arrange = interrupted(pending(false)),
       .statuses = {initializing},
       .error = inProgress,
       .provisioning = {"status"}},
      {.name = "reservation recorded, initializing",
       .arrange = interrupted(pending(true)),
       .statuses = {initializing},
       .error = inProgress,
       .provisioning = {"status"}},
      {.name = "ready without a route",
       .arrange = interrupted(pending(true)),
       .statuses = {statusOf(RemotePhase::ready, std::nullopt)},
       .error = invalidRoute,
       .provisioning = {"status"}},
      {.name = "ready with another user's route",
       .arrange = interrupted(pending(true)),
       .statuses = {statusOf(RemotePhase::ready, bobs)},
       .error = invalidRoute,
       .provisioning = {"status"}},
      {.name = "ready with another environment's route",
       .arrange = interrupted(pending(true)),
       .statuses = {statusOf(RemotePhase::ready, elsewhere)},
       .error = invalidRoute,
       .provisioning = {"status"}},
      // The resolved route finds no file for the account and asks the service again.
      {.name = "no reservation, ready: the account's remote database activated",
       .arrange = interrupted(pending(false)),
       .statuses = {readyHere},
       .provisioning = {"status", "status"},
       .shows = Shows::staging,
       .bootstrap = Bootstrap::cleared,
       .pushes = 1},
      {.name = "reservation recorded, ready, published",
       .arrange = interrupted(pending(true)),
       .statuses = {readyHere},
       .provisioning = {"status"},
       .shows = Shows::staging,
       .bootstrap = Bootstrap::cleared,
       .head = Head::intended},
      {.name = "reservation recorded, ready, published and advanced",
       .arrange = interrupted(pending(true)),
       .statuses = {readyHere},
       .reconciliation = PushReconciliation::publishedAndAdvanced,
       .provisioning = {"status"},
       .shows = Shows::staging,
       .bootstrap = Bootstrap::cleared,
       .head = Head::none},
      unpublishedBy("remote behind", PushReconciliation::remoteBehind),
      unpublishedBy("diverged", PushReconciliation::diverged),
      unpublishedBy("remote unavailable", PushReconciliation::remoteUnavailable),
      {.name = "already switched, the record has its route",
       .arrange = switched(kRoute),
       .shows = Shows::staging,
       .bootstrap = Bootstrap::cleared,
       .pushes = 1},
      {.name = "already switched, the record has no route: the source is not live",
       .arrange = switched(std::nullopt),
       .error = claimed,
       .shows = Shows::staging},
      {.name = "the live library is not the publication's source",
       .arrange = interrupted(pending(true, "AccountSync/staging/elsewhere.vaskmere")),
       .error = claimed},
      {.name = "another switch is pending when the resume begins its own",
       .arrange = interrupted(pending(true)),
       .statuses = {readyHere},
       .arm =
           [](RoadBench& bench) {
             bench.at(CoordinatorStep::resumeMerged, [&bench] {
               const std::optional<AccountKey> key = kAlice;
               awaitBlocking(bench.registry->beginSwitch(key, std::nullopt, std::nullopt, false, false));
             });
           },
       .error = AccountRegistryFailure(AccountRegistryFailure::Kind::switchInProgress).what(),
       .provisioning = {"status"}},
      {.name = "the reopen on staging fails: the switch is reverted",
       .arrange = interrupted(pending(true)),
       .statuses = {readyHere},
       .arm = [](RoadBench& bench) { bench.lifecycle.failNext("reopen", std::make_exception_ptr(std::runtime_error("injected: reopen"))); },
       .error = "injected: reopen",
       .provisioning = {"status"},
       .stagingKept = true},
      // Once the registry names staging and the store shows it, a late failure keeps both there.
      {.name = "the local state is not written after the switch",
       .arrange = interrupted(pending(true)),
       .statuses = {readyHere},
       .arm = [](RoadBench& bench) { bench.at(CoordinatorStep::resumeActivationFormed, [&bench] { bench.failsNextWrite = true; }); },
       .error = writeRefused,
       .provisioning = {"status"},
       .shows = Shows::staging},
      {.name = "the remote head is not written after the switch",
       .arrange = interrupted(pending(true)),
       .statuses = {readyHere},
       .arm = [](RoadBench& bench) { bench.at(CoordinatorStep::resumeFinalCancellationChecked, [&bench] { bench.failsNextWrite = true; }); },
       .error = writeRefused,
       .provisioning = {"status"},
       .shows = Shows::staging,
       .bootstrap = Bootstrap::cleared},
  };
}

std::optional<std::string> activationError(RoadBench& bench, platform::CancellationToken token = {}) {
  try {
    awaitBlocking(bench.coordinator.activate(aliceSession(), token));
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
  return std::nullopt;
}

// The store shows the file the registry names; staging or the anonymous source as the row says.
void expectShows(RoadBench& bench, Shows shows, bool stagingKept = false) {
  const QUrl named = awaitBlocking(bench.registry->activeDatabaseURL());
  EXPECT_EQ(bench.store->databaseURL(), std::optional<QUrl>(named));
  const bool inStaging = pathOf(named).starts_with(bench.library.toStdString() + "/AccountSync/staging/");
  EXPECT_EQ(inStaging, shows == Shows::staging);
  if (shows == Shows::source) {
    EXPECT_EQ(bench.stagingFolders(), stagingKept ? 1 : 0);
  }
}

class ResumingPublicationTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumingPublicationTest, TheRegistryAndServiceDecideAndTheResumeNeverPublishes) {
  const ResumeCase& c = GetParam();
  RoadBench bench;
  makeLibrary(QUrl::fromLocalFile(bench.library + "/notes.vaskmere"), {kSourceNote});
  c.arrange(bench);
  if (!c.statuses.empty()) bench.provisioning->statuses = {c.statuses.begin(), c.statuses.end()};
  bench.provisioning->reservation =
      BootstrapReservation{"reservation-2", platform::SecretText("secret"), fromSecondsSinceRecordEpoch(2e9), 3};
  bench.provisioning->completion = statusOf(RemotePhase::ready, kRoute);
  bench.transport->reconciliation = c.reconciliation;
  bench.openStore();
  c.arm(bench);
  const std::optional<AccountBootstrapState> before = bench.aliceRecord()->bootstrap;

  EXPECT_EQ(activationError(bench), c.error);

  EXPECT_FALSE(bench.coordinator.operationInProgress());
  EXPECT_EQ(bench.provisioning->operations(), c.provisioning);
  EXPECT_EQ(bench.transport->count("push"), c.pushes);
  for (const ScriptedAccountSyncing::Call& call : bench.transport->calls) {
    if (call.operation == "install") {
      EXPECT_NE(call.reservationID, std::optional<std::string>("reservation-1"));
    }
    if (call.operation == "reconcilePush") {
      EXPECT_EQ(call.commit, kIntended);
    }
    if (call.operation == "push") {
      EXPECT_NE(call.commit, kIntended);
    }
  }
  expectShows(bench, c.shows, c.stagingKept);
  const AccountRecord record = bench.aliceRecord().value();
  EXPECT_EQ(record.bootstrap, c.bootstrap == Bootstrap::kept ? before : std::nullopt);
  if (c.head != Head::unchecked) {
    EXPECT_EQ(record.remoteHead, c.head == Head::intended ? std::optional(kIntended) : std::nullopt);
    EXPECT_EQ(record.localState, AccountLocalState::dirtyUnsynced);
    EXPECT_EQ(record.route, kRoute);
  }
  // Whatever the road, the notes of the published library stay in the library shown.
  const std::vector<Vaskmere::Row> rows = noteRows(*bench.store->databaseURL());
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Vaskmere::Row& row) { return row.at(0) == kSourceNote; }));
}

INSTANTIATE_TEST_SUITE_P(Rows, ResumingPublicationTest, ::testing::ValuesIn(resumeCases()),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                           std::string name;
                           for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// A late failure after the switch leaves the pending publication in the record: the next
// activation takes the road of the switch already made and stays on the same file, without asking
// the service or publishing.
TEST(ResumingPublicationRecoveryTest, ALateFailureLeadsTheNextActivationToTheSwitchAlreadyMade) {
  RoadBench bench;
  makeLibrary(QUrl::fromLocalFile(bench.library + "/notes.vaskmere"), {kSourceNote});
  interrupted(pending(true))(bench);
  bench.provisioning->statuses = {statusOf(RemotePhase::ready, kRoute)};
  bench.openStore();
  bench.at(CoordinatorStep::resumeActivationFormed, [&bench] { bench.failsNextWrite = true; });
  ASSERT_TRUE(activationError(bench));
  const std::optional<QUrl> staging = bench.store->databaseURL();

  EXPECT_EQ(activationError(bench), std::nullopt);
  EXPECT_EQ(bench.store->databaseURL(), staging);
  EXPECT_EQ(bench.aliceRecord()->bootstrap, std::nullopt);
  EXPECT_EQ(bench.provisioning->operations(), std::vector<std::string>{"status"});
  for (const ScriptedAccountSyncing::Call& call : bench.transport->calls) {
    if (call.operation == "push") {
      EXPECT_NE(call.commit, kIntended);
    }
  }
}

// A cancellation before the switch finishes abandons the journal: the live library is open again,
// the staging copy gone, and the pending publication kept for the next activation.
TEST(ResumingPublicationRecoveryTest, ACancellationBeforeTheSwitchAbandonsIt) {
  RoadBench bench;
  makeLibrary(QUrl::fromLocalFile(bench.library + "/notes.vaskmere"), {kSourceNote});
  interrupted(pending(true))(bench);
  bench.provisioning->statuses = {statusOf(RemotePhase::ready, kRoute)};
  bench.openStore();
  platform::CancellationSource cancellation;
  bench.at(CoordinatorStep::resumeFinalBound, [&cancellation] { cancellation.cancel(); });

  EXPECT_EQ(activationError(bench, cancellation.token()), std::string(platform::CancelledError().what()));
  const AccountRegistrySnapshot snapshot = awaitBlocking(bench.registry->load());
  EXPECT_EQ(snapshot.pendingSwitch, std::nullopt);
  EXPECT_EQ(snapshot.activeAccount, std::nullopt);
  expectShows(bench, Shows::source);
  EXPECT_TRUE(bench.aliceRecord()->bootstrap);
  EXPECT_EQ(bench.transport->operations().back(), "drainAndInvalidate");
}

}  // namespace
}  // namespace resuming_publication_test
}  // namespace pallimer::testing

// Which road an activation takes, over a real registry and a real note store (through a recording
// lifecycle), with a scripted transport and provisioning: each row checks the provisioning log,
// the transport calls, what the registry holds afterwards and the file the store shows.
#include <filesystem>
#include <fstream>
#include <functional>

#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_database/tests/road_bench.h"
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/note_database/tests/library_fixture.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace activation_roads_test {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

// The road a row takes, and so what it checks. A refusal writes nothing and calls nothing beyond
// what its row lists; the roads run their flows to the end, against a service that grants a
// reservation and completes it.
enum class Road { refused, reused, cloned, published };

// One row: the state before the activation, the session, and what must be seen afterwards. The log
// in provisioning is compared whole. The list in transport is compared as a prefix, except on the
// refused road, where it must be the full list of calls.
struct RoadCase {
  std::string name;
  std::function<void(RoadBench&)> arrange;  // the registry and files before the store opens; statuses
  std::int64_t expiresIn;
  Road road;
  // Set for the refused rows and compared on that road alone. On the other roads a refusal leaves
  // the activation empty, which their own checks then catch.
  std::optional<Failure::Kind> refusal;
  std::vector<std::string> provisioning;  // the whole log
  std::vector<std::string> transport;     // the calls before the road's flow took over
  // True compares the registry's bytes before and after. False checks just the route in Alice's
  // record, so it does not claim that something was written; some refused rows use it this way.
  bool registryUntouched;
  // The route the record holds afterwards, and the one the transport was installed with.
  std::optional<AccountRoute> route;
  bool fromRemote = false;  // a clone of the remote, not of the file on this device
};

// The min keeps resize from padding a short list with empty strings. With count 2, {"install",
// "bind", "clone"} becomes {"install", "bind"}, while {"install"} stays as it is and so fails the
// comparison by its length.
std::vector<std::string> firstOf(std::vector<std::string> calls, std::size_t count) {
  calls.resize(std::min(count, calls.size()));
  return calls;
}

TEST(ActivationRoadsTest, EachRegistryAndRemoteStateTakesItsRoad) {
  // These two differ from kRoute in one field each, and the rows treat them differently: another
  // catalog generation is accepted and replaces the registered route, another route id is refused
  // as an unavailable remote.
  AccountRoute nextGeneration = kRoute;
  nextGeneration.catalogGeneration = 4;
  AccountRoute otherID = kRoute;
  otherID.routeID = "route-other";
  // The answer is captured by value, because the returned function runs later, from the table,
  // when this call's parameter is gone.
  const auto status = [](RemoteStatus answer) {
    return [answer](RoadBench& bench) { bench.provisioning->statuses = {answer}; };
  };
  // Runs first, then second, on the same bench. Here first arranges the registry and second
  // scripts the service, so neither undoes the other.
  const auto both = [](std::function<void(RoadBench&)> first, std::function<void(RoadBench&)> second) {
    return [first, second](RoadBench& bench) {
      first(bench);
      second(bench);
    };
  };
  // With the file there and no import needed, the rows below expect an empty provisioning log. A
  // missing file or a needed import makes the activation ask the service for its status first.
  const auto activeWithFile = [](RoadBench& bench) { bench.makeActive(kAlice, kRoute); };
  const auto needsImport = [](RoadBench& bench) { bench.makeActive(kAlice, kRoute, true); };
  const auto inactiveWithFile = [](RoadBench& bench) { bench.enroll(kAlice, kRoute, true); };
  const auto fileMissing = [](RoadBench& bench) { bench.enroll(kAlice, kRoute, false); };
  // Scripts a whole publication. The first status is the default one, which leads to a
  // reservation; the second, asked after reserving, says initializing and names the route. The
  // same phase as the first answer refuses the activation in the "initializing" row.
  const auto publishes = [](RoadBench& bench) {
    bench.provisioning->statuses = {RemoteStatus{}, RemoteStatus{RemotePhase::initializing, kRoute, std::nullopt, 3}};
    bench.provisioning->reservation =
        BootstrapReservation{"reservation-1", platform::SecretText("secret"), fromSecondsSinceRecordEpoch(2e9), 3};
    bench.provisioning->completion = ready(kRoute);
  };
  // The two status entries here consume the two scripted statuses in order, one before the
  // reservation and one between it and the completion.
  const std::vector<std::string> published = {"status", "reserveBootstrap", "status", "completeBootstrap"};
  const std::vector<RoadCase> cases = {
      {"expiresIn 0", activeWithFile, 0, Road::refused, Failure::Kind::sessionAccountMismatch, {}, {}, true, kRoute},
      {"another account active",
       [](RoadBench& bench) {
         // Alice's own record and file are in place, so it is the other active account that causes
         // the refusal and not something missing on her side.
         bench.enroll(kAlice, kRoute, true);
         bench.makeActive(kBob, AccountRoute{kBob, "route-bob", 1});
       },
       3600, Road::refused, Failure::Kind::otherAccountRequiresDecision, {}, {}, true, kRoute},
      // The pending publication's own road decides, not the route: its source is no longer live.
      {"a pending bootstrap, with a route and its file",
       [](RoadBench& bench) {
         // Without the bootstrap set next, this is the state of the reused row. Waiting for the
         // write here puts it in the registry before the store opens and the bytes are read for
         // comparison.
         bench.makeActive(kAlice, kRoute);
         awaitBlocking(bench.registry->setBootstrap(AccountBootstrapState{"abcd1234", "notes.vaskmere", "r-1", 3}, kAlice));
       },
       3600, Road::refused, Failure::Kind::anonymousSourceClaimed, {}, {}, true, kRoute},
      {"initializing", status(RemoteStatus{RemotePhase::initializing, std::nullopt, std::nullopt, 3}), 3600,
       Road::refused, Failure::Kind::bootstrapInProgress, {"status"}, {}, true, std::nullopt},
      {"ready without a route", status(ready(std::nullopt)), 3600, Road::refused, Failure::Kind::unavailableRemote,
       {"status"}, {}, true, std::nullopt},
      {"ready without a route, for a registered route", both(needsImport, status(ready(std::nullopt))), 3600,
       Road::refused, Failure::Kind::unavailableRemote, {"status"}, {}, false, kRoute},
      {"ready with another route id", both(needsImport, status(ready(otherID))), 3600, Road::refused,
       Failure::Kind::unavailableRemote, {"status"}, {}, false, kRoute},
      {"route, file present, account active: reused", activeWithFile, 3600, Road::reused, std::nullopt, {},
       {"install", "bind"}, false, kRoute},
      {"route, file present, account not active: cloned from the file", inactiveWithFile, 3600, Road::cloned,
       std::nullopt, {}, {"install"}, false, kRoute},
      // The activation asks the service, then the resolved route asks again before it clones.
      {"route, file missing: cloned from the remote", both(fileMissing, status(ready(kRoute))), 3600, Road::cloned,
       std::nullopt, {"status", "status"}, {"install"}, false, kRoute, true},
      {"needsImport: cloned from the remote", both(needsImport, status(ready(kRoute))), 3600, Road::cloned,
       std::nullopt, {"status"}, {"install"}, false, kRoute, true},
      {"ready with another catalog generation: the service's route", both(needsImport, status(ready(nextGeneration))),
       3600, Road::cloned, std::nullopt, {"status"}, {"install"}, false, nextGeneration, true},
      {"uninitialized without a record", publishes, 3600, Road::published, std::nullopt, published, {}, false, kRoute},
      {"uninitialized with a route whose file is missing", both(fileMissing, publishes), 3600, Road::published,
       std::nullopt, published, {}, false, kRoute},
      {"uninitialized with a route that needs an import", both(needsImport, publishes), 3600, Road::published,
       std::nullopt, published, {}, false, kRoute},
  };

  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bench per row, so that scripted answers, call logs and the registry of one row cannot
    // reach the next.
    RoadBench bench;
    c.arrange(bench);
    bench.openStore();
    // Both baselines are taken after the store has opened, so a difference found later comes from
    // the activation and not from the opening.
    const std::optional<QUrl> shown = bench.store->databaseURL();
    const std::string registryBefore = bench.registryBytes();

    std::optional<AccountDatabaseActivation> activation;
    std::optional<Failure::Kind> refusal;
    try {
      activation = awaitBlocking(bench.coordinator.activate(aliceSession(c.expiresIn)));
    } catch (const Failure& failure) {
      refusal = failure.kind();
    }

    // Checked after refusals and successes alike: either way the coordinator must be free for the
    // next activation.
    EXPECT_FALSE(bench.coordinator.operationInProgress());
    EXPECT_EQ(bench.provisioning->operations(), c.provisioning);
    const std::vector<std::string> transport = bench.transport->operations();
    EXPECT_EQ(firstOf(transport, c.transport.size()), c.transport);
    // Bounded by both lengths, since the expectation above does not stop the test when fewer calls
    // were recorded. Published rows list no calls here, so their install is checked in the switch
    // below.
    for (std::size_t i = 0; i < std::min(c.transport.size(), bench.transport->calls.size()); ++i) {
      const ScriptedAccountSyncing::Call& call = bench.transport->calls[i];
      // For the row with another catalog generation this shows that the transport was installed
      // with the service's route, not with the one registered before.
      EXPECT_EQ(call.route, c.route) << call.operation;
      if (call.operation == "install") {
        EXPECT_EQ(call.token, "token-alice");
        // An ordinary install carries no reservation; the published road below is where one is
        // expected.
        EXPECT_EQ(call.reservationID, std::nullopt);
      }
      if (call.operation == "bind") {
        EXPECT_EQ(call.database, shown);
      }
    }
    if (c.registryUntouched) {
      EXPECT_EQ(bench.registryBytes(), registryBefore);
    } else {
      // The value() call throws when Alice has no record, so a row that started without one also
      // proves that the road created it.
      EXPECT_EQ(bench.aliceRecord().value().route, c.route);
    }

    switch (c.road) {
      case Road::refused:
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(transport, c.transport);
        EXPECT_EQ(bench.stagingFolders(), 0);
        // A refusal comes before the store is touched: not even the checkpoint that opens the
        // reused and published roads may have run.
        EXPECT_TRUE(bench.lifecycle.calls.empty());
        break;
      case Road::reused:
        // Bound and synchronized in place: no clone, no staging left, the store stays on its file.
        ASSERT_TRUE(activation);
        EXPECT_EQ(activation->databaseURL, shown);
        EXPECT_EQ(activation->route, c.route);
        EXPECT_EQ(std::count(transport.begin(), transport.end(), "clone"), 0);
        EXPECT_EQ(bench.stagingFolders(), 0);
        ASSERT_FALSE(bench.lifecycle.calls.empty());
        EXPECT_EQ(bench.lifecycle.calls.front(), "checkpoint Checkpoint before account activation");
        break;
      // The braces give the variable declared here a scope of its own; without them the jump to
      // the next case label would cross its initialization and not compile.
      case Road::cloned: {
        // The store shows the candidate, made in staging from the file on this device or the remote.
        ASSERT_NO_FATAL_FAILURE(bench.expectSwitchedTo(activation, c.route));
        // Making the candidate from this device's file needs no transport clone, so the count
        // tells the two sources apart: 1 from the remote, 0 from the file.
        const auto clones = std::count(transport.begin(), transport.end(), "clone");
        EXPECT_EQ(clones, c.fromRemote ? 1 : 0);
        for (const ScriptedAccountSyncing::Call& call : bench.transport->calls) {
          if (call.operation == "clone") {
            EXPECT_EQ(call.route, c.route);
          }
        }
        break;
      }
      case Road::published:
        // This device's library, checkpointed, pushed under the reservation and switched to.
        ASSERT_NO_FATAL_FAILURE(bench.expectSwitchedTo(activation, c.route));
        // Asserted rather than expected, because front() on an empty vector is undefined.
        ASSERT_FALSE(bench.lifecycle.calls.empty());
        EXPECT_EQ(bench.lifecycle.calls.front(), "checkpoint Checkpoint before account activation");
        ASSERT_FALSE(bench.transport->calls.empty());
        EXPECT_EQ(bench.transport->calls.front().operation, "install");
        // Ties the install to the reservation that the scripted service granted, so the push runs
        // under it.
        EXPECT_EQ(bench.transport->calls.front().reservationID, "reservation-1");
        EXPECT_EQ(std::count(transport.begin(), transport.end(), "push"), 1);
        break;
    }
    if (c.road == Road::refused || c.road == Road::reused) {
      EXPECT_EQ(bench.store->databaseURL(), shown);
    }
  }
}

TEST(ActivationRoadsTest, ASecondActivationWhileTheFirstIsSuspendedIsRefused) {
  RoadBench bench;
  bench.makeActive(kAlice, kRoute);
  bench.openStore();
  // Armed before the activation starts, so the first one stops inside its install and stays in
  // progress while the second is tried.
  bench.transport->holdNext("install");
  std::optional<AccountDatabaseActivation> first;
  bool finished = false;
  // Named, so that its captures outlive the running task.
  auto activating = [&]() -> QCoro::Task<void> {
    const AccountDatabaseActivation activation = co_await bench.coordinator.activate(aliceSession());
    first = activation;
    finished = true;
  };
  // A QCoro task starts running when it is called, so the activation is already under way here;
  // the loop below runs events until it reaches the held install.
  QCoro::Task<void> running = activating();
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.transport->isHolding(); }));
  EXPECT_TRUE(bench.coordinator.operationInProgress());
  const std::string registryBefore = bench.registryBytes();

  try {
    awaitBlocking(bench.coordinator.activate(aliceSession()));
    ADD_FAILURE() << "the second activation ran";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), Failure::Kind::operationInProgress);
  }
  // Refusing the second activation must not clear the mark that belongs to the first, or a third
  // could start beside it.
  EXPECT_TRUE(bench.coordinator.operationInProgress());
  EXPECT_EQ(bench.registryBytes(), registryBefore);
  // One install in the whole log: the second activation was turned away before it reached the
  // transport.
  EXPECT_EQ(bench.transport->operations(), std::vector<std::string>{"install"});

  bench.transport->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return finished; }));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->route, kRoute);
  EXPECT_EQ(firstOf(bench.transport->operations(), 2), (std::vector<std::string>{"install", "bind"}));
  EXPECT_FALSE(bench.coordinator.operationInProgress());
}

// Both failures run on the same bench, so the second starts from what the first failure and its
// successful retry left behind.
TEST(ActivationRoadsTest, AfterAFailureTheNextActivationProceeds) {
  RoadBench bench;
  bench.makeActive(kAlice, kRoute);
  bench.openStore();
  struct Failing {
    std::string name;
    std::string operation;
  };
  const std::vector<Failing> failures = {{"the transport's install", "install"}, {"the transport's bind", "bind"}};
  for (const Failing& failing : failures) {
    SCOPED_TRACE(failing.name);
    bench.transport->calls.clear();
    bench.transport->failNext(failing.operation, std::make_exception_ptr(std::runtime_error("down")));
    // The transport's exception reaches the caller with its own type, not turned into a
    // coordinator failure.
    EXPECT_THROW(awaitBlocking(bench.coordinator.activate(aliceSession())), std::runtime_error);
    EXPECT_FALSE(bench.coordinator.operationInProgress());
    // Drops the failed attempt's calls, so the comparison below sees the retry alone. It must
    // start again from install, even when install had succeeded and bind was what failed.
    bench.transport->calls.clear();
    const AccountDatabaseActivation activation = awaitBlocking(bench.coordinator.activate(aliceSession()));
    EXPECT_EQ(activation.route, kRoute);
    EXPECT_EQ(firstOf(bench.transport->operations(), 2), (std::vector<std::string>{"install", "bind"}));
  }
}

}  // namespace
}  // namespace activation_roads_test
}  // namespace pallimer::testing

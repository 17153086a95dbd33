// Which road an activation takes, over a real registry and a real note store (through a recording
// lifecycle), with a scripted transport and provisioning: each row checks the provisioning log,
// the transport calls, what the registry holds afterwards and the file the store shows.
#include <filesystem>
#include <fstream>
#include <functional>

#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace {

using platform::testing::awaitBlocking;
using Failure = AccountDatabaseCoordinatorFailure;

const AccountKey kAlice{"test-environment", "alice"};
const AccountKey kBob{"test-environment", "bob"};
const AccountRoute kRoute{kAlice, "route-alice", 3};

APISession aliceSession(std::int64_t expiresIn = 3600) {
  return APISession{platform::SecretText("token-alice"), expiresIn, "alice", "device-1"};
}

RemoteStatus ready(std::optional<AccountRoute> route) { return RemoteStatus{RemotePhase::ready, route, std::nullopt, 3}; }

// A data home whose library folder holds the registry, the anonymous library and the account
// databases; the store opens what the registry names active, once the row has arranged it.
struct RoadBench {
  RoadBench()
      : library(QString::fromStdString(folder.path("data/GlimmerfoldNotes").string())),
        registry(std::make_shared<AccountRegistry>(QUrl::fromLocalFile(library))),
        coordinator(BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false}, registry,
                    transport, provisioning, lifecycle, nullptr) {}

  void openStore() {
    NoteStoreEnvironment environment = harness.environment(noteDatabaseWorkerOpener());
    environment.arguments = {"test"};
    QProcessEnvironment variables;
    variables.insert("XDG_DATA_HOME", QString::fromStdString(folder.path("data").string()));
    environment.folders = platform::ApplicationFolders::fromEnvironment(variables);
    store = std::make_unique<NoteStore>(std::move(environment), std::nullopt, false);
    const std::optional<QUrl> none;
    awaitBlocking(store->restoreCurrentLocalDatabase(none, false, none));
    ASSERT_TRUE(store->isDatabaseReady());
    lifecycle.forwardTo = store.get();
  }

  // account's record with route and, when present, its database file.
  QUrl enroll(const AccountKey& account, std::optional<AccountRoute> route, bool present) {
    awaitBlocking(registry->ensureAccount(account, route));
    const std::optional<AccountKey> key = account;
    const QUrl database = awaitBlocking(registry->databaseURL(key));
    if (present) makeLibrary(database, {});
    return database;
  }

  // account becomes the active one, its database file present.
  void makeActive(const AccountKey& account, std::optional<AccountRoute> route, bool needsImport = false) {
    const std::optional<QUrl> candidate = enroll(account, route, true);
    const std::optional<AccountKey> key = account;
    const AccountSwitchJournal journal =
        awaitBlocking(registry->beginSwitch(key, candidate, std::nullopt, needsImport, false));
    awaitBlocking(registry->finishSwitch(journal));
  }

  std::string registryBytes() const {
    std::ifstream in(folder.path("data/GlimmerfoldNotes/.pallimer/registry-v1.json"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<AccountRecord> aliceRecord() { return awaitBlocking(registry->record(kAlice)); }
  int stagingFolders() const {
    const std::filesystem::path staging = folder.path("data/GlimmerfoldNotes/AccountSync/staging");
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(staging, error); !error && it != std::filesystem::directory_iterator();
         ++it) {
      ++count;
    }
    return count;
  }

  QCoreApplication& application = platform::testing::coreApplication();
  TemporaryFolder folder;
  Harness harness;
  QString library;
  std::shared_ptr<AccountRegistry> registry;
  std::shared_ptr<ScriptedAccountSyncing> transport = std::make_shared<ScriptedAccountSyncing>();
  std::shared_ptr<ScriptedAccountSyncProvisioning> provisioning = std::make_shared<ScriptedAccountSyncProvisioning>();
  RecordingLifecycle lifecycle;
  std::unique_ptr<NoteStore> store;
  AccountDatabaseCoordinator coordinator;
};

// Where a row ends: a refusal of the choice itself, or the hand-over to the road it took, seen in
// that road's failure after the calls that lead into it.
struct RoadCase {
  std::string name;
  std::function<void(RoadBench&)> arrange;  // the registry and files before the store opens; statuses
  std::int64_t expiresIn;
  Failure::Kind failure;
  std::vector<std::string> provisioning;
  std::vector<std::string> transport;
  bool registryUntouched;
  int stagingFolders;
  // The route the record holds afterwards and the route the transport was installed with.
  std::optional<AccountRoute> route;
};

TEST(ActivationRoadsTest, EachRegistryAndRemoteStateTakesItsRoad) {
  AccountRoute nextGeneration = kRoute;
  nextGeneration.catalogGeneration = 4;
  AccountRoute otherID = kRoute;
  otherID.routeID = "route-other";
  const auto status = [](RemoteStatus answer) {
    return [answer](RoadBench& bench) { bench.provisioning->statuses = {answer}; };
  };
  const auto both = [](std::function<void(RoadBench&)> first, std::function<void(RoadBench&)> second) {
    return [first, second](RoadBench& bench) {
      first(bench);
      second(bench);
    };
  };
  const auto activeWithFile = [](RoadBench& bench) { bench.makeActive(kAlice, kRoute); };
  const auto needsImport = [](RoadBench& bench) { bench.makeActive(kAlice, kRoute, true); };
  const auto inactiveWithFile = [](RoadBench& bench) { bench.enroll(kAlice, kRoute, true); };
  const auto fileMissing = [](RoadBench& bench) { bench.enroll(kAlice, kRoute, false); };
  const auto nothing = [](RoadBench&) {};
  // The flows behind the roads report unavailableRemote before any call of their own; the calls
  // before that show the road taken.
  const Failure::Kind handedOver = Failure::Kind::unavailableRemote;
  const std::vector<RoadCase> cases = {
      {"expiresIn 0", activeWithFile, 0, Failure::Kind::sessionAccountMismatch, {}, {}, true, 0, kRoute},
      {"another account active",
       [](RoadBench& bench) {
         bench.enroll(kAlice, kRoute, true);
         bench.makeActive(kBob, AccountRoute{kBob, "route-bob", 1});
       },
       3600, Failure::Kind::otherAccountRequiresDecision, {}, {}, true, 0, kRoute},
      {"a pending bootstrap, with a route and its file",
       [](RoadBench& bench) {
         bench.makeActive(kAlice, kRoute);
         awaitBlocking(bench.registry->setBootstrap(AccountBootstrapState{"abcd1234", "notes.vaskmere", "r-1", 3}, kAlice));
       },
       3600, Failure::Kind::bootstrapInProgress, {}, {}, true, 0, kRoute},
      {"route, file present, account active: reused", activeWithFile, 3600, handedOver, {}, {"install", "bind"},
       false, 0, kRoute},
      {"route, file present, account not active: cloned from the file", inactiveWithFile, 3600, handedOver, {},
       {"install"}, false, 1, kRoute},
      // The activation asks the service, then the resolved route asks again before it clones.
      {"route, file missing: cloned from the remote", both(fileMissing, status(ready(kRoute))), 3600, handedOver,
       {"status", "status"}, {"install"}, false, 1, kRoute},
      {"needsImport: cloned from the remote", both(needsImport, status(ready(kRoute))), 3600, handedOver,
       {"status"}, {"install"}, false, 1, kRoute},
      {"uninitialized without a record: published", nothing, 3600, handedOver, {"status"}, {}, true, 0,
       std::nullopt},
      {"uninitialized with a route whose file is missing: published", fileMissing, 3600, handedOver, {"status"}, {},
       true, 0, kRoute},
      {"uninitialized with a route that needs an import: published", needsImport, 3600, handedOver, {"status"}, {},
       false, 0, kRoute},
      {"initializing", status(RemoteStatus{RemotePhase::initializing, std::nullopt, std::nullopt, 3}), 3600,
       Failure::Kind::bootstrapInProgress, {"status"}, {}, true, 0, std::nullopt},
      {"ready without a route", status(ready(std::nullopt)), 3600, Failure::Kind::unavailableRemote, {"status"}, {},
       true, 0, std::nullopt},
      {"ready without a route, for a registered route", both(needsImport, status(ready(std::nullopt))), 3600,
       Failure::Kind::unavailableRemote, {"status"}, {}, false, 0, kRoute},
      {"ready with another route id", both(needsImport, status(ready(otherID))), 3600,
       Failure::Kind::unavailableRemote, {"status"}, {}, false, 0, kRoute},
      {"ready with another catalog generation: the service's route", both(needsImport, status(ready(nextGeneration))),
       3600, handedOver, {"status"}, {"install"}, false, 1, nextGeneration},
  };

  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    RoadBench bench;
    c.arrange(bench);
    bench.openStore();
    const std::optional<QUrl> shown = bench.store->databaseURL();
    const std::string registryBefore = bench.registryBytes();

    try {
      awaitBlocking(bench.coordinator.activate(aliceSession(c.expiresIn)));
      ADD_FAILURE() << "activated";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), c.failure);
    }

    EXPECT_FALSE(bench.coordinator.operationInProgress());
    EXPECT_EQ(bench.provisioning->operations(), c.provisioning);
    EXPECT_EQ(bench.transport->operations(), c.transport);
    for (const ScriptedAccountSyncing::Call& call : bench.transport->calls) {
      EXPECT_EQ(call.route, c.route) << call.operation;
      if (call.operation == "install") {
        EXPECT_EQ(call.token, "token-alice");
        EXPECT_EQ(call.reservationID, std::nullopt);
      }
      if (call.operation == "bind") EXPECT_EQ(call.database, shown);
    }
    if (c.registryUntouched) {
      EXPECT_EQ(bench.registryBytes(), registryBefore);
    } else {
      EXPECT_EQ(bench.aliceRecord().value().route, c.route);
    }
    EXPECT_EQ(bench.stagingFolders(), c.stagingFolders);
    // No road reached the store before its flow took over.
    EXPECT_EQ(bench.store->databaseURL(), shown);
    EXPECT_TRUE(bench.lifecycle.calls.empty());
  }
}

TEST(ActivationRoadsTest, ASecondActivationWhileTheFirstIsSuspendedIsRefused) {
  RoadBench bench;
  bench.makeActive(kAlice, kRoute);
  bench.openStore();
  bench.transport->holdNext("install");
  std::optional<Failure::Kind> first;
  bool finished = false;
  // Named, so that its captures outlive the running task.
  auto activating = [&]() -> QCoro::Task<void> {
    try {
      co_await bench.coordinator.activate(aliceSession());
    } catch (const Failure& failure) {
      first = failure.kind();
    }
    finished = true;
  };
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
  EXPECT_TRUE(bench.coordinator.operationInProgress());
  EXPECT_EQ(bench.registryBytes(), registryBefore);
  EXPECT_EQ(bench.transport->operations(), std::vector<std::string>{"install"});

  bench.transport->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return finished; }));
  // The first went on to the bind and handed over to the synchronization.
  EXPECT_EQ(first, Failure::Kind::unavailableRemote);
  EXPECT_EQ(bench.transport->operations(), (std::vector<std::string>{"install", "bind"}));
  EXPECT_FALSE(bench.coordinator.operationInProgress());
}

TEST(ActivationRoadsTest, AfterAFailureTheNextActivationProceeds) {
  RoadBench bench;
  bench.makeActive(kAlice, kRoute);
  bench.openStore();
  struct Failing {
    std::string name;
    std::function<void()> script;
  };
  const std::vector<Failing> failures = {
      {"the transport's install", [&] { bench.transport->failNext("install", std::make_exception_ptr(std::runtime_error("down"))); }},
      {"the transport's bind", [&] { bench.transport->failNext("bind", std::make_exception_ptr(std::runtime_error("down"))); }},
  };
  for (const Failing& failing : failures) {
    SCOPED_TRACE(failing.name);
    bench.transport->calls.clear();
    failing.script();
    EXPECT_THROW(awaitBlocking(bench.coordinator.activate(aliceSession())), std::runtime_error);
    EXPECT_FALSE(bench.coordinator.operationInProgress());
    bench.transport->calls.clear();
    try {
      awaitBlocking(bench.coordinator.activate(aliceSession()));
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Failure::Kind::unavailableRemote);
    }
    EXPECT_EQ(bench.transport->operations(), (std::vector<std::string>{"install", "bind"}));
  }
}

}  // namespace
}  // namespace pallimer::testing

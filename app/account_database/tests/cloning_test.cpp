// Activating an account whose database is cloned from its remote or copied from this device,
// with this device's notes imported, through the coordinator's activate over a real registry and a
// real note store: every failing step's rollback as the registry file, the store's open file, the
// staging folder and the transport's drains show it, and the switch itself.
#include "app/account_database/account_database_coordinator.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/account_sync/note_merge/account_note_import_failure.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_database/tests/expected_failure.h"
#include "app/account_database/tests/test_accounts.h"
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/vaskmere/vaskmere_error.h"
#include "app/note_store/error_description.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {
namespace cloning_test {
namespace {

using platform::testing::awaitBlocking;
using Failure = AccountDatabaseCoordinatorFailure;
using Point = AccountDatabaseActivationPoint;

const std::string kLocalNote = "00000000-0000-4000-8000-00000000000A";
const std::string kAccountNote = "00000000-0000-4000-8000-00000000000B";

struct InjectedFault : std::runtime_error {
  InjectedFault() : std::runtime_error("injected") {}
};

// Where the candidate starts from: the account's database already on this device, or a clone of
// the account's remote (a prepared library copied into place by the scripted transport).
enum class Road { cached, remote };

// A library that this application does not open.
void makeIncompatible(const QUrl& url) {
  Vaskmere handle(pathOf(url));
  handle.execute("DROP TABLE notes");
  handle.execute("UPDATE app_metadata SET value = 99");
}

struct CloneBench {
  explicit CloneBench(Road road) {
    makeLibrary(anonymousURL(), {kLocalNote});
    if (road == Road::cached) {
      const std::optional<AccountRoute> route = kAliceRoute;
      awaitBlocking(registry->ensureAccount(kAlice, route));
      const std::optional<AccountKey> key = kAlice;
      makeLibrary(awaitBlocking(registry->databaseURL(key)), {kAccountNote});
    } else {
      makeLibrary(remoteLibrary(), {kAccountNote});
      provisioning->statuses = {RemoteStatus{RemotePhase::ready, kAliceRoute, std::nullopt, 3}};
      transport->effects["clone"] = [this](const ScriptedAccountSyncing::Call& call) {
        std::filesystem::copy_file(pathOf(remoteLibrary()), pathOf(call.database));
      };
    }
    NoteStoreEnvironment environment = harness.environment(noteDatabaseWorkerOpener());
    store = std::make_unique<NoteStore>(std::move(environment), anonymousURL(), false);
    EXPECT_TRUE(waitUntil([&] { return store->isDatabaseReady() || store->lastError(); }));
    lifecycle.forwardTo = store.get();
  }

  QUrl anonymousURL() const { return folder.url("library/notes.vaskmere"); }
  QUrl remoteLibrary() const { return folder.url("remote/notes.vaskmere"); }
  std::filesystem::path stagingFolder() const {
    return folder.path("library") / registry->layout().stagingPrefix();
  }
  // The database location in each folder of the registry's staging folder.
  std::vector<QUrl> stagingLocations() const {
    std::vector<QUrl> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(stagingFolder(), error)) {
      found.push_back(QUrl::fromLocalFile(QString::fromStdString((entry.path() / "notes.vaskmere").string())));
    }
    return found;
  }
  // The candidate of the running activation: the one staging location the registry handed out.
  QUrl staging() const {
    const std::vector<QUrl> found = stagingLocations();
    return found.size() == 1 ? found.front() : QUrl();
  }
  bool anyStagingDatabase() const {
    const std::vector<QUrl> found = stagingLocations();
    return std::any_of(found.begin(), found.end(), [](const QUrl& url) { return std::filesystem::exists(pathOf(url)); });
  }

  AccountDatabaseActivation activate() {
    const APISession session{platform::SecretText("token"), 3600, "alice", "device"};
    return awaitBlocking(coordinator.activate(session, cancellation.token()));
  }
  std::exception_ptr failedActivation() {
    try {
      activate();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  AccountRegistrySnapshot snapshot() { return awaitBlocking(registry->load()); }
  QString registryPath() const { return registry->layout().metadataDirectory() + "/registry-v1.json"; }
  // Makes the registry unreadable until restored: its loads fail, its writes too.
  void corruptRegistry() {
    std::ifstream in(registryPath().toStdString(), std::ios::binary);
    savedRegistry = std::string(std::istreambuf_iterator<char>(in), {});
    std::ofstream(registryPath().toStdString(), std::ios::binary | std::ios::trunc) << "{ not json";
  }
  void restoreRegistry() {
    if (savedRegistry) std::ofstream(registryPath().toStdString(), std::ios::binary | std::ios::trunc) << *savedRegistry;
  }

  int drainsOf(const AccountKey& account) const {
    int drains = 0;
    for (const auto& call : transport->calls) drains += call.operation == "drainAndInvalidate" && call.account == account;
    return drains;
  }
  int lifecycleCalls(const std::string& call) const {
    return static_cast<int>(std::count(lifecycle.calls.begin(), lifecycle.calls.end(), call));
  }
  std::vector<std::string> storeNoteIDs() const {
    std::vector<std::string> ids;
    for (const document::Note& note : store->list().notes()) ids.push_back(note.id.upperText());
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  QCoreApplication& application = platform::testing::coreApplication();
  TemporaryFolder folder;
  Harness harness;
  std::optional<AccountRegistry::WritePoint> failWriteAt;
  std::optional<std::string> savedRegistry;
  // A write fails once at failWriteAt.
  std::shared_ptr<AccountRegistry> registry =
      std::make_shared<AccountRegistry>(folder.url("library"), std::nullopt, [this](AccountRegistry::WritePoint point) {
        if (failWriteAt == point) {
          failWriteAt.reset();
          throw InjectedFault();
        }
      });
  std::shared_ptr<ScriptedAccountSyncing> transport = std::make_shared<ScriptedAccountSyncing>();
  std::shared_ptr<ScriptedAccountSyncProvisioning> provisioning = std::make_shared<ScriptedAccountSyncProvisioning>();
  std::unique_ptr<NoteStore> store;
  RecordingLifecycle lifecycle;
  platform::CancellationSource cancellation;
  // What a test does when the activation reaches a step or calls its hook at a point.
  std::map<CoordinatorStep, std::function<void()>> atStep;
  std::map<Point, std::function<void()>> atHook;
  AccountDatabaseCoordinator coordinator{
      BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false},
      registry,
      transport,
      provisioning,
      lifecycle,
      &AccountNoteMerge::pull,
      true,
      [this](Point point) {
        if (atHook.contains(point)) atHook.at(point)();
      },
      [this](CoordinatorStep step) {
        if (atStep.contains(step)) atStep.at(step)();
      }};
};

// A switch to Bob's database begun by someone else, with the registry's own synchronous store.
AccountSwitchJournal beginSwitchToBob(CloneBench& t) {
  AccountRegistryStore registry(t.folder.url("library"));
  registry.ensureAccount(kBob, std::nullopt);
  const QUrl bobs = registry.databaseURL(kBob);
  makeLibrary(bobs, {});
  return registry.beginSwitch(kBob, bobs, std::nullopt, false, false);
}

void activateBob(CloneBench& t) { AccountRegistryStore(t.folder.url("library")).finishSwitch(beginSwitchToBob(t)); }

// One failing step and what its rollback must leave: whether the switch stands (the registry
// names the account with the candidate and the store shows it) or the source is back, whether a
// pending journal stays, whether the staging database stays, how often the account's transport
// is drained and how often the store is reopened on the source.
struct RollbackRow {
  std::string name;
  Road road;
  std::function<void(CloneBench&)> arrange;
  Expectation failure;
  bool switched;
  bool journalLeft;
  bool stagingLeft;
  int drains;
  int sourceReopens;
};

TEST(CloningAccountDatabase, EachFailingStepIsUndoneAsFarAsItGot) {
  const Expectation injected = thrown<InjectedFault>();
  const std::vector<RollbackRow> rows = {
      {"the clone fails", Road::remote,
       [](CloneBench& t) { t.transport->failNext("clone", std::make_exception_ptr(InjectedFault())); }, injected,
       false, false, false, 1, 0},
      {"the history copy fails", Road::cached,
       [](CloneBench& t) {
         const std::optional<AccountKey> key = kAlice;
         std::ofstream(pathOf(awaitBlocking(t.registry->databaseURL(key))), std::ios::trunc) << "not a database";
       },
       thrown<VaskmereError>(), false, false, false, 1, 0},
      {"the after-clone hook throws", Road::cached,
       [](CloneBench& t) { t.atHook[Point::afterClone] = [] { throw InjectedFault(); }; }, injected, false, false,
       false, 1, 0},
      {"the cloned library is not one this application opens", Road::remote,
       [](CloneBench& t) { makeIncompatible(t.remoteLibrary()); },
       ofKind<Failure>(Failure::Kind::incompatibleIncomingDatabase), false, false, false, 1, 0},
      {"the checkpoint fails", Road::cached,
       [](CloneBench& t) { t.lifecycle.failNext("checkpoint", std::make_exception_ptr(InjectedFault())); }, injected,
       false, false, false, 1, 0},
      {"the drain fails", Road::cached,
       [](CloneBench& t) { t.lifecycle.failNext("drain", std::make_exception_ptr(InjectedFault())); }, injected, false,
       false, false, 1, 0},
      // The store would refuse to open a library with that row: it is gone again when the
      // rollback's first action, the account's drain, is answered.
      {"a malformed row of the shown library fails the import", Road::remote,
       [](CloneBench& t) {
         const std::string id = "'00000000-0000-4000-8000-00000000000C'";
         t.atStep[CoordinatorStep::cloneStoreDrained] = [&t, id] {
           Vaskmere(pathOf(t.anonymousURL()))
               .execute("INSERT INTO notes (id, document, created_at, updated_at) VALUES (" + id +
                        ", '{}', '2026-01-01T00:00:00Z', 'yesterday')");
         };
         t.transport->effects["drainAndInvalidate"] = [&t, id](const ScriptedAccountSyncing::Call&) {
           Vaskmere(pathOf(t.anonymousURL())).execute("DELETE FROM notes WHERE id = " + id);
         };
       },
       thrown<AccountNoteImportFailure>(), false, false, false, 1, 1},
      {"the after-import hook throws", Road::cached,
       [](CloneBench& t) { t.atHook[Point::afterImport] = [] { throw InjectedFault(); }; }, injected, false, false,
       false, 1, 1},
      {"the imported candidate is not one this application opens", Road::cached,
       [](CloneBench& t) { t.atHook[Point::afterImport] = [&t] { makeIncompatible(t.staging()); }; },
       ofKind<Failure>(Failure::Kind::incompatibleIncomingDatabase), false, false, false, 1, 1},
      // The registry cannot be read to remove staging either: the unreferenced candidate stays.
      {"the registry cannot be read again before the journal", Road::cached,
       [](CloneBench& t) { t.atStep[CoordinatorStep::cloneImportValidated] = [&t] { t.corruptRegistry(); }; },
       ofKind<AccountRegistryFailure>(AccountRegistryFailure::Kind::invalidRegistry), false, false, true, 1, 1},
      {"another switch is pending", Road::cached,
       [](CloneBench& t) { beginSwitchToBob(t); },
       ofKind<AccountRegistryFailure>(AccountRegistryFailure::Kind::switchInProgress), false, true, false, 1, 1},
      {"the journal's write fails", Road::cached,
       [](CloneBench& t) {
         t.atStep[CoordinatorStep::cloneRegistryReread] = [&t] { t.failWriteAt = AccountRegistry::WritePoint::beforeReplace; };
       },
       injected, false, false, false, 1, 1},
      {"the install fails", Road::remote,
       [](CloneBench& t) {
         t.atStep[CoordinatorStep::cloneJournalBegun] = [&t] {
           t.transport->failNext("install", std::make_exception_ptr(InjectedFault()));
         };
       },
       injected, false, false, false, 2, 2},
      {"the bind fails", Road::cached,
       [](CloneBench& t) { t.transport->failNext("bind", std::make_exception_ptr(InjectedFault())); }, injected, false,
       false, false, 2, 2},
      {"the run is cancelled after the bind", Road::remote,
       [](CloneBench& t) { t.atStep[CoordinatorStep::cloneBound] = [&t] { t.cancellation.cancel(); }; },
       thrown<platform::CancelledError>(), false, false, false, 2, 2},
      {"the registry refuses to finish the switch", Road::cached,
       [](CloneBench& t) {
         t.atStep[CoordinatorStep::cloneCancellationChecked] = [&t] {
           t.failWriteAt = AccountRegistry::WritePoint::beforeReplace;
         };
       },
       injected, false, false, false, 2, 2},
      // The reverted registry still records the candidate as the account's database, so it stays.
      {"the store refuses to open the candidate", Road::remote,
       [](CloneBench& t) { t.lifecycle.failNext("reopen", std::make_exception_ptr(InjectedFault())); }, injected,
       false, false, true, 2, 2},
      // From here on the registry names the candidate and the store shows it: the switch stands.
      {"the registry cannot be read after the reopen", Road::cached,
       [](CloneBench& t) { t.atStep[CoordinatorStep::cloneReopened] = [&t] { t.corruptRegistry(); }; },
       ofKind<AccountRegistryFailure>(AccountRegistryFailure::Kind::invalidRegistry), true, false, true, 1, 0},
      {"the after-switch hook throws", Road::remote,
       [](CloneBench& t) { t.atHook[Point::afterSwitch] = [] { throw InjectedFault(); }; }, injected, true, false,
       true, 1, 0},
      {"the synchronization's pull fails", Road::cached,
       [](CloneBench& t) { t.transport->failNext("pull", std::make_exception_ptr(InjectedFault())); }, injected, true,
       false, true, 1, 0},
  };
  for (const RollbackRow& row : rows) {
    SCOPED_TRACE(row.name);
    CloneBench t(row.road);
    ASSERT_TRUE(t.store->isDatabaseReady());
    QUrl staging;
    t.atStep.emplace(CoordinatorStep::cloneSourceResolved, [&] { staging = t.staging(); });
    row.arrange(t);

    const std::exception_ptr failure = t.failedActivation();
    t.restoreRegistry();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(row.failure(failure)) << describeError(failure);
    EXPECT_FALSE(t.coordinator.operationInProgress());
    ASSERT_FALSE(staging.isEmpty());

    const AccountRegistrySnapshot after = t.snapshot();
    const std::string stagingPath = t.registry->layout().relativePath(staging);
    EXPECT_EQ(after.activeAccount, row.switched ? std::optional(kAlice) : std::nullopt);
    EXPECT_EQ(after.activeDatabasePath(), row.switched ? stagingPath : std::string("notes.vaskmere"));
    EXPECT_EQ(after.pendingSwitch.has_value(), row.journalLeft);
    EXPECT_EQ(t.store->databaseURL(), row.switched ? staging : t.anonymousURL());
    EXPECT_TRUE(t.store->isDatabaseReady()) << t.store->lastError().value_or("");
    EXPECT_EQ(std::filesystem::exists(pathOf(staging)), row.stagingLeft);
    EXPECT_EQ(t.drainsOf(kAlice), row.drains);
    EXPECT_EQ(t.lifecycleCalls("reopen " + pathOf(t.anonymousURL())), row.sourceReopens);
    const std::vector<std::string> shown = row.switched ? std::vector{kLocalNote, kAccountNote} : std::vector{kLocalNote};
    EXPECT_EQ(t.storeNoteIDs(), shown);
  }
}

// Each road ends with the candidate, where it was prepared in staging, as the account's database:
// the registry names it, the store shows this device's notes beside the account's, and it stays
// bound to the account's route.
TEST(CloningAccountDatabase, ASwitchLeavesTheAccountsDatabaseInStaging) {
  for (const Road road : {Road::cached, Road::remote}) {
    SCOPED_TRACE(road == Road::cached ? "cached" : "remote");
    CloneBench t(road);
    QUrl staging;
    t.atStep[CoordinatorStep::cloneSourceResolved] = [&] { staging = t.staging(); };
    std::vector<CoordinatorStep> reached;
    t.atStep[CoordinatorStep::cloneSynchronized] = [&] { reached.push_back(CoordinatorStep::cloneSynchronized); };

    const AccountDatabaseActivation activation = t.activate();
    const AccountRegistrySnapshot after = t.snapshot();
    EXPECT_EQ(activation, (AccountDatabaseActivation{kAlice, staging, kAliceRoute, after.generation}));
    EXPECT_EQ(reached, std::vector{CoordinatorStep::cloneSynchronized});
    EXPECT_EQ(after.activeAccount, std::optional(kAlice));
    EXPECT_EQ(after.record(kAlice)->databasePath, t.registry->layout().relativePath(staging));
    EXPECT_FALSE(after.pendingSwitch);
    EXPECT_EQ(t.store->databaseURL(), staging);
    EXPECT_EQ(t.storeNoteIDs(), (std::vector{kLocalNote, kAccountNote}));
    EXPECT_EQ(t.drainsOf(kAlice), 0);
    EXPECT_EQ(t.transport->calls.back().operation, "bind");
    EXPECT_EQ(t.transport->calls.back().database, staging);
    EXPECT_EQ(t.transport->count("clone"), road == Road::remote ? 1 : 0);
    // The local library was committed before its notes were imported.
    EXPECT_EQ(t.lifecycle.calls.front(), "checkpoint Checkpoint before account activation");
    EXPECT_EQ(query(staging, "SELECT count(*) FROM vask_log WHERE message = 'Import this device\u2019s local notes'")
                  .at(0)
                  .at(0),
              std::optional<std::string>("1"));
  }
}

// A candidate that fails its first check is refused before the shown library is touched.
TEST(CloningAccountDatabase, AnIncompatibleCandidateIsRefusedBeforeTheStoreIsCheckpointed) {
  CloneBench t(Road::remote);
  makeIncompatible(t.remoteLibrary());
  EXPECT_TRUE(ofKind<Failure>(Failure::Kind::incompatibleIncomingDatabase)(t.failedActivation()));
  EXPECT_TRUE(t.lifecycle.calls.empty());
  EXPECT_FALSE(t.anyStagingDatabase());
  EXPECT_EQ(t.store->databaseURL(), t.anonymousURL());
}

// The copy on this device is the candidate's base: the remote is neither cloned nor asked.
TEST(CloningAccountDatabase, ACachedDatabaseIsCopiedWithoutTheRemote) {
  CloneBench t(Road::cached);
  t.activate();
  EXPECT_EQ(t.transport->count("clone"), 0);
  EXPECT_TRUE(t.provisioning->calls.empty());
}

// The journal as the registry records it between its begin and the finish: from the account
// active at the re-read (drained before the journal), with the checkpoint's commit when there is
// one.
TEST(CloningAccountDatabase, TheJournalRecordsTheSwitchAsTheRegistryStoodAtTheReread) {
  struct Case {
    std::string name;
    bool anotherAccountBecomesActive;
    bool checkpointHasCommit;
  };
  const std::vector<Case> cases = {
      {"from the local library, with the checkpoint's commit", false, true},
      {"from another account that became active meanwhile", true, true},
      {"a checkpoint without a commit", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloneBench t(Road::remote);
    std::optional<AccountSwitchJournal> journal;
    t.atStep[CoordinatorStep::cloneJournalBegun] = [&] {
      journal = AccountRegistryStore(t.folder.url("library")).load().pendingSwitch;
    };
    std::optional<std::string> storeHead;
    t.atStep[CoordinatorStep::cloneCheckpointed] = [&] { storeHead = AccountDatabaseCoordinator::head(t.anonymousURL()); };
    if (!c.checkpointHasCommit) {
      t.lifecycle.forwardTo = nullptr;
      t.lifecycle.checkpointHash.reset();
    }
    if (c.anotherAccountBecomesActive) t.atStep[CoordinatorStep::cloneImportValidated] = [&t] { activateBob(t); };

    t.activate();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->fromAccount, c.anotherAccountBecomesActive ? std::optional(kBob) : std::nullopt);
    EXPECT_EQ(journal->toAccount, std::optional(kAlice));
    EXPECT_EQ(journal->intendedCommit, c.checkpointHasCommit ? storeHead : std::nullopt);
    EXPECT_EQ(journal->targetNeedsImport, std::optional(false));
    EXPECT_EQ(journal->preservesDirtyCache, std::optional(true));
    // Bob's binding is let go before the switch's own install.
    std::vector<std::string> order;
    for (const auto& call : t.transport->calls) {
      if (call.operation == "drainAndInvalidate" && call.account == kBob) order.push_back("drain bob");
      if (call.operation == "install") order.push_back("install");
    }
    const std::vector<std::string> expected = c.anotherAccountBecomesActive
                                                  ? std::vector<std::string>{"install", "drain bob", "install"}
                                                  : std::vector<std::string>{"install", "install"};
    EXPECT_EQ(order, expected);
  }
}

}  // namespace
}  // namespace cloning_test
}  // namespace pallimer::testing

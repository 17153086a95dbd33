// The first publication of this device's library through activate(): a real registry, real library
// files and a real note store on the device's library, with a scripted transport and provisioning
// and a recording lifecycle in front of the store to inject its failures. Each failure is checked
// against what the registry, the store, the staging folder, the transport and the service are left
// with.
#include "app/account_database/account_database_coordinator.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/first_publication_fixture.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_database/tests/test_accounts.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/note_store/error_description.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {
namespace first_publication_test {
namespace {

using platform::testing::awaitBlocking;
using Failure = AccountDatabaseCoordinatorFailure;
using Transport = AccountSyncTransportFailure;

// Both routes share the account and route id and differ in catalog generation alone: 3 while the
// remote is being seeded, 4 once the publication is completed. Comparing a recorded call with one
// or the other therefore shows which stage it belongs to.
const AccountRoute kSeeding{kAlice, "route-alice", 3};
const AccountRoute kFinal{kAlice, "route-alice", 4};
// The local library starts with the first two notes, kLateNote is the edit made during a run, and
// kBobNote fills another account's database. Note counts tell the contents apart: 2 without the
// late edit, 3 with it.
const std::string kFirstNote = "0B5E3A4C-1D2E-4F60-8A1B-2C3D4E5F6A70";
const std::string kSecondNote = "1C6F4B5D-2E3F-4071-9B2C-3D4E5F6A7B81";
const std::string kLateNote = "2D704C6E-3F40-4182-AC3D-4E5F6A7B8C92";
const std::string kBobNote = "3E815D7F-4051-4293-BD4E-5F6A7B8C9DA3";
// The tests search the registry file and the reported errors for this text, so it has to be a
// string that nothing else in them would contain.
const char* const kSecret = "reservation-secret-value";

// The prefix marks an error as coming from a test double, so a case that compares the whole text
// cannot be satisfied by a genuine failure of the code under test.
std::string injected(const std::string& what) { return "injected: " + what; }

std::exception_ptr failureOf(const std::string& what) {
  return std::make_exception_ptr(std::runtime_error(injected(what)));
}

// A status without a route carries catalog generation 0; with one, the status repeats the route's
// own generation, so kSeeding gives 3 and kFinal gives 4.
RemoteStatus statusOf(RemotePhase phase, std::optional<AccountRoute> route) {
  RemoteStatus status;
  status.phase = phase;
  status.route = std::move(route);
  status.catalogGeneration = route ? route->catalogGeneration : 0;
  return status;
}

// The setting of one publication run, scripted to succeed unless a test changes it. The
// coordinator works on real files through registry and lifecycle, while transport and provisioning
// answer from scripts. Tests interfere through at(), the fail flags and the scripts, and read the
// outcome through other, the second registry store on the same folder. Member order matters,
// because later members are built from earlier ones.
struct PublicationBench {
  PublicationBench() {
    // The library has to exist with its two notes before the store below opens the same path.
    makeLibrary(anonymousURL(), {kFirstNote, kSecondNote});
    // The run asks for the status twice: before the reservation, where the remote must still be
    // uninitialized, and after it, where the remote must be initializing on the seeding route.
    // secondStatus() replaces the latter.
    provisioning->statuses = {statusOf(RemotePhase::uninitialized, std::nullopt),
                              statusOf(RemotePhase::initializing, kSeeding)};
    // The id and the generation 3, the same as in kSeeding, are what the account's pending
    // publication is expected to hold once the reservation has been recorded.
    provisioning->reservation = BootstrapReservation{"reservation-1", platform::SecretText(QByteArray(kSecret)),
                                                     fromSecondsSinceRecordEpoch(2e9), 3};
    provisioning->completion = statusOf(RemotePhase::ready, kFinal);
    // What the transport would push: the staging copy's head and notes at that moment.
    transport->effects["push"] = [this](const ScriptedAccountSyncing::Call&) {
      // The push is already the last recorded call when its effect runs, so the call before it is
      // the bind that names the staging copy: with install, bind and push recorded, index 3 - 2 =
      // 1. A push that does not directly follow its bind would read the wrong call here.
      const QUrl bound = transport->calls.at(transport->calls.size() - 2).database;
      pushedHead = AccountDatabaseCoordinator::head(bound);
      pushedRows = noteRows(bound).size();
    };
    auto environment = harness.environment(noteDatabaseWorkerOpener());
    store = std::make_unique<NoteStore>(std::move(environment), anonymousURL(), false);
    // The condition also holds on an error, so the wait ends when opening is over and not just
    // when it succeeded.
    EXPECT_TRUE(waitUntil([&] { return store->isDatabaseReady() || store->lastError(); }));
    settle();
    // From here on the recording lifecycle passes its calls to the real store. A case that sets
    // forwardTo back to null gets the scripted checkpointHash instead of a commit of the store.
    lifecycle.forwardTo = store.get();
    // Read after the store has settled, so that anything it committed while opening is included.
    // The tests expect the store's checkpoint during the run to be this same commit, as nothing is
    // edited in between.
    checkpoint = AccountDatabaseCoordinator::head(anonymousURL());
  }

  QUrl root() const { return folder.url("library"); }
  QUrl anonymousURL() const { return folder.url("library/notes.vaskmere"); }
  // The user id ties the run to kAlice, the account the resulting activation is expected to name.
  APISession session() const {
    APISession session;
    session.accessToken = platform::SecretText(QByteArray("access-token"));
    session.expiresIn = 3600;
    session.userID = "alice";
    session.deviceID = "device-1";
    return session;
  }

  // Runs action once when the coordinator reaches step.
  void at(CoordinatorStep step, std::function<void()> action) { actions[step] = std::move(action); }
  // This arms just the registry object the coordinator uses. Writes through other do not pass the
  // hook, so another writer simulated in the same case neither fails nor uses up the flag.
  void failNextRegistryWrite() { failsNextWrite = true; }

  // A commit of the live library made by another writer, as the note store's own saves would.
  void commitLateNote() { makeLibrary(anonymousURL(), {kLateNote}); }

  // Makes account active on a database of its own holding ids, as another writer of the registry.
  QUrl activateElsewhere(const AccountKey& account, const std::vector<std::string>& ids) {
    // The account needs its record before it can be given a database and a switch, and the library
    // is filled before the switch begins, so the registry never names a file that is not there.
    // Finishing the journal at once leaves no pending switch for the coordinator to find.
    other.ensureAccount(account, std::nullopt);
    const QUrl database = other.databaseURL(account);
    makeLibrary(database, ids);
    const AccountSwitchJournal journal = other.beginSwitch(account, database, std::nullopt, false, false);
    other.finishSwitch(journal);
    return database;
  }

  // An error escapes to the test and fails it, so this is for runs that must succeed;
  // activationError() is the counterpart for runs that must fail.
  AccountDatabaseActivation activate() { return awaitBlocking(coordinator.activate(session(), cancellation.token())); }

  // The error activate() ends with; nothing when it succeeded.
  std::optional<std::string> activationError() {
    try {
      awaitBlocking(coordinator.activate(session(), cancellation.token()));
    } catch (...) {
      // Turning the exception into text lets one table compare errors of unrelated types, the
      // injected ones included.
      return describeError(std::current_exception());
    }
    return std::nullopt;
  }

  // Reading through other shows what reached the registry on disk, not what the coordinator's own
  // registry object may still hold.
  AccountRegistrySnapshot snapshot() { return other.load(); }
  std::optional<AccountRecord> alice() { return other.record(kAlice); }
  // The raw file serves two checks: that the secret was not written anywhere in it, and that a
  // failed run left it byte for byte as it was. A file that does not exist reads as an empty
  // string, so absent before and absent after compare equal.
  std::string registryBytes() const {
    std::ifstream in(other.registryPath().toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The staging database the run named, if it got that far.
  std::optional<QUrl> staging() const {
    // The first bind of a publication is that of the seeding route, and it names the staging copy.
    // The URL is returned even after the file was removed, so callers that care about the file
    // check its existence themselves.
    for (const ScriptedAccountSyncing::Call& call : transport->calls) {
      if (call.operation == "bind") return call.database;
    }
    // Before the first bind the copy can be found on disk alone, as when a case spoils it at
    // publicationStagingNamed.
    const std::filesystem::path folder = this->folder.path("library/" + other.layout().stagingPrefix());
    if (!std::filesystem::exists(folder)) return std::nullopt;
    // The first entry is taken, whichever it is, which relies on a run leaving at most one staging
    // folder behind. An empty folder falls through to no result.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      return QUrl::fromLocalFile(QString::fromStdString((entry.path() / "notes.vaskmere").string()));
    }
    return std::nullopt;
  }
  // The paths the store was asked to reopen, in order. The 7 characters cut off are "reopen ", so
  // "reopen /a/notes.vaskmere" gives "/a/notes.vaskmere".
  std::vector<std::string> reopens() const {
    std::vector<std::string> found;
    for (const std::string& call : lifecycle.calls) {
      if (call.rfind("reopen ", 0) == 0) found.push_back(call.substr(7));
    }
    return found;
  }

  // Declared first so that the Qt application exists before the members that depend on it are
  // built.
  QCoreApplication& application = platform::testing::coreApplication();
  TemporaryFolder folder;
  Harness harness;
  std::unique_ptr<NoteStore> store;
  // root() reads folder, so folder has to be declared above this member. Having no write hook,
  // this store can act as the other writer and still read the registry while a write failure is
  // armed.
  AccountRegistryStore other{root()};
  bool failsNextWrite = false;
  bool failsMerge = false;
  // At most one action waits at a step; a second at() for the same step replaces the first.
  std::map<CoordinatorStep, std::function<void()>> actions;
  std::vector<CoordinatorStep> steps;
  // The hook captures this and reads failsNextWrite, which is declared earlier and so is
  // initialized before any write can reach it.
  std::shared_ptr<AccountRegistry> registry = std::make_shared<AccountRegistry>(
      root(), std::nullopt, [this](AccountRegistry::WritePoint point) {
        // The failure strikes before the new registry replaces the old one, so the previous
        // contents stay in place as if the write had not been tried.
        if (point != AccountRegistry::WritePoint::beforeReplace || !failsNextWrite) return;
        // Cleared before the throw so that a single write fails. The coordinator's writes while
        // undoing the run then go through, and it is their result that expectLeft() examines.
        failsNextWrite = false;
        throw std::runtime_error(injected("registry write"));
      });
  std::shared_ptr<ScriptedAccountSyncing> transport = std::make_shared<ScriptedAccountSyncing>();
  std::shared_ptr<ScriptedAccountSyncProvisioning> provisioning = std::make_shared<ScriptedAccountSyncProvisioning>();
  // The coordinator talks to this wrapper, which forwards to provisioning. Answers and recorded
  // calls therefore live in provisioning, while the beforeStatus callback is set here.
  std::shared_ptr<ObservedProvisioning> service = std::make_shared<ObservedProvisioning>(provisioning);
  RecordingLifecycle lifecycle;
  platform::CancellationSource cancellation;
  std::string checkpoint;
  // Both values are filled in by the push effect at the moment of the push, because the staging
  // copy goes on to take in later edits and can no longer show afterwards what was pushed.
  std::optional<std::string> pushedHead;
  std::size_t pushedRows = 0;
  // Declared last because it is given the registry, transport, service and lifecycle above. It is
  // also destroyed first, while those are still alive.
  AccountDatabaseCoordinator coordinator{
      BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false},
      registry,
      transport,
      service,
      lifecycle,
      [this](Vaskmere& target, const std::function<void()>& pull) {
        // Thrown before the pull, so a failed merge brings nothing into the target. Otherwise the
        // production merge runs on the real files.
        if (failsMerge) throw std::runtime_error(injected("merge"));
        AccountNoteMerge::pull(target, pull);
      },
      true,
      {},
      [this](CoordinatorStep step) {
        // Recorded before the action runs, so a step whose action throws still counts as reached.
        steps.push_back(step);
        const auto found = actions.find(step);
        if (found == actions.end()) return;
        // The action is moved out and its entry erased before it is called. It thus runs once even
        // if a later activation reaches the step again, and it may call at() itself without
        // destroying the function being executed.
        const std::function<void()> action = std::move(found->second);
        actions.erase(found);
        action();
      }};
};

// Deriving from the bench gives each TEST_F a fresh one with its members in direct reach. Tests
// that loop over cases use plain TEST and build a bench per case instead.
class FirstPublicationTest : public ::testing::Test, public PublicationBench {};

// This relies on the publication steps being consecutive enumerators declared in the order a run
// reaches them. A step added between the two ends is expected automatically; one added outside
// them is not.
std::vector<CoordinatorStep> everyPublicationStep() {
  std::vector<CoordinatorStep> all;
  for (int step = int(CoordinatorStep::publicationRegistryChecked);
       step <= int(CoordinatorStep::publicationRemoteHeadRecorded); ++step) {
    all.push_back(CoordinatorStep(step));
  }
  return all;
}

TEST(FirstPublicationRunTest, PublishesTheCheckpointAndSwitchesTheStoreToTheCopy) {
  struct Case {
    std::string name;
    bool lateEdit;
  };
  for (const Case& c : {Case{"no edit after the checkpoint", false}, Case{"an edit between checkpoint and copy", true}}) {
    SCOPED_TRACE(c.name);
    PublicationBench bench;
    // By publicationReserved the checkpoint is already fixed but the copy has not been made. The
    // late note therefore ends up in the copy without belonging to the commit that was reserved.
    if (c.lateEdit) bench.at(CoordinatorStep::publicationReserved, [&] { bench.commitLateNote(); });
    const std::uint64_t generationBefore = bench.snapshot().generation;

    const AccountDatabaseActivation activation = bench.activate();

    // On success this is the database of the first bind, so the checks below compare the final
    // state with the copy the run itself named.
    const QUrl staging = *bench.staging();
    EXPECT_EQ(activation.account, kAlice);
    EXPECT_EQ(activation.databaseURL, staging);
    EXPECT_EQ(activation.route, kFinal);
    EXPECT_EQ(bench.steps, everyPublicationStep());

    // The service saw the checkpoint reserved and completed as coming from this device's library.
    ASSERT_EQ(bench.provisioning->operations(),
              (std::vector<std::string>{"status", "reserveBootstrap", "status", "completeBootstrap"}));
    // Index 1 is the reservation and index 3 the completion in the list asserted above. That check
    // is an ASSERT because these accesses would run out of range on a shorter list.
    EXPECT_EQ(bench.provisioning->calls[1].source, BootstrapSource::anonymousLocalDatabase);
    EXPECT_EQ(bench.provisioning->calls[1].intendedCommit, bench.checkpoint);
    EXPECT_EQ(bench.provisioning->calls[3].intendedCommit, bench.checkpoint);
    EXPECT_EQ(bench.provisioning->calls[3].reservationID, std::optional<std::string>("reservation-1"));

    // Only the checkpoint was pushed, under the reservation; the final route (its new catalog
    // generation included) is installed without it afterwards.
    ASSERT_EQ(bench.transport->operations(), (std::vector<std::string>{"install", "bind", "push", "drainAndInvalidate",
                                                                       "install", "bind"}));
    // The indices follow the asserted order: 0 and 1 install and bind the seeding route, 2 pushes,
    // 3 drains, 4 and 5 install and bind the final route.
    const auto& calls = bench.transport->calls;
    EXPECT_EQ(calls[0].route, kSeeding);
    EXPECT_EQ(calls[0].reservationID, std::optional<std::string>("reservation-1"));
    EXPECT_EQ(calls[2].commit, bench.checkpoint);
    EXPECT_EQ(bench.pushedHead, bench.checkpoint);
    // Two rows in both cases: even with the late note present in the local library, the copy
    // stands at the checkpoint when it is pushed.
    EXPECT_EQ(bench.pushedRows, 2u);
    EXPECT_EQ(calls[4].route, kFinal);
    EXPECT_EQ(calls[4].reservationID, std::nullopt);
    EXPECT_EQ(calls[5].route, kFinal);
    EXPECT_EQ(calls[5].database, staging);

    // The registry names the copy as the account's database, without pending publication.
    const AccountRegistrySnapshot after = bench.snapshot();
    EXPECT_EQ(after.activeAccount, std::optional<AccountKey>(kAlice));
    EXPECT_EQ(after.pendingSwitch, std::nullopt);
    // A run writes the registry several times, for the record, the reservation and the route among
    // others, yet the generation is expected to rise by just one.
    EXPECT_EQ(after.generation, generationBefore + 1);
    EXPECT_EQ(activation.registryGeneration, after.generation);
    const AccountRecord record = *after.record(kAlice);
    EXPECT_EQ(bench.other.containedURL(record.databasePath), staging);
    EXPECT_EQ(record.route, std::optional<AccountRoute>(kFinal));
    EXPECT_EQ(record.bootstrap, std::nullopt);
    EXPECT_EQ(record.remoteHead, std::optional<std::string>(bench.checkpoint));
    // With the late edit the copy holds a commit the remote has not received, so the account must
    // not be recorded as ready.
    EXPECT_EQ(record.localState, c.lateEdit ? AccountLocalState::dirtyUnsynced : AccountLocalState::ready);
    EXPECT_EQ(bench.registryBytes().find(kSecret), std::string::npos);

    // The store shows the copy, which holds the late edit on top of the checkpoint.
    EXPECT_EQ(bench.lifecycle.calls, (std::vector<std::string>{"checkpoint Checkpoint before account activation",
                                                               "drain", "reopen " + pathOf(staging)}));
    EXPECT_EQ(bench.store->databaseURL(), std::optional<QUrl>(staging));
    EXPECT_EQ(bench.store->list().notes().size(), c.lateEdit ? 3u : 2u);
    // Both sides are booleans: without an edit the copy's head is the checkpoint itself, with one
    // it has to have moved on.
    EXPECT_EQ(AccountDatabaseCoordinator::head(staging) == bench.checkpoint, !c.lateEdit);
    // The copy must not keep a remote configured from seeding or merging.
    EXPECT_TRUE(remoteNames(staging).empty());
    EXPECT_FALSE(bench.coordinator.operationInProgress());
  }
}

// The account's own database is published when the registry already has it active: its checkpoint
// comes from the store directly, and another account's claim on the local library is no concern.
TEST_F(FirstPublicationTest, PublishesTheActiveAccountsOwnDatabase) {
  // The same claim by Bob makes a run from the local library fail with anonymousSourceClaimed.
  // Here the source is Alice's own database, so the run has to ignore it.
  other.ensureAccount(kBob, std::nullopt);
  other.setBootstrap(AccountBootstrapState{"abcd", snapshot().anonymousDatabasePath, std::nullopt, std::nullopt}, kBob);
  const QUrl own = activateElsewhere(kAlice, {kFirstNote});
  // The checkpoint is taken by the store, so the store has to show the account's own database
  // before the run starts.
  awaitBlocking(store->reopen(own));
  // Cleared so that the first recorded call checked below belongs to the activation.
  lifecycle.calls.clear();
  std::optional<AccountBootstrapState> recorded;
  // The pending publication is removed from the record by the end of a successful run, so it has
  // to be copied while the run is under way.
  at(CoordinatorStep::publicationRecorded, [&] { recorded = alice()->bootstrap; });

  const AccountDatabaseActivation activation = activate();

  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->sourceDatabasePath, other.relativePath(own));
  EXPECT_EQ(recorded->intendedCommit, AccountDatabaseCoordinator::head(own));
  EXPECT_EQ(lifecycle.calls.front(), "checkpoint Checkpoint before account activation");
  const AccountRecord record = *alice();
  EXPECT_EQ(other.containedURL(record.databasePath), activation.databaseURL);
  // The database published from is not dropped: its path stays in the record as retained when the
  // copy takes its place.
  EXPECT_EQ(record.retainedDatabasePaths, std::vector<std::string>{other.relativePath(own)});
  EXPECT_EQ(store->databaseURL(), std::optional<QUrl>(activation.databaseURL));
  // One note is the account's own; three would mean that the local library's two had been mixed
  // in.
  EXPECT_EQ(store->list().notes().size(), 1u);
}

// Another account made active while the copy was merged is let go of at the transport; the switch
// then makes this account active.
TEST_F(FirstPublicationTest, AnotherAccountActiveBeforeTheSwitchIsDrained) {
  // At publicationMerged the copy is complete but the switch has not begun, so the coordinator has
  // to notice the newly active account on its own before switching.
  at(CoordinatorStep::publicationMerged, [&] { activateElsewhere(kBob, {kBobNote}); });
  const AccountDatabaseActivation activation = activate();
  int drainsOfBob = 0;
  // The comparison adds 1 for a drain of Bob and 0 otherwise. Drains of Alice's own seeding route
  // are thereby left out of the count.
  for (const auto& call : transport->calls) drainsOfBob += call.operation == "drainAndInvalidate" && call.account == kBob;
  EXPECT_EQ(drainsOfBob, 1);
  EXPECT_EQ(snapshot().activeAccount, std::optional<AccountKey>(kAlice));
  EXPECT_EQ(store->databaseURL(), std::optional<QUrl>(activation.databaseURL));
}

// What a failed run leaves, by the group of steps that failed.
enum class Left {
  nothing,             // no record of the account
  record,              // the account's record without pending publication
  unreserved,          // the pending publication without reservation
  reserved,            // with the reservation, credentials kept, no staging copy
  stagingRemoved,      // staging removed, the store still on the live library
  stagingReopened,     // staging removed after the store was reopened on the live library
  switchRolledBack,    // journal abandoned, live library reopened, staging removed
  switchReverted,      // finished switch reverted, live library reopened; the copy stays named
  switchKept,          // the account active on the copy, which the store shows
  switchKeptBootstrap  // as switchKept, with the pending publication still recorded
};

// One row of the failure table: arm injects a failure into a fresh bench, error is the text
// activate() must report, and left selects the checks expectLeft() makes on what remains.
struct FailureCase {
  std::string name;
  std::optional<CoordinatorStep> armAt;  // where arm runs; nothing: before the run
  std::function<void(PublicationBench&)> arm;
  std::optional<std::string> error;  // the text of the reported error; nothing: any error
  Left left;
};

// The commit decides how the coordinator treats this failure: if it is the checkpoint the push is
// reconciled with the remote, and if it is another commit the failure is reported unchanged.
Transport unknownPublication(const std::string& commit) { return Transport::publicationUnknown(VaskmereSyncError{}, commit); }

// The next call of the operation after arming fails, so the arming step selects which one.
// "install" armed before the run hits the seeding route and leaves reserved; armed at
// publicationJournalBegun it hits the final route and leaves switchRolledBack.
std::function<void(PublicationBench&)> failingTransport(const std::string& operation, Transport failure) {
  return [operation, failure](PublicationBench& b) { b.transport->failNext(operation, std::make_exception_ptr(failure)); };
}

// Built as a function of the bench because the unknown push has to name the bench's checkpoint,
// which does not exist until the bench has been set up.
std::function<void(PublicationBench&)> reconciling(PushReconciliation answer) {
  return [answer](PublicationBench& b) {
    b.transport->failNext("push", std::make_exception_ptr(unknownPublication(b.checkpoint)));
    b.transport->reconciliation = answer;
  };
}

std::function<void(PublicationBench&)> completingWith(RemoteStatus status) {
  return [status](PublicationBench& b) { b.provisioning->completion = status; };
}

// Replaces the status asked after the reservation. The first one stays uninitialized, so the run
// still gets as far as reserving.
std::function<void(PublicationBench&)> secondStatus(RemoteStatus status) {
  return [status](PublicationBench& b) { b.provisioning->statuses.back() = status; };
}

// The first registry write after arming is refused, so the step names the write that is lost: at
// publicationSourcePathNamed it is the account's record, at publicationAccountEnsured the pending
// publication.
const std::function<void(PublicationBench&)> kFailRegistryWrite = [](PublicationBench& b) { b.failNextRegistryWrite(); };

std::string coordinatorText(Failure::Kind kind) { return Failure(kind).what(); }

// The rows follow the order of a run, and what is left behind grows with it from nothing to a kept
// switch. A new row belongs where its failure strikes, with the Left value of that stretch.
std::vector<FailureCase> failureCases() {
  const std::string writeRefused = injected("registry write");
  const std::string unavailable = coordinatorText(Failure::Kind::unavailableRemote);
  const std::string notCompleted = coordinatorText(Failure::Kind::bootstrapDidNotComplete);
  const std::string unpublished = coordinatorText(Failure::Kind::unpublishedBootstrap);
  const std::string cancelled = platform::CancelledError().what();
  // It differs from kFinal in the route id alone, so a completion answering it can be refused for
  // no other reason.
  AccountRoute otherRouteID = kFinal;
  otherRouteID.routeID = "route-other";
  using Step = CoordinatorStep;
  return {
      // Checkpoint and record.
      {"another account became active", std::nullopt,
       [](PublicationBench& b) { b.service->beforeStatus = [&b] { b.activateElsewhere(kBob, {kBobNote}); }; },
       unavailable, Left::nothing},
      {"the local library is claimed", std::nullopt,
       [](PublicationBench& b) {
         // The claim is a pending publication recorded for Bob with the local library as its
         // source path. Bob is ensured first so that there is a record to hold it.
         b.other.ensureAccount(kBob, std::nullopt);
         const AccountBootstrapState claim{"abcd", b.snapshot().anonymousDatabasePath, std::nullopt, std::nullopt};
         b.other.setBootstrap(claim, kBob);
       },
       coordinatorText(Failure::Kind::anonymousSourceClaimed), Left::nothing},
      {"no checkpoint commit", std::nullopt,
       [](PublicationBench& b) {
         // Without a store to forward to, the lifecycle answers the checkpoint from
         // checkpointHash, which is how a missing or malformed commit can be presented.
         b.lifecycle.forwardTo = nullptr;
         b.lifecycle.checkpointHash = std::nullopt;
       },
       coordinatorText(Failure::Kind::missingCheckpoint), Left::nothing},
      {"a checkpoint that is no commit hash", std::nullopt,
       [](PublicationBench& b) {
         b.lifecycle.forwardTo = nullptr;
         b.lifecycle.checkpointHash = "NOT-A-HASH";
       },
       coordinatorText(Failure::Kind::invalidCheckpoint), Left::nothing},
      {"the store's checkpoint fails", std::nullopt,
       [](PublicationBench& b) { b.lifecycle.failNext("checkpoint", failureOf("checkpoint")); }, injected("checkpoint"),
       Left::nothing},
      {"the account's record is not written", Step::publicationSourcePathNamed, kFailRegistryWrite, writeRefused,
       Left::nothing},
      {"the pending publication is not written", Step::publicationAccountEnsured, kFailRegistryWrite, writeRefused,
       Left::record},
      // Reservation.
      {"the service refuses the reservation", std::nullopt,
       [](PublicationBench& b) { b.provisioning->failNext("reserveBootstrap", failureOf("reservation")); },
       injected("reservation"), Left::unreserved},
      {"the status after the reservation fails", Step::publicationReserved,
       [](PublicationBench& b) { b.provisioning->failNext("status", failureOf("status")); }, injected("status"),
       Left::unreserved},
      {"the remote is ready", std::nullopt, secondStatus(statusOf(RemotePhase::ready, kSeeding)), unavailable,
       Left::unreserved},
      {"the remote is still uninitialized", std::nullopt, secondStatus(statusOf(RemotePhase::uninitialized, std::nullopt)),
       unavailable, Left::unreserved},
      {"initializing without a route", std::nullopt, secondStatus(statusOf(RemotePhase::initializing, std::nullopt)),
       unavailable, Left::unreserved},
      {"initializing for another account", std::nullopt,
       secondStatus(statusOf(RemotePhase::initializing, AccountRoute{kBob, "route-bob", 3})), unavailable,
       Left::unreserved},
      {"the reservation's id is not written", Step::publicationStatusChecked, kFailRegistryWrite, writeRefused,
       Left::unreserved},
      {"the transport refuses the reservation", std::nullopt, failingTransport("install", Transport::invalidRoute()),
       Transport::invalidRoute().what(), Left::reserved},
      // Staging copy, push and completion.
      {"the copy cannot be made", Step::publicationStagingNamed,
       [](PublicationBench& b) { std::ofstream(pathOf(*b.staging()), std::ios::binary) << "not a database"; },
       std::nullopt, Left::stagingRemoved},
      {"the copy cannot be reset to the checkpoint", std::nullopt,
       [](PublicationBench& b) {
         // This text has the form of a hash, so it passes the check that refuses "NOT-A-HASH", and
         // the run goes on until the copy is to be reset to a commit it does not contain.
         b.lifecycle.forwardTo = nullptr;
         b.lifecycle.checkpointHash = "abcd1234";
       },
       std::nullopt, Left::stagingRemoved},
      {"binding the seeding route fails", std::nullopt, failingTransport("bind", Transport::routeNotInstalled()),
       Transport::routeNotInstalled().what(), Left::stagingRemoved},
      {"the push fails", std::nullopt, failingTransport("push", Transport::routeNotBound()),
       Transport::routeNotBound().what(), Left::stagingRemoved},
      {"an unknown push of another commit", std::nullopt, failingTransport("push", unknownPublication("ffff0000")),
       unknownPublication("ffff0000").what(), Left::stagingRemoved},
      {"an unknown push left the remote behind", std::nullopt, reconciling(PushReconciliation::remoteBehind),
       unpublished, Left::stagingRemoved},
      {"an unknown push diverged", std::nullopt, reconciling(PushReconciliation::diverged), unpublished,
       Left::stagingRemoved},
      {"an unknown push on an unreadable remote", std::nullopt, reconciling(PushReconciliation::remoteUnavailable),
       unpublished, Left::stagingRemoved},
      {"the reconciliation fails", std::nullopt,
       [](PublicationBench& b) {
         // The answer published would let the run continue, so the failure of the reconciliation
         // call is the one thing that can end it here.
         reconciling(PushReconciliation::published)(b);
         b.transport->failNext("reconcilePush", std::make_exception_ptr(Transport::routeNotBound()));
       },
       Transport::routeNotBound().what(), Left::stagingRemoved},
      {"the completion fails", std::nullopt,
       [](PublicationBench& b) { b.provisioning->failNext("completeBootstrap", failureOf("completion")); },
       injected("completion"), Left::stagingRemoved},
      {"the completion answers initializing", std::nullopt, completingWith(statusOf(RemotePhase::initializing, kFinal)),
       notCompleted, Left::stagingRemoved},
      {"the completion answers no route", std::nullopt, completingWith(statusOf(RemotePhase::ready, std::nullopt)),
       notCompleted, Left::stagingRemoved},
      {"the completion answers another route", std::nullopt, completingWith(statusOf(RemotePhase::ready, otherRouteID)),
       notCompleted, Left::stagingRemoved},
      {"the final route is not recorded", Step::publicationTransportDrained, kFailRegistryWrite, writeRefused,
       Left::stagingRemoved},
      {"the copy is no usable library", Step::publicationRouteRecorded,
       [](PublicationBench& b) { Vaskmere(pathOf(*b.staging())).execute("DROP TABLE notes"); },
       coordinatorText(Failure::Kind::incompatibleIncomingDatabase), Left::stagingRemoved},
      {"the store cannot let go of the library", std::nullopt,
       [](PublicationBench& b) { b.lifecycle.failNext("drain", failureOf("drain")); }, injected("drain"),
       Left::stagingRemoved},
      // Merge and pending switch.
      {"the merge fails", std::nullopt, [](PublicationBench& b) { b.failsMerge = true; }, injected("merge"),
       Left::stagingReopened},
      {"the switch journal is not written", Step::publicationRegistryReread, kFailRegistryWrite, writeRefused,
       Left::stagingReopened},
      // Switch.
      {"the final route's credentials are refused", Step::publicationJournalBegun,
       failingTransport("install", Transport::expiredSession()), Transport::expiredSession().what(),
       Left::switchRolledBack},
      {"binding the final route fails", Step::publicationJournalBegun,
       failingTransport("bind", Transport::routeDraining()), Transport::routeDraining().what(),
       Left::switchRolledBack},
      {"cancelled before the switch", Step::publicationFinalBound, [](PublicationBench& b) { b.cancellation.cancel(); },
       cancelled, Left::switchRolledBack},
      {"the switch is not finished", Step::publicationCancellationChecked, kFailRegistryWrite, writeRefused,
       Left::switchRolledBack},
      {"the store cannot open the copy", Step::publicationSwitchFinished,
       [](PublicationBench& b) { b.lifecycle.failNext("reopen", failureOf("reopen")); }, injected("reopen"),
       Left::switchReverted},
      // Final records.
      {"the pending publication is not cleared", Step::publicationActivationFormed, kFailRegistryWrite, writeRefused,
       Left::switchKeptBootstrap},
      {"cancelled after the switch", Step::publicationBootstrapCleared,
       [](PublicationBench& b) { b.cancellation.cancel(); }, cancelled, Left::switchKept},
      {"the local state is not written", std::nullopt,
       [](PublicationBench& b) {
         // Two steps have to be armed, so the case does it itself and leaves armAt empty. The late
         // note makes the state to record dirtyUnsynced, and the write refused is the first one
         // after the pending publication was cleared.
         b.at(CoordinatorStep::publicationReserved, [&b] { b.commitLateNote(); });
         b.at(CoordinatorStep::publicationBootstrapCleared, [&b] { b.failNextRegistryWrite(); });
       },
       writeRefused, Left::switchKept},
      {"the remote head is not written", Step::publicationLocalStateRecorded, kFailRegistryWrite, writeRefused,
       Left::switchKept},
  };
}

// Checks first what holds after any failure, no pending switch and no secret in the registry, then
// what the group of failed steps calls for. An ASSERT here ends this function alone, and the
// caller goes on with its next case.
void expectLeft(PublicationBench& b, Left left, const std::string& registryBefore) {
  const AccountRegistrySnapshot after = b.snapshot();
  const std::optional<AccountRecord> record = after.record(kAlice) ? std::optional(*after.record(kAlice)) : std::nullopt;
  const std::optional<QUrl> staging = b.staging();
  // staging() may name a copy that was already deleted, so the file itself is looked up.
  const bool stagingExists = staging && std::filesystem::exists(pathOf(*staging));
  const QUrl live = b.anonymousURL();
  EXPECT_EQ(after.pendingSwitch, std::nullopt);
  EXPECT_EQ(b.registryBytes().find(kSecret), std::string::npos);
  const std::vector<std::string> reopenedLive = {pathOf(live), pathOf(live)};

  switch (left) {
    case Left::nothing:
      EXPECT_EQ(record, std::nullopt);
      EXPECT_TRUE(b.transport->calls.empty());
      EXPECT_EQ(b.provisioning->operations(), std::vector<std::string>{"status"});
      // In the case where Bob was made active during the run the registry rightly differs from the
      // earlier bytes. In the other cases a failure this early must not have written anything.
      if (!after.activeAccount) {
        EXPECT_EQ(b.registryBytes(), registryBefore);
      }
      break;
    case Left::record:
      ASSERT_TRUE(record);
      EXPECT_EQ(record->bootstrap, std::nullopt);
      EXPECT_EQ(b.provisioning->operations(), std::vector<std::string>{"status"});
      break;
    case Left::unreserved:
      ASSERT_TRUE(record && record->bootstrap);
      // The commit and the source path are recorded before the service is asked for a reservation;
      // the id and the catalog generation stay empty until the status after it has been accepted.
      EXPECT_EQ(*record->bootstrap, (AccountBootstrapState{b.checkpoint, after.anonymousDatabasePath, std::nullopt,
                                                           std::nullopt}));
      EXPECT_TRUE(b.transport->calls.empty());
      break;
    case Left::reserved:
      ASSERT_TRUE(record && record->bootstrap);
      EXPECT_EQ(record->bootstrap->reservationID, std::optional<std::string>("reservation-1"));
      EXPECT_EQ(record->bootstrap->catalogGeneration, std::optional<std::int64_t>(3));
      // An install with no drain after it: the run ended before a staging copy existed, and the
      // credentials stay at the transport.
      EXPECT_EQ(b.transport->operations(), std::vector<std::string>{"install"});
      EXPECT_EQ(staging, std::nullopt);
      break;
    case Left::stagingRemoved:
    case Left::stagingReopened:
    case Left::switchRolledBack:
    case Left::switchReverted:
      ASSERT_TRUE(record && record->bootstrap);
      EXPECT_EQ(record->bootstrap->reservationID, std::optional<std::string>("reservation-1"));
      EXPECT_EQ(record->remoteHead, std::nullopt);
      EXPECT_EQ(after.activeAccount, std::nullopt);
      EXPECT_EQ(after.activeDatabasePath(), after.anonymousDatabasePath);
      // A reverted switch is the one group here that keeps the file, because the registry still
      // names the copy although the account is no longer active on it.
      EXPECT_EQ(stagingExists, left == Left::switchReverted);
      // Nothing may follow the drain, or a route would stay in use at the transport after the run
      // was given up.
      EXPECT_EQ(b.transport->operations().back(), "drainAndInvalidate");
      EXPECT_EQ(b.store->databaseURL(), std::optional<QUrl>(live));
      if (left == Left::stagingRemoved) {
        // The store was not yet taken off the live library, or refused to let go of it, so there
        // is nothing to reopen.
        EXPECT_TRUE(b.reopens().empty());
      }
      if (left == Left::stagingReopened) {
        EXPECT_EQ(b.reopens(), std::vector<std::string>{pathOf(live)});
      }
      if (left == Left::switchRolledBack || left == Left::switchReverted) {
        // The final route is recorded before the switch begins, and undoing the switch does not
        // take it back.
        EXPECT_EQ(record->route, std::optional<AccountRoute>(kFinal));
        const std::vector<std::string> reopens = b.reopens();
        ASSERT_GE(reopens.size(), 2u);
        // Only the last two reopens are compared, which leaves room for an earlier attempt to open
        // the copy when the switch was finished and then reverted.
        EXPECT_EQ(std::vector<std::string>(reopens.end() - 2, reopens.end()), reopenedLive);
      }
      break;
    case Left::switchKept:
    case Left::switchKeptBootstrap:
      ASSERT_TRUE(record);
      // The pending publication is all that sets the two groups apart; the switch itself stands in
      // both.
      EXPECT_EQ(record->bootstrap.has_value(), left == Left::switchKeptBootstrap);
      EXPECT_EQ(after.activeAccount, std::optional<AccountKey>(kAlice));
      EXPECT_EQ(b.other.containedURL(after.activeDatabasePath()), *staging);
      EXPECT_TRUE(stagingExists);
      EXPECT_EQ(b.transport->operations().back(), "drainAndInvalidate");
      EXPECT_EQ(b.store->databaseURL(), staging);
      // A single reopen, on the copy: after a finished switch a late failure must not send the
      // store back to the live library.
      EXPECT_EQ(b.reopens(), std::vector<std::string>{pathOf(*staging)});
      break;
  }
}

TEST(FirstPublicationFailureTest, EachFailureLeavesWhatItsStepsWrote) {
  for (const FailureCase& c : failureCases()) {
    SCOPED_TRACE(c.name);
    PublicationBench bench;
    if (c.armAt) {
      // The injection is copied into the action and the bench taken by reference, as the bench
      // outlives the run that triggers it.
      bench.at(*c.armAt, [&bench, arm = c.arm] { arm(bench); });
    } else {
      c.arm(bench);
    }
    // Taken after an immediate arm has run, so a claim that a case writes for Bob counts as the
    // state before and not as a change made by the run.
    const std::string registryBefore = bench.registryBytes();
    const std::optional<std::string> error = bench.activationError();
    ASSERT_TRUE(error);
    // Rows without a text are those where a real database operation fails; for them it is enough
    // that some error was reported.
    if (c.error) {
      EXPECT_EQ(*error, *c.error);
    }
    EXPECT_EQ(error->find(kSecret), std::string::npos);
    EXPECT_FALSE(bench.coordinator.operationInProgress());
    expectLeft(bench, c.left, registryBefore);
  }
}

// Once the store shows the copy the registry names, a late failure keeps both there: the next
// start opens the same file, and the pending publication left behind leads the next activation to
// the switch already made instead of a second publication.
TEST_F(FirstPublicationTest, ALateFailureKeepsTheStoreOnTheDatabaseTheRegistryNames) {
  // The write refused here is the one that would clear the pending publication, after the registry
  // and the store have both moved to the copy.
  at(CoordinatorStep::publicationActivationFormed, [&] { failNextRegistryWrite(); });
  ASSERT_TRUE(activationError());
  const QUrl staging = *this->staging();
  EXPECT_EQ(other.activeDatabaseURL(), staging);
  EXPECT_EQ(store->databaseURL(), std::optional<QUrl>(staging));
  EXPECT_EQ(store->list().notes().size(), 2u);

  // The activation's synchronization pushes too; only the publication's push is observed.
  transport->effects.erase("push");
  const std::vector<std::string> servedBefore = provisioning->operations();
  EXPECT_EQ(activationError(), std::nullopt);
  // An unchanged list shows that the second activation asked the service for no status,
  // reservation or completion, and so did not start another publication.
  EXPECT_EQ(provisioning->operations(), servedBefore);
  // The entry the first run could not clear is gone once the second activation has succeeded.
  EXPECT_EQ(alice()->bootstrap, std::nullopt);
  EXPECT_EQ(store->databaseURL(), std::optional<QUrl>(staging));
  EXPECT_EQ(other.activeDatabaseURL(), staging);
}

// A push of unknown outcome that reached the remote counts as published; one that the remote
// moved past records no remote head.
TEST(FirstPublicationRunTest, AnUnknownPushThatLandedGoesOn) {
  struct Case {
    PushReconciliation answer;
    bool headRecorded;
  };
  for (const Case& c : {Case{PushReconciliation::published, true}, Case{PushReconciliation::publishedAndAdvanced, false}}) {
    PublicationBench bench;
    reconciling(c.answer)(bench);
    bench.activate();
    EXPECT_EQ(bench.transport->count("reconcilePush"), 1);
    // The calls are install, bind, push, reconcilePush, drainAndInvalidate, install and bind,
    // seven in all, so index 7 - 4 = 3 is the reconciliation. It must ask about the checkpoint
    // that was pushed.
    EXPECT_EQ(bench.transport->calls[bench.transport->operations().size() - 4].commit, bench.checkpoint);
    const AccountRecord record = *bench.alice();
    // When the remote has advanced past the checkpoint, its head is some other commit, and
    // recording the checkpoint as remote head would be untrue. The publication still counts as
    // finished.
    EXPECT_EQ(record.remoteHead, c.headRecorded ? std::optional(bench.checkpoint) : std::nullopt);
    EXPECT_EQ(record.bootstrap, std::nullopt);
  }
}

}  // namespace
}  // namespace first_publication_test
}  // namespace pallimer::testing

// The coordinator over a real registry and real library files, with a scripted transport and a
// recording note store: the exclusive guard, the recovery hold, remote heads of stale activations,
// the local checkpoint, and leaving an account (sign-out and deletion) with its failures.
#include "app/account_database/account_database_coordinator.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_database/tests/test_accounts.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace account_database_coordinator_test {
namespace {

using platform::testing::awaitBlocking;
using Failure = AccountDatabaseCoordinatorFailure;

// Gives the kind of the coordinator's own failure, or nullopt when the awaited call completes. An
// exception of another type is not caught here, so it ends the test instead of passing for a
// refusal.
template <typename Awaitable>
std::optional<Failure::Kind> failureOf(Awaitable&& awaitable) {
  try {
    awaitBlocking(std::forward<Awaitable>(awaitable));
  } catch (const Failure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

// Members are initialised in declaration order, not in the order of the initialiser list: the
// folder must stand before the registry that lives in it, and the registry, transport and
// lifecycle before the coordinator that is given them. Keep that order when adding a member.
struct Bench {
  Bench()
      : registry(std::make_shared<AccountRegistry>(folder.url("library"))),
        coordinator(BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false}, registry,
                    transport, nullptr, lifecycle, nullptr) {
    makeLibrary(anonymousURL(), {"local-1", "local-2"});
  }

  QUrl anonymousURL() const { return folder.url("library/notes.vaskmere"); }

  // account becomes the active account, its database holding ids.
  QUrl activate(const AccountKey& account, const std::vector<std::string>& ids) {
    // Only kAlice gets a route. An account activated without one has no route for a remote head
    // request to match.
    const std::optional<AccountRoute> route = account == kAlice ? std::optional(kAliceRoute) : std::nullopt;
    awaitBlocking(registry->ensureAccount(account, route));
    const std::optional<AccountKey> key = account;
    const QUrl database = awaitBlocking(registry->databaseURL(key));
    makeLibrary(database, ids);
    // The account remote is put in the file so that tests can see leaving the account remove it.
    // Its URL names kAlice's route whatever account is passed.
    addRemote(database, "pallimer-account-sync", "https://sync.example.com/v1/account-sync/remotes/route-alice/notes");
    const std::optional<QUrl> candidate = database;
    const std::optional<std::string> noCommit;
    // Beginning the switch writes a journal, and finishing it with that same journal makes the
    // account active. The candidate is the account's own database path, so the active database is
    // the file filled above.
    const AccountSwitchJournal journal = awaitBlocking(registry->beginSwitch(key, candidate, noCommit, false, false));
    awaitBlocking(registry->finishSwitch(journal));
    // A head is recorded so that a later check for an empty remoteHead proves that sign-out
    // cleared it.
    const std::optional<std::string> head = std::string("abcd");
    awaitBlocking(registry->setRemoteHead(head, account));
    return database;
  }

  AccountRegistrySnapshot snapshot() { return awaitBlocking(registry->load()); }
  // Reads the registry file raw, so a rewrite with different bytes shows even if the parsed
  // content is equal. A missing file gives an empty string, so comparing before and after also
  // catches a registry file that was newly created.
  std::string registryBytes() const {
    std::ifstream in(folder.path("library/.pallimer/registry-v1.json"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared first so that the Qt application exists before the objects whose tasks are awaited on
  // its event loop.
  QCoreApplication& application = platform::testing::coreApplication();
  TemporaryFolder folder;
  std::shared_ptr<AccountRegistry> registry;
  std::shared_ptr<ScriptedAccountSyncing> transport = std::make_shared<ScriptedAccountSyncing>();
  RecordingLifecycle lifecycle;
  AccountDatabaseCoordinator coordinator;
};

class CoordinatorTest : public ::testing::Test, public Bench {};

TEST_F(CoordinatorTest, ARemoteHeadOfAStaleActivationSendsNoRequest) {
  const QUrl database = activate(kAlice, {"a"});
  // This activation matches the registry in account and route, so its request goes through and
  // sets the baseline of one transport call.
  const AccountDatabaseActivation current{kAlice, database, kAliceRoute, snapshot().generation};
  transport->head = "feed01";
  EXPECT_EQ(awaitBlocking(coordinator.remoteHead(current)), std::optional<std::string>("feed01"));
  ASSERT_EQ(transport->operations(), std::vector<std::string>{"remoteHead"});

  struct Case {
    std::string name;
    AccountDatabaseActivation activation;
  };
  // Each altered route differs from kAliceRoute in a single field, so a refusal can be traced to
  // the catalog generation or to the route id alone.
  AccountRoute replaced = kAliceRoute;
  replaced.catalogGeneration = 4;
  AccountRoute otherID = kAliceRoute;
  otherID.routeID = "route-other";
  // All three carry generation 0, but that is not why they are refused: the last check of this
  // test passes generation 99 and is answered.
  const std::vector<Case> cases = {
      {"another account", {kBob, database, AccountRoute{kBob, "route-bob", 3}, 0}},
      {"route replaced since", {kAlice, database, replaced, 0}},
      {"another route id", {kAlice, database, otherID, 0}},
  };
  for (const Case& c : cases) {
    try {
      awaitBlocking(coordinator.remoteHead(c.activation));
      // Reached only when no exception came. One of another type leaves the loop and fails the
      // test.
      ADD_FAILURE() << c.name << ": answered";
    } catch (const AccountSyncTransportFailure& failure) {
      EXPECT_EQ(failure.kind(), AccountSyncTransportFailure::Kind::routeNotInstalled) << c.name;
    }
  }
  // The file and generation are not compared.
  const AccountDatabaseActivation elsewhere{kAlice, anonymousURL(), kAliceRoute, 99};
  awaitBlocking(coordinator.remoteHead(elsewhere));
  // One request from the current activation and one from this last one make 2; the three refused
  // cases added none.
  EXPECT_EQ(transport->count("remoteHead"), 2);
}

TEST_F(CoordinatorTest, ALocalCheckpointIsTakenOnlyWithoutAnActiveAccount) {
  struct Case {
    std::string name;
    std::optional<std::string> hash;
    std::optional<Failure::Kind> failure;
  };
  // The third hash has the same characters as the first apart from case, so the refusal shows that
  // the coordinator checks the form of the hash and not just its presence.
  const std::vector<Case> cases = {
      {"a commit", std::string("abcd1234"), std::nullopt},
      {"no commit", std::nullopt, Failure::Kind::missingCheckpoint},
      {"upper case", std::string("ABCD1234"), Failure::Kind::invalidCheckpoint},
  };
  for (const Case& c : cases) {
    lifecycle.checkpointHash = c.hash;
    if (c.failure) {
      EXPECT_EQ(failureOf(coordinator.checkpointAnonymousIfNeeded()), c.failure) << c.name;
    } else {
      EXPECT_EQ(awaitBlocking(coordinator.checkpointAnonymousIfNeeded()), c.hash) << c.name;
    }
  }
  // One store call per case, 3 in all: a missing or malformed hash is refused after the store has
  // answered, without asking again.
  EXPECT_EQ(lifecycle.calls.size(), cases.size());
  lifecycle.calls.clear();
  activate(kAlice, {"a"});
  // The store would still answer with the upper case hash of the last case, which is refused when
  // used. An empty result without a failure therefore means it was not asked.
  EXPECT_EQ(awaitBlocking(coordinator.checkpointAnonymousIfNeeded()), std::nullopt);
  EXPECT_TRUE(lifecycle.calls.empty());
}

// While a sign-out waits in the transport, a second one and the library recovery are refused at
// once; the first still finishes and clears the flag.
TEST_F(CoordinatorTest, ASecondExclusiveOperationIsRefusedWhileTheFirstIsSuspended) {
  activate(kAlice, {"a"});
  // The hold must be armed before the sign-out starts, or the call could pass through the
  // transport before the test looks.
  transport->holdNext("drainAndInvalidate");
  bool finished = false;
  std::exception_ptr firstFailure;
  // The coroutine reaches its captures through this closure object, so the lambda needs a name
  // that outlives the suspended task. Calling a temporary lambda would leave it with dangling
  // captures.
  auto first = [&]() -> QCoro::Task<void> {
    try {
      co_await coordinator.retainLocalNotesAfterSession();
    } catch (...) {
      firstFailure = std::current_exception();
    }
    finished = true;
  };
  // A QCoro task starts at once and runs to its first suspension, and it continues although the
  // returned task is dropped. Its outcome is seen through finished and firstFailure.
  first();
  // Waiting for the hold makes sure the first sign-out is inside the transport, and so owns the
  // guard, before the competing calls are made.
  ASSERT_TRUE(platform::testing::runUntil([&] { return transport->isHolding(); }));
  EXPECT_EQ(failureOf(coordinator.retainLocalNotesAfterSession()), Failure::Kind::operationInProgress);
  EXPECT_EQ(failureOf(coordinator.beginLibraryRecovery()), Failure::Kind::operationInProgress);
  // The refused recovery must not leave its hold behind.
  EXPECT_FALSE(awaitBlocking(coordinator.holdsLibraryRecovery()));
  // Still 1, so the second sign-out was turned away before it reached the transport.
  EXPECT_EQ(transport->count("drainAndInvalidate"), 1);
  transport->release();
  ASSERT_TRUE(platform::testing::runUntil([&] { return finished; }));
  EXPECT_FALSE(firstFailure);
  EXPECT_FALSE(coordinator.operationInProgress());
  // Another sign-out is accepted now; a guard left set would make this throw.
  awaitBlocking(coordinator.retainLocalNotesAfterSession());
}

TEST_F(CoordinatorTest, TheRecoveryHoldRefusesLeavingUntilItIsReleased) {
  // Unlike a sign-out, which gives up the guard when it ends, the recovery keeps it after this
  // call returns, until endLibraryRecovery.
  awaitBlocking(coordinator.beginLibraryRecovery());
  EXPECT_TRUE(awaitBlocking(coordinator.holdsLibraryRecovery()));
  EXPECT_EQ(failureOf(coordinator.retainLocalNotesAfterSession()), Failure::Kind::operationInProgress);
  EXPECT_EQ(failureOf(coordinator.beginLibraryRecovery()), Failure::Kind::operationInProgress);
  // The refusal comes before the checkpoint, so the note store is left undisturbed.
  EXPECT_TRUE(lifecycle.calls.empty());
  awaitBlocking(coordinator.endLibraryRecovery());
  EXPECT_FALSE(awaitBlocking(coordinator.holdsLibraryRecovery()));
  awaitBlocking(coordinator.retainLocalNotesAfterSession());
  EXPECT_FALSE(coordinator.operationInProgress());
}

TEST_F(CoordinatorTest, SignOutWithoutAnActiveAccountKeepsTheLocalLibraryAndWritesNoRegistry) {
  // Without a remote in the file, the later check for no remotes would pass even if sign-out
  // removed nothing.
  addRemote(anonymousURL(), "pallimer-account-sync", "https://sync.example.com/v1/account-sync/remotes/r/notes");
  const std::string registryBefore = registryBytes();
  const auto rows = noteRows(anonymousURL());
  awaitBlocking(coordinator.retainLocalNotesAfterSession());
  // The order matters: the checkpoint is taken while the store is open, and the reopen follows the
  // drain. The plain "drain" entry means preservingPresentation was false.
  EXPECT_EQ(lifecycle.calls, (std::vector<std::string>{"checkpoint Checkpoint before account activation", "drain",
                                                       "reopen " + pathOf(anonymousURL())}));
  EXPECT_TRUE(transport->calls.empty());
  // The recording store has no forwardTo here and touches no file, so the coordinator itself
  // removed the remote.
  EXPECT_TRUE(remoteNames(anonymousURL()).empty());
  EXPECT_EQ(noteRows(anonymousURL()), rows);
  EXPECT_EQ(registryBytes(), registryBefore);
}

TEST_F(CoordinatorTest, SignOutKeepsTheAccountActiveWithoutRemoteHeadOrRemote) {
  const QUrl database = activate(kAlice, {"a", "b"});
  awaitBlocking(coordinator.retainLocalNotesAfterSession());
  const AccountRegistrySnapshot after = snapshot();
  EXPECT_EQ(after.activeAccount, std::optional<AccountKey>(kAlice));
  EXPECT_EQ(after.record(kAlice)->remoteHead, std::nullopt);
  EXPECT_EQ(transport->operations(), std::vector<std::string>{"drainAndInvalidate"});
  EXPECT_EQ(transport->calls.at(0).account, std::optional<AccountKey>(kAlice));
  EXPECT_TRUE(remoteNames(database).empty());
  EXPECT_EQ(lifecycle.calls.back(), "reopen " + pathOf(database));
}

// The deleted account's live database becomes a new local library with the same rows, no account
// remote, and the registry forgets the account.
TEST_F(CoordinatorTest, DeletingTheActiveAccountLeavesALocalCopyOfItsNotes) {
  const QUrl database = activate(kAlice, {"a", "b", "c"});
  const auto rows = noteRows(database);
  // This marks the deletion as pending; the copy and the removal of the record are left to the
  // coordinator call below.
  awaitBlocking(registry->markAccountDeleted(kAlice));
  awaitBlocking(coordinator.retainLocalNotesAfterSession());
  const AccountRegistrySnapshot after = snapshot();
  EXPECT_FALSE(after.activeAccount);
  EXPECT_TRUE(after.pendingDeletions.empty());
  EXPECT_EQ(after.record(kAlice), nullptr);
  // True for a path that begins with "anonymous/" or has "/anonymous/" further in, so
  // "anonymous/x" and "a/anonymous/x" pass while "notes.vaskmere" does not.
  EXPECT_EQ(after.anonymousDatabasePath.rfind("anonymous/", 0) == 0 ||
                after.anonymousDatabasePath.find("/anonymous/") != std::string::npos,
            true)
      << after.anonymousDatabasePath;
  // The registry stores the path relative to its folder, so it is resolved before the file is
  // opened.
  const QUrl copy = awaitBlocking(registry->containedURL(after.anonymousDatabasePath));
  EXPECT_NE(copy, database);
  EXPECT_EQ(noteRows(copy), rows);
  EXPECT_TRUE(remoteNames(copy).empty());
  EXPECT_EQ(lifecycle.calls.back(), "reopen " + pathOf(copy));
}

// The rest of the leaving cases, each as the registry and store end up.
TEST(AccountDatabaseCoordinator, LeavingEdgeCases) {
  // With failure empty and failsOtherwise false the call must succeed. failure expects a
  // coordinator failure of that kind, failsOtherwise an exception of another type.
  struct Case {
    std::string name;
    std::function<void(Bench&)> arrange;
    std::optional<Failure::Kind> failure;
    bool failsOtherwise;
    bool deletionPending;
    bool reopensTheAccountDatabase;
  };
  const std::vector<Case> cases = {
      {"a deleted account that is not active is finished without a copy",
       [](Bench& t) {
         // kBob is never switched to, so kAlice stays active and her database is the one reopened.
         const std::optional<AccountRoute> noRoute;
         awaitBlocking(t.registry->ensureAccount(kBob, noRoute));
         awaitBlocking(t.registry->markAccountDeleted(kBob));
       },
       std::nullopt, false, false, true},
      {"a copy that is no notes library leaves the deletion pending",
       [](Bench& t) {
         const std::optional<AccountKey> key = kAlice;
         const QUrl database = awaitBlocking(t.registry->databaseURL(key));
         Vaskmere handle(pathOf(database));
         // Damages the active database itself, so the copy made from it fails validation and the
         // deletion cannot be finished.
         handle.execute("DROP TABLE notes");
         handle.execute("UPDATE app_metadata SET value = 99");
         awaitBlocking(t.registry->markAccountDeleted(kAlice));
       },
       Failure::Kind::incompatibleIncomingDatabase, false, true, true},
      {"a deletion the registry refuses reopens the library it still names",
       [](Bench& t) {
         awaitBlocking(t.registry->markAccountDeleted(kAlice));
         const std::optional<AccountRoute> noRoute;
         awaitBlocking(t.registry->ensureAccount(kBob, noRoute));
         const QUrl staging = awaitBlocking(t.registry->createStagingURL());
         makeLibrary(staging, {"s"});
         const std::optional<AccountKey> target = kBob;
         const std::optional<QUrl> candidate = staging;
         const std::optional<std::string> noCommit;
         // The switch is begun but deliberately not finished, so its journal is pending when the
         // coordinator tries to finish the deletion.
         awaitBlocking(t.registry->beginSwitch(target, candidate, noCommit, false, false));
       },
       std::nullopt, true, true, true},
      {"a failing checkpoint stops before the drain",
       [](Bench& t) { t.lifecycle.failNext("checkpoint", std::make_exception_ptr(std::runtime_error("disk"))); },
       std::nullopt, true, false, false},
  };
  for (const Case& c : cases) {
    // A new bench per case gives each its own folder, registry and call log. arrange runs after
    // the activation, so it can change an account that is already active.
    Bench t;
    const QUrl database = t.activate(kAlice, {"a"});
    c.arrange(t);
    std::optional<Failure::Kind> failure;
    bool failedOtherwise = false;
    try {
      awaitBlocking(t.coordinator.retainLocalNotesAfterSession());
    } catch (const Failure& thrown) {
      // This handler must stand before the catch-all, which would otherwise take the coordinator's
      // failures too.
      failure = thrown.kind();
    } catch (...) {
      failedOtherwise = true;
    }
    EXPECT_EQ(failure, c.failure) << c.name;
    EXPECT_EQ(failedOtherwise, c.failsOtherwise) << c.name;
    // The guard must be free after failures as well, or the account could not be left on a second
    // try.
    EXPECT_FALSE(t.coordinator.operationInProgress()) << c.name;
    const AccountRegistrySnapshot after = t.snapshot();
    EXPECT_EQ(!after.pendingDeletions.empty(), c.deletionPending) << c.name;
    const std::string reopened = "reopen " + pathOf(database);
    // The emptiness check guards back(), which is undefined on an empty vector. In the failing
    // checkpoint case the log ends with the checkpoint entry, recorded before the throw, so this
    // is false.
    const bool reopenedAccount = !t.lifecycle.calls.empty() && t.lifecycle.calls.back() == reopened;
    EXPECT_EQ(reopenedAccount, c.reopensTheAccountDatabase) << c.name;
  }
}

}  // namespace
}  // namespace account_database_coordinator_test
}  // namespace pallimer::testing

// Leaving an account on a real note store, through device driver processes: a sign-out keeps the
// account's library live without sync; a deletion turns it into a local library; a deletion killed
// (SIGKILL) at each step, or inside the registry's write, is finished by the next start, which
// shows all the account's notes with no deletion pending.
#include <gtest/gtest.h>

#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_database/tests/device_driver_process.h"
#include "app/account_database/tests/test_accounts.h"
#include "app/account_state/account_registry.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {
namespace leaving_device_test {
namespace {

using platform::testing::awaitBlocking;

// The route name returns in the remote's URL in `DeviceHome`, so the two must be changed together.
const AccountRoute kAliceFirstRoute{kAlice, "route-alice", 1};
// One note here against three in `kAccountIDs`, with no id in common: a start that opened this
// library by mistake could answer neither "ready 3" nor the expected "notes" line.
const std::vector<std::string> kLocalIDs = {"00000000-0000-4000-8000-000000000001"};
const std::vector<std::string> kAccountIDs = {"00000000-0000-4000-8000-00000000000A",
                                              "00000000-0000-4000-8000-00000000000B",
                                              "00000000-0000-4000-8000-00000000000C"};

// Keeps the given order and puts a comma before every id but the first, so {"A", "B"} gives "A,B"
// and an empty list gives an empty string. Expected lines are compared as whole strings, so the
// ids must be listed in the order the driver answers.
std::string joined(const std::vector<std::string>& ids) {
  std::string line;
  for (std::size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
  return line;
}

// One device's data home: a local library and Alice's database, Alice active.
struct DeviceHome {
  // Builds the state a signed-in device would have, in dependency order: the account's record
  // comes first, then the database URL the registry gives for it, then the library at that URL,
  // and last the switch that makes it active.
  DeviceHome() {
    makeLibrary(folder.url("data/GlimmerfoldNotes/notes.vaskmere"), kLocalIDs);
    AccountRegistry registry = libraryRegistry();
    const std::optional<AccountRoute> route = kAliceFirstRoute;
    awaitBlocking(registry.ensureAccount(kAlice, route));
    const std::optional<AccountKey> key = kAlice;
    accountDatabase = awaitBlocking(registry.databaseURL(key));
    makeLibrary(accountDatabase, kAccountIDs);
    // The remote gives the sign-out something to remove; without it the later check for no remotes
    // would pass even if nothing had been cleared.
    addRemote(accountDatabase, "pallimer-account-sync", "https://sync.example.com/v1/account-sync/remotes/route-alice/notes");
    const std::optional<QUrl> candidate = accountDatabase;
    const std::optional<std::string> noCommit;
    // A switch has two halves: this one records a journal and `finishSwitch` completes it. Both
    // are needed before a driver starts, or it would find a pending switch.
    const AccountSwitchJournal journal = awaitBlocking(registry.beginSwitch(key, candidate, noCommit, false, false));
    awaitBlocking(registry.finishSwitch(journal));
    // Any stored head will do. It is set so that finding none after the sign-out proves it was
    // cleared.
    const std::optional<std::string> head = std::string("abcd");
    awaitBlocking(registry.setRemoteHead(head, kAlice));
  }

  // Builds a new registry object on each call, so a snapshot does not lean on an object that was
  // created before the driver process made its changes.
  AccountRegistry libraryRegistry() const { return AccountRegistry(folder.url("data/GlimmerfoldNotes")); }
  AccountRegistrySnapshot snapshot() const {
    AccountRegistry registry = libraryRegistry();
    return awaitBlocking(registry.load());
  }

  // Member initialisers run before the constructor body, so the application object is there before
  // the first `awaitBlocking`.
  QCoreApplication& application = platform::testing::coreApplication();
  TemporaryFolder folder;
  QUrl accountDatabase;
};

// A driver process on the home.
class Driver : public DeviceDriverProcess {
 public:
  // Hands over the "data" folder itself, while the registry here is rooted one level deeper, at
  // "data/GlimmerfoldNotes".
  explicit Driver(const DeviceHome& home) : DeviceDriverProcess(home.folder.path("data").string()) {}
};

TEST(LeavingOnADevice, SignOutKeepsTheSameNotesLiveWithoutSync) {
  DeviceHome home;
  Driver driver(home);
  ASSERT_EQ(driver.send("open"), "ready 3");
  const std::string shown = driver.send("notes");
  EXPECT_EQ(shown, "notes " + joined(kAccountIDs));
  ASSERT_EQ(driver.send("leave"), "left");
  // Asks the same process again without another "open", which shows that the library stayed usable
  // through the sign-out.
  EXPECT_EQ(driver.send("notes"), shown);
  EXPECT_TRUE(remoteNames(home.accountDatabase).empty());
  const AccountRegistrySnapshot after = home.snapshot();
  // Signing out is not deletion: Alice stays the active account and keeps her record, which loses
  // only its remote head here.
  EXPECT_EQ(after.activeAccount, std::optional<AccountKey>(kAlice));
  ASSERT_NE(after.record(kAlice), nullptr);
  EXPECT_EQ(after.record(kAlice)->remoteHead, std::nullopt);
}

TEST(LeavingOnADevice, DeletionLeavesAnAnonymousLibraryWithTheSameRows) {
  DeviceHome home;
  // Taken before the driver starts, so the copy can be compared row by row and not just by note
  // id.
  const auto rows = noteRows(home.accountDatabase);
  {
    Driver driver(home);
    ASSERT_EQ(driver.send("open"), "ready 3");
    ASSERT_EQ(driver.send("delete"), "deleted");
    // The "delete" command comes first and "leave" carries the work out. The kill test relies on
    // this split, arming its kill between the two.
    ASSERT_EQ(driver.send("leave"), "left");
    EXPECT_EQ(driver.send("notes"), "notes " + joined(kAccountIDs));
  }
  const AccountRegistrySnapshot after = home.snapshot();
  EXPECT_FALSE(after.activeAccount);
  EXPECT_TRUE(after.pendingDeletions.empty());
  EXPECT_EQ(after.record(kAlice), nullptr);
  EXPECT_NE(after.anonymousDatabasePath.find("anonymous/"), std::string::npos) << after.anonymousDatabasePath;
  AccountRegistry registry = home.libraryRegistry();
  // The registry stores a path, which has to be resolved to a URL before the copy can be read.
  const QUrl copy = awaitBlocking(registry.containedURL(after.anonymousDatabasePath));
  EXPECT_EQ(noteRows(copy), rows);
  EXPECT_TRUE(remoteNames(copy).empty());
}

TEST(LeavingOnADevice, ADeletionKilledAnywhereIsFinishedByTheNextStart) {
  // Eleven named steps and two points around a registry write. A new step in leaving or deletion
  // needs its own entry here to be covered.
  const std::vector<std::string> kills = {
      "kill-at leaveRemoteHeadCleared", "kill-at leaveTransportDrained", "kill-at leaveCheckpointed",
      "kill-at leaveStoreDrained",      "kill-at leaveSyncRemoteCleared", "kill-at deletionCopyNamed",
      "kill-at deletionCopied",         "kill-at deletionCopyCleared",   "kill-at deletionCopyValidated",
      "kill-at deletionFinished",       "kill-at leaveDeletionsFinished",
      "kill-in-registry-write beforeReplace", "kill-in-registry-write afterReplace",
  };
  for (const std::string& kill : kills) {
    // Each kill gets a fresh home, since the previous round has already finished its deletion.
    DeviceHome home;
    {
      Driver driver(home);
      ASSERT_EQ(driver.send("open"), "ready 3") << kill;
      ASSERT_EQ(driver.send("delete"), "deleted") << kill;
      ASSERT_EQ(driver.send(kill), "armed") << kill;
      // "killed" proves that the armed point was reached. If "leave" answered "left", the round
      // would have tested an ordinary deletion.
      EXPECT_EQ(driver.send("leave"), "killed") << kill;
    }
    // Declared after `home`, so this process object is destroyed before the temporary folder it
    // works in.
    Driver next(home);
    EXPECT_EQ(next.send("open"), "ready 3") << kill;
    EXPECT_EQ(next.send("notes"), "notes " + joined(kAccountIDs)) << kill;
    const AccountRegistrySnapshot after = home.snapshot();
    EXPECT_TRUE(after.pendingDeletions.empty()) << kill;
    EXPECT_EQ(after.record(kAlice), nullptr) << kill;
    EXPECT_FALSE(after.activeAccount) << kill;
  }
}

}  // namespace
}  // namespace leaving_device_test
}  // namespace pallimer::testing

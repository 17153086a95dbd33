// The answer about another account's notes, carried out by a device driver process that is killed
// (SIGKILL) at each step and inside each registry write of the switch: the next start shows either
// the other account's library or the signed-in account's candidate, each with every one of its
// notes, never a mix, and the registry names the library shown.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/account_database/coordinator_step.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/account_database/tests/device_driver_process.h"
#include "app/account_database/tests/test_accounts.h"
#include "app/account_state/account_registry.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {
namespace other_account_crash_test {
namespace {

using platform::testing::awaitBlocking;

const std::vector<std::string> kBobIDs = {"00000000-0000-4000-8000-00000000000A",
                                          "00000000-0000-4000-8000-00000000000B"};
const std::vector<std::string> kAliceIDs = {"00000000-0000-4000-8000-00000000000C"};

// The driver's "notes" answer for these ids, as the process reads it (trimmed).
std::string notesAnswer(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  std::string line = "notes";
  for (std::size_t i = 0; i < ids.size(); ++i) line += (i ? "," : " ") + ids[i];
  return line;
}

// Bob active with his library; Alice's database on the device when asked.
struct DeviceHome {
  explicit DeviceHome(bool aliceHasDatabase) {
    AccountRegistry registry = libraryRegistry();
    const std::optional<AccountRoute> noRoute;
    if (aliceHasDatabase) {
      awaitBlocking(registry.ensureAccount(kAlice, noRoute));
      const std::optional<AccountKey> alice = kAlice;
      makeLibrary(awaitBlocking(registry.databaseURL(alice)), kAliceIDs);
    }
    awaitBlocking(registry.ensureAccount(kBob, noRoute));
    const std::optional<AccountKey> bob = kBob;
    const QUrl bobs = awaitBlocking(registry.databaseURL(bob));
    makeLibrary(bobs, kBobIDs);
    const std::optional<QUrl> candidate = bobs;
    const std::optional<std::string> noCommit;
    awaitBlocking(registry.finishSwitch(awaitBlocking(registry.beginSwitch(bob, candidate, noCommit, false, false))));
  }

  AccountRegistry libraryRegistry() const { return AccountRegistry(folder.url("data/GlimmerfoldNotes")); }
  AccountRegistrySnapshot snapshot() const {
    AccountRegistry registry = libraryRegistry();
    return awaitBlocking(registry.load());
  }

  QCoreApplication& application = platform::testing::coreApplication();
  TemporaryFolder folder;
};

struct Road {
  std::string name;
  std::string decision;
  bool aliceHasDatabase;
  std::vector<std::string> candidateIDs;
};

// One kill: armed by these commands before the answer is carried out.
struct Kill {
  std::string name;
  std::vector<std::string> arming;
};

std::vector<Kill> kills() {
  std::vector<Kill> found;
  for (int step = int(CoordinatorStep::otherAccountRegistryRead); step <= int(CoordinatorStep::otherAccountReopened);
       ++step) {
    const std::string name(coordinatorStepName(CoordinatorStep(step)));
    found.push_back({"at " + name, {"kill-at " + name}});
  }
  // The journal's write and the switch's write, each before and after the file is replaced.
  for (const std::string point : {"beforeReplace", "afterReplace"}) {
    for (const std::string after : {"otherAccountCandidateValidated", "otherAccountJournalBegun"}) {
      found.push_back({"in the write after " + after + " " + point,
                       {"kill-in-registry-write " + point + " " + after}});
    }
  }
  return found;
}

TEST(OtherAccountCrash, EachKillLeavesOneWholeLibrary) {
  std::vector<Road> roads = {
      {"add into the account's database", "add", true, {kBobIDs[0], kBobIDs[1], kAliceIDs[0]}},
      {"keep separate without the account's database", "keep-separate", false, {}},
  };
  // The two other roads by hand: PALLIMER_CRASH_ALL_ROADS=1.
  if (std::getenv("PALLIMER_CRASH_ALL_ROADS")) {
    roads.push_back({"add without the account's database", "add", false, kBobIDs});
    roads.push_back({"keep separate with the account's database", "keep-separate", true, kAliceIDs});
  }
  for (const Road& road : roads) {
    for (const Kill& kill : kills()) {
      SCOPED_TRACE(road.name + ", killed " + kill.name);
      DeviceHome home(road.aliceHasDatabase);
      {
        DeviceDriverProcess driver(home.folder.path("data").string());
        ASSERT_EQ(driver.send("open"), "ready " + std::to_string(kBobIDs.size()));
        for (const std::string& arming : kill.arming) ASSERT_EQ(driver.send(arming), "armed");
        const std::string answer = driver.send("decide " + road.decision + " alice");
        EXPECT_TRUE(answer == "killed" || answer.starts_with("decided")) << answer;
      }
      DeviceDriverProcess restarted(home.folder.path("data").string());
      ASSERT_TRUE(restarted.send("open").starts_with("ready"));
      const std::string shown = restarted.send("notes");
      const AccountRegistrySnapshot after = home.snapshot();
      EXPECT_FALSE(after.pendingSwitch);
      ASSERT_TRUE(after.activeAccount);
      if (*after.activeAccount == kBob) {
        EXPECT_EQ(shown, notesAnswer(kBobIDs));
      } else {
        EXPECT_EQ(*after.activeAccount, kAlice);
        EXPECT_EQ(shown, notesAnswer(road.candidateIDs));
      }
    }
  }
}

}  // namespace
}  // namespace other_account_crash_test
}  // namespace pallimer::testing

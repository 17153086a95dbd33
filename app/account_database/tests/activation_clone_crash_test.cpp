// A device joining an account that another device published: the clone of the account's remote,
// the import of the device's own notes and the switch to the clone, killed at each step and inside
// both writes of the switch journal, with a note saved through the store once the clone is in
// staging. The next start shows the device's own library or, once the registry finished the
// switch, the clone with the imported notes, never a mix; the next activation then converges,
// leaving every note on the device and on the remote. One set of services serves every point; each
// point is a new device whose notes the earlier points' remote does not hold.
#include "app/account_database/tests/activation_crash_fixture.h"

namespace pallimer::testing {
namespace activation_clone_crash_test {
namespace {

const std::vector<std::string> kSteps = flowSteps(CoordinatorStep::cloneSourceResolved, CoordinatorStep::cloneSynchronized);

std::set<int> idsIn(const std::set<std::string>& texts) {
  std::set<int> notes;
  for (const std::string& text : texts) notes.insert(std::stoi(text.substr(text.rfind('-') + 1)));
  return notes;
}

// The kills before the switch journal is written, and the ones from there on: two halves, each
// with services of its own, so that they run side by side.
bool beforeTheJournal(const KillPoint& kill) { return kill.at < positionOf(kSteps, CoordinatorStep::cloneJournalBegun); }
bool fromTheJournalOn(const KillPoint& kill) { return !beforeTheJournal(kill); }

class CloneCrashTest : public ActivationCrashTest {
 protected:
  // Publishes another device's library, then joins a new device per chosen kill.
  void killEach(bool (*chosen)(const KillPoint&));
};

TEST_F(CloneCrashTest, KilledBeforeTheJournalTheNextStartShowsTheSourceAndTheNextActivationConverges) {
  killEach(beforeTheJournal);
}

TEST_F(CloneCrashTest, KilledFromTheJournalOnTheNextStartShowsTheSourceOrTheCloneAndTheNextActivationConverges) {
  killEach(fromTheJournalOn);
}

void CloneCrashTest::killEach(bool (*chosen)(const KillPoint&)) {
  const QProcessEnvironment variables = services();
  {
    DeviceDriverProcess publisher(dataHome("publisher", {1, 2, 3}), variables);
    ASSERT_NO_FATAL_FAILURE(publish(publisher, 3));
  }

  std::vector<KillPoint> kills;
  for (const KillPoint& kill : switchKillPoints(CoordinatorStep::cloneSourceResolved, CoordinatorStep::cloneSynchronized,
                                                CoordinatorStep::cloneRegistryReread,
                                                CoordinatorStep::cloneCancellationChecked,
                                                CoordinatorStep::cloneSwitchFinished)) {
    if (chosen(kill)) kills.push_back(kill);
  }
  for (std::size_t index = 0; index < kills.size(); ++index) {
    const KillPoint& kill = kills[index];
    SCOPED_TRACE(kill.command);
    const int first = 100 * int(index + 1);
    const std::set<int> local = {first, first + 1};
    const std::set<int> remote = idsIn(remoteIDs());
    const std::string data = dataHome("device-" + std::to_string(index), local);
    {
      DeviceDriverProcess driver(data, variables);
      ASSERT_EQ(driver.send("open"), "ready 2");
      ASSERT_EQ(driver.send("sign-in"), "signed-in");
      ASSERT_EQ(driver.send("save " + std::to_string(first + 2) + " 2026-03-01T10:00:00Z saved before"), "saved");
      ASSERT_EQ(driver.send("save-at cloneFilled " + std::to_string(first + 3) + " 2026-03-01T10:00:05Z saved after the clone"),
                "armed");
      ASSERT_EQ(driver.send(kill.command), "armed");
      ASSERT_EQ(driver.send("activate"), "killed");
    }
    std::set<int> own = joined(local, {first + 2});
    if (kill.at >= positionOf(kSteps, CoordinatorStep::cloneFilled)) own.insert(first + 3);
    const std::set<int> everything = joined(remote, own);
    const AccountRegistrySnapshot cut = snapshot(data);
    const AccountRecord* record = cut.record(account);
    const std::string candidate = record != nullptr ? record->databasePath : "";
    if (kill.switched) {
      EXPECT_NE(candidate.find("staging/"), std::string::npos) << candidate;
    }

    DeviceDriverProcess next(data, variables);
    expectRestartShows(next, data, kill.switched ? everything : own, kill.switched ? candidate : kLocalPath);
    ASSERT_EQ(next.send("sign-in"), "signed-in");
    EXPECT_EQ(next.send("activate").rfind("activated ", 0), 0u);
    EXPECT_EQ(next.send("notes"), notesLine(everything));
    const AccountRegistrySnapshot after = snapshot(data);
    EXPECT_EQ(after.activeAccount, std::optional<AccountKey>(account));
    EXPECT_FALSE(after.pendingSwitch);
    EXPECT_EQ(remoteIDs(), idsOf(everything));
  }
  EXPECT_EQ(reservations(), 1u);
}

}  // namespace
}  // namespace activation_clone_crash_test
}  // namespace pallimer::testing

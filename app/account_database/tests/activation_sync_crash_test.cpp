// Two devices on one account: each round the other device adds a note and edits the shared one,
// then this device adds a note, edits the shared one again while its pull is in staging, and its
// synchronization is killed: at each of its steps, inside the merge of the two histories either way
// (the note merge's own steps), and at random moments. The next start opens the live library as it
// was before the merge or after it, never a mix; the pending push commit a cut run recorded is
// there until the next activation settles it; that activation ends with every note on both
// devices and on the remote. One device process per point: the restarted one runs the next round.
// A few random moments in CI; PALLIMER_ACTIVATION_KILL_ROUNDS sets more by hand.
#include <chrono>
#include <random>

#include "app/account_database/tests/activation_crash_fixture.h"

namespace pallimer::testing {
namespace activation_sync_crash_test {
namespace {

const std::vector<std::string> kSteps = flowSteps(CoordinatorStep::syncCheckpointed, CoordinatorStep::syncRemoteHeadRecorded);
// Made through the store, so that both stores can edit it.
constexpr int kShared = 5;

int randomRounds() {
  const char* text = std::getenv("PALLIMER_ACTIVATION_KILL_ROUNDS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : 3;
}

// Where the live library must stand after a kill.
enum class Merge { before, after, either };

// The kill; the last step it surely comes after (none for a random moment); what the live file
// holds; a kill run first that leaves a push pending, for the step that settles one.
struct SyncKill {
  std::string command;
  std::optional<std::size_t> after;
  Merge live;
  std::optional<std::string> leavingPushPending;
};

std::vector<SyncKill> syncKills(std::chrono::milliseconds activation) {
  std::vector<SyncKill> kills;
  const std::size_t intoLive = positionOf(kSteps, CoordinatorStep::syncMergedIntoLive);
  for (std::size_t at = 0; at < kSteps.size(); ++at) {
    kills.push_back({"kill-at " + kSteps[at], at, at >= intoLive ? Merge::after : Merge::before, std::nullopt});
  }
  // That kill merged the live file already.
  SyncKill& reconciling = kills[positionOf(kSteps, CoordinatorStep::syncPendingReconciled)];
  reconciling.leavingPushPending = "kill-at syncPendingPushRecorded";
  reconciling.live = Merge::after;
  // Into the live file the shared note conflicts, and a kill there may come before or after its
  // transaction commits; into staging the merge only moves the branch on.
  const std::size_t drained = positionOf(kSteps, CoordinatorStep::syncStoreDrained);
  for (const char* step : {"conflicts resolved", "merge committed"}) {
    kills.push_back({"kill-in-merge syncStoreDrained " + std::string(step), drained, Merge::either, std::nullopt});
  }
  kills.push_back({"kill-in-merge syncMergedIntoLive pulled", intoLive, Merge::after, std::nullopt});
  std::mt19937 random(20261215);
  for (int round = 0; round < randomRounds(); ++round) {
    kills.push_back({"kill-after " + std::to_string(random() % (activation.count() + 1)), std::nullopt, Merge::either, std::nullopt});
  }
  return kills;
}

// An instant of the round, later in each round than in every earlier one.
std::string at(int round, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-04-%02dT%02d:00:%02dZ", 1 + round / 24, round % 24, second);
  return text;
}

// The stored document of note n in a driver's "rows" answer.
std::string documentOf(const std::string& rows, int n) {
  for (const Vaskmere::Row& row : rowsOfAnswer(rows)) {
    if (row[0] == noteIDText(n)) return row[1].value_or("");
  }
  return {};
}

// The kills up to the recording of the pending push, and the ones from there on (with the random
// moments): two halves, each with services of its own, so that they run side by side.
bool beforeThePush(const SyncKill& kill) {
  return kill.after && *kill.after < positionOf(kSteps, CoordinatorStep::syncPendingPushRecorded);
}
bool fromThePushOn(const SyncKill& kill) { return !beforeThePush(kill); }

class SyncCrashTest : public ActivationCrashTest {
 protected:
  // Publishes the other device's library, joins this device, then runs a round per chosen kill.
  void killEach(bool (*chosen)(const SyncKill&));

  std::set<int> mine = {10, 11}, theirs = {1, 2, 3};
};

TEST_F(SyncCrashTest, KilledBeforeThePushTheLiveLibraryOpensBeforeOrAfterTheMergeAndConverges) {
  killEach(beforeThePush);
}

TEST_F(SyncCrashTest, KilledFromThePushOnTheLiveLibraryOpensBeforeOrAfterTheMergeAndConverges) {
  killEach(fromThePushOn);
}

void SyncCrashTest::killEach(bool (*chosen)(const SyncKill&)) {
  const QProcessEnvironment variables = services();
  DeviceDriverProcess other(dataHome("other", theirs), variables);
  ASSERT_NO_FATAL_FAILURE(publish(other, 3, {"save " + std::to_string(kShared) + " 2026-03-01T10:00:00Z shared"}));

  const std::string data = dataHome("device", mine);
  auto device = std::make_unique<DeviceDriverProcess>(data, variables);
  ASSERT_EQ(device->send("open"), "ready 2");
  ASSERT_EQ(device->send("sign-in"), "signed-in");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(device->send("activate").rfind("activated ", 0), 0u);
  const auto activation = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::set<int> everything = joined(joined(mine, theirs), {kShared});
  const std::string live = snapshot(data).activeDatabasePath();

  std::vector<SyncKill> kills;
  for (const SyncKill& kill : syncKills(activation)) {
    if (chosen(kill)) kills.push_back(kill);
  }
  for (std::size_t round = 0; round < kills.size(); ++round) {
    const SyncKill& kill = kills[round];
    SCOPED_TRACE(kill.command);
    const int theirNote = 1000 + int(round), myNote = 2000 + int(round);
    ASSERT_EQ(other.send("save " + std::to_string(theirNote) + " " + at(int(round), 0) + " theirs"), "saved");
    const std::string theirEdit = "shared by them in round " + std::to_string(round);
    ASSERT_EQ(other.send("save " + std::to_string(kShared) + " " + at(int(round), 1) + " " + theirEdit), "saved");
    ASSERT_EQ(other.send("activate").rfind("activated ", 0), 0u);
    ASSERT_EQ(device->send("save " + std::to_string(myNote) + " " + at(int(round), 2) + " mine"), "saved");
    if (kill.leavingPushPending) {
      ASSERT_EQ(device->send(*kill.leavingPushPending), "armed");
      ASSERT_EQ(device->send("activate"), "killed");
      device = std::make_unique<DeviceDriverProcess>(data, variables);
      ASSERT_EQ(device->send("open").rfind("ready ", 0), 0u);
      ASSERT_EQ(device->send("sign-in"), "signed-in");
    }
    const std::string during = "shared by me in round " + std::to_string(round);
    ASSERT_EQ(device->send("save-at syncPulled " + std::to_string(kShared) + " " + at(int(round), 3) + " " + during),
              "armed");
    ASSERT_EQ(device->send(kill.command), "armed");
    const std::string answer = device->send("activate");
    if (kill.after) {
      EXPECT_EQ(answer, "killed");
    }
    device.reset();
    const bool editedDuring = !kill.after || *kill.after >= positionOf(kSteps, CoordinatorStep::syncPulled);

    const std::set<int> before = joined(everything, {myNote});
    const std::set<int> after = joined(before, {theirNote});
    const AccountRegistrySnapshot cut = snapshot(data);
    const AccountRecord* record = cut.record(account);
    ASSERT_NE(record, nullptr);
    if (kill.after) {
      const bool pushPending = *kill.after >= positionOf(kSteps, CoordinatorStep::syncPendingPushRecorded) &&
                               *kill.after < positionOf(kSteps, CoordinatorStep::syncPendingPushCleared);
      EXPECT_EQ(record->pendingPushCommit.has_value(), pushPending || kill.leavingPushPending.has_value());
    }
    device = std::make_unique<DeviceDriverProcess>(data, variables);
    if (kill.live != Merge::either) {
      expectRestartShows(*device, data, kill.live == Merge::after ? after : before, live);
    } else {
      const std::string opened = device->send("open");
      EXPECT_TRUE(opened == "ready " + std::to_string(before.size()) || opened == "ready " + std::to_string(after.size()))
          << opened;
      const std::string shown = device->send("notes");
      EXPECT_TRUE(shown == notesLine(before) || shown == notesLine(after)) << shown;
      EXPECT_FALSE(snapshot(data).pendingSwitch);
    }

    ASSERT_EQ(device->send("sign-in"), "signed-in");
    ASSERT_EQ(device->send("activate").rfind("activated ", 0), 0u);
    everything = after;
    EXPECT_EQ(device->send("notes"), notesLine(everything));
    // The edit saved during the pull is the later write of the shared note, when it was made.
    const std::string shared = documentOf(device->send("rows"), kShared);
    if (kill.after) {
      EXPECT_NE(shared.find(editedDuring ? during : theirEdit), std::string::npos) << shared;
    }
    const AccountRecord settled = *snapshot(data).record(account);
    EXPECT_FALSE(settled.pendingPushCommit);
    EXPECT_EQ(settled.localState, AccountLocalState::ready);
    EXPECT_EQ(remoteIDs(), idsOf(everything));
  }
  ASSERT_EQ(other.send("activate").rfind("activated ", 0), 0u);
  EXPECT_EQ(other.send("notes"), notesLine(everything));
  EXPECT_EQ(other.send("rows"), device->send("rows"));
}

}  // namespace
}  // namespace activation_sync_crash_test
}  // namespace pallimer::testing

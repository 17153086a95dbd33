// The first publication of a device's library, killed at each of its steps and inside both writes
// of its switch journal, with notes saved through the store while it reserves and completes at the
// service. Each point gets services of its own, since a publication moves the account's remote on
// for good. The next start shows the local library or, once the registry finished the switch, the
// account's new database, with every acknowledged save; the next activations settle the
// publication, resuming it or, once an uncompleted reservation lapsed, publishing again, so the
// service completes exactly one, and the account's remote ends up with every saved note.
#include "app/account_database/tests/activation_crash_fixture.h"

namespace pallimer::testing {
namespace activation_publication_crash_test {
namespace {

const std::vector<std::string> kSteps =
    flowSteps(CoordinatorStep::publicationRegistryChecked, CoordinatorStep::publicationRemoteHeadRecorded);
const std::set<int> kLocal = {1, 2};
// Saved before the activation, and at two of its network steps.
const std::set<int> kSavedBefore = {3};
constexpr int kSavedWhileReserving = 4, kSavedAfterCompletion = 5;
// The local library of the account's other device.
const std::set<int> kOtherDevice = {6};

std::vector<KillPoint> publicationKillPoints() {
  return switchKillPoints(CoordinatorStep::publicationRegistryChecked, CoordinatorStep::publicationRemoteHeadRecorded,
                          CoordinatorStep::publicationRegistryReread, CoordinatorStep::publicationCancellationChecked,
                          CoordinatorStep::publicationSwitchFinished);
}

class PublicationCrashTest : public ActivationCrashTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(PublicationCrashTest, TheNextActivationsSettleOnePublicationHoldingEverySavedNote) {
  const KillPoint& kill = GetParam();
  const std::string data = dataHome("device", kLocal);
  const QProcessEnvironment variables = services();
  servePublication();
  {
    DeviceDriverProcess driver(data, variables);
    ASSERT_EQ(driver.send("open"), "ready 2");
    ASSERT_EQ(driver.send("sign-in"), "signed-in");
    ASSERT_EQ(driver.send("save 3 2026-03-01T10:00:00Z saved before"), "saved");
    ASSERT_EQ(driver.send("save-at publicationReserved 4 2026-03-01T10:00:05Z saved while reserving"), "armed");
    ASSERT_EQ(driver.send("save-at publicationCompleted 5 2026-03-01T10:00:09Z saved after completion"), "armed");
    ASSERT_EQ(driver.send(kill.command), "armed");
    ASSERT_EQ(driver.send("activate"), "killed");
  }

  std::set<int> acknowledged = joined(kLocal, kSavedBefore);
  if (kill.at >= positionOf(kSteps, CoordinatorStep::publicationReserved)) acknowledged.insert(kSavedWhileReserving);
  if (kill.at >= positionOf(kSteps, CoordinatorStep::publicationCompleted)) acknowledged.insert(kSavedAfterCompletion);
  const AccountRegistrySnapshot cut = snapshot(data);
  const AccountRecord* record = cut.record(account);
  const bool pending = record != nullptr && record->bootstrap.has_value();
  EXPECT_EQ(pending, kill.at >= positionOf(kSteps, CoordinatorStep::publicationRecorded) &&
                         kill.at < positionOf(kSteps, CoordinatorStep::publicationBootstrapCleared));
  const std::string candidate = record != nullptr ? record->databasePath : "";
  if (kill.switched) {
    EXPECT_NE(candidate.find("staging/"), std::string::npos) << candidate;
  }

  endSeedingIfCompleted();
  DeviceDriverProcess next(data, variables);
  expectRestartShows(next, data, acknowledged, kill.switched ? candidate : kLocalPath);
  ASSERT_EQ(next.send("sign-in"), "signed-in");
  // Activations until the publication settles: while the service holds a reservation that was
  // never completed, its lapse is waited out and the library published again under a new one.
  std::string answer = next.send("activate");
  for (int attempt = 0; answer == kBootstrapInProgress && attempt < 2; ++attempt) {
    const std::string before = registryBytes(data);
    bench.service.advanceClock(FakeSyncProvisioningService::kReservationSeconds);
    remotes.setSeedingReservation(kFirstRoute, "secret/" + std::to_string(reservations() + 1));
    answer = next.send("activate");
    if (answer == kBootstrapInProgress) {
      EXPECT_EQ(registryBytes(data), before);
    }
  }
  ASSERT_EQ(answer.rfind("activated ", 0), 0u) << answer;
  remotes.setSeedingReservation(kFirstRoute, std::nullopt);
  EXPECT_EQ(completions(), 1u);
  const AccountRegistrySnapshot settled = snapshot(data);
  EXPECT_EQ(settled.activeAccount, std::optional<AccountKey>(account));
  EXPECT_FALSE(settled.pendingSwitch);
  ASSERT_NE(settled.record(account), nullptr);
  EXPECT_FALSE(settled.record(account)->bootstrap);

  // One more activation is a plain synchronization that brings every saved note to the remote,
  // and another device of the account receives them all.
  EXPECT_EQ(next.send("activate").rfind("activated ", 0), 0u);
  EXPECT_EQ(next.send("notes"), notesLine(acknowledged));
  EXPECT_EQ(remoteIDs(), idsOf(acknowledged));
  DeviceDriverProcess other(dataHome("other-device", kOtherDevice), variables);
  ASSERT_EQ(other.send("open"), "ready 1");
  ASSERT_EQ(other.send("sign-in"), "signed-in");
  EXPECT_EQ(other.send("activate").rfind("activated ", 0), 0u);
  EXPECT_EQ(other.send("notes"), notesLine(joined(acknowledged, kOtherDevice)));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, PublicationCrashTest, ::testing::ValuesIn(publicationKillPoints()),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           std::string name = info.param.command;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace activation_publication_crash_test
}  // namespace pallimer::testing

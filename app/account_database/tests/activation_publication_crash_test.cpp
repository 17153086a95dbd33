// The first publication of a device's library, killed at each of its steps and inside both writes
// of its switch journal, with notes saved through the store while it reserves and completes at the
// service. Each point gets services of its own, since a publication moves the account's remote on
// for good. The next start shows the local library or, once the registry finished the switch, the
// account's new database, with every acknowledged save; the next activation publishes only when
// the cut run recorded nothing, and is otherwise refused while the publication is pending, so the
// service sees one reservation at most.
#include "app/account_database/tests/activation_crash_fixture.h"

namespace pallimer::testing {
namespace {

const std::vector<std::string> kSteps =
    flowSteps(CoordinatorStep::publicationRegistryChecked, CoordinatorStep::publicationRemoteHeadRecorded);
const std::set<int> kLocal = {1, 2};
// Saved before the activation, and at two of its network steps.
const std::set<int> kSavedBefore = {3};
constexpr int kSavedWhileReserving = 4, kSavedAfterCompletion = 5;

std::vector<KillPoint> publicationKillPoints() {
  return switchKillPoints(CoordinatorStep::publicationRegistryChecked, CoordinatorStep::publicationRemoteHeadRecorded,
                          CoordinatorStep::publicationRegistryReread, CoordinatorStep::publicationCancellationChecked,
                          CoordinatorStep::publicationSwitchFinished);
}

class PublicationCrashTest : public ActivationCrashTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(PublicationCrashTest, TheNextStartShowsOneWholeLibraryAndTheServiceOneReservationAtMost) {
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
  if (pending) {
    const std::string before = registryBytes(data);
    EXPECT_EQ(next.send("activate"), kBootstrapInProgress);
    EXPECT_EQ(registryBytes(data), before);
  } else {
    EXPECT_EQ(next.send("activate").rfind("activated ", 0), 0u);
    EXPECT_EQ(next.send("notes"), notesLine(acknowledged));
    EXPECT_EQ(snapshot(data).activeAccount, std::optional<AccountKey>(account));
  }
  EXPECT_LE(reservations(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, PublicationCrashTest, ::testing::ValuesIn(publicationKillPoints()),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           std::string name = info.param.command;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace pallimer::testing

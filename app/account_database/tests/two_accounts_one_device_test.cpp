// Two accounts on one device end to end, in one device driver process against this process's fake
// account and sync services over TLS: U publishes the device's library and signs out; V signs in,
// is asked what becomes of U's notes, and publishes a remote of its own that holds them or not as
// V decided; U then signs in again, keeps the accounts apart and gets its own database back as it
// left it, row for row and byte for byte.
#include <string>

#include <gtest/gtest.h>

#include "app/account_database/tests/driver_devices_fixture.h"
#include "app/account_database/values/account_database_coordinator_failure.h"

namespace pallimer::testing {
namespace two_accounts_one_device_test {
namespace {

// The fake sync service names routes and their reservations' secrets in the order it reserves.
const char* const kURoute = "route-1";
const char* const kVRoute = "route-2";
const char* const kVSubject = "001234.fake-apple-user-v";
const char* const kVUser = "user-apple-v";

struct DecisionCase {
  const char* name;
  const char* answer;  // the driver's "decide" argument
  bool vHoldsUsNotes;  // V's database, and so its remote, holds U's notes
};
const DecisionCase kDecisions[] = {
    {"Add", "add", true},
    {"KeepSeparate", "keep-separate", false},
};

class TwoAccountsOneDeviceTest : public DriverDevicesTest, public ::testing::WithParamInterface<DecisionCase> {
 protected:
  // The account's record in the snapshot, or an empty one when it has none.
  static AccountRecord recordIn(const AccountRegistrySnapshot& snapshot, const AccountKey& account) {
    const AccountRecord* record = snapshot.record(account);
    return record ? *record : AccountRecord{};
  }

  // The activation's answer for the registry's active database, as it is now.
  std::string activated(const Device& device) {
    const AccountRegistrySnapshot snapshot = registryOf(device);
    return "activated " + snapshot.activeDatabasePath() + " " + std::to_string(snapshot.generation);
  }

  const std::string refusal =
      std::string("error ") +
      AccountDatabaseCoordinatorFailure(AccountDatabaseCoordinatorFailure::Kind::otherAccountRequiresDecision).what();
  const AccountKey u = bench.account.account();
  const std::string uSubject = bench.account.fake.appleSubject();
  const AccountKey v{AccountSessionBench::kEnvironment, kVUser};
};

TEST_P(TwoAccountsOneDeviceTest, EachAccountKeepsItsOwnDatabase) {
  const DecisionCase& c = GetParam();
  remotes.serve(kURoute, u.userID);
  remotes.setSeedingReservation(kURoute, std::string("secret/1"));
  remotes.serve(kVRoute, v.userID);
  remotes.setSeedingReservation(kVRoute, std::string("secret/2"));

  // A, signed in as U, publishes its three notes as U's first database, then signs out.
  Device a = device("a");
  ASSERT_EQ(a.driver.send("open"), "ready 0");
  for (int n = 1; n <= 3; ++n) {
    const std::string note = std::to_string(n);
    ASSERT_EQ(a.driver.send("save " + note + " 2024-05-01T10:00:0" + note + "Z note " + note), "saved");
  }
  ASSERT_EQ(a.driver.send("sign-in " + u.userID), "signed-in");
  const std::string publishedU = a.driver.send("activate");
  ASSERT_EQ(publishedU, activated(a));
  ASSERT_EQ(bench.service.routeOf(u.userID), kURoute);
  remotes.setSeedingReservation(kURoute, std::nullopt);
  ASSERT_EQ(a.driver.send("leave"), "left");
  const std::string usRows = a.driver.send("rows");
  const std::string usMain = remoteMain(kURoute);
  ASSERT_EQ(rowsOfAnswer(usRows).size(), 3u);
  EXPECT_EQ(rowsOfAnswer(usRows), remoteRows(kURoute));
  const AccountRegistrySnapshot signedOut = registryOf(a);
  ASSERT_EQ(signedOut.activeAccount, u);
  const std::string usDatabase = signedOut.activeDatabasePath();

  // V signs in on A and must first decide about U's notes; the refusal writes nothing.
  bench.account.fake.setAppleUser(kVSubject, v.userID);
  ASSERT_EQ(a.driver.send("sign-in " + v.userID), "signed-in");
  EXPECT_EQ(a.driver.send("activate"), refusal);
  EXPECT_EQ(registryOf(a), signedOut);

  // The decision, then V's activation publishes V's first database on a remote of its own.
  const std::string decided = a.driver.send(std::string("decide ") + c.answer);
  ASSERT_TRUE(decided.starts_with("decided ")) << decided;
  EXPECT_NE(decided, "decided " + usDatabase);
  const std::string publishedV = a.driver.send("activate");
  ASSERT_EQ(publishedV, activated(a));
  EXPECT_EQ(bench.service.routeOf(v.userID), kVRoute);
  remotes.setSeedingReservation(kVRoute, std::nullopt);
  const Rows vsNotes = c.vHoldsUsNotes ? rowsOfAnswer(usRows) : Rows{};
  EXPECT_EQ(rowsOfAnswer(a.driver.send("rows")), vsNotes);
  EXPECT_EQ(remoteRows(kVRoute), vsNotes);
  {
    const AccountRegistrySnapshot snapshot = registryOf(a);
    EXPECT_EQ(snapshot.activeAccount, v);
    EXPECT_NE(snapshot.activeDatabasePath(), usDatabase);
    const AccountRecord vs = recordIn(snapshot, v);
    ASSERT_TRUE(vs.route);
    EXPECT_EQ(vs.route->routeID, kVRoute);
    EXPECT_EQ(vs.remoteHead, remoteMain(kVRoute));
    EXPECT_EQ(vs.bootstrap, std::nullopt);
    // U's record still names U's database and route.
    const AccountRecord us = recordIn(snapshot, u);
    EXPECT_EQ(us.databasePath, usDatabase);
    ASSERT_TRUE(us.route);
    EXPECT_EQ(us.route->routeID, kURoute);
  }
  // Nothing reached U's remote or U's database meanwhile.
  EXPECT_EQ(remoteMain(kURoute), usMain);
  {
    Vaskmere usLibrary(a.home + "/GlimmerfoldNotes/" + usDatabase);
    EXPECT_EQ(noteRows(usLibrary), rowsOfAnswer(usRows));
  }
  const std::string vsDatabase = registryOf(a).activeDatabasePath();

  // U signs in again, keeps the accounts apart and gets its own database back.
  bench.account.fake.setAppleUser(uSubject, u.userID);
  ASSERT_EQ(a.driver.send("sign-in " + u.userID), "signed-in");
  EXPECT_EQ(a.driver.send("activate"), refusal);
  ASSERT_EQ(a.driver.send("decide keep-separate"), "decided " + usDatabase);
  const std::string reactivatedU = a.driver.send("activate");
  ASSERT_EQ(reactivatedU, activated(a));
  EXPECT_TRUE(reactivatedU.starts_with("activated " + usDatabase + " ")) << reactivatedU;
  EXPECT_EQ(a.driver.send("rows"), usRows);
  EXPECT_EQ(a.driver.send("notes"), notesAnswer({1, 2, 3}));
  EXPECT_EQ(remoteMain(kURoute), usMain);
  EXPECT_EQ(remoteRows(kVRoute), vsNotes);
  const AccountRegistrySnapshot back = registryOf(a);
  EXPECT_EQ(back.activeAccount, u);
  EXPECT_EQ(recordIn(back, u).remoteHead, usMain);
  EXPECT_EQ(recordIn(back, v).databasePath, vsDatabase);
}

INSTANTIATE_TEST_SUITE_P(Decisions, TwoAccountsOneDeviceTest, ::testing::ValuesIn(kDecisions),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace two_accounts_one_device_test
}  // namespace pallimer::testing

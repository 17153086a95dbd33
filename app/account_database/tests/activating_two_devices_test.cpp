// Two devices activating one account end to end, each a device driver process with its own data
// home, note store and session, against this process's fake account and sync services over TLS:
// the first publishes its library, the second clones it and imports its own notes, and edits of
// one note on both converge on the later write through the activations' synchronizations.
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "app/account_database/tests/driver_devices_fixture.h"
#include "app/account_sync/tests/transport_fixture.h"

namespace pallimer::testing {
namespace activating_two_devices_test {
namespace {

// The fake service names the first route it reserves, and its reservation's secret, so.
const char* const kRoute = "route-1";
const char* const kSeedingSecret = "secret/1";
const char* const kReservationHeader = "X-Pallimer-Bootstrap-Reservation";

Values rowOf(const Rows& rows, int n) {
  for (const auto& row : rows) {
    if (row[0] == noteID(n).upperText()) return row;
  }
  return {};
}

// The text after a driver answer's first word.
std::string argumentOf(const std::string& answer) { return answer.substr(answer.find(' ') + 1); }

class ActivatingTwoDevicesTest : public DriverDevicesTest {
 protected:
  // Sends the command, noting the token of each request the service received meanwhile; after the
  // first publication no request may carry a reservation.
  std::string send(Device& device, const std::string& command) {
    const std::size_t before = bench.service.requests().size();
    const std::string answer = device.driver.send(command);
    const auto requests = bench.service.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      device.tokens.insert(requests[i].header("Authorization").value_or("none"));
      if (published) {
        EXPECT_EQ(requests[i].header(kReservationHeader), std::nullopt) << command << " " << requests[i].path;
      }
    }
    return answer;
  }

  // The device opens an empty library, saves notes first to last through its store on the day,
  // and signs in.
  void signInWithNotes(Device& device, int first, int last, const std::string& day) {
    ASSERT_EQ(send(device, "open"), "ready 0");
    for (int n = first; n <= last; ++n) {
      const std::string note = std::to_string(n);
      ASSERT_EQ(send(device, "save " + note + " " + day + "T10:00:0" + note + "Z note " + note), "saved");
    }
    ASSERT_EQ(send(device, "sign-in"), "signed-in");
  }

  // The provisioning requests from the first-th on, as "<method> <path>".
  std::vector<std::string> provisioningLog(std::size_t first) const {
    std::vector<std::string> log;
    const auto requests = bench.service.requests();
    for (std::size_t i = first; i < requests.size(); ++i) {
      if (!requests[i].path.starts_with(AccountSyncRemotes::prefix(kRoute))) {
        log.push_back(requests[i].method + " " + requests[i].path);
      }
    }
    return log;
  }

  // The record's remote head and state, as the registry holds them for the active account.
  void expectRecordAt(const Device& device, const std::string& head) {
    const AccountRegistrySnapshot snapshot = registryOf(device);
    ASSERT_EQ(snapshot.activeAccount, account);
    const AccountRecord* record = snapshot.record(account);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->route);
    EXPECT_EQ(record->route->routeID, kRoute);
    EXPECT_EQ(record->remoteHead, head);
    EXPECT_EQ(record->bootstrap, std::nullopt);
    EXPECT_EQ(record->pendingPushCommit, std::nullopt);
    EXPECT_EQ(record->localState, AccountLocalState::ready);
    EXPECT_EQ(snapshot.pendingSwitch, std::nullopt);
  }

  AccountKey account = bench.account.account();
  bool published = false;
};

struct ConflictCase {
  const char* name;
  bool aActivatesFirst;
  int note;  // N: a note both devices hold
};
const ConflictCase kConflicts[] = {
    {"A activates first", true, 2},
    {"B activates first", false, 7},
};

TEST_F(ActivatingTwoDevicesTest, PublishCloneAndConvergeOnTheLaterWrite) {
  remotes.serve(kRoute, account.userID);
  remotes.setSeedingReservation(kRoute, std::string(kSeedingSecret));

  // A with five notes publishes its library as the account's first database.
  Device a = device("a");
  ASSERT_NO_FATAL_FAILURE(signInWithNotes(a, 1, 5, "2024-05-01"));
  const std::size_t beforePublication = bench.service.requests().size();
  const std::string activatedA = send(a, "activate");
  ASSERT_TRUE(activatedA.starts_with("activated AccountSync/staging/")) << activatedA;
  remotes.setSeedingReservation(kRoute, std::nullopt);
  published = true;

  const auto requests = bench.service.requests();
  std::string intended;
  for (std::size_t i = beforePublication; i < requests.size(); ++i) {
    if (requests[i].path != "/v1/account-sync/bootstrap/reservations") continue;
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(requests[i].body)).object();
    EXPECT_EQ(body.value("source").toString(), "anonymous_local_database");
    intended = body.value("intended_commit").toString().toStdString();
  }
  EXPECT_EQ(provisioningLog(beforePublication),
            (std::vector<std::string>{"GET /v1/account-sync/status", "POST /v1/account-sync/bootstrap/reservations",
                                      "GET /v1/account-sync/status",
                                      "POST /v1/account-sync/bootstrap/reservations/reservation-1/complete"}));
  ASSERT_FALSE(intended.empty());
  EXPECT_EQ(remoteMain(kRoute), intended);
  EXPECT_EQ(send(a, "notes"), notesAnswer({1, 2, 3, 4, 5}));
  {
    const AccountRegistrySnapshot snapshot = registryOf(a);
    EXPECT_EQ("activated " + snapshot.activeDatabasePath() + " " + std::to_string(snapshot.generation), activatedA);
    expectRecordAt(a, intended);
  }

  // B with three notes clones the account's database, imports its notes and syncs them.
  Device b = device("b");
  ASSERT_NO_FATAL_FAILURE(signInWithNotes(b, 6, 8, "2024-05-02"));
  const std::size_t beforeClone = bench.service.requests().size();
  const std::string activatedB = send(b, "activate");
  ASSERT_TRUE(activatedB.starts_with("activated AccountSync/staging/")) << activatedB;
  // The choice of road asks for the status, and so does the resolved route before it clones.
  EXPECT_EQ(provisioningLog(beforeClone),
            (std::vector<std::string>{"GET /v1/account-sync/status", "GET /v1/account-sync/status"}));
  EXPECT_EQ(send(b, "notes"), notesAnswer({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(remoteRows(kRoute).size(), 8u);
  expectRecordAt(b, remoteMain(kRoute));

  // A sees the remote move and takes B's notes.
  EXPECT_EQ(send(a, "remote-head"), "remote-head " + remoteMain(kRoute));
  EXPECT_NE(remoteMain(kRoute), intended);
  ASSERT_TRUE(send(a, "activate").starts_with("activated "));
  EXPECT_EQ(send(a, "notes"), notesAnswer({1, 2, 3, 4, 5, 6, 7, 8}));

  for (const ConflictCase& c : kConflicts) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(c.note);
    // B writes five seconds after A by the notes' clocks.
    const std::string day = c.aActivatesFirst ? "2024-06-01" : "2024-06-02";
    ASSERT_EQ(send(a, "save " + n + " " + day + "T10:00:00Z N from A"), "saved");
    ASSERT_EQ(send(b, "save " + n + " " + day + "T10:00:05Z N from B"), "saved");
    Device& first = c.aActivatesFirst ? a : b;
    Device& second = c.aActivatesFirst ? b : a;
    const std::string firstMerges = send(first, "merges");
    const std::string secondMerges = send(second, "merges");

    ASSERT_TRUE(send(first, "activate").starts_with("activated "));
    EXPECT_EQ(send(first, "merges"), firstMerges);
    ASSERT_TRUE(send(second, "activate").starts_with("activated "));
    // The second pulled the conflict and settled it with one merge.
    EXPECT_EQ(send(second, "merges"), "merges " + std::to_string(std::stoi(argumentOf(secondMerges)) + 1));
    for (int round = 0; round < 3; ++round) {
      const std::string main = "head " + remoteMain(kRoute);
      if (send(a, "head") == main && send(b, "head") == main) break;
      ASSERT_TRUE(send(first, "activate").starts_with("activated "));
      ASSERT_TRUE(send(second, "activate").starts_with("activated "));
    }
    const Values later = rowOf(rowsOfAnswer(send(b, "rows")), c.note);
    ASSERT_FALSE(later.empty());
    EXPECT_NE(later[1].value_or("").find("N from B"), std::string::npos);
    EXPECT_NE(later[3].value_or("").find(day + "T10:00:05"), std::string::npos);
    EXPECT_EQ(rowOf(rowsOfAnswer(send(a, "rows")), c.note), later);
    EXPECT_EQ(send(first, "merges"), send(second, "merges"));
  }

  // Both hold the remote's rows byte for byte, at its head, and their registries say so.
  const std::string main = remoteMain(kRoute);
  EXPECT_EQ(rowsOfAnswer(send(a, "rows")), remoteRows(kRoute));
  EXPECT_EQ(rowsOfAnswer(send(b, "rows")), remoteRows(kRoute));
  EXPECT_EQ(send(a, "head"), "head " + main);
  EXPECT_EQ(send(b, "head"), "head " + main);
  expectRecordAt(a, main);
  expectRecordAt(b, main);
  // Each device's requests carried its own token, and only that.
  ASSERT_EQ(a.tokens.size(), 1u);
  ASSERT_EQ(b.tokens.size(), 1u);
  EXPECT_NE(*a.tokens.begin(), *b.tokens.begin());
  EXPECT_TRUE(a.tokens.begin()->starts_with("Bearer "));
  EXPECT_TRUE(b.tokens.begin()->starts_with("Bearer "));
}

}  // namespace
}  // namespace activating_two_devices_test
}  // namespace pallimer::testing

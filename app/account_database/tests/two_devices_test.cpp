// Two devices on one account, each a device driver process with its own data home, note store and
// signed-in session, syncing through the account sync services over TLS with the test CA against
// this process's fake account and sync services. Both write to the same notes a few seconds apart
// on their clocks; one pushes, the other pulls and merges by the latest write; then the merge goes
// back the other way and both libraries hold the same rows.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/account_database/tests/device_driver_process.h"
#include "app/account_database/tests/driver_services.h"
#include "app/account_state/account_registry.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "app/account_sync/tests/transport_fixture.h"
#include "app/note_database/tests/library_fixture.h"

namespace pallimer::testing {
namespace two_devices_test {
namespace {

const char* const kBase = "2024-05-06T07:00:00Z";

// Each case writes its own three notes: N (both edit), M (A archives, B edits), D (A deletes, B edits).
struct TwoDeviceCase {
  const char* name;
  bool aWritesNLater;
  bool aPushesFirst;
};
const TwoDeviceCase kCases[] = {
    {"A writes N later and pushes first", true, true},
    {"A writes N later, B pushes first", true, false},
    {"B writes N later, A pushes first", false, true},
    {"B writes N later and pushes first", false, false},
};

Values rowOf(const Rows& rows, int n) {
  for (const auto& row : rows) {
    if (row[0] == noteID(n).upperText()) return row;
  }
  return {};
}

class TwoDevicesTest : public TLSSyncTest {
 protected:
  // The account's library of the given notes, published to its route by this process.
  void publish(const std::vector<Values>& notes) {
    const std::string seed = folder.path("seed.vaskmere");
    std::string head;
    {
      NoteDatabase library(seed);
      putRows(library.db(), notes);
      head = commitAll(library.db(), "Seed");
    }
    const APISession session = run(bench.account.session->ensureFresh());
    const BootstrapReservation reservation =
        run(bench.provisioning->reserveBootstrap(session, account, BootstrapSource::anonymousLocalDatabase, head));
    route = run(bench.provisioning->status(session, account)).route.value();
    remotes.serve(route.routeID, account.userID);
    remotes.setSeedingReservation(route.routeID, reservation.secret.reveal().toStdString());
    run(publisher.transport->install(session, account, route, reservation));
    run(publisher.transport->bind(QUrl::fromLocalFile(QString::fromStdString(seed)), route));
    run(publisher.transport->push(route, head));
    run(bench.provisioning->completeBootstrap(session, account, reservation, head));
    remotes.setSeedingReservation(route.routeID, std::nullopt);
    run(publisher.transport->install(session, account, route, std::nullopt));
  }

  // A data home whose active account's library is a clone of the route's remote; its path.
  std::string home(const std::string& name) {
    const std::string data = folder.path(name);
    AccountRegistry registry(QUrl::fromLocalFile(QString::fromStdString(data + "/GlimmerfoldNotes")));
    run(registry.ensureAccount(account, std::optional<AccountRoute>(route)));
    const std::optional<AccountKey> key = account;
    const QUrl database = run(registry.databaseURL(key));
    std::filesystem::create_directories(std::filesystem::path(database.toLocalFile().toStdString()).parent_path());
    run(publisher.transport->clone(database, route));
    const std::optional<QUrl> candidate = database;
    const AccountSwitchJournal journal = run(registry.beginSwitch(key, candidate, std::nullopt, false, false));
    run(registry.finishSwitch(journal));
    std::optional<std::string> head;
    {
      NoteDatabase library(database.toLocalFile().toStdString());
      head = headOf(library.db());
    }
    run(registry.setRemoteHead(head, account));
    return data;
  }

  std::string signIn() const { return "sign-in " + route.routeID + " " + std::to_string(route.catalogGeneration); }

  AccountKey account = bench.account.account();
  SyncDevice publisher{bench};
  AccountRoute route;
};

TEST_F(TwoDevicesTest, DriversConvergeOnTheLaterWriteOfEachField) {
  std::vector<Values> seed;
  for (int n = 1; n <= 3 * int(std::size(kCases)); ++n) seed.push_back(noteRow(n, "note " + std::to_string(n), kBase));
  publish(seed);
  const QProcessEnvironment variables = driverServices(bench, folder.path("account-ca.pem"));

  for (std::size_t index = 0; index < std::size(kCases); ++index) {
    const TwoDeviceCase& c = kCases[index];
    SCOPED_TRACE(c.name);
    const int n = int(3 * index + 1), m = n + 1, d = n + 2;
    const std::string day = "2024-05-1" + std::to_string(index);
    const std::string earlier = day + "T08:00:03Z", archived = day + "T08:00:05Z", later = day + "T08:00:07Z";
    DeviceDriverProcess a(home("a" + std::to_string(index)), variables);
    DeviceDriverProcess b(home("b" + std::to_string(index)), variables);
    // The store shows every note but the ones earlier cases archived.
    const std::string ready = "ready " + std::to_string(seed.size() - index);
    ASSERT_EQ(a.send("open"), ready);
    ASSERT_EQ(b.send("open"), ready);
    ASSERT_EQ(a.send(signIn()), "signed-in");
    ASSERT_EQ(b.send(signIn()), "signed-in");

    const std::string ns = std::to_string(n), ms = std::to_string(m), ds = std::to_string(d);
    EXPECT_EQ(a.send("edit " + ns + " " + (c.aWritesNLater ? later : earlier) + " N from A"), "written");
    EXPECT_EQ(b.send("edit " + ns + " " + (c.aWritesNLater ? earlier : later) + " N from B"), "written");
    EXPECT_EQ(a.send("archive " + ms + " " + archived), "written");
    EXPECT_EQ(b.send("edit " + ms + " " + earlier + " M from B"), "written");
    EXPECT_EQ(a.send("remove " + ds), "written");
    EXPECT_EQ(b.send("edit " + ds + " " + earlier + " D from B"), "written");

    DeviceDriverProcess& pusher = c.aPushesFirst ? a : b;
    DeviceDriverProcess& puller = c.aPushesFirst ? b : a;
    ASSERT_EQ(pusher.send("push"), "pushed");
    ASSERT_EQ(puller.send("pull"), "pulled");
    const Rows merged = rowsOfAnswer(puller.send("rows"));
    EXPECT_EQ(rowOf(merged, n), c.aWritesNLater ? noteRow(n, "N from A", later) : noteRow(n, "N from B", later));
    EXPECT_EQ(rowOf(merged, m), noteRow(m, "M from B", archived, archived));
    EXPECT_EQ(rowOf(merged, d), noteRow(d, "D from B", earlier));
    // Every earlier case left its one merge in the shared history.
    EXPECT_EQ(puller.send("merges"), "merges " + std::to_string(index + 1));

    ASSERT_EQ(puller.send("push"), "pushed");
    ASSERT_EQ(pusher.send("pull"), "pulled");
    const std::string rows = puller.send("rows");
    EXPECT_EQ(pusher.send("rows"), rows);
    EXPECT_EQ(pusher.send("merges"), "merges " + std::to_string(index + 1));
  }
}

}  // namespace
}  // namespace two_devices_test
}  // namespace pallimer::testing

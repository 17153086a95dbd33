// Two devices on one account over TLS with the test CA: each edits its library, one pushes, the
// other pulls through the engine transport, whose pull resolves the notes conflicts by the latest
// write; then the puller pushes the merge and the first device pulls it. The updated_at texts
// stand for each device's wall clock at its edit.
#include <string>

#include <gtest/gtest.h>

#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "platform/testing/await_blocking.h"

namespace pallimer::testing {
namespace {

const char* const kBase = "2024-05-06T07:00:00Z";

struct Device : SyncDevice {
  Device(AccountSyncBench& bench, std::string path) : SyncDevice(bench), path(std::move(path)) {}
  QUrl url() const { return QUrl::fromLocalFile(QString::fromStdString(path)); }
  Rows rows() const {
    NoteDatabase database(path);
    return noteRows(database.db());
  }
  std::string head() const {
    NoteDatabase database(path);
    return headOf(database.db()).value();
  }
  std::vector<std::string> messages() const {
    NoteDatabase database(path);
    return commitMessages(database.db());
  }
  void edit(const std::function<void(Vaskmere&)>& change) const {
    NoteDatabase database(path);
    change(database.db());
    commitAll(database.db(), "Edit");
  }

  std::string path;
};

class NoteMergeSyncTest : public TLSSyncTest {
 protected:
  // A publishes a library of the given notes; B clones it. Both are bound to the route.
  AccountRoute publish(const std::vector<Values>& notes, Device& a, Device& b) {
    const AccountKey account = bench.account.account();
    {
      NoteDatabase library(a.path);
      putRows(library.db(), notes);
      commitAll(library.db(), "Seed");
    }
    const std::string seeded = a.head();
    const APISession session = run(bench.account.session->ensureFresh());
    const BootstrapReservation reservation =
        run(bench.provisioning->reserveBootstrap(session, account, BootstrapSource::anonymousLocalDatabase, seeded));
    const RemoteStatus initializing = run(bench.provisioning->status(session, account));
    const AccountRoute route = initializing.route.value();
    remotes.serve(route.routeID, account.userID);
    remotes.setSeedingReservation(route.routeID, reservation.secret.reveal().toStdString());
    run(a.transport->install(session, account, route, reservation));
    run(a.transport->bind(a.url(), route));
    run(a.transport->push(route, seeded));
    run(bench.provisioning->completeBootstrap(session, account, reservation, seeded));
    remotes.setSeedingReservation(route.routeID, std::nullopt);
    run(a.transport->install(session, account, route, std::nullopt));
    run(b.transport->install(session, account, route, std::nullopt));
    run(b.transport->clone(b.url(), route));
    run(b.transport->bind(b.url(), route));
    return route;
  }
};

// Each case edits its own three notes: N (both edit), M (A archives, B edits), D (A deletes, B edits).
struct SyncCase {
  const char* name;
  bool aWritesNLater;
  bool aPushesFirst;
};
const SyncCase kCases[] = {
    {"A writes N later and pushes first", true, true},
    {"A writes N later, B pushes first", true, false},
    {"B writes N later, A pushes first", false, true},
    {"B writes N later and pushes first", false, false},
};

TEST_F(NoteMergeSyncTest, DevicesConvergeOnTheLaterWriteOfEachField) {
  Device a(bench, folder.path("a.vaskmere"));
  Device b(bench, folder.path("b.vaskmere"));
  std::vector<Values> seed;
  for (int n = 1; n <= 3 * int(std::size(kCases)); ++n) seed.push_back(noteRow(n, "note " + std::to_string(n), kBase));
  const AccountRoute route = publish(seed, a, b);

  std::size_t merges = 0;
  for (std::size_t index = 0; index < std::size(kCases); ++index) {
    const SyncCase& c = kCases[index];
    SCOPED_TRACE(c.name);
    const int n = int(3 * index + 1), m = n + 1, d = n + 2;
    // A few seconds apart on the two devices' clocks.
    const std::string earlier = "2024-05-0" + std::to_string(1 + index) + "T08:00:03Z";
    const std::string later = "2024-05-0" + std::to_string(1 + index) + "T08:00:07Z";
    const std::string archived = "2024-05-0" + std::to_string(1 + index) + "T08:00:05Z";
    const Values nFromA = noteRow(n, "N from A", c.aWritesNLater ? later : earlier);
    const Values nFromB = noteRow(n, "N from B", c.aWritesNLater ? earlier : later);
    const Values mFromB = noteRow(m, "M from B", earlier);
    const Values dFromB = noteRow(d, "D from B", earlier);
    a.edit([&](Vaskmere& database) {
      putRows(database, {nFromA, noteRow(m, "note " + std::to_string(m), archived, archived)});
      deleteNote(database, d);
    });
    b.edit([&](Vaskmere& database) { putRows(database, {nFromB, mFromB, dFromB}); });

    Device& pusher = c.aPushesFirst ? a : b;
    Device& puller = c.aPushesFirst ? b : a;
    run(pusher.transport->push(route, pusher.head()));
    run(puller.transport->pull(route));
    const Rows merged = puller.rows();
    const auto row = [&](int id) {
      for (const auto& r : merged) {
        if (r[0] == noteID(id).upperText()) return r;
      }
      return Vaskmere::Row{};
    };
    EXPECT_EQ(row(n), c.aWritesNLater ? nFromA : nFromB);
    EXPECT_EQ(row(m), noteRow(m, "M from B", archived, archived));
    EXPECT_EQ(row(d), dFromB);
    EXPECT_EQ(puller.messages().front(), AccountNoteMerge::kMergeMessage);
    EXPECT_EQ(countOf(puller.messages(), AccountNoteMerge::kMergeMessage), ++merges);

    run(puller.transport->push(route, puller.head()));
    run(pusher.transport->pull(route));
    EXPECT_EQ(pusher.rows(), puller.rows());
    EXPECT_EQ(pusher.head(), puller.head());
    EXPECT_EQ(countOf(pusher.messages(), AccountNoteMerge::kMergeMessage), merges);
  }
}

}  // namespace
}  // namespace pallimer::testing

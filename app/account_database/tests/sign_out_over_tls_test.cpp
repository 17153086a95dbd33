// Signing out through the coordinator over the real session transport, against the fake services
// over TLS: the account's library, published to its route, stays on the device without sync, and
// the engine no longer lends the account's token to the route's URL.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "app/account_sync/tests/transport_fixture.h"
#include "app/note_database/note_database.h"
#include "app/vaskmere/vaskmere_database.h"

namespace pallimer::testing {
namespace sign_out_over_tls_test {
namespace {

using SignOutOverTLSTest = TLSSyncTest;

// The library is really published first, so that there is a bound remote, a recorded head and an
// installed session for the sign-out to undo; otherwise the checks at the end would hold from the
// start.
TEST_F(SignOutOverTLSTest, TheLibraryStaysWithoutRemoteAndTheRouteGetsNoToken) {
  const AccountKey account = bench.account.account();
  SyncDevice device(bench);
  auto registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(QString::fromStdString(folder.path("library"))));

  // The account's library, published to its route and active in the registry with its head.
  const APISession session = run(bench.account.session->ensureFresh());
  const std::string seed = folder.path("seed.vaskmere");
  std::vector<document::Note> notes;
  for (int n = 1; n <= 5; ++n) notes.push_back(textNote(n, "note " + std::to_string(n)));
  std::string head;
  std::vector<document::Note> shown;
  {
    // The scope closes the seed library before its file is copied. The expected notes are read
    // back from it, not taken from the vector, so the later comparison is between two results of
    // loadNotes.
    NoteDatabase library(seed);
    head = library.commitInitialContents(notes, {}, "Seed").value();
    shown = library.loadNotes();
  }
  const BootstrapReservation reservation =
      run(bench.provisioning->reserveBootstrap(session, account, BootstrapSource::anonymousLocalDatabase, head));
  // Asked after the reservation, because the route is dereferenced without a check and must
  // already exist.
  const AccountRoute route = *run(bench.provisioning->status(session, account)).route;
  run(registry->ensureAccount(account, route));
  const std::optional<AccountKey> key = account;
  const QUrl database = run(registry->databaseURL(key));
  std::filesystem::create_directories(std::filesystem::path(database.toLocalFile().toStdString()).parent_path());
  // copy_file throws if the target exists, so the account's database must not have been created
  // before this point.
  std::filesystem::copy_file(seed, database.toLocalFile().toStdString());
  remotes.serve(route.routeID, account.userID);
  // The server is given the same secret that the transport installs next with the reservation, so
  // both sides agree while the library is seeded.
  remotes.setSeedingReservation(route.routeID, reservation.secret.reveal().toStdString());
  run(device.transport->install(session, account, route, reservation));
  // push names only a route and a commit, so the binding has to come first to tell the transport
  // which file belongs to the route.
  run(device.transport->bind(database, route));
  run(device.transport->push(route, head));
  run(bench.provisioning->completeBootstrap(session, account, reservation, head));
  remotes.setSeedingReservation(route.routeID, std::nullopt);
  // Installing again without a reservation moves the transport to the plain session, matching the
  // server, whose seeding reservation has just been removed.
  run(device.transport->install(session, account, route, std::nullopt));
  const std::optional<QUrl> candidate = database;
  const AccountSwitchJournal journal = run(registry->beginSwitch(key, candidate, std::nullopt, false, false));
  run(registry->finishSwitch(journal));
  const std::optional<std::string> recorded = head;
  // Records a head so that finding none after the sign-out proves it was cleared.
  run(registry->setRemoteHead(recorded, account));

  // No store is attached here: the recorded calls alone show that the coordinator asked for the
  // library to be reopened.
  RecordingLifecycle lifecycle;
  AccountDatabaseCoordinator coordinator(bench.environment(), registry, device.transport, bench.provisioning, lifecycle,
                                         nullptr);
  run(coordinator.retainLocalNotesAfterSession());

  NoteDatabase kept(database.toLocalFile().toStdString());
  EXPECT_EQ(kept.loadNotes(), shown);
  EXPECT_TRUE(kept.db().query("SELECT name FROM vask_remotes WHERE name = 'pallimer-account-sync'").empty());
  const AccountRegistrySnapshot after = run(registry->load());
  EXPECT_EQ(after.activeAccount, key);
  EXPECT_EQ(after.record(account)->remoteHead, std::nullopt);
  EXPECT_EQ(lifecycle.calls.back(), "reopen " + database.toLocalFile().toStdString());

  // Any engine request to the route's URL now goes out bare, and the server refuses it.
  const std::size_t before = remoteRequests(route.routeID).size();
  // A fresh database has no binding of its own, so a token could reach this request only through
  // the engine's hold on the URL.
  Vaskmere probe(folder.path("probe.vaskmere"));
  probe.execute("SELECT vask_remote('add', 'probe', '" + device.engine->remoteURL(route) + "')");
  EXPECT_ANY_THROW(probe.execute("SELECT vask_fetch('probe', 'main')"));
  const auto sent = remoteRequests(route.routeID);
  // Without a new request the loop would check nothing and pass. Requests from the publication are
  // skipped: with 12 before and 14 now, only indexes 12 and 13 are examined.
  ASSERT_GT(sent.size(), before);
  for (std::size_t i = before; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].header("Authorization"), std::nullopt) << sent[i].path;
  }
}

}  // namespace
}  // namespace sign_out_over_tls_test
}  // namespace pallimer::testing

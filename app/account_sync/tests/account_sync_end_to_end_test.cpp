// Account sync end to end, headless over TLS: the session signed in by the account session's
// fixture, the fake provisioning service with the accounts' remotes on its origin, the engine
// trusting the test CA through VASKMERE_CA_FILE, and two devices, each a session transport over an
// engine transport of its own, with libraries made by NoteDatabase.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "app/account_sync/testing/account_sync_bench.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/note_database/note_database.h"
#include "app/note_database/tests/library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace {

using Failure = AccountSyncTransportFailure;
using Kind = Failure::Kind;
constexpr int kNotes = 300;
constexpr const char* kReservationHeader = "X-Pallimer-Bootstrap-Reservation";

struct Device {
  explicit Device(AccountSyncBench& bench)
      // Reservations expire on the bench's wall clock, as the provisioning client dates them.
      : engine(std::make_shared<AccountSyncTransport>(bench.environment(), RouteCredentials::shared(),
                                                      [&bench] { return bench.account.now(); })),
        transport(std::make_shared<SessionAccountSyncTransport>(bench.account.session, engine)) {}
  std::shared_ptr<AccountSyncTransport> engine;
  std::shared_ptr<SessionAccountSyncTransport> transport;
};

class AccountSyncEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caFile = folder.path("ca.pem");
    std::ofstream(caFile) << bench.authority.certificatePem();
    setenv("VASKMERE_CA_FILE", caFile.c_str(), 1);
    bench.account.signedIn();
  }
  void TearDown() override { unsetenv("VASKMERE_CA_FILE"); }

  template <typename Awaitable>
  auto run(Awaitable&& awaitable) {
    return platform::testing::awaitBlocking(std::forward<Awaitable>(awaitable));
  }
  template <typename Awaitable>
  std::optional<Failure> failureOf(Awaitable&& awaitable) {
    try {
      run(std::forward<Awaitable>(awaitable));
    } catch (const Failure& failure) {
      return failure;
    }
    return std::nullopt;
  }
  APISession fresh() { return run(bench.account.session->ensureFresh()); }
  QUrl fileURL(const std::string& name) const { return QUrl::fromLocalFile(QString::fromStdString(folder.path(name))); }

  // The requests the route's remote received, in order.
  std::vector<platform::testing::RecordedRequest> remoteRequests(const std::string& routeID) const {
    std::vector<platform::testing::RecordedRequest> matching;
    for (auto& request : bench.service.requests()) {
      if (request.path.starts_with(AccountSyncRemotes::prefix(routeID) + "/")) matching.push_back(request);
    }
    return matching;
  }
  // Saves an edit of note n and commits it; the new head.
  static std::string edit(NoteDatabase& database, int n, const std::string& text, const std::string& updated) {
    const document::Note before = textNote(n, "note " + std::to_string(n));
    database.db().execute("BEGIN IMMEDIATE");
    database.syncUnlocked({textNote(n, text, "2024-05-06T07:08:09Z", updated)}, {before});
    database.db().execute("COMMIT");
    return database.commitIfChanged("Edit").value();
  }
  static std::string textOf(NoteDatabase& database, int n) {
    for (const document::Note& note : database.loadNotes()) {
      if (note.id == noteID(n)) return note.title();
    }
    return {};
  }

  QCoreApplication& application = platform::testing::coreApplication();
  LibraryFolder folder;
  std::string caFile;
  AccountSyncBench bench;
  AccountSyncRemotes remotes{bench.service.server(), true, bench.account.fake, folder.path("")};
};

TEST_F(AccountSyncEndToEndTest, TwoDevicesPublishCloneSyncAndSurviveAnUncertainPushARenewalAndADrain) {
  const AccountKey account = bench.account.account();
  Device a(bench);
  Device b(bench);

  // 1. Device A publishes its library under a reservation.
  NoteDatabase libraryA(folder.path("a.vaskmere"));
  std::vector<document::Note> notes;
  for (int n = 1; n <= kNotes; ++n) notes.push_back(textNote(n, "note " + std::to_string(n)));
  const std::string seeded = libraryA.commitInitialContents(notes, {}, "Seed").value();
  const APISession session = fresh();
  const BootstrapReservation reservation =
      run(bench.provisioning->reserveBootstrap(session, account, BootstrapSource::anonymousLocalDatabase, seeded));
  const RemoteStatus initializing = run(bench.provisioning->status(session, account));
  ASSERT_EQ(initializing.phase, RemotePhase::initializing);
  ASSERT_TRUE(initializing.route);
  const AccountRoute route = *initializing.route;
  remotes.serve(route.routeID, account.userID);
  remotes.setSeedingReservation(route.routeID, reservation.secret.reveal().toStdString());
  run(a.transport->install(session, account, route, reservation));
  run(a.transport->bind(fileURL("a.vaskmere"), route));
  run(a.transport->push(route, seeded));
  const std::string token = "Bearer " + session.accessToken.reveal().toStdString();
  const auto seeding = remoteRequests(route.routeID);
  ASSERT_FALSE(seeding.empty());
  for (const auto& request : seeding) {
    EXPECT_EQ(request.header("Authorization"), token) << request.path;
    EXPECT_EQ(request.header(kReservationHeader), reservation.secret.reveal().toStdString()) << request.path;
  }
  const RemoteStatus ready = run(bench.provisioning->completeBootstrap(session, account, reservation, seeded));
  EXPECT_EQ(ready.phase, RemotePhase::ready);
  remotes.setSeedingReservation(route.routeID, std::nullopt);
  run(a.transport->install(session, account, route, std::nullopt));

  // 2. Device B clones and binds a second file; none of its requests carry the reservation.
  const std::size_t beforeB = remoteRequests(route.routeID).size();
  run(b.transport->install(session, account, route, std::nullopt));
  run(b.transport->clone(fileURL("b.vaskmere"), route));
  run(b.transport->bind(fileURL("b.vaskmere"), route));
  {
    NoteDatabase libraryB(folder.path("b.vaskmere"));
    EXPECT_EQ(libraryB.loadNotes().size(), std::size_t(kNotes));
  }
  const auto fromB = remoteRequests(route.routeID);
  for (std::size_t i = beforeB; i < fromB.size(); ++i) {
    EXPECT_EQ(fromB[i].header(kReservationHeader), std::nullopt) << fromB[i].path;
    EXPECT_EQ(fromB[i].header("Authorization"), token) << fromB[i].path;
  }

  // 3. A edits and pushes; the remote's head is A's, and B's pull brings the edit.
  const std::string edited = edit(libraryA, 7, "seven, edited on A", "2024-06-01T00:00:00Z");
  run(a.transport->push(route, edited));
  EXPECT_EQ(run(a.transport->remoteHead(route)), edited);
  run(b.transport->pull(route));
  {
    NoteDatabase libraryB(folder.path("b.vaskmere"));
    EXPECT_EQ(textOf(libraryB, 7), "seven, edited on A");
  }

  // 4. The server applies A's next refs update, then drops the connection.
  const std::string uncertain = edit(libraryA, 8, "eight, uncertain", "2024-06-02T00:00:00Z");
  remotes.remote(route.routeID).dropAfterNextRefsUpdate();
  const auto unknown = failureOf(a.transport->push(route, uncertain));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind(), Kind::publicationUnknown) << unknown->description();
  EXPECT_EQ(unknown->intendedCommit(), uncertain);
  EXPECT_EQ(run(a.transport->reconcilePush(route, uncertain)), PushReconciliation::published);

  // 5. The token is revoked: one renewal, the repeat lands with the new token.
  bench.account.fake.revokeAccessToken(session.accessToken.reveal().toStdString());
  const int renewals = bench.account.requestsTo("/session/renew");
  const std::size_t beforeRevoked = remoteRequests(route.routeID).size();
  const std::string afterRevocation = edit(libraryA, 9, "nine, after the revocation", "2024-06-03T00:00:00Z");
  run(a.transport->push(route, afterRevocation));
  EXPECT_EQ(bench.account.requestsTo("/session/renew"), renewals + 1);
  const APISession renewed = fresh();
  ASSERT_NE(renewed.accessToken, session.accessToken);
  const auto revoked = remoteRequests(route.routeID);
  ASSERT_GT(revoked.size(), beforeRevoked + 1);
  EXPECT_EQ(revoked[beforeRevoked].header("Authorization"), token);
  EXPECT_EQ(revoked.back().header("Authorization"), "Bearer " + renewed.accessToken.reveal().toStdString());
  EXPECT_EQ(run(a.transport->remoteHead(route)), afterRevocation);

  // 6. A drain during a push: the push fails as draining, later calls find no route, and no later
  // request carries the token.
  const std::string drained = edit(libraryA, 10, "ten, during the drain", "2024-06-04T00:00:00Z");
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<bool> reachedServer = false;
  remotes.remote(route.routeID).beforeEachRequest([&](const platform::testing::RecordedRequest&) {
    reachedServer = true;
    const std::lock_guard wait(gate);
  });
  struct Outcome {
    bool done = false;
    std::optional<Failure> failure;
  };
  auto pushing = std::make_shared<Outcome>();
  [](std::shared_ptr<SessionAccountSyncTransport> transport, AccountRoute pushed, std::string commit,
     std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
    try {
      co_await transport->push(pushed, commit);
    } catch (const Failure& failure) {
      outcome->failure = failure;
    }
    outcome->done = true;
  }(a.transport, route, drained, pushing);
  ASSERT_TRUE(platform::testing::runUntil([&] { return reachedServer.load(); }));
  auto draining = std::make_shared<bool>(false);
  [](std::shared_ptr<SessionAccountSyncTransport> transport, AccountKey key, std::shared_ptr<bool> done) -> QCoro::Task<> {
    co_await transport->drainAndInvalidate(key);
    *done = true;
  }(a.transport, account, draining);
  held.unlock();
  ASSERT_TRUE(platform::testing::runUntil([&] { return pushing->done && *draining; }));
  remotes.remote(route.routeID).beforeEachRequest({});
  ASSERT_TRUE(pushing->failure);
  EXPECT_EQ(pushing->failure->kind(), Kind::routeDraining);
  const std::size_t afterDrain = remoteRequests(route.routeID).size();
  EXPECT_EQ(failureOf(a.transport->push(route, drained))->kind(), Kind::routeNotInstalled);
  EXPECT_EQ(failureOf(a.engine->push(route, drained))->kind(), Kind::routeNotInstalled);
  EXPECT_EQ(remoteRequests(route.routeID).size(), afterDrain);
  run(b.transport->drainAndInvalidate(account));
}

}  // namespace
}  // namespace pallimer::testing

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
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "app/account_sync/tests/transport_fixture.h"
#include "app/note_database/note_database.h"
#include "app/note_database/tests/library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {
namespace {

using TransportFailure = AccountSyncTransportFailure;
using Kind = TransportFailure::Kind;
constexpr int kNotes = 300;
constexpr const char* kReservationHeader = "X-Pallimer-Bootstrap-Reservation";
// A one-note edit changes a path of a few tree levels per table, the catalog and the commit.
constexpr std::size_t kFewChunks = 16;
constexpr std::size_t kFewBatches = 6;  // about one per tree level

using Device = SyncDevice;

class TransportEndToEndTest : public TLSSyncTest {
 protected:
  APISession fresh() { return run(bench.account.session->ensureFresh()); }
  QUrl fileURL(const std::string& name) const { return QUrl::fromLocalFile(QString::fromStdString(folder.path(name))); }

  static std::vector<platform::testing::RecordedRequest> since(std::vector<platform::testing::RecordedRequest> all,
                                                                std::size_t first) {
    all.erase(all.begin(), all.begin() + std::ptrdiff_t(first));
    return all;
  }
  static std::size_t count(const std::vector<platform::testing::RecordedRequest>& requests, const std::string& method,
                           const std::string& suffix) {
    std::size_t matching = 0;
    for (const auto& request : requests) {
      matching += request.method == method && request.path.ends_with("/notes" + suffix) ? 1 : 0;
    }
    return matching;
  }
  // Chunks in the upload bodies: each is a 20-byte address, a 4-byte little-endian length and the
  // chunk's bytes.
  static std::size_t uploadedChunks(const std::vector<platform::testing::RecordedRequest>& requests) {
    constexpr std::size_t kAddress = 20;
    constexpr std::size_t kLength = 4;
    std::size_t chunks = 0;
    for (const auto& request : requests) {
      if (request.method != "POST" || !request.path.ends_with("/notes/chunks")) continue;
      for (std::size_t at = 0; at + kAddress + kLength <= request.body.size(); ++chunks) {
        std::uint32_t length = 0;
        for (std::size_t k = 0; k < kLength; ++k) length |= std::uint32_t(std::uint8_t(request.body[at + kAddress + k])) << (8 * k);
        at += kAddress + kLength + length;
      }
    }
    return chunks;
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

};

TEST_F(TransportEndToEndTest, TwoDevicesPublishCloneSyncAndSurviveAnUncertainPushARenewalAndADrain) {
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

  // 3. A edits and pushes; the remote's head is A's, and B's pull brings the edit. A one-note edit
  // uploads the changed tree path in one refs update; the pull reads the refs once and fetches the
  // changed chunks in a few batches.
  const std::string edited = edit(libraryA, 7, "seven, edited on A", "2024-06-01T00:00:00Z");
  const std::size_t beforePush = remoteRequests(route.routeID).size();
  run(a.transport->push(route, edited));
  const auto pushed = since(remoteRequests(route.routeID), beforePush);
  EXPECT_EQ(count(pushed, "PUT", "/refs") + count(pushed, "PUT", "/refs-if"), 1u);
  EXPECT_LE(uploadedChunks(pushed), kFewChunks);
  EXPECT_EQ(run(a.transport->remoteHead(route)), edited);
  const std::size_t beforePull = remoteRequests(route.routeID).size();
  run(b.transport->pull(route));
  const auto pulled = since(remoteRequests(route.routeID), beforePull);
  EXPECT_EQ(count(pulled, "GET", "/refs"), 1u);
  EXPECT_LE(count(pulled, "POST", "/get-chunks"), kFewBatches);
  EXPECT_EQ(count(pulled, "PUT", "/refs") + count(pulled, "PUT", "/refs-if"), 0u);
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
    std::optional<TransportFailure> failure;
  };
  auto pushing = std::make_shared<Outcome>();
  [](std::shared_ptr<SessionAccountSyncTransport> transport, AccountRoute pushed, std::string commit,
     std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
    try {
      co_await transport->push(pushed, commit);
    } catch (const TransportFailure& failure) {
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

// The service's checks of the engine's requests: a token the account service does not hold for the
// route's user gets 401, and while the remote is being seeded a refs update without the
// reservation gets 403 and changes nothing.
TEST_F(TransportEndToEndTest, TheRemoteRefusesUnknownTokensAndUnreservedSeeding) {
  const AccountKey account = bench.account.account();
  Device a(bench);
  const AccountRoute route{account, "seeded-route", 0};
  remotes.serve(route.routeID, account.userID);
  NoteDatabase library(folder.path("a.vaskmere"));
  const std::string head = library.commitInitialContents({textNote(1, "one")}, {}, "Seed").value();
  const APISession session = fresh();
  run(a.engine->install(session, account, route, std::nullopt));
  run(a.engine->bind(fileURL("a.vaskmere"), route));

  remotes.setSeedingReservation(route.routeID, "the-reservation");
  const auto unreserved = failureOf(a.engine->push(route, head));
  ASSERT_TRUE(unreserved && unreserved->native());
  EXPECT_EQ(unreserved->native()->httpStatus, 403);
  const auto empty = failureOf(a.engine->remoteHead(route));  // the remote still holds no refs
  ASSERT_TRUE(empty && empty->native());
  EXPECT_EQ(empty->native()->httpStatus, 404);

  APISession stranger = session;
  stranger.accessToken = platform::SecretText("not-a-token");
  run(a.engine->install(stranger, account, route, std::nullopt));
  const auto unknown = failureOf(a.engine->push(route, head));
  ASSERT_TRUE(unknown && unknown->native());
  EXPECT_EQ(unknown->native()->httpStatus, 401);

  const BootstrapReservation reservation{"res-1", platform::SecretText("the-reservation"),
                                         bench.account.now() + std::chrono::hours(1), 0};
  run(a.engine->install(session, account, route, reservation));
  run(a.engine->push(route, head));
  EXPECT_EQ(run(a.engine->remoteHead(route)), head);
  run(a.engine->drainAndInvalidate(account));
}

}  // namespace
}  // namespace pallimer::testing

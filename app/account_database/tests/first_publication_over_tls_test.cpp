// A first publication through activate() over the real session transport and provisioning client,
// against the fake sync service and the account's remote over TLS: the service sees the reservation
// and completion of exactly the checkpoint, the remote receives it under the reservation, and the
// registry ends with the account on its new database.
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_database/tests/first_publication_fixture.h"
#include "app/account_sync/tests/tls_sync_fixture.h"
#include "app/note_database/note_database.h"
#include "platform/testing/await_blocking.h"

namespace pallimer::testing {
namespace first_publication_over_tls_test {
namespace {

using platform::testing::awaitBlocking;
using FirstPublicationOverTLSTest = TLSSyncTest;

const char* const kReservationHeader = "X-Pallimer-Bootstrap-Reservation";

TEST_F(FirstPublicationOverTLSTest, PublishesTheCheckpointUnderTheReservationOnly) {
  const AccountKey account = bench.account.account();
  SyncDevice device(bench);
  const QUrl root = QUrl::fromLocalFile(QString::fromStdString(folder.path("library")));
  auto registry = std::make_shared<AccountRegistry>(root);
  const std::string live = folder.path("library/notes.vaskmere");
  std::vector<document::Note> notes;
  for (int n = 1; n <= 3; ++n) notes.push_back(textNote(n, "note " + std::to_string(n)));
  std::string checkpoint;
  {
    NoteDatabase library(live);
    checkpoint = library.commitInitialContents(notes, {}, "Seed").value();
  }

  // The remote is served once the service named the route; its refs take the reservation's secret.
  auto provisioning = std::make_shared<ObservedProvisioning>(bench.provisioning);
  provisioning->afterReservation = [&](const BootstrapReservation& reservation) {
    const std::string routeID = bench.service.routeOf(account.userID).value();
    remotes.serve(routeID, account.userID);
    remotes.setSeedingReservation(routeID, reservation.secret.reveal().toStdString());
  };
  RecordingLifecycle lifecycle;
  lifecycle.checkpointHash = checkpoint;
  std::size_t remoteRequestsWhenPushed = 0;
  AccountDatabaseCoordinator coordinator(
      bench.environment(), registry, device.transport, provisioning, lifecycle, AccountNoteMerge::pull, true, {},
      [&](CoordinatorStep step) {
        if (step != CoordinatorStep::publicationPushed) return;
        remoteRequestsWhenPushed = remoteRequests(bench.service.routeOf(account.userID).value()).size();
      });

  const APISession session = awaitBlocking(bench.account.session->ensureFresh());
  const AccountDatabaseActivation activation = awaitBlocking(coordinator.activate(session));
  const std::string routeID = activation.route.routeID;
  remotes.setSeedingReservation(routeID, std::nullopt);

  // The service: status, the reservation of the checkpoint from this device's library, status, completion.
  std::vector<std::string> asked;
  std::optional<platform::testing::RecordedRequest> reservation;
  for (const auto& request : bench.service.requests()) {
    if (!request.path.starts_with("/v1/account-sync/") || request.path.starts_with(AccountSyncRemotes::prefix(routeID))) {
      continue;
    }
    asked.push_back(request.method + " " + request.path);
    if (request.path == "/v1/account-sync/bootstrap/reservations") reservation = request;
  }
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "GET /v1/account-sync/status");
  EXPECT_EQ(asked[1], "POST /v1/account-sync/bootstrap/reservations");
  EXPECT_EQ(asked[2], "GET /v1/account-sync/status");
  EXPECT_TRUE(asked[3].starts_with("POST /v1/account-sync/bootstrap/reservations/")) << asked[3];
  EXPECT_TRUE(asked[3].ends_with("/complete")) << asked[3];
  ASSERT_TRUE(reservation);
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(reservation->body)).object();
  EXPECT_EQ(body, (QJsonObject{{"source", "anonymous_local_database"},
                               {"intended_commit", QString::fromStdString(checkpoint)}}));

  // The registry: the account on its new database, published, with nothing pending.
  const AccountRegistrySnapshot after = awaitBlocking(registry->load());
  EXPECT_EQ(after.activeAccount, std::optional<AccountKey>(account));
  const AccountRecord record = *after.record(account);
  EXPECT_EQ(record.route, std::optional<AccountRoute>(activation.route));
  EXPECT_EQ(record.remoteHead, std::optional<std::string>(checkpoint));
  EXPECT_EQ(record.bootstrap, std::nullopt);
  EXPECT_EQ(record.localState, AccountLocalState::ready);
  EXPECT_EQ(awaitBlocking(registry->activeDatabaseURL()), activation.databaseURL);

  // The remote's main is the checkpoint, read with the route's own credentials.
  EXPECT_EQ(awaitBlocking(coordinator.remoteHead(activation)), std::optional<std::string>(checkpoint));

  // The reservation's secret went with the seeding push and with nothing after it.
  const auto sent = remoteRequests(routeID);
  ASSERT_GT(remoteRequestsWhenPushed, 0u);
  ASSERT_GT(sent.size(), remoteRequestsWhenPushed);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].header(kReservationHeader).has_value(), i < remoteRequestsWhenPushed)
        << i << " " << sent[i].method << " " << sent[i].target;
  }
}

// The real transport checks the reservation's expiry on its own clock: a reservation that has run
// out when the credentials are installed ends the run with nothing sent to the remote, and the
// record keeps the reservation for the next activation to resume.
TEST_F(FirstPublicationOverTLSTest, AnExpiredReservationIsRefusedBeforeAnythingIsPushed) {
  const AccountKey account = bench.account.account();
  const auto late = [this] { return bench.account.now() + std::chrono::hours(2); };
  auto transport = std::make_shared<SessionAccountSyncTransport>(
      bench.account.session, std::make_shared<AccountSyncTransport>(bench.environment(), RouteCredentials::shared(), late));
  auto registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(QString::fromStdString(folder.path("library"))));
  std::string checkpoint;
  {
    NoteDatabase library(folder.path("library/notes.vaskmere"));
    checkpoint = library.commitInitialContents({textNote(1, "note")}, {}, "Seed").value();
  }
  RecordingLifecycle lifecycle;
  lifecycle.checkpointHash = checkpoint;
  AccountDatabaseCoordinator coordinator(bench.environment(), registry, transport, bench.provisioning, lifecycle,
                                         AccountNoteMerge::pull);

  const APISession session = awaitBlocking(bench.account.session->ensureFresh());
  try {
    awaitBlocking(coordinator.activate(session));
    ADD_FAILURE() << "published";
  } catch (const AccountSyncTransportFailure& failure) {
    EXPECT_EQ(failure.kind(), AccountSyncTransportFailure::Kind::invalidRoute);
  }

  const std::optional<AccountRecord> record = awaitBlocking(registry->record(account));
  ASSERT_TRUE(record && record->bootstrap);
  EXPECT_EQ(record->bootstrap->intendedCommit, checkpoint);
  EXPECT_TRUE(record->bootstrap->reservationID);
  EXPECT_EQ(record->route, std::nullopt);
  EXPECT_TRUE(remoteRequests(bench.service.routeOf(account.userID).value()).empty());
  EXPECT_TRUE(bench.provisioningRequests("bootstrap/reservations/" + *record->bootstrap->reservationID + "/complete").empty());
  EXPECT_EQ(lifecycle.calls, std::vector<std::string>{"checkpoint Checkpoint before account activation"});
}

}  // namespace
}  // namespace first_publication_over_tls_test
}  // namespace pallimer::testing

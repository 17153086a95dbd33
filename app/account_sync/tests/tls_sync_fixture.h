// Devices on one signed-in account against the fake services over TLS: the account session's
// fixture, the fake provisioning service with the accounts' remotes on its origin, and the engine
// trusting the test CA through VASKMERE_CA_FILE. Each device is a SyncDevice.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "app/account_sync/testing/account_sync_bench.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/account_sync/testing/sync_device.h"
#include "app/account_sync/tests/transport_fixture.h"
#include "app/note_database/tests/library_fixture.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {

class TLSSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caFile = folder.path("ca.pem");
    std::ofstream(caFile) << bench.authority.certificatePem();
    setenv("VASKMERE_CA_FILE", caFile.c_str(), 1);
    bench.account.signedIn();
  }
  void TearDown() override { unsetenv("VASKMERE_CA_FILE"); }

  // The requests the route's remote received, in order.
  std::vector<platform::testing::RecordedRequest> remoteRequests(const std::string& routeID) const {
    std::vector<platform::testing::RecordedRequest> matching;
    for (auto& request : bench.service.requests()) {
      if (request.path.starts_with(AccountSyncRemotes::prefix(routeID) + "/")) matching.push_back(request);
    }
    return matching;
  }

  // Publishes the library at seed, whose head is head, as the signed-in account's remote through
  // the publishing device, which keeps the route installed; the account's route.
  AccountRoute publish(const APISession& session, const QUrl& seed, const std::string& head, SyncDevice& publishing) {
    const AccountKey account = bench.account.account();
    const BootstrapReservation reservation =
        run(bench.provisioning->reserveBootstrap(session, account, BootstrapSource::anonymousLocalDatabase, head));
    const AccountRoute route = *run(bench.provisioning->status(session, account)).route;
    remotes.serve(route.routeID, account.userID);
    remotes.setSeedingReservation(route.routeID, reservation.secret.reveal().toStdString());
    run(publishing.transport->install(session, account, route, reservation));
    run(publishing.transport->bind(seed, route));
    run(publishing.transport->push(route, head));
    run(bench.provisioning->completeBootstrap(session, account, reservation, head));
    remotes.setSeedingReservation(route.routeID, std::nullopt);
    run(publishing.transport->install(session, account, route, std::nullopt));
    return route;
  }

  QCoreApplication& application = platform::testing::coreApplication();
  LibraryFolder folder;
  std::string caFile;
  AccountSyncBench bench;
  AccountSyncRemotes remotes{bench.service.server(), true, bench.account.fake, folder.path("")};
};

}  // namespace pallimer::testing

/*
 * Wires the fake services, the network client and the provisioning layers together, and lets a
 * test read back which requests reached the provisioning fake.
 */
#include "app/account_sync/testing/account_sync_bench.h"

#include <QSslCertificate>

namespace pallimer::testing {

// Depends on the order in which the header declares the members: service needs authority and
// account, http needs the certificate, and environment() already reads the service's origin while
// client is built. The client's clock lambda keeps this, so it must not run after the bench is
// gone.
AccountSyncBench::AccountSyncBench()
    : service(authority.issueServerIdentity(), account.fake),
      http(account.realClock, {QSslCertificate(QByteArray::fromStdString(authority.certificatePem()))}),
      client(std::make_shared<HTTPAccountSyncProvisioning>(environment(), http, [this] { return account.now(); })),
      provisioning(std::make_shared<SessionAccountSyncProvisioning>(account.session, client)) {}

BackendEnvironment AccountSyncBench::environment() const {
  return BackendEnvironment{AccountSessionBench::kEnvironment, QUrl(QString::fromStdString(service.origin())), false};
}

std::vector<platform::testing::RecordedRequest> AccountSyncBench::provisioningRequests(const std::string& path) const {
  std::vector<platform::testing::RecordedRequest> matching;
  for (auto& request : service.requests()) {
    if (request.path == "/v1/account-sync/" + path) matching.push_back(request);
  }
  return matching;
}

}  // namespace pallimer::testing

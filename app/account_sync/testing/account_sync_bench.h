// The account sync stack over the fake services, for account sync tests: an AccountSessionBench
// (the session over the fake account service), the fake provisioning service beside it on TLS
// from a test CA of its own, the provisioning client over a network client that trusts that CA,
// and the session-bound provisioning around it. Needs the test's QCoreApplication; main thread.
#pragma once

#include <memory>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_sync/http_account_sync_provisioning.h"
#include "app/account_sync/session_account_sync_provisioning.h"
#include "app/account_sync/testing/fake_sync_provisioning_service.h"
#include "platform/testing/test_certificate_authority.h"

namespace pallimer::testing {

class AccountSyncBench {
 public:
  AccountSyncBench();

  BackendEnvironment environment() const;
  // Requests the provisioning fake received on this path below "/v1/account-sync/".
  std::vector<platform::testing::RecordedRequest> provisioningRequests(const std::string& path) const;

  AccountSessionBench account;
  platform::testing::TestCertificateAuthority authority;
  FakeSyncProvisioningService service;
  platform::NetworkHttpClient http;
  std::shared_ptr<HTTPAccountSyncProvisioning> client;
  std::shared_ptr<SessionAccountSyncProvisioning> provisioning;
};

}  // namespace pallimer::testing

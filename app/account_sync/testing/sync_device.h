// One device against an AccountSyncBench: an engine transport of its own, whose reservations
// expire on the bench's wall clock as the provisioning client dates them, wrapped in the bench's
// signed-in session. Users link the account sync transport.
#pragma once

#include <memory>

#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "app/account_sync/testing/account_sync_bench.h"

namespace pallimer::testing {

struct SyncDevice {
  explicit SyncDevice(AccountSyncBench& bench)
      : engine(std::make_shared<AccountSyncTransport>(bench.environment(), RouteCredentials::shared(),
                                                      [&bench] { return bench.account.now(); })),
        transport(std::make_shared<SessionAccountSyncTransport>(bench.account.session, engine)) {}
  std::shared_ptr<AccountSyncTransport> engine;
  std::shared_ptr<SessionAccountSyncTransport> transport;
};

}  // namespace pallimer::testing

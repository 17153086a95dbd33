// The account sync client put together once at start, from the account configuration, the
// account session and the folder of the default library: the account registry of that folder, the
// engine transport wrapped in the session-bound transport, the provisioning client (over a
// network client of its own) wrapped in the session-bound provisioning, and the one account
// database coordinator over them and the note store. The rest of the
// application keeps the value; the same objects serve every account for the life of the process.
//
// Building wires objects only: no task starts and nothing goes over the network. Its only outside
// effects are the registry's folders and the engine's header provider, registered once per
// process. A failing step fails the whole construction and nothing built before it is kept.
#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_session/account_session.h"
#include "app/account_state/account_configuration.h"
#include "app/account_state/account_registry.h"
#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/http_account_sync_provisioning.h"
#include "app/account_sync/session_account_sync_provisioning.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "platform/async/clock.h"
#include "platform/http/network_http_client.h"

namespace pallimer {

struct AccountSyncServices {
  // Throws the registry's failures (unsafePath, the file system's errors), the engine transport's
  // invalidEnvironment and providerUnavailable, and the provisioning client's invalidConfiguration.
  // Without a file name the registry lays out "notes.vaskmere" files. lifecycle (the note store)
  // must outlive the services.
  static AccountSyncServices make(const AccountConfiguration& configuration, std::shared_ptr<AccountSession> session,
                                  const QUrl& root, AccountDatabaseLifecycle& lifecycle,
                                  const std::optional<QString>& databaseFilename = std::nullopt);

  // The environment of every account these services serve, taken field by field from the
  // configuration.
  static BackendEnvironment environmentOf(const AccountConfiguration& configuration);

  std::shared_ptr<AccountRegistry> registry;
  std::shared_ptr<SessionAccountSyncTransport> transport;
  std::shared_ptr<SessionAccountSyncProvisioning> provisioning;
  AccountDatabaseLifecycle* lifecycle = nullptr;
  std::shared_ptr<AccountDatabaseCoordinator> coordinator;
};

}  // namespace pallimer

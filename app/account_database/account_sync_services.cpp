/*
 * Builds the account sync objects from one configuration and one session and hands them out as a
 * bundle. The sync engine, the provisioning client and the coordinator all get the same
 * environment value. The coordinator reaches the network through the two session wrappers, which
 * share the caller's session, and the bundle holds the same registry and wrappers that the
 * coordinator works with.
 */
#include "app/account_database/account_sync_services.h"

#include <chrono>

#include "app/account_sync/note_merge/account_note_merge.h"

namespace pallimer {
namespace {

// What the provisioning client sends its requests through; the client refers to it.
struct ProvisioningConnection {
  // Must stay above http, which is built from it: members are initialised in declaration order and
  // destroyed in reverse.
  platform::SteadyClock clock;
  platform::NetworkHttpClient http{clock};
};

}  // namespace

BackendEnvironment AccountSyncServices::environmentOf(const AccountConfiguration& configuration) {
  return BackendEnvironment{configuration.environmentID.toStdString(), QUrl(configuration.syncOrigin),
                            configuration.allowsInsecureHTTPForDevelopment};
}

AccountSyncServices AccountSyncServices::make(const AccountConfiguration& configuration,
                                              std::shared_ptr<AccountSession> session, const QUrl& root,
                                              AccountDatabaseLifecycle& lifecycle,
                                              const std::optional<QString>& databaseFilename) {
  const BackendEnvironment environment = environmentOf(configuration);
  auto registry = std::make_shared<AccountRegistry>(root, databaseFilename);
  auto engine = std::make_shared<AccountSyncTransport>(environment);
  auto transport = std::make_shared<SessionAccountSyncTransport>(session, engine);
  auto connection = std::make_shared<ProvisioningConnection>();
  // The deleter's captured pointer lives in the control block, so the client is deleted first and
  // the connection is released after it.
  auto client = std::shared_ptr<HTTPAccountSyncProvisioning>(
      new HTTPAccountSyncProvisioning(environment, connection->http, [] { return std::chrono::system_clock::now(); }),
      // The client refers to the connection's network client: it keeps the connection alive.
      [connection](HTTPAccountSyncProvisioning* built) { delete built; });
  auto provisioning = std::make_shared<SessionAccountSyncProvisioning>(session, client);
  // The pointers are copied here and moved only below, so this call has to come before the moves.
  // The omitted arguments leave local note merging on.
  auto coordinator = std::make_shared<AccountDatabaseCoordinator>(environment, registry, transport, provisioning,
                                                                  lifecycle, &AccountNoteMerge::pull);
  AccountSyncServices services;
  services.registry = std::move(registry);
  services.transport = std::move(transport);
  services.provisioning = std::move(provisioning);
  // Kept as a plain pointer with no ownership, so the caller's lifecycle must outlive the returned
  // services.
  services.lifecycle = &lifecycle;
  services.coordinator = std::move(coordinator);
  return services;
}

}  // namespace pallimer

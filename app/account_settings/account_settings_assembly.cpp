/*
 * Builds the account settings model at launch, either bare or wired to a session with optional
 * sync. The live path creates the session first, then the sync services and controller that share
 * it, then connects the model to that session and its MCP settings to the configured sync origin.
 * The first restore is marked as awaited only at the very end, so every failure exit leaves the
 * initial check resolved.
 */
#include "app/account_settings/account_settings_assembly.h"

#include "app/account_session/account_session_factory.h"
#include "app/account_settings/coordinator_sync_activating.h"
#include "app/account_state/account_configuration.h"
#include "app/account_database/account_sync_services.h"

namespace pallimer {
namespace {

// Both calls sit inside a try block, so an exception from here becomes a notice.
AccountConfiguration resolve(const AccountEnvironment& environment) {
  return AccountConfiguration::resolve(environment.bundleValues, environment.variables,
                                       AccountConfiguration::BuildMode::release);
}

std::unique_ptr<AccountSettingsModel> unconfigured() { return std::make_unique<AccountSettingsModel>(); }

std::unique_ptr<AccountSettingsModel> unavailable(std::unique_ptr<AccountSettingsModel> model) {
  model->setNotice(AccountSettingsNotice::configurationUnavailable);
  return model;
}

}  // namespace

// makeLive must hold a callable whenever featuresEnabled is true.
std::unique_ptr<AccountSettingsModel> AccountSettingsAssembly::forLaunch(bool featuresEnabled,
                                                                         const LiveModel& makeLive) {
  if (featuresEnabled) return makeLive();
  return unconfigured();
}

// Whatever is thrown while building is a configuration the account stack cannot work with; the
// model says so through its notice rather than by failing the launch.
std::unique_ptr<AccountSettingsModel> AccountSettingsAssembly::make(AccountDatabaseLifecycle* lifecycle,
                                                                    std::optional<QUrl> syncRoot,
                                                                    std::optional<QString> databaseFilename,
                                                                    const AccountEnvironment& environment) {
  auto model = unconfigured();
  std::shared_ptr<AccountSession> session;
  try {
    session = AccountSessionFactory::make(environment.bundleValues, environment.variables, environment.http,
                                          environment.keychain);
  } catch (...) {
    return unavailable(std::move(model));
  }

  std::optional<AccountSyncServices> services;
  // Sync needs both values; with either one missing, services stays empty and the model is still
  // connected to the session below.
  if (lifecycle && syncRoot) {
    try {
      services = AccountSyncServices::make(resolve(environment), session, *syncRoot, *lifecycle, databaseFilename);
    } catch (...) {
      // The session goes with the failed services: the model keeps no account services at all.
      return unavailable(std::move(model));
    }
  }

  if (services) {
    auto controller = std::make_shared<AccountSyncController>(
        session, std::make_shared<CoordinatorSyncActivating>(services->coordinator), kSyncDebounceSeconds,
        environment.clock, environment.now);
    // The coordinator and registry are read from services before the next line moves its contents
    // into the model.
    controller->connectLifecycle(services->registry);
    model->keepSyncServices(*std::move(services));
    model->attachSyncController(std::move(controller));
  }

  auto api = std::make_shared<AccountSessionSettingsAdapter>(session);
  model->connectSession(api);

  std::optional<AccountConfiguration> configuration;
  try {
    configuration = resolve(environment);
  } catch (...) {
    // Set after connectSession(), which clears the notice; the other order would wipe this one.
    model->setNotice(AccountSettingsNotice::configurationUnavailable);
    return model;
  }
  model->mcpSettings().connectSession(api, QUrl(configuration->syncOrigin));
  model->awaitInitialRestore();
  return model;
}

}  // namespace pallimer

// How the application's one account settings model comes into being. The launch gate gives the
// live model only when account features are on; the assembly wires the live model: the account
// session, the sync services over the library's folder, the sync controller (2-second debounce,
// its session-end hook), the snapshot subscription and the MCP endpoint. Every resolution runs in
// release mode. Nothing here throws: a failure leaves a model without account services showing
// the notice configurationUnavailable, which also reports "account.configuration_unavailable" once.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

#include "app/account_database/values/account_database_lifecycle.h"
#include "app/account_settings/account_environment.h"
#include "app/account_settings/account_settings_model.h"

namespace pallimer {

class AccountSettingsAssembly {
 public:
  AccountSettingsAssembly() = delete;

  using LiveModel = std::function<std::unique_ptr<AccountSettingsModel>()>;

  // makeLive() when featuresEnabled, else the model without account services (makeLive unused).
  static std::unique_ptr<AccountSettingsModel> forLaunch(bool featuresEnabled, const LiveModel& makeLive);

  // Without lifecycle or syncRoot the model is live without sync. databaseFilename names the
  // library file inside syncRoot; none means "notes.vaskmere". lifecycle and everything environment
  // refers to must outlive the model.
  static std::unique_ptr<AccountSettingsModel> make(AccountDatabaseLifecycle* lifecycle, std::optional<QUrl> syncRoot,
                                                    std::optional<QString> databaseFilename,
                                                    const AccountEnvironment& environment);

  // The debounce after a local commit.
  static constexpr double kSyncDebounceSeconds = 2.0;
};

}  // namespace pallimer

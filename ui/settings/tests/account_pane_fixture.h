// The account pane over a real account settings model, for the pane's tests. The model's session
// is the scripted session; with sync, the model also drives a real sync controller over a session
// signed in to the fake account service, a registry in a temporary folder and the scripted
// coordinator, its timers on a fake clock, so the sync rows show what a controller publishes.
#pragma once

#include <memory>
#include <optional>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_settings/account_settings_model.h"
#include "app/account_settings/testing/scripted_account_settings_session.h"
#include "app/analytics/recording_analytics_sink.h"
#include "app/sync_scheduling/testing/signed_in_sync_bench.h"
#include "ui/settings/account_settings_view.h"

namespace pallimer::testing {

struct PaneSetup {
  AccountSessionStatus status = AccountSessionStatus::signedOut;
  bool hasAccount = false;
  // The device count of the profile summary the session holds; none without.
  std::optional<int> devices{};
  std::optional<AccountSettingsNotice> notice{};
  bool configured = true;
  bool awaitsRestore = false;
  bool withSync = false;
  std::optional<AccountSyncPresentation> presentation{};
  // The model's first profile request waits until the fixture ends.
  bool holdsProfile = false;
};

class PaneFixture {
 public:
  explicit PaneFixture(PaneSetup setup);
  ~PaneFixture();

  // The account of the snapshots: the bench's with sync, a made-up one without.
  AccountKey account() const;
  AccountSessionSnapshot snapshot(AccountSessionStatus status) const;
  // Shows the pane as a window and lets it settle.
  void show();
  // Lets the work in flight come back to the main thread.
  void settle();
  int events(const AnalyticsEvent& event) const;

  RecordingAnalytics recording;
  std::unique_ptr<SignedInSyncBench> sync;
  std::shared_ptr<ScriptedAccountSettingsSession> session;
  std::unique_ptr<AccountSettingsModel> model;
  std::unique_ptr<AccountSettingsView> pane;
};

}  // namespace pallimer::testing

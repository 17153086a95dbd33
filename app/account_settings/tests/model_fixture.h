// The account settings model over the scripted session, with a recording analytics front: the
// fixture of the model's headless tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimeZone>

#include "app/account_settings/account_settings_model.h"
#include "app/account_settings/testing/scripted_account_settings_session.h"
#include "app/analytics/recording_analytics_sink.h"
#include "platform/async/shared_task.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {

using Op = ScriptedAccountSettingsSession::Operation;
using Step = ScriptedAccountSettingsSession::Step;

inline AccountKey accountKey(const char* user = "user-1") { return AccountKey{"environment-1", user}; }

inline LibraryDate libraryDate(const QDateTime& time) {
  return LibraryDate(std::chrono::duration<double>(static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0));
}

inline AccountProfileSummary summary(int devices = 1, bool mcp = false) {
  AccountProfileSummary made;
  made.deviceCount = devices;
  made.experimentalMCPAvailable = mcp;
  made.registeredPlatforms = {AnnouncementPlatform::mac};
  made.platformsComplete = true;
  return made;
}

inline AccountSessionSnapshot snapshotOf(AccountSessionStatus status, std::optional<AccountKey> account = accountKey(),
                                         std::optional<AccountProfileSummary> profile = std::nullopt,
                                         std::optional<LibraryDate> expiresAt = std::nullopt) {
  AccountSessionSnapshot snapshot;
  snapshot.status = status;
  snapshot.account = std::move(account);
  snapshot.profileSummary = std::move(profile);
  snapshot.expiresAt = expiresAt;
  return snapshot;
}

// A profile of user whose summary is summary(devices, mcp).
inline AccountProfile profileOf(const char* user = "user-1", int devices = 1, bool mcp = false) {
  AccountProfile profile;
  profile.userID = QString::fromUtf8(user);
  for (int device = 0; device < devices; ++device) {
    profile.devices.push_back({QStringLiteral("device-%1").arg(device), device == 0});
  }
  profile.experimentalMCPAvailable = mcp;
  profile.platforms = {RegisteredDevicePlatform::mac};
  profile.platformsComplete = true;
  return profile;
}

class ModelTest : public ::testing::Test {
 public:
  ModelTest() { platform::testing::coreApplication(); }
  // The subscription ends on a later turn of the event loop.
  ~ModelTest() override {
    model.reset();
    settle();
  }

  // A model over this fixture's session that may offer account actions.
  AccountSettingsModel::Setup liveSetup() {
    AccountSettingsModel::Setup setup;
    setup.session = session;
    setup.isConfigurationAvailable = true;
    setup.analytics = &analytics.front;
    return setup;
  }
  // A model without account services.
  AccountSettingsModel::Setup plainSetup() {
    AccountSettingsModel::Setup setup;
    setup.analytics = &analytics.front;
    return setup;
  }

  // A live model over the scripted session, observing it, its first restore awaited.
  void makeLive(AccountSessionSnapshot initial = AccountSessionSnapshot::signedOut()) {
    session->publish(initial);
    AccountSettingsModel::Setup setup = liveSetup();
    setup.awaitsInitialRestore = true;
    model = std::make_unique<AccountSettingsModel>(setup);
    model->observe(session);
    settle();
  }
  void makeWithoutServices() { model = std::make_unique<AccountSettingsModel>(plainSetup()); }

  // Lets posted work and streamed snapshots come through.
  static void settle() {
    for (int turn = 0; turn < 8; ++turn) QCoreApplication::processEvents();
  }
  template <typename Task>
  static platform::SharedTask<> start(Task task) {
    return platform::SharedTask<>::start(std::move(task));
  }

  // The recorded events by name, errors with their code ("error:account.sign_in_failed").
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const AnalyticsEvent& event : analytics.sink->events) {
      std::string name(rawValue(event.name()));
      if (event.kind() == AnalyticsEvent::Kind::error) name = "error:" + std::string(rawValue(event.errorCode()));
      names.push_back(name);
    }
    return names;
  }

  RecordingAnalytics analytics;
  std::shared_ptr<ScriptedAccountSettingsSession> session = std::make_shared<ScriptedAccountSettingsSession>();
  std::unique_ptr<AccountSettingsModel> model;
};

}  // namespace pallimer::testing

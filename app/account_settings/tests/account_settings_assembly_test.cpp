// The launch gate, the account-features flag and the assembly of the account settings model over
// the real session factory and sync services, with fakes for the network, the keychain and the
// clocks: which configurations give a live model, with or without sync, and which end in the one
// notice that reports "account.configuration_unavailable" once. Nothing goes over the network.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_settings/account_features.h"
#include "app/account_settings/account_settings_assembly.h"
#include "app/account_settings/testing/account_service_bundle.h"
#include "app/analytics/recording_analytics_sink.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/recording_http_client.h"
#include "platform/testing/run_until.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;

// Counts only this one error code, so other recorded events do not disturb the result. The kind is
// tested first, so errorCode() is read only from error events.
int configurationUnavailableEvents(const RecordingAnalytics& analytics) {
  return static_cast<int>(std::count_if(analytics.sink->events.begin(), analytics.sink->events.end(), [](const auto& event) {
    return event.kind() == AnalyticsEvent::Kind::error &&
           event.errorCode() == AnalyticsError::accountConfigurationUnavailable;
  }));
}

class AccountSettingsAssemblyTest : public ::testing::Test {
 protected:
  // The assembly is given no analytics object, so the recording has to be made the shared one
  // before a model is built.
  AccountSettingsAssemblyTest() { analytics.front.makeShared(); }
  // The snapshot subscriptions of the models made here end on a later turn of the loop.
  void TearDown() override { platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(100)); }

  // Built at each call from the current bundle and variables, so a case must set these members
  // before it asks for the environment. The last entry is a clock that gives the same default date
  // each time.
  AccountEnvironment environment() {
    return AccountEnvironment{bundle, variables, http, keychain, clock, [] { return LibraryDate{}; }};
  }
  // A path inside the temporary folder, which is removed together with the fixture. The path
  // itself is not created here.
  QUrl root() const { return QUrl::fromLocalFile(folder.filePath(QStringLiteral("library"))); }

  // Declared first because members are initialised in this order, so the application exists before
  // the others are made.
  QCoreApplication& application = platform::testing::coreApplication();
  RecordingAnalytics analytics;
  QTemporaryDir folder;
  platform::testing::FakeClock clock;
  platform::testing::RecordingHttpClient http;
  platform::MemoryKeychain keychain;
  testing::RecordingLifecycle lifecycle;
  // A complete configuration with HTTPS origins, which gives a live model unless a test replaces
  // it.
  QJsonObject bundle = testing::accountServiceBundle("https://account.example.com", "https://sync.example.com");
  QProcessEnvironment variables;
};

TEST(AccountFeatures, OnlyABooleanTrueTurnsThemOn) {
  struct Case {
    const char* name;
    QJsonValue value;
    bool enabled;
  };
  // Values that would pass for true in a looser reading, the number 1 and the text "true", must
  // leave the features off, as must a missing key.
  const Case cases[] = {
      {"Boolean true", true, true},     {"Boolean false", false, false},
      {"the integer 1", 1, false},      {"the text \"true\"", QStringLiteral("true"), false},
      {"absent", QJsonValue::Undefined, false}, {"an object", QJsonObject{{"enabled", true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other key stays in every case, so the absent case is a bundle that lacks only the flag
    // and not an empty object.
    QJsonObject values{{"PallimerAPIURL", "https://api.example.com"}};
    if (!c.value.isUndefined()) values.insert(AccountFeatures::kBundleKey, c.value);
    EXPECT_EQ(AccountFeatures::enabled(values), c.enabled);
  }
  // This process carries no Info.json.
  EXPECT_FALSE(AccountFeatures::isEnabled());
}

TEST_F(AccountSettingsAssemblyTest, WithFeaturesOffTheModelHasNoAccountServicesAndIsNeverMadeLive) {
  int liveModels = 0;
  // The callback counts its calls, so the test can tell a live model that was never built from one
  // that was built and thrown away.
  auto model = AccountSettingsAssembly::forLaunch(false, [&] {
    ++liveModels;
    return AccountSettingsAssembly::make(&lifecycle, root(), std::nullopt, environment());
  });
  EXPECT_EQ(liveModels, 0);
  EXPECT_FALSE(model->isConfigurationAvailable());
  // Features that are turned off are not a failure, so neither the launch nor the restore below
  // shows a notice. It appears only once the user tries to sign in.
  EXPECT_EQ(model->notice(), std::nullopt);
  EXPECT_EQ(model->initialCheck(), InitialCheck::resolved);
  EXPECT_EQ(model->syncController(), nullptr);
  EXPECT_TRUE(http.requests().empty());

  awaitBlocking(model->restore(QDateTime::currentDateTimeUtc()));
  EXPECT_EQ(model->notice(), std::nullopt);
  EXPECT_EQ(model->sessionSnapshot(), AccountSessionSnapshot::signedOut());
  awaitBlocking(model->signIn());
  EXPECT_EQ(model->notice(), AccountSettingsNotice::configurationUnavailable);
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(AccountSettingsAssemblyTest, WithFeaturesOnTheGateReturnsTheLiveModel) {
  AccountSettingsModel* built = nullptr;
  auto model = AccountSettingsAssembly::forLaunch(true, [&] {
    auto live = AccountSettingsAssembly::make(&lifecycle, root(), std::nullopt, environment());
    // Only the address is kept, to compare with what the gate returns. It stays valid because the
    // gate hands on the same object.
    built = live.get();
    return live;
  });
  EXPECT_EQ(model.get(), built);
  EXPECT_TRUE(model->isConfigurationAvailable());
}

TEST_F(AccountSettingsAssemblyTest, EachConfigurationEndsLiveWithOrWithoutSyncOrWithTheNotice) {
  // A missing lifecycle or sync root costs only the sync. A refused origin or a refused root costs
  // the whole configuration, even when the account origin alone would do.
  enum class Ends { withSync, withoutSync, unavailable };
  struct Case {
    const char* name;
    QJsonObject bundle;
    std::vector<std::pair<QString, QString>> variables;
    bool lifecycle;
    std::optional<QUrl> root;  // the test's library folder when empty
    // False passes no root at all. This differs from an empty root above, which selects the test's
    // own folder.
    bool hasRoot;
    Ends ends;
  };
  const QJsonObject valid = testing::accountServiceBundle("https://account.example.com", "https://sync.example.com");
  const Case cases[] = {
      {"every service and a library", valid, {}, true, {}, true, Ends::withSync},
      {"the environment's overrides count for nothing in release mode", valid,
       {{"PALLIMER_SYNC_URL", "https://elsewhere.example.com"}, {"PALLIMER_ENVIRONMENT_ID", "elsewhere"}},
       true, {}, true, Ends::withSync},
      {"no lifecycle", valid, {}, false, {}, true, Ends::withoutSync},
      {"no sync root", valid, {}, true, {}, false, Ends::withoutSync},
      {"plain HTTP origins, refused in release mode",
       testing::accountServiceBundle("http://127.0.0.1:8080", "http://127.0.0.1:8081"),
       {{"PALLIMER_ALLOW_INSECURE_HTTP", "1"}}, true, {}, true, Ends::unavailable},
      {"plain HTTP only for sync", testing::accountServiceBundle("https://account.example.com", "http://sync.example.com"),
       {}, true, {}, true, Ends::unavailable},
      {"no configuration at all", QJsonObject{}, {}, true, {}, true, Ends::unavailable},
      {"an unsafe sync root", valid, {}, true, QUrl("https://example.com/library"), true, Ends::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recording takes over as the shared one for each case, so the count of events starts
    // at zero and does not include the cases before.
    RecordingAnalytics recording;
    recording.front.makeShared();
    bundle = c.bundle;
    // The variables are a member that all cases share, so an override set by one row would
    // otherwise reach the next.
    variables.clear();
    for (const auto& [name, value] : c.variables) variables.insert(name, value);
    // For example, the row with the https root passes that URL, most rows pass the temporary
    // folder, and the row without a root passes nothing.
    const std::optional<QUrl> syncRoot = c.hasRoot ? std::optional<QUrl>(c.root.value_or(root())) : std::nullopt;

    auto model = AccountSettingsAssembly::make(c.lifecycle ? &lifecycle : nullptr, syncRoot, std::nullopt,
                                               environment());
    if (c.ends == Ends::unavailable) {
      EXPECT_FALSE(model->isConfigurationAvailable());
      EXPECT_EQ(model->notice(), AccountSettingsNotice::configurationUnavailable);
      EXPECT_EQ(model->initialCheck(), InitialCheck::resolved);
      EXPECT_EQ(model->syncController(), nullptr);
      EXPECT_EQ(model->mcpSettings().endpoint(), std::nullopt);
      // Exactly one event: building the model reports the configuration once and not once for each
      // part that could not be made.
      EXPECT_EQ(configurationUnavailableEvents(recording), 1);
      // Without a session a restore does nothing; a sign-in only repeats the notice.
      awaitBlocking(model->restore(QDateTime::currentDateTimeUtc()));
      EXPECT_EQ(model->initialCheck(), InitialCheck::resolved);
    } else {
      EXPECT_TRUE(model->isConfigurationAvailable());
      EXPECT_EQ(model->notice(), std::nullopt);
      // A live model waits for its first restore, which this test does not run, while an
      // unavailable one has nothing to check and is resolved from the start.
      EXPECT_EQ(model->initialCheck(), InitialCheck::checking);
      // Compares two conditions, so a controller that appears without its lifecycle or root fails
      // the case just as a missing one does.
      EXPECT_EQ(model->syncController() != nullptr, c.ends == Ends::withSync);
      // The endpoint is the sync origin with /mcp added. It is expected even where sync itself is
      // absent, and the row with overrides must not show the elsewhere host.
      EXPECT_EQ(model->mcpSettings().endpoint(), QUrl("https://sync.example.com/mcp"));
      EXPECT_EQ(configurationUnavailableEvents(recording), 0);
    }
    // Building sends nothing.
    EXPECT_TRUE(http.requests().empty());
  }
}

}  // namespace
}  // namespace pallimer

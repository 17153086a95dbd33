// The analytics front: its mode, its opt-in, the making of its sink, the error slots and the
// recovery reports.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/analytics/analytics.h"
#include "app/analytics/recording_analytics_sink.h"
#include "platform/config/bundle_info.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

// At namespace scope, so that the lambdas without captures in the opt-in table can use it.
const QString kSharingKey = QString::fromLatin1(Analytics::kSharingKey);

// Asks for the core application before each test body, so it is there before any front, defaults
// or signal spy is made. The two AnalyticsBuildContext tests make none of these and use plain
// TEST.
class AnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::coreApplication(); }
};

TEST(AnalyticsBuildContext, EachFlagAloneDecidesTheMode) {
  struct Case {
    const char* what;
    AnalyticsBuildContext context;
    bool sharing;
    AnalyticsMode mode;
  };
  // Starts from a context that would report live and applies one row's change to it, so the
  // expected mode can only come from that change.
  const auto with = [](auto change) {
    AnalyticsBuildContext context{.appID = QStringLiteral("app")};
    change(context);
    return context;
  };
  // The rows also fix which condition wins. Debug turns live into test, but sharing off and
  // dogfood both beat debug. An identifier made only of white space counts as none, while " id "
  // is good enough for live: the blanks matter to the check only when nothing else is there.
  const Case cases[] = {
      {"nothing set", with([](auto&) {}), true, AnalyticsMode::live},
      {"sharing off", with([](auto&) {}), false, AnalyticsMode::off},
      {"debug", with([](auto& c) { c.debug = true; }), true, AnalyticsMode::test},
      {"debug, sharing off", with([](auto& c) { c.debug = true; }), false, AnalyticsMode::off},
      {"devTest", with([](auto& c) { c.devTest = true; }), true, AnalyticsMode::off},
      {"testing", with([](auto& c) { c.testing = true; }), true, AnalyticsMode::off},
      {"preview", with([](auto& c) { c.preview = true; }), true, AnalyticsMode::off},
      {"dogfood", with([](auto& c) { c.dogfood = true; }), true, AnalyticsMode::off},
      {"dogfood in debug", with([](auto& c) { c.dogfood = c.debug = true; }), true, AnalyticsMode::off},
      {"no id", with([](auto& c) { c.appID.reset(); }), true, AnalyticsMode::off},
      {"empty id", with([](auto& c) { c.appID = QString(); }), true, AnalyticsMode::off},
      {"blank id", with([](auto& c) { c.appID = QStringLiteral(" \t\n "); }), true, AnalyticsMode::off},
      {"id with spaces", with([](auto& c) { c.appID = QStringLiteral(" id "); }), true, AnalyticsMode::live},
  };
  for (const Case& c : cases) EXPECT_EQ(c.context.mode(c.sharing), c.mode) << c.what;
}

// Covers the three sources of a context: the bundle for dogfood and the identifier, the build type
// for debug, and an environment variable for testing.
TEST(AnalyticsBuildContext, ReadsTheBundleWithoutConvertingAndTheTestEnvironment) {
  struct Case {
    const char* json;
    bool dogfood;
    std::optional<QString> appID;
  };
  // A value of the wrong JSON type counts as absent: the string "true" does not switch dogfood on,
  // and the number 7 does not become the identifier "7". The last row shows that the identifier
  // keeps its surrounding spaces.
  const Case cases[] = {
      {R"({})", false, std::nullopt},
      {R"({"PallimerDogfood": true, "PallimerAnalyticsAppID": "A1"})", true, QStringLiteral("A1")},
      {R"({"PallimerDogfood": "true", "PallimerAnalyticsAppID": 7})", false, std::nullopt},
      {R"({"PallimerDogfood": false, "PallimerAnalyticsAppID": " A1 "})", false, QStringLiteral(" A1 ")},
  };
  for (const Case& c : cases) {
    const platform::BundleInfo bundle = platform::BundleInfo::fromJson(c.json);
    const AnalyticsBuildContext context = AnalyticsBuildContext::forBundle(&bundle);
    EXPECT_EQ(context.dogfood, c.dogfood) << c.json;
    EXPECT_EQ(context.appID, c.appID) << c.json;
    EXPECT_FALSE(context.preview);
  }
#ifdef NDEBUG
  // Debug follows the way the code is compiled, so it is known even without a bundle, and the
  // expectation has to differ between the two builds.
  EXPECT_FALSE(AnalyticsBuildContext::forBundle(nullptr).debug);
#else
  EXPECT_TRUE(AnalyticsBuildContext::forBundle(nullptr).debug);
#endif
  // The environment belongs to the whole process, so the variable is put back at the end for later
  // tests. The value alone is not enough for that: qgetenv gives an empty array both for an unset
  // variable and for an empty one, hence the separate flag.
  const QByteArray saved = qgetenv("PALLIMER_TESTING");
  const bool wasSet = qEnvironmentVariableIsSet("PALLIMER_TESTING");
  qunsetenv("PALLIMER_TESTING");
  EXPECT_FALSE(AnalyticsBuildContext::forBundle(nullptr).testing);
  qputenv("PALLIMER_TESTING", "1");
  EXPECT_TRUE(AnalyticsBuildContext::forBundle(nullptr).testing);
  // Still inside the stretch where the variable is set: testing alone turns reporting off,
  // whatever the bundle and build type say and although sharing is passed as true.
  EXPECT_EQ(AnalyticsBuildContext::current().mode(true), AnalyticsMode::off);
  // The checks above are EXPECTs, which do not return on failure, so this is reached even when one
  // of them fails.
  if (wasSet) {
    qputenv("PALLIMER_TESTING", saved);
  } else {
    qunsetenv("PALLIMER_TESTING");
  }
}

// Only a stored boolean false opts out. An absent key, a text such as "yes" and the number 1 all
// leave sharing on.
TEST_F(AnalyticsTest, TheOptInIsOnUnlessAStoredBooleanSaysOff) {
  struct Case {
    const char* what;
    // Writes straight through QSettings, so a row can store types that a boolean setter could not
    // produce.
    std::function<void(QSettings&)> store;
    bool sharing;
  };
  const Case cases[] = {
      {"absent", [](QSettings&) {}, true},
      {"false", [](QSettings& s) { s.setValue(kSharingKey, false); }, false},
      {"true", [](QSettings& s) { s.setValue(kSharingKey, true); }, true},
      {"\"yes\"", [](QSettings& s) { s.setValue(kSharingKey, QStringLiteral("yes")); }, true},
      {"1", [](QSettings& s) { s.setValue(kSharingKey, 1); }, true},
  };
  for (const Case& c : cases) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("defaults.ini"));
    {
      // The settings object lives in its own block because its destructor writes pending changes
      // to the file; the defaults opened below on the same path must find them there.
      QSettings settings(path, QSettings::IniFormat);
      c.store(settings);
    }
    platform::UserDefaults defaults(path);
    int made = 0;
    Analytics front(RecordingAnalytics::liveContext(), defaults, [&](const QString&, AnalyticsMode) {
      ++made;
      return std::make_shared<RecordingAnalyticsSink>();
    });
    EXPECT_EQ(front.sharingEnabled(), c.sharing) << c.what;
    EXPECT_EQ(made, c.sharing ? 1 : 0) << c.what << ": the sink is made at creation only when sharing";
  }
}

// The testing flag keeps the mode off independently of the opt-in. Switching sharing off and on
// again must therefore not make a sink either, and the error slot has nowhere to report to.
TEST_F(AnalyticsTest, WhenOffNoSinkIsMadeAndEventsAreDropped) {
  RecordingAnalytics off(AnalyticsBuildContext{.testing = true, .appID = QStringLiteral("app")});
  off.front.record(AnalyticsEvent::noteCreated());
  off.front.setSharingEnabled(false);
  off.front.setSharingEnabled(true);
  off.front.transition(Analytics::ErrorSlot::sync, AnalyticsError::syncError);
  EXPECT_EQ(off.sinksMade, 0);
  EXPECT_TRUE(off.sink->events.empty());
}

// The sink is made during construction, before the first event. The account state starts as
// signedOut and is read at the time of each record, so changing it affects later events only.
TEST_F(AnalyticsTest, TheSinkIsMadeOnceAndEveryEventCarriesTheAccountState) {
  RecordingAnalytics recording;
  EXPECT_EQ(recording.sinksMade, 1);
  EXPECT_EQ(recording.modes, std::vector{AnalyticsMode::live});
  recording.front.record(AnalyticsEvent::noteCreated());
  recording.front.setAccountState(AnalyticsAccountState::signedIn);
  recording.front.record(AnalyticsEvent::noteOpened());
  EXPECT_EQ(recording.sinksMade, 1);
  EXPECT_EQ(recording.sink->events, (std::vector{AnalyticsEvent::noteCreated(), AnalyticsEvent::noteOpened()}));
  EXPECT_EQ(recording.sink->accountStates,
            (std::vector{AnalyticsAccountState::signedOut, AnalyticsAccountState::signedIn}));
}

// Trimming is used only to decide whether an identifier is blank; the factory gets " id " with its
// spaces. The debug flag makes the mode test.
TEST_F(AnalyticsTest, TheIdentifierReachesTheFactoryUntrimmedInTheModeOfTheBuild) {
  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
  std::vector<std::pair<QString, AnalyticsMode>> calls;
  Analytics front(AnalyticsBuildContext{.debug = true, .appID = QStringLiteral(" id ")}, defaults,
                  [&](const QString& appID, AnalyticsMode mode) {
                    calls.emplace_back(appID, mode);
                    return std::make_shared<RecordingAnalyticsSink>();
                  });
  EXPECT_EQ(calls, (std::vector<std::pair<QString, AnalyticsMode>>{{QStringLiteral(" id "), AnalyticsMode::test}}));
}

// A factory that returns null does not switch analytics off for good. Each later chance to use the
// sink calls it again until it delivers one.
TEST_F(AnalyticsTest, AFailingFactoryIsTriedAgainAtTheNextRecordAndOptInChange) {
  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
  int calls = 0;
  auto sink = std::make_shared<RecordingAnalyticsSink>();
  Analytics front(RecordingAnalytics::liveContext(), defaults, [&](const QString&, AnalyticsMode) {
    ++calls;
    // Fails twice and then succeeds: call 1 comes from the constructor, call 2 from recording
    // noteCreated, which is lost, and call 3 from noteOpened, which the new sink receives.
    // noteRestored then finds the sink and makes no fourth call.
    return calls < 3 ? nullptr : std::shared_ptr<AnalyticsSink>(sink);
  });
  EXPECT_EQ(calls, 1);
  front.record(AnalyticsEvent::noteCreated());  // dropped: still no sink
  EXPECT_EQ(calls, 2);
  front.record(AnalyticsEvent::noteOpened());
  EXPECT_EQ(calls, 3);
  front.record(AnalyticsEvent::noteRestored());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sink->events, (std::vector{AnalyticsEvent::noteOpened(), AnalyticsEvent::noteRestored()}));

  QTemporaryDir otherFolder;
  platform::UserDefaults otherDefaults(otherFolder.filePath(QStringLiteral("defaults.ini")));
  int failures = 0;
  // A second front, with no event recorded, shows that the opt-in change itself retries. Call 1 is
  // at creation, switching off calls nothing, and switching on makes call 2.
  Analytics failing(RecordingAnalytics::liveContext(), otherDefaults, [&](const QString&, AnalyticsMode) {
    ++failures;
    return nullptr;
  });
  failing.setSharingEnabled(false);
  failing.setSharingEnabled(true);
  EXPECT_EQ(failures, 2) << "at creation and when sharing came back on";
}

// Nothing is stored at first and sharing is on by default, so setting it to true is no change: the
// default is not written out, and neither the signal nor the sink hears of it.
TEST_F(AnalyticsTest, AnUnchangedOptInWritesAndPublishesNothing) {
  RecordingAnalytics recording;
  // Both spies are attached after the front exists, so they count only what the calls below cause.
  QSignalSpy writes(&recording.defaults, &platform::UserDefaults::changed);
  QSignalSpy published(&recording.front, &Analytics::sharingEnabledChanged);
  recording.front.setSharingEnabled(true);
  EXPECT_EQ(writes.count(), 0);
  EXPECT_EQ(published.count(), 0);
  EXPECT_TRUE(recording.sink->enabledChanges.empty());

  // The first call is a real change and the second repeats it, so one write and one signal are
  // expected for the two.
  recording.front.setSharingEnabled(false);
  recording.front.setSharingEnabled(false);
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(published.count(), 1);
  EXPECT_EQ(recording.defaults.boolean(kSharingKey), false);
}

// The sink outlives the pause and is told of both changes. The event recorded in between is
// discarded, not held back until sharing returns.
TEST_F(AnalyticsTest, OffThenOnKeepsTheSinkAndDropsWhatCameBetween) {
  RecordingAnalytics recording;
  recording.front.setSharingEnabled(false);
  recording.front.record(AnalyticsEvent::noteCreated());
  recording.front.setSharingEnabled(true);
  recording.front.record(AnalyticsEvent::noteOpened());
  EXPECT_EQ(recording.sinksMade, 1);
  EXPECT_EQ(recording.sink->enabledChanges, (std::vector{false, true}));
  EXPECT_EQ(recording.sink->events, std::vector{AnalyticsEvent::noteOpened()});
  EXPECT_EQ(recording.defaults.boolean(kSharingKey), true);
}

TEST_F(AnalyticsTest, OffAtLaunchThenOnMakesTheSinkThenInTheModeOfThatMoment) {
  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
  // Stored before the front is made, so that it starts with sharing off and leaves the factory
  // uncalled.
  defaults.setBoolean(kSharingKey, false);
  std::vector<AnalyticsMode> modes;
  auto sink = std::make_shared<RecordingAnalyticsSink>();
  Analytics front(AnalyticsBuildContext{.debug = true, .appID = QStringLiteral("app")}, defaults,
                  [&](const QString&, AnalyticsMode mode) {
                    modes.push_back(mode);
                    return sink;
                  });
  // Dropped without asking the factory, unlike a record made while sharing is on and the sink is
  // missing.
  front.record(AnalyticsEvent::noteCreated());
  EXPECT_TRUE(modes.empty());
  front.setSharingEnabled(true);
  EXPECT_EQ(modes, std::vector{AnalyticsMode::test});
  EXPECT_EQ(sink->enabledChanges, std::vector<bool>{}) << "a sink made by the change starts enabled";
  front.record(AnalyticsEvent::noteCreated());
  EXPECT_EQ(sink->events.size(), 1u);
}

// Each slot remembers its current error and reports only when a different one takes its place.
// Callers may thus pass on their state repeatedly without repeating reports.
TEST_F(AnalyticsTest, ErrorSlotsReportAnErrorWhenItBecomesTheSlotsCurrentOne) {
  using Slot = Analytics::ErrorSlot;
  struct Step {
    Slot slot;
    std::optional<AnalyticsError> error;
    bool records;
  };
  // The slots are independent, so syncError is reported once for sync and once more for account.
  // Emptying a slot records nothing but forgets its error, which is why the second syncUnavailable
  // counts as new.
  const Step steps[] = {
      {Slot::sync, AnalyticsError::syncError, true},
      {Slot::sync, AnalyticsError::syncError, false},               // twice
      {Slot::account, AnalyticsError::syncError, true},             // the other slot
      {Slot::sync, AnalyticsError::syncUnavailable, true},          // another error
      {Slot::sync, std::nullopt, false},                            // emptied
      {Slot::sync, std::nullopt, false},
      {Slot::sync, AnalyticsError::syncUnavailable, true},          // again after emptying
      {Slot::account, AnalyticsError::accountSignInFailed, true},
      {Slot::account, AnalyticsError::accountSignInFailed, false},
  };
  RecordingAnalytics recording;
  std::vector<AnalyticsEvent> expected;
  for (const Step& step : steps) {
    recording.front.transition(step.slot, step.error);
    // The error is read only for steps that record, and each of those has one; the emptying steps
    // hold nullopt.
    if (step.records) expected.push_back(AnalyticsEvent::error(*step.error));
    // Comparing the full list after each step points at the step that recorded too much or too
    // little.
    EXPECT_EQ(recording.sink->events, expected);
  }
}

// Repeats are recognized by incident and outcome together. The kind of corruption is sent along
// but plays no part in that.
TEST_F(AnalyticsTest, RecoveryOutcomesAreReportedOncePerIncident) {
  const document::Uuid first(document::Uuid::Bytes{1});
  const document::Uuid second(document::Uuid::Bytes{2});
  using Outcome = AnalyticsRecoveryOutcome;
  struct Step {
    // A reference to one of the two identifiers above, which outlive the table.
    const document::Uuid& incident;
    LibraryCorruption kind;
    Outcome outcome;
    bool records;
  };
  // The last row is the telling one: its kind is new for this incident, but the first incident has
  // already reported restoredLocal in the third row, so nothing is recorded.
  const Step steps[] = {
      {first, LibraryCorruption::storage, Outcome::detected, true},
      {first, LibraryCorruption::storage, Outcome::detected, false},      // same incident and outcome
      {first, LibraryCorruption::storage, Outcome::restoredLocal, true},  // another outcome
      {second, LibraryCorruption::schema, Outcome::detected, true},       // another incident
      {first, LibraryCorruption::schema, Outcome::restoredLocal, false},
  };
  RecordingAnalytics recording;
  std::vector<AnalyticsEvent> expected;
  for (const Step& step : steps) {
    recording.front.reportLibraryRecovery(step.incident, step.kind, step.outcome);
    if (step.records) expected.push_back(AnalyticsEvent::libraryRecovery(step.kind, step.outcome));
    EXPECT_EQ(recording.sink->events, expected);
  }
}

// Without a front made shared, shared() gives a standalone one, the same object on each call. A
// front that was made shared replaces it only for its own lifetime.
TEST_F(AnalyticsTest, TheSharedFrontIsTheOneMadeSharedWhileItLives) {
  Analytics& standalone = Analytics::shared();
  EXPECT_EQ(&Analytics::shared(), &standalone);
  {
    RecordingAnalytics recording;
    recording.front.makeShared();
    EXPECT_EQ(&Analytics::shared(), &recording.front);
  }
  // The block has ended and destroyed the recording front, so shared() must be back at the
  // standalone one and not refer to the dead object.
  EXPECT_EQ(&Analytics::shared(), &standalone);
  EXPECT_TRUE(standalone.sharingEnabled());
}

}  // namespace
}  // namespace pallimer

// A live analytics front, its usage analytics sink and client, against the fake analytics service
// over real TLS from a test CA.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>

#include "app/analytics/usage_analytics_sink.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_usage_analytics_service.h"
#include "platform/testing/run_until.h"
#include "platform/testing/test_certificate_authority.h"

namespace pallimer {
namespace {

using platform::testing::FakeSignal;
using platform::testing::runUntil;

// Puts a front with the real sink and client before the fake service. The mode comes from the
// given context; the default one has only an identifier, so it is live.
struct LiveFront {
  explicit LiveFront(AnalyticsBuildContext context = {.appID = QStringLiteral("pallimer-app")}) {
    platform::testing::coreApplication();
    // The service's certificate is issued by an authority made for this test, which the system
    // does not know, so it is handed to the sink factory as an extra trusted one.
    const QSslCertificate trusted(QByteArray::fromStdString(authority.certificatePem()));
    front = std::make_unique<Analytics>(std::move(context), defaults,
                                        usageAnalyticsSinkFactory(QString::fromStdString(service.url()), {trusted}));
  }
  // Waits for at least count accepted signals and returns whether they came. More may have
  // arrived, so the tests compare the exact list or count afterwards.
  bool arrived(std::size_t count) {
    return runUntil([&] { return service.acceptedSignals().size() >= count; });
  }

  // The member order matters. The authority comes first because it issues the service's identity,
  // and the folder precedes the defaults stored in it. The front is last, so it is destroyed
  // first, while the service can still answer.
  platform::testing::TestCertificateAuthority authority;
  platform::testing::FakeUsageAnalyticsService service{authority.issueServerIdentity()};
  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  std::unique_ptr<Analytics> front;
};

// An expected signal with the identifier that the tests' contexts use.
FakeSignal signal(std::string name, std::map<std::string, std::string> parameters, bool testMode) {
  return FakeSignal{"pallimer-app", std::move(name), std::move(parameters), testMode};
}

// Runs once per build type: debug false gives live mode and signals with test mode false, debug
// true gives signals marked as test.
TEST(UsageAnalyticsEndToEnd, EventsArriveInOrderAsExactSignalsInTheModeOfTheBuild) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug" : "release");
    LiveFront live(AnalyticsBuildContext{.debug = debug, .appID = QStringLiteral("pallimer-app")});
    const document::Uuid incident(document::Uuid::Bytes{7});
    live.front->record(AnalyticsEvent::noteCreated());
    live.front->setAccountState(AnalyticsAccountState::signedIn);
    live.front->record(AnalyticsEvent::error(AnalyticsError::exportFailed));
    // A recovery arrives under the same signal name as an ordinary error, told apart by its
    // errorID "store.corruption" and two further parameters.
    live.front->reportLibraryRecovery(incident, LibraryCorruption::timestamp, AnalyticsRecoveryOutcome::failed);
    ASSERT_TRUE(live.arrived(3));
    EXPECT_EQ(live.service.acceptedSignals(),
              (std::vector{signal("Note.created", {{"accountState", "signedOut"}}, debug),
                           signal("Error.reported", {{"accountState", "signedIn"}, {"errorID", "export.failed"}}, debug),
                           signal("Error.reported",
                                  {{"accountState", "signedIn"},
                                   {"errorID", "store.corruption"},
                                   {"classification", "timestamp"},
                                   {"outcome", "failed"}},
                                  debug)}));
    // Looks at the raw requests as well, since an additional header would not show in the parsed
    // signals.
    for (const platform::testing::RecordedRequest& request : live.service.requests()) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, "/v1/signals");
      for (const auto& [name, value] : request.headers) {
        // What the HTTP stack always sends, and the server's own notes of the connection.
        static const QStringList expected{"host", "content-type", "content-length", "connection", "accept-encoding",
                                          "accept-language", "user-agent", "remote_addr", "remote_port",
                                          "local_addr", "local_port"};
        EXPECT_TRUE(expected.contains(QString::fromStdString(name).toLower())) << name << ": " << value;
      }
      EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0") << "the stack's fixed agent, nothing of this device";
    }
  }
}

// First switches sharing off and on in a running front, then starts another front with sharing
// already off.
TEST(UsageAnalyticsEndToEnd, NothingArrivesWhileSharingIsOff) {
  LiveFront live;
  live.front->setSharingEnabled(false);
  live.front->record(AnalyticsEvent::noteCreated());
  live.front->record(AnalyticsEvent::error(AnalyticsError::storeSaveFailed));
  live.front->setSharingEnabled(true);
  live.front->record(AnalyticsEvent::noteOpened());
  // Signals go out in order, so once noteOpened has arrived, the two earlier events would have
  // been there before it had they been queued.
  ASSERT_TRUE(live.arrived(1));
  // Counts requests and not accepted signals, so a refused request would be noticed too.
  EXPECT_EQ(live.service.requests().size(), 1u);
  EXPECT_EQ(live.service.acceptedSignals()[0].signal, "Note.opened");

  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
  // Must be stored before the front below is made, since the front reads the opt-in at creation.
  defaults.setBoolean(QString::fromLatin1(Analytics::kSharingKey), false);
  Analytics offAtLaunch(AnalyticsBuildContext{.appID = QStringLiteral("pallimer-app")}, defaults,
                        usageAnalyticsSinkFactory(QString::fromStdString(live.service.url())));
  offAtLaunch.record(AnalyticsEvent::noteCreated());
  QThread::msleep(100);
  EXPECT_EQ(live.service.requests().size(), 1u);
}

// Recording only queues an event, so the caller is not blocked by a slow service. If it were, the
// two later records could not return before the release below.
TEST(UsageAnalyticsEndToEnd, RecordReturnsWhileAPostIsHeldAndLaterEventsFollowItOneAtATime) {
  LiveFront live;
  live.service.holdAnswers();
  live.front->record(AnalyticsEvent::noteCreated());
  // Waits until the first post has reached the service, so that the next two events are recorded
  // while it is surely under way.
  ASSERT_TRUE(runUntil([&] { return live.service.requests().size() == 1; }));
  live.front->record(AnalyticsEvent::noteOpened());
  live.front->record(AnalyticsEvent::noteRestored());
  // There is no event to wait for when nothing should happen, so a fixed pause gives a wrongly
  // parallel post time to show up.
  QThread::msleep(100);
  EXPECT_EQ(live.service.requests().size(), 1u) << "the next signal waits for the answer to the one under way";
  live.service.release();
  // The release lets the first answer out, after which the two waiting signals follow in the order
  // they were recorded.
  ASSERT_TRUE(live.arrived(3));
  std::vector<std::string> names;
  for (const FakeSignal& accepted : live.service.acceptedSignals()) names.push_back(accepted.signal);
  EXPECT_EQ(names, (std::vector<std::string>{"Note.created", "Note.opened", "Note.restored"}));
}

// A failed signal is given up, but it does not block the queue behind it.
TEST(UsageAnalyticsEndToEnd, AFailedPostIsNotRetriedAndTheNextSignalStillGoes) {
  LiveFront live;
  // The fault is used up by one request: noteCreated gets the 503 and noteOpened a normal answer.
  live.service.server().injectFault(platform::testing::LoopbackResponse::withStatus(503));
  live.front->record(AnalyticsEvent::noteCreated());
  live.front->record(AnalyticsEvent::noteOpened());
  ASSERT_TRUE(live.arrived(1));
  EXPECT_EQ(live.service.acceptedSignals()[0].signal, "Note.opened");
  // One request per event. A retry of noteCreated would make it three.
  EXPECT_EQ(live.service.requests().size(), 2u);
}

}  // namespace
}  // namespace pallimer

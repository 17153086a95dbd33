// The usage analytics client's requests, failures and log over a recording HTTP client.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "app/analytics/usage_analytics_client.h"
#include "platform/testing/core_application.h"
#include "platform/testing/recording_http_client.h"

namespace pallimer {
namespace {

// Holds what a client needs, and must outlive it, since the client is given http by reference. A
// test changes config before making its client. The log handler captures this, so a fixture must
// not be copied or moved.
struct ClientFixture {
  ClientFixture() {
    platform::testing::coreApplication();
    config.appID = QStringLiteral("app-1");
    config.serviceURL = QUrl(QStringLiteral("https://analytics.example/base/"));
    config.logHandler = [this](const QString& line) { log.push_back(line); };
  }
  // Parsed, so that comparisons do not depend on key order or spacing.
  QJsonObject body(std::size_t request) const {
    return QJsonDocument::fromJson(http.requests().at(request).body).object();
  }
  UsageAnalyticsConfiguration config;
  platform::testing::RecordingHttpClient http;
  QStringList log;
};

// Ordinary signals keep their name. An error is sent as "Error.reported", and its code is added to
// the given parameters as errorID.
TEST(UsageAnalyticsClient, PostsEachSignalAsOneJSONObjectAndAnErrorUnderTheReservedNames) {
  ClientFixture fixture;
  fixture.config.testMode = true;
  // Answers are used up in order, one per request. Both 202 and 204 are 2xx statuses.
  fixture.http.scriptResponse(202);
  fixture.http.scriptResponse(204);
  UsageAnalyticsClient client(fixture.config, fixture.http);
  client.signal("Note.archived", {{"accountState", "signedIn"}, {"via", "swipe"}});
  client.reportError("export.failed", {{"accountState", "signedOut"}});
  ASSERT_EQ(fixture.http.requests().size(), 2u);
  const platform::HttpRequest& first = fixture.http.requests()[0];
  EXPECT_EQ(first.method, "POST");
  // The path is appended to the service URL's own, keeping "/base/" without doubling its slash.
  EXPECT_EQ(first.url, QUrl(QStringLiteral("https://analytics.example/base/v1/signals")));
  EXPECT_EQ(first.timeout, std::chrono::seconds(10));
  ASSERT_EQ(first.headers.size(), 1);
  EXPECT_EQ(first.headers[0].name, "Content-Type");
  EXPECT_EQ(first.headers[0].value, "application/json");
  EXPECT_EQ(fixture.body(0), QJsonDocument::fromJson(R"({"app_id": "app-1", "signal": "Note.archived",
      "parameters": {"accountState": "signedIn", "via": "swipe"}, "test_mode": true})").object());
  EXPECT_EQ(fixture.body(1), QJsonDocument::fromJson(R"({"app_id": "app-1", "signal": "Error.reported",
      "parameters": {"accountState": "signedOut", "errorID": "export.failed"}, "test_mode": true})").object());
  EXPECT_TRUE(client.isIdle());
}

// The three scripted results are no answer at all, a status of 500 and a success. The parameter
// values are recognizable words, and the log lines are compared in full, so any value that reached
// the log would fail the test.
TEST(UsageAnalyticsClient, AFailureDropsThatSignalOnlyAndTheLogNamesNoParameter) {
  ClientFixture fixture;
  fixture.http.scriptFailure(platform::HttpError(platform::HttpError::Kind::timedOut));
  fixture.http.scriptResponse(500);
  fixture.http.scriptResponse(202);
  UsageAnalyticsClient client(fixture.config, fixture.http);
  client.signal("Note.created", {{"accountState", "secret-state"}});
  client.signal("Note.opened", {{"accountState", "secret-state"}});
  client.signal("Search.used", {{"scope", "secret-scope"}});
  EXPECT_EQ(fixture.http.requests().size(), 3u) << "nothing is tried twice";
  EXPECT_EQ(fixture.body(2)[QStringLiteral("signal")], QStringLiteral("Search.used"));
  EXPECT_EQ(fixture.log, (QStringList{"Dropped Note.created: no answer", "Dropped Note.opened: status 500",
                                      "Sent Search.used"}));
}

// No answer is scripted because no request is expected. Both calls still leave a line in the log.
TEST(UsageAnalyticsClient, SendsNothingWhileDisabled) {
  ClientFixture fixture;
  fixture.config.analyticsDisabled = true;
  UsageAnalyticsClient client(fixture.config, fixture.http);
  client.signal("Note.created", {});
  client.reportError("sync.error", {});
  EXPECT_TRUE(fixture.http.requests().empty());
  EXPECT_EQ(fixture.log.size(), 2);
}

}  // namespace
}  // namespace pallimer

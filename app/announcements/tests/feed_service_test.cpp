/*
 * Drives the feed service with a scripted transport, a clock the test sets by hand and a defaults
 * file in a temporary folder, so throttling, cache age and the stored record are checked without a
 * network or real waiting. A test sets the transport's body or failure, moves the time, then calls
 * refresh or cached and looks at the feed, the fetch count or the stored bytes. Services made
 * within one test share the fixture's defaults and transport, so a record one of them writes is
 * there for the next.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/announcements/announcement_feed_service.h"
#include "app/announcements/tests/feed_fixtures.h"
#include "app/announcements/tests/scripted_feed_transport.h"
#include "document/json_reader.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::awaitBlocking;
using testing::feedJSON;
using testing::RecordJSON;
using testing::ScriptedTransport;
using Time = std::chrono::system_clock::time_point;

const QString kNamespace = QStringLiteral("com.glimmerfold.Pallimer.regular");
// 2001-01-01T00:00:00Z, the record's epoch, and a moment 700000000 s after it.
const Time kRecordEpoch{std::chrono::seconds(978307200)};
// As Unix time this is 978307200 + 700000000 = 1678307200, while a record fetched at this moment
// holds 700000000.
const Time kStart = kRecordEpoch + 700000000s;

QByteArray feedOf(const std::string& id) { return QByteArray::fromStdString(feedJSON({RecordJSON(id)})); }

// No feed and a feed without records both give nullopt, so a test that must tell them apart
// compares the feed itself.
std::optional<std::string> firstID(const std::optional<AnnouncementFeed>& feed) {
  if (!feed || feed->records.empty()) return std::nullopt;
  return feed->records.front().id;
}

class FeedServiceTest : public ::testing::Test {
 protected:
  FeedServiceTest() { platform::testing::coreApplication(); }

  std::unique_ptr<AnnouncementFeedService> makeService() {
    // The clock reads the fixture's time at each call, so changing it after the service is made
    // takes effect. The service must not outlive the fixture.
    return std::make_unique<AnnouncementFeedService>(transport, defaults, kNamespace, [this] { return now; });
  }
  std::optional<std::string> refreshed(AnnouncementFeedService& service) {
    return firstID(awaitBlocking(service.refresh()));
  }
  // Three decimals in fixed notation keep fractional ages exact enough: 700000000 - 86399.999 is
  // written as 699913600.001.
  QByteArray record(const QByteArray& body, double fetchedAt) {
    return "{\"body\":\"" + body.toBase64() + "\",\"fetchedAt\":" + QByteArray::number(fetchedAt, 'f', 3) + "}";
  }
  QByteArray stored() { return defaults.data("announcements.feed.v1." + kNamespace).value_or(QByteArray()); }

  // Declared before the defaults because their file path comes from it; members are built in this
  // order and destroyed in reverse.
  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath("defaults.ini")};
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  Time now = kStart;
};

TEST_F(FeedServiceTest, ConcurrentRefreshesShareOneFetch) {
  transport->body = feedOf("news");
  auto service = makeService();
  std::optional<AnnouncementFeed> first, second;
  int finished = 0;
  // The coroutine reaches its captures through this lambda object, so the lambda has to stay alive
  // until both tasks have finished.
  auto refresh = [&](std::optional<AnnouncementFeed>& out) -> QCoro::Task<> {
    out = co_await service->refresh();
    ++finished;
  };
  auto a = refresh(first);
  // The transport answers on a later turn of the event loop, so this call arrives while the first
  // fetch is still under way.
  auto b = refresh(second);
  ASSERT_TRUE(platform::testing::runUntil([&] { return finished == 2; }));
  EXPECT_EQ(transport->fetches, 1);
  EXPECT_EQ(firstID(first), "news");
  EXPECT_EQ(first, second);
}

TEST_F(FeedServiceTest, FetchesAtMostEveryFiveMinutesEvenAfterAFailure) {
  auto service = makeService();
  transport->fails = true;
  EXPECT_EQ(refreshed(*service), std::nullopt);
  EXPECT_EQ(transport->fetches, 1);

  transport->fails = false;
  transport->body = feedOf("news");
  // The failed attempt counts too: 299 s after it nothing is fetched, and the next second makes it
  // 300 s, when a fetch is allowed again.
  now += 299s;
  EXPECT_EQ(refreshed(*service), std::nullopt);
  EXPECT_EQ(transport->fetches, 1) << "inside the throttle";
  now += 1s;
  EXPECT_EQ(refreshed(*service), "news");
  EXPECT_EQ(transport->fetches, 2);

  transport->body = feedOf("newer");
  now += 299s;
  EXPECT_EQ(refreshed(*service), "news") << "the cache answers inside the throttle";
  EXPECT_EQ(transport->fetches, 2);

  // The last fetch was at kStart + 300 s and the time becomes kStart - 3001 s, which puts that
  // attempt 3301 s in the future.
  now -= 3600s;  // a clock set back: an attempt in the future does not throttle
  EXPECT_EQ(refreshed(*service), "newer");
  EXPECT_EQ(transport->fetches, 3);
}

TEST_F(FeedServiceTest, AFailedFetchKeepsTheCacheForADay) {
  transport->body = feedOf("news");
  auto service = makeService();
  EXPECT_EQ(refreshed(*service), "news");
  transport->fails = true;
  // The throttle is long over, so this refresh does fetch, fails, and falls back to a record still
  // one second short of a day.
  now += 86399s;
  EXPECT_EQ(refreshed(*service), "news");
  EXPECT_EQ(transport->fetches, 2);
  now += 1s;
  EXPECT_EQ(firstID(service->cached()), std::nullopt);
}

TEST_F(FeedServiceTest, TheStoredRecordIsServedWhileLessThanADayOld) {
  struct Case {
    const char* name;
    double age;
    bool served;
  };
  const Case cases[] = {
      {"fresh", 0, true},
      {"86399 s old", 86399, true},
      {"86399.999 s old", 86399.999, true},
      {"86400 s old", 86400, false},
      {"from the future", -0.5, false},
  };
  const double nowSeconds = std::chrono::duration<double>(now - kRecordEpoch).count();
  for (const Case& c : cases) {
    // Each case replaces the record and reads it through a new service, so nothing held in memory
    // by an earlier one can answer.
    defaults.setData("announcements.feed.v1." + kNamespace, record(feedOf("stored"), nowSeconds - c.age));
    EXPECT_EQ(firstID(makeService()->cached()), c.served ? std::optional<std::string>("stored") : std::nullopt)
        << c.name;
  }
  EXPECT_EQ(transport->fetches, 0);
}

TEST_F(FeedServiceTest, UnreadableRecordsGiveNoFeedAndStayUntilASuccessfulRefresh) {
  const double nowSeconds = std::chrono::duration<double>(now - kRecordEpoch).count();
  // Where the time is written without a format it comes out as 7e+08, the same number as
  // 700000000, so the body is what makes those records unreadable.
  const QByteArray cases[] = {
      "not json",
      "{\"body\":\"" + feedOf("x").toBase64() + "\"}",
      "{\"body\":\"%%%\",\"fetchedAt\":" + QByteArray::number(nowSeconds) + "}",
      "{\"body\":7,\"fetchedAt\":" + QByteArray::number(nowSeconds) + "}",
      record("{\"schema\":2,\"records\":[]}", nowSeconds),  // stored under older rules
  };
  for (const QByteArray& unreadable : cases) {
    defaults.setData("announcements.feed.v1." + kNamespace, unreadable);
    auto service = makeService();
    EXPECT_EQ(service->cached(), std::nullopt) << unreadable.constData();
    EXPECT_EQ(stored(), unreadable);
  }
  // The last unreadable record is still stored here, and the successful refresh has to replace it.
  transport->body = feedOf("news");
  auto service = makeService();
  EXPECT_EQ(refreshed(*service), "news");
  EXPECT_NE(stored(), cases[std::size(cases) - 1]);
}

TEST_F(FeedServiceTest, AnInvalidBodyIsNeverStored) {
  transport->body = feedOf("news");
  auto service = makeService();
  EXPECT_EQ(refreshed(*service), "news");
  const QByteArray before = stored();

  for (const QByteArray& invalid : {QByteArray("{\"schema\":2,\"records\":[]}"), QByteArray("<html>"), QByteArray()}) {
    transport->body = invalid;
    // Without this step the throttle would answer from the cache and the invalid body would never
    // be fetched. Three steps add 900 s, far less than the day the cached feed lasts.
    now += 300s;
    EXPECT_EQ(refreshed(*service), "news") << invalid.constData();
    EXPECT_EQ(stored(), before) << "the old record stays byte for byte";
  }
}

TEST_F(FeedServiceTest, TheRecordHoldsBase64AndSecondsSince2001) {
  transport->body = feedOf("news");
  // A quarter second is exact in binary, so the stored number has a predictable text.
  now = kRecordEpoch + 700000000s + 250ms;
  auto service = makeService();
  EXPECT_EQ(refreshed(*service), "news");
  EXPECT_EQ(service->key(), "announcements.feed.v1.com.glimmerfold.Pallimer.regular");

  const QByteArray bytes = stored();
  const auto document = document::readJSON(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  ASSERT_TRUE(document);
  const auto& object = *document->root.as<document::JSONObject>();
  ASSERT_TRUE(object.hasExactlyKeys({"body", "fetchedAt"}));
  const std::string_view body = *object.find("body")->as<std::string_view>();
  EXPECT_EQ(QByteArray::fromBase64(QByteArray(body.data(), qsizetype(body.size()))), transport->body);
  // Decoding alone is too lenient, since fromBase64 skips invalid characters by default; this
  // compares the encoded text as well.
  EXPECT_EQ(QByteArray(body.data(), qsizetype(body.size())), transport->body.toBase64());
  EXPECT_EQ(object.find("fetchedAt")->as<document::JSONNumber>()->text, "700000000.25");
}

}  // namespace
}  // namespace pallimer

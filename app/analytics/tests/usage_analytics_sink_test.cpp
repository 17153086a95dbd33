// The usage analytics sink over a recording SDK: its queue, its order and its disabled switch.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/analytics/usage_analytics_names.h"
#include "app/analytics/usage_analytics_sink.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

// Records on the queue what the sink hands it; start() waits while the test holds the queue.
class RecordingSDK final : public AnalyticsSDK {
 public:
  // Outlives the SDK through its shared_ptr, so a test can still read it after the sink is gone.
  // The mutex guards the fields, which both the test's thread and the queue touch.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    std::vector<std::string> calls;  // "start", or the event's name
    // start() adds no entry here but does add one to calls, threads and threadNames, so events[0]
    // belongs to calls[1].
    std::vector<AnalyticsEvent> events;
    std::vector<std::thread::id> threads;
    std::vector<QString> threadNames;
    // An object of the queue's thread, made by start(): a call queued to it runs after the jobs
    // queued before it.
    QObject* anchor = nullptr;

    void hold() {
      std::lock_guard lock(mutex);
      held = true;
    }
    void release() {
      {
        std::lock_guard lock(mutex);
        held = false;
      }
      changed.notify_all();
    }
    // Whether count calls arrived within a generous limit.
    bool waitForCalls(std::size_t count) {
      std::unique_lock lock(mutex);
      // The predicate is checked before waiting, so calls that came in earlier count too; after 30
      // seconds without enough of them the result is false.
      return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() >= count; });
    }
  };

  explicit RecordingSDK(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // The sink destroys its SDK on the queue, so the anchor is deleted on the thread it belongs to.
  // If start() never ran, the pointer is null and the delete does nothing.
  ~RecordingSDK() override { delete anchor_; }

  void start(const UsageAnalyticsConfiguration&) override {
    anchor_ = new QObject;
    std::unique_lock lock(shared_->mutex);
    // The wait gives up the mutex, which lets release() take it. Until then the queue's only
    // thread is blocked here and later jobs pile up behind it.
    shared_->changed.wait(lock, [&] { return !shared_->held; });
    // Set under the mutex before "start" is noted, so a test that has seen waitForCalls(1) succeed
    // finds the anchor in place.
    shared_->anchor = anchor_;
    note(lock, "start");
  }
  void record(const AnalyticsEvent& event, AnalyticsAccountState) override {
    std::unique_lock lock(shared_->mutex);
    // Stored under the same lock as the name, so whoever sees the call counted also sees its
    // event.
    shared_->events.push_back(event);
    note(lock, std::string(rawValue(event.name())));
  }

 private:
  // Expects the caller's lock to be held and returns with it unlocked, so it has to be the
  // caller's last step on the shared state. Unlocking before the notification lets the woken test
  // take the mutex at once.
  void note(std::unique_lock<std::mutex>& lock, std::string call) {
    shared_->calls.push_back(std::move(call));
    shared_->threads.push_back(std::this_thread::get_id());
    shared_->threadNames.push_back(QThread::currentThread()->objectName());
    lock.unlock();
    shared_->changed.notify_all();
  }
  std::shared_ptr<Shared> shared_;
  QObject* anchor_ = nullptr;
};

struct SinkFixture {
  SinkFixture() { platform::testing::coreApplication(); }
  std::shared_ptr<RecordingSDK::Shared> sdk = std::make_shared<RecordingSDK::Shared>();
  std::shared_ptr<UsageAnalyticsConfiguration> config = std::make_shared<UsageAnalyticsConfiguration>();
  // Declared last and so destroyed first: its destructor waits for the queue. A test that holds
  // the queue must release it before the fixture ends, or that wait would not finish.
  std::unique_ptr<UsageAnalyticsSink> sink;
  // Separate from the constructor so that a test can call hold() before the SDK's start job is
  // queued.
  void make() { sink = std::make_unique<UsageAnalyticsSink>(config, std::make_unique<RecordingSDK>(sdk)); }
};

TEST(UsageAnalyticsSink, StartsTheSDKBeforeTheFirstEventOnItsOwnNamedQueue) {
  SinkFixture fixture;
  // Held before the sink exists, so the event below is certainly recorded while start() has not
  // finished; a sink that skipped the wait for start would show the wrong order.
  fixture.sdk->hold();
  fixture.make();
  fixture.sink->record(AnalyticsEvent::noteCreated(), AnalyticsAccountState::signedOut);
  fixture.sdk->release();
  ASSERT_TRUE(fixture.sdk->waitForCalls(2));
  // Declared after the fixture, so the mutex is free again before the sink's destructor waits for
  // the queue.
  std::lock_guard lock(fixture.sdk->mutex);
  EXPECT_EQ(fixture.sdk->calls, (std::vector<std::string>{"start", "Note.created"}));
  EXPECT_NE(fixture.sdk->threads[0], std::this_thread::get_id());
  EXPECT_EQ(fixture.sdk->threads[0], fixture.sdk->threads[1]);
  EXPECT_EQ(fixture.sdk->threadNames[0], "com.glimmerfold.Pallimer.analytics");
}

TEST(UsageAnalyticsSink, KeepsTheOrderOfManyEvents) {
  SinkFixture fixture;
  fixture.make();
  std::vector<AnalyticsEvent> recorded;
  for (int i = 0; i < 1000; ++i) {
    // Two patterns are mixed so that swapping unequal neighbours breaks the comparison. The extra
    // event comes at i = 0, 7, ..., 994, which is 143 times, giving 1143 events in all.
    recorded.push_back(AnalyticsEvent::checkboxToggled(i % 3 == 0));
    if (i % 7 == 0) recorded.push_back(AnalyticsEvent::paneToggled(AnalyticsPane::editor));
  }
  for (const AnalyticsEvent& event : recorded) fixture.sink->record(event, AnalyticsAccountState::signedIn);
  // One more than the events, for "start": 1144 calls.
  ASSERT_TRUE(fixture.sdk->waitForCalls(recorded.size() + 1));
  std::lock_guard lock(fixture.sdk->mutex);
  EXPECT_EQ(fixture.sdk->events, recorded);
}

TEST(UsageAnalyticsSink, AnEventWaitingWhenSharingIsDisabledIsDroppedAndTheNextAfterEnablingIsSent) {
  SinkFixture fixture;
  fixture.sdk->hold();
  fixture.make();
  fixture.sink->record(AnalyticsEvent::noteCreated(), AnalyticsAccountState::signedOut);
  // The event's job is still stuck behind start(), so it has not yet read the switch.
  fixture.sink->setEnabled(false);
  EXPECT_TRUE(fixture.config->analyticsDisabled.load());
  fixture.sdk->release();
  ASSERT_TRUE(fixture.sdk->waitForCalls(1));
  // A dropped event leaves no call to wait for, and waitForCalls(1) proves only that start() got
  // through. Without this blocking call, sharing could be enabled again before the event's job
  // reads the switch, and "Note.created" would be sent.
  QMetaObject::invokeMethod(fixture.sdk->anchor, [] {}, Qt::BlockingQueuedConnection);  // the event's job ran
  fixture.sink->setEnabled(true);
  fixture.sink->record(AnalyticsEvent::noteOpened(), AnalyticsAccountState::signedOut);
  ASSERT_TRUE(fixture.sdk->waitForCalls(2));
  std::lock_guard lock(fixture.sdk->mutex);
  EXPECT_EQ(fixture.sdk->calls, (std::vector<std::string>{"start", "Note.opened"}));
}

TEST(UsageAnalyticsSink, TheApplicationsSinkIsInTestModeOnlyForTestAndLogsNothing) {
  platform::testing::coreApplication();
  for (const AnalyticsMode mode : {AnalyticsMode::test, AnalyticsMode::live}) {
    // The spaces around the ID show that it is passed on untrimmed.
    UsageAnalyticsSink sink(QStringLiteral(" app "), mode, QUrl(QStringLiteral("https://analytics.example")));
    EXPECT_EQ(sink.configuration().testMode, mode == AnalyticsMode::test);
    EXPECT_EQ(sink.configuration().appID, QStringLiteral(" app "));
    EXPECT_FALSE(sink.configuration().logHandler);
    EXPECT_FALSE(sink.configuration().analyticsDisabled.load());
  }
}

TEST(UsageAnalyticsSink, TheDefaultFactoryNeedsAnHttpsServiceAddress) {
  platform::testing::coreApplication();
  struct Case {
    std::optional<QString> url;
    bool makes;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {QStringLiteral(""), false},
      {QStringLiteral("http://analytics.example"), false},
      {QStringLiteral("https://"), false},
      {QStringLiteral("not a url"), false},
      {QStringLiteral("https://analytics.example/base/"), true},
  };
  for (const Case& c : cases) {
    const auto sink = usageAnalyticsSinkFactory(c.url)(QStringLiteral("app"), AnalyticsMode::live);
    EXPECT_EQ(sink != nullptr, c.makes) << c.url.value_or(QStringLiteral("(none)")).toStdString();
  }
  EXPECT_EQ(bundledAnalyticsServiceURL(), std::nullopt) << "the tests have no Info.json";
}

}  // namespace
}  // namespace pallimer

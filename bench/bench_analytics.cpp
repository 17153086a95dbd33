// What recording a usage event costs the main thread: live, with the sink's queue in front of an
// SDK that does nothing, against one queued invocation to another thread (the floor the sink
// builds on), and while sharing is off.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>

#include "app/analytics/usage_analytics_sink.h"
#include "platform/testing/core_application.h"

namespace {

using namespace pallimer;

class NoOpSDK final : public AnalyticsSDK {
 public:
  explicit NoOpSDK(std::atomic<long>& handled) : handled_(handled) {}
  void start(const UsageAnalyticsConfiguration&) override {}
  void record(const AnalyticsEvent&, AnalyticsAccountState) override { handled_.fetch_add(1); }

 private:
  std::atomic<long>& handled_;
};

// The front in live mode over temporary defaults, its sink over a no-op SDK.
struct LiveFront {
  explicit LiveFront(bool sharing) {
    platform::testing::coreApplication();
    defaults.setBoolean(QString::fromLatin1(Analytics::kSharingKey), sharing);
    front = std::make_unique<Analytics>(AnalyticsBuildContext{.appID = QStringLiteral("bench")}, defaults,
                                        [this](const QString&, AnalyticsMode) {
                                          return std::make_shared<UsageAnalyticsSink>(
                                              std::make_shared<UsageAnalyticsConfiguration>(),
                                              std::make_unique<NoOpSDK>(handled));
                                        });
  }
  // Lets the queue catch up, outside the measured loop.
  void drain(long recorded) {
    while (handled.load() < recorded) QThread::yieldCurrentThread();
  }

  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  std::atomic<long> handled{0};
  std::unique_ptr<Analytics> front;
};

const AnalyticsEvent kEvent = AnalyticsEvent::blockTypeChanged(AnalyticsBlockKind::heading, AnalyticsBlockSource::slashMenu);

void QueuedInvoke(benchmark::State& state) {
  platform::testing::coreApplication();
  QThread thread;
  QObject target;
  target.moveToThread(&thread);
  thread.start();
  std::atomic<long> handled{0};
  long posted = 0;
  for (auto _ : state) {
    QMetaObject::invokeMethod(&target, [&handled] { handled.fetch_add(1); }, Qt::QueuedConnection);
    ++posted;
  }
  while (handled.load() < posted) QThread::yieldCurrentThread();
  thread.quit();
  thread.wait();
}
BENCHMARK(QueuedInvoke);

void RecordLive(benchmark::State& state) {
  LiveFront live(true);
  long recorded = 0;
  for (auto _ : state) {
    live.front->record(kEvent);
    ++recorded;
  }
  live.drain(recorded);
}
BENCHMARK(RecordLive);

void RecordOff(benchmark::State& state) {
  LiveFront live(false);
  for (auto _ : state) live.front->record(kEvent);
}
BENCHMARK(RecordOff);

}  // namespace

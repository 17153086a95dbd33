// Fixtures for tests of code that records usage events: a sink that keeps what it is given, and
// RecordingAnalytics, a front in live mode over temporary defaults whose factory hands out one
// recording sink.
#pragma once

#include <memory>
#include <vector>

#include <QTemporaryDir>

#include "app/analytics/analytics.h"

namespace pallimer {

class RecordingAnalyticsSink : public AnalyticsSink {
 public:
  void record(const AnalyticsEvent& event, AnalyticsAccountState accountState) override {
    events.push_back(event);
    accountStates.push_back(accountState);
  }
  void setEnabled(bool enabled) override { enabledChanges.push_back(enabled); }

  std::vector<AnalyticsEvent> events;
  std::vector<AnalyticsAccountState> accountStates;  // one per event
  std::vector<bool> enabledChanges;
};

struct RecordingAnalytics {
  // A build that reports, in live mode.
  static AnalyticsBuildContext liveContext() { return AnalyticsBuildContext{.appID = QStringLiteral("recording")}; }

  explicit RecordingAnalytics(AnalyticsBuildContext context = liveContext())
      : front(std::move(context), defaults, [this](const QString&, AnalyticsMode mode) {
          ++sinksMade;
          modes.push_back(mode);
          return sink;
        }) {}

  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  std::shared_ptr<RecordingAnalyticsSink> sink = std::make_shared<RecordingAnalyticsSink>();
  int sinksMade = 0;
  std::vector<AnalyticsMode> modes;  // those the factory was called with
  Analytics front;
};

}  // namespace pallimer

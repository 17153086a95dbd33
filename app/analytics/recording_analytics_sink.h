// A sink that keeps every event it is given, for tests of the code that records events.
#pragma once

#include <vector>

#include "app/analytics/analytics.h"

namespace pallimer {

class RecordingAnalyticsSink : public AnalyticsSink {
 public:
  void send(const AnalyticsEvent& event) override { events.push_back(event); }

  std::vector<AnalyticsEvent> events;
};

}  // namespace pallimer

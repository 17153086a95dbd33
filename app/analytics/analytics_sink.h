// Where the analytics front hands its events: the usage analytics sink in the application, a
// recording sink in tests.
#pragma once

#include "app/analytics/analytics_event.h"

namespace pallimer {

class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  // Takes the event for sending off the caller's thread and returns at once. Main thread only.
  virtual void record(const AnalyticsEvent& event, AnalyticsAccountState accountState) = 0;
  // While disabled the sink sends nothing, events already handed over included. Main thread only.
  virtual void setEnabled(bool enabled) = 0;
};

}  // namespace pallimer

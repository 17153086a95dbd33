#include "app/analytics/analytics.h"

namespace pallimer {

Analytics& Analytics::shared() {
  static Analytics instance;
  return instance;
}

void Analytics::record(const AnalyticsEvent& event) {
  if (sink_) sink_->send(event);
}

}  // namespace pallimer

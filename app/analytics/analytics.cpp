#include "app/analytics/analytics.h"

namespace pallimer {

Analytics& Analytics::shared() {
  static Analytics instance;
  return instance;
}

void Analytics::record(const AnalyticsEvent& event) {
  if (sink_) sink_->send(event);
}

void Analytics::reportLibraryRecovery(const document::Uuid& incident, LibraryCorruption kind,
                                      AnalyticsRecoveryOutcome outcome) {
  if (recoveryOutcomes_[incident].insert(outcome).second) record(AnalyticsEvent::libraryRecovery(kind, outcome));
}

}  // namespace pallimer

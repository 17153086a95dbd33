// The process's usage-event recorder. Callers record events and never wait or hear of failures;
// where an event goes is the sink's business (the analytics service client, off unless configured).
#pragma once

#include <map>
#include <memory>
#include <set>

#include "app/analytics/analytics_event.h"
#include "document/uuid.h"

namespace pallimer {

class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  // Takes the event for sending later, off the caller's thread.
  virtual void send(const AnalyticsEvent& event) = 0;
};

class Analytics {
 public:
  // Without a sink every event is dropped.
  explicit Analytics(std::shared_ptr<AnalyticsSink> sink = nullptr) : sink_(std::move(sink)) {}

  // The one process-wide recorder, used by callers that are given none. It has no sink until the
  // analytics client is configured.
  static Analytics& shared();

  // Main thread only.
  void record(const AnalyticsEvent& event);

  // Records a library recovery event once per incident and outcome. Main thread only.
  void reportLibraryRecovery(const document::Uuid& incident, LibraryCorruption kind, AnalyticsRecoveryOutcome outcome);

 private:
  std::shared_ptr<AnalyticsSink> sink_;
  // Kept for the life of the process: an outcome is told once per incident.
  std::map<document::Uuid, std::set<AnalyticsRecoveryOutcome>> recoveryOutcomes_;
};

}  // namespace pallimer

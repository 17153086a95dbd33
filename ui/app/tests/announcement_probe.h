// What the announcement tests of the application look at: the sheet on a window, and the recorded
// announcement events by name with their own parameters.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "app/analytics/recording_analytics_sink.h"
#include "ui/announcements/announcement_sheet.h"

namespace pallimer::testing {

// The announcement sheet showing on window; null when none.
inline AnnouncementSheet* visibleSheet(const QWidget* window) {
  if (!window) return nullptr;
  for (AnnouncementSheet* sheet : window->findChildren<AnnouncementSheet*>()) {
    if (sheet->isVisible()) return sheet;
  }
  return nullptr;
}

// "Announcement.*" events in order: the name under "event", then the event's own parameters.
inline std::vector<std::map<std::string, std::string>> announcementEvents(const RecordingAnalyticsSink& sink) {
  std::vector<std::map<std::string, std::string>> events;
  for (std::size_t i = 0; i < sink.events.size(); ++i) {
    const AnalyticsEvent& event = sink.events[i];
    const std::string name(rawValue(event.name()));
    if (!name.starts_with("Announcement.")) continue;
    std::map<std::string, std::string> entry = event.parameters(sink.accountStates[i]);
    entry.erase("accountState");
    entry["event"] = name;
    events.push_back(std::move(entry));
  }
  return events;
}

}  // namespace pallimer::testing

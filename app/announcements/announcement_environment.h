// What the announcement machinery takes from the process: the bundle's values (Info.json), the
// user defaults, the HTTP client of the hosted feed, and the monotonic and wall clocks. The
// application passes its own; tests pass theirs. Everything referred to must outlive what is built
// from it.
#pragma once

#include <chrono>
#include <functional>

#include <QJsonObject>
#include <QString>

#include "app/announcements/announcement_feed.h"
#include "platform/async/clock.h"

namespace platform {
class HttpClient;
class UserDefaults;
}  // namespace platform

namespace pallimer {

class Analytics;

struct AnnouncementEnvironment {
  QJsonObject bundleValues;
  platform::UserDefaults& defaults;
  platform::HttpClient& http;
  platform::Clock& clock;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  // The application's own release notes.
  QString releaseNotesPath = QString::fromLatin1(AnnouncementFeed::kBundledResource);
  // None: the shared front.
  Analytics* analytics = nullptr;
};

}  // namespace pallimer

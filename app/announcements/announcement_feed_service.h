// The hosted announcement feed as the application uses it: the last good document and when it
// arrived, kept in memory and in the user defaults for a day, and fetched again at most every 300
// seconds, one fetch at a time. Lives on the main thread; nothing in it blocks, and nothing fails
// out loud: every failure ends in "no feed".
//
// The record under "announcements.feed.v1." + namespace is a JSON object as data:
//   {"body": <the document in Base64, standard alphabet, padded>,
//    "fetchedAt": <seconds since 2001-01-01T00:00:00Z, with fraction>}
// It is read once, at creation, and written only after a fetch whose body was a valid feed; an
// unreadable record stays until then.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include "app/announcements/announcement_feed.h"
#include "app/announcements/announcement_feed_transport.h"
#include "platform/async/shared_task.h"

namespace platform {
class UserDefaults;
}

namespace pallimer {

class AnnouncementFeedService {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::chrono::seconds kMinimumFetchInterval{300};
  static constexpr std::chrono::seconds kMaximumCacheAge{86400};

  // Loads the stored record; the defaults must outlive the service.
  AnnouncementFeedService(std::shared_ptr<AnnouncementFeedTransport> transport, platform::UserDefaults& defaults,
                          const QString& keyNamespace, WallClock now = std::chrono::system_clock::now);

  const QString& key() const { return key_; }

  // The cached feed when it decodes and is less than a day old (and not from the future); never
  // touches the network.
  std::optional<AnnouncementFeed> cached() const;
  // Fetches unless a fetch is running (then joins it) or started less than 300 seconds ago, then
  // answers as cached() does. The service must outlive the refresh.
  QCoro::Task<std::optional<AnnouncementFeed>> refresh();
  // Ends the fetch under way, if any, as a failed one: its refreshes answer as cached() does.
  void cancelRefresh();

 private:
  struct Cache {
    QByteArray body;          // a document that passed AnnouncementFeed::decode
    double fetchedAt = 0;     // seconds since 2001-01-01T00:00:00Z
  };
  struct Flight {
    QUuid id;
    platform::SharedTask<std::optional<Cache>> task;
    std::shared_ptr<platform::CancellationSource> cancellation;
  };

  static QCoro::Task<std::optional<Cache>> fetchValidFeed(std::shared_ptr<AnnouncementFeedTransport> transport,
                                                          WallClock now, platform::CancellationToken token);
  static std::optional<Cache> decodeRecord(const QByteArray& data);
  static QByteArray encodeRecord(const Cache& cache);
  void complete(const QUuid& id, std::optional<Cache> result);

  const std::shared_ptr<AnnouncementFeedTransport> transport_;
  platform::UserDefaults& defaults_;
  const QString key_;
  const WallClock now_;
  std::optional<Cache> cache_;
  std::optional<Flight> flight_;
  std::optional<std::chrono::system_clock::time_point> lastAttempt_;
};

}  // namespace pallimer

/*
 * Serves the announcement feed from one cached document and replaces that document through one
 * shared fetch. The constructor loads the stored record into cache_. refresh() starts a flight or
 * joins the running one, awaits it and hands the result to complete(), which swaps the cache and
 * writes the record; the answer then comes from cached(), which checks the age and decodes the
 * body afresh. A failed or cancelled fetch arrives as an empty result, so the older document stays
 * in use until it ages out.
 */
#include "app/announcements/announcement_feed_service.h"

#include <charconv>
#include <cmath>

#include "document/json_reader.h"
#include "document/json_writer.h"
#include "platform/settings/user_defaults.h"

namespace pallimer {
namespace {

// 2001-01-01T00:00:00Z, the epoch of the record's "fetchedAt".
constexpr std::chrono::sys_seconds kRecordEpoch{std::chrono::seconds(978307200)};

double secondsSinceRecordEpoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time - kRecordEpoch).count();
}

// The number's text must be consumed to its last character. A value out of range, such as 1e999,
// makes from_chars report an error and then counts as a missing member.
std::optional<double> numberMember(const document::JSONObject& object, std::string_view key) {
  const document::JSONValue* value = object.find(key);
  const auto* number = value ? value->as<document::JSONNumber>() : nullptr;
  if (number == nullptr) return std::nullopt;
  double result = 0;
  const auto [end, error] = std::from_chars(number->text.data(), number->text.data() + number->text.size(), result);
  if (error != std::errc() || end != number->text.data() + number->text.size() || !std::isfinite(result)) {
    return std::nullopt;
  }
  return result;
}

std::optional<QByteArray> base64Member(const document::JSONObject& object, std::string_view key) {
  const document::JSONValue* value = object.find(key);
  const auto* text = value ? value->as<std::string_view>() : nullptr;
  if (text == nullptr) return std::nullopt;
  // Without the abort option Qt skips characters outside the alphabet, and a damaged record would
  // decode to different bytes instead of failing.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text->data(), qsizetype(text->size())),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// The view borrows the bytes, so the array must outlive every use of it.
std::string_view viewOf(const QByteArray& bytes) { return {bytes.constData(), std::size_t(bytes.size())}; }

}  // namespace

AnnouncementFeedService::AnnouncementFeedService(std::shared_ptr<AnnouncementFeedTransport> transport,
                                                 platform::UserDefaults& defaults, const QString& keyNamespace,
                                                 WallClock now)
    : transport_(std::move(transport)),
      defaults_(defaults),
      key_(QStringLiteral("announcements.feed.v1.") + keyNamespace),
      now_(std::move(now)) {
  if (const std::optional<QByteArray> stored = defaults_.data(key_)) cache_ = decodeRecord(*stored);
}

std::optional<AnnouncementFeed> AnnouncementFeedService::cached() const {
  if (!cache_) return std::nullopt;
  const double age = secondsSinceRecordEpoch(now_()) - cache_->fetchedAt;
  // With fetchedAt 1000, a clock at 87399.5 gives age 86399.5 and is served, while 87400 gives
  // 86400 and is not. A negative age means the clock now stands before the fetch.
  if (age < 0 || age >= double(kMaximumCacheAge.count())) return std::nullopt;
  try {
    // A body loaded from the stored record has only been through Base64 decoding, so this is where
    // it is first checked as a feed.
    return AnnouncementFeed::decode(viewOf(cache_->body));
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<std::optional<AnnouncementFeed>> AnnouncementFeedService::refresh() {
  if (!flight_) {
    const auto now = now_();
    // An attempt at 12:00:00 blocks a new one at 12:04:59 but not at 12:05:00. The test now >=
    // *lastAttempt_ matters after the clock is set back: the difference is then negative, hence
    // below 300 seconds, and would hold off fetches until the clock caught up.
    if (lastAttempt_ && now >= *lastAttempt_ && now - *lastAttempt_ < kMinimumFetchInterval) co_return cached();
    // Recorded before the fetch starts, so failed attempts count towards the interval too.
    lastAttempt_ = now;
    auto cancellation = std::make_shared<platform::CancellationSource>();
    flight_ = Flight{QUuid::createUuid(),
                     platform::SharedTask<std::optional<Cache>>::start(
                         fetchValidFeed(transport_, now_, cancellation->token())),
                     cancellation};
  }
  // The flight may be cleared by another waiter before this one resumes: await a copy.
  const Flight flight = *flight_;
  std::optional<Cache> result = co_await flight.task;
  complete(flight.id, std::move(result));
  co_return cached();
}

// Static, with its parameters held by value in the coroutine frame: the fetch uses no member of
// the service and keeps the transport alive itself. Cancellation is caught like any other failure.
QCoro::Task<std::optional<AnnouncementFeedService::Cache>> AnnouncementFeedService::fetchValidFeed(
    std::shared_ptr<AnnouncementFeedTransport> transport, WallClock now, platform::CancellationToken token) {
  try {
    QByteArray body = co_await transport->fetch(std::move(token));
    // Called only for its exception: a body that does not decode must not reach the cache.
    AnnouncementFeed::decode(viewOf(body));
    co_return Cache{std::move(body), secondsSinceRecordEpoch(now())};
  } catch (...) {
    co_return std::nullopt;
  }
}

void AnnouncementFeedService::cancelRefresh() {
  // This only signals; flight_ stays set until a waiter's complete() clears it, so a refresh()
  // made in between joins the cancelled fetch.
  if (flight_) flight_->cancellation->cancel();
}

void AnnouncementFeedService::complete(const QUuid& id, std::optional<Cache> result) {
  // Each waiter of a flight calls this with the same id. The first one takes effect; the others
  // find no flight, or a newer one with another id that they must leave alone.
  if (!flight_ || flight_->id != id) return;
  // Cleared before the result is looked at, so that a failed fetch does not block later ones.
  flight_.reset();
  if (!result) return;
  cache_ = std::move(result);
  defaults_.setData(key_, encodeRecord(*cache_));
}

std::optional<AnnouncementFeedService::Cache> AnnouncementFeedService::decodeRecord(const QByteArray& data) {
  const auto parsed = document::readJSON(viewOf(data));
  const auto* object = parsed ? parsed->root.as<document::JSONObject>() : nullptr;
  if (object == nullptr) return std::nullopt;
  std::optional<QByteArray> body = base64Member(*object, "body");
  const std::optional<double> fetchedAt = numberMember(*object, "fetchedAt");
  if (!body || !fetchedAt) return std::nullopt;
  return Cache{std::move(*body), *fetchedAt};
}

QByteArray AnnouncementFeedService::encodeRecord(const Cache& cache) {
  document::JSONWriter writer;
  writer.beginObject();
  // The temporary Base64 array lives until the end of this statement, long enough for the view
  // passed to string().
  writer.key("body").string(viewOf(cache.body.toBase64()));
  writer.key("fetchedAt").number(cache.fetchedAt);
  writer.endObject();
  return QByteArray::fromStdString(writer.text());
}

}  // namespace pallimer

/*
 * Fetches the feed document with one bounded GET and turns an unacceptable answer into
 * invalidContent. fromBundle() chooses between the real transport and one that always fails; the
 * real one checks its endpoint once, at construction, so fetch() can use it as it stands.
 */
#include "app/announcements/public_announcement_transport.h"

#include "app/account_client/url_parts.h"
#include "app/announcements/announcement.h"
#include "app/announcements/announcement_error.h"
#include "app/announcements/announcement_feed.h"
#include "platform/config/bundle_info.h"
#include "platform/http/http_client.h"

namespace pallimer {
namespace {

QUrl acceptableEndpoint(std::string_view text) {
  const std::optional<QUrl> url = Announcement::httpsURL(text);
  // Parsed separately because httpsURL() lets a query or a fragment through.
  const std::optional<UrlParts> parts = UrlParts::parse(text);
  if (!url || !parts || parts->query || parts->fragment) throw AnnouncementError::invalidContent();
  return *url;
}

class UnconfiguredAnnouncementTransport final : public AnnouncementFeedTransport {
 public:
  QCoro::Task<QByteArray> fetch(platform::CancellationToken) override {
    throw AnnouncementError::invalidContent();
    // Never reached, but it makes this function a coroutine: without it the exception would leave
    // the call itself instead of being delivered through the task.
    co_return {};
  }
};

}  // namespace

PublicAnnouncementTransport::PublicAnnouncementTransport(std::string_view endpoint, platform::HttpClient& client)
    : endpoint_(acceptableEndpoint(endpoint)), client_(client) {}

std::shared_ptr<AnnouncementFeedTransport> PublicAnnouncementTransport::fromBundle(const platform::BundleInfo& bundle,
                                                                                  platform::HttpClient& client) {
  if (const std::optional<QString> endpoint = bundle.string(QString::fromLatin1(kEndpointBundleKey))) {
    try {
      return std::make_shared<PublicAnnouncementTransport>(endpoint->toStdString(), client);
    } catch (const AnnouncementError&) {
    }
  }
  // Reached for an absent key and for a refused endpoint, so callers get a usable transport, not
  // null.
  return std::make_shared<UnconfiguredAnnouncementTransport>();
}

// Uses members after suspending, so the transport must live until the task ends; the feed
// service's fetch holds a shared pointer for that.
QCoro::Task<QByteArray> PublicAnnouncementTransport::fetch(platform::CancellationToken token) {
  platform::HttpRequest request;
  request.url = endpoint_;
  request.timeout = kDeadline;
  request.idleTimeout = kIdleTimeout;
  request.maxResponseBytes = AnnouncementFeed::kMaximumDocumentBytes;
  request.setHeader("Accept", "application/json");
  request.setHeader("Cache-Control", "no-store");
  platform::HttpResponse response;
  try {
    response = co_await client_.send(std::move(request), std::move(token));
  } catch (const platform::HttpError& error) {
    // Only the size limit is translated, since an oversized body is a fault of the document; other
    // client errors pass on unchanged.
    if (error.kind() == platform::HttpError::Kind::responseTooLarge) throw AnnouncementError::invalidContent();
    throw;
  }
  // A 200 alone is not enough: the response must also come from the endpoint and its decoded path.
  if (response.status != 200 || !response.comesFrom(endpoint_, endpoint_.path(QUrl::FullyDecoded))) {
    throw AnnouncementError::invalidContent();
  }
  co_return response.body;
}

}  // namespace pallimer

// The hosted announcement feed over locked-down HTTPS: one GET of a fixed endpoint with
// "Accept: application/json" and "Cache-Control: no-store", no cookies or credentials, no cache,
// no redirects (a 3xx is a failure), 8 seconds in all and 6 without data, and a body of at most
// 262144 bytes, announced or streamed. Only a 200 from the endpoint itself is a feed. The body is
// returned as it came: the service checks it.
//
// The application names the endpoint in Info.json under "PallimerAnnouncementsURL"; without an
// acceptable one, fetches fail without a request and only the bundled release notes appear.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <QUrl>

#include "app/announcements/announcement_feed_transport.h"

namespace platform {
class BundleInfo;
class HttpClient;
}  // namespace platform

namespace pallimer {

class PublicAnnouncementTransport final : public AnnouncementFeedTransport {
 public:
  static constexpr const char* kEndpointBundleKey = "PallimerAnnouncementsURL";
  static constexpr std::chrono::seconds kDeadline{8};
  static constexpr std::chrono::seconds kIdleTimeout{6};

  // AnnouncementError::invalidContent for an endpoint that Announcement::httpsURL refuses or that
  // has a query or a fragment, even an empty one. The client must outlive the transport.
  PublicAnnouncementTransport(std::string_view endpoint, platform::HttpClient& client);

  // The transport of the bundle's endpoint, or, when the key is absent or refused, one whose
  // every fetch fails with AnnouncementError::invalidContent without a request.
  static std::shared_ptr<AnnouncementFeedTransport> fromBundle(const platform::BundleInfo& bundle,
                                                              platform::HttpClient& client);

  const QUrl& endpoint() const { return endpoint_; }

  // The body; AnnouncementError::invalidContent for a status other than 200, an answer from
  // elsewhere or a body over the limit; the client's HttpError and CancelledError unchanged.
  QCoro::Task<QByteArray> fetch(platform::CancellationToken token) override;

 private:
  QUrl endpoint_;
  platform::HttpClient& client_;
};

}  // namespace pallimer

/*
 * Runs the announcement transport through a real network client against a fake HTTPS host, and in
 * the last test through a recording client that exposes the request's limits. The host is told
 * what to serve, the transport fetches, and the test checks the body or the error and often what
 * the host received. Two kinds of failure are kept apart: an answer or endpoint that cannot be a
 * feed gives an announcement error with invalidContent, while other transport errors arrive as the
 * client's own HttpError.
 */
#include <gtest/gtest.h>

#include <QSslCertificate>

#include "app/announcements/announcement_error.h"
#include "app/announcements/public_announcement_transport.h"
#include "platform/config/bundle_info.h"
#include "platform/http/network_http_client.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_feed_host.h"
#include "platform/testing/recording_http_client.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using platform::testing::FakeFeedHost;

// The host's certificate comes from its own authority, so a client has to be given that authority
// before it can connect.
QList<QSslCertificate> trusting(const FakeFeedHost& host) {
  return QSslCertificate::fromData(QByteArray::fromStdString(host.authority().certificatePem()));
}

// Gives false both when the fetch succeeds and when the announcement error has another kind. An
// HttpError is not caught here and fails the calling test.
bool failsWithInvalidContent(AnnouncementFeedTransport& transport) {
  try {
    awaitBlocking(transport.fetch({}));
  } catch (const AnnouncementError& error) {
    return error.kind() == AnnouncementError::Kind::invalidContent;
  }
  return false;
}

class TransportTest : public ::testing::Test {
 protected:
  TransportTest() { platform::testing::coreApplication(); }

  // The order matters: the client needs the clock and the host's authority, and the transport
  // needs the host's URL and the client.
  FakeFeedHost host;
  platform::testing::FakeClock clock;
  platform::NetworkHttpClient client{clock, trusting(host)};
  PublicAnnouncementTransport transport{host.feedURL(), client};
};

TEST_F(TransportTest, ReturnsBodiesUpToTheLimitWithOrWithoutAnnouncedLength) {
  for (const bool announcesLength : {true, false}) {
    // The limit is 256 * 1024 = 262144 bytes and is inclusive; one byte more is refused. Without
    // an announced length the cap can only be applied to the bytes that arrive.
    const std::string largest(262144, 'x');
    host.serve(largest, announcesLength);
    EXPECT_EQ(awaitBlocking(transport.fetch({})).toStdString(), largest) << announcesLength;

    host.serve(std::string(262145, 'x'), announcesLength);
    EXPECT_TRUE(failsWithInvalidContent(transport)) << announcesLength;
  }
}

// Tests the fake host itself through the client, without the transport, so that the two length
// cases used for the size limit are known to differ on the wire.
TEST_F(TransportTest, TheHostSendsWithoutALengthWhenToldTo) {
  platform::HttpRequest request;
  request.url = QUrl(QString::fromStdString(host.feedURL()));
  for (const bool announcesLength : {true, false}) {
    host.serve(std::string(1000, 'x'), announcesLength);
    const platform::HttpResponse response = awaitBlocking(client.send(request));
    EXPECT_EQ(response.body.size(), 1000);
    // The client drops the length of a compressed answer once it has decoded it; the transfer
    // coding shows whether one was sent.
    EXPECT_EQ(response.header("Transfer-Encoding"), announcesLength ? QByteArray() : QByteArray("chunked"));
    EXPECT_EQ(response.header("Content-Type"), "application/json");
  }
}

TEST_F(TransportTest, OnlyAPlain200IsAFeed) {
  host.serve(R"({"schema":1,"records":[]})");
  // Redirects count as failures instead of being followed, and 204 is refused although it is a
  // success status.
  for (const int status : {301, 302, 307, 204, 404, 500}) {
    host.answerWithStatus(status);
    EXPECT_TRUE(failsWithInvalidContent(transport)) << status;
  }
  // Looks at the requests from the whole loop, since a followed redirect would have left one with
  // another path.
  for (const auto& request : host.requests()) {
    EXPECT_EQ(request.path, FakeFeedHost::kFeedPath) << "the redirect target was requested";
  }
}

TEST_F(TransportTest, AsksForJsonWithoutCacheCookiesOrCredentials) {
  host.serve(R"({"schema":1,"records":[]})");
  awaitBlocking(transport.fetch({}));
  const auto requests = host.requests();
  // Asserts rather than expects, because the lines below index the first request and must not run
  // on an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, FakeFeedHost::kFeedPath);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
  // The host reports nullopt for a header that was not sent, which is stricter than finding it
  // empty.
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(TransportTest, AnUntrustedHostIsATransportError) {
  // Built without the host's authority, so the handshake must fail on a certificate it does not
  // know.
  platform::NetworkHttpClient untrusting(clock);
  PublicAnnouncementTransport wary(host.feedURL(), untrusting);
  try {
    awaitBlocking(wary.fetch({}));
    // Without this line a fetch that succeeded would leave the try block with no failure recorded
    // here.
    ADD_FAILURE() << "fetched from an untrusted host";
  } catch (const platform::HttpError& error) {
    EXPECT_EQ(error.kind(), platform::HttpError::Kind::tlsFailed);
  }
  // The handshake fails before any HTTP is exchanged, so the host never sees a request.
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(TransportTest, RefusesEndpointsWithQueryFragmentUserOrPlainHttp) {
  const std::string base = host.feedURL();
  // Cuts off the 8 characters of the scheme, leaving host and path, so the cases can put another
  // scheme or a user in front.
  const std::string authority = base.substr(std::string("https://").size());
  struct Case {
    std::string endpoint;
    bool accepted;
  };
  // The scheme is matched without regard to case. A bare question mark or hash is refused even
  // with nothing after it, as are an empty host and a space in the path.
  const Case cases[] = {
      {base, true},
      {"HTTPS://" + authority, true},
      {base + "?v=1", false},
      {base + "?", false},
      {base + "#top", false},
      {base + "#", false},
      {"https://reader@" + authority, false},
      {"https://reader:secret@" + authority, false},
      {"http://" + authority, false},
      {"https:///announcements.json", false},
      {"https://127.0.0.1/announcements .json", false},
  };
  for (const Case& c : cases) {
    bool accepted = true;
    try {
      // The endpoint is checked in the constructor, so no fetch is needed to see it refused.
      PublicAnnouncementTransport candidate(c.endpoint, client);
    } catch (const AnnouncementError&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.endpoint;
  }
}

TEST_F(TransportTest, TheBundleNamesTheEndpointOrNothingIsRequested) {
  host.serve(R"({"schema":1,"records":[]})");
  // The key is missing, names a plain HTTP address, or is not a string.
  const std::string json[] = {
      "{}",
      R"({"PallimerAnnouncementsURL": "http://127.0.0.1/announcements.json"})",
      R"({"PallimerAnnouncementsURL": true})",
  };
  for (const std::string& info : json) {
    // A bad setting does not make this call throw; it still returns a transport, and the error
    // comes when that transport fetches.
    const auto transport = PublicAnnouncementTransport::fromBundle(
        platform::BundleInfo::fromJson(QByteArray::fromStdString(info)), client);
    EXPECT_TRUE(failsWithInvalidContent(*transport)) << info;
  }
  EXPECT_TRUE(host.requests().empty());

  // The same path with a valid address, which shows that the refusals above come from the setting.
  const auto configured = PublicAnnouncementTransport::fromBundle(
      platform::BundleInfo::fromJson(
          QByteArray::fromStdString(R"({"PallimerAnnouncementsURL": ")" + host.feedURL() + "\"}")),
      client);
  EXPECT_EQ(awaitBlocking(configured->fetch({})), R"({"schema":1,"records":[]})");
  EXPECT_EQ(host.feedRequests(), 1u);
}

TEST(TransportLimits, EightSecondsInAllSixWithoutDataAndTheFeedsSizeCap) {
  platform::testing::RecordingHttpClient recording;
  PublicAnnouncementTransport transport("https://example.com/announcements.json", recording);
  recording.scriptResponse(200, "{}");
  EXPECT_EQ(awaitBlocking(transport.fetch({})), "{}");
  ASSERT_EQ(recording.requests().size(), 1u);
  const platform::HttpRequest& request = recording.requests()[0];
  EXPECT_EQ(request.timeout, std::chrono::seconds(8));
  EXPECT_EQ(request.idleTimeout, std::chrono::seconds(6));
  EXPECT_EQ(request.maxResponseBytes, 262144);

  // Only an answer that is too large is turned into invalidContent; the timeout scripted next
  // keeps its own type.
  recording.scriptFailure(platform::HttpError(platform::HttpError::Kind::responseTooLarge));
  EXPECT_TRUE(failsWithInvalidContent(transport));
  recording.scriptFailure(platform::HttpError(platform::HttpError::Kind::timedOut));
  EXPECT_THROW(awaitBlocking(transport.fetch({})), platform::HttpError) << "other transport errors pass unchanged";

  // The status is fine but the response's URL is not the requested one, as it would be after a
  // client followed a redirect, so the body is refused.
  platform::HttpResponse elsewhere;
  elsewhere.status = 200;
  elsewhere.url = QUrl("https://example.com/other.json");
  recording.scriptResponse(elsewhere);
  EXPECT_TRUE(failsWithInvalidContent(transport)) << "a 200 from another URL";
}

}  // namespace
}  // namespace pallimer

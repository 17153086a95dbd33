#include <gtest/gtest.h>

#include "app/account_client/enrollment_endpoint_policy.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_client/url_parts.h"

namespace pallimer {
namespace {

bool accepts(const char *url, bool allowsInsecure) {
    try {
        EnrollmentEndpointPolicy::validateOrigin(url, allowsInsecure);
        return true;
    } catch (const EnrollmentError &error) {
        EXPECT_EQ(error.kind(), EnrollmentError::Kind::invalidURL);
        return false;
    }
}

struct PolicyCase {
    const char *url;
    bool withFlagOff;
    bool withFlagOn;
};

TEST(EndpointPolicyTest, AcceptsOnlyPlainOriginsAndDevelopmentHTTP) {
    const PolicyCase cases[] = {
        {"https://api.example.com", true, true},
        {"HTTPS://API.Example.COM", true, true},
        {"https://api.example.com/", true, true},
        {"https://api.example.com:8443", true, true},
        {"https://api.example.com/v1", false, false},
        {"https://api.example.com/v1/", false, false},
        {"https://api.example.com//", false, false},
        {"https://api.example.com?x=1", false, false},
        {"https://api.example.com?", false, false},
        {"https://api.example.com/?", false, false},
        {"https://api.example.com#top", false, false},
        {"https://api.example.com#", false, false},
        {"https://user:secret@api.example.com", false, false},
        {"https://user@api.example.com", false, false},
        {"https://@api.example.com", false, false},
        {"https://:@api.example.com", false, false},
        {"ftp://api.example.com", false, false},
        {"https:///", false, false},
        {"https:api.example.com", false, false},
        {"api.example.com", false, false},
        {"", false, false},
        {"https://api example.com", false, false},
        {"https://api.example.com/%zz", false, false},
        {"http://localhost", false, true},
        {"http://LocalHost:8080", false, true},
        {"http://localhost:1", false, true},
        {"http://127.0.0.1", false, true},
        {"http://127.255.0.9", false, true},
        {"http://[::1]:8080", false, true},
        {"http://[::1]", false, true},
        {"http://127.0.0.1.", false, true},
        {"http://127.0.0.01", false, false},
        {"http://127.0.0.256", false, false},
        {"http://127.1", false, false},
        {"http://127.0.0.1.5", false, false},
        {"http://127.0.0.+1", false, false},
        {"http://0.0.0.0", false, false},
        {"http://[0:0:0:0:0:0:0:1]", false, false},
        {"http://localhost.localdomain", false, false},
        {"http://localhostile", false, false},
        {"http://api.example.com", false, false},
        {"http://devbox.internal", false, true},
        {"http://DevBox.Internal:9000/", false, true},
        {"http://devbox.internal/api", false, false},
        {"http://devbox.internalx", false, false},
        {"http://localhost?", false, false},
    };
    for (const PolicyCase &c : cases) {
        EXPECT_EQ(accepts(c.url, false), c.withFlagOff) << c.url << " with the flag off";
        EXPECT_EQ(accepts(c.url, true), c.withFlagOn) << c.url << " with the flag on";
    }
}

TEST(UrlPartsTest, ReportsPartsAsWrittenAndEmptyOnesAsPresent) {
    const auto parts = UrlParts::parse("HTTPS://Us%41r:@Example.COM:8443/a/%2F?#");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "HTTPS");
    EXPECT_EQ(parts->user, "Us%41r");
    EXPECT_EQ(parts->password, "");
    EXPECT_EQ(parts->host, "Example.COM");
    EXPECT_EQ(parts->port, "8443");
    EXPECT_EQ(parts->path, "/a/%2F");
    EXPECT_EQ(parts->query, "");
    EXPECT_EQ(parts->fragment, "");

    const auto bare = UrlParts::parse("https://example.com");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->user || bare->password || bare->port || bare->query || bare->fragment);
    EXPECT_EQ(bare->path, "");

    for (const char *notURL : {"example.com", "1http://x", "https://[::1", "https://x:8a", "https://x/\xc3\xa9"}) {
        EXPECT_FALSE(UrlParts::parse(notURL)) << notURL;
    }
}

} // namespace
} // namespace pallimer

// The product's web host as the announcement feed needs it, on 127.0.0.1 over TLS from a test
// certificate authority: "GET /announcements.json" answers 200 with "Content-Type: application/json"
// and the feed document. Tests change the document, have it sent without a Content-Length
// (chunked), or make the host answer with another status, a redirect to "/moved.json" included;
// "/moved.json" serves the document too, so a client that followed the redirect would show in the
// request log.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/loopback_server.h"
#include "platform/testing/test_certificate_authority.h"

namespace platform::testing {

class FakeFeedHost {
public:
    static constexpr const char *kFeedPath = "/announcements.json";
    static constexpr const char *kRedirectTargetPath = "/moved.json";

    FakeFeedHost();

    // The authority that signed the host's certificate, for the client to trust.
    const TestCertificateAuthority &authority() const { return authority_; }
    // "https://127.0.0.1:<port>/announcements.json".
    std::string feedURL() const { return server_.url(kFeedPath); }

    // Answers 200 with this document, announcing its length or not.
    void serve(std::string document, bool announcesLength = true);
    // Answers every request with this status and the document as its body; a 3xx points its
    // Location at "/moved.json".
    void answerWithStatus(int status);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // Requests of the feed path, also those the server has not answered yet.
    std::size_t feedRequests() const;

private:
    LoopbackResponse answer() const;

    TestCertificateAuthority authority_;
    mutable std::mutex mutex_;
    std::string document_;
    bool announcesLength_ = true;
    int status_ = 200;
    LoopbackServer server_;
};

} // namespace platform::testing

/*
 * Registers one handler for the feed path and the redirect target, which builds each answer from
 * the document, length flag and status the test last set. The mutex guards those settings, because
 * answers are made on the server's threads while the test changes them.
 */
#include "platform/testing/fake_feed_host.h"

#include <algorithm>

namespace platform::testing {

// The member order matters: the authority exists before the server needs an identity, and the
// server is destroyed first, while the state its handler reads is still alive.
FakeFeedHost::FakeFeedHost() : server_(authority_.issueServerIdentity()) {
    auto handler = [this](const RecordedRequest &) { return answer(); };
    server_.handle("GET", kFeedPath, handler);
    server_.handle("GET", kRedirectTargetPath, handler);
}

void FakeFeedHost::serve(std::string document, bool announcesLength) {
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
    announcesLength_ = announcesLength;
    // Also ends the effect of an earlier answerWithStatus.
    status_ = 200;
}

void FakeFeedHost::answerWithStatus(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

std::size_t FakeFeedHost::feedRequests() const {
    const auto log = server_.requests();
    return std::size_t(std::count_if(log.begin(), log.end(), [](const RecordedRequest &r) { return r.path == kFeedPath; }));
}

LoopbackResponse FakeFeedHost::answer() const {
    std::lock_guard lock(mutex_);
    LoopbackResponse response = LoopbackResponse::withStatus(status_, document_);
    response.contentType = "application/json";
    response.announcesLength = announcesLength_;
    if (status_ >= 300 && status_ < 400) response.headers.emplace_back("Location", server_.url(kRedirectTargetPath));
    return response;
}

} // namespace platform::testing

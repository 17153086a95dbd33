#pragma once
// An HttpClient for tests of service clients: answers each request with the next scripted answer
// (a response, or an HttpError to throw) and records every request it was sent. A request beyond
// the script fails the test's expectations with a connection failure.
#include <deque>
#include <variant>
#include <vector>

#include "platform/http/http_client.h"

namespace platform::testing {

class RecordingHttpClient final : public HttpClient {
public:
    using Answer = std::variant<HttpResponse, HttpError>;

    void script(Answer answer) { answers_.push_back(std::move(answer)); }
    // A response with this status and body, from the request's own URL.
    void scriptResponse(int status, QByteArray body = {});

    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken token = {}) override;

    const std::vector<HttpRequest> &requests() const { return requests_; }
    std::size_t unusedAnswers() const { return answers_.size(); }

private:
    std::deque<Answer> answers_;
    std::vector<HttpRequest> requests_;
};

} // namespace platform::testing

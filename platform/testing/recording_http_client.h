#pragma once
// An HttpClient for tests of service clients: answers each request with the next scripted answer
// (a response, or an HttpError to throw) and records every request it was sent. A request beyond
// the script fails the test's expectations with a connection failure.
#include <deque>
#include <functional>
#include <vector>

#include "platform/http/http_client.h"

namespace platform::testing {

class RecordingHttpClient final : public HttpClient {
public:
    // A response with this status and body, from the request's own URL unless it names another.
    void scriptResponse(int status, QByteArray body = {});
    void scriptResponse(HttpResponse response);
    // A transfer that fails with this error.
    void scriptFailure(HttpError error);

    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken token = {}) override;

    const std::vector<HttpRequest> &requests() const { return requests_; }

private:
    // Each answer returns the response or throws the failure.
    std::deque<std::function<HttpResponse()>> answers_;
    std::vector<HttpRequest> requests_;
};

} // namespace platform::testing

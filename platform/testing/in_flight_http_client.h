#pragma once
// An HttpClient that passes every request to another one and knows how many it has not yet
// answered, so that a test can wait for the network work it started instead of for quiet time.
#include "platform/http/http_client.h"

namespace platform::testing {

class InFlightHttpClient final : public HttpClient {
public:
    explicit InFlightHttpClient(HttpClient &inner) : inner_(inner) {}

    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken token = {}) override;

    // Requests sent and not yet answered, failed or dropped.
    int inFlight() const { return inFlight_; }

private:
    HttpClient &inner_;
    int inFlight_ = 0;
};

} // namespace platform::testing

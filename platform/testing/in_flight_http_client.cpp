#include "platform/testing/in_flight_http_client.h"

#include <QScopeGuard>

namespace platform::testing {

QCoro::Task<HttpResponse> InFlightHttpClient::send(HttpRequest request, CancellationToken token) {
    ++inFlight_;
    // Also when the caller drops the request while it waits: the frame goes, and the count with it.
    const auto answered = qScopeGuard([this] { --inFlight_; });
    co_return co_await inner_.send(std::move(request), std::move(token));
}

} // namespace platform::testing

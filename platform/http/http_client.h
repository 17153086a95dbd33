#pragma once
// The HTTP transport the application's service clients are handed. The client never follows a
// redirect (a 3xx is the answer), never sends or stores a cookie, and never answers from a cache.
#include <QCoro/QCoroTask>

#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"
#include "platform/http/http_request.h"

namespace platform {

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The answer, whatever its status; HttpError when the transfer fails; CancelledError when
    // the token is cancelled first.
    virtual QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken token = {}) = 0;
};

} // namespace platform

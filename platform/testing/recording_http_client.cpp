/*
 * Keeps the script as a queue of callables, so that responses and failures share one path: send()
 * takes the front one and calls it, which either returns or throws.
 */
#include "platform/testing/recording_http_client.h"

namespace platform::testing {

void RecordingHttpClient::scriptResponse(int status, QByteArray body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    scriptResponse(std::move(response));
}

void RecordingHttpClient::scriptResponse(HttpResponse response) {
    answers_.push_back([response = std::move(response)] { return response; });
}

void RecordingHttpClient::scriptFailure(HttpError error) {
    answers_.push_back([error = std::move(error)]() -> HttpResponse { throw error; });
}

QCoro::Task<HttpResponse> RecordingHttpClient::send(HttpRequest request, CancellationToken token) {
    token.throwIfCancelled();
    // Recorded before the script is consulted, so a request that fails or finds no answer still
    // shows in requests(); one cancelled beforehand does not.
    requests_.push_back(request);
    if (answers_.empty()) throw HttpError(HttpError::Kind::connectionFailed, "no scripted answer");
    // Taken off the queue before it runs, so a scripted failure is used up even though it throws.
    const std::function<HttpResponse()> answer = std::move(answers_.front());
    answers_.pop_front();
    HttpResponse response = answer();
    if (response.url.isEmpty()) response.url = request.url;
    co_return response;
}

} // namespace platform::testing

#include "platform/testing/recording_http_client.h"

namespace platform::testing {

void RecordingHttpClient::scriptResponse(int status, QByteArray body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    script(std::move(response));
}

QCoro::Task<HttpResponse> RecordingHttpClient::send(HttpRequest request, CancellationToken token) {
    token.throwIfCancelled();
    requests_.push_back(request);
    if (answers_.empty()) throw HttpError(HttpError::Kind::connectionFailed, "no scripted answer");
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    if (auto *error = std::get_if<HttpError>(&answer)) throw *error;
    HttpResponse response = std::get<HttpResponse>(std::move(answer));
    if (response.url.isEmpty()) response.url = request.url;
    co_return response;
}

} // namespace platform::testing

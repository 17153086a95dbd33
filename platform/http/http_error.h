#pragma once
// A transfer that produced no HTTP answer. Statuses are answers (HttpResponse), never HttpErrors;
// cancellation is CancelledError, never an HttpError.
#include <exception>

#include <QString>

namespace platform {

class HttpError : public std::exception {
public:
    enum class Kind {
        timedOut,           // the request's timeout passed before the answer was complete
        responseTooLarge,   // the body outgrew the request's limit
        tlsFailed,          // no trusted TLS connection could be made
        connectionFailed,   // no connection, or it broke before the answer was complete
    };

    // detail is the network layer's own description, for diagnostics only.
    HttpError(Kind kind, QString detail = {}) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind() const noexcept { return kind_; }
    const QString &detail() const noexcept { return detail_; }
    const char *what() const noexcept override;

private:
    Kind kind_;
    QString detail_;
};

} // namespace platform

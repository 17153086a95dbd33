/*
 * Maps each kind of transfer failure to a fixed sentence, leaving detail out.
 */
#include "platform/http/http_error.h"

namespace platform {

const char *HttpError::what() const noexcept {
    switch (kind_) {
    case Kind::timedOut: return "The request timed out.";
    case Kind::responseTooLarge: return "The response was larger than allowed.";
    case Kind::tlsFailed: return "A secure connection to the server could not be made.";
    case Kind::connectionFailed: return "The server could not be reached.";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "The server could not be reached.";
}

} // namespace platform

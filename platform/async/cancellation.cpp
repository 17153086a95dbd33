/*
 * Ends cancelled work with CancelledError, or notifies it through callbacks on the stop token.
 */
#include "platform/async/cancellation.h"

namespace platform {

const char *CancelledError::what() const noexcept { return "The operation was cancelled."; }

CancellationCallback::CancellationCallback(std::unique_ptr<std::stop_callback<std::function<void()>>> registration)
    : registration_(std::move(registration)) {}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw CancelledError();
}

CancellationCallback CancellationToken::onCancel(std::function<void()> fn) const {
    // std::stop_callback can be neither copied nor moved; on the heap, its owner can still be
    // moved.
    return CancellationCallback(std::make_unique<std::stop_callback<std::function<void()>>>(token_, std::move(fn)));
}

} // namespace platform

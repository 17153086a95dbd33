#pragma once
// Cooperative cancellation: a CancellationSource hands out tokens; work that may wait checks its
// token at every suspension point and registers callbacks that cut a wait short. Cancelling runs
// the callbacks on the cancelling thread, so a callback must only hand work to its owner's thread.
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace platform {

// The one error a cancelled operation ends with; callers tell it apart from every failure.
class CancelledError : public std::exception {
public:
    const char *what() const noexcept override;
};

// Keeps a callback registered while it lives; destroying it waits for a callback that is running
// on another thread, so nothing the callback uses can go away under it.
class CancellationCallback {
public:
    CancellationCallback() = default;
    explicit CancellationCallback(std::unique_ptr<std::stop_callback<std::function<void()>>> registration);

private:
    std::unique_ptr<std::stop_callback<std::function<void()>>> registration_;
};

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;

    bool isCancelled() const noexcept { return token_.stop_requested(); }
    void throwIfCancelled() const;
    // Runs fn once when the token is cancelled, at once if it already is.
    [[nodiscard]] CancellationCallback onCancel(std::function<void()> fn) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}
    std::stop_token token_;
};

class CancellationSource {
public:
    CancellationToken token() const { return CancellationToken(source_.get_token()); }
    void cancel() noexcept { source_.request_stop(); }
    bool isCancelled() const noexcept { return source_.stop_requested(); }

private:
    std::stop_source source_;
};

} // namespace platform

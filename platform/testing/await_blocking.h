#pragma once
// Runs the event loop until an awaitable completes and returns its result, rethrowing its
// exception (QCoro::waitFor of QCoro 0.8 swallows exceptions and never returns).
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

#include <QCoro/QCoroTask>
#include <QEventLoop>

namespace platform::testing {

template <typename Awaitable>
auto awaitBlocking(Awaitable &&awaitable) {
    using Result = QCoro::detail::awaitable_return_type_t<Awaitable>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    QEventLoop loop;
    bool done = false;
    std::optional<Stored> result;
    std::exception_ptr error;
    auto run = [&](Awaitable &&inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<Result>) {
                co_await std::forward<Awaitable>(inner);
                result.emplace();
            } else {
                result.emplace(co_await std::forward<Awaitable>(inner));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto task = run(std::forward<Awaitable>(awaitable));
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

} // namespace platform::testing

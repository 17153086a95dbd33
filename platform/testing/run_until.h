#pragma once
// Runs the event loop until a condition holds, for tests that act while work is in flight; gives
// up after a generous limit so that a hang fails the test instead of blocking the suite.
#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace platform::testing {

// Whether done() held before the limit passed.
inline bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QDeadlineTimer guard(limit);
    while (!done() && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace platform::testing

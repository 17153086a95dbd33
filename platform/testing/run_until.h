#pragma once
// Runs the event loop until a condition holds, for tests that act while work is in flight; gives
// up after a generous limit so that a hang fails the test instead of blocking the suite.
#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace platform::testing {

// Whether done() held before the limit passed. The loop sleeps until an event comes rather than
// spinning, so a waiting test leaves the cores to the work it waits for (on a small build machine
// a spinning wait starves it); the tick wakes it for a condition that another thread or process
// changes without posting an event here. Before each check it handles what the last event set
// off, so that work finishing with a chain of posted events has run its chain when done() holds.
inline bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QDeadlineTimer guard(limit);
    QTimer tick;
    tick.start(std::chrono::milliseconds(2));
    while (!done() && !guard.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

} // namespace platform::testing

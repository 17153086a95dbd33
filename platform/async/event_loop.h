#pragma once
// The event loop of one thread, captured so that another thread can hand it work: how results of
// a serial executor and cancellations from any thread come back to the thread that awaits them.
#include <functional>

#include <QAbstractEventDispatcher>
#include <QPointer>


namespace platform {

class EventLoop {
public:
    // The event loop of the calling thread, which must have one (QCoreApplication or a QThread's).
    static EventLoop current();

    // Queues fn to run on that loop's thread; dropped when the loop is gone.
    void post(std::function<void()> fn) const;

private:
    explicit EventLoop(QAbstractEventDispatcher *dispatcher) : dispatcher_(dispatcher) {}
    QPointer<QAbstractEventDispatcher> dispatcher_;
};

} // namespace platform

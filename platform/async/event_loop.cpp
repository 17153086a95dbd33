/*
 * Captures a thread's event dispatcher and queues functions to it.
 */
#include "platform/async/event_loop.h"

#include <cassert>

#include <QAbstractEventDispatcher>
#include <QMetaObject>

namespace platform {

EventLoop EventLoop::current() {
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    assert(dispatcher && "the awaiting thread needs an event loop");
    return EventLoop(dispatcher);
}

void EventLoop::post(std::function<void()> fn) const {
    if (!dispatcher_) return;
    // Queued even from the loop's own thread, so fn never runs inside post().
    QMetaObject::invokeMethod(dispatcher_.data(), std::move(fn), Qt::QueuedConnection);
}

} // namespace platform

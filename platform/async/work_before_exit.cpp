#include "platform/async/work_before_exit.h"

#include <mutex>

namespace platform {
namespace {

std::mutex mutex;
// Every hold is a copy of one marker, made again once the last copy is gone.
std::weak_ptr<const void> marker;

} // namespace

WorkBeforeExit::Hold WorkBeforeExit::hold() {
    const std::lock_guard lock(mutex);
    Hold current = marker.lock();
    if (!current) {
        current = std::make_shared<const int>(0);
        marker = current;
    }
    return current;
}

std::weak_ptr<const void> WorkBeforeExit::pending() {
    const std::lock_guard lock(mutex);
    return marker;
}

} // namespace platform

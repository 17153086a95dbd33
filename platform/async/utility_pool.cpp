#include "platform/async/utility_pool.h"

#include <sys/resource.h>
#include <cerrno>
#include <unistd.h>

#include <QThreadPool>

namespace platform {
namespace {

// How many niceness steps the pool's threads stand below the thread that starts them: below the
// user's work, above background chores. The threads run nothing else, so their priority is never
// raised again (an unprivileged thread could not).
constexpr int kUtilityNicenessSteps = 5;

bool lowerThisThread() {
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return false;
    return setpriority(PRIO_PROCESS, thread, current + kUtilityNicenessSteps) == 0;
}

QThreadPool &utilityPool() {
    static QThreadPool pool;
    return pool;
}

} // namespace

void startOnUtilityPool(std::function<void()> work) {
    utilityPool().start([work = std::move(work)] {
        thread_local const bool lowered = lowerThisThread();
        static_cast<void>(lowered);  // a thread that keeps its priority still does the work
        work();
    });
}

} // namespace platform

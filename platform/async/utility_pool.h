#pragma once
// The utility pool: a few threads of lowered scheduling priority for long reads that run beside
// the user's work (history reads, validations of library copies) and must not compete with it.
// co_await runOnUtilityPool(job): job runs on a pool thread; the awaiting coroutine resumes on
// its own event loop with job's result, or with the exception job threw. Jobs may run at once,
// side by side; each serialises what it shares itself.
#include <functional>

#include "platform/async/job_awaiter.h"

namespace platform {

// Queues work on the pool. For the awaiter; callers use runOnUtilityPool.
void startOnUtilityPool(std::function<void()> work);

template <typename Job>
auto runOnUtilityPool(Job job) {
    return JobAwaiter<Job>(&startOnUtilityPool, std::move(job));
}

} // namespace platform

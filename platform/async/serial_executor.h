#pragma once
// A serial executor: one worker thread that runs jobs one at a time in the order they were
// queued, and hands each result (or exception) back to the event loop of the coroutine that
// awaits it. Objects whose state only the worker touches need no lock of their own.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/async/job_awaiter.h"

namespace platform {

class SerialExecutor {
public:
    explicit SerialExecutor(std::string name);
    // Runs the jobs already queued, then stops the worker.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // co_await executor.run(job): job runs on the worker; the awaiting coroutine resumes on its
    // own thread with job's result, or with the exception job threw.
    template <typename Job>
    auto run(Job job);

    // True on the worker thread; for assertions in code that must run there.
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    void enqueue(std::function<void()> job);
    void work();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

template <typename Job>
auto SerialExecutor::run(Job job) {
    return JobAwaiter<Job>([this](std::function<void()> work) { enqueue(std::move(work)); }, std::move(job));
}

} // namespace platform

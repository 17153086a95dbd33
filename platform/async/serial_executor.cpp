/*
 * Runs queued jobs on one worker thread: enqueue appends under the mutex and wakes work(), which
 * takes jobs from the front until stopping_ is set and the queue is empty.
 */
#include "platform/async/serial_executor.h"

#include <pthread.h>

namespace platform {

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)), worker_([this] { work(); }) {}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialExecutor::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialExecutor::work() {
    // Linux keeps at most 15 characters of a thread name.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue here means stopping_ is set; with jobs left, the loop goes on even
            // while stopping.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // The mutex is free by now, so a job may itself enqueue another.
        job();
    }
}

} // namespace platform

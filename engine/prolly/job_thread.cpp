/*
 * Passes one job at a time to a worker thread through a single slot guarded by the mutex: run
 * fills it and sets busy_, loop executes it and clears busy_, and wait blocks until then.
 */
#include "prolly/job_thread.h"

#include <new>
#include <system_error>

JobThread* JobThread::start() {
  auto* thread = new (std::nothrow) JobThread();
  if (thread == nullptr) return nullptr;
  try {
    thread->worker_ = std::thread([thread] { thread->loop(); });
  } catch (const std::system_error&) {
    delete thread;
    return nullptr;
  }
  return thread;
}

JobThread::~JobThread() {
  // When std::thread could not start, start() deletes an object without a thread to join.
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void JobThread::run(Job job, void* context) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    context_ = context;
    busy_ = true;
  }
  changed_.notify_all();
}

int JobThread::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return result_;
}

void JobThread::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    // A stop waits for the job in hand: what it touches is freed only after the join.
    if (!busy_) return;
    // Unlocked while the job runs, so the owner can enter wait() or the destructor meanwhile.
    lock.unlock();
    const int result = job_(context_);
    lock.lock();
    result_ = result;
    busy_ = false;
    changed_.notify_all();
  }
}

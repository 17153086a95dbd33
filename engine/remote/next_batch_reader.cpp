/*
 * Runs one job at a time on a worker thread. One mutex guards the flags, the job and its result,
 * and one condition variable signals both ways: run() sets busy_ and wakes the loop, which stores
 * the result, clears busy_ and wakes wait(). Each run() needs a wait() before the next.
 */
#include "remote/next_batch_reader.h"

#include <new>
#include <system_error>

NextBatchReader* NextBatchReader::start() {
  auto* reader = new (std::nothrow) NextBatchReader();
  if (reader == nullptr) return nullptr;
  try {
    reader->worker_ = std::thread([reader] { reader->loop(); });
  } catch (const std::system_error&) {
    delete reader;
    return nullptr;
  }
  return reader;
}

NextBatchReader::~NextBatchReader() {
  // Without a started thread there is nothing to join.
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void NextBatchReader::run(Job job, void* context) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    context_ = context;
    busy_ = true;
  }
  changed_.notify_all();
}

int NextBatchReader::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return result_;
}

void NextBatchReader::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    // A stop waits for the job in hand: its batch is freed only after the join.
    if (!busy_) return;
    // Unlocked during the job, so the destructor can set stopping_ meanwhile.
    lock.unlock();
    const int result = job_(context_);
    lock.lock();
    result_ = result;
    busy_ = false;
    changed_.notify_all();
  }
}

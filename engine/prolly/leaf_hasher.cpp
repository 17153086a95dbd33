#include "prolly/leaf_hasher.h"

#include <new>
#include <system_error>

#include "chunkstore/blake3_batch.h"

LeafHasher* LeafHasher::start() {
  auto* hasher = new (std::nothrow) LeafHasher();
  if (hasher == nullptr) return nullptr;
  try {
    hasher->worker_ = std::thread([hasher] { hasher->run(); });
  } catch (const std::system_error&) {
    delete hasher;
    return nullptr;
  }
  return hasher;
}

LeafHasher::~LeafHasher() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void LeafHasher::hash(const uint8_t* const* inputs, const uint32_t* lengths, size_t count, uint8_t* outputs,
                      size_t outputLength) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inputs_ = inputs;
    lengths_ = lengths;
    count_ = count;
    outputs_ = outputs;
    outputLength_ = outputLength;
    busy_ = true;
  }
  changed_.notify_all();
}

void LeafHasher::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

void LeafHasher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    // A stop waits for the batch in hand: its buffers are freed only after the join.
    if (busy_) {
      lock.unlock();
      blake3_hash_batch(inputs_, lengths_, count_, outputs_, outputLength_);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    } else {
      return;
    }
  }
}

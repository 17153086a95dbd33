// A thread that hashes batches of leaves, one batch at a time, while its owner works on: a bulk
// build's finished leaves while the builder fills the next batch (BLAKE3 over the new nodes leaves
// the thread that reads the sorter), and the leaves a single-pass scan read ahead while it reads the
// ones before them. The worker only reads the batch's buffers and writes its hashes; the store, the
// cache and the builders stay with the owner's thread, which leaves a batch it handed over alone
// until wait() returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

class LeafHasher {
 public:
  // Null when no thread can be started; the caller then hashes on its own thread.
  static LeafHasher* start();

  // Waits for the batch in hand, then stops and joins the worker.
  ~LeafHasher();

  // Hands over a batch: the outputs of blake3_hash_batch over it. At most one batch at a time.
  void hash(const uint8_t* const* inputs, const uint32_t* lengths, size_t count, uint8_t* outputs,
            size_t outputLength);

  // Returns once the batch handed over last is hashed.
  void wait();

 private:
  LeafHasher() = default;
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
  bool busy_ = false;  // a batch is handed over and not yet hashed
  bool stopping_ = false;
  const uint8_t* const* inputs_ = nullptr;
  const uint32_t* lengths_ = nullptr;
  size_t count_ = 0;
  uint8_t* outputs_ = nullptr;
  size_t outputLength_ = 0;
};

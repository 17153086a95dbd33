// A thread that hashes batches of leaves, one batch at a time, while its owner works on: a bulk
// build's finished leaves while the builder fills the next batch (BLAKE3 over the new nodes leaves
// the thread that reads the sorter), and the leaves a single-pass scan read ahead while it reads the
// ones before them. The worker only reads the batch's buffers and writes its hashes; the store, the
// cache and the builders stay with the owner's thread, which leaves a batch it handed over alone
// until wait() returns. The thread is a JobThread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "prolly/job_thread.h"

class LeafHasher {
 public:
  // Null when no thread can be started; the caller then hashes on its own thread.
  static LeafHasher* start();

  // Hands over a batch: the outputs of blake3_hash_batch over it. At most one batch at a time.
  void hash(const uint8_t* const* inputs, const uint32_t* lengths, size_t count, uint8_t* outputs,
            size_t outputLength);

  // Returns once the batch handed over last is hashed.
  void wait();

 private:
  LeafHasher() = default;
  static int hashBatch(void* hasher);

  const uint8_t* const* inputs_ = nullptr;
  const uint32_t* lengths_ = nullptr;
  size_t count_ = 0;
  uint8_t* outputs_ = nullptr;
  size_t outputLength_ = 0;
  // Last: its destruction waits for the batch in hand, whose arguments live above.
  std::unique_ptr<JobThread> thread_;
};

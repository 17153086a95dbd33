/*
 * Hashes a batch of leaves on a JobThread by keeping the arguments in members, which the static
 * job reads back through its context pointer.
 */
#include "prolly/leaf_hasher.h"

#include <new>

#include "chunkstore/hashing/blake3_batch.h"

LeafHasher* LeafHasher::start() {
  JobThread* thread = JobThread::start();
  if (thread == nullptr) return nullptr;
  auto* hasher = new (std::nothrow) LeafHasher();
  if (hasher == nullptr) {
    delete thread;
    return nullptr;
  }
  hasher->thread_.reset(thread);
  return hasher;
}

// Only pointers are kept, so the arrays and buffers must outlive wait(), and a second call before
// it would overwrite arguments in use.
void LeafHasher::hash(const uint8_t* const* inputs, const uint32_t* lengths, size_t count, uint8_t* outputs,
                      size_t outputLength) {
  inputs_ = inputs;
  lengths_ = lengths;
  count_ = count;
  outputs_ = outputs;
  outputLength_ = outputLength;
  thread_->run(&LeafHasher::hashBatch, this);
}

void LeafHasher::wait() { thread_->wait(); }

int LeafHasher::hashBatch(void* hasher) {
  const auto* self = static_cast<const LeafHasher*>(hasher);
  blake3_hash_batch(self->inputs_, self->lengths_, self->count_, self->outputs_, self->outputLength_);
  return 0;
}

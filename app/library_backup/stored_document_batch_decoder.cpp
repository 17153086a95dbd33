/*
 * Shares a batch of texts between pool threads and the caller in wait. Each thread claims the next
 * index from an atomic counter and alone writes that slot of decoded_, so the slots need no lock.
 * The mutex guards running_, which tells when the pool's jobs have ended.
 */
#include "app/library_backup/stored_document_batch_decoder.h"

#include <algorithm>
#include <limits>

namespace pallimer {

StoredDocumentBatchDecoder::StoredDocumentBatchDecoder(int threads) : threads_(threads) {
  pool_.setMaxThreadCount(std::max(threads, 1));
}

// Half the maximum lies past the batch's end yet leaves room for further increments, which from
// the maximum itself would wrap to index 0.
StoredDocumentBatchDecoder::~StoredDocumentBatchDecoder() {
  // The rest of a batch nobody waits for is left undecoded.
  next_ = std::numeric_limits<std::size_t>::max() / 2;
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
}

void StoredDocumentBatchDecoder::start(std::vector<std::string_view> texts) {
  texts_ = std::move(texts);
  decoded_.assign(texts_.size(), {});
  next_ = 0;
  for (int i = 0; i < threads_; ++i) {
    {
      const std::lock_guard lock(mutex_);
      ++running_;
    }
    try {
      pool_.start([this] {
        decodeUntilDone();
        finishOne();
      });
    } catch (...) {
      // This job will not run, so its count is taken back; otherwise the destructor would wait
      // forever.
      finishOne();
      throw;
    }
  }
}

void StoredDocumentBatchDecoder::finishOne() {
  // Notifying under the lock keeps the destructor from destroying finished_ during the call.
  const std::lock_guard lock(mutex_);
  if (--running_ == 0) finished_.notify_all();
}

void StoredDocumentBatchDecoder::decodeUntilDone() {
  for (std::size_t i = next_++; i < texts_.size(); i = next_++) {
    try {
      decoded_[i].outcome.emplace(document::SemanticDocumentCodec::decodeStored(texts_[i]));
    } catch (...) {
      decoded_[i].failure = std::current_exception();
    }
  }
}

std::vector<StoredDocumentBatchDecoder::Decoded> StoredDocumentBatchDecoder::wait() {
  decodeUntilDone();
  std::unique_lock lock(mutex_);
  // The indices may run out while pool threads still decode their last texts.
  finished_.wait(lock, [this] { return running_ == 0; });
  return std::move(decoded_);
}

StoredDocumentBatchDecoder::Outcome StoredDocumentBatchDecoder::Decoded::take() && {
  if (failure) std::rethrow_exception(failure);
  return std::move(*outcome);
}

}  // namespace pallimer

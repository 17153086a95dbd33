// Decodes the stored documents of a batch of notes rows on a few threads of its own, so that the row
// check of the open reads the next rows while the documents of the last ones are decoded, and more
// than one core decodes. Outcomes come back in the batch's order: the check judges the rows one by
// one as it would have read them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <QThreadPool>

#include "document/semantic_document_codec.h"

namespace pallimer {

class StoredDocumentBatchDecoder {
 public:
  using Outcome = document::Expected<document::SemanticDocument, document::SemanticDocumentError>;

  // One text's decoding: its outcome, or what the decode threw (memory), which take throws.
  struct Decoded {
    std::optional<Outcome> outcome;
    std::exception_ptr failure;
    Outcome take() &&;
  };

  // The caller's thread decodes too, in wait; with no threads it decodes alone.
  explicit StoredDocumentBatchDecoder(int threads);
  // Waits for a batch under way.
  ~StoredDocumentBatchDecoder();
  StoredDocumentBatchDecoder(const StoredDocumentBatchDecoder&) = delete;
  StoredDocumentBatchDecoder& operator=(const StoredDocumentBatchDecoder&) = delete;

  // Starts a batch after the last one was waited for; the texts must stay as they are until wait
  // returns or the decoder goes away.
  void start(std::vector<std::string_view> texts);
  // The decodings of the batch started last, one per text, decoding on the caller's thread too.
  std::vector<Decoded> wait();

 private:
  void decodeUntilDone();
  // One thread's share is done.
  void finishOne();

  int threads_;
  std::vector<std::string_view> texts_;
  std::vector<Decoded> decoded_;
  std::atomic<std::size_t> next_ = 0;
  std::mutex mutex_;
  std::condition_variable finished_;
  int running_ = 0;
  // Declared last: its threads are done before the batch's storage goes away.
  QThreadPool pool_;
};

}  // namespace pallimer

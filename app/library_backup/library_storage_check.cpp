#include "app/library_backup/library_storage_check.h"

#include <chrono>

namespace pallimer {
namespace {

// An interruption ends only a statement under way: one sent before the walk's statement has begun
// is lost, so a walk to be ended is interrupted again at this interval until its thread returns.
constexpr auto kInterruptionInterval = std::chrono::milliseconds(2);

}  // namespace

LibraryStorageCheck::LibraryStorageCheck(const QUrl& url) {
  try {
    reader_.emplace(url);
  } catch (...) {
    openFailure_ = std::current_exception();
    return;
  }
  walked_ = std::async(std::launch::async, [this] { walk(); });
}

LibraryStorageCheck::~LibraryStorageCheck() {
  await([] { return true; });
}

void LibraryStorageCheck::walk() {
  const auto integrity = reader_->strings("PRAGMA integrity_check");
  if (integrity.size() != 1 || integrity[0].size() != 1 || integrity[0][0] != "ok") {
    throw LibraryValidationFailure(LibraryFailureDiagnosis::corruption(LibraryCorruption::storage));
  }
}

template <typename Interrupting>
void LibraryStorageCheck::await(Interrupting interrupting) {
  if (!walked_.valid()) return;
  while (walked_.wait_for(kInterruptionInterval) != std::future_status::ready) {
    if (interrupting()) reader_->interrupt();
  }
}

void LibraryStorageCheck::finish(const platform::CancellationToken& cancel) {
  if (openFailure_) std::rethrow_exception(openFailure_);
  await([&cancel] { return cancel.isCancelled(); });
  walked_.get();
  reader_->close();
}

}  // namespace pallimer

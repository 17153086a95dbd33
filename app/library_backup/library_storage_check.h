// The engine's integrity walk of a library file (PRAGMA integrity_check over every chunk of its
// history) on a thread of its own and a read-only connection of its own, so that the validator's
// other checks read beside it. The walk starts when the check is made; the thread and the
// connection never outlive the check.
#pragma once

#include <exception>
#include <future>
#include <optional>

#include <QUrl>

#include "app/library_backup/library_file_reader.h"
#include "platform/async/cancellation.h"

namespace pallimer {

class LibraryStorageCheck {
 public:
  // A connection that cannot be opened is the check's failure, reported by finish.
  explicit LibraryStorageCheck(const QUrl& url);
  // Ends a walk still under way and waits for its thread.
  ~LibraryStorageCheck();
  LibraryStorageCheck(const LibraryStorageCheck&) = delete;
  LibraryStorageCheck& operator=(const LibraryStorageCheck&) = delete;

  // Waits for the walk and closes its connection; throws its failure: damaged storage, or the SQL
  // or other failure that ended it. A token cancelled meanwhile ends the walk at once.
  void finish(const platform::CancellationToken& cancel);

 private:
  void walk();
  // Waits for the walk's thread, interrupting the walk for as long as interrupting() says so.
  template <typename Interrupting>
  void await(Interrupting interrupting);

  std::exception_ptr openFailure_;
  std::optional<LibraryFileReader> reader_;
  // Declared after the reader: the thread ends before the connection closes.
  std::future<void> walked_;
};

}  // namespace pallimer

// The note store's side of keeping its library compact. The collection itself is the engine's
// (app/note_database/library_compaction.h has the rule); this decides the moments. It runs on the
// database worker, never on the main thread, at a moment when nothing else reads the file:
// - after a commit of the persistence chain (the autocommit once the user has been idle, the commit
//   on leaving the application), as one request of the worker, whose serial executor runs no other
//   request of the store beside it;
// - at quit, after "Edits on quit" is committed, only for a file of at most kQuitSizeLimit bytes,
//   so the quit waits a moment at most; a larger file waits for an idle moment of a later run. A
//   backup capture under way is waited for first, as the process does before it exits anyway.
// Never while a backup capture runs, a library recovery is pending or the library is being
// reloaded: those read or replace the file themselves. A collection that fails leaves the library
// as it was; the next moment tries again.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/note_database/library_compaction.h"
#include "app/note_store/library_compaction_records.h"

namespace pallimer {

class LibraryCompaction {
 public:
  enum class Moment { afterCommit, atQuit };
  // What else may read or replace the library now.
  struct Conditions {
    bool backupRunning = false;
    bool recoveryPending = false;
    bool reloadPending = false;
  };
  static constexpr std::uint64_t kQuitSizeLimit = std::uint64_t{64} << 20;

  explicit LibraryCompaction(std::shared_ptr<LibraryCompactionRecords> records) : records_(std::move(records)) {}

  // The rule for the library file at path at this moment; none when the moment is not one to collect in.
  std::optional<LibraryCompactionRule> ruleFor(Moment moment, const Conditions& conditions,
                                               const std::string& path) const;
  // Remembers what a collection left; nothing when none ran.
  void record(const std::string& path, const LibraryCompactionOutcome& outcome);
  // A failed collection only costs disk space until the next one: it is logged, not reported.
  static void logFailure(const std::exception_ptr& error);

 private:
  std::shared_ptr<LibraryCompactionRecords> records_;
};

}  // namespace pallimer

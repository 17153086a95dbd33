// Ids of new notes. Notes are listed newest first by creation time, and creation times are kept in
// whole seconds, so notes made within one second are told apart by their ids (the larger first).
// A new note's id is a time-ordered UUID (version 7): its leading 48 bits are the Unix time in
// milliseconds and the next 12, after the version, count ids made within one millisecond, so that
// each id made by this process is larger than the one before, in bytes as in upper-case text, and
// the notes of one second keep the order in which they were made.
#pragma once

#include <cstdint>
#include <mutex>

#include "document/uuid.h"

namespace pallimer {

// Ids over a clock that the caller reads: each after the last, also when the clock stands or steps
// back. Thread-safe.
class NoteIDSequence {
 public:
  // The next id, at unixMilliseconds as the clock reads now.
  document::Uuid next(std::uint64_t unixMilliseconds);

 private:
  struct Stamp {
    std::uint64_t milliseconds = 0;
    std::uint16_t counter = 0;
  };

  std::mutex mutex_;
  Stamp last_;
};

// The next id of the process's sequence over the system clock. Thread-safe.
document::Uuid freshNoteID();

}  // namespace pallimer

// A run recorded for crash checks: what it did to the files of its folder, event by event, and the
// operations it made of them, each with the library state it left. An operation is one change a
// power loss must leave whole: during it a crash shows the state before or the state after it, once it
// returned only the state after.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "file_events.h"

namespace crash {

struct RecordedOperation {
  std::string description;
  size_t eventsEnd;  // the events before this index happened up to the operation's return
  std::string stateAfter;
};

struct RecordedRun {
  std::string library;  // the library's name in the folder
  std::string stateBefore;
  std::deque<FileEvent> events;
  std::vector<RecordedOperation> operations;
  // What makes the recording itself unfit: files that differ from what the events built, misuses
  // of the VFS interface.
  std::vector<std::string> problems;
};

}  // namespace crash

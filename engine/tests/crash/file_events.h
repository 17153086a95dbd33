// What a recorded run did to the files of one folder, in the order it happened: the events a power
// loss can keep, lose or tear. Files are numbered as they are created, so that a file keeps its number
// across a rename and a name can come to stand for another file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crash {

enum class EventKind {
  kCreate,         // a new directory entry, `name`, for a new empty file
  kWrite,          // `bytes` written at `offset`
  kTruncate,       // the file cut or extended to `offset` bytes
  kSync,           // the file's data and size are on the disk
  kDelete,         // the entry `name` removed
  kRename,         // the entry `name` moved to `target`, replacing what `target` named
  kDirectorySync,  // every directory change so far is on the disk
};

struct FileEvent {
  EventKind kind;
  int file = -1;  // the file written, cut, synced or created; -1 for directory events
  std::string name{};
  std::string target{};
  int64_t offset = 0;
  std::vector<uint8_t> bytes{};
};

// One line naming the event, for failure reports ("write lib.db 4096+169").
std::string describe(const FileEvent& event);

}  // namespace crash

/*
 * Turns one recorded event into a line for failure reports, showing the fields its kind uses: 169
 * bytes at 4096 in file 2 read "write file 2 at 4096, 169 bytes".
 */
#include "file_events.h"

namespace crash {

std::string describe(const FileEvent& event) {
  const std::string file = "file " + std::to_string(event.file);
  switch (event.kind) {
    case EventKind::kCreate: return "create " + event.name + " (" + file + ")";
    case EventKind::kWrite:
      return "write " + file + " at " + std::to_string(event.offset) + ", " + std::to_string(event.bytes.size()) +
             " bytes";
    // For a truncation the offset holds the new size.
    case EventKind::kTruncate: return "truncate " + file + " to " + std::to_string(event.offset);
    case EventKind::kSync: return "sync " + file;
    case EventKind::kDelete: return "delete " + event.name;
    case EventKind::kRename: return "rename " + event.name + " to " + event.target;
    case EventKind::kDirectorySync: return "sync the folder";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

}  // namespace crash

/*
 * Turns file calls into an ordered event list in which a file is known by a number that outlives
 * its name. after() receives the changes made through the VFS, while noteRename and
 * noteDirectorySync take those made beside it. They share one mutex and entries_, which maps names
 * to numbers; an open copies the number into open_, where later writes, truncations and syncs on
 * that handle find it.
 */
#include "recording_vfs.h"

#include <cassert>

namespace crash {
namespace {

RecordingVfs* gActive = nullptr;

}  // namespace

RecordingVfs::RecordingVfs(const std::filesystem::path& folder)
    : WrappingVfs(kName), folder_(std::filesystem::canonical(folder)) {
  assert(gActive == nullptr && std::filesystem::is_empty(folder_));
  gActive = this;
}

RecordingVfs::~RecordingVfs() { gActive = nullptr; }

RecordingVfs* RecordingVfs::active() { return gActive; }

std::string RecordingVfs::entryOf(const char* path) const {
  if (path == nullptr) return {};
  const std::filesystem::path full(path);
  // Only direct children count: for folder /f, the path /f/sub/db has the parent /f/sub and gives
  // an empty name.
  return full.parent_path() == folder_ ? full.filename().string() : std::string();
}

void RecordingVfs::after(const wrapping_vfs::Change& change) {
  using wrapping_vfs::Call;
  // Held through opened() and closed() as well, which must not lock again because std::mutex is
  // not recursive.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (change.call == Call::kOpen) return opened(change);
  if (change.call == Call::kClose) return closed(change);
  if (change.call == Call::kDelete) {
    const std::string entry = entryOf(change.name);
    // An empty or unknown name erases nothing and so leaves no event.
    if (entries_.erase(entry) == 1) record({.kind = EventKind::kDelete, .name = entry});
    return;
  }
  const auto open = open_.find(change.file);
  if (open == open_.end()) return;
  const int file = open->second.file;
  if (change.call == Call::kWrite) {
    const auto* bytes = static_cast<const uint8_t*>(change.data);
    record({.kind = EventKind::kWrite, .file = file, .offset = change.offset, .bytes = {bytes, bytes + change.amount}});
  } else if (change.call == Call::kTruncate) {
    record({.kind = EventKind::kTruncate, .file = file, .offset = change.offset});
  } else if (change.call == Call::kSync) {
    record({.kind = EventKind::kSync, .file = file});
  }
}

void RecordingVfs::opened(const wrapping_vfs::Change& change) {
  const std::string entry = entryOf(change.name);
  // A file deleted on close is gone from the folder as soon as it opens.
  if (entry.empty() || (change.flags & SQLITE_OPEN_DELETEONCLOSE) != 0) return;
  // Reopening a known name keeps its number and records nothing. A name deleted and then created
  // again gets a new number.
  const auto [found, created] = entries_.try_emplace(entry, nextFile_);
  if (created) record({.kind = EventKind::kCreate, .file = nextFile_++, .name = entry});
  // The name is stored as the caller's pointer and as a copied string, so closed() can compare the
  // two.
  open_[change.file] = {found->second, change.name, change.name};
}

void RecordingVfs::closed(const wrapping_vfs::Change& change) {
  const auto open = open_.find(change.file);
  if (open == open_.end()) return;
  // The VFS may keep the name it was opened under until the file closes, as the unix VFS does.
  if (open->second.nameAtOpen != open->second.name) {
    misuses_.push_back("the name " + open->second.nameAtOpen + " changed before its file was closed");
  }
  open_.erase(open);
}

void RecordingVfs::noteRename(const char* from, const char* to) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::string source = entryOf(from);
  const std::string destination = entryOf(to);
  const auto moved = entries_.find(source);
  if (source.empty() || destination.empty() || moved == entries_.end()) return;
  const int file = moved->second;
  entries_.erase(moved);
  // Replaces the number of an entry already there: with db as 0 and db2 as 1, renaming db to db2
  // leaves only db2 as 0.
  entries_[destination] = file;
  record({.kind = EventKind::kRename, .file = file, .name = source, .target = destination});
}

void RecordingVfs::noteDirectorySync(const std::filesystem::path& directory) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (directory == folder_) record({.kind = EventKind::kDirectorySync});
}

}  // namespace crash

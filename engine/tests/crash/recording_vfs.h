// A VFS over the default one that records every change made to the files of one folder: creations,
// writes, truncations, syncs and deletions through the VFS, and the renames and folder syncs the
// engine makes outside it (directory_calls.cpp catches those). Only one recorder records at a time;
// it must start in an empty folder, so that every file there is one it saw created.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_events.h"
#include "support/wrapping_vfs.h"

namespace crash {

class RecordingVfs final : public wrapping_vfs::WrappingVfs {
 public:
  // Records changes below `folder` (which must exist and be empty) from now until destruction.
  explicit RecordingVfs(const std::filesystem::path& folder);
  ~RecordingVfs();

  static constexpr const char* kName = "crash-recording";

  const std::filesystem::path& folder() const { return folder_; }
  // Events stay where they are while more are recorded.
  const std::deque<FileEvent>& events() const { return events_; }
  // Broken rules of the VFS interface seen so far (a name changed before its file was closed).
  const std::vector<std::string>& misuses() const { return misuses_; }

  // The recorder that records now, or null.
  static RecordingVfs* active();
  // Changes made outside the VFS; paths outside the folder are not recorded.
  void noteRename(const char* from, const char* to);
  void noteDirectorySync(const std::filesystem::path& directory);

 private:
  struct OpenFile {
    int file;
    const char* name;       // the caller's, valid until the file closes
    std::string nameAtOpen;
  };

  void after(const wrapping_vfs::Change& change) override;
  void opened(const wrapping_vfs::Change& change);
  void closed(const wrapping_vfs::Change& change);
  // The entry name of a path in the folder; empty for any other path.
  std::string entryOf(const char* path) const;
  void record(FileEvent event) { events_.push_back(std::move(event)); }

  std::filesystem::path folder_;
  std::mutex mutex_;  // the engine's threads of its own may open and close files too
  std::map<std::string, int> entries_;  // what the folder holds now
  std::unordered_map<const sqlite3_file*, OpenFile> open_;
  int nextFile_ = 0;
  std::deque<FileEvent> events_;
  std::vector<std::string> misuses_;
};

}  // namespace crash

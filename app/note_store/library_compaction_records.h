// What the last collection of each library file left (app/note_database/library_compaction.h), so
// that a new process does not collect a compact library again, nor wait for a library that has been
// growing for many runs to double once more. Kept by library path; a record names the file it was
// made for, so one outlived by its file (a restore, a copy put in its place) counts for nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <QString>

#include "app/note_database/library_compaction.h"
#include "platform/settings/application_folders.h"
#include "platform/settings/user_defaults.h"

namespace pallimer {

class LibraryCompactionRecords {
 public:
  virtual ~LibraryCompactionRecords() = default;
  virtual std::optional<LibraryFileState> lastCollected(const std::string& path) const = 0;
  virtual void recordCollected(const std::string& path, const LibraryFileState& file) = 0;
};

// In an INI file of their own, written at once: a process killed after a collection has recorded it.
class SettingsCompactionRecords final : public LibraryCompactionRecords {
 public:
  explicit SettingsCompactionRecords(const QString& file) : settings_(file) {}
  std::optional<LibraryFileState> lastCollected(const std::string& path) const override;
  void recordCollected(const std::string& path, const LibraryFileState& file) override;

 private:
  platform::UserDefaults settings_;
};

// For as long as the object lives: where there is no preferences folder to keep them in.
class MemoryCompactionRecords final : public LibraryCompactionRecords {
 public:
  std::optional<LibraryFileState> lastCollected(const std::string& path) const override;
  void recordCollected(const std::string& path, const LibraryFileState& file) override { records_[path] = file; }

 private:
  std::unordered_map<std::string, LibraryFileState> records_;
};

// The records of the preferences folder ("GlimmerfoldNotes/library-compaction.ini"), or records in
// memory when there is none.
std::shared_ptr<LibraryCompactionRecords> compactionRecordsIn(const platform::ApplicationFolders& folders);

}  // namespace pallimer

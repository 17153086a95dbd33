// Scratch copies of the library for history reads: where they live, how they are taken with the
// online backup, and how one is prepared for reading the version-1 text column.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QUuid>

#include "app/note_database/legacy_scratch.h"
#include "app/vaskmere/side_files.h"

namespace pallimer {
namespace {

namespace fs = std::filesystem;

// The process's private folder of scratch copies, made on first use and removed with everything
// in it when the process exits.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "Pallimer-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700 under a name no other process holds.
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = std::move(pattern);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void NoteDatabase::removeScratchCopy(const std::string& location) {
  const fs::path file(location);
  std::error_code ignored;
  fs::remove(file, ignored);
  for (const std::string& side : sideFileNames(file.filename().string())) fs::remove(file.parent_path() / side, ignored);
}

std::string NoteDatabase::scratchFolder() {
  static const ScratchFolder folder;
  return folder.path();
}

std::string NoteDatabase::historySnapshot() {
  const std::string location =
      (fs::path(scratchFolder()) /
       ("PallimerLegacy-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".vaskmere"))
          .string();
  try {
    Vaskmere destination(location);
    sqlite3_backup* backup = sqlite3_backup_init(destination.handle(), "main", db_->handle(), "main");
    if (backup == nullptr) throw Failure(Failure::Sql{"could not initialize historical backup"});
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK) {
      throw Failure(Failure::Sql{"historical backup failed (" + std::to_string(step) + ", " + std::to_string(finish) +
                                 ")"});
    }
  } catch (...) {
    removeScratchCopy(location);
    throw;
  }
  return location;
}

std::unique_ptr<NoteDatabase::LegacyScratch> NoteDatabase::LegacyScratch::open(const std::string& location) {
  {
    Vaskmere alter(location);
    alter.execute("ALTER TABLE notes ADD COLUMN text TEXT");
  }
  return std::unique_ptr<LegacyScratch>(new LegacyScratch(std::make_unique<Vaskmere>(location)));
}

std::vector<NoteDatabase::Row> NoteDatabase::LegacyScratch::queryData(std::string_view sql,
                                                                     const std::vector<std::string>& bindings) {
  return runBound(*db_, sql, std::vector<Binding>(bindings.begin(), bindings.end()));
}

void NoteDatabase::LegacyScratch::forEachRow(std::string_view sql, const std::vector<std::string>& bindings,
                                             const std::function<void(Row&&)>& visit) {
  forEachRowBound(*db_, sql, std::vector<Binding>(bindings.begin(), bindings.end()), visit);
}

void NoteDatabase::withLegacyScratch(const std::function<void(LegacyScratch&)>& body) {
  const std::string location = historySnapshot();
  try {
    body(*LegacyScratch::open(location));
  } catch (...) {
    removeScratchCopy(location);
    throw;
  }
  removeScratchCopy(location);
}

}  // namespace pallimer

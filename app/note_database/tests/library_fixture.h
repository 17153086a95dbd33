// Small fixtures of the note database tests: a temporary folder, a file's bytes and time of last
// change, raw SQL on a library file through the engine, and notes.
#pragma once

#include <QTemporaryDir>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/vaskmere/vaskmere_database.h"
#include "document/note.h"

namespace pallimer::testing {

class LibraryFolder {
 public:
  std::string path(std::string_view name = "notes.vaskmere") const;
  // Entries of the folder, hidden ones included.
  std::vector<std::string> entries() const;

 private:
  QTemporaryDir folder_;
};

struct FileState {
  bool exists = false;
  std::string bytes;
  std::timespec modified{};

  bool operator==(const FileState& other) const {
    return exists == other.exists && bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};
FileState fileState(const std::string& path);

// The notes table of a version-1 library: plain text, timestamps in any stored form.
inline constexpr const char* kVersionOneNotes =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at TEXT, updated_at TEXT);";

// Runs the statements on a connection of their own, with a test author for commits.
void executeSQL(const std::string& path, std::string_view sql);
std::vector<Vaskmere::Row> querySQL(const std::string& path, std::string_view sql);

// Creates an ordinary SQLite file (no versioning) and runs the statements on it.
void executeStockSQL(const std::string& path, std::string_view sql);

// Saves `times` new texts of note n, each of about `bytes` characters, with the statement the
// application saves with, then commits the last: every save before it leaves the chunks it wrote
// in the file and in no commit, as typing between two commits does.
void rewriteNote(const std::string& path, int n, int times, std::size_t bytes);

document::NoteTime at(std::string_view internetDateTime);
document::Uuid noteID(int n);  // 00000000-0000-0000-0000-<n as 12 decimal digits>
document::Note textNote(int n, std::string_view text, std::string_view created = "2024-05-06T07:08:09Z",
                        std::string_view updated = "2024-05-06T07:08:09Z");

}  // namespace pallimer::testing

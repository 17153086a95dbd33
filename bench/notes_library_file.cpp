/*
 * Builds a notes file straight through the SQLite C API: schema, rows in one transaction, a first
 * versioned commit, then one small update and commit per further step. Paths are remembered per
 * size, so a repeated request costs only a map lookup.
 */
#include "notes_library_file.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "document/semantic_document.h"
#include "document/semantic_document_codec.h"

void execOrAbort(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n%s\n", error ? error : "", sql.c_str());
    std::abort();
  }
}

// The buffer holds the 36 characters of a UUID and the terminator; n fills the first and last
// groups, so 10 gives 0000000A-0000-4000-8000-00000000000A.
std::string benchNoteID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, n);
  return text;
}

std::string notesLibrary(const DiskDir& folder, int notes, int commits) {
  // The key leaves out the folder: a later call gets the path from the first call's folder, which
  // must still exist then.
  static std::map<std::pair<int, int>, std::string> made;
  const auto key = std::make_pair(notes, commits);
  if (const auto it = made.find(key); it != made.end()) return it->second;
  const std::string path = folder.file("notes_" + std::to_string(notes) + "_" + std::to_string(commits) + ".vaskmere");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  execOrAbort(db,
              "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, updated_at "
              "TEXT NOT NULL, archived_at TEXT);"
              "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
              "INSERT INTO app_metadata VALUES ('schema_version', 2);");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO notes VALUES (?, ?, '2024-05-06T07:08:09Z', '2024-05-06T07:08:09Z', NULL)", -1,
                     &insert, nullptr);
  // Without the surrounding transaction, each insert would be committed on its own.
  execOrAbort(db, "BEGIN");
  for (int n = 1; n <= notes; ++n) {
    const std::string id = benchNoteID(n);
    const std::string text = "Note " + std::to_string(n) + ": a paragraph of ordinary words about the day and its plans.";
    const std::string document =
        document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy(text, *document::Uuid::parse(id)))
            .value();
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, document.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // The statement must be reset before the next round can bind new values to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  execOrAbort(db, "COMMIT");
  execOrAbort(db, "SELECT vask_commit('-A', '-m', 'notes')");
  // Starts at 1 because the commit above counts: commits = 3 makes two edits. With 3 notes, c = 1,
  // 2, 3 updates notes 2, 3, 1.
  for (int c = 1; c < commits; ++c) {
    execOrAbort(db, "UPDATE notes SET updated_at = '2024-05-07T07:08:09Z' WHERE id = '" + benchNoteID(1 + c % notes) + "'");
    execOrAbort(db, "SELECT vask_commit('-A', '-m', 'edit')");
  }
  sqlite3_close(db);
  made.emplace(key, path);
  return path;
}

// The notes of a benchmark in an ordinary SQLite file of the reference library: what the note
// database and note store benchmarks measure themselves against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "document/note.h"
#include "document/semantic_document_codec.h"
#include "sqlite_api.h"

namespace benchnotes {

struct StockFile {
  const SqliteApi& api = stockSqliteApi();
  SqlDb* db = nullptr;
  ~StockFile() { api.close(db); }
};

inline void execOrDie(const SqliteApi& api, SqlDb* db, const char* sql) {
  if (api.exec(db, sql) == 0) return;
  std::fprintf(stderr, "%s: %s\n", sql, api.errmsg(db));
  std::abort();
}

inline SqlStmt* prepareOrDie(const SqliteApi& api, SqlDb* db, const char* sql) {
  SqlStmt* statement = nullptr;
  if (api.prepare(db, sql, -1, &statement, nullptr) != 0) {
    std::fprintf(stderr, "%s: %s\n", sql, api.errmsg(db));
    std::abort();
  }
  return statement;
}

// A new file at path holding the notes in the notes table's shape, in one transaction.
inline std::unique_ptr<StockFile> stockNotesFile(const std::string& path, const std::vector<document::Note>& notes) {
  auto file = std::make_unique<StockFile>();
  std::remove(path.c_str());
  file->api.open(path.c_str(), &file->db, 0x6 /* read-write, create */, nullptr);
  execOrDie(file->api, file->db,
            "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, "
            "updated_at TEXT NOT NULL, archived_at TEXT); BEGIN");
  SqlStmt* insert = prepareOrDie(file->api, file->db, "INSERT INTO notes VALUES (?, ?, ?, ?, NULL)");
  for (const auto& n : notes) {
    const std::string id = n.id.upperText();
    const std::string json = *document::SemanticDocumentCodec::encodeNew(n.document);
    file->api.bind_text(insert, 1, id.c_str(), -1);
    file->api.bind_text(insert, 2, json.c_str(), static_cast<int>(json.size()));
    file->api.bind_text(insert, 3, "2024-05-06T07:08:09Z", -1);
    file->api.bind_text(insert, 4, "2024-05-06T07:08:09Z", -1);
    file->api.step(insert);
    file->api.reset(insert);
  }
  file->api.finalize(insert);
  execOrDie(file->api, file->db, "COMMIT");
  return file;
}

}  // namespace benchnotes

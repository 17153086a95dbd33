// A prepared scratch copy of the library: the version-1 text column is added to notes on a first
// connection, and every read runs on a second one opened after that, so the history table of the
// copy shows the old text next to the current document. The connection closes with the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/note_database/note_database.h"

namespace pallimer {

class NoteDatabase::LegacyScratch {
 public:
  static std::unique_ptr<LegacyScratch> open(const std::string& location);

  // One statement on the scratch connection, every binding a text.
  std::vector<Row> queryData(std::string_view sql, const std::vector<std::string>& bindings = {});
  // As queryData, handing each row to visit as it is read.
  void forEachRow(std::string_view sql, const std::vector<std::string>& bindings,
                  const std::function<void(Row&&)>& visit);
  sqlite3* handle() const { return db_->handle(); }

 private:
  explicit LegacyScratch(std::unique_ptr<Vaskmere> db) : db_(std::move(db)) {}
  std::unique_ptr<Vaskmere> db_;
};

}  // namespace pallimer

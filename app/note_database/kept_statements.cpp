/*
 * Finds statements by their exact SQL text alone, so one object serves one connection until
 * release(). A kept statement is handed back without a reset.
 */
#include "app/note_database/kept_statements.h"

#include <algorithm>

namespace pallimer {

sqlite3_stmt* KeptStatements::statement(sqlite3* connection, std::string_view sql) {
  const auto kept = std::ranges::find(statements_, sql, &std::pair<std::string, sqlite3_stmt*>::first);
  if (kept != statements_.end()) return kept->second;
  std::string text(sql);
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(connection, text.c_str(), -1, &prepared, nullptr) != SQLITE_OK || prepared == nullptr) {
    sqlite3_finalize(prepared);
    return nullptr;
  }
  statements_.emplace_back(std::move(text), prepared);
  return prepared;
}

void KeptStatements::release() {
  // The list is emptied first, so a second release(), such as the destructor's, finalizes nothing
  // twice.
  for (auto& [sql, statement] : std::exchange(statements_, {})) sqlite3_finalize(statement);
}

}  // namespace pallimer

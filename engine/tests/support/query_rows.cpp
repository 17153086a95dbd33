/*
 * Steps a query to its end and joins the columns of a row into one string, or answers with a
 * single error row.
 */
#include "support/query_rows.h"

std::vector<std::string> rowsOf(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return {std::string("error: ") + sqlite3_errmsg(db)};
  }
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); i++) {
      if (i > 0) row += "|";
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      row += text != nullptr ? text : "NULL";
    }
    rows.push_back(row);
  }
  // A failed step drops the rows gathered so far; the message is read before the statement is
  // finalized.
  if (rc != SQLITE_DONE) rows = {std::string("error: ") + sqlite3_errmsg(db)};
  sqlite3_finalize(stmt);
  return rows;
}

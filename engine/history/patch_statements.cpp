/*
 * Keeps an ordered list of SQL statements in which each row owns sqlite3_mprintf copies of its
 * table and statement texts, so rows are freed before the array is cut, while the kind stays a
 * borrowed pointer.
 */
#include "history/patch_statements.h"

#include <cstdarg>
#include <cstring>

int PatchStatements::append(const char* table, const char* kind, const char* statement) {
  if (statement == nullptr || *statement == '\0') return SQLITE_OK;
  if (rows_.size() >= kMaxRows) return SQLITE_NOMEM;
  const size_t length = std::strlen(statement);
  PatchRow row{};
  row.kind = kind;
  row.table = sqlite3_mprintf("%s", table != nullptr ? table : "");
  // The last byte picks the format: "DROP TABLE t" is stored as "DROP TABLE t;", and text already
  // ending in ";" is copied as it is.
  row.statement = sqlite3_mprintf(statement[length - 1] == ';' ? "%s" : "%s;", statement);
  int rc = row.table != nullptr && row.statement != nullptr ? rows_.push(row) : SQLITE_NOMEM;
  if (rc != SQLITE_OK) {
    // The list did not take the row, so its copies are freed here; sqlite3_free ignores a null
    // one.
    sqlite3_free(row.table);
    sqlite3_free(row.statement);
  }
  return rc;
}

int PatchStatements::appendf(const char* table, const char* kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* statement = sqlite3_vmprintf(format, args);
  va_end(args);
  if (statement == nullptr) return SQLITE_NOMEM;
  const int rc = append(table, kind, statement);
  sqlite3_free(statement);
  return rc;
}

void PatchStatements::keepKind(const char* kind) {
  int32_t kept = 0;
  for (int32_t i = 0; i < rows_.size(); ++i) {
    PatchRow& row = rows_[i];
    if (kind != nullptr && std::strcmp(row.kind, kind) == 0) {
      // kept never passes i, so a row moves down or onto itself and its texts keep a single owner.
      rows_[kept++] = row;
    } else {
      sqlite3_free(row.table);
      sqlite3_free(row.statement);
    }
  }
  rows_.truncate(kept);
}

void PatchStatements::clear() {
  for (PatchRow& row : rows_) {
    sqlite3_free(row.table);
    sqlite3_free(row.statement);
  }
  rows_.truncate(0);
}

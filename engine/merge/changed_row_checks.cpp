/*
 * Packs the conditions and extras of many queries into as few SELECTs as the column limit allows
 * and runs them on one row at a time, found by its key. The order is prepare, then check for the
 * changed rows, then offenders; finish may come before offenders, since it drops the statements
 * and leaves the answers. Statements hold pointers into the answers_ map, which stay valid as
 * other entries are added because map nodes do not move.
 */
#include "merge/changed_row_checks.h"

namespace {

// The query as one text: its condition and extras, which hold no NUL, joined by NULs.
std::string queryText(const OffenderQuery& query) {
  // The NUL keeps condition "a" with extra "b" apart from condition "ab" with no extras.
  std::string text = query.condition;
  for (const std::string& extra : query.extras) {
    text += '\0';
    text += extra;
  }
  return text;
}

}  // namespace

ChangedRowChecks::~ChangedRowChecks() {
  finish();
  for (auto& answer : answers_) {
    for (CheckedRow& row : answer.second) {
      for (sqlite3_value* value : row.values) sqlite3_value_free(value);
    }
  }
}

int ChangedRowChecks::prepare(sqlite3* db, const char* table, const TableKey& key,
                              const std::vector<OffenderQuery>& queries) {
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1);
  Statement pending;
  std::string columns;
  int width = 0;
  const auto flush = [&]() {
    if (pending.answers.empty()) return SQLITE_OK;
    const int rc = prepareFormatted(db, &pending.statement, "SELECT %s FROM main.\"%w\" AS %s WHERE %s",
                                    columns.c_str(), table, key.alias.c_str(), key.identityCondition().c_str());
    // Stored even when the prepare failed, so that finish owns whatever statement there is;
    // finalizing a null one does nothing.
    statements_.push_back(std::move(pending));
    pending = Statement{};
    columns.clear();
    width = 0;
    return rc;
  };
  int rc = SQLITE_OK;
  for (size_t i = 0; rc == SQLITE_OK && i < queries.size(); i++) {
    const OffenderQuery& query = queries[i];
    const std::string text = queryText(query);
    const int need = 1 + static_cast<int>(query.extras.size());
    if (answers_.count(text) > 0 || need > limit) continue;
    // With a limit of 5, queries needing 3 and 2 columns share a statement and a third needing 1
    // starts the next.
    if (width + need > limit) rc = flush();
    if (rc != SQLITE_OK) break;
    columns += std::string(columns.empty() ? "" : ", ") + "CASE WHEN (" + query.condition + ") THEN 1 ELSE 0 END";
    for (const std::string& extra : query.extras) columns += ", " + extra;
    width += need;
    // The map entry is made here, before a row is read, so a query nobody offends yields an empty
    // list and not null.
    pending.answers.push_back({&answers_[text], static_cast<int>(query.extras.size())});
  }
  if (rc == SQLITE_OK) rc = flush();
  return rc;
}

int ChangedRowChecks::check(sqlite3* db, const char* table, const TableKey& key, size_t index, const StoredRow& row) {
  for (Statement& read : statements_) {
    sqlite3_stmt* statement = read.statement;
    int rc = bindIdentity(db, table, key, row, statement);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      rc = SQLITE_OK;
      int column = 0;
      for (const Answer& answer : read.answers) {
        if (sqlite3_column_int(statement, column) != 0) {
          answer.rows->push_back(CheckedRow{index, {}});
          std::vector<sqlite3_value*>& values = answer.rows->back().values;
          for (int i = 0; rc == SQLITE_OK && i < answer.extras; i++) {
            values.push_back(sqlite3_value_dup(sqlite3_column_value(statement, column + 1 + i)));
            if (values.back() == nullptr) rc = SQLITE_NOMEM;
          }
        }
        // Steps over this query's columns whether or not it matched: with 2 extras its flag is
        // column 0 and the next query's flag is column 3.
        column += 1 + answer.extras;
      }
    } else if (rc == SQLITE_DONE) {
      // No row has this key now, so there is nothing to keep and no error.
      rc = SQLITE_OK;
    }
    // Reset comes before the error returns, so the statement is never left in mid-step.
    const int reset = sqlite3_reset(statement);
    if (rc != SQLITE_OK) return rc;
    if (reset != SQLITE_OK) return reset;
  }
  return SQLITE_OK;
}

void ChangedRowChecks::finish() {
  for (Statement& read : statements_) sqlite3_finalize(read.statement);
  statements_.clear();
}

const std::vector<CheckedRow>* ChangedRowChecks::offenders(const OffenderQuery& query) const {
  const auto found = answers_.find(queryText(query));
  return found != answers_.end() ? &found->second : nullptr;
}

// The CHECK, NOT NULL and STRICT detectors.
#include <cctype>
#include <cstring>

#include "merge/violation_detectors.h"
#include "merge/violation_info.h"
#include "merge/violations_blob.h"

namespace {

// Counted in bytes, quotes included. A longer name is cut here, and the scan goes on from the cut.
constexpr size_t kMaxConstraintName = 127;

// The cast matters for bytes above 127: a negative char is outside what isalnum accepts.
bool wordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Compares a prefix only, ignoring ASCII case, so callers check the bytes on either side
// themselves. A word that does not fit before the end of the text is no match.
bool startsWord(const std::string& text, size_t at, const char* word) {
  const size_t n = std::strlen(word);
  return at + n <= text.size() && sqlite3_strnicmp(text.c_str() + at, word, static_cast<int>(n)) == 0;
}

// Past a run opened by the quote at `at`: to the next double quote, or past a string literal whose
// doubled quotes stay inside.
size_t skipQuoted(const std::string& text, size_t at) {
  const char quote = text[at];
  // In 'a''b' the quote at index 2 is followed by another, so the scan jumps to 4 and returns 6,
  // just past the last quote. An unterminated run returns the text's length, which ends the
  // caller's loop.
  size_t i = at + 1;
  while (i < text.size()) {
    if (text[i] == quote) {
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i++;
  }
  return text.size();
}

// The columns a query flagged, from its extras, as a JSON object of their names.
std::string flaggedColumnsInfo(sqlite3_value* const* flags, const std::vector<std::string>& columns) {
  // flags[i] belongs to columns[i], so both have to keep the order flaggedColumnsQuery gave its
  // extras. With columns a and b and flags 0 and 1, only b is listed.
  std::vector<const char*> names;
  for (size_t i = 0; i < columns.size(); i++) {
    if (sqlite3_value_int(flags[i]) != 0) names.push_back(columns[i].c_str());
  }
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "{\"Columns\": ");
  vaskmereAppendJsonNames(text, names.data(), static_cast<int>(names.size()));
  sqlite3_str_appendall(text, "}");
  char* finished = sqlite3_str_finish(text);
  std::string info = finished != nullptr ? finished : "";
  sqlite3_free(finished);
  return info;
}

// The query for the rows where a per-column test holds for some column, one flag per column.
// `test` is a format with one %s for the quoted column and one for its argument.
int flaggedColumnsQuery(const std::vector<std::pair<std::string, std::string>>& columns, const char* test,
                        OffenderQuery* query) {
  *query = OffenderQuery{"0", {}};
  // Starting from "0" lets each term be appended with OR. Columns a and b under the NOT NULL test
  // give 0 OR typeof(a)='null' OR typeof(b)='null', with the names quoted, and each term is also
  // an extra that tells which column failed.
  for (const auto& column : columns) {
    char* term = sqlite3_mprintf(test, quoteIdentifier(column.first).c_str(), column.second.c_str());
    if (term == nullptr) return SQLITE_NOMEM;
    query->extras.emplace_back(term);
    query->condition += std::string(" OR ") + term;
    sqlite3_free(term);
  }
  return SQLITE_OK;
}

// The rows where a per-column test holds for some column, each recorded once with the columns it
// holds for.
int detectFlaggedColumns(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table, const TableKey& key,
                         const std::vector<std::pair<std::string, std::string>>& columns, const char* test,
                         uint8_t type, int32_t* count) {
  OffenderQuery query;
  const int rc = flaggedColumnsQuery(columns, test, &query);
  if (rc != SQLITE_OK) return rc;
  std::vector<std::string> names;
  for (const auto& column : columns) names.push_back(column.first);
  // One walk covers all the columns, so a row with two bad columns is appended once with both
  // names. Only successful appends are counted.
  return forEachOffendingRow(db, catalogs, table.c_str(), key, query, true,
                             [&](sqlite3_value* const* flags, const StoredRow& stored) {
                               const std::string info = flaggedColumnsInfo(flags, names);
                               const int appended = appendViolation(db, table.c_str(), type, stored, info.c_str());
                               if (appended == SQLITE_OK) (*count)++;
                               return appended;
                             });
}

// Rows of a two-column query of the schema as (first, second) texts; NULL firsts skipped.
int readPairs(sqlite3* db, const DetectCatalogs& catalogs, const char* format, const std::string& table,
              std::vector<std::pair<std::string, std::string>>* pairs) {
  const DetectCatalogs::SchemaRows* rows = nullptr;
  const int rc = catalogs.schemaRows(db, format, table, &rows);
  for (size_t i = 0; rc == SQLITE_OK && i < rows->size(); i++) {
    const std::vector<sqlite3_value*>& row = (*rows)[i];
    const auto* first = reinterpret_cast<const char*>(sqlite3_value_text(row[0]));
    const auto* second = row.size() > 1 ? reinterpret_cast<const char*>(sqlite3_value_text(row[1])) : "";
    if (first != nullptr) pairs->emplace_back(first, second != nullptr ? second : "");
  }
  return rc;
}

// flaggedColumnsQuery fills both formats with a column and an argument; the trailing %s here takes
// the empty argument and adds nothing.
constexpr const char* kNotNullTest = "typeof(%s)='null'%s";
// NULL is let through because the NOT NULL test covers it. Text 'x' in an INT column has typeof
// 'text', which is not in ('null','integer'), so it is flagged.
constexpr const char* kStrictTest = "typeof(%s) NOT IN ('null','%s')";

// One CHECK clause's query (the rows where it is false) and the info of its violations.
struct ClauseCheck {
  OffenderQuery query;
  std::string info;
};

int clauseChecks(const std::string& sql, std::vector<ClauseCheck>* checks) {
  std::vector<CheckClause> clauses;
  const int rc = scanCheckClauses(sql, &clauses);
  for (size_t i = 0; rc == SQLITE_OK && i < clauses.size(); i++) {
    sqlite3_str* text = sqlite3_str_new(nullptr);
    sqlite3_str_appendall(text, "{\"Name\": ");
    vaskmereAppendJsonString(text, clauses[i].name.c_str());
    sqlite3_str_appendall(text, ", \"Expression\": ");
    vaskmereAppendJsonString(text, clauses[i].expression.c_str());
    sqlite3_str_appendall(text, "}");
    char* info = sqlite3_str_finish(text);
    if (info == nullptr) return SQLITE_NOMEM;
    // The parentheses keep NOT over the whole expression, as in NOT (a OR b). A row for which the
    // expression is NULL is not selected, since negating NULL gives NULL, and SQLite's CHECK
    // accepts such a row too. For x > 0, a row with -1 is selected but one with NULL is not.
    checks->push_back({OffenderQuery{"NOT (" + clauses[i].expression + ")", {}}, info});
    sqlite3_free(info);
  }
  return rc;
}

// The columns declared NOT NULL, with an empty argument.
int notNullColumns(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table,
                   std::vector<std::pair<std::string, std::string>>* columns) {
  return readPairs(db, catalogs, "SELECT name FROM pragma_table_info(%Q) WHERE \"notnull\"=1", table, columns);
}

// The typed columns of a STRICT table with the type name typeof() gives their values; none for a
// table that is not STRICT. SQLITE_NOTFOUND for a table missing from the schema.
int strictColumns(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table,
                  std::vector<std::pair<std::string, std::string>>* columns) {
  std::vector<std::pair<std::string, std::string>> strict;
  int rc = readPairs(db, catalogs, "SELECT strict FROM pragma_table_list WHERE schema='main' AND name=%Q", table, &strict);
  if (rc != SQLITE_OK) return rc;
  if (strict.empty()) return SQLITE_NOTFOUND;
  if (strict[0].first == "0") return SQLITE_OK;
  std::vector<std::pair<std::string, std::string>> declared;
  rc = readPairs(db, catalogs, "SELECT name, type FROM pragma_table_info(%Q)", table, &declared);
  for (const auto& column : declared) {
    const char* type = column.second.c_str();
    const char* expected = sqlite3_stricmp(type, "INT") == 0 || sqlite3_stricmp(type, "INTEGER") == 0 ? "integer"
                           : sqlite3_stricmp(type, "TEXT") == 0                                       ? "text"
                           : sqlite3_stricmp(type, "REAL") == 0                                       ? "real"
                           : sqlite3_stricmp(type, "BLOB") == 0                                       ? "blob"
                                                                                                       : nullptr;
    // A column declared ANY matches none of the names, so it gets no test and may hold values of
    // any type.
    if (expected != nullptr) columns->emplace_back(column.first, expected);
  }
  return rc;
}

}  // namespace

// Scans the CREATE text once, left to right, without a full parse. `pending` carries the latest
// constraint name until a CHECK takes it or a comma drops it, so CONSTRAINT pos CHECK (a > 0)
// yields the pair pos and a > 0, while a CHECK without a name gets an empty one.
int scanCheckClauses(const std::string& sql, std::vector<CheckClause>* clauses) {
  std::string pending;
  size_t i = 0;
  while (i < sql.size()) {
    // Without this test a column named precheck could be read as the start of a clause.
    const bool boundary = i == 0 || !wordByte(sql[i - 1]);
    const char c = sql[i];
    if (boundary && (c == 'c' || c == 'C') && startsWord(sql, i, "CONSTRAINT") && i + 10 < sql.size() &&
        blank(sql[i + 10])) {
      size_t j = i + 10;
      while (j < sql.size() && blank(sql[j])) j++;
      const size_t start = j;
      // A double-quoted name is taken whole, quotes included, so a blank inside it does not cut it.
      const size_t end = j < sql.size() && sql[j] == '"' ? skipQuoted(sql, j) : j;
      while (j < sql.size() && j - start < kMaxConstraintName && (j < end || (!blank(sql[j]) && sql[j] != '('))) j++;
      pending = sql.substr(start, j - start);
      i = j;
      continue;
    }
    // Quoted text is passed over whole, so a default such as 'CHECK (1)' is not taken for a
    // clause.
    if (c == '"' || c == '\'') {
      i = skipQuoted(sql, i);
      continue;
    }
    // A name must not reach past its own definition: in CONSTRAINT pk PRIMARY KEY (a), CHECK (b >
    // 0) the comma clears pk, and the check stays unnamed.
    if (c == ',') {
      pending.clear();
      i++;
      continue;
    }
    if (boundary && (c == 'c' || c == 'C') && startsWord(sql, i, "CHECK") && i + 5 < sql.size() &&
        (blank(sql[i + 5]) || sql[i + 5] == '(')) {
      size_t j = i + 5;
      while (j < sql.size() && blank(sql[j])) j++;
      if (j >= sql.size() || sql[j] != '(') {
        pending.clear();
        i = j;
        continue;
      }
      size_t k = j + 1;
      // For CHECK (a IN (1, 2)) the depth goes 1, 2, 1, 0. k stops on the closing parenthesis at
      // depth 0, which leaves a IN (1, 2) as the expression. Quoted runs are skipped so that a
      // parenthesis in a string does not count.
      int depth = 1;
      while (k < sql.size() && depth > 0) {
        if (sql[k] == '"' || sql[k] == '\'') {
          k = skipQuoted(sql, k);
          continue;
        }
        if (sql[k] == '(') depth++;
        if (sql[k] == ')') depth--;
        if (depth > 0) k++;
      }
      // The text ended inside the expression. The error makes clauseChecks build no query at all,
      // even for clauses found before it.
      if (depth > 0) return SQLITE_CORRUPT;
      clauses->push_back({pending, sql.substr(j + 1, k - j - 1)});
      pending.clear();
      i = k + 1;
      continue;
    }
    i++;
  }
  return SQLITE_OK;
}

int vaskmereDetectMergeCheckViolations(const ViolationDetectorCall& call) {
  sqlite3* db = call.db;
  return runTableDetector(call, true, true, [&](const DetectCatalogs& catalogs, const std::string& table,
                                          const std::string& sql, const TableKey& key, int32_t* count) {
    std::vector<ClauseCheck> checks;
    int rc = clauseChecks(sql, &checks);
    for (size_t i = 0; rc == SQLITE_OK && i < checks.size(); i++) {
      const char* info = checks[i].info.c_str();
      // Each clause gets its own walk, so a row that breaks two of them is appended twice, each
      // time with that clause's name and expression.
      rc = forEachOffendingRow(db, catalogs, table.c_str(), key, checks[i].query, true,
                               [&](sqlite3_value* const*, const StoredRow& stored) {
                                 const int appended = appendViolation(db, table.c_str(), kViolationCheck, stored, info);
                                 if (appended == SQLITE_OK) (*count)++;
                                 return appended;
                               });
    }
    return rc;
  });
}

int vaskmereDetectMergeNotNullViolations(const ViolationDetectorCall& call) {
  sqlite3* db = call.db;
  return runTableDetector(call, false, true, [&](const DetectCatalogs& catalogs, const std::string& table,
                                           const std::string&, const TableKey& key, int32_t* count) {
    std::vector<std::pair<std::string, std::string>> columns;
    int rc = notNullColumns(db, catalogs, table, &columns);
    if (rc != SQLITE_OK || columns.empty()) return rc;
    return detectFlaggedColumns(db, catalogs, table, key, columns, kNotNullTest, kViolationNotNull, count);
  });
}

int vaskmereDetectMergeStrictViolations(const ViolationDetectorCall& call) {
  sqlite3* db = call.db;
  return runTableDetector(call, false, true, [&](const DetectCatalogs& catalogs, const std::string& table,
                                           const std::string&, const TableKey& key, int32_t* count) {
    std::vector<std::pair<std::string, std::string>> columns;
    int rc = strictColumns(db, catalogs, table, &columns);
    // No columns come back for a table that is not STRICT, or one whose columns are all ANY; both
    // end here without a walk.
    if (rc != SQLITE_OK || columns.empty()) return rc;
    return detectFlaggedColumns(db, catalogs, table, key, columns, kStrictTest, kViolationStrictType, count);
  });
}

// Builds its queries with the same helpers as the detectors above, so the texts agree: one per
// CHECK clause, then at most one for NOT NULL and one for STRICT. Two clauses and one NOT NULL
// column in a table that is not STRICT give three.
int valueDetectorQueries(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table, const std::string& sql,
                         std::vector<OffenderQuery>* queries) {
  std::vector<ClauseCheck> checks;
  int rc = clauseChecks(sql, &checks);
  for (const ClauseCheck& check : checks) queries->push_back(check.query);
  for (const auto& [columns, test] : {std::pair{&notNullColumns, kNotNullTest}, std::pair{&strictColumns, kStrictTest}}) {
    std::vector<std::pair<std::string, std::string>> flagged;
    if (rc == SQLITE_OK) rc = columns(db, catalogs, table, &flagged);
    if (rc != SQLITE_OK || flagged.empty()) continue;
    queries->emplace_back();
    rc = flaggedColumnsQuery(flagged, test, &queries->back());
  }
  return rc;
}

/*
 * Computes the parts of an index entry that a stored row does not contain: expression terms,
 * virtual columns and the condition of a partial index. Preparation turns them into one SELECT
 * over bound parameters, compiled in a private database, and records which result belongs to which
 * index column. Each evaluation then binds a row, steps the statement once and keeps copies of the
 * results. Preparation must succeed before the first evaluation, and the copies last until the
 * next one.
 */
#include "btree/index_terms.h"

#include <cstring>

#include "btree/index_expr_sql.h"
#include "btree/private_database.h"
#include "record/record_build.h"
#include "record/record_parse_strict.h"

namespace {

bool isVirtualColumn(const Table* table, int column) {
  // Special index columns such as the rowid and expressions have negative numbers, which must not
  // be used to index aCol.
  return column >= 0 && (table->aCol[column].colFlags & COLFLAG_VIRTUAL) != 0;
}

bool isComputedColumn(const Table* table, const Index* index, int i) {
  const int column = index->aiColumn[i];
  // A stored generated column does not count, since its value is already in the row.
  return column == XN_EXPR || isVirtualColumn(table, column);
}

// Where table column `column` sits in the table's stored record.
int storagePosition(Table* table, int column) {
  if (HasRowid(table)) return sqlite3TableColumnToStorage(table, static_cast<i16>(column));
  return sqlite3TableColumnToIndex(sqlite3PrimaryKeyIndex(table), column);
}

// The text after the top-level WHERE of the index's CREATE statement, trimmed; null (SQLITE_OK)
// when there is none.
int partialCondition(sqlite3* db, const Index* index, char** condition) {
  *condition = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT sql FROM main.sqlite_master WHERE type='index' AND name=?1", -1, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text(stmt, 1, index->zName, -1, SQLITE_STATIC);
  rc = sqlite3_step(stmt);
  const auto* sql = rc == SQLITE_ROW ? reinterpret_cast<const unsigned char*>(sqlite3_column_text(stmt, 0)) : nullptr;
  rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  // The index is known to be partial here, so a missing catalog row or a NULL text is reported as
  // corruption.
  if (sql == nullptr) {
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK ? SQLITE_CORRUPT : rc;
  }
  int depth = 0;
  const unsigned char* at = sql;
  int type = 0;
  i64 length = 0;
  // Going token by token keeps a WHERE inside a string, quoted name or comment from matching, and
  // the depth skips any in parentheses. From CREATE INDEX i ON t(a) WHERE a > 0; the text kept is
  // a > 0, with the space before it.
  while ((length = sqlite3GetToken(at, &type)) > 0) {
    if (type == TK_LP) depth++;
    if (type == TK_RP) depth--;
    at += length;
    if (type == TK_WHERE && depth == 0) break;
  }
  if (type == TK_WHERE) {
    size_t end = std::strlen(reinterpret_cast<const char*>(at));
    while (end > 0 && (sqlite3Isspace(at[end - 1]) || at[end - 1] == ';')) end--;
    *condition = sqlite3_mprintf("%.*s", static_cast<int>(end), at);
    if (*condition == nullptr) rc = SQLITE_NOMEM;
  }
  // The SQL text belongs to the statement, so finalizing has to wait until the condition has been
  // copied.
  sqlite3_finalize(stmt);
  return rc;
}

// FROM (SELECT stored..., (generated) AS "virtual" FROM (SELECT ?n AS "column", ...))
int appendRowSource(sqlite3_str* out, Table* table) {
  // Two levels are needed: the inner SELECT gives the parameters their column names, and the outer
  // one computes virtual columns from those names. For columns a, b AS (a*2) and c, the inner
  // level selects ?1 AS "a", ?3 AS "c" and the outer adds (("a"*2)) AS "b".
  sqlite3_str_appendall(out, " FROM (SELECT ");
  for (int j = 0; j < table->nCol; j++) {
    if (j > 0) sqlite3_str_appendall(out, ", ");
    if (isVirtualColumn(table, j)) {
      sqlite3_str_appendall(out, "(");
      if (indexExprToSql(out, sqlite3ColumnExpr(table, &table->aCol[j]), table) != 0) return SQLITE_ERROR;
      sqlite3_str_appendall(out, ") AS ");
    }
    sqlite3_str_appendf(out, "\"%w\"", table->aCol[j].zCnName);
  }
  sqlite3_str_appendall(out, " FROM (SELECT ");
  bool first = true;
  for (int j = 0; j < table->nCol; j++) {
    if (isVirtualColumn(table, j)) continue;
    // Parameters are numbered by table column, not counted up, so numbers of virtual columns are
    // skipped; bindRow relies on the same j + 1.
    sqlite3_str_appendf(out, "%s?%d AS \"%w\"", first ? "" : ", ", j + 1, table->aCol[j].zCnName);
    first = false;
  }
  if (first) sqlite3_str_appendall(out, "NULL");
  sqlite3_str_appendall(out, "))");
  return SQLITE_OK;
}

}  // namespace

IndexTerms::~IndexTerms() {
  // The copied values go first, while the array that holds them still exists; likewise the
  // statement is finalized before its connection is closed.
  releaseValues();
  sqlite3_finalize(statement_);
  sqlite3_close_v2(private_);
  sqlite3_free(resultOfColumn_);
  sqlite3_free(affinities_);
  sqlite3_free(values_);
}

bool IndexTerms::needed(const Table* table, const Index* index) {
  if (index->pPartIdxWhere != nullptr) return true;
  for (int i = 0; i < index->nColumn; i++) {
    if (isComputedColumn(table, index, i)) return true;
  }
  return false;
}

int IndexTerms::prepare(sqlite3* db, Table* table, Index* index) {
  table_ = table;
  index_ = index;
  const auto columns = static_cast<uint64_t>(index->nColumn);
  resultOfColumn_ = static_cast<int*>(sqlite3_malloc64(sizeof(int) * columns));
  affinities_ = static_cast<char*>(sqlite3_malloc64(columns));
  values_ = static_cast<sqlite3_value**>(sqlite3_malloc64(sizeof(sqlite3_value*) * columns));
  // Whatever was allocated stays in the members, and the destructor frees it.
  if (resultOfColumn_ == nullptr || affinities_ == nullptr || values_ == nullptr) return SQLITE_NOMEM;
  // releaseValues frees every slot, so the slots must be null before the first evaluation.
  std::memset(values_, 0, sizeof(sqlite3_value*) * columns);
  char* condition = nullptr;
  int rc = index->pPartIdxWhere != nullptr ? partialCondition(db, index, &condition) : SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  sqlite3_str* sql = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(sql, "SELECT ");
  int results = 0;
  for (int i = 0; i < index->nColumn && rc == SQLITE_OK; i++) {
    // -1 marks a column taken from the stored row, and BLOB affinity means no conversion.
    resultOfColumn_[i] = -1;
    affinities_[i] = SQLITE_AFF_BLOB;
    if (!isComputedColumn(table, index, i)) continue;
    if (results > 0) sqlite3_str_appendall(sql, ", ");
    const int column = index->aiColumn[i];
    if (column == XN_EXPR) {
      const Expr* term = index->aColExpr != nullptr && i < index->aColExpr->nExpr ? index->aColExpr->a[i].pExpr : nullptr;
      sqlite3_str_appendall(sql, "(");
      if (indexExprToSql(sql, term, table) != 0) rc = SQLITE_ERROR;
      sqlite3_str_appendall(sql, ")");
      if (term != nullptr) affinities_[i] = sqlite3ExprAffinity(term);
    } else {
      sqlite3_str_appendf(sql, "\"%w\"", table->aCol[column].zCnName);
      affinities_[i] = table->aCol[column].affinity;
    }
    // Results are numbered in the order they are selected. A partial index on a plain column, a
    // virtual column and an expression, followed by the rowid, gets -1, 0, 1, -1, and its
    // condition becomes result 2.
    resultOfColumn_[i] = results++;
  }
  if (condition != nullptr) {
    // The CASE turns a NULL condition into 0, so such a row is left out, just as WHERE would do.
    sqlite3_str_appendf(sql, "%sCASE WHEN (%s) THEN 1 ELSE 0 END", results > 0 ? ", " : "", condition);
    predicateColumn_ = results++;
  }
  sqlite3_free(condition);
  if (rc == SQLITE_OK) rc = appendRowSource(sql, table);
  if (rc == SQLITE_OK && sqlite3_str_errcode(sql) != SQLITE_OK) rc = SQLITE_NOMEM;
  // Runs after errors too, because finishing is what releases the builder; the text is freed below
  // in every case.
  char* text = sqlite3_str_finish(sql);
  if (rc == SQLITE_OK && text == nullptr) rc = SQLITE_NOMEM;
  if (rc == SQLITE_OK) rc = vaskmereOpenPrivateDatabase(&private_);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(private_, text, -1, &statement_, nullptr);
  sqlite3_free(text);
  return rc;
}

int IndexTerms::bindRow(const uint8_t* row, uint32_t rowLength, const VaskmereParsedRecord& parsed, int64_t intKey) {
  for (int j = 0; j < table_->nCol; j++) {
    if (isVirtualColumn(table_, j)) continue;
    int rc = SQLITE_OK;
    const int parameter = j + 1;
    const int position = storagePosition(table_, j);
    // SQLite stores NULL in the record for an INTEGER PRIMARY KEY, so its value is taken from the
    // row's key.
    if (j == table_->iPKey) {
      rc = sqlite3_bind_int64(statement_, parameter, intKey);
    } else if (position < 0 || position >= parsed.nField) {
      rc = sqlite3_bind_null(statement_, parameter);
    } else {
      RecordValue value{};
      rc = serialValueFromRecordField(row, rowLength, parsed, position, &value);
      if (rc != SQLITE_OK) return rc;
      switch (value.type) {
        case kRecordInteger:
          rc = sqlite3_bind_int64(statement_, parameter, value.integer);
          break;
        case kRecordReal:
          // Only NaN differs from itself; it is bound as NULL, which is how SQLite treats NaN.
          rc = value.real != value.real ? sqlite3_bind_null(statement_, parameter)
                                        : sqlite3_bind_double(statement_, parameter, value.real);
          break;
        case kRecordText:
          // SQLITE_STATIC makes no copy, so the bytes must stay in place until evaluate clears the
          // bindings.
          rc = sqlite3_bind_text(statement_, parameter, reinterpret_cast<const char*>(value.data), value.length,
                                 SQLITE_STATIC);
          break;
        case kRecordBlob:
          rc = sqlite3_bind_blob(statement_, parameter, value.data, value.length, SQLITE_STATIC);
          break;
        default:
          rc = sqlite3_bind_null(statement_, parameter);
      }
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void IndexTerms::releaseValues() {
  // The test of values_ comes first because index_ may be unset when prepare was not run. Nulling
  // the slots makes a repeated call harmless.
  for (int i = 0; values_ != nullptr && i < index_->nColumn; i++) {
    sqlite3_value_free(values_[i]);
    values_[i] = nullptr;
  }
}

int IndexTerms::evaluate(const uint8_t* row, uint32_t rowLength, const VaskmereParsedRecord& parsed, int64_t intKey) {
  // Pointers handed out by value() for the previous row become invalid here.
  releaseValues();
  included_ = true;
  int rc = bindRow(row, rowLength, parsed, intKey);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
      rc = SQLITE_OK;
    } else {
      // The SELECT reads no stored table and should yield one row, so finishing without a row
      // counts as an error.
      rc = rc == SQLITE_DONE ? SQLITE_ERROR : sqlite3_errcode(private_);
    }
  }
  for (int i = 0; rc == SQLITE_OK && i < index_->nColumn; i++) {
    if (resultOfColumn_[i] < 0) continue;
    // The statement's own column values end with the reset below, hence the copies.
    values_[i] = sqlite3_value_dup(sqlite3_column_value(statement_, resultOfColumn_[i]));
    if (values_[i] == nullptr) {
      rc = SQLITE_NOMEM;
      break;
    }
    // Affinity codes above BLOB are the ones that convert: a virtual INTEGER column whose
    // expression gives the text '12' is indexed as the integer 12.
    if (affinities_[i] > SQLITE_AFF_BLOB) sqlite3ValueApplyAffinity(values_[i], static_cast<u8>(affinities_[i]), SQLITE_UTF8);
  }
  if (rc == SQLITE_OK && predicateColumn_ >= 0) included_ = sqlite3_column_int(statement_, predicateColumn_) != 0;
  // Done after failures as well, so the statement is ready for the next row and keeps no pointers
  // into this one.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  return rc;
}

// Null for a column that is not computed. The object keeps ownership, and the argument must be
// below the index's nColumn.
sqlite3_value* IndexTerms::value(int indexColumn) const { return values_[indexColumn]; }

// The values of an index that a row's record does not hold: expression terms, VIRTUAL generated
// columns and a partial index's WHERE condition. They are computed for each row in a private
// in-memory database (vc/private_schema.h), so nothing of the user's database is reachable from
// them, by one statement prepared once per index and bound again for every row:
//   SELECT <term>, ..., CASE WHEN (<where>) THEN 1 ELSE 0 END
//     FROM (SELECT "<stored column>", ..., (<generated expression>) AS "<virtual column>", ...
//             FROM (SELECT ?1 AS "<column 1>", ?2 AS "<column 2>", ...))
// Expression terms and generated expressions are rendered from the parsed expression
// (index_expr_sql.h); the WHERE condition is the text after the top-level WHERE of the index's
// CREATE INDEX statement.
#pragma once

#include <cstdint>

#include "btree/btree_ops.h"

struct VaskmereParsedRecord;

class IndexTerms {
 public:
  IndexTerms() = default;
  IndexTerms(const IndexTerms&) = delete;
  IndexTerms& operator=(const IndexTerms&) = delete;
  ~IndexTerms();

  // Whether the index has anything that needs evaluating.
  static bool needed(const Table* table, const Index* index);

  // Prepares the statement in a new private database; `db` is the user's connection, read for the
  // index's CREATE text. SQLITE_ERROR for a term that cannot be rendered, the private database's
  // error of preparing the statement, SQLITE_NOMEM.
  int prepare(sqlite3* db, Table* table, Index* index);

  // Evaluates the terms for one row. The values stay valid until the next evaluate or reset.
  int evaluate(const uint8_t* row, uint32_t rowLength, const VaskmereParsedRecord& parsed, int64_t intKey);
  // The value of index column i (an expression or a virtual column), with the index's affinity
  // applied.
  sqlite3_value* value(int indexColumn) const;
  // Whether the row belongs in the index (always for a full index).
  bool included() const { return included_; }

 private:
  int bindRow(const uint8_t* row, uint32_t rowLength, const VaskmereParsedRecord& parsed, int64_t intKey);
  void releaseValues();

  sqlite3* private_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  Table* table_ = nullptr;
  Index* index_ = nullptr;
  int* resultOfColumn_ = nullptr;  // per index column: result column, or -1
  char* affinities_ = nullptr;     // per index column
  sqlite3_value** values_ = nullptr;  // per index column, owned copies
  int predicateColumn_ = -1;
  bool included_ = true;
};

// Cells of one table compared between two versions whose columns may differ: each version's columns
// read from the CREATE text its catalog stores, columns matched by exact name, and the cells of a
// modified row counted field by field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chunkstore/hashing/prolly_hash.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"
#include "vc/column_info.h"

// One version's definition: its CREATE text ("" when the catalog stores none) and its columns.
struct VersionColumns {
  char* createSql = nullptr;
  VaskmereColInfo info = kEmptyColInfo;

  VersionColumns() = default;
  ~VersionColumns();
  VersionColumns(const VersionColumns&) = delete;
  VersionColumns& operator=(const VersionColumns&) = delete;
};

// Reads the table's CREATE text from the catalog and its columns from a private database. A table
// without a stored text has no columns. The errors of the loads.
int versionColumnsLoad(sqlite3* db, const ProllyHash& catalog, const char* table, VersionColumns* columns);

// The columns of every definition a table object has met, each learnt once: the CREATE text is
// still read from each catalog, but a text met before (for a table of the same name) is not run
// in a private database again. Lives as long as its owner; the columns it hands out too.
class LearntColumns {
 public:
  LearntColumns() = default;
  LearntColumns(const LearntColumns&) = delete;
  LearntColumns& operator=(const LearntColumns&) = delete;

  // The table's columns in the catalog, as versionColumnsLoad reads them, with its errors.
  int load(sqlite3* db, const ProllyHash& catalog, const char* table, const VersionColumns** columns);

 private:
  struct Definition {
    std::string table;
    VersionColumns columns;
  };
  std::vector<std::unique_ptr<Definition>> definitions_;
};

// The cells of a modified row: `changed` decides whether the row counts as modified (a cell whose
// value differs, a new column with a value, a dropped column that had one); `counted` is what the
// row adds to the modified cells (every differing cell and every new column).
struct CellCount {
  int64_t changed;
  int64_t counted;
};

// The two versions' columns matched by name, with the buffers for parsing their records.
class CellComparison {
 public:
  CellComparison() = default;
  ~CellComparison();
  CellComparison(const CellComparison&) = delete;
  CellComparison& operator=(const CellComparison&) = delete;

  // SQLITE_OK or SQLITE_NOMEM.
  int build(const VaskmereColInfo& from, const VaskmereColInfo& to);
  // Counts the cells of the row; records that do not parse count as having no fields.
  CellCount count(const uint8_t* oldRecord, int32_t oldLength, const uint8_t* newRecord, int32_t newLength);

 private:
  const VaskmereColInfo* from_ = nullptr;
  const VaskmereColInfo* to_ = nullptr;
  int32_t* fromOfTo_ = nullptr;   // per to-side column: the same-named from-side column, or -1
  uint8_t* fromMatched_ = nullptr;  // per from-side column: whether a to-side column has its name
  VaskmereParsedRecord* parsed_ = nullptr;  // two
};

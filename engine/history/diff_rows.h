// The rows of a vask_diff_<table> scan: the changes of each pair's two trees in key order, with
// each side's own columns, records rebuilt from keys where a row lives wholly in its key, and
// changes that only reflect a new column layout left out.
#pragma once

#include <cstdint>

#include "history/diff_pairs.h"
#include "prolly/tree_diff.h"
#include "record/record_parse_strict.h"
#include "vc/column_info.h"
#include "vc/side_columns.h"
#include "vc/system_table.h"

struct DiffRows {
  ProllyDiffIter iter{};
  bool iterOpen = false;
  int32_t nextPair = 0;
  int32_t pair = -1;  // the pair the current change belongs to
  const VaskmereSideCols* fromCols = nullptr;  // each side's columns (table_versions.h), or null
  const VaskmereSideCols* toCols = nullptr;
  // The current change; the records belong to the iterator or, when rebuilt, to these rows.
  uint8_t kind = 0;
  bool intKey = false;
  int64_t key = 0;
  const uint8_t* oldRecord = nullptr;
  int32_t oldLength = 0;
  const uint8_t* newRecord = nullptr;
  int32_t newLength = 0;
  uint8_t* rebuiltOld = nullptr;
  uint8_t* rebuiltNew = nullptr;
  VaskmereParsedRecord* parsed = nullptr;  // two, for the layout comparison, allocated on first use
};

// Moves to the next change of the pairs; *onRow false when they are used up. The iterator's and
// the column loaders' errors stop the scan.
int diffRowsNext(DiffRows* rows, VaskmerePerTableVtab* table, const DiffPairs& pairs, bool* onRow);

// Closes the iterator and frees the change; the rows start over.
void diffRowsClear(DiffRows* rows);

// Everything, the buffers kept for the layout comparison too.
void diffRowsFree(DiffRows* rows);

// The declared column's value on one side of the current change: NULL where that side has no row
// or its version lacks the column; the INTEGER PRIMARY KEY from the key.
void diffRowsResult(sqlite3_context* context, const DiffRows& rows, const VaskmereColInfo& declared, bool toSide,
                    int column);

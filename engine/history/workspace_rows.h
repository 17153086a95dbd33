// The rows a vask_workspace_<table> scan lists: the staged changes (head to staged catalog), then
// the unstaged ones (staged catalog to working set), read from the tree diffs one at a time. Rows
// are kept in row sets that outlive the scan's cursor, because the SQL engine may close it before it
// hands the selected rows to the table's writes, which find them by serial.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "prolly/tree_diff.h"
#include "sqlite3.h"
#include "vc/side_columns.h"
#include "vc/system_table.h"

struct WorkspaceRow {
  int64_t id;      // position among all changes of the scan, from 1
  int64_t serial;  // unique among every row of the table object
  bool staged;
  uint8_t kind;  // prolly::kDiffAdded, kDiffDeleted or kDiffModified
  bool intKey;
  int64_t key;
  uint8_t* keyBytes;  // tables keyed by bytes
  int32_t keyLength;
  // The stored values before and after the change, as the trees hold them (a row that lives wholly
  // in its key stores an empty value), and the records they stand for.
  uint8_t* oldValue;
  int32_t oldValueLength;
  uint8_t* newValue;
  int32_t newValueLength;
  uint8_t* oldRecord;  // rebuilt from the key, or null: the old value is the record
  int32_t oldRecordLength;
  uint8_t* newRecord;
  int32_t newRecordLength;
  // The schema hashes of the table's versions on the two sides, which a write checks: a record is
  // written only into a version of the same definition.
  ProllyHash oldSchema;
  ProllyHash newSchema;
};

// The record on one side of a row: rebuilt or stored; null where that side has no row.
const uint8_t* workspaceRowRecord(const WorkspaceRow& row, bool newSide, int32_t* length);

struct WorkspaceRowSet {
  uint32_t references;  // the table object's list and the cursor that fills it
  SqliteArray<WorkspaceRow> rows;
  WorkspaceRowSet* next;
};

// What a workspace table object keeps: its row sets, newest first, and the serial counter.
struct WorkspaceState {
  WorkspaceRowSet* sets;
  int64_t serial;
};

// The state of a table object, made on first use; null when out of memory.
WorkspaceState* workspaceStateOf(VaskmerePerTableVtab* table);

// Drops one reference; a set without any is freed with its rows.
void workspaceRowSetRelease(WorkspaceRowSet* set);

// Frees every set of the list that only the list still holds.
void workspaceStatePrune(WorkspaceState* state);

// A new set at the head of the list, held by the list and the caller; null when out of memory.
WorkspaceRowSet* workspaceStateNewSet(WorkspaceState* state);

// The row with the serial, newest set first; null when no set holds it any more.
const WorkspaceRow* workspaceStateFind(const WorkspaceState* state, int64_t serial);

// One side of the comparison: the table's version in one catalog.
struct WorkspaceSide {
  ProllyHash catalog;
  ProllyHash root;
  ProllyHash schema;
  uint8_t flags;
  VaskmereSideCols columns;
};

// The scan's source of rows: the head, staged and working versions and the diff being read.
struct WorkspaceScan {
  WorkspaceSide sides[3];  // head, staged, working
  int phase = 0;           // 0 staged changes, 1 unstaged, 2 done
  int stagedFilter = -1;   // -1 both groups, else the one listed
  int64_t changes = 0;
  ProllyDiffIter iter{};
  bool iterOpen = false;
  bool done = false;
};

// Loads the three versions of the table (without the working one when only staged rows are
// listed). *empty when the scan has no rows: no head commit, or nothing staged for a staged-only
// scan. Errors of the catalog lookups and of the column loaders.
int workspaceScanStart(WorkspaceScan* scan, VaskmerePerTableVtab* table, bool* empty);

// Appends the next listed change to the set; sets scan->done at the end.
int workspaceScanNext(WorkspaceScan* scan, VaskmerePerTableVtab* table, WorkspaceState* state, WorkspaceRowSet* set);

// Closes the diff and frees the side columns.
void workspaceScanClear(WorkspaceScan* scan);

/*
 * Lists the row changes of one table in two phases: from the head commit to the staged catalog,
 * then from staged to the working set. workspaceScanStart loads the sides to compare,
 * workspaceScanNext appends one changed row per call to a row set, and workspaceScanClear resets
 * the scan for reuse. Rows are deep copies, so they outlast the diff iterator. The sets hang on a
 * state kept with the virtual table and are reference counted, which lets workspaceStateFind look
 * up a row by serial while its set is still listed.
 */
#include "history/workspace_rows.h"

#include <cstring>
#include <new>

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "history/catalog_table.h"
#include "vc/clustered_key.h"

namespace {

// The order matters: phase 0 compares side 0 with side 1, and phase 1 compares side 1 with side 2.
constexpr int kHead = 0;
constexpr int kStaged = 1;
constexpr int kWorking = 2;

// Null pointers are fine for sqlite3_free, so this also serves a row that was only partly built.
void freeRow(WorkspaceRow* row) {
  sqlite3_free(row->keyBytes);
  sqlite3_free(row->oldValue);
  sqlite3_free(row->newValue);
  sqlite3_free(row->oldRecord);
  sqlite3_free(row->newRecord);
}

// Gives up the state's one reference to each set; a set that is also held elsewhere lives on until
// that holder releases it. The list head advances first, because the release may free the set
// along with its next pointer.
void freeState(void* kept) {
  auto* state = static_cast<WorkspaceState*>(kept);
  if (state == nullptr) return;
  while (state->sets != nullptr) {
    WorkspaceRowSet* set = state->sets;
    state->sets = set->next;
    workspaceRowSetRelease(set);
  }
  sqlite3_free(state);
}

// A copy of the bytes (one byte at least, so that an empty value still exists).
int copyBytes(const uint8_t* bytes, int32_t length, uint8_t** copy) {
  *copy = static_cast<uint8_t*>(sqlite3_malloc(length > 0 ? length : 1));
  if (*copy == nullptr) return SQLITE_NOMEM;
  if (length > 0) std::memcpy(*copy, bytes, static_cast<size_t>(length));
  return SQLITE_OK;
}

int loadSide(sqlite3* db, VaskmerePerTableVtab* table, const ProllyHash& catalog, WorkspaceSide* side) {
  side->catalog = catalog;
  int rc = prollyHashIsEmpty(&catalog)
               ? SQLITE_NOTFOUND
               : historyTableInCatalog(db, catalog, table->table, &side->root, &side->flags, &side->schema);
  // A catalog without the table is not an error, so a table created or dropped between two
  // versions can still be compared.
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  if (rc == SQLITE_OK) {
    rc = vaskmereSideColsLoad(db, &side->catalog, &side->schema, table->table, &table->columns,
                              prollyHashIsEmpty(&side->root) ? 0 : 1, &side->columns);
  }
  return rc;
}

// A side without the table takes the key kind of one that has it.
void fillKeyKinds(WorkspaceSide* sides) {
  // Zero flags mark a side without the table. If the table exists only in the working set, head
  // finds staged at 0 and takes the working flags, and staged then copies them from head. The diff
  // is opened with the flags of both sides.
  auto take = [](WorkspaceSide& side, const WorkspaceSide& a, const WorkspaceSide& b) {
    if (side.flags == 0) side.flags = a.flags != 0 ? a.flags : b.flags;
  };
  take(sides[kHead], sides[kStaged], sides[kWorking]);
  take(sides[kStaged], sides[kHead], sides[kWorking]);
  take(sides[kWorking], sides[kStaged], sides[kHead]);
}

// The record a stored value stands for when it is empty: rebuilt from the key with the side's own
// columns when it has them, else with the live table's definition.
int rebuild(sqlite3* db, const char* table, const WorkspaceSide& side, const WorkspaceRow& row, uint8_t** record,
            int32_t* length) {
  if (side.columns.loaded) {
    return vaskmereRecordFromClusteredKeyCols(db, &side.columns.columns, row.keyBytes, row.keyLength, record, length);
  }
  return vaskmereRecordFromClusteredKey(db, table, row.keyBytes, row.keyLength, record, length);
}

int makeRow(WorkspaceScan* scan, VaskmerePerTableVtab* table, WorkspaceState* state, const ProllyDiffChange& change,
            WorkspaceRow* row) {
  const bool staged = scan->phase == 0;
  const WorkspaceSide& oldSide = scan->sides[staged ? kHead : kStaged];
  const WorkspaceSide& newSide = scan->sides[staged ? kStaged : kWorking];
  *row = WorkspaceRow{};
  // The id numbers the change within this scan, while the serial keeps rising across all scans
  // sharing the state. Rows are pushed in serial order, which the binary search in
  // workspaceStateFind depends on.
  row->id = scan->changes;
  row->serial = ++state->serial;
  row->staged = staged;
  row->kind = change.kind;
  row->intKey = change.isIntKey != 0;
  row->key = change.intKey;
  row->oldSchema = oldSide.schema;
  row->newSchema = newSide.schema;
  // The key is copied before any rebuild below, since rebuilding a record reads it from the row.
  int rc = row->intKey ? SQLITE_OK : copyBytes(change.pKey, change.nKey, &row->keyBytes);
  row->keyLength = row->intKey ? 0 : change.nKey;
  const bool hasOld = change.kind != prolly::kDiffAdded;
  const bool hasNew = change.kind != prolly::kDiffDeleted;
  if (rc == SQLITE_OK && hasOld) rc = copyBytes(change.pOld, change.nOld, &row->oldValue);
  row->oldValueLength = hasOld ? change.nOld : 0;
  if (rc == SQLITE_OK && hasNew) rc = copyBytes(change.pNew, change.nNew, &row->newValue);
  row->newValueLength = hasNew ? change.nNew : 0;
  sqlite3* db = table->vtab.db;
  // An empty stored value under a non-integer key means the row's columns live in the key, so the
  // record is rebuilt with the columns of the side it came from.
  if (rc == SQLITE_OK && hasOld && change.nOld == 0 && !row->intKey) {
    rc = rebuild(db, table->table, oldSide, *row, &row->oldRecord, &row->oldRecordLength);
  }
  if (rc == SQLITE_OK && hasNew && change.nNew == 0 && !row->intKey) {
    rc = rebuild(db, table->table, newSide, *row, &row->newRecord, &row->newRecordLength);
  }
  // The freed pointers stay in the row, so after an error the caller must neither use nor free it.
  if (rc != SQLITE_OK) freeRow(row);
  return rc;
}

// Opens the diff of the next phase whose two versions differ; done after the last.
int openPhase(WorkspaceScan* scan, sqlite3* db) {
  while (scan->phase < 2) {
    const WorkspaceSide& from = scan->sides[scan->phase == 0 ? kHead : kStaged];
    const WorkspaceSide& to = scan->sides[scan->phase == 0 ? kStaged : kWorking];
    // A staged-only scan stops after its phase (the working set was not read); an unstaged-only
    // one still reads the staged changes, which number the rows.
    if (scan->phase == 1 && scan->stagedFilter == 1) break;
    // Equal roots mean the phase has no changes and is skipped. With nothing staged, head and
    // staged share a root and the scan goes straight to staged against working.
    if (!(from.root == to.root)) {
      ProllyBtree* p = mainProllyBtree(db);
      const int rc = prollyDiffIterOpen(&scan->iter, &p->pStore->chunkStore, &p->pStore->cache, &from.root, &to.root,
                                        from.flags, to.flags);
      if (rc != SQLITE_OK) return rc;
      scan->iterOpen = true;
      return SQLITE_OK;
    }
    ++scan->phase;
  }
  scan->phase = 2;
  scan->done = true;
  return SQLITE_OK;
}

}  // namespace

const uint8_t* workspaceRowRecord(const WorkspaceRow& row, bool newSide, int32_t* length) {
  const uint8_t* rebuilt = newSide ? row.newRecord : row.oldRecord;
  // A rebuilt record wins over the empty stored value it replaces. The row keeps ownership of
  // whichever is returned; a side the change lacks gives null with length 0.
  if (rebuilt != nullptr) {
    *length = newSide ? row.newRecordLength : row.oldRecordLength;
    return rebuilt;
  }
  *length = newSide ? row.newValueLength : row.oldValueLength;
  return newSide ? row.newValue : row.oldValue;
}

WorkspaceState* workspaceStateOf(VaskmerePerTableVtab* table) {
  // Created on first use, with its destructor registered beside it. Null means out of memory.
  if (table->kept == nullptr) {
    auto* state = static_cast<WorkspaceState*>(sqlite3_malloc(sizeof(WorkspaceState)));
    if (state == nullptr) return nullptr;
    *state = WorkspaceState{nullptr, 0};
    table->kept = state;
    table->freeKept = freeState;
  }
  return static_cast<WorkspaceState*>(table->kept);
}

void workspaceRowSetRelease(WorkspaceRowSet* set) {
  // Drops one reference, and only the last one frees the rows. The set was built by placement new
  // in sqlite3_malloc memory, so its destructor is called by hand before the memory is freed.
  if (set == nullptr || --set->references > 0) return;
  for (WorkspaceRow& row : set->rows) freeRow(&row);
  set->~WorkspaceRowSet();
  sqlite3_free(set);
}

void workspaceStatePrune(WorkspaceState* state) {
  WorkspaceRowSet** link = &state->sets;
  while (*link != nullptr) {
    WorkspaceRowSet* set = *link;
    // A count of 1 means only this list still holds the set. With counts 1, 2 and 1, the first and
    // last are unlinked and freed and the middle one stays.
    if (set->references == 1) {
      *link = set->next;
      workspaceRowSetRelease(set);
    } else {
      link = &set->next;
    }
  }
}

WorkspaceRowSet* workspaceStateNewSet(WorkspaceState* state) {
  void* memory = sqlite3_malloc(sizeof(WorkspaceRowSet));
  if (memory == nullptr) return nullptr;
  auto* set = new (memory) WorkspaceRowSet();
  // One reference belongs to the state's list and one to the caller, who must release it once.
  set->references = 2;
  set->next = state->sets;
  state->sets = set;
  return set;
}

const WorkspaceRow* workspaceStateFind(const WorkspaceState* state, int64_t serial) {
  for (const WorkspaceRowSet* set = state != nullptr ? state->sets : nullptr; set != nullptr; set = set->next) {
    int32_t low = 0;
    // Each set is sorted by serial, so it is searched by halving; an empty set starts with high at
    // -1 and is passed over.
    int32_t high = set->rows.size() - 1;
    while (low <= high) {
      const int32_t middle = low + (high - low) / 2;
      const int64_t at = set->rows[middle].serial;
      if (at == serial) return &set->rows[middle];
      if (at < serial) {
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
  }
  return nullptr;
}

int workspaceScanStart(WorkspaceScan* scan, VaskmerePerTableVtab* table, bool* empty) {
  sqlite3* db = table->vtab.db;
  *empty = true;
  ProllyBtree* p = mainProllyBtree(db);
  // A main database that is not versioned, or has no head commit, yields an empty scan and not an
  // error.
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned || prollyHashIsEmpty(&p->session.head)) {
    return SQLITE_OK;
  }
  ProllyHash head{};
  int rc = vaskmereGetHeadCatalogHash(db, &head);
  if (rc != SQLITE_OK) return rc;
  ProllyHash staged = p->session.work.staged;
  if (scan->stagedFilter == 1 && prollyHashIsEmpty(&staged)) return SQLITE_OK;
  // With nothing staged, head stands in for the staged side, so unstaged changes are measured
  // against the last commit.
  if (prollyHashIsEmpty(&staged)) staged = head;
  ProllyHash working{};
  // A staged-only scan does not need the working catalog, so it is neither flushed nor loaded.
  if (scan->stagedFilter != 1) rc = vaskmereFlushCatalogToHash(db, &working);
  if (rc == SQLITE_OK) rc = loadSide(db, table, head, &scan->sides[kHead]);
  if (rc == SQLITE_OK) rc = loadSide(db, table, staged, &scan->sides[kStaged]);
  if (rc == SQLITE_OK && scan->stagedFilter != 1) rc = loadSide(db, table, working, &scan->sides[kWorking]);
  // Sides loaded before the failure keep their columns until workspaceScanClear.
  if (rc != SQLITE_OK) return rc;
  fillKeyKinds(scan->sides);
  *empty = false;
  return SQLITE_OK;
}

int workspaceScanNext(WorkspaceScan* scan, VaskmerePerTableVtab* table, WorkspaceState* state, WorkspaceRowSet* set) {
  sqlite3* db = table->vtab.db;
  while (!scan->done) {
    if (!scan->iterOpen) {
      const int rc = openPhase(scan, db);
      // SQLITE_OK is returned both for an added row and at the end; scan->done tells them apart.
      if (rc != SQLITE_OK || scan->done) return rc;
    }
    ProllyDiffChange* change = nullptr;
    const int step = prollyDiffIterStep(&scan->iter, &change);
    if (step == SQLITE_DONE) {
      prollyDiffIterClose(&scan->iter);
      scan->iterOpen = false;
      ++scan->phase;
      continue;
    }
    if (step != SQLITE_ROW) return step;
    // Counted before the filter, so an id does not depend on it. After three staged changes, the
    // first unstaged one has id 4 even when only unstaged rows are wanted.
    ++scan->changes;
    if (scan->stagedFilter >= 0 && scan->stagedFilter != (scan->phase == 0 ? 1 : 0)) continue;
    WorkspaceRow row{};
    int rc = makeRow(scan, table, state, *change, &row);
    // A successful push hands the row's buffers to the set; after a failed one they are still
    // owned here and must be freed.
    if (rc == SQLITE_OK && (rc = set->rows.push(row)) != SQLITE_OK) freeRow(&row);
    return rc;
  }
  return SQLITE_OK;
}

void workspaceScanClear(WorkspaceScan* scan) {
  if (scan->iterOpen) prollyDiffIterClose(&scan->iter);
  scan->iterOpen = false;
  for (WorkspaceSide& side : scan->sides) {
    // The loaded columns are cleared before the side is overwritten, which would otherwise lose
    // them.
    vaskmereSideColsClear(&side.columns);
    side = WorkspaceSide{};
  }
  scan->phase = 0;
  // -1 selects both staged and unstaged rows, so a filter has to be set after this call and before
  // the scan starts.
  scan->stagedFilter = -1;
  scan->changes = 0;
  scan->done = false;
}

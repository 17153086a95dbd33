/*
 * Turns the changes theirs made to a table into edits on ours' tree and applies them.
 * mergeTableRows runs the three-way diff, and rowMergeCallback sorts each change by its kind into
 * a table edit with matching index deltas, a cell merge, or a conflict row. The results gather in
 * one RowMergeState; the trees are flushed after the diff has completed, the table first and then
 * the indexes. canFastMerge stands apart and decides from the connection's schema alone.
 */
#include "merge/row_merge.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "merge/cell_merge.h"
#include "prolly/mutate.h"
#include "prolly/three_way_diff.h"

namespace {

constexpr int32_t kFirstConflictCapacity = 16;
// Capacities double from 16, so the largest one reached is 16777216: the next step, 33554432, is
// over this limit, and recordConflict then returns SQLITE_NOMEM.
constexpr int32_t kMaxConflictCapacity = 29826161;

// Shared by the callbacks of one diff. The maps and the policy are borrowed; the conflict array
// belongs to the state until mergeTableRows hands it out or frees it, and conflictCount never
// exceeds conflictCapacity.
struct RowMergeState {
  ProllyMutMap* table;
  MergeIdxInfo* indexes;
  int32_t indexCount;
  const MergeRowPolicy* policy;
  ConflictRow* conflicts;
  int32_t conflictCount;
  int32_t conflictCapacity;
};

bool present(const uint8_t* record, int32_t length) { return record != nullptr && length > 0; }

// An insert passes null and 0 as the old row, a delete as the new one. The first failure ends the
// loop, with deltas already pending for the earlier indexes.
int indexDelta(RowMergeState* state, const ProllyThreeWayChange* change, const uint8_t* oldRow, int32_t oldLength,
               const uint8_t* newRow, int32_t newLength) {
  for (int32_t i = 0; i < state->indexCount; i++) {
    MergeIdxInfo& index = state->indexes[i];
    const int rc =
        vaskmereIndexMutMapRowDelta(index.entries, &index.pending, change->intKey, oldRow, oldLength, newRow, newLength);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int putRow(RowMergeState* state, const ProllyThreeWayChange* change, const uint8_t* row, int32_t length) {
  return prollyMutMapInsert(state->table, change->pKey, change->nKey, change->intKey, row, length);
}

uint8_t* copyBytes(const uint8_t* bytes, int32_t length, bool* failed) {
  // An absent record gives null without setting failed, so the caller can tell it from a failed
  // allocation.
  if (!present(bytes, length)) return nullptr;
  auto* copy = static_cast<uint8_t*>(sqlite3_malloc(length));
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy, bytes, static_cast<size_t>(length));
  return copy;
}

int recordConflict(RowMergeState* state, const ProllyThreeWayChange* change) {
  if (state->conflictCount == state->conflictCapacity) {
    const int64_t grown = state->conflictCapacity == 0 ? kFirstConflictCapacity : int64_t{state->conflictCapacity} * 2;
    if (grown > kMaxConflictCapacity) return SQLITE_NOMEM;
    auto* bigger = static_cast<ConflictRow*>(
        sqlite3_realloc64(state->conflicts, sizeof(ConflictRow) * static_cast<uint64_t>(grown)));
    // A failed realloc leaves the old array valid and still in the state, so mergeTableRows can
    // free the rows gathered so far.
    if (bigger == nullptr) return SQLITE_NOMEM;
    state->conflicts = bigger;
    state->conflictCapacity = static_cast<int32_t>(grown);
  }
  bool failed = false;
  ConflictRow row{};
  row.intKey = change->intKey;
  row.key = copyBytes(change->pKey, change->nKey, &failed);
  row.keyLength = row.key != nullptr ? change->nKey : 0;
  row.base = copyBytes(change->pBase, change->nBase, &failed);
  row.baseLength = row.base != nullptr ? change->nBase : 0;
  row.ours = copyBytes(change->pOurs, change->nOurs, &failed);
  row.oursLength = row.ours != nullptr ? change->nOurs : 0;
  row.theirs = copyBytes(change->pTheirs, change->nTheirs, &failed);
  row.theirsLength = row.theirs != nullptr ? change->nTheirs : 0;
  // One test serves the four copies: row starts zeroed, so the copies that were made are freed and
  // the other pointers are null.
  if (failed) {
    vaskmereConflictRowFree(&row);
    return SQLITE_NOMEM;
  }
  state->conflicts[state->conflictCount++] = row;
  return SQLITE_OK;
}

bool baseNamedIn(const ProllyThreeWayChange* change, const char** names, int32_t count) {
  return catalogRowNamedInList(names, count, change->pBase, change->nBase) != 0;
}

int mergeBothChanged(RowMergeState* state, const ProllyThreeWayChange* change) {
  if (present(change->pBase, change->nBase) && present(change->pOurs, change->nOurs) &&
      present(change->pTheirs, change->nTheirs)) {
    uint8_t* merged = nullptr;
    int32_t mergedLength = 0;
    int rc = tryCellMerge(change->pBase, change->nBase, change->pOurs, change->nOurs, change->pTheirs, change->nTheirs,
                          &merged, &mergedLength);
    if (rc != SQLITE_OK) return rc;
    // SQLITE_OK without a merged record means the cells were not combined; the change then goes on
    // to the policy test and, failing that, becomes a conflict.
    if (merged != nullptr) {
      rc = putRow(state, change, merged, mergedLength);
      // The index trees being edited are ours', so the old row of the delta is ours' and not the
      // base.
      if (rc == SQLITE_OK) rc = indexDelta(state, change, change->pOurs, change->nOurs, merged, mergedLength);
      sqlite3_free(merged);
      return rc;
    }
  }
  // A name renamed on both sides gets no edit, so ours' row stays and no conflict is recorded.
  if (state->policy != nullptr && baseNamedIn(change, state->policy->dualRename, state->policy->dualRenameCount)) {
    return SQLITE_OK;
  }
  return recordConflict(state, change);
}

// For a listed name the row that still exists wins over the deletion: ours' when present,
// otherwise theirs'. Any other name becomes a conflict.
int mergeModifyDelete(RowMergeState* state, const ProllyThreeWayChange* change) {
  if (state->policy != nullptr &&
      baseNamedIn(change, state->policy->renameOverDrop, state->policy->renameOverDropCount)) {
    if (present(change->pOurs, change->nOurs)) return putRow(state, change, change->pOurs, change->nOurs);
    return putRow(state, change, change->pTheirs, change->nTheirs);
  }
  return recordConflict(state, change);
}

int rowMergeCallback(void* context, const ProllyThreeWayChange* change) {
  auto* state = static_cast<RowMergeState*>(context);
  int rc = SQLITE_OK;
  switch (change->kind) {
    case prolly::kThreeWayTheirsAdded:
      rc = putRow(state, change, change->pTheirs, change->nTheirs);
      if (rc == SQLITE_OK && present(change->pTheirs, change->nTheirs)) {
        rc = indexDelta(state, change, nullptr, 0, change->pTheirs, change->nTheirs);
      }
      return rc;
    case prolly::kThreeWayTheirsDeleted:
      rc = prollyMutMapDelete(state->table, change->pKey, change->nKey, change->intKey);
      if (rc == SQLITE_OK && present(change->pBase, change->nBase)) {
        rc = indexDelta(state, change, change->pBase, change->nBase, nullptr, 0);
      }
      return rc;
    case prolly::kThreeWayTheirsModified:
      rc = putRow(state, change, change->pTheirs, change->nTheirs);
      // Ours still holds the base row here, so the base is the old side of the index delta.
      if (rc == SQLITE_OK) rc = indexDelta(state, change, change->pBase, change->nBase, change->pTheirs, change->nTheirs);
      return rc;
    case prolly::kThreeWayDifferentChange:
      return mergeBothChanged(state, change);
    case prolly::kThreeWayModifyDelete:
      return mergeModifyDelete(state, change);
    default:
      return SQLITE_OK;  // ours already holds the result
  }
}

int flush(ProllyStore* store, const ProllyHash& root, uint8_t flags, ProllyMutMap* edits, ProllyHash* out) {
  if (edits->nEntry == 0) {
    *out = root;
    return SQLITE_OK;
  }
  ProllyMutator mutator{};
  mutator.store = &store->chunkStore;
  mutator.cache = &store->cache;
  mutator.root = root;
  mutator.edits = edits;
  mutator.keyFlags = flags;
  const int rc = prollyMutateFlush(&mutator);
  if (rc == SQLITE_OK) *out = mutator.newRoot;
  return rc;
}

bool hasAction(const FKey* key) { return key->aAction[0] != OE_None || key->aAction[1] != OE_None; }

}  // namespace

int canFastMerge(sqlite3* db, const char* tableName, int allowed) {
  if (!allowed || db == nullptr || tableName == nullptr) return 0;
  Table* table = sqlite3FindTable(db, tableName, nullptr);
  // IsOrdinaryTable must come before the read of u.tab below, since views and virtual tables use
  // other members of that union.
  if (table == nullptr || !IsOrdinaryTable(table) || table->pIndex != nullptr || table->pCheck != nullptr) return 0;
  for (int i = 0; i < table->nCol; i++) {
    const Column& column = table->aCol[i];
    if (column.notNull != OE_None && (column.colFlags & COLFLAG_PRIMKEY) == 0) return 0;
  }
  for (const FKey* key = table->u.tab.pFKey; key != nullptr; key = key->pNextFrom) {
    if (hasAction(key)) return 0;
  }
  // sqlite3FkReferences gives the keys of child tables that name this table as their parent; the
  // loop above covers the table's own keys.
  for (const FKey* key = sqlite3FkReferences(table); key != nullptr; key = key->pNextTo) {
    if (hasAction(key)) return 0;
  }
  return 1;
}

int mergeTableRows(sqlite3* db, const ProllyHash& ancestorRoot, const ProllyHash& oursRoot,
                   const ProllyHash& theirsRoot, uint8_t oursFlags, uint8_t ancestorFlags, uint8_t theirsFlags,
                   ProllyHash* mergedRoot, int32_t* conflictCount, ConflictRow** conflicts, MergeIdxInfo* indexes,
                   int32_t indexCount, const MergeRowPolicy* policy) {
  *conflictCount = 0;
  *conflicts = nullptr;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  ProllyStore* store = p->pStore;
  const uint8_t oursKind = oursFlags & prolly::kTableIntKey;
  // Only the key-kind bit is compared, so other flag bits may differ. An empty ancestor has no
  // keys to disagree, so its flags are ignored.
  if ((theirsFlags & prolly::kTableIntKey) != oursKind ||
      (!prollyHashIsEmpty(&ancestorRoot) && (ancestorFlags & prolly::kTableIntKey) != oursKind)) {
    return SQLITE_ERROR;
  }
  ProllyMutMap table;
  prollyMutMapInit(&table, oursKind, 0);
  // From here on there is a single way out, so the maps initialised here are freed at the end
  // whatever the diff or a flush returns.
  for (int32_t i = 0; i < indexCount; i++) prollyMutMapInit(&indexes[i].pending, 0, 0);
  RowMergeState state{&table, indexes, indexCount, policy, nullptr, 0, 0};
  // The edits go onto ours: a key only ours changed needs none, nor do ours' leaves around it.
  int rc = prollyThreeWayDiffIntoOurs(&store->chunkStore, &store->cache, &ancestorRoot, &oursRoot, &theirsRoot,
                                      ancestorFlags, oursFlags, theirsFlags, rowMergeCallback, &state);
  if (rc != SQLITE_OK) {
    // Rows gathered before the failure are dropped, and the caller's outputs keep the null and 0
    // set at the start.
    freeConflictRows(state.conflicts, state.conflictCount);
  } else {
    *conflicts = state.conflicts;
    *conflictCount = state.conflictCount;
    rc = flush(store, oursRoot, oursFlags, &table, mergedRoot);
    for (int32_t i = 0; rc == SQLITE_OK && i < indexCount; i++) {
      rc = flush(store, indexes[i].root, prolly::kTableBlobKey, &indexes[i].pending, &indexes[i].mergedRoot);
    }
  }
  prollyMutMapFree(&table);
  for (int32_t i = 0; i < indexCount; i++) prollyMutMapFree(&indexes[i].pending);
  return rc;
}

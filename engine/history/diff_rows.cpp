/*
 * Walks the changes between two versions of a table, one pair of versions after another, and hands
 * them out one row at a time. diffRowsNext opens an iterator over the two trees of the next pair,
 * steps it to a change worth showing and moves on to the following pair when the iterator is done.
 * DiffRows holds all the state between calls: the iterator, the position among the pairs, both
 * sides' columns and the current change. diffRowsResult reads that change, so it belongs after a
 * diffRowsNext that set onRow and before the next one.
 */
#include "history/diff_rows.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "history/table_versions.h"
#include "vc/clustered_key.h"
#include "vc/record_fields.h"

namespace {

// Only the rebuilt buffers are freed here, since the other records belong to the iterator. The
// views are cleared too, because they may point into the buffers just freed.
void freeChange(DiffRows* rows) {
  sqlite3_free(rows->rebuiltOld);
  sqlite3_free(rows->rebuiltNew);
  rows->rebuiltOld = rows->rebuiltNew = nullptr;
  rows->oldRecord = rows->newRecord = nullptr;
  rows->oldLength = rows->newLength = 0;
  rows->kind = 0;
}

void closeIter(DiffRows* rows) {
  if (rows->iterOpen) prollyDiffIterClose(&rows->iter);
  rows->iterOpen = false;
}

// A column's field in a parsed record, NULL beyond its end.
VaskmereField fieldOf(const uint8_t* record, int32_t length, const VaskmereParsedRecord& parsed,
                      const VaskmereColInfo& columns, int column) {
  const int32_t field = columns.fields[column];
  // A negative position or one past the record's last field yields serial type 0, which is NULL in
  // the SQLite record format.
  if (field < 0 || field >= parsed.nField) return VaskmereField{0, record, length, 0};
  return VaskmereField{parsed.aSerialType[field], record, length, parsed.aOffset[field]};
}

int sameNamed(const VaskmereColInfo& columns, const char* name) {
  for (int32_t i = 0; i < columns.count; ++i) {
    if (std::strcmp(columns.names[i], name) == 0) return i;
  }
  return -1;
}

// Whether a modified row differs only by the layout of its record: every column, matched by name
// across the two versions' columns (missing on one side: NULL), holds equal values.
// The columns a side's records are read with: its own, or for the live table's version the
// declared ones, which are the live table's.
const VaskmereColInfo* ownColumns(const VaskmereSideCols* side, const VaskmereColInfo& declared) {
  if (side == nullptr) return nullptr;
  if (side->loaded) return &side->columns;
  return side->live ? &declared : nullptr;
}

// With columns (a, b) holding (1, 2) before and (a, b, c) holding (1, 2, NULL) after, the first
// loop matches a and b, the second finds c NULL, and same becomes true. Had c been 5, the row
// would count as modified.
int onlyLayoutChanged(DiffRows* rows, const VaskmereColInfo& from, const VaskmereColInfo& to, bool* same) {
  *same = false;
  if (rows->parsed == nullptr) {
    rows->parsed = static_cast<VaskmereParsedRecord*>(sqlite3_malloc64(2 * sizeof(VaskmereParsedRecord)));
    if (rows->parsed == nullptr) return SQLITE_NOMEM;
  }
  VaskmereParsedRecord& oldParsed = rows->parsed[0];
  VaskmereParsedRecord& newParsed = rows->parsed[1];
  // A record that cannot be parsed leaves same false with no error, so the row is shown instead of
  // hidden.
  if (vaskmereParseRecordStrict(rows->oldRecord, rows->oldLength, &oldParsed) != SQLITE_OK ||
      vaskmereParseRecordStrict(rows->newRecord, rows->newLength, &newParsed) != SQLITE_OK) {
    return SQLITE_OK;
  }
  const VaskmereField null{0, nullptr, 0, 0};
  for (int32_t i = 0; i < from.count; ++i) {
    const int j = sameNamed(to, from.names[i]);
    const VaskmereField a = fieldOf(rows->oldRecord, rows->oldLength, oldParsed, from, i);
    const VaskmereField b = j >= 0 ? fieldOf(rows->newRecord, rows->newLength, newParsed, to, j) : null;
    if (!vaskmereFieldValuesEqual(a, b)) return SQLITE_OK;
  }
  for (int32_t j = 0; j < to.count; ++j) {
    if (sameNamed(from, to.names[j]) >= 0) continue;
    if (!vaskmereFieldValuesEqual(fieldOf(rows->newRecord, rows->newLength, newParsed, to, j), null)) {
      return SQLITE_OK;
    }
  }
  *same = true;
  return SQLITE_OK;
}

// Opens the iterator over the next pair and finds both sides' columns; *opened false when no pair
// is left.
int openNextPair(DiffRows* rows, VaskmerePerTableVtab* table, const DiffPairs& pairs, bool* opened) {
  *opened = false;
  if (rows->nextPair >= pairs.size()) return SQLITE_OK;
  rows->pair = rows->nextPair++;
  const DiffPair& pair = pairs[rows->pair];
  ProllyBtree* p = mainProllyBtree(table->vtab.db);
  int rc = prollyDiffIterOpen(&rows->iter, &p->pStore->chunkStore, &p->pStore->cache, &pair.from.root,
                              &pair.to.root, pair.from.flags, pair.to.flags);
  // Set before the result is checked, so that an iterator whose open failed is closed as well by
  // diffRowsClear.
  rows->iterOpen = true;
  if (rc == SQLITE_OK) {
    rc = tableVersionColumns(table, pair.from.catalog, pair.from.schema, !prollyHashIsEmpty(&pair.from.root),
                             &rows->fromCols);
  }
  if (rc == SQLITE_OK) {
    rc = tableVersionColumns(table, pair.to.catalog, pair.to.schema, !prollyHashIsEmpty(&pair.to.root),
                             &rows->toCols);
  }
  *opened = rc == SQLITE_OK;
  return rc;
}

// A side the change has but whose value is empty: the record rebuilt from the key.
int rebuild(sqlite3* db, const char* table, const VaskmereSideCols* side, const ProllyDiffChange& change,
            uint8_t** record, const uint8_t** view, int32_t* length) {
  // A loaded side brings its own version's columns; otherwise only the table's name is passed on.
  // The new buffer belongs to DiffRows through its rebuilt pointer.
  const int rc = side != nullptr && side->loaded
                     ? vaskmereRecordFromClusteredKeyCols(db, &side->columns, change.pKey, change.nKey, record, length)
                     : vaskmereRecordFromClusteredKey(db, table, change.pKey, change.nKey, record, length);
  *view = *record;
  return rc;
}

}  // namespace

int diffRowsNext(DiffRows* rows, VaskmerePerTableVtab* table, const DiffPairs& pairs, bool* onRow) {
  sqlite3* db = table->vtab.db;
  const VaskmereColInfo& declared = table->columns;
  *onRow = false;
  // The previous change goes first, as rebuilt records would leak once their pointers are
  // overwritten.
  freeChange(rows);
  for (;;) {
    if (!rows->iterOpen) {
      bool opened = false;
      const int rc = openNextPair(rows, table, pairs, &opened);
      if (rc != SQLITE_OK || !opened) return rc;
    }
    ProllyDiffChange* change = nullptr;
    int rc = prollyDiffIterStep(&rows->iter, &change);
    if (rc == SQLITE_DONE) {
      closeIter(rows);
      continue;
    }
    if (rc != SQLITE_ROW) return rc;
    rows->kind = change->kind;
    rows->intKey = change->isIntKey != 0;
    rows->key = change->intKey;
    rows->oldRecord = change->pOld;
    rows->oldLength = change->nOld;
    rows->newRecord = change->pNew;
    rows->newLength = change->nNew;
    const DiffPair& pair = pairs[rows->pair];
    const VaskmereColInfo* fromColumns = ownColumns(rows->fromCols, declared);
    const VaskmereColInfo* toColumns = ownColumns(rows->toCols, declared);
    // The comparison is only worth doing when the schemas differ, as the layout is the same
    // otherwise. Rows with an empty value on either side have no record to parse yet and go on to
    // be rebuilt.
    if (rows->kind == prolly::kDiffModified && fromColumns != nullptr && toColumns != nullptr &&
        pair.from.schema != pair.to.schema && rows->oldLength > 0 && rows->newLength > 0) {
      bool same = false;
      if ((rc = onlyLayoutChanged(rows, *fromColumns, *toColumns, &same)) != SQLITE_OK) return rc;
      if (same) continue;
    }
    const bool hasOld = rows->kind == prolly::kDiffDeleted || rows->kind == prolly::kDiffModified;
    const bool hasNew = rows->kind == prolly::kDiffAdded || rows->kind == prolly::kDiffModified;
    rc = SQLITE_OK;
    // The length alone does not tell a missing row from one stored wholly in its key, so the kind
    // is tested first.
    if (hasOld && rows->oldLength <= 0) {
      rc = rebuild(db, table->table, rows->fromCols, *change, &rows->rebuiltOld, &rows->oldRecord, &rows->oldLength);
    }
    if (rc == SQLITE_OK && hasNew && rows->newLength <= 0) {
      rc = rebuild(db, table->table, rows->toCols, *change, &rows->rebuiltNew, &rows->newRecord, &rows->newLength);
    }
    *onRow = rc == SQLITE_OK;
    return rc;
  }
}

void diffRowsClear(DiffRows* rows) {
  freeChange(rows);
  closeIter(rows);
  rows->nextPair = 0;
  rows->pair = -1;
}

void diffRowsFree(DiffRows* rows) {
  diffRowsClear(rows);
  // The parse buffers outlive a clear, to be used again by the next scan, and are released only
  // here.
  sqlite3_free(rows->parsed);
  rows->parsed = nullptr;
}

void diffRowsResult(sqlite3_context* context, const DiffRows& rows, const VaskmereColInfo& declared, bool toSide,
                    int column) {
  const uint8_t* record = toSide ? rows.newRecord : rows.oldRecord;
  const int32_t length = toSide ? rows.newLength : rows.oldLength;
  // An added row has no from side and a deleted row no to side, whatever the record pointer holds.
  const bool present = toSide ? rows.kind != prolly::kDiffDeleted : rows.kind != prolly::kDiffAdded;
  if (!present || record == nullptr) return sqlite3_result_null(context);
  vaskmereResultSideCol(context, toSide ? rows.toCols : rows.fromCols, &declared, record, length, rows.key,
                        rows.intKey ? 1 : 0, column);
}

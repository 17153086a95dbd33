/*
 * Edits single rows directly in the stored trees, without going through a cursor or an SQL
 * statement. A mutation first secures a write transaction with its savepoint levels, flushes the
 * table's pending edits and reads the old row. It then replaces the table's root and applies the
 * difference between old and new record to each secondary index. The roots in the catalog entries
 * are what all steps share, so the old row must be read before the write, and cursors are
 * invalidated before the root under them changes.
 */
#include "btree/raw_row_edit.h"

#include <cstring>

#include "btree/index_row_delta.h"
#include "prolly/cursor.h"
#include "prolly/mutate.h"
#include "prolly/sort_key.h"

namespace {

// Names are compared byte for byte, so case matters here. Entries without a name are passed over.
TableEntry* entryNamed(ProllyBtree* p, const char* name) {
  for (int32_t i = 0; i < p->catalog.count; i++) {
    TableEntry* entry = &p->catalog.entries[i];
    if (entry->name != nullptr && std::strcmp(entry->name, name) == 0) return entry;
  }
  return nullptr;
}

// The old row of a table without rowid whose stored value is empty: its key gives the record back.
int recordFromKey(sqlite3* db, Table* table, const uint8_t* key, int32_t keyLength, uint8_t** record,
                  int32_t* length) {
  KeyInfo* keyInfo = vaskmereKeyInfoOfIndex(db, sqlite3PrimaryKeyIndex(table));
  if (keyInfo == nullptr) return SQLITE_NOMEM;
  const int rc = recordFromSortKeyAlloc(key, keyLength, keyInfo, record, length);
  // The key description is reference counted, and this reference is given back whether or not the
  // conversion worked.
  sqlite3KeyInfoUnref(keyInfo);
  return rc;
}

}  // namespace

int readRowValue(ProllyStore* store, const TableEntry* entry, const uint8_t* key, int32_t keyLength, int64_t intKey,
                  uint8_t** record, int32_t* length, bool* found) {
  *record = nullptr;
  *length = 0;
  *found = false;
  bool intKeyed = (entry->flags & prolly::kTableIntKey) != 0;
  ProllyCursor cursor;
  prollyCursorInit(&cursor, &store->chunkStore, &store->cache, &entry->root, intKeyed ? 1 : 0, 0);
  // Starts as no match, so a seek that fails before setting it does not pass for a hit.
  int res = 1;
  int rc = intKeyed ? prollyCursorSeekInt(&cursor, intKey, &res) : prollyCursorSeekBlob(&cursor, key, keyLength, &res);
  *found = rc == SQLITE_OK && res == 0 && cursor.state == prolly::kCursorOnEntry;
  if (*found) {
    const uint8_t* value = nullptr;
    int32_t valueLength = 0;
    prollyCursorValue(&cursor, &value, &valueLength);
    // An empty stored value leaves the record null while found is true. Callers tell it from an
    // absent row by found, after checking the return code.
    if (valueLength > 0) {
      *record = static_cast<uint8_t*>(sqlite3_malloc(valueLength));
      if (*record == nullptr) {
        rc = SQLITE_NOMEM;
      } else {
        // The value belongs to the cursor, so it is copied before the cursor is closed.
        std::memcpy(*record, value, static_cast<size_t>(valueLength));
        *length = valueLength;
      }
    }
  }
  prollyCursorClose(&cursor);
  return rc;
}

namespace {

// Writes the one edit into the table's tree.
int writeRow(ProllyStore* store, TableEntry* entry, const uint8_t* key, int32_t keyLength, int64_t intKey,
             const uint8_t* record, int32_t recordLength) {
  bool intKeyed = (entry->flags & prolly::kTableIntKey) != 0;
  ProllyMutMap map;
  prollyMutMapInit(&map, intKeyed ? 1 : 0, 1);
  // A null record means delete, while a non-null record of length 0 inserts the key with an empty
  // value.
  int rc = record != nullptr ? prollyMutMapInsert(&map, key, keyLength, intKey, record, recordLength)
                             : prollyMutMapDelete(&map, key, keyLength, intKey);
  if (rc == SQLITE_OK) {
    ProllyMutator mutator{};
    mutator.store = &store->chunkStore;
    mutator.cache = &store->cache;
    mutator.root = entry->root;
    mutator.edits = &map;
    mutator.keyFlags = entry->flags & (prolly::kTableIntKey | prolly::kTableBlobKey);
    rc = prollyMutateFlush(&mutator);
    // The root moves only after a successful flush; on failure the entry still points at the old
    // tree.
    if (rc == SQLITE_OK) entry->root = mutator.newRoot;
  }
  prollyMutMapFree(&map);
  return rc;
}

}  // namespace

int vaskmereEnsureWriteTxnAndSavepoints(sqlite3* db) {
  if (db == nullptr || db->nDb < 1 || db->aDb[0].pBt == nullptr) return SQLITE_ERROR;
  Btree* handle = db->aDb[0].pBt;
  ProllyBtree* p = prollyBtreeOf(handle);
  int rc;
  // Inside an explicit transaction a read transaction is begun first and then raised to a write
  // transaction below. In autocommit mode the write transaction is begun directly.
  if (p->txnState == prolly::kTxnNone && !db->autoCommit) {
    rc = handle->pOps->BeginTrans(handle, 0, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  if (p->txnState != prolly::kTxnWrite) {
    if (prollyBtreeIsReadOnlyRevision(handle)) return SQLITE_READONLY;
    rc = handle->pOps->BeginTrans(handle, 2, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  // Levels are pushed before anything is written, so that each savepoint open on the connection
  // can undo the edit. With two savepoints and no level yet, two are pushed.
  while (p->savepointCount < db->nSavepoint) {
    rc = pushSavepoint(p, 0);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int vaskmereApplyRawRowMutation(sqlite3* db, const char* tableName, const uint8_t* key, int32_t keyLength,
                                int64_t intKey, const uint8_t* record, int32_t recordLength) {
  if (db == nullptr || tableName == nullptr) return SQLITE_MISUSE;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  int rc = vaskmereEnsureWriteTxnAndSavepoints(db);
  // The edit replaces roots in the catalog, which the undo positions of the pending maps do not
  // cover. The levels therefore need their catalog captured before the first write.
  if (rc == SQLITE_OK) rc = capturePendingStatementLevels(p);
  if (rc != SQLITE_OK) return rc;
  TableEntry* entry = entryNamed(p, tableName);
  if (entry == nullptr) return SQLITE_NOTFOUND;
  ProllyStore* store = p->pStore;
  // Edits still pending would otherwise lie over the tree and could hide the row written into it.
  rc = flushPendingForTable(p, store, entry, 1);
  if (rc != SQLITE_OK) return rc;
  uint32_t tableNumber = entry->tableNumber;

  // The list of indexes comes from the parsed schema, so it has to be loaded before the table is
  // looked up.
  if (!DbHasProperty(db, 0, DB_SchemaLoaded)) {
    char* error = nullptr;
    rc = sqlite3Init(db, &error);
    sqlite3DbFree(db, error);
    if (rc != SQLITE_OK) return rc;
  }
  Table* table = sqlite3FindTable(db, tableName, "main");
  // If the schema has no such table, or the table has no index, the row alone is written.
  bool hasIndexes = table != nullptr && table->pIndex != nullptr;
  uint8_t* oldRecord = nullptr;
  int32_t oldLength = 0;
  // A table without rowid stores no value when its key gives the row back; the index entries of
  // the old and the new row still come from their records.
  uint8_t* newFromKey = nullptr;
  int32_t newFromKeyLength = 0;
  if (hasIndexes) {
    bool found = false;
    // Read before writeRow, as the old index entries can be worked out only from the old record.
    rc = readRowValue(store, entry, key, keyLength, intKey, &oldRecord, &oldLength, &found);
    if (rc == SQLITE_OK && found && oldRecord == nullptr && !HasRowid(table)) {
      rc = recordFromKey(db, table, key, keyLength, &oldRecord, &oldLength);
    }
    if (rc == SQLITE_OK && record != nullptr && recordLength == 0 && !HasRowid(table)) {
      rc = recordFromKey(db, table, key, keyLength, &newFromKey, &newFromKeyLength);
    }
    if (rc != SQLITE_OK) {
      sqlite3_free(oldRecord);
      return rc;
    }
  }
  const uint8_t* newRecord = newFromKey != nullptr ? newFromKey : record;
  const int32_t newLength = newFromKey != nullptr ? newFromKeyLength : recordLength;

  invalidateCursors(store, tableNumber, SQLITE_ABORT);
  rc = writeRow(store, entry, key, keyLength, intKey, record, recordLength);
  // Deleting a key that is not there leaves both records absent, and the indexes then need no
  // change.
  bool rowChanged = (newRecord != nullptr && newLength > 0) || oldRecord != nullptr;
  for (Index* index = hasIndexes ? table->pIndex : nullptr; rc == SQLITE_OK && rowChanged && index != nullptr;
       index = index->pNext) {
    // In a table without rowid the primary key index is the table's own tree, which writeRow has
    // already changed.
    if (IsPrimaryKeyIndex(index) && !HasRowid(table)) continue;
    TableEntry* indexEntry = findTable(p, index->tnum);
    if (indexEntry == nullptr) {
      // Skipping it would leave the index out of step with its table for good.
      sqlite3_log(SQLITE_CORRUPT, "vaskmere: index %s of %s is missing from the catalog", index->zName, tableName);
      rc = SQLITE_CORRUPT;
      break;
    }
    rc = flushPendingForTable(p, store, indexEntry, 1);
    if (rc != SQLITE_OK) break;
    invalidateCursors(store, indexEntry->tableNumber, SQLITE_ABORT);
    // The index root is passed by address, so the catalog entry takes the new tree directly.
    rc = vaskmereIndexApplyRowDelta(db, store, &indexEntry->root, indexEntry->flags, table, index, intKey, oldRecord,
                                    oldLength, newRecord, newLength);
  }
  sqlite3_free(oldRecord);
  sqlite3_free(newFromKey);
  return rc;
}

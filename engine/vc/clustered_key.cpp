/*
 * Turns a clustered key back into a record by describing its key columns to the sort-key decoder.
 * The entry points clear both outputs first and answer input they cannot describe with SQLITE_OK
 * and a null record, so callers must test the record as well as the code.
 */
#include "vc/clustered_key.h"

#include <cstring>

#include "btree/btree_ops.h"
#include "prolly/sort_key.h"

namespace {

// Decodes the key under a description of `keyCount` BINARY fields with these sort orders.
int decodeKey(sqlite3* db, int32_t keyCount, const uint8_t* orders, const uint8_t* key, int32_t keyLength,
              uint8_t** record, int32_t* recordLength) {
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, keyCount, 0);
  if (keyInfo == nullptr) return SQLITE_NOMEM;
  for (int32_t i = 0; i < keyCount; ++i) {
    // The flags must match those the key was built with, or a descending field would be decoded as
    // an ascending one.
    keyInfo->aColl[i] = db->pDfltColl;
    keyInfo->aSortFlags[i] = orders[i];
  }
  const int rc = recordFromSortKeyAlloc(key, keyLength, keyInfo, record, recordLength);
  sqlite3KeyInfoUnref(keyInfo);
  return rc;
}

}  // namespace

int vaskmereRecordFromClusteredKey(sqlite3* db, const char* table, const uint8_t* key, int32_t keyLength,
                                   uint8_t** record, int32_t* recordLength) {
  *record = nullptr;
  *recordLength = 0;
  if (table == nullptr || key == nullptr || keyLength < 1) return SQLITE_OK;
  Table* found = sqlite3FindTable(db, table, "main");
  if (found == nullptr || HasRowid(found)) return SQLITE_OK;
  Index* primaryKey = sqlite3PrimaryKeyIndex(found);
  if (primaryKey == nullptr) return SQLITE_OK;
  // nKeyCol counts just the key columns; the primary-key index of a table without rowid also
  // carries the remaining columns, which are not part of the key.
  return decodeKey(db, primaryKey->nKeyCol, primaryKey->aSortOrder, key, keyLength, record, recordLength);
}

int vaskmereRecordFromClusteredKeyCols(sqlite3* db, const VaskmereColInfo* columns, const uint8_t* key,
                                       int32_t keyLength, uint8_t** record, int32_t* recordLength) {
  *record = nullptr;
  *recordLength = 0;
  if (columns == nullptr || columns->hasRowid || columns->keyCount == 0 || columns->keyOrders == nullptr ||
      key == nullptr || keyLength < 1) {
    return SQLITE_OK;
  }
  return decodeKey(db, columns->keyCount, columns->keyOrders, key, keyLength, record, recordLength);
}

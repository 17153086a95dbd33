/*
 * Loads one revision's table definition by running its CREATE text in a private database and
 * reading back columns and key positions. load must succeed before the accessors mean anything;
 * until then the side counts as absent. For tables stored by their primary key, readKeyShape adds
 * what the row statements need to decode keys.
 */
#include "history/patch_side_schema.h"

#include <cstring>

#include "btree/btree_ops.h"

int PatchSideSchema::load(const VaskmereSchemaEntry& entry, bool keyed) {
  if (entry.sql == nullptr) return SQLITE_NOTFOUND;
  int rc = schema_.createTable(entry.sql);
  if (rc != SQLITE_OK) return rc == SQLITE_NOMEM ? rc : SQLITE_CORRUPT;
  rc = vaskmereGetColumnNames(schema_.db(), entry.name, &columns_);
  if (rc == SQLITE_OK) rc = schema_.primaryKeyPositions(entry.name, &keyPositions_, &keyCount_);
  // Skipped when the private table has no rowid or an INTEGER PRIMARY KEY column stands for it.
  if (rc == SQLITE_OK && keyed && columns_.hasRowid != 0 && columns_.rowidAlias < 0) rc = readKeyShape(entry.name);
  loaded_ = rc == SQLITE_OK;
  return rc;
}

int PatchSideSchema::readKeyShape(const char* table) {
  sqlite3* db = schema_.db();
  // The lookup reads SQLite's internal schema objects, so the connection's mutex is held until the
  // key data is copied.
  sqlite3_mutex_enter(db->mutex);
  const Table* found = sqlite3FindTable(db, table, "main");
  const Index* key = nullptr;
  for (const Index* index = found != nullptr ? found->pIndex : nullptr; index != nullptr; index = index->pNext) {
    if (IsPrimaryKeyIndex(index)) key = index;
  }
  int rc = SQLITE_OK;
  // A table without a primary-key index keeps its column info unchanged and stays addressed by
  // rowid.
  if (key != nullptr) {
    columns_.keyOrders = static_cast<uint8_t*>(sqlite3_malloc64(key->nKeyCol > 0 ? key->nKeyCol : 1));
    if (columns_.keyOrders == nullptr) {
      rc = SQLITE_NOMEM;
    } else {
      std::memcpy(columns_.keyOrders, key->aSortOrder, key->nKeyCol);
      columns_.keyCount = key->nKeyCol;
      columns_.hasRowid = 0;
    }
  }
  sqlite3_mutex_leave(db->mutex);
  return rc;
}

bool PatchSideSchema::hasKeyColumns() const {
  for (int32_t column = 0; column < count(); ++column) {
    if (keyPosition(column) > 0) return true;
  }
  return false;
}

int32_t PatchSideSchema::find(const char* name) const {
  for (int32_t column = 0; column < count(); ++column) {
    if (std::strcmp(columns_.names[column], name) == 0) return column;
  }
  return -1;
}

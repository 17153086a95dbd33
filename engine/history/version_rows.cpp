#include "history/version_rows.h"

#include <cstring>

#include "vc/clustered_key.h"

namespace {

bool onEntry(const ProllyCursor& cursor) { return cursor.state == prolly::kCursorOnEntry; }

// Stands on the first key at or after the lower bound; SQLITE_OK with *found false when there is
// none, or for an equality when the key is not there.
int seekLower(VersionRows* rows, const KeyScan& scan, bool* found) {
  const KeyBounds& bounds = *scan.bounds;
  *found = false;
  if (bounds.lowerExclusive && bounds.lower == INT64_MAX) return SQLITE_OK;
  const int64_t target = bounds.lowerExclusive ? bounds.lower + 1 : bounds.lower;
  int res = 0;
  int rc = prollyCursorSeekInt(&rows->cursor, target, &res);
  if (rc != SQLITE_OK || !onEntry(rows->cursor)) return rc;
  if (scan.equality) {
    *found = res == 0;
    return SQLITE_OK;
  }
  if (res < 0 && (rc = prollyCursorNext(&rows->cursor)) != SQLITE_OK) return rc;
  *found = onEntry(rows->cursor);
  return SQLITE_OK;
}

}  // namespace

int versionRowsOpen(VersionRows* rows, ProllyBtree* p, const ProllyHash& root, uint8_t keyFlags, const KeyScan& scan,
                    bool* onRow) {
  versionRowsRelease(rows);
  *onRow = false;
  prollyCursorInit(&rows->cursor, &p->pStore->chunkStore, &p->pStore->cache, &root, keyFlags, 0);
  rows->intKeys = (keyFlags & prolly::kTableIntKey) != 0;
  const bool bounded = scan.useBounds && rows->intKeys;
  int rc = SQLITE_OK;
  bool found = false;
  if (bounded && scan.bounds->hasLower) {
    rc = seekLower(rows, scan, &found);
  } else {
    int empty = 0;
    rc = prollyCursorFirst(&rows->cursor, &empty);
    found = rc == SQLITE_OK && !empty && onEntry(rows->cursor);
  }
  if (rc == SQLITE_OK && found && bounded && !keyBoundsAdmitsUpper(*scan.bounds, prollyCursorIntKey(&rows->cursor))) {
    found = false;
  }
  if (rc != SQLITE_OK || !found) {
    versionRowsRelease(rows);
    return rc;
  }
  rows->active = true;
  *onRow = true;
  return SQLITE_OK;
}

int versionRowsNext(VersionRows* rows, const KeyScan& scan, bool* onRow) {
  *onRow = false;
  if (!rows->active) return SQLITE_OK;
  const bool bounded = scan.useBounds && rows->intKeys;
  if (bounded && scan.equality && scan.bounds->hasLower) {
    versionRowsRelease(rows);
    return SQLITE_OK;
  }
  const int rc = prollyCursorNext(&rows->cursor);
  if (rc != SQLITE_OK || !onEntry(rows->cursor) ||
      (bounded && !keyBoundsAdmitsUpper(*scan.bounds, prollyCursorIntKey(&rows->cursor)))) {
    versionRowsRelease(rows);
    return rc;
  }
  *onRow = true;
  return SQLITE_OK;
}

int versionRowsTake(VersionRows* rows, sqlite3* db, const char* table) {
  sqlite3_free(rows->record);
  rows->record = nullptr;
  rows->length = 0;
  rows->key = rows->intKeys ? prollyCursorIntKey(&rows->cursor) : 0;
  const uint8_t* value = nullptr;
  int32_t length = 0;
  prollyCursorValue(&rows->cursor, &value, &length);
  if (length > 0) {
    rows->record = static_cast<uint8_t*>(sqlite3_malloc(length));
    if (rows->record == nullptr) return SQLITE_NOMEM;
    std::memcpy(rows->record, value, static_cast<size_t>(length));
    rows->length = length;
    return SQLITE_OK;
  }
  const ProllyNode* leaf = prolly::cursorLeaf(&rows->cursor);
  const int i = rows->cursor.levels[rows->cursor.depth].index;
  const uint8_t* key = prolly::nodeKey(leaf, i);
  const int32_t keyLength = prolly::nodeKeyLength(leaf, i);
  if (rows->side != nullptr && rows->side->loaded) {
    return vaskmereRecordFromClusteredKeyCols(db, &rows->side->columns, key, keyLength, &rows->record, &rows->length);
  }
  return vaskmereRecordFromClusteredKey(db, table, key, keyLength, &rows->record, &rows->length);
}

void versionRowsRelease(VersionRows* rows) {
  prollyCursorClose(&rows->cursor);
  rows->active = false;
}

void versionRowsClear(VersionRows* rows) {
  versionRowsRelease(rows);
  sqlite3_free(rows->record);
  rows->record = nullptr;
  rows->length = 0;
  rows->key = 0;
}


void versionRowsResult(sqlite3_context* context, const VersionRows& rows, const VaskmereColInfo& declared,
                       int column) {
  vaskmereResultSideCol(context, rows.side, &declared, rows.record, rows.length, rows.key, rows.intKeys ? 1 : 0,
                        column);
}

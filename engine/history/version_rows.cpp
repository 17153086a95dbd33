/*
 * Reads the rows of one stored table version through a tree cursor. Opening picks one of three
 * ways in: a list of probe keys, a lower bound, or the first entry; stepping then follows the same
 * conditions, so the same KeyScan must be passed to both. Taking a row points the record into the
 * cursor's leaf or rebuilds it from the key, and detaching turns it into memory the caller owns.
 * When a scan ends or fails to position or step, the cursor is released and later steps report no
 * row.
 */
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
  // No integer lies above INT64_MAX, and adding 1 to it would overflow. Otherwise an exclusive
  // lower bound of 5 becomes an inclusive seek to 6.
  if (bounds.lowerExclusive && bounds.lower == INT64_MAX) return SQLITE_OK;
  const int64_t target = bounds.lowerExclusive ? bounds.lower + 1 : bounds.lower;
  int res = 0;
  int rc = prollyCursorSeekInt(&rows->cursor, target, &res);
  if (rc != SQLITE_OK || !onEntry(rows->cursor)) return rc;
  // An equality needs the exact key, so landing on a neighbour counts as no row.
  if (scan.equality) {
    *found = res == 0;
    return SQLITE_OK;
  }
  // The seek may stop on the entry before the target. With keys 3 and 9 and a target of 6,
  // stopping on 3 gives a negative res, and one step reaches 9.
  if (res < 0 && (rc = prollyCursorNext(&rows->cursor)) != SQLITE_OK) return rc;
  *found = onEntry(rows->cursor);
  return SQLITE_OK;
}

// The returned pointer refers to the cursor's leaf, so it must not be used after the cursor moves
// or closes.
const uint8_t* entryKey(const ProllyCursor& cursor, int32_t* length) {
  const ProllyNode* leaf = prolly::cursorLeaf(&cursor);
  const int i = cursor.levels[cursor.depth].index;
  *length = prolly::nodeKeyLength(leaf, i);
  return prolly::nodeKey(leaf, i);
}

// Whether the entry under the cursor begins with the probe's fields; fields delimit themselves,
// so a key that begins with the bytes holds those fields.
bool onPrefix(const VersionRows& rows, const KeyProbes& probes) {
  if (!onEntry(rows.cursor)) return false;
  int32_t length = 0;
  const uint8_t* key = entryKey(rows.cursor, &length);
  const KeyProbe& probe = probes.prefixes[rows.probe];
  // The length is compared first, so memcmp does not read past a key shorter than the probe.
  return length >= probe.length && std::memcmp(key, probes.prefix(rows.probe), static_cast<size_t>(probe.length)) == 0;
}

// Stands on the first row at the current probe or a later one; *found false after the last.
int seekProbes(VersionRows* rows, const KeyProbes& probes, bool* found) {
  *found = false;
  // The probe index stays at the probe that matched, which is where nextAtProbes resumes.
  for (; rows->probe < probes.count(); ++rows->probe) {
    int res = 0;
    int rc;
    if (probes.intKeys) {
      rc = prollyCursorSeekInt(&rows->cursor, probes.ints[rows->probe], &res);
      if (rc != SQLITE_OK) return rc;
      *found = onEntry(rows->cursor) && res == 0;
    } else {
      const KeyProbe& probe = probes.prefixes[rows->probe];
      rc = prollyCursorSeekBlob(&rows->cursor, probes.prefix(rows->probe), probe.length, &res);
      // As in seekLower, a stop just before the prefix needs one step forward before the entry is
      // compared.
      if (rc == SQLITE_OK && onEntry(rows->cursor) && res < 0) rc = prollyCursorNext(&rows->cursor);
      if (rc != SQLITE_OK) return rc;
      *found = onPrefix(*rows, probes);
    }
    if (*found) return SQLITE_OK;
  }
  return SQLITE_OK;
}

// The next row at the probes: the next entry while it still holds the current prefix, else the
// next probe's first.
int nextAtProbes(VersionRows* rows, const KeyProbes& probes, bool* found) {
  *found = false;
  // An integer probe names at most one row, so only a prefix probe can have further entries to
  // read before the next probe.
  if (!probes.intKeys) {
    const int rc = prollyCursorNext(&rows->cursor);
    if (rc != SQLITE_OK) return rc;
    if ((*found = onPrefix(*rows, probes))) return SQLITE_OK;
  }
  // With integer probes 4, 7 and 9 and stored keys 4 and 9, the step after row 4 tries 7, misses,
  // and stands on 9.
  ++rows->probe;
  return seekProbes(rows, probes, found);
}

// The record may point at the rebuilt buffer, so both are reset together and no pointer to freed
// memory remains.
void dropRecord(VersionRows* rows) {
  sqlite3_free(rows->rebuilt);
  rows->rebuilt = nullptr;
  rows->record = nullptr;
  rows->length = 0;
}

}  // namespace

int versionRowsOpen(VersionRows* rows, ProllyBtree* p, const ProllyHash& root, uint8_t keyFlags, const KeyScan& scan,
                    bool* onRow) {
  versionRowsRelease(rows);
  *onRow = false;
  prollyCursorInit(&rows->cursor, &p->pStore->chunkStore, &p->pStore->cache, &root, keyFlags, 0);
  rows->intKeys = (keyFlags & prolly::kTableIntKey) != 0;
  const bool probing = scan.probes != nullptr && scan.probes->active;
  // Active probes take precedence over the bounds, and bounds apply to integer keys only.
  const bool bounded = !probing && scan.useBounds && rows->intKeys;
  int rc = SQLITE_OK;
  bool found = false;
  if (probing) {
    rows->probe = 0;
    rc = seekProbes(rows, *scan.probes, &found);
  } else if (bounded && scan.bounds->hasLower) {
    rc = seekLower(rows, scan, &found);
  } else {
    int empty = 0;
    rc = prollyCursorFirst(&rows->cursor, &empty);
    found = rc == SQLITE_OK && !empty && onEntry(rows->cursor);
  }
  // The first row at or above the lower bound can already lie beyond the upper one. For the range
  // 5 to 8 over keys 3 and 9, the seek stands on 9, which is rejected here.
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
  if (scan.probes != nullptr && scan.probes->active) {
    const int rc = nextAtProbes(rows, *scan.probes, onRow);
    if (rc != SQLITE_OK || !*onRow) versionRowsRelease(rows);
    return rc;
  }
  const bool bounded = scan.useBounds && rows->intKeys;
  // The single row of an equality was delivered by the open, so the scan ends without moving the
  // cursor.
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
  dropRecord(rows);
  rows->key = rows->intKeys ? prollyCursorIntKey(&rows->cursor) : 0;
  const uint8_t* value = nullptr;
  int32_t length = 0;
  prollyCursorValue(&rows->cursor, &value, &length);
  // A stored value is borrowed from the leaf and rebuilt stays null. Release and detach compare
  // these two pointers to tell a borrowed record from an owned one.
  if (length > 0) {
    rows->record = value;
    rows->length = length;
    return SQLITE_OK;
  }
  int32_t keyLength = 0;
  const uint8_t* key = entryKey(rows->cursor, &keyLength);
  const int rc = rows->side != nullptr && rows->side->loaded
                     ? vaskmereRecordFromClusteredKeyCols(db, &rows->side->columns, key, keyLength, &rows->rebuilt,
                                                          &rows->length)
                     : vaskmereRecordFromClusteredKey(db, table, key, keyLength, &rows->rebuilt, &rows->length);
  rows->record = rows->rebuilt;
  return rc;
}

int versionRowsDetachRecord(VersionRows* rows, uint8_t** record, int32_t* length) {
  *record = rows->rebuilt;
  *length = rows->length;
  // Only a borrowed record needs a copy; a rebuilt one is handed over as it is.
  if (rows->rebuilt == nullptr && rows->record != nullptr) {
    *record = static_cast<uint8_t*>(sqlite3_malloc(rows->length));
    if (*record == nullptr) return SQLITE_NOMEM;
    std::memcpy(*record, rows->record, static_cast<size_t>(rows->length));
  }
  // Ownership has passed to the caller, so the pointer is cleared before dropRecord would free it.
  rows->rebuilt = nullptr;
  dropRecord(rows);
  return SQLITE_OK;
}

void versionRowsRelease(VersionRows* rows) {
  prollyCursorClose(&rows->cursor);
  rows->active = false;
  if (rows->record != rows->rebuilt) {  // it lay in a leaf the cursor no longer holds
    rows->record = nullptr;
    rows->length = 0;
  }
}

void versionRowsClear(VersionRows* rows) {
  versionRowsRelease(rows);
  dropRecord(rows);
  rows->key = 0;
}


void versionRowsResult(sqlite3_context* context, const VersionRows& rows, const VaskmereColInfo& declared,
                       int column) {
  vaskmereResultSideCol(context, rows.side, &declared, rows.record, rows.length, rows.key, rows.intKeys ? 1 : 0,
                        column);
}

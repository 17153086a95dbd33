/*
 * Reads records written under another version of a table's schema and presents them in the
 * declared column order. Loading either finds that the live table already has the wanted schema,
 * or parses the CREATE text from the given catalog and maps columns by name. The result function
 * then uses that map, or falls back to the declared columns when none is loaded. The schema hash
 * kept in the side lets repeated loads for the same schema return at once.
 */
#include "vc/side_columns.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "chunkstore/hashing/blake3_oneshot.h"
#include "objects/schema_text.h"
#include "vc/private_schema.h"
#include "vc/schema_entries.h"

namespace {

// Unlike a plain string comparison, two nulls count as equal here; otherwise letter case is
// ignored.
bool sameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return sqlite3_stricmp(a, b) == 0;
}

// Each declared column gets its position on the side, or -1 if the side lacks it. Declared (a, b,
// c) against side (c, a) gives 1, -1, 0.
int buildMap(const VaskmereColInfo* declared, VaskmereSideCols* side) {
  // At least one element is requested, because sqlite3_malloc64 returns null for zero bytes and
  // that would look like SQLITE_NOMEM.
  side->map = static_cast<int32_t*>(sqlite3_malloc64(sizeof(int32_t) * (declared->count > 0 ? declared->count : 1)));
  if (side->map == nullptr) return SQLITE_NOMEM;
  for (int32_t i = 0; i < declared->count; ++i) {
    side->map[i] = -1;
    for (int32_t j = 0; j < side->columns.count; ++j) {
      if (sameName(declared->names[i], side->columns.names[j])) {
        side->map[i] = j;
        break;
      }
    }
  }
  return SQLITE_OK;
}

// Whether the live table's canonical definition hashes to the schema hash.
bool liveTableHasSchemaHash(sqlite3* db, const char* table, const ProllyHash& schemaHash) {
  char* sql = nullptr;
  if (vaskmereLoadLiveSchemaSql(db, "table", "main", table, nullptr, &sql) != SQLITE_OK || sql == nullptr) return false;
  // The hash is taken over the canonical text, so the live text has to go through the same form
  // before the two can be compared.
  char* canonical = sql[0] != '\0' ? vaskmereCanonicalizeSchemaSql(sql, table) : nullptr;
  sqlite3_free(sql);
  if (canonical == nullptr) return false;
  ProllyHash hash{};
  blake3_hash_oneshot(canonical, std::strlen(canonical), hash.bytes, kProllyHashSize);
  sqlite3_free(canonical);
  return hash == schemaHash;
}

}  // namespace

void vaskmereSideColsClear(VaskmereSideCols* side) {
  vaskmereFreeColInfo(&side->columns);
  sqlite3_free(side->map);
  *side = VaskmereSideCols{};
  // Set after the zeroing above, which would otherwise overwrite it.
  side->columns = kEmptyColInfo;
}

int vaskmereSideColsLoad(sqlite3* db, const ProllyHash* catalog, const ProllyHash* schemaHash, const char* table,
                         const VaskmereColInfo* declared, int required, VaskmereSideCols* side) {
  if ((side->loaded || side->live) && side->schemaHash == *schemaHash) return SQLITE_OK;
  vaskmereSideColsClear(side);
  // The side stays cleared here, so results are read with the declared columns.
  if (mainProllyBtree(db) == nullptr || catalog == nullptr || prollyHashIsEmpty(catalog)) return SQLITE_OK;
  // The live flag records the match without building a map, and the next call with this hash skips
  // the check.
  if (liveTableHasSchemaHash(db, table, *schemaHash)) {
    side->schemaHash = *schemaHash;
    side->live = 1;
    return SQLITE_OK;
  }
  VaskmereSchemaEntry entry{};
  int found = 0;
  int rc = loadSchemaEntryFromCatalog(db, catalog, table, &entry, &found);
  if (rc != SQLITE_OK) return rc;
  if (!found || entry.sql == nullptr) {
    clearSchemaEntry(&entry);
    // The caller decides whether a table missing from the catalog is an error or just leaves the
    // side unloaded.
    return required ? SQLITE_CORRUPT : SQLITE_OK;
  }
  rc = vaskmereColumnsOfCreateText(entry.sql, table, &side->columns);
  clearSchemaEntry(&entry);
  if (rc == SQLITE_OK && side->columns.count > 0) {
    rc = buildMap(declared, side);
    if (rc != SQLITE_OK) {
      vaskmereSideColsClear(side);
      return rc;
    }
    side->schemaHash = *schemaHash;
    side->loaded = 1;
    return SQLITE_OK;
  }
  vaskmereSideColsClear(side);
  if (liveTableHasSchemaHash(db, table, *schemaHash)) return SQLITE_OK;
  // A text that parsed without error but gave no columns becomes SQLITE_ERROR.
  return rc != SQLITE_OK ? rc : SQLITE_ERROR;
}

void vaskmereResultSideCol(sqlite3_context* context, const VaskmereSideCols* side, const VaskmereColInfo* declared,
                           const uint8_t* record, int32_t length, int64_t rowid, int rowidValid, int column) {
  if (side == nullptr || !side->loaded) {
    return vaskmereResultUserCol(context, declared, record, length, rowid, rowidValid, column);
  }
  // A declared column the side lacks reads as NULL. This test also keeps the map index below
  // within range.
  if (column < 0 || column >= declared->count || side->map[column] < 0) return sqlite3_result_null(context);
  // The record is laid out by the side's columns, so the position is translated: with the map 1,
  // -1, 0, declared column 2 reads side column 0.
  vaskmereResultUserCol(context, &side->columns, record, length, rowid, rowidValid, side->map[column]);
}

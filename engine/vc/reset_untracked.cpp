/*
 * Finds the live tables whose names the head catalog lacks and appends them to the catalog a reset
 * is about to install. The entry point collects the names, flushes the live tables to a stored
 * catalog, loads that and the target, and lets Combined copy entries from one list to the other
 * while it gathers their schema rows. The extended target is then serialized, and the new hash
 * replaces the caller's. This has to run while the tables are still live, because both the query
 * and the flush read the connection's current state.
 */
#include "vc/reset_untracked.h"

#include <algorithm>
#include <cstring>

#include "btree/catalog_serializer.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "btree/sqlite_array.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "vc/catalog_lists.h"
#include "vc/owned_names.h"

namespace {

// The NOT EXISTS part leaves out the new name of a renamed table, which vask_status shows as 'old
// -> new'. For the name 'items' the last 5 + 4 = 9 characters of 'goods -> items' are ' -> items',
// so that table does not count as untracked.
constexpr const char* kLiveTablesQuery =
    "SELECT m.name FROM sqlite_master AS m WHERE m.type='table' AND m.name NOT LIKE 'sqlite_%' AND m.name NOT "
    "LIKE 'vask_%' AND NOT EXISTS (SELECT 1 FROM vask_status AS s WHERE s.status='renamed' AND "
    "substr(s.table_name, -(length(m.name)+4))=' -> ' || m.name)";

// Null equals nothing, not even another null, so an entry without a name never matches a lookup by
// name.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

bool listHasName(const CatalogList& list, const char* name) {
  for (int32_t i = 0; i < list.count; i++) {
    if (sameName(list.entries[i].name, name)) return true;
  }
  return false;
}

// The live tables the head catalog lacks.
int collectUntracked(sqlite3* db, const CatalogList& head, OwnedNames* untracked) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kLiveTablesQuery, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (name != nullptr && !listHasName(head, name) && (rc = untracked->add(name)) != SQLITE_OK) break;
  }
  sqlite3_finalize(stmt);
  // SQLITE_DONE means the rows ran out. Any other code here is a failed step or a failed add that
  // broke the loop, and the caller gets it.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Starts at 1, the schema table's number, so numbering after an empty list begins at 2. Numbers 1,
// 2 and 5 give 5, and the first carried tree becomes 6.
uint32_t highestNumber(const CatalogList& list) {
  uint32_t highest = 1;
  for (int32_t i = 0; i < list.count; i++) highest = std::max(highest, list.entries[i].tableNumber);
  return highest;
}

// The target's entries with the untracked tables appended, and their schema rows as overrides.
struct Combined {
  CatalogList target;
  SchemaRows targetSchema;
  CatalogList working;
  SchemaRows workingSchema;
  // Built from the strings of workingSchema, which stays loaded in the same struct until the
  // serializer has run.
  SqliteArray<SchemaRowOverride> rows;
  uint32_t next = 2;

  const TableEntry* workingEntry(const char* name, uint32_t number) const {
    for (int32_t i = 0; i < working.count; i++) {
      const TableEntry& entry = working.entries[i];
      // Without a name, the number must belong to an unnamed entry, so an index row cannot pick up
      // a named table's tree through its number.
      if (name != nullptr ? sameName(entry.name, name) : (entry.name == nullptr && entry.tableNumber == number)) {
        return &entry;
      }
    }
    return nullptr;
  }

  // Appends the working entry under a fresh number, with its schema row.
  int carry(const TableEntry& entry, const VaskmereSchemaEntry& row) {
    TableEntry moved = entry;
    // The working number may already be taken in the target. The override below gets the same new
    // number, which keeps the schema row pointing at its tree.
    moved.tableNumber = next++;
    moved.pending = nullptr;
    int rc = addAppendTableEntry(nullptr, &target.entries, &target.count, &moved);
    if (rc == SQLITE_OK) {
      rc = rows.push(SchemaRowOverride{row.name, row.tblName, row.sql, row.type, moved.tableNumber});
    }
    return rc;
  }

  // The table and every index row the working schema gives it (an automatic index has no text but
  // its own tree), plus the rows without trees of its own (triggers) that name it.
  int carryTable(const char* name) {
    for (int32_t i = 0; i < workingSchema.count; i++) {
      const VaskmereSchemaEntry& row = workingSchema.entries[i];
      if (!sameName(row.tblName, name)) continue;
      const bool isTable = sameName(row.type, "table");
      // Tables are found by name, other objects by the number their row stores. A rootpage below 2
      // is never looked up: 1 is the schema table and 0 means no tree.
      const TableEntry* entry =
          isTable ? workingEntry(name, 0)
                  : (row.rootpage >= 2 ? workingEntry(nullptr, static_cast<uint32_t>(row.rootpage)) : nullptr);
      int rc = SQLITE_OK;
      // With next at 6, a table, an index and a trigger met in that order get 6, 7 and 0. The
      // trigger uses up no number.
      if (entry != nullptr) {
        rc = carry(*entry, row);
      } else if (!isTable && row.rootpage == 0) {
        rc = rows.push(SchemaRowOverride{row.name, row.tblName, row.sql, row.type, 0});
      }
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }
};

}  // namespace

int vaskmerePreserveUntrackedTablesOnHardReset(sqlite3* db, ChunkStore* store, const ProllyHash* headCatalog,
                                               ProllyHash* targetCatalog) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  CatalogList head;
  int rc = vaskmereLoadCatalog(db, headCatalog, &head.entries, &head.count, nullptr);
  OwnedNames untracked;
  if (rc == SQLITE_OK) rc = collectUntracked(db, head, &untracked);
  // With nothing to keep, the flush and the loads are skipped and the target hash stays as it was.
  if (rc != SQLITE_OK || untracked.size() == 0) return rc;
  Combined combined;
  ProllyHash workingHash{};
  // Entries and schema rows are both read from this one flushed catalog, so the rootpage in a row
  // and the number of its entry agree.
  rc = vaskmereFlushBtreeCatalogToHash(p, &workingHash);
  if (rc == SQLITE_OK) {
    rc = vaskmereLoadCatalog(db, &workingHash, &combined.working.entries, &combined.working.count, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = loadSchemaFromCatalog(db, &workingHash, &combined.workingSchema.entries, &combined.workingSchema.count);
  }
  if (rc == SQLITE_OK) {
    rc = vaskmereLoadCatalog(db, targetCatalog, &combined.target.entries, &combined.target.count, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = loadSchemaFromCatalog(db, targetCatalog, &combined.targetSchema.entries, &combined.targetSchema.count);
  }
  if (rc != SQLITE_OK) return rc;
  // Needs the loaded target, and is set once before the loop so that numbers run on from one
  // carried table to the next.
  combined.next = highestNumber(combined.target) + 1;
  for (int32_t i = 0; i < untracked.size() && rc == SQLITE_OK; i++) rc = combined.carryTable(untracked.at(i));
  if (rc != SQLITE_OK) return rc;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  rc = vaskmereSerializeCatalogEntriesForBtreeImpl(p, combined.target.entries, combined.target.count,
                                                   combined.rows.begin(), combined.rows.size(), 1, &blob, &length);
  // The caller's hash is handed over for writing only here, after every earlier step has
  // succeeded.
  if (rc == SQLITE_OK) rc = chunkStorePut(store, blob, length, targetCatalog);
  sqlite3_free(blob);
  return rc;
}

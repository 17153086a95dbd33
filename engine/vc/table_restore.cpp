/*
 * Brings named tables back to a source catalog's state in two halves: DDL first makes the live
 * definitions match, then catalog entries are rewritten so that live tables point at the source's
 * trees. One Restore object carries the source, the live catalog and the findings for each word
 * through the steps. The order matters: words are checked before the first change, and the live
 * catalog is loaded after the DDL, so that it holds the numbers of tables just created. Tables are
 * matched by name and index trees by root page number. A catalog hash taken before the first
 * change is the way back after a failure.
 */
#include "vc/table_restore.h"

#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/schema_text.h"
#include "vc/private_schema.h"
#include "vc/schema_entries.h"
#include "vc/session_revision.h"
#include "vc/vask_add.h"

namespace {

// Compares the 14 characters of CREATE VIRTUAL in either letter case; a null text is not virtual.
// Callers need the distinction because a virtual table is accepted on its schema row alone,
// without a catalog entry of its name.
bool isVirtualText(const char* sql) { return sql != nullptr && sqlite3_strnicmp(sql, "CREATE VIRTUAL", 14) == 0; }

// A null text equals an empty one, in line with liveTableSql, which stores an empty string for a
// null sql column.
bool same(const char* a, const char* b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

// One named table: where it exists and with which definition.
struct TableInfo {
  const char* name = nullptr;  // the word, owned by its SQL value
  // This flag and the next are set by collectTables before any DDL and not updated afterwards, so
  // later steps still see what existed at the start.
  bool live = false;
  bool source = false;
  bool handled = false;  // dropped, or created from the source's definition
  // A copy owned by this entry and released by ~Restore.
  char* liveSql = nullptr;
  const char* sourceSql = nullptr;  // owned by the source schema
};

// Everything one restore loads, released on every path.
struct Restore {
  sqlite3* db;
  TableEntry* source = nullptr;
  int32_t sourceCount = 0;
  VaskmereSchemaEntry* sourceSchema = nullptr;
  int32_t sourceSchemaCount = 0;
  // Loaded by swapTrees after the DDL. installSourceEntry may move this array and removeLiveEntry
  // shifts its elements, so a pointer into it must not be kept across those calls.
  TableEntry* live = nullptr;
  int32_t liveCount = 0;
  VaskmereSchemaEntry* liveSchema = nullptr;
  int32_t liveSchemaCount = 0;
  TableInfo* tables = nullptr;
  int32_t tableCount = 0;

  explicit Restore(sqlite3* connection) : db(connection) {}
  ~Restore() {
    vaskmereFreeCatalog(source, sourceCount);
    vaskmereFreeCatalog(live, liveCount);
    freeSchemaEntries(sourceSchema, sourceSchemaCount);
    freeSchemaEntries(liveSchema, liveSchemaCount);
    // Only the first tableCount elements are initialized; the rest of the array is raw memory.
    for (int32_t i = 0; i < tableCount; ++i) sqlite3_free(tables[i].liveSql);
    sqlite3_free(tables);
  }
  // A copy would free the same arrays twice.
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
};

// The match is exact, letter case included. Entries without a name are passed over; they can still
// be reached through entryNumbered.
TableEntry* entryNamed(TableEntry* entries, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].name != nullptr && std::strcmp(entries[i].name, name) == 0) return &entries[i];
  }
  return nullptr;
}

// Index trees are found this way: the rootpage of an index's schema row is the tableNumber of its
// entry.
TableEntry* entryNumbered(TableEntry* entries, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].tableNumber == number) return &entries[i];
  }
  return nullptr;
}

const VaskmereSchemaEntry* schemaRow(const VaskmereSchemaEntry* rows, int32_t count, const char* type, const char* name) {
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].type, type) == 0 && std::strcmp(rows[i].name, name) == 0) return &rows[i];
  }
  return nullptr;
}

// Picks the catalog to restore from. Without a revision that is the staged catalog, or the head
// commit's when the staged hash is empty; with one, it is the catalog of the commit the revision
// resolves to.
int sourceCatalogOf(sqlite3* db, const char* revision, ProllyHash* catalog) {
  if (revision == nullptr) {
    const ProllyHash& staged = mainProllyBtree(db)->session.work.staged;
    int rc = SQLITE_OK;
    if (!prollyHashIsEmpty(&staged)) {
      *catalog = staged;
    } else if ((rc = vaskmereGetHeadCatalogHash(db, catalog)) != SQLITE_OK) {
      return rc;
    }
    return prollyHashIsEmpty(catalog) ? SQLITE_NOTFOUND : SQLITE_OK;
  }
  ProllyHash commitHash{};
  // Any failure to resolve the revision becomes SQLITE_NOTFOUND, whatever its own code was.
  if (vaskmereResolveRef(db, revision, &commitHash) != SQLITE_OK) return SQLITE_NOTFOUND;
  VaskmereCommit commit{};
  const int rc = vaskmereLoadCommit(db, &commitHash, &commit);
  *catalog = commit.catalog;
  // Runs whether or not the load succeeded, and only after the catalog hash has been copied out.
  vaskmereCommitClear(&commit);
  return rc;
}

// Leaves *exists and *sql untouched when no such table is live, which still counts as success. The
// text is copied because the column's memory ends with the statement; after a good copy the row
// result is turned into SQLITE_DONE, so that the last line maps both outcomes to SQLITE_OK.
int liveTableSql(sqlite3* db, const char* name, bool* exists, char** sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT sql FROM main.sqlite_master WHERE type='table' AND name=?1", -1, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    *exists = true;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    *sql = copyOwnedString(text != nullptr ? text : "");
    rc = *sql != nullptr ? SQLITE_DONE : SQLITE_NOMEM;
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Collects every word's definitions; SQLITE_NOTFOUND before any change for a word found nowhere.
int collectTables(Restore* restore, bool fromRevision, sqlite3_value** words, int first, int count) {
  // Room for at least one element is requested because sqlite3_malloc64 returns null for zero
  // bytes, which would be taken for a failed allocation.
  restore->tables = static_cast<TableInfo*>(sqlite3_malloc64(sizeof(TableInfo) * (count > 0 ? count : 1)));
  if (restore->tables == nullptr) return SQLITE_NOMEM;
  for (int i = 0; i < count; ++i) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(words[first + i]));
    if (name == nullptr) continue;
    TableInfo& info = restore->tables[restore->tableCount];
    info = TableInfo{};
    info.name = name;
    // Counted as soon as it is initialized, so that the destructor also frees its liveSql when a
    // later step or word fails.
    restore->tableCount++;
    const VaskmereSchemaEntry* row =
        schemaRow(restore->sourceSchema, restore->sourceSchemaCount, "table", name);
    info.source = row != nullptr;
    info.sourceSql = row != nullptr ? row->sql : nullptr;
    const int rc = liveTableSql(restore->db, name, &info.live, &info.liveSql);
    if (rc != SQLITE_OK) return rc;
    const bool inSource = entryNamed(restore->source, restore->sourceCount, name) != nullptr ||
                          (info.source && isVirtualText(info.sourceSql));
    // With a revision the source must have the word. Without one, a table that is only live passes
    // too: a table t created but never staged gets here with live true and source false, and
    // changeSchema then drops it.
    if (!inSource && (fromRevision || !info.live)) return SQLITE_NOTFOUND;
  }
  return SQLITE_OK;
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The formats passed in put the name through %w between double quotes, which doubles any double
// quote inside it: a"b is written as "a""b".
int execFormatted(sqlite3* db, const char* format, const char* name) {
  char* sql = sqlite3_mprintf(format, name);
  if (sql == nullptr) return SQLITE_NOMEM;
  const int rc = exec(db, sql);
  sqlite3_free(sql);
  return rc;
}

// A missing canonical text on either side counts as different, so the caller replaces the index
// rather than keeping one it could not compare.
bool canonicalEqual(const char* a, const char* b, const char* name) {
  char* left = vaskmereCanonicalizeSchemaSql(a, name);
  char* right = vaskmereCanonicalizeSchemaSql(b, name);
  const bool equal = left != nullptr && right != nullptr && std::strcmp(left, right) == 0;
  sqlite3_free(left);
  sqlite3_free(right);
  return equal;
}

// Makes the live indexes of the table those of the source: a live index stays only when the
// source has one of that name with the same canonical definition.
int reconcileIndexes(Restore* restore, const char* table) {
  sqlite3* db = restore->db;
  sqlite3_stmt* stmt = nullptr;
  // Indexes with a null sql are the automatic ones behind UNIQUE and PRIMARY KEY; they belong to
  // the table's definition and cannot be dropped by themselves.
  int rc = sqlite3_prepare_v2(
      db, "SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name=?1 AND sql IS NOT NULL", -1, &stmt,
      nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
  // The drops are gathered here and run after the statement is finalized, since dropping an index
  // while this query is still reading the schema table would fail or disturb its rows.
  sqlite3_str* drops = sqlite3_str_new(db);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    const VaskmereSchemaEntry* kept = schemaRow(restore->sourceSchema, restore->sourceSchemaCount, "index", name);
    if (kept != nullptr && kept->sql != nullptr && same(kept->tblName, table) && canonicalEqual(sql, kept->sql, name)) {
      continue;
    }
    sqlite3_str_appendf(drops, "DROP INDEX \"%w\";", name);
  }
  sqlite3_finalize(stmt);
  char* dropSql = sqlite3_str_finish(drops);
  if (rc != SQLITE_DONE) {
    sqlite3_free(dropSql);
    return rc;
  }
  // sqlite3_str_finish gives null for an empty text, so nothing is run when every index stays.
  rc = dropSql != nullptr ? exec(db, dropSql) : SQLITE_OK;
  sqlite3_free(dropSql);
  // Creates the source's indexes that are not live by now; those kept above are found by the probe
  // and left alone.
  for (int32_t i = 0; rc == SQLITE_OK && i < restore->sourceSchemaCount; ++i) {
    const VaskmereSchemaEntry& row = restore->sourceSchema[i];
    if (std::strcmp(row.type, "index") != 0 || row.sql == nullptr || !same(row.tblName, table)) continue;
    bool exists = false;
    sqlite3_stmt* probe = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='index' AND name=?1", -1, &probe, nullptr);
    if (rc != SQLITE_OK) break;
    sqlite3_bind_text(probe, 1, row.name, -1, SQLITE_STATIC);
    exists = sqlite3_step(probe) == SQLITE_ROW;
    sqlite3_finalize(probe);
    if (!exists) rc = vaskmereRunCommitCreateText(db, row.sql, VaskmereCreateKind::kIndex, row.name, table);
  }
  return rc;
}

// Null for a name that is not in main and for an ordinary table, which lets the shadow steps
// return at once for both.
Table* liveVirtualTable(sqlite3* db, const char* name) {
  Table* table = sqlite3FindTable(db, name, "main");
  return table != nullptr && IsVirtual(table) ? table : nullptr;
}

// Shadow tables are not named by the user, so they are found by testing each table row of the
// source schema against the live virtual table. This has to follow the table's own creation,
// because the test needs its live Table object.
int reconcileShadowIndexes(Restore* restore, const char* table) {
  Table* vtab = liveVirtualTable(restore->db, table);
  if (vtab == nullptr) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < restore->sourceSchemaCount; ++i) {
    const VaskmereSchemaEntry& row = restore->sourceSchema[i];
    if (std::strcmp(row.type, "table") != 0 || std::strcmp(row.name, table) == 0) continue;
    if (sqlite3IsShadowTableOf(restore->db, vtab, row.name)) rc = reconcileIndexes(restore, row.name);
  }
  return rc;
}

// The schema half: drops and creates tables and indexes with DDL on the connection.
int changeSchema(Restore* restore) {
  for (int32_t i = 0; i < restore->tableCount; ++i) {
    TableInfo& info = restore->tables[i];
    if (!info.live && !info.source) continue;
    // The definitions are compared byte for byte, so even a difference in spacing drops and
    // recreates the table. An equal one stays in place, and only its indexes are reconciled.
    if (!(info.live && info.source && same(info.liveSql, info.sourceSql))) {
      int rc = SQLITE_OK;
      if (info.live && (rc = execFormatted(restore->db, "DROP TABLE \"%w\"", info.name)) != SQLITE_OK) return rc;
      if (info.source) {
        rc = vaskmereRunCommitCreateText(restore->db, info.sourceSql, VaskmereCreateKind::kTable, info.name, nullptr);
        if (rc != SQLITE_OK) return rc;
      }
      info.handled = true;
    }
    if (!info.source) continue;
    // Dropping a table takes its indexes with it, so after a recreation this call builds the
    // source's indexes anew.
    int rc = reconcileIndexes(restore, info.name);
    if (rc == SQLITE_OK) rc = reconcileShadowIndexes(restore, info.name);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Gives the live entry the source's tree, or appends the source's entry under a new number.
int installSourceEntry(Restore* restore, const TableEntry& sourceEntry, TableEntry* liveEntry) {
  // The live entry keeps its tableNumber, because the live schema refers to the tree by that
  // number.
  if (liveEntry != nullptr) {
    liveEntry->root = sourceEntry.root;
    liveEntry->schemaHash = sourceEntry.schemaHash;
    liveEntry->flags = sourceEntry.flags;
    return SQLITE_OK;
  }
  // One above the highest number in use, and at least 2: live numbers 1, 2 and 5 give 6, an empty
  // list gives 2.
  uint32_t number = 2;
  for (int32_t i = 0; i < restore->liveCount; ++i) {
    if (restore->live[i].tableNumber + 1 > number) number = restore->live[i].tableNumber + 1;
  }
  auto* grown = static_cast<TableEntry*>(
      sqlite3_realloc64(restore->live, sizeof(TableEntry) * static_cast<uint64_t>(restore->liveCount + 1)));
  if (grown == nullptr) return SQLITE_NOMEM;
  // Stored at once, since the old block may be gone and the destructor must free the new one. When
  // the reallocation fails, the old block stays owned by the Restore.
  restore->live = grown;
  TableEntry& added = grown[restore->liveCount];
  added = TableEntry{};
  added.tableNumber = number;
  added.root = sourceEntry.root;
  added.schemaHash = sourceEntry.schemaHash;
  added.flags = sourceEntry.flags;
  if (sourceEntry.name != nullptr && (added.name = copyOwnedString(sourceEntry.name)) == nullptr) return SQLITE_NOMEM;
  // Counted only when complete; a failed name copy leaves the slot outside the list.
  restore->liveCount++;
  return SQLITE_OK;
}

// Closes the gap so that the entries stay contiguous and in order: removing index 2 of 5 moves 5 -
// 2 - 1 = 2 entries, and removing the last moves none.
void removeLiveEntry(Restore* restore, TableEntry* entry) {
  sqlite3_free(entry->name);
  const auto index = entry - restore->live;
  std::memmove(entry, entry + 1, sizeof(TableEntry) * static_cast<size_t>(restore->liveCount - index - 1));
  restore->liveCount--;
}

// One table's tree: the source's replaces the live one; a table only the live catalog has goes.
int swapEntry(Restore* restore, const char* name) {
  const TableEntry* sourceEntry = entryNamed(restore->source, restore->sourceCount, name);
  TableEntry* liveEntry = entryNamed(restore->live, restore->liveCount, name);
  if (sourceEntry != nullptr) return installSourceEntry(restore, *sourceEntry, liveEntry);
  if (liveEntry != nullptr) removeLiveEntry(restore, liveEntry);
  return SQLITE_OK;
}

// Pairs indexes by name, then goes from each schema row to its entry by number. If an index has
// rootpage 7 in the source and 4 in the live schema, live entry 4 takes the root, schema hash and
// flags of source entry 7 and remains number 4. Automatic indexes are included, as their trees
// must match the restored rows too.
void adoptIndexRoots(Restore* restore, const char* table) {
  for (int32_t i = 0; i < restore->sourceSchemaCount; ++i) {
    const VaskmereSchemaEntry& row = restore->sourceSchema[i];
    if (std::strcmp(row.type, "index") != 0 || !same(row.tblName, table)) continue;
    const TableEntry* sourceEntry =
        entryNumbered(restore->source, restore->sourceCount, static_cast<uint32_t>(row.rootpage));
    const VaskmereSchemaEntry* liveRow = schemaRow(restore->liveSchema, restore->liveSchemaCount, "index", row.name);
    // Page 1 belongs to the schema table and 0 means no tree, so neither may be overwritten as an
    // index.
    if (sourceEntry == nullptr || liveRow == nullptr || liveRow->rootpage < 2) continue;
    TableEntry* liveEntry = entryNumbered(restore->live, restore->liveCount, static_cast<uint32_t>(liveRow->rootpage));
    if (liveEntry == nullptr) continue;
    liveEntry->root = sourceEntry->root;
    liveEntry->schemaHash = sourceEntry->schemaHash;
    liveEntry->flags = sourceEntry->flags;
  }
}

// Goes through the source's shadow tables first, then those only the live schema has. For the
// latter swapEntry normally finds no source entry and removes the live one.
int adoptShadows(Restore* restore, const char* table) {
  Table* vtab = liveVirtualTable(restore->db, table);
  if (vtab == nullptr) return SQLITE_OK;
  const VaskmereSchemaEntry* lists[2] = {restore->sourceSchema, restore->liveSchema};
  const int32_t counts[2] = {restore->sourceSchemaCount, restore->liveSchemaCount};
  for (int list = 0; list < 2; ++list) {
    for (int32_t i = 0; i < counts[list]; ++i) {
      const VaskmereSchemaEntry& row = lists[list][i];
      if (std::strcmp(row.type, "table") != 0 || !sqlite3IsShadowTableOf(restore->db, vtab, row.name)) continue;
      if (list == 1 && schemaRow(restore->sourceSchema, restore->sourceSchemaCount, "table", row.name) != nullptr) {
        continue;  // visited with the source's rows
      }
      const int rc = swapEntry(restore, row.name);
      if (rc != SQLITE_OK) return rc;
      adoptIndexRoots(restore, row.name);
    }
  }
  return SQLITE_OK;
}

// The rows half: the live catalog with the source's trees, installed as the connection's tables.
int swapTrees(Restore* restore) {
  sqlite3* db = restore->db;
  ProllyHash liveHash{};
  // The hash describes the catalog as the DDL left it, and both the live entries and, further
  // down, the live schema are read from it.
  int rc = vaskmereFlushCatalogToHash(db, &liveHash);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &liveHash, &restore->live, &restore->liveCount, nullptr);
  for (int32_t i = 0; rc == SQLITE_OK && i < restore->tableCount; ++i) {
    const TableInfo& info = restore->tables[i];
    const bool known = entryNamed(restore->source, restore->sourceCount, info.name) != nullptr ||
                       entryNamed(restore->live, restore->liveCount, info.name) != nullptr;
    // A name in neither catalog is accepted when changeSchema dropped it, or when either
    // definition is virtual; swapEntry then has nothing to do.
    if (!known && !(info.handled && !info.source) && !isVirtualText(info.sourceSql) && !isVirtualText(info.liveSql)) {
      rc = SQLITE_NOTFOUND;
    }
    if (rc == SQLITE_OK) rc = swapEntry(restore, info.name);
  }
  // Index roots can be adopted only now, as the live root pages are read from this schema.
  if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &liveHash, &restore->liveSchema, &restore->liveSchemaCount);
  for (int32_t i = 0; rc == SQLITE_OK && i < restore->tableCount; ++i) {
    adoptIndexRoots(restore, restore->tables[i].name);
    rc = adoptShadows(restore, restore->tables[i].name);
  }
  if (rc != SQLITE_OK) return rc;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  rc = vaskmereSerializeCatalogEntries(db, restore->live, restore->liveCount, &blob, &length);
  ProllyHash restored{};
  if (rc == SQLITE_OK) rc = chunkStorePut(&mainProllyBtree(db)->pStore->chunkStore, blob, length, &restored);
  // Freed whether or not serializing and storing succeeded.
  sqlite3_free(blob);
  return rc == SQLITE_OK ? vaskmereSwitchCatalog(db, &restored) : rc;
}

}  // namespace

int vaskmereCheckoutTables(sqlite3* db, sqlite3_context* context, const char* revision, sqlite3_value** words,
                           int firstWord, int wordCount) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ProllyHash sourceHash{};
  int rc = sourceCatalogOf(db, revision, &sourceHash);
  if (rc != SQLITE_OK) return rc;
  // From here each return releases what has been loaded so far.
  Restore restore(db);
  rc = vaskmereLoadCatalog(db, &sourceHash, &restore.source, &restore.sourceCount, nullptr);
  if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &sourceHash, &restore.sourceSchema, &restore.sourceSchemaCount);
  if (rc == SQLITE_OK) rc = collectTables(&restore, revision != nullptr, words, firstWord, wordCount);
  if (rc != SQLITE_OK) return rc;
  // From here a failure puts back the tables as they were before the first statement.
  ProllyHash before{};
  // Taken before the savepoint because the savepoint covers only the DDL; failures in the tree
  // swap, staging or persisting come after its release and need this hash.
  if ((rc = vaskmereFlushCatalogToHash(db, &before)) != SQLITE_OK) return rc;
  if ((rc = exec(db, "SAVEPOINT vask_checkout_tables")) != SQLITE_OK) return rc;
  rc = changeSchema(&restore);
  if (rc != SQLITE_OK) {
    (void)exec(db, "ROLLBACK TO vask_checkout_tables");
  }
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so the release runs on both
  // paths. Its own code counts only when the schema change succeeded, so that the first error is
  // the one returned.
  const int released = exec(db, "RELEASE vask_checkout_tables");
  if (rc == SQLITE_OK) rc = released;
  if (rc == SQLITE_OK) rc = swapTrees(&restore);
  // Staging takes the catalog as it is after the swap. Without a revision this step is left out.
  if (rc == SQLITE_OK && revision != nullptr) {
    ProllyHash working{};
    rc = vaskmereFlushCatalogToHash(db, &working);
    if (rc == SQLITE_OK) {
      rc = vaskmereStageNamedTables(db, context, &p->pStore->chunkStore, &working, wordCount - 0,
                                    words + firstWord, 0);
    }
  }
  if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db, nullptr);
  if (rc != SQLITE_OK) {
    (void)vaskmereSwitchCatalog(db, &before);
    // The savepoint is closed by now, so this tests the caller's own state: inside an open
    // transaction the earlier catalog is switched back but not persisted here.
    if (sqlite3_get_autocommit(db)) (void)vaskmerePersistWorkingSetWithHash(db, &before);
  }
  return rc;
}

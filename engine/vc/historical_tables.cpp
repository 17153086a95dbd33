/*
 * Registers per-table modules for the table names found in commit catalogs, and finds the columns
 * of a table that may survive only in older commits. Both jobs start a CommitWalk, queue the roots
 * with atEnqueueReachableRoots and then call nextCommit until it reports SQLITE_DONE. For
 * registration, each commit's catalog goes through atRegisterCatalogTables, and the seen list
 * carries over from commit to commit so that a name is registered once per walk. The column search
 * stops at the first commit that yields columns.
 */
#include "vc/historical_tables.h"

#include <cstring>

#include "btree/array_growth.h"
#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "vc/private_schema.h"
#include "vc/schema_entries.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"

namespace {

constexpr int32_t kFirstSeenCapacity = 16;
// Keeps the byte size of the name array within an int32_t: with 8-byte pointers the cap is
// 268435455 names, or 2147483640 bytes.
constexpr int32_t kMaxSeen = static_cast<int32_t>(INT32_MAX / sizeof(char*));

// Names are compared byte for byte, so two spellings that differ only in case count as two names
// here.
bool seenBefore(const VaskmereSeenTables& seen, const char* name) {
  for (int32_t i = 0; i < seen.count; ++i) {
    if (std::strcmp(seen.names[i], name) == 0) return true;
  }
  return false;
}

// The name is copied because the catalog entries it comes from are freed before the list is. The
// count rises only once the copy exists, so atSeenTableClear never frees an unset slot.
int addSeen(VaskmereSeenTables* seen, const char* name) {
  int rc = growForOneMore(seen->names, seen->count, seen->capacity, kFirstSeenCapacity, kMaxSeen);
  if (rc != SQLITE_OK) return rc;
  char* copy = sqlite3_mprintf("%s", name);
  if (copy == nullptr) return SQLITE_NOMEM;
  seen->names[seen->count++] = copy;
  return SQLITE_OK;
}

// Takes the next commit of the walk and queues its parents: SQLITE_ROW with the loaded commit
// (the caller clears it), SQLITE_DONE, or an error.
int nextCommit(ChunkStore* store, CommitWalk* walk, VaskmereCommit* commit) {
  ProllyHash hash{};
  int rc = walk->takeNext(&hash);
  if (rc != SQLITE_ROW) return rc;
  rc = vaskmereLoadCommitFromStore(store, &hash, commit);
  // The parents are queued before the commit is handed out, so the caller can clear it at once
  // without cutting the walk short.
  if (rc == SQLITE_OK) rc = walk->enqueueParents(*commit);
  if (rc != SQLITE_OK) {
    vaskmereCommitClear(commit);
    return rc;
  }
  return SQLITE_ROW;
}

// Columns of the table as one catalog stores it: SQLITE_OK with a possibly empty list.
int columnsInCatalog(sqlite3* db, const ProllyHash& catalog, const char* table, VaskmereColInfo* info) {
  VaskmereSchemaEntry entry{};
  int found = 0;
  int rc = loadSchemaEntryFromCatalog(db, &catalog, table, &entry, &found);
  // A table the catalog lacks, or an entry without SQL text, leaves info untouched and still gives
  // SQLITE_OK; the caller tells the difference by info->count.
  if (rc == SQLITE_OK && found && entry.sql != nullptr) rc = vaskmereColumnsOfCreateText(entry.sql, table, info);
  clearSchemaEntry(&entry);
  return rc;
}

// Queues the roots the store still holds.
int enqueueStoredRoots(ChunkStore* store, CommitWalk* walk, const ProllyHash* roots, int64_t count) {
  int rc = SQLITE_OK;
  for (int64_t i = 0; rc == SQLITE_OK && i < count; ++i) {
    VaskmereCommit commit{};
    // This load is only a probe. A root that is gone is dropped here, because nextCommit would
    // otherwise return its SQLITE_NOTFOUND and end the whole walk. A missing parent further down
    // does still end it.
    rc = vaskmereLoadCommitFromStore(store, &roots[i], &commit);
    vaskmereCommitClear(&commit);
    if (rc == SQLITE_OK) {
      rc = walk->enqueue(roots[i]);
    } else if (rc == SQLITE_NOTFOUND) {
      rc = SQLITE_OK;
    }
  }
  return rc;
}

int registerUnlessPresent(sqlite3* db, const char* prefix, const char* table, const sqlite3_module* module) {
  char* name = sqlite3_mprintf("%s%s", prefix, table);
  if (name == nullptr) return SQLITE_NOMEM;
  const int rc = vaskmereRegisterModule(db, name, module);
  sqlite3_free(name);
  return rc;
}

}  // namespace

int atRegisterModule(sqlite3* db, const char* prefix, const char* table, const sqlite3_module* module) {
  char* name = sqlite3_mprintf("%s%s", prefix, table);
  if (name == nullptr) return SQLITE_NOMEM;
  // SQLite keeps its own copy of the module name, so the built string can be freed whatever the
  // result.
  const int rc = sqlite3_create_module_v2(db, name, module, nullptr, nullptr);
  sqlite3_free(name);
  return rc;
}

// The walk must be started first, since start empties the queue. Zero hashes are ignored by
// enqueue, so a ref without a commit needs no check here.
int atEnqueueReachableRoots(sqlite3* db, CommitWalk* walk) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  const RefsState& refs = p->pStore->chunkStore.refs;
  int rc = walk->enqueue(p->session.head);
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.branchCount; ++i) rc = walk->enqueue(refs.branches[i].commitHash);
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.tagCount; ++i) rc = walk->enqueue(refs.tags[i].commitHash);
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.trackingCount; ++i) rc = walk->enqueue(refs.tracking[i].commitHash);
  return rc;
}

void atSeenTableClear(VaskmereSeenTables* seen) {
  for (int32_t i = 0; i < seen->count; ++i) sqlite3_free(seen->names[i]);
  sqlite3_free(seen->names);
  *seen = VaskmereSeenTables{};
}

int atRegisterCatalogTables(sqlite3* db, const ProllyHash& catalog, VaskmereSeenTables* seen,
                            const VaskmerePerTableModule* modules, int32_t moduleCount,
                            VaskmereModuleRegistration how) {
  if (prollyHashIsEmpty(&catalog)) return SQLITE_OK;
  TableEntry* entries = nullptr;
  int32_t count = 0;
  int rc = vaskmereLoadCatalog(db, &catalog, &entries, &count, nullptr);
  for (int32_t i = 0; rc == SQLITE_OK && i < count; ++i) {
    const TableEntry& entry = entries[i];
    if (entry.name == nullptr || entry.tableNumber <= catalog_blob::kSchemaTableNumber) continue;
    // A table that lives through many commits appears in each of their catalogs; only its first
    // appearance registers anything.
    if (seenBefore(*seen, entry.name)) continue;
    for (int32_t m = 0; rc == SQLITE_OK && m < moduleCount; ++m) {
      rc = how == VaskmereModuleRegistration::kReplace
               ? atRegisterModule(db, modules[m].prefix, entry.name, modules[m].module)
               : registerUnlessPresent(db, modules[m].prefix, entry.name, modules[m].module);
    }
    // The name is marked as seen only after all its modules are registered, so a name whose
    // registration failed partway is not taken for done.
    if (rc == SQLITE_OK) rc = addSeen(seen, entry.name);
  }
  vaskmereFreeCatalog(entries, count);
  return rc;
}

// The seen list starts empty and lasts for this one catalog. The default mode applies, so modules
// already registered under these names are replaced.
int vaskmereRegisterHistoricalTablesForCatalog(sqlite3* db, const ProllyHash& catalog,
                                               const VaskmerePerTableModule* modules, int32_t moduleCount) {
  VaskmereSeenTables seen{};
  const int rc = atRegisterCatalogTables(db, catalog, &seen, modules, moduleCount);
  atSeenTableClear(&seen);
  return rc;
}

int vaskmereRegisterHeadCommitTables(sqlite3* db, const VaskmerePerTableModule* modules, int32_t moduleCount) {
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  ProllyHash catalog{};
  int rc = vaskmereGetHeadCatalogHash(db, &catalog);
  if (rc != SQLITE_OK) return rc;
  VaskmereSeenTables seen{};
  rc = atRegisterCatalogTables(db, catalog, &seen, modules, moduleCount, VaskmereModuleRegistration::kKeepRegistered);
  atSeenTableClear(&seen);
  return rc;
}

int vaskmereRegisterHistoricalTables(sqlite3* db, const VaskmerePerTableModule* modules, int32_t moduleCount,
                                     const ProllyHash* earlierRoots, int64_t earlierRootCount) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  CommitWalk walk;
  VaskmereSeenTables seen{};
  int rc = walk.start();
  if (rc == SQLITE_OK) rc = atEnqueueReachableRoots(db, &walk);
  // The earlier roots come last, so the commits the refs point to now are visited before them.
  if (rc == SQLITE_OK) rc = enqueueStoredRoots(&p->pStore->chunkStore, &walk, earlierRoots, earlierRootCount);
  VaskmereCommit commit{};
  // nextCommit clears the commit itself when it fails, so the loop body clears only commits it
  // received with SQLITE_ROW.
  while (rc == SQLITE_OK && (rc = nextCommit(&p->pStore->chunkStore, &walk, &commit)) == SQLITE_ROW) {
    rc = atRegisterCatalogTables(db, commit.catalog, &seen, modules, moduleCount,
                                 VaskmereModuleRegistration::kKeepRegistered);
    vaskmereCommitClear(&commit);
  }
  atSeenTableClear(&seen);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int vaskmereLoadHistoricalTableColumns(sqlite3* db, const char* table, VaskmereColInfo* info, char** error) {
  if (error != nullptr) *error = nullptr;
  int rc = vaskmereGetColumnNames(db, table, info);
  // Columns found in the live schema win, and history is not walked at all. Only an empty list
  // without an error leads on to the commits.
  if (rc != SQLITE_OK || info->count > 0) return rc;
  ProllyBtree* p = mainProllyBtree(db);
  CommitWalk walk;
  rc = walk.start();
  if (rc == SQLITE_OK) rc = atEnqueueReachableRoots(db, &walk);
  VaskmereCommit commit{};
  // Without a versioned main database the loop does not run, and the call ends with the same "not
  // found" error as a fruitless search.
  while (p != nullptr && rc == SQLITE_OK && (rc = nextCommit(&p->pStore->chunkStore, &walk, &commit)) == SQLITE_ROW) {
    rc = columnsInCatalog(db, commit.catalog, table, info);
    vaskmereCommitClear(&commit);
    // A commit without the table, or with a definition that gives no columns, leaves the count at
    // 0 and the search goes on to the next commit.
    if (rc == SQLITE_OK && info->count > 0) return SQLITE_OK;
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE) return rc;
  // If the message cannot be allocated, the pointer stays null and the result is still
  // SQLITE_ERROR.
  if (error != nullptr) *error = sqlite3_mprintf("table not found in reachable refs: %s", table);
  return SQLITE_ERROR;
}

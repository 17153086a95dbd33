#include "merge/conflict_row_deletes.h"

#include <new>

#include "btree/sqlite_array.h"
#include "merge/conflicts_store.h"
#include "vc/cmd_txn.h"
#include "vc/system_table.h"

extern "C" {
#include "sqliteInt.h"
}

namespace {

// What a conflict table keeps between a statement's deletes and their end.
struct GatheredDeletes {
  SqliteArray<int64_t> rowids;
  bool inTransaction = false;  // between xBegin and xCommit or xRollback
};

void freeGathered(void* kept) {
  auto* gathered = static_cast<GatheredDeletes*>(kept);
  gathered->~GatheredDeletes();
  sqlite3_free(gathered);
}

VaskmerePerTableVtab* perTable(sqlite3_vtab* table) { return reinterpret_cast<VaskmerePerTableVtab*>(table); }

GatheredDeletes* gatheredOf(sqlite3_vtab* table) { return static_cast<GatheredDeletes*>(perTable(table)->kept); }

// The table's gathered deletes, made on first use; null when memory runs out.
GatheredDeletes* makeGathered(sqlite3_vtab* table) {
  VaskmerePerTableVtab* vtab = perTable(table);
  if (vtab->kept == nullptr) {
    void* memory = sqlite3_malloc(sizeof(GatheredDeletes));
    if (memory == nullptr) return nullptr;
    vtab->kept = new (memory) GatheredDeletes();
    vtab->freeKept = freeGathered;
  }
  return static_cast<GatheredDeletes*>(vtab->kept);
}

void forgetDeletes(sqlite3_vtab* table) {
  if (GatheredDeletes* gathered = gatheredOf(table)) gathered->rowids.truncate(0);
}

// One rewrite of the stored conflicts without every gathered row.
int applyDeletes(sqlite3_vtab* table) {
  GatheredDeletes* gathered = gatheredOf(table);
  if (gathered == nullptr || gathered->rowids.size() == 0) return SQLITE_OK;
  VaskmerePerTableVtab* vtab = perTable(table);
  sqlite3* db = vtab->vtab.db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  const int rc = store == nullptr ? SQLITE_OK
                                  : removeConflictRowsFromCatalog(db, store, vtab->table, gathered->rowids.begin(),
                                                                  gathered->rowids.size());
  gathered->rowids.truncate(0);
  return rc;
}

int gatherDelete(sqlite3_vtab* table, int argc, sqlite3_value** argv, sqlite3_int64*) {
  if (argc != 1) {
    const int rc = vaskmereVtabSetError(table, "%s", "only DELETE is supported on conflict tables");
    return rc == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
  }
  sqlite3* db = perTable(table)->vtab.db;
  if (vaskmereConflictsChunkStore(db) == nullptr) return SQLITE_OK;
  GatheredDeletes* gathered = makeGathered(table);
  if (gathered == nullptr) return SQLITE_NOMEM;
  const int rc = gathered->rowids.push(sqlite3_value_int64(argv[0]));
  if (rc != SQLITE_OK) return rc;
  // The end of the statement is reported by the release of its statement savepoint, which a
  // statement inside a transaction has, or by the commit of an autocommit statement. Without either
  // nothing would apply the row: it is applied now. So is it in a transaction a lone SAVEPOINT
  // opened, which the resolution ends by releasing that savepoint: a release cannot run while the
  // engine is reporting the end of a statement.
  const bool endReported = gathered->inTransaction && (db->autoCommit != 0 || db->nStatement > 0) &&
                           vaskmereTxnSituation(db) != VaskmereTxnSituation::kTopLevelSavepoint;
  return endReported ? SQLITE_OK : applyDeletes(table);
}

int beginDeletes(sqlite3_vtab* table) {
  GatheredDeletes* gathered = makeGathered(table);
  if (gathered == nullptr) return SQLITE_NOMEM;
  gathered->rowids.truncate(0);
  gathered->inTransaction = true;
  return SQLITE_OK;
}

int syncDeletes(sqlite3_vtab* table) { return applyDeletes(table); }

int endDeletes(sqlite3_vtab* table) {
  forgetDeletes(table);
  if (GatheredDeletes* gathered = gatheredOf(table)) gathered->inTransaction = false;
  return SQLITE_OK;
}

int openSavepoint(sqlite3_vtab*, int) { return SQLITE_OK; }

int releaseSavepoint(sqlite3_vtab* table, int) { return applyDeletes(table); }

int rollBackToSavepoint(sqlite3_vtab* table, int) {
  forgetDeletes(table);
  return SQLITE_OK;
}

}  // namespace

void vaskmereGatherConflictRowDeletes(sqlite3_module* module) {
  module->iVersion = 2;
  module->xUpdate = gatherDelete;
  module->xBegin = beginDeletes;
  module->xSync = syncDeletes;
  module->xCommit = endDeletes;
  module->xRollback = endDeletes;
  module->xSavepoint = openSavepoint;
  module->xRelease = releaseSavepoint;
  module->xRollbackTo = rollBackToSavepoint;
}

#include "merge/merge_install.h"

#include <cstdarg>

#include "btree/branch_state.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "btree/sqlite_array.h"
#include "merge/shadow_filter.h"
#include "merge/verify_constraints.h"
#include "vc/branch_head.h"
#include "vc/cmd_txn.h"
#include "vc/private_schema.h"

namespace {

constexpr const char* kLoadSchema = "SELECT 1 FROM sqlite_master LIMIT 1";
constexpr const char* kHasStatistics =
    "SELECT 1 FROM main.sqlite_master WHERE type='table' AND name='sqlite_stat1' LIMIT 1";

int execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Runs the formatted statement; SQLITE_NOMEM when it cannot be built.
int executef(sqlite3* db, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char* sql = sqlite3_vmprintf(format, arguments);
  va_end(arguments);
  if (sql == nullptr) return SQLITE_NOMEM;
  const int rc = execute(db, sql);
  sqlite3_free(sql);
  return rc;
}

bool queryHasRow(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

// Adds the formatted text to the list; SQLITE_NOMEM when out of memory.
int addStatement(SqliteArray<char*>* list, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char* sql = sqlite3_vmprintf(format, arguments);
  va_end(arguments);
  if (sql == nullptr) return SQLITE_NOMEM;
  const int rc = list->push(sql);
  if (rc != SQLITE_OK) sqlite3_free(sql);
  return rc;
}

// "ALTER TABLE "t" <verb> <name>" with the new name quoted only when it needs to be.
int addRenameStatement(SqliteArray<char*>* list, const char* format, const char* table, const char* oldName,
                       const char* newName) {
  char* bare = mergeQuotedIfNeeded(newName);
  if (bare == nullptr) return SQLITE_NOMEM;
  const int rc =
      oldName != nullptr ? addStatement(list, format, table, oldName, bare) : addStatement(list, format, table, bare);
  sqlite3_free(bare);
  return rc;
}

int addActionStatements(SqliteArray<char*>* list, const SchemaMergeAction& action, char** message) {
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < action.addColumnCount; i++) {
    rc = addStatement(list, "ALTER TABLE \"%w\" ADD COLUMN %s", action.tableName, action.addColumns[i]);
    if (rc == SQLITE_OK && !vaskmereTextIsOneAlterTable(list->begin()[list->size() - 1])) {
      sqlite3_free(*message);
      *message = sqlite3_mprintf("merge refused: a column added to table '%s' is not a single column definition",
                                 action.tableName);
      return SQLITE_ERROR;
    }
  }
  for (int32_t i = 0; rc == SQLITE_OK && i + 1 < action.renameColumnCount; i += 2) {
    rc = addRenameStatement(list, "ALTER TABLE \"%w\" RENAME COLUMN \"%w\" TO %s", action.tableName,
                            action.renameColumns[i], action.renameColumns[i + 1]);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < action.dropColumnCount; i++) {
    rc = addStatement(list, "ALTER TABLE \"%w\" DROP COLUMN \"%w\"", action.tableName, action.dropColumns[i]);
  }
  return rc;
}

// The ALTER statements, each run on its own as one checked statement; the first failure stops
// them. Then the working tables are written out as the merged catalog.
int replayActions(sqlite3* db, char** statements, int32_t count, ProllyHash* merged) {
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < count; i++) rc = vaskmereRunCheckedAlterText(db, statements[i]);
  ProllyBtree* p = mainProllyBtree(db);
  if (rc == SQLITE_OK) rc = p != nullptr ? vaskmereFlushBtreeCatalogToHash(p, merged) : SQLITE_ERROR;
  return rc;
}

// A vector table rebuilds from its model; any other virtual table of main from its own rows. A
// name main does not hold as a virtual table has nothing to rebuild.
int rebuildVirtualTables(sqlite3* db, char** names, int32_t count) {
  int rc = execute(db, kLoadSchema);
  for (int32_t i = 0; rc == SQLITE_OK && i < count; i++) {
    const char* module = mergeMainVirtualTableModule(db, names[i]);
    if (module == nullptr) continue;
    if (sqlite3_stricmp(module, "vec1") == 0) {
      rc = executef(db, "INSERT INTO \"%w\"(cmd, arg) VALUES('rebuild', (SELECT val FROM \"%w_model\" WHERE id=1))",
                    names[i], names[i]);
    } else {
      rc = executef(db, "INSERT INTO \"%w\"(\"%w\") VALUES('rebuild')", names[i], names[i]);
    }
  }
  // A module may hold what it rebuilt in memory until a savepoint or commit: opening one makes it
  // write that into its tables before they are written out as the merged catalog.
  if (rc == SQLITE_OK) rc = execute(db, "SAVEPOINT vaskmere_rebuilt; RELEASE vaskmere_rebuilt");
  return rc;
}

// Step 5: the working tables become the merged catalog, staged and stored as the working state.
int storeInstalledCatalog(sqlite3* db, ProllyHash* merged) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  int rc = vaskmereFlushBtreeCatalogToHash(p, merged);
  if (rc == SQLITE_OK) rc = vaskmereSwitchCatalog(db, merged);
  if (rc == SQLITE_OK) rc = vaskmerePrimeSchemaCache(db);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionStaged(db, merged);
  if (rc == SQLITE_OK) {
    const char* branch = p->session.branchName != nullptr ? p->session.branchName : kDefaultBranchName;
    rc = vaskmereUpdateBranchWorkingState(db, branch, merged, &p->session.head);
  }
  return rc;
}

}  // namespace

void vaskmereFreeNameList(char** names, int32_t count) { freeStringList(names, count); }

int vaskmereReindexNamedIndexes(sqlite3* db, char** names, int32_t count) {
  int rc = execute(db, kLoadSchema);
  for (int32_t i = 0; rc == SQLITE_OK && i < count; i++) {
    sqlite3_mutex_enter(db->mutex);
    Index* index = sqlite3FindIndex(db, names[i], "main");
    const u8 onError = index != nullptr ? index->onError : OE_None;
    if (index != nullptr) index->onError = OE_None;
    sqlite3_mutex_leave(db->mutex);
    rc = executef(db, "REINDEX \"%w\"", names[i]);
    // Looked up again: a schema reloaded meanwhile has fresh objects that read their own text.
    sqlite3_mutex_enter(db->mutex);
    if (index != nullptr && (index = sqlite3FindIndex(db, names[i], "main")) != nullptr) index->onError = onError;
    sqlite3_mutex_leave(db->mutex);
  }
  return rc;
}

int mergeAlterStatements(const SchemaMergeAction* actions, int32_t actionCount, char*** statements, int32_t* count,
                         char** message) {
  *statements = nullptr;
  *count = 0;
  SqliteArray<char*> list;
  int rc = SQLITE_OK;
  for (int32_t a = 0; rc == SQLITE_OK && a < actionCount; a++) {
    if (actions[a].newTableName == nullptr) continue;
    rc = addRenameStatement(&list, "ALTER TABLE \"%w\" RENAME TO %s", actions[a].tableName, nullptr,
                            actions[a].newTableName);
  }
  for (int32_t a = 0; rc == SQLITE_OK && a < actionCount; a++) rc = addActionStatements(&list, actions[a], message);
  const int32_t built = list.size();
  char** texts = list.release();
  if (rc != SQLITE_OK) {
    vaskmereFreeNameList(texts, built);
    return rc;
  }
  *statements = texts;
  *count = built;
  return SQLITE_OK;
}

int mergeRefInstallMergedCatalog(sqlite3* db, ProllyHash* merged, int32_t conflictCount, SchemaMergeAction** actions,
                                 int32_t* actionCount, char*** reindexNames, int32_t* reindexCount,
                                 char*** rebuildNames, int32_t* rebuildCount, char** message) {
  int rc = SQLITE_OK;
  if (conflictCount == 0) {
    // Every statement is built and checked before the first one runs.
    char** statements = nullptr;
    int32_t statementCount = 0;
    rc = mergeAlterStatements(*actions, *actionCount, &statements, &statementCount, message);
    if (rc == SQLITE_OK && *reindexCount > 0) rc = vaskmereReindexNamedIndexes(db, *reindexNames, *reindexCount);
    if (rc == SQLITE_OK && *actionCount > 0) rc = replayActions(db, statements, statementCount, merged);
    vaskmereFreeNameList(statements, statementCount);
    if (rc == SQLITE_OK && *rebuildCount > 0) rc = rebuildVirtualTables(db, *rebuildNames, *rebuildCount);
    if (rc == SQLITE_OK && queryHasRow(db, kHasStatistics)) (void)execute(db, "ANALYZE");
  }
  freeSchemaMergeActions(*actions, *actionCount);
  *actions = nullptr;
  *actionCount = 0;
  vaskmereFreeNameList(*reindexNames, *reindexCount);
  *reindexNames = nullptr;
  *reindexCount = 0;
  vaskmereFreeNameList(*rebuildNames, *rebuildCount);
  *rebuildNames = nullptr;
  *rebuildCount = 0;
  return rc == SQLITE_OK ? storeInstalledCatalog(db, merged) : rc;
}

/*
 * Merges three catalogs and hands the tests the outcome as plain strings. merge() copies the
 * outputs into C++ values and frees the originals, then switches the connection to the merged
 * catalog if the merge succeeded. Without conflicts it also replays the schema actions and
 * reindexes. It leaves its transaction open, so a test can look at the result before
 * commitAndReopen() commits it. base() sets the ancestor that merge() reads, so it has to run
 * first.
 */
#include "catalog_merge_fixture.h"

#include "btree/catalog_switch.h"
#include "btree/raw_row_edit.h"
#include "merge/catalog_merge.h"
#include "vc/user_table_modules.h"
#include "merge/conflict_tables.h"
#include "merge/conflicts_store.h"

namespace {

// Lists additions, drops, renames and the new table name in that order, for example "t: +x -y a>b
// =>t2"; the replay order is different.
std::string describe(const SchemaMergeAction& action) {
  std::string text = action.tableName;
  text += ":";
  for (int32_t i = 0; i < action.addColumnCount; i++) text += std::string(" +") + action.addColumns[i];
  for (int32_t i = 0; i < action.dropColumnCount; i++) text += std::string(" -") + action.dropColumns[i];
  // renameColumns is a flat list of old and new names, so a count of 4 means the pairs (0, 1) and
  // (2, 3).
  for (int32_t i = 0; i + 1 < action.renameColumnCount; i += 2) {
    text += std::string(" ") + action.renameColumns[i] + ">" + action.renameColumns[i + 1];
  }
  if (action.newTableName != nullptr) text += std::string(" =>") + action.newTableName;
  return text;
}

Rows names(char** list, int32_t count) {
  Rows out;
  for (int32_t i = 0; i < count; i++) out.emplace_back(list[i]);
  return out;
}

// %w doubles embedded double quotes, so a"b becomes "a""b".
std::string quoted(const char* name) {
  char* text = sqlite3_mprintf("\"%w\"", name);
  std::string out = text;
  sqlite3_free(text);
  return out;
}

// The statements the installation replays: table renames first, then per action additions,
// column renames and drops.
Rows replayStatements(const SchemaMergeAction* actions, int32_t count) {
  Rows statements;
  for (int32_t a = 0; a < count; a++) {
    if (actions[a].newTableName != nullptr) {
      char* bare = mergeQuotedIfNeeded(actions[a].newTableName);
      statements.push_back("ALTER TABLE " + quoted(actions[a].tableName) + " RENAME TO " + bare);
      sqlite3_free(bare);
    }
  }
  for (int32_t a = 0; a < count; a++) {
    const SchemaMergeAction& action = actions[a];
    const std::string table = "ALTER TABLE " + quoted(action.tableName);
    for (int32_t i = 0; i < action.addColumnCount; i++) statements.push_back(table + " ADD COLUMN " + action.addColumns[i]);
    for (int32_t i = 0; i + 1 < action.renameColumnCount; i += 2) {
      char* bare = mergeQuotedIfNeeded(action.renameColumns[i + 1]);
      statements.push_back(table + " RENAME COLUMN " + quoted(action.renameColumns[i]) + " TO " + bare);
      sqlite3_free(bare);
    }
    // Drops follow the additions because SQLite refuses to drop a table's only remaining column.
    for (int32_t i = 0; i < action.dropColumnCount; i++) statements.push_back(table + " DROP COLUMN " + quoted(action.dropColumns[i]));
  }
  return statements;
}

}  // namespace

void freeNames(char** list, int32_t count) {
  for (int32_t i = 0; i < count; i++) sqlite3_free(list[i]);
  sqlite3_free(static_cast<void*>(list));
}

void CatalogMerge::base(const std::string& sql) {
  MergeFixture::base(sql + ";SELECT vask_commit('-Am', 'base');");
  ancestor = db->workingCatalog();
}

CatalogMergeRun CatalogMerge::merge(bool fullMerge) {
  CatalogMergeRun run;
  sqlite3* c = db->get();
  db->exec("BEGIN");
  // A plain BEGIN is deferred and takes no write lock by itself.
  EXPECT_EQ(vaskmereEnsureWriteTxnAndSavepoints(c), SQLITE_OK);
  char* message = nullptr;
  SchemaMergeAction* actions = nullptr;
  int32_t actionCount = 0;
  char** reindex = nullptr;
  int32_t reindexCount = 0;
  char** rebuild = nullptr;
  int32_t rebuildCount = 0;
  run.rc = vaskmereMergeCatalogs(c, ancestor, ours, theirs, &run.merged, &run.conflicts, &message, &actions,
                                 &actionCount, 0, fullMerge ? 1 : 0, &reindex, &reindexCount, &rebuild, &rebuildCount);
  if (message != nullptr) run.message = message;
  sqlite3_free(message);
  for (int32_t i = 0; i < actionCount; i++) run.actions.push_back(describe(actions[i]));
  run.reindex = names(reindex, reindexCount);
  run.rebuild = names(rebuild, rebuildCount);
  // Must be built before the actions are freed, since it reads their names.
  const Rows statements = replayStatements(actions, actionCount);
  freeSchemaMergeActions(actions, actionCount);
  freeNames(reindex, reindexCount);
  freeNames(rebuild, rebuildCount);
  if (run.rc != SQLITE_OK) return run;
  EXPECT_EQ(vaskmereSwitchCatalog(c, &run.merged), SQLITE_OK);
  EXPECT_EQ(vaskmereForEachUserTable(c, "vask_conflicts_", vaskmereConflictRowsModule()), SQLITE_OK);
  // With conflicts the merged catalog stays as switched to: run.actions and run.reindex are filled
  // in, but nothing is replayed or reindexed.
  if (run.conflicts > 0) return run;
  for (const std::string& statement : statements) EXPECT_EQ(db->error(statement), "") << statement;
  for (const std::string& index : run.reindex) EXPECT_EQ(db->error("REINDEX " + quoted(index.c_str())), "") << index;
  return run;
}

void CatalogMerge::reopen() {
  // Closes the old connection first; assignment alone would open the new one while the old was
  // still open.
  db.reset();
  db = std::make_unique<SqlDb>(path);
}

void CatalogMerge::commitAndReopen() {
  EXPECT_EQ(db->error("COMMIT"), "");
  reopen();
}

// Gives one "name|rowCount" entry per table, such as "t|1", copied before the loaded tables are
// freed.
Rows CatalogMerge::conflictTables() const {
  ConflictTable* tables = nullptr;
  int32_t count = 0;
  EXPECT_EQ(loadAllConflicts(db->get(), vaskmereConflictsChunkStore(db->get()), &tables, &count), SQLITE_OK);
  Rows out;
  for (int32_t i = 0; i < count; i++) out.push_back(std::string(tables[i].name) + "|" + std::to_string(tables[i].rowCount));
  freeConflictTables(tables, count);
  return out;
}

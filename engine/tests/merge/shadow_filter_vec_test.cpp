// Conflicts in the shadow tables of a vector table ("vec1"): rebuilt when its rows and model are
// ready, refused otherwise. The vector module is not built into this engine; a small module of
// that name with the same shadow tables stands in for it.
#include <cstring>
#include <string>

#include "catalog_merge_fixture.h"

namespace {

// "vec1": a virtual table with no rows of its own whose data lives in <name>_base, <name>_model
// and <name>_idx.
int vecCreate(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char**) {
  if (argc < 3) return SQLITE_ERROR;
  char* sql = sqlite3_mprintf(
      "CREATE TABLE IF NOT EXISTS \"%w_base\"(id INTEGER PRIMARY KEY, vector BLOB);"
      "CREATE TABLE IF NOT EXISTS \"%w_model\"(id INTEGER PRIMARY KEY, val BLOB);"
      "CREATE TABLE IF NOT EXISTS \"%w_idx\"(id INTEGER PRIMARY KEY, cell BLOB);",
      argv[2], argv[2], argv[2]);
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_free(sql);
  if (rc == SQLITE_OK) rc = sqlite3_declare_vtab(db, "CREATE TABLE x(vector)");
  if (rc != SQLITE_OK) return rc;
  *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (*table == nullptr) return SQLITE_NOMEM;
  std::memset(*table, 0, sizeof(sqlite3_vtab));
  return SQLITE_OK;
}

int vecDisconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

int vecBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 1;
  return SQLITE_OK;
}

int vecOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  *cursor = static_cast<sqlite3_vtab_cursor*>(sqlite3_malloc(sizeof(sqlite3_vtab_cursor)));
  return *cursor == nullptr ? SQLITE_NOMEM : SQLITE_OK;
}

int vecClose(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}

int vecFilter(sqlite3_vtab_cursor*, int, const char*, int, sqlite3_value**) { return SQLITE_OK; }
int vecNext(sqlite3_vtab_cursor*) { return SQLITE_OK; }
int vecEof(sqlite3_vtab_cursor*) { return 1; }
int vecColumn(sqlite3_vtab_cursor*, sqlite3_context*, int) { return SQLITE_OK; }
int vecRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
  *rowid = 0;
  return SQLITE_OK;
}

int vecShadowName(const char* suffix) {
  return std::strcmp(suffix, "base") == 0 || std::strcmp(suffix, "model") == 0 || std::strcmp(suffix, "idx") == 0;
}

sqlite3_module vecModule() {
  sqlite3_module module{};
  module.iVersion = 3;
  module.xCreate = vecCreate;
  module.xConnect = vecCreate;
  module.xBestIndex = vecBestIndex;
  module.xDisconnect = vecDisconnect;
  module.xDestroy = vecDisconnect;
  module.xOpen = vecOpen;
  module.xClose = vecClose;
  module.xFilter = vecFilter;
  module.xNext = vecNext;
  module.xEof = vecEof;
  module.xColumn = vecColumn;
  module.xRowid = vecRowid;
  module.xShadowName = vecShadowName;
  return module;
}

const sqlite3_module kVecModule = vecModule();

class VectorShadowConflicts : public CatalogMerge {
 protected:
  // Both sides write another cell of the index under one key: a conflict only in v_idx.
  CatalogMergeRun mergeWithModel(const char* model) {
    EXPECT_EQ(sqlite3_create_module(db->get(), "vec1", &kVecModule, nullptr), SQLITE_OK);
    base(std::string("CREATE VIRTUAL TABLE v USING vec1(dims=2); INSERT INTO v_base VALUES (1, x'0102');") + model);
    sides("INSERT INTO v_idx VALUES (1, x'01');", "INSERT INTO v_idx VALUES (1, x'02');");
    return merge();
  }
};

TEST_F(VectorShadowConflicts, ReadyTableIsRebuilt) {
  const CatalogMergeRun run = mergeWithModel("INSERT INTO v_model VALUES (1, x'00');");
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(run.conflicts, 0);
  EXPECT_EQ(run.rebuild, (Rows{"v"}));
  EXPECT_EQ(conflictTables(), Rows{});
  db->exec("ROLLBACK");
}

TEST_F(VectorShadowConflicts, TableWithoutModelIsRefused) {
  const CatalogMergeRun run = mergeWithModel("");
  EXPECT_EQ(run.rc, SQLITE_ERROR);
  EXPECT_EQ(run.message,
            "cannot merge: 'v' indexes data that cannot be rebuilt from the merged rows, and both sides changed it. "
            "Merge on one branch, or drop and recreate 'v' after merging");
  db->exec("ROLLBACK");
}

}  // namespace

// Allocation failures anywhere in the catalog merge: every one ends the merge with the
// out-of-memory code, and nothing the merge allocated is left behind (the sanitizer build checks
// for leaks).
#include <string>

#include "catalog_merge_fixture.h"
#include "merge/catalog_merge.h"
#include "support/alloc_faults.h"

namespace {

// Repeats one merge while the injector is armed at allocation n, with n one higher in each round,
// until a round finishes without asking for that many. Each round runs in its own transaction and
// rolls it back, so the next one merges the same three catalogs. The outputs start out null or
// zero and are released in failed rounds too.
class CatalogMergeAllocFaults : public CatalogMerge {};

TEST_F(CatalogMergeAllocFaults, EveryFailureIsOutOfMemory) {
  alloc_faults::install();
  base(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, w TEXT); CREATE INDEX t_v ON t(v);"
      "CREATE TABLE u(k TEXT PRIMARY KEY, n); CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, z);"
      "CREATE VIEW vw AS SELECT id FROM t;"
      "INSERT INTO t VALUES (1, 'a', 'x'), (2, 'b', 'y'), (3, 'c', 'z'); INSERT INTO u VALUES ('k', 1);"
      "INSERT INTO a(z) VALUES (1);");
  // Both sides set w of row 3, to 'o3' and 't3', while rows 1 and 2 are changed on one side each.
  sides(
      "ALTER TABLE t ADD COLUMN x DEFAULT 'ox'; UPDATE t SET v = 'o1' WHERE id = 1; UPDATE t SET w = 'o3' WHERE id = 3;"
      "ALTER TABLE u RENAME TO u2; INSERT INTO a(z) VALUES (2);",
      "ALTER TABLE t ADD COLUMN y DEFAULT 'ty'; UPDATE t SET v = 't2' WHERE id = 2; UPDATE t SET w = 't3' WHERE id = 3;"
      "CREATE INDEX t_w ON t(w); UPDATE u SET n = 2; INSERT INTO a(z) VALUES (3); DROP VIEW vw;");
  sqlite3* c = db->get();
  int failures = 0;
  bool injected = true;
  for (int n = 1; injected; n++) {
    db->exec("BEGIN");
    ProllyHash merged{};
    int32_t conflicts = 0;
    char* message = nullptr;
    SchemaMergeAction* actions = nullptr;
    int32_t actionCount = 0;
    char** reindex = nullptr;
    int32_t reindexCount = 0;
    char** rebuild = nullptr;
    int32_t rebuildCount = 0;
    alloc_faults::failFrom(n);
    const int rc = vaskmereMergeCatalogs(c, ancestor, ours, theirs, &merged, &conflicts, &message, &actions,
                                         &actionCount, 0, 1, &reindex, &reindexCount, &rebuild, &rebuildCount);
    // Tells whether the merge got as far as allocation n. If it makes 5 requests, rounds 1 to 5
    // must fail and round 6 must succeed and end the loop.
    injected = alloc_faults::attempts() >= n;
    alloc_faults::failFrom(0);
    if (injected) {
      failures++;
      EXPECT_EQ(rc, SQLITE_NOMEM) << "allocation " << n << (message != nullptr ? message : "");
    } else {
      EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "");
      EXPECT_EQ(conflicts, 1);
    }
    sqlite3_free(message);
    freeSchemaMergeActions(actions, actionCount);
    freeNames(reindex, reindexCount);
    freeNames(rebuild, rebuildCount);
    db->exec("ROLLBACK");
  }
  // Without this, an injector that never fired would pass after a single successful round.
  EXPECT_GT(failures, 100);
}

}  // namespace

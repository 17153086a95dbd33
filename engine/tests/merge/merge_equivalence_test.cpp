// A merge leaves exactly the trees that applying both sides' changes directly makes: after
// vask_merge the database hashes (every table and index tree) as a branch on which ours' and then
// theirs' changes were made with SQL, for inserts, updates and deletes on both sides, rows changed
// in different columns on both sides, and conflicts (which keep ours' row). The tables are large
// enough for trees of several levels: one without indexes (merged structurally), one with plain,
// composite, expression and partial indexes, and a WITHOUT ROWID table; a small one whose NOCASE
// index keeps its keys when only the case changes, while its entries carry the new text.
#include <gtest/gtest.h>

#include <string>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace merge_equivalence_test {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT);"
    "CREATE INDEX t_a ON t(a); CREATE INDEX t_bc ON t(b, c); CREATE INDEX t_lower ON t(lower(c));"
    "CREATE INDEX t_some ON t(a) WHERE b < 100;"
    "CREATE TABLE u(k TEXT PRIMARY KEY, v INTEGER, w TEXT) WITHOUT ROWID; CREATE INDEX u_v ON u(v);"
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 4000)"
    " INSERT INTO t SELECT i, 'a' || i, i % 500, 'C' || (i % 700) FROM s;"
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2000)"
    " INSERT INTO u SELECT 'k' || i, i % 300, 'w' || i FROM s;"
    "CREATE TABLE p(id INTEGER PRIMARY KEY, a TEXT, b INTEGER);"
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 30000)"
    " INSERT INTO p SELECT i, 'p' || i, i % 900 FROM s;"
    "CREATE TABLE n(id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE, flag INTEGER, note TEXT);"
    "CREATE INDEX n_name ON n(name); CREATE INDEX n_flagged ON n(name) WHERE flag = 1;"
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 300)"
    " INSERT INTO n SELECT i, 'name' || i, i % 2, 'note' FROM s;";

struct Case {
  const char* name;
  const char* ours;
  const char* theirs;
  const char* direct;  // applied after ours' changes: what theirs adds to them
  bool conflicts;
};

const Case kCases[] = {
    {"updates on both sides",
     "UPDATE t SET a = 'Ours' || id, c = 'o' || id WHERE id % 97 = 0; UPDATE p SET a = 'Ours' || id WHERE id % 293 = 0;",
     "UPDATE t SET a = 'Theirs' || id, b = b + 1000 WHERE id % 89 = 1; UPDATE u SET v = v * 7 WHERE v % 13 = 0;"
     "UPDATE p SET b = -b, a = a || 'longer and longer' WHERE id % 301 = 150;",
     "UPDATE t SET a = 'Theirs' || id, b = b + 1000 WHERE id % 89 = 1; UPDATE u SET v = v * 7 WHERE v % 13 = 0;"
     "UPDATE p SET b = -b, a = a || 'longer and longer' WHERE id % 301 = 150;",
     false},
    {"inserts on both sides",
     "INSERT INTO t SELECT id + 10000, 'new' || id, id % 50, 'x' FROM t WHERE id % 50 = 0;"
     "INSERT INTO u VALUES ('ka', 1, 'first'), ('zz', 2, 'last');"
     "INSERT INTO p SELECT id * 1000, 'big', 0 FROM p WHERE id % 997 = 0;",
     "INSERT INTO t SELECT id + 20000, 'Z' || id, id % 7, 'y' || id FROM t WHERE id % 61 = 0;"
     "INSERT INTO u VALUES ('k00', 5, 'between');"
     "INSERT INTO p SELECT id * 1000 + 1, 'other', 1 FROM p WHERE id % 499 = 0;",
     "INSERT INTO t SELECT id + 20000, 'Z' || id, id % 7, 'y' || id FROM t WHERE id % 61 = 0 AND id < 10000;"
     "INSERT INTO u VALUES ('k00', 5, 'between');"
     "INSERT INTO p SELECT id * 1000 + 1, 'other', 1 FROM p WHERE id % 499 = 0 AND id <= 30000;",
     false},
    {"deletes on both sides",
     "DELETE FROM t WHERE id % 83 = 0; DELETE FROM u WHERE v = 17; DELETE FROM p WHERE id % 211 = 0;",
     "DELETE FROM t WHERE id BETWEEN 1000 AND 1400 OR id > 3990; DELETE FROM u WHERE k > 'k5';"
     "DELETE FROM p WHERE id BETWEEN 12000 AND 12500 OR id % 307 = 100;",
     "DELETE FROM t WHERE id BETWEEN 1000 AND 1400 OR id > 3990; DELETE FROM u WHERE k > 'k5';"
     "DELETE FROM p WHERE id BETWEEN 12000 AND 12500 OR id % 307 = 100;",
     false},
    {"inserts, updates and deletes mixed",
     "DELETE FROM t WHERE id % 101 = 0; INSERT INTO t VALUES (5000, 'mid', 3, 'q'); UPDATE u SET w = 'o' || w WHERE "
     "v = 3;",
     "UPDATE t SET c = 'Theirs' WHERE id % 103 = 5; INSERT INTO t VALUES (6000, 'end', 99, 'r');"
     "DELETE FROM u WHERE v = 4;",
     "UPDATE t SET c = 'Theirs' WHERE id % 103 = 5; INSERT INTO t VALUES (6000, 'end', 99, 'r');"
     "DELETE FROM u WHERE v = 4;",
     false},
    {"one row, different columns", "UPDATE t SET a = 'ours' WHERE id = 42; UPDATE u SET v = 1000 WHERE k = 'k9';",
     "UPDATE t SET c = 'theirs' WHERE id = 42; UPDATE u SET w = 'theirs' WHERE k = 'k9';",
     "UPDATE t SET c = 'theirs' WHERE id = 42; UPDATE u SET w = 'theirs' WHERE k = 'k9';", false},
    {"index entries that change with their keys kept",
     "UPDATE n SET note = 'ours' WHERE id % 7 = 0;",
     "UPDATE n SET name = upper(name) WHERE id % 3 = 0; UPDATE n SET flag = 1 - flag WHERE id % 5 = 0;",
     "UPDATE n SET name = upper(name) WHERE id % 3 = 0; UPDATE n SET flag = 1 - flag WHERE id % 5 = 0;",
     false},
    {"conflicts keep ours' rows",
     "UPDATE t SET a = 'ours' WHERE id IN (7, 3000); UPDATE t SET b = 1 WHERE id % 211 = 0; DELETE FROM u WHERE k = "
     "'k77';",
     "UPDATE t SET a = 'theirs' WHERE id IN (7, 3000); UPDATE t SET b = 2 WHERE id % 223 = 0;"
     "UPDATE u SET v = 5 WHERE k = 'k77';",
     "UPDATE t SET b = 2 WHERE id % 223 = 0;", true},
};

TEST(MergeEquivalence, MergedTreesAreThoseOfApplyingBothSidesDirectly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    SqlDb db(folder.file("merge.db"));
    db.exec(std::string(kSchema) + "SELECT vask_commit('-Am', 'base');"
            "SELECT vask_branch('feature'); SELECT vask_branch('direct');");
    db.exec(std::string("SELECT vask_checkout('feature');") + c.theirs + "SELECT vask_commit('-am', 'theirs');");
    db.exec(std::string("SELECT vask_checkout('direct');") + c.ours + c.direct + "SELECT vask_commit('-am', 'both');");
    db.exec(std::string("SELECT vask_checkout('main');") + c.ours + "SELECT vask_commit('-am', 'ours');");
    // Conflicts live only inside the transaction that recorded them.
    if (c.conflicts) db.exec("BEGIN");
    const std::string merged = db.value("SELECT vask_merge('feature')");
    if (c.conflicts) {
      EXPECT_NE(merged.find("conflict"), std::string::npos) << merged;
    } else {
      EXPECT_EQ(merged.size(), 40u) << merged;
    }
    EXPECT_EQ(db.value("SELECT vask_hashof_db()"), db.value("SELECT vask_hashof_db('direct')"));
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
    if (c.conflicts) db.exec("ROLLBACK");
  }
}

}  // namespace
}  // namespace merge_equivalence_test

// Tables whose definition changed between commits: every commit's rows are decoded with that
// commit's own definition and shown under today's column names.
#include <gtest/gtest.h>

#include <string>

#include "history_fixture.h"

namespace {

using SchemasOverTimeTest = HistoryFile;

// Commits tables, changes their definitions and commits again, then reads the old rows through the
// history, diff and point-in-time tables. Columns are matched by name, so a column that a commit's
// definition lacks reads as NULL there. History rows come newest commit first and in key order
// within a commit, an order that many expected strings rely on. Each test makes its own commits,
// numbered by the second argument of commitAll.
TEST_F(SchemasOverTimeTest, AddedAndRenamedColumns) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
  db->exec("INSERT INTO t VALUES (1, 'a', 10), (2, 'b', 20)");
  commitAll("C1", 1);
  db->exec("ALTER TABLE t ADD COLUMN w TEXT");
  commitAll("C2", 2);
  db->exec("ALTER TABLE t RENAME COLUMN v TO label; UPDATE t SET w = 'x' WHERE id = 2");
  commitAll("C3", 3);
  // C1 and C2 call the column v, not label, so their four rows show NULL under label although they
  // hold 'a' and 'b'.
  EXPECT_EQ(joined("SELECT id, label, n, w FROM vask_history_t"),
            "1|a|10|NULL 2|b|20|x 1|NULL|10|NULL 2|NULL|20|NULL 1|NULL|10|NULL 2|NULL|20|NULL");
  // Neither the added column nor the rename rewrote a row; the update changed row 2.
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_diff_t WHERE to_commit = 'HEAD~1'"), "0");
  // from_label is NULL for the same reason: the old side of row 2 knew the value as v.
  EXPECT_EQ(joined("SELECT diff_type, to_id, to_label, from_label, to_w, from_w FROM vask_diff_t WHERE to_commit = "
                   "'HEAD'"),
            "modified|2|b|NULL|x|NULL");
}

TEST_F(SchemasOverTimeTest, ARowThatOnlyChangedItsLayoutIsNoChange) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
  db->exec("INSERT INTO t VALUES (1, 'a', 10), (2, 'b', 20)");
  commitAll("C1", 1);
  db->exec("CREATE TABLE t2(id INTEGER PRIMARY KEY, n INTEGER, v TEXT, w TEXT)");
  // Row 1 keeps its values and only changes column order, while n of row 2 goes from 20 to 21.
  // Comparing stored bytes would report both rows; comparing by column reports row 2 alone.
  db->exec("INSERT INTO t2(id, n, v) SELECT id, CASE id WHEN 2 THEN 21 ELSE n END, v FROM t");
  db->exec("DROP TABLE t; ALTER TABLE t2 RENAME TO t");
  commitAll("C2", 2);
  EXPECT_EQ(joined("SELECT diff_type, to_id, from_n, to_n, to_v FROM vask_diff_t WHERE to_commit = 'HEAD'"),
            "modified|2|20|21|b");
  db->exec("ALTER TABLE t ADD COLUMN d TEXT DEFAULT 'z'");
  commitAll("C3", 3);
  // SQLite adds a column without rewriting rows, yet both rows are listed: the new side supplies
  // the default 'z' where the old side has no d. A column added without a default lists nothing,
  // as in the first test.
  EXPECT_EQ(joined("SELECT to_id, from_d, to_d FROM vask_diff_t WHERE to_commit = 'HEAD'"), "1|NULL|z 2|NULL|z");
}

// An older version keyed by "INTEGER PRIMARY KEY DESC" has no rowid alias: its rows are stored in
// key order with the key first, and each column still reads its own value.
TEST_F(SchemasOverTimeTest, AnIntegerKeyDeclaredDescendingIsNoRowidAlias) {
  db->exec("CREATE TABLE t(v TEXT, id INTEGER PRIMARY KEY DESC, w TEXT)");
  db->exec("INSERT INTO t(id, v, w) VALUES (5, 'a', 'x'), (7, 'b', 'y')");
  commitAll("C1", 1);
  db->exec("CREATE TABLE t2(id INTEGER PRIMARY KEY, v TEXT, w TEXT); INSERT INTO t2 SELECT id, v, w FROM t");
  db->exec("DROP TABLE t; ALTER TABLE t2 RENAME TO t; UPDATE t SET w = 'z' WHERE id = 7");
  commitAll("C2", 2);
  // Today's table puts id first while C1 declared v, id, w, so a read by position would mix up the
  // values.
  EXPECT_EQ(joined("SELECT id, v, w FROM vask_history_t ORDER BY commit_date DESC, id"), "5|a|x 7|b|z 5|a|x 7|b|y");
  EXPECT_EQ(joined("SELECT id || v || w FROM vask_at_t('HEAD~1') ORDER BY id"), "5ax 7by");
  EXPECT_EQ(joined("SELECT diff_type, ifnull(from_id, to_id), ifnull(from_v, to_v), ifnull(from_w, to_w) FROM "
                   "vask_diff_t WHERE to_commit = 'HEAD~1' ORDER BY 2"),
            "added|5|a|x added|7|b|y");
  // The filter keeps whatever has an old side, so the check holds both for a modified row and for
  // a removal listed beside an addition.
  EXPECT_EQ(joined("SELECT from_id, from_v, from_w FROM vask_diff_t WHERE to_commit = 'HEAD' AND from_id IS NOT NULL "
                   "ORDER BY from_id"),
            "5|a|x 7|b|y");
}

TEST_F(SchemasOverTimeTest, DroppedAndRecreated) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'old')");
  commitAll("C1", 1);
  db->exec("DROP TABLE t");
  commitAll("C2", 2);
  db->exec("CREATE TABLE t(k TEXT, id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES ('new', 1, 'fresh')");
  commitAll("C3", 3);
  // C2 has no table t and adds no rows; C1's definition has no k, shown here as '-'.
  EXPECT_EQ(joined("SELECT ifnull(k, '-'), id, v FROM vask_history_t"), "new|1|fresh -|1|old");
  // Newest first: C3 adds the new row, C2 removes the old one and C1 had added it. The drop
  // between them keeps the two rows with id 1 from pairing as a modification.
  EXPECT_EQ(joined("SELECT diff_type, ifnull(to_v, from_v) FROM vask_diff_t"), "added|fresh removed|old added|old");
}

TEST_F(SchemasOverTimeTest, WithoutRowidKeyedByAllItsColumns) {
  db->exec("CREATE TABLE tags(note TEXT, tag TEXT, PRIMARY KEY (note, tag)) WITHOUT ROWID");
  // 'red' is inserted before 'blue' but read after it, since rows come in key order.
  db->exec("INSERT INTO tags VALUES ('n1', 'red'), ('n1', 'blue')");
  commitAll("C1", 1);
  db->exec("DELETE FROM tags WHERE tag = 'red'; INSERT INTO tags VALUES ('n2', 'green')");
  commitAll("C2", 2);
  db->exec("DROP TABLE tags");
  commitAll("C3", 3);
  EXPECT_EQ(joined("SELECT note, tag FROM vask_history_tags"), "n1|blue n2|green n1|blue n1|red");
  // With every column in the key no row can be "modified", only removed or added. C3 removes both
  // remaining rows, C2 removes red and adds green, C1 adds the first two.
  EXPECT_EQ(joined("SELECT diff_type, ifnull(to_note, from_note), ifnull(to_tag, from_tag) FROM vask_diff_tags"),
            "removed|n1|blue removed|n2|green removed|n1|red added|n2|green added|n1|blue added|n1|red");
  EXPECT_EQ(joined("SELECT note || tag FROM vask_at_tags('HEAD~1')"), "n1blue n2green");
}

TEST_F(SchemasOverTimeTest, TheNoteDatabasesReadsOfATextKeyedTable) {
  db->exec("CREATE TABLE notes(id TEXT PRIMARY KEY, text TEXT, created_at INTEGER, updated_at INTEGER)");
  db->exec("INSERT INTO notes VALUES ('A1', 'first', 1, 1), ('b2', 'second', 2, 2)");
  commitAll("C1", 1);
  db->exec("UPDATE notes SET text = 'first, edited', updated_at = 3 WHERE id = 'A1'");
  commitAll("C2", 2);
  db->exec("DELETE FROM notes WHERE id = 'b2'");
  commitAll("C3", 3);
  // The C3 line repeats the text of C2: history lists the row for each commit that holds it, not
  // only for those that changed it.
  EXPECT_EQ(joined("SELECT h.text || '@' || l.message FROM vask_history_notes h JOIN vask_log l ON "
                   "l.commit_hash = h.commit_hash WHERE lower(h.id) = lower('a1')"),
            "first, edited@C3 first, edited@C2 first@C1");
  // A1 is in three commits and b2 in two, before C3 deletes it: 3 + 2 = 5.
  EXPECT_EQ(joined("SELECT count(*) FROM vask_history_notes WHERE lower(id) IN (lower('A1'), lower('B2'))"), "5");
  EXPECT_EQ(joined("SELECT from_id, from_text, from_created_at, from_updated_at, to_commit_date FROM vask_diff_notes "
                   "WHERE diff_type = 'removed'"),
            "b2|second|2|2|2024-01-03 00:00:00");
}

}  // namespace

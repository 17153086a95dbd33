// vask_blame_<table>: the reference of every commit is its first parent, merges included; records
// are compared by value; the declared key shapes the schema; connect refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "btree/raw_row_edit.h"
#include "history_fixture.h"
#include "vc/per_table_modules.h"

namespace {

// B holds rows 1 and 2; F, on the first-parent line, changes row 1; S, on a side branch, changes
// row 2; M merges S into F.
class BlameTest : public HistoryFile {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
    db->exec("INSERT INTO t VALUES (1, 'a', 5), (2, 'a', 6)");
    hashes["B"] = db->commit({}, "B", 1700000000, db->workingCatalog());
    db->exec("UPDATE t SET v = 'f' WHERE id = 1");
    hashes["F"] = db->commit({hashes["B"]}, "F", 1700086400, db->workingCatalog());
    db->exec("UPDATE t SET v = 's' WHERE id = 2");
    hashes["M"] = db->commit({hashes["F"], side()}, "M", 1700259200, db->workingCatalog());
    // Direct commits register nothing; a commit procedure registers the new head's tables so.
    ASSERT_EQ(vaskmereRegisterPerTableModules(db->get(), db->workingCatalog()), SQLITE_OK);
  }
  // S: row 2 changed on top of B alone.
  ProllyHash side() {
    db->exec("CREATE TEMP TABLE keep AS SELECT * FROM t; UPDATE t SET v = 'a' WHERE id = 1");
    hashes["S"] = db->commit({hashes["B"]}, "S", 1700172800, db->workingCatalog());
    db->exec("DELETE FROM t; INSERT INTO t SELECT * FROM temp.keep; DROP TABLE temp.keep");
    return hashes["S"];
  }
  std::string blame() {
    std::string sql = "SELECT id || ':' || CASE \"commit\"";
    for (const auto& [name, hash] : hashes) sql += " WHEN '" + hexOf(hash) + "' THEN '" + name + "'";
    return joined(sql + " ELSE \"commit\" END FROM vask_blame_t");
  }
  std::map<std::string, ProllyHash> hashes;
};

TEST_F(BlameTest, AFirstParentChangeKeepsItsCommitAndASideChangeGoesToTheMerge) {
  EXPECT_EQ(blame(), "1:F 2:M");
}

TEST_F(BlameTest, ARowOnlyReencodedStaysWithTheCommitThatGaveItsValues) {
  // Row 1 as (NULL, 'f', 5) with 5 stored in two bytes instead of one.
  const uint8_t record[] = {0x04, 0x00, 0x0F, 0x02, 'f', 0x00, 0x05};
  const std::string before = db->value("SELECT vask_hashof_table('t')");
  ASSERT_EQ(vaskmereApplyRawRowMutation(db->get(), "t", nullptr, 0, 1, record, sizeof record), SQLITE_OK);
  EXPECT_EQ(db->value("SELECT n FROM t WHERE id = 1"), "5");
  hashes["X"] = db->commit({hashes["M"]}, "X", 1700345600, db->workingCatalog());
  EXPECT_NE(db->value("SELECT vask_hashof_table('t')"), before);
  EXPECT_EQ(blame(), "1:F 2:M");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_diff_t WHERE to_commit = '" + hexOf(hashes["X"]) + "'"), "0");
}

TEST(BlameSchema, TheDeclaredKeyShapesTheColumns) {
  TempFolder folder;
  SqlDb db(folder.file("keys.db"));
  db.exec("CREATE TABLE pair(a TEXT, b INTEGER, c, PRIMARY KEY (b, a)); CREATE TABLE named(x, id TEXT PRIMARY KEY)");
  db.exec("CREATE TABLE plain(x); INSERT INTO pair VALUES ('p', 2, 'c'); INSERT INTO named VALUES (9, 'k')");
  db.value("SELECT vask_commit('-Am', 'one')");
  const std::string columns = "SELECT group_concat(name || ':' || type, ' ') FROM pragma_table_info('vask_blame_";
  EXPECT_EQ(db.value(columns + "pair')"), "b: a: commit:TEXT commit_date:TEXT committer:TEXT email:TEXT message:TEXT");
  EXPECT_EQ(db.value("SELECT b || a FROM vask_blame_pair"), "2p");
  EXPECT_EQ(db.value("SELECT id FROM vask_blame_named"), "k");
  EXPECT_EQ(db.error("SELECT * FROM vask_blame_plain"), "vask_blame_plain: table has no primary key");
  db.exec("INSERT INTO named VALUES (10, 'new')");
  EXPECT_EQ(db.value("SELECT count(*) FROM vask_blame_named"), "1");  // uncommitted rows are absent
}

}  // namespace

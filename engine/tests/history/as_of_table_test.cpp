// vask_at_<table>: one revision of a table, key conditions pushed into its tree, a branch's saved
// working set, and revisions whose definition of the table differs from today's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_fixture.h"

namespace {

class AsOfTableTest : public HistoryFile {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
    db->exec("INSERT INTO t VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
    commitAll("C1", 1);
    db->exec("UPDATE t SET v = 'B' WHERE id = 2");
    commitAll("C2", 2);
    db->exec("DELETE FROM t WHERE id = 3; INSERT INTO t VALUES (4, 'd', 40), (5, 'e', 50), (7, 'g', 70)");
    commitAll("C3", 3);
  }
};

TEST_F(AsOfTableTest, OneRevisionInKeyOrder) {
  EXPECT_EQ(joined("SELECT id, v FROM vask_at_t('HEAD~1')"), "1|a 2|B 3|c");
  EXPECT_EQ(joined("SELECT id, v FROM vask_at_t WHERE commit_ref = 'HEAD~2'"), "1|a 2|b 3|c");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_at_t"), "0");
  EXPECT_EQ(db->value("SELECT DISTINCT commit_ref FROM vask_at_t('HEAD~1')"), "HEAD~1");
  EXPECT_EQ(db->value("SELECT min(rowid) FROM vask_at_t('HEAD')"), "0");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_at_t(NULL)"), "0");
  EXPECT_EQ(db->error("SELECT * FROM vask_at_t('nosuch')"), "ref not found: nosuch");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_at_t('HEAD~3')"), "0");
}

// One revision text read again after each step names what it names then: the head after a commit,
// a reset and a checkout, a branch after another connection committed to it.
TEST_F(AsOfTableTest, ARevisionReadAgainNamesWhatItNamesNow) {
  SqlDb other(folder.file("history.db"));
  struct Step {
    const char* sql;
    const SqlDb* on;
    const char* revision;
    const char* value;
  };
  const Step steps[] = {
      {"", nullptr, "HEAD", "a"},
      {"UPDATE t SET v = 'z' WHERE id = 1; SELECT vask_commit('-am', 'C4');", db.get(), "HEAD", "z"},
      {"SELECT vask_reset('--hard', 'HEAD~1');", db.get(), "HEAD", "a"},
      {"SELECT vask_checkout('-b', 'side'); UPDATE t SET v = 's' WHERE id = 1; SELECT vask_commit('-am', 'S');",
       db.get(), "HEAD", "s"},
      {"", nullptr, "main", "a"},
      {"UPDATE t SET v = 'o' WHERE id = 1; SELECT vask_commit('-am', 'O');", &other, "main", "o"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    if (step.on != nullptr) step.on->exec(step.sql);
    EXPECT_EQ(db->value(std::string("SELECT v FROM vask_at_t('") + step.revision + "') WHERE id = 1"), step.value);
  }
}

// Each row's values are read in the leaf the scan stands on: over many leaves, and with two scans of
// one revision advancing in step, every value is the stored one.
TEST_F(AsOfTableTest, RowsOverManyLeavesReadTheirOwnValues) {
  db->exec("WITH RECURSIVE i(x) AS (SELECT 10 UNION ALL SELECT x + 1 FROM i WHERE x < 5000) "
           "INSERT INTO t SELECT x, 'value ' || x, x * 3 FROM i");
  commitAll("C4", 4);
  const std::string live = db->value("SELECT group_concat(id || v || n, ',') FROM t");
  EXPECT_EQ(db->value("SELECT group_concat(id || v || n, ',') FROM vask_at_t('HEAD')"), live);
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_at_t('HEAD') a JOIN vask_at_t('HEAD') b "
                      "ON a.id = b.id AND a.v = b.v AND a.n = b.n"),
            db->value("SELECT count(*) FROM t"));
}

TEST_F(AsOfTableTest, KeyConditions) {
  struct Case {
    std::string condition;
    std::string ids;
  };
  const std::vector<Case> cases = {
      {"id = 5", "5"},          {"id = 6", ""},           {"id = 'abc'", ""},
      {"id = NULL", ""},        {"id >= 5 AND id > 5", "7"}, {"id BETWEEN 3 AND 5", "4 5"},
      {"id < 2", "1"},          {"id > 7", ""},           {"id <= 4 AND id >= 2", "2 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined("SELECT id FROM vask_at_t('HEAD') WHERE " + c.condition), c.ids) << c.condition;
  }
}

TEST_F(AsOfTableTest, ABranchNameReadsItsSavedWorkingSet) {
  db->exec("UPDATE t SET v = 'unsaved' WHERE id = 1");
  EXPECT_EQ(db->value("SELECT v FROM vask_at_t('main') WHERE id = 1"), "unsaved");
  EXPECT_EQ(db->value("SELECT v FROM vask_at_t('main~0') WHERE id = 1"), "a");
  EXPECT_EQ(db->value("SELECT v FROM vask_at_t('HEAD') WHERE id = 1"), "a");
}

TEST_F(AsOfTableTest, OlderDefinitionsShowUnderTodaysColumns) {
  db->exec("ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'new'");
  db->exec("ALTER TABLE t RENAME COLUMN n TO amount");
  db->exec("CREATE TABLE later(id INTEGER PRIMARY KEY); INSERT INTO later VALUES (1)");
  commitAll("C4", 4);
  EXPECT_EQ(joined("SELECT id, amount, ifnull(w, 'null') FROM vask_at_t('HEAD~1') WHERE id <= 2"),
            "1|NULL|null 2|NULL|null");
  EXPECT_EQ(joined("SELECT id, amount, w FROM vask_at_t('HEAD') WHERE id <= 2"), "1|10|new 2|20|new");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_at_later('HEAD~1')"), "0");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_at_later('HEAD')"), "1");
}

}  // namespace

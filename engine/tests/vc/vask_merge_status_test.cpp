// vask_merge_status: the one row outside and during a merge, where the source's name comes from,
// and the unmerged tables read from the conflict tables (stand-ins of those names on the
// connection here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btree/session.h"
#include "vc/hash_text.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

constexpr const char* kRow =
    "SELECT is_merging, source, source_commit, target, quote(unmerged_tables), rowid FROM vask_merge_status";

class MergeStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY); SELECT vask_commit('-Am', 'c1');"
        "SELECT vask_branch('feature'); INSERT INTO t VALUES(1); SELECT vask_commit('-Am', 'c2');"
        "CREATE TEMP TABLE vask_conflicts(\"table\" TEXT);"
        "CREATE TEMP TABLE vask_constraint_violations(\"table\" TEXT);"
        "CREATE TEMP TABLE vask_schema_conflicts(table_name TEXT);");
  }
  std::string hashOf(const std::string& revision) { return db.value("SELECT vask_hashof('" + revision + "')"); }
  void merging(const std::string& commitHex) {
    ProllyHash commit{};
    ASSERT_TRUE(vaskmereHashFromHex(commitHex.c_str(), &commit));
    ASSERT_EQ(vaskmereSetSessionMergeState(db.get(), 1, &commit, nullptr), SQLITE_OK);
  }

  TempFolder folder;
  SqlDb db{folder.file("merge_status.db")};
};

TEST_F(MergeStatus, OneEmptyRowOutsideAMerge) {
  EXPECT_EQ(db.rows(kRow), (Rows{"0|NULL|NULL|NULL|NULL|0"}));
  TempFolder stockFolder;
  SqlDb stock{stockFolder.file("stock.db"), SqlDb::Kind::kStock};
  EXPECT_EQ(stock.rows("SELECT * FROM vask_merge_status"), (Rows{"0|NULL|NULL|NULL|NULL"}));
}

TEST_F(MergeStatus, SourceIsTheRecordedTextThenAnotherBranchThenTheHash) {
  const std::string feature = hashOf("feature");
  const std::string head = hashOf("HEAD");
  const std::string parent = hashOf("HEAD~1");
  db.exec("SELECT vask_branch('other', 'HEAD~1')");
  ProllyHash headHash{};
  ASSERT_TRUE(vaskmereHashFromHex(head.c_str(), &headHash));
  const struct {
    std::string commit;
    const char* spec;           // recorded source text, or none
    const ProllyHash* specFor;  // the commit it was recorded for
    std::string expectedSource;
  } cases[] = {
      // feature and other both point at the first commit; the first such branch in the refs wins.
      {feature, nullptr, nullptr, "feature"},
      {parent, "feature~0", &headHash, "feature"},  // recorded for another commit: not used
      {head, "HEAD", &headHash, "HEAD"},
      {head, nullptr, nullptr, head},  // only the current branch points there
  };
  for (const auto& c : cases) {
    merging(c.commit);
    ASSERT_EQ(vaskmereSetSessionMergeSourceSpec(db.get(), c.spec, c.specFor), SQLITE_OK);
    EXPECT_EQ(db.rows(kRow), (Rows{"1|" + c.expectedSource + "|" + c.commit + "|refs/heads/main|''|0"}))
        << c.expectedSource;
  }
}

TEST_F(MergeStatus, TargetIsTheSessionBranch) {
  ASSERT_EQ(vaskmereSetSessionBranch(db.get(), "feature"), SQLITE_OK);
  merging(hashOf("main"));
  EXPECT_EQ(db.value("SELECT target FROM vask_merge_status"), "refs/heads/feature");
}

TEST_F(MergeStatus, UnmergedTablesAreSortedDistinctAndJoined) {
  merging(hashOf("feature"));
  db.exec(
      "INSERT INTO vask_conflicts VALUES('b'), ('a'), ('b');"
      "INSERT INTO vask_constraint_violations VALUES('c'), (NULL);"
      "INSERT INTO vask_schema_conflicts VALUES('a b'), ('a');");
  EXPECT_EQ(db.value("SELECT unmerged_tables FROM vask_merge_status"), "a, a b, b, c");
}

TEST_F(MergeStatus, AMissingConflictTableFailsTheRead) {
  merging(hashOf("feature"));
  db.exec("DROP TABLE temp.vask_constraint_violations");
  EXPECT_EQ(db.error("SELECT * FROM vask_merge_status"), "no such table: vask_constraint_violations");
}

}  // namespace

// vask_merge_status: the one row outside and during a merge, where the source's name comes from,
// and the unmerged tables read from the conflict tables (vask_conflicts over the session's stored
// conflicts; stand-ins on the connection for the violation and schema-conflict tables).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btree/session.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/conflicts_blob.h"
#include "objects/hash_text.h"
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
        "CREATE TEMP TABLE vask_constraint_violations(\"table\" TEXT);"
        "CREATE TEMP TABLE vask_schema_conflicts(table_name TEXT);");
  }
  std::string hashOf(const std::string& revision) { return db.value("SELECT vask_hashof('" + revision + "')"); }
  void merging(const std::string& commitHex, const ProllyHash* conflicts = nullptr) {
    ProllyHash commit{};
    ASSERT_TRUE(vaskmereHashFromHex(commitHex.c_str(), &commit));
    ASSERT_EQ(vaskmereSetSessionMergeState(db.get(), 1, &commit, conflicts), SQLITE_OK);
  }
  // Stored conflicts of one row in each named table.
  ProllyHash conflictsIn(const std::vector<std::string>& tables) {
    std::vector<ConflictTable> entries;
    std::vector<ConflictRow> rows(tables.size());
    static uint8_t record[] = {0x02, 0x09};
    for (size_t i = 0; i < tables.size(); i++) {
      rows[i] = ConflictRow{static_cast<int64_t>(i), nullptr, 0, nullptr, 0, record, 2, record, 2};
      entries.push_back(ConflictTable{const_cast<char*>(tables[i].c_str()), 1, &rows[i], nullptr, 0});
    }
    uint8_t* blob = nullptr;
    int32_t length = 0;
    ProllyHash hash{};
    EXPECT_EQ(encodeConflictsBlob(entries.data(), static_cast<int32_t>(entries.size()), &blob, &length), SQLITE_OK);
    EXPECT_EQ(chunkStorePut(db.store(), blob, length, &hash), SQLITE_OK);
    sqlite3_free(blob);
    return hash;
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
  // Inside a transaction the session's own conflicts count.
  db.exec("BEGIN");
  const ProllyHash conflicts = conflictsIn({"b", "a"});
  merging(hashOf("feature"), &conflicts);
  db.exec(
      "INSERT INTO vask_constraint_violations VALUES('c'), (NULL), ('b');"
      "INSERT INTO vask_schema_conflicts VALUES('a b'), ('a');");
  EXPECT_EQ(db.value("SELECT unmerged_tables FROM vask_merge_status"), "a, a b, b, c");
  db.exec("ROLLBACK");
}

TEST_F(MergeStatus, AConflictTableThatFailsFailsTheRead) {
  merging(hashOf("feature"));
  db.exec("DROP TABLE temp.vask_schema_conflicts;"
          "CREATE TEMP VIEW vask_schema_conflicts(table_name) AS SELECT x FROM nosuch");
  EXPECT_EQ(db.error("SELECT * FROM vask_merge_status"), "no such table: nosuch");
}

}  // namespace

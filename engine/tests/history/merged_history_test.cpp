// Histories with a merge, made from direct commits: B <- Q <- P1 and B <- R <- P2, merged as
// M = (P1, P2). Q changes row 1 and P1 undoes it; R changes row 2; P2 adds row 3.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "history_fixture.h"
#include "vc/per_table_modules.h"

namespace {

class MergedHistoryTest : public HistoryFile {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    db->exec("INSERT INTO t VALUES (1, 'b1'), (2, 'b2')");
    at("B", {}, 1);
    db->exec("UPDATE t SET v = 'q' WHERE id = 1");
    at("Q", {"B"}, 2);
    db->exec("UPDATE t SET v = 'b1' WHERE id = 1");
    at("P1", {"Q"}, 3);
    db->exec("UPDATE t SET v = 'r' WHERE id = 2");
    at("R", {"B"}, 4);
    db->exec("INSERT INTO t VALUES (3, 'p2')");
    at("P2", {"R"}, 5);
    at("M", {"P1", "P2"}, 6);
  }
  // A commit of the working tables with these parents, as the session's head.
  void at(const std::string& name, std::initializer_list<const char*> parents, int64_t day) {
    std::vector<ProllyHash> list;
    for (const char* parent : parents) list.push_back(hashes[parent]);
    const ProllyHash catalog = db->workingCatalog();
    const int64_t time = 1700000000 + day * 86400;
    hashes[name] = list.empty()   ? db->commit({}, name, time, catalog)
                   : list.size() == 1 ? db->commit({list[0]}, name, time, catalog)
                                      : db->commit({list[0], list[1]}, name, time, catalog);
  }
  std::string named(const std::string& column) {
    std::string sql = "CASE " + column;
    for (const auto& [name, hash] : hashes) sql += " WHEN '" + hexOf(hash) + "' THEN '" + name + "'";
    return sql + " ELSE " + column + " END";
  }
  std::map<std::string, ProllyHash> hashes;
};

TEST_F(MergedHistoryTest, EveryCommitAgainstItsFirstParentOnce) {
  EXPECT_EQ(joined("SELECT " + named("from_commit") + " || '>' || " + named("to_commit") + " || ':' || diff_type || " +
                   "' ' || ifnull(to_id, from_id) FROM vask_diff_t"),
            "P1>M:modified 2 P1>M:added 3 R>P2:added 3 B>R:modified 2 Q>P1:modified 1 B>Q:modified 1");
  EXPECT_EQ(joined("SELECT " + named("to_commit") + " || ':' || to_v FROM vask_diff_t WHERE from_commit = '" +
                   hexOf(hashes["B"]) + "'"),
            "R:r Q:q");
  EXPECT_EQ(joined("SELECT diff_type || ' ' || to_id FROM vask_diff_t WHERE to_commit = '" + hexOf(hashes["M"]) + "'"),
            "modified 2 added 3");
}

TEST_F(MergedHistoryTest, TheFirstCommitComparesWithNothing) {
  EXPECT_EQ(joined("SELECT diff_type, to_id, from_commit, from_commit_date FROM vask_diff_t WHERE to_commit = '" +
                   hexOf(hashes["B"]) + "'"),
            "added|1|0000000000000000000000000000000000000000|1970-01-01 00:00:00 "
            "added|2|0000000000000000000000000000000000000000|1970-01-01 00:00:00");
}

TEST_F(MergedHistoryTest, HistoryVisitsEachCommitOnceBreadthFirst) {
  EXPECT_EQ(joined("SELECT " + named("commit_hash") + " || ':' || count(*) FROM vask_history_t GROUP BY commit_hash "
                   "ORDER BY min(rowid)"),
            "M:3 P1:2 P2:3 Q:2 R:2 B:2");
  EXPECT_EQ(joined("SELECT " + named("commit_hash") + " || ':' || v FROM vask_history_t WHERE id = 1 AND v = 'q'"),
            "Q:q");
}

}  // namespace

namespace {

TEST_F(MergedHistoryTest, CommitDiffListsEachCommitOnceAgainstItsFirstParent) {
  EXPECT_EQ(joined("SELECT " + named("commit_hash") + " || ':' || table_name || data_change || schema_change FROM "
                   "vask_diff WHERE length(commit_hash) = 40"),
            "M:t10 P1:t10 P2:t10 Q:t10 R:t10 B:t11");
  // A commit named by hash is compared with its first parent only, without walking on.
  EXPECT_EQ(joined("SELECT table_name FROM vask_diff WHERE commit_hash = '" + hexOf(hashes["P1"]) + "'"), "t");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_diff WHERE commit_hash = '" + hexOf(hashes["B"]) + "'"), "1");
}

TEST_F(MergedHistoryTest, BlameGivesMergedRowsToTheMerge) {
  // Direct commits register nothing; a commit procedure registers the new head's tables so.
  ASSERT_EQ(vaskmereRegisterPerTableModules(db->get(), db->workingCatalog()), SQLITE_OK);
  EXPECT_EQ(joined("SELECT id || ':' || " + named("\"commit\"") + " FROM vask_blame_t"), "1:P1 2:M 3:M");
}

}  // namespace

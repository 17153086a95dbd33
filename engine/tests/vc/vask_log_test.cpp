// vask_log and vask_commit_ancestors over a small history with a merge: breadth-first order with
// first parents first, revision ranges and their errors, hash lookups, dates and rowids, and what
// ordinary SQL files and empty branches give.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// R <- A <- B and A <- C <- D, merged as M = (B, D) on main; X on branch "other" from R, tagged
// "old" at C. The seed commit stays out of this history: the session's head is moved to M.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProllyBtree* p = db.btree();
    ASSERT_NE(p, nullptr);
    hashes["R"] = db.commit({}, "R", 0);
    hashes["A"] = db.commit({hashes["R"]}, "A");
    hashes["B"] = db.commit({hashes["A"]}, "B");
    hashes["C"] = db.commit({hashes["A"]}, "C");
    hashes["D"] = db.commit({hashes["C"]}, "D");
    hashes["M"] = db.commit({hashes["B"], hashes["D"]}, "M");
    // Stored directly instead of through db.commit, so the session's head stays at M and only the
    // branch added next reaches X.
    hashes["X"] = storeCommit(db.store(), {hashes["R"]}, "X");
    ASSERT_EQ(chunkStoreAddBranch(db.store(), "other", &hashes["X"]), SQLITE_OK);
  }

  // The messages of a query's rows, joined by spaces.
  std::string messages(const std::string& sql) {
    // No rows give "". A failed query shows up as an "error: ..." row, so an expected "" rules out
    // an error as well.
    std::string out;
    for (const auto& row : db.rows(sql)) out += (out.empty() ? "" : " ") + row;
    return out;
  }
  std::string hex(const char* name) { return hexOf(hashes[name]); }

  // Declared before db: db's initializer needs the folder, and reverse destruction order closes db
  // before the folder goes.
  TempFolder folder;
  SqlDb db{folder.file("log.db")};
  std::map<std::string, ProllyHash> hashes;
};

TEST_F(LogTest, BreadthFirstFromTheHeadWithFirstParentsFirst) {
  // There is no ORDER BY because the walk's own order is under test. M queues B and D, B queues A,
  // D queues C, A queues R; C's parent A is already queued and is not listed twice.
  EXPECT_EQ(messages("SELECT message FROM vask_log"), "M B D A C R");
  EXPECT_EQ(messages("SELECT message FROM vask_log LIMIT 1"), "M");
  EXPECT_EQ(db.value("SELECT commit_hash FROM vask_log LIMIT 1"), hex("M"));
  EXPECT_EQ(db.value("SELECT committer || '|' || email FROM vask_log LIMIT 1"), "vaskmere|");
  EXPECT_EQ(db.value("SELECT date FROM vask_log WHERE message = 'R'"), "1970-01-01 00:00:00");
  EXPECT_EQ(db.value("SELECT date FROM vask_log LIMIT 1"), "2023-11-14 22:13:20");
  // Rowids count from zero in walk order, so the third row, D, has 2.
  EXPECT_EQ(db.value("SELECT rowid FROM vask_log LIMIT 1 OFFSET 2"), "2");
  EXPECT_EQ(db.value("SELECT revision FROM vask_log LIMIT 1"), "NULL");
}

// Revisions name commits by hash here; "{B}" stands for B's hash.
TEST_F(LogTest, RevisionArgument) {
  // Two dots keep what the right side reaches and the left does not: B reaches B, A and R, so
  // {B}..{M} leaves M D C. Three dots keep what exactly one side reaches, with the right side
  // queued first: {B}...{D} drops the shared A and R and gives D B C.
  const struct {
    std::string revision;
    std::string messages;
  } cases[] = {
      {"main", "M B D A C R"},
      {"HEAD~1", "B A R"},
      {"HEAD^2", "D C A R"},
      {"other", "X R"},
      {"{B}..{M}", "M D C"},
      {"{B}..main", "M D C"},
      {"{A}..{A}", ""},
      {"{M}..{B}", ""},
      {"{A}..{B}", "B"},
      {"{B}...{D}", "D B C"},
      {"other...main", "M X B D A C"},
      {"{c}..main", "M B D"},
  };
  for (const auto& c : cases) {
    std::string revision = c.revision;
    for (const auto& [name, hash] : hashes) {
      // "{C}" becomes C's hash as hexOf writes it, "{c}" the same hash in capitals, which a
      // revision accepts too.
      for (const auto& [token, text] :
           {std::pair{"{" + name + "}", hexOf(hash)}, std::pair{"{" + lower(name) + "}", upper(hexOf(hash))}}) {
        // The search restarts from the front each time; it ends because the hex text put in has no
        // braces to match again.
        for (size_t at; (at = revision.find(token)) != std::string::npos;) revision.replace(at, token.size(), text);
      }
    }
    EXPECT_EQ(messages("SELECT message FROM vask_log WHERE revision = '" + revision + "'"), c.messages) << c.revision;
  }
}

TEST_F(LogTest, InvalidRevisionsNameTheWholeArgument) {
  // HEAD~9 fails because only three first-parent steps (B, A, R) lead back from M.
  for (const char* revision : {"..main", "main..", "a..b..c", "main...", "nosuch", "main..nosuch", "HEAD~9"}) {
    EXPECT_EQ(db.error(std::string("SELECT * FROM vask_log WHERE revision = '") + revision + "'"),
              std::string("invalid vask_log revision: ") + revision);
  }
  // An explicit NULL is an invalid revision with empty text, unlike leaving the argument out,
  // which logs from the head.
  EXPECT_EQ(db.error("SELECT * FROM vask_log(NULL)"), "invalid vask_log revision: ");
}

TEST_F(LogTest, CommitHashLookupFindsOnlyCommitsReachableFromTheHead) {
  // Text that is no hash at all (too long, too short, not hex) matches nothing instead of raising
  // an error. With a revision given, reachability is counted from there: B reaches A but not D,
  // though the head reaches both.
  const struct {
    std::string where;
    std::string messages;
  } cases[] = {
      {"commit_hash = '" + hex("C") + "'", "C"},
      {"commit_hash = '" + hex("R") + "'", "R"},
      {"commit_hash = '" + hex("X") + "'", ""},         // only "other" reaches it
      {"commit_hash = '" + upper(hex("C")) + "'", ""},  // read, then refused by the re-check
      {"commit_hash = '" + upper(hex("C")) + "' COLLATE NOCASE", "C"},
      {"commit_hash = '" + hex("C") + "x'", ""},
      {"commit_hash = 'abc'", ""},
      {"commit_hash = '" + std::string(40, '0') + "'", ""},
      {"commit_hash = '" + std::string(40, 'g') + "'", ""},
      {"revision = '" + hex("B") + "' AND commit_hash = '" + hex("A") + "'", "A"},
      {"revision = '" + hex("B") + "' AND commit_hash = '" + hex("D") + "'", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messages("SELECT message FROM vask_log WHERE " + c.where), c.messages) << c.where;
  }
  db.exec("CREATE TEMP TABLE wanted(h TEXT)");
  // The lookup values now come from another table's rows instead of a literal. ORDER BY keeps the
  // result independent of the join order.
  db.exec("INSERT INTO wanted VALUES('" + hex("B") + "'), ('" + hex("X") + "'), ('" + hex("R") + "')");
  EXPECT_EQ(messages("SELECT message FROM wanted JOIN vask_log ON commit_hash = h ORDER BY message"), "B R");
}

TEST_F(LogTest, CommitAncestorsListEveryParentEdgeFromHeadBranchesAndTags) {
  // M already reaches C, so the tag adds no edges; it only moves C ahead of B in the walk.
  ASSERT_EQ(chunkStoreAddTagFull(db.store(), "old", &hashes["C"], "t", "", 0, ""), SQLITE_OK);
  std::map<std::string, std::string> names;
  for (const auto& [name, hash] : hashes) names[hexOf(hash)] = name;
  std::string edges;
  // A row reads "commit|parent|index", so M's first one becomes "M>B0 ". R has no parents but
  // still gives one row, with a NULL parent and index 0, written "R>-0 ".
  for (const auto& row : db.rows("SELECT commit_hash, parent_hash, parent_index FROM vask_commit_ancestors")) {
    const auto bar = row.find('|');
    const auto second = row.find('|', bar + 1);
    const std::string parent = row.substr(bar + 1, second - bar - 1);
    const std::string parentName = parent == "NULL" ? "-" : names[parent];
    edges += names[row.substr(0, bar)] + ">" + parentName + row.substr(second + 1) + " ";
  }
  // Starts: the head M, the branch "main" (M again), "other" (X), the tag "old" (C); then parents
  // in queue order, so X's parent R comes before A.
  EXPECT_EQ(edges, "M>B0 M>D1 X>R0 C>A0 B>A0 D>C0 R>-0 A>R0 ");

  EXPECT_EQ(db.rows("SELECT parent_index FROM vask_commit_ancestors WHERE commit_hash = '" + hex("M") + "'"),
            (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(db.rows("SELECT parent_hash FROM vask_commit_ancestors WHERE commit_hash = '" + hex("X") + "'"),
            (std::vector<std::string>{hex("R")}));
  EXPECT_EQ(db.rows("SELECT parent_hash FROM vask_commit_ancestors WHERE commit_hash = '" + hex("R") + "'"),
            (std::vector<std::string>{"NULL"}));
  EXPECT_TRUE(
      db.rows("SELECT * FROM vask_commit_ancestors WHERE commit_hash = '" + std::string(40, 'f') + "'").empty());
  // Rowids number edges, not commits: M takes 0 and 1, so X's edge has 2.
  EXPECT_EQ(db.value("SELECT rowid FROM vask_commit_ancestors LIMIT 1 OFFSET 2"), "2");
}

TEST_F(LogTest, EmptyBranchHasNoLogButAncestorsStillWalkTheBranches) {
  // Only the session's head is cleared; the stored branch main still points at M, so the ancestors
  // walk can start there.
  db.btree()->session.head = ProllyHash{};
  EXPECT_TRUE(db.rows("SELECT * FROM vask_log").empty());
  EXPECT_TRUE(db.rows("SELECT * FROM vask_log WHERE commit_hash = '" + hex("M") + "'").empty());
  // Two edges for M and one row each for X, B, C, D, A and R.
  EXPECT_EQ(db.value("SELECT count(*) FROM vask_commit_ancestors"), "8");
}

TEST(LogDates, TimesThatCannotBeBrokenDownReadAsNull) {
  TempFolder folder;
  SqlDb db(folder.file("dates.db"));
  // Each commit becomes the head and so the parent of the next, which lists "before" ahead of
  // "far"; LIMIT 2 leaves out the seed commit. INT64_MAX seconds fall in a year too large for the
  // int in struct tm, while -1 is simply one second before 1970.
  db.commit({db.btree()->session.head}, "far", INT64_MAX);
  db.commit({db.btree()->session.head}, "before", -1);
  EXPECT_EQ(db.rows("SELECT message, date FROM vask_log LIMIT 2"),
            (std::vector<std::string>{"before|1969-12-31 23:59:59", "far|NULL"}));
}

TEST(LogOnStockFile, LogFailsAndAncestorsAreEmpty) {
  TempFolder folder;
  SqlDb db(folder.file("stock.db"), SqlDb::Kind::kStock);
  // Confirms that the file opened on the stock engine, without which the checks below would prove
  // nothing about it.
  EXPECT_EQ(db.value("SELECT vaskmere_engine()"), "orig");
  EXPECT_EQ(db.error("SELECT * FROM vask_log"),
            "vask version-control features are not available on stock SQLite databases");
  EXPECT_TRUE(db.rows("SELECT * FROM vask_commit_ancestors").empty());
}

}  // namespace

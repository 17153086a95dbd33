// vask_schema_conflicts: the three sides' schema texts and the description of each table a merge
// left in schema conflict, read from real commits on two branches.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree/session.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "merge/schema_conflicts_table.h"
#include "objects/conflicts_blob.h"
#include "objects/hash_text.h"
#include "schema_rows.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// The merge state is written by hand instead of by running vask_merge, so a test decides which
// tables are listed. The folder member is declared before db because db's initializer takes its
// file path from it; members are destroyed in reverse order, so the database goes first.
class SchemaConflicts : public ::testing::Test {
 protected:
  // Records the tables as in schema conflict (entries without rows) with the commit as the merge's,
  // inside the caller's transaction.
  void merging(const std::string& commitHex, const std::vector<std::string>& tables) {
    std::vector<ConflictTable> entries;
    // Each entry borrows the characters of a string in tables, so that vector must stay unchanged
    // until the encoding below is done. The zero counts and null pointers make entries that name a
    // table and carry no conflicting rows.
    for (const auto& table : tables) entries.push_back(ConflictTable{const_cast<char*>(table.c_str()), 0, nullptr, nullptr, 0});
    uint8_t* blob = nullptr;
    int32_t length = 0;
    ProllyHash conflicts{};
    ASSERT_EQ(encodeConflictsBlob(entries.data(), static_cast<int32_t>(entries.size()), &blob, &length), SQLITE_OK);
    // The session state refers to the blob by this hash, so the blob goes into the store first.
    // The encoded buffer is then the caller's to free.
    ASSERT_EQ(chunkStorePut(db.store(), blob, length, &conflicts), SQLITE_OK);
    sqlite3_free(blob);
    ProllyHash commit{};
    ASSERT_TRUE(vaskmereHashFromHex(commitHex.c_str(), &commit));
    ASSERT_EQ(vaskmereSetSessionMergeState(db.get(), 1, &commit, &conflicts), SQLITE_OK);
  }

  TempFolder folder;
  SqlDb db{folder.file("schema_conflicts.db")};
};

TEST_F(SchemaConflicts, DescribesEachSideOfEachTable) {
  // Each table ends up in a different kind of conflict. Both branches add a column c to t, as INT
  // and as TEXT; main drops d while feature updates its row; and each branch creates its own x.
  // The branch is taken after the base commit, so the base has t and d but no x.
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT); CREATE INDEX t_a ON t(a);"
          "CREATE TABLE d(id INTEGER PRIMARY KEY, v); INSERT INTO d VALUES (1, 'x');"
          "SELECT vask_commit('-Am', 'base'); SELECT vask_branch('feature');"
          "ALTER TABLE t ADD COLUMN c INT; DROP TABLE d; CREATE TABLE x(a INT);"
          "SELECT vask_commit('-Am', 'ours'); SELECT vask_checkout('feature');"
          "ALTER TABLE t ADD COLUMN c TEXT; UPDATE d SET v = 'y'; CREATE TABLE x(b TEXT);"
          "SELECT vask_commit('-Am', 'theirs'); SELECT vask_checkout('main')");
  const std::string feature = db.value("SELECT vask_hashof('feature')");
  EXPECT_EQ(db.rows("SELECT * FROM vask_schema_conflicts"), Rows{});
  db.exec("BEGIN");
  merging(feature, {"t", "d", "x"});
  // The fields are table, base, ours, theirs and description, and the rows come in the order given
  // to merging(). A side without the table shows <deleted>, even for x, which the base never had.
  // An index is appended to its table's text after ";\n". For d the base and theirs texts are
  // equal, so its description comes from the changed row and not from the schema.
  EXPECT_EQ(db.rows("SELECT * FROM vask_schema_conflicts"),
            (Rows{"t|CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);\nCREATE INDEX t_a ON t(a)|"
                  "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, c INT);\nCREATE INDEX t_a ON t(a)|"
                  "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, c TEXT);\nCREATE INDEX t_a ON t(a)|"
                  "both branches add column 'c' with different definitions",
                  "d|CREATE TABLE d(id INTEGER PRIMARY KEY, v)|<deleted>|CREATE TABLE d(id INTEGER PRIMARY KEY, v)|"
                  "cannot merge a table deletion with data modification",
                  "x|<deleted>|CREATE TABLE x(a INT)|CREATE TABLE x(b TEXT)|"
                  "table 'x' added on both branches with different definitions"}));
  db.exec("ROLLBACK");
}

// The table text is the same on the three sides, so any difference has to come from the index. A
// null stands for a side without the index. In the last case ours equals the base and just theirs
// changed, which is no index conflict, so the general text for the table is expected.
TEST(SchemaConflictDescription, IndexesChangedThreeWays) {
  const char* create = "CREATE TABLE t(a, b)";
  const struct {
    const char* base;
    const char* ours;
    const char* theirs;
    const char* expected;
  } cases[] = {
      {"CREATE INDEX i ON t(a)", "CREATE INDEX i ON t(b)", "CREATE INDEX i ON t(a, b)",
       "both branches modified index 'i' differently"},
      {"CREATE INDEX i ON t(a)", nullptr, "CREATE INDEX i ON t(b)",
       "index 'i' modified on one branch and deleted on the other"},
      {nullptr, "CREATE INDEX i ON t(a)", "CREATE INDEX i ON t(b)",
       "both branches added index 'i' with different definitions"},
      {"CREATE INDEX i ON t(a)", "CREATE INDEX i ON t(a)", "CREATE INDEX i ON t(b)",
       "incompatible schema changes for table 't'"},
  };
  for (const auto& c : cases) {
    std::vector<VaskmereSchemaEntry> sides[3];
    const char* indexes[3] = {c.base, c.ours, c.theirs};
    for (int s = 0; s < 3; s++) {
      sides[s].push_back(literalSchemaEntry("table", "t", "t", create));
      // The index row names its table "T" while the table row says "t": the index is found only if
      // table names are matched without regard to case.
      if (indexes[s] != nullptr) sides[s].push_back(literalSchemaEntry("index", "i", "T", indexes[s]));
    }
    char* text = schemaConflictDescription(sides[0].data(), static_cast<int32_t>(sides[0].size()), sides[1].data(),
                                           static_cast<int32_t>(sides[1].size()), sides[2].data(),
                                           static_cast<int32_t>(sides[2].size()), "t", create, create, create);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.expected);
    sqlite3_free(text);
  }
}

}  // namespace

/*
 * Checks how tryResolveSchemaDivergence reconciles two sides that changed the schema of one table.
 * A test gives a base schema and one script for each side, then calls resolve(), which passes the
 * fixture's ancestor, ours and theirs to the function. Its C outputs are copied into a Result and
 * freed, so the tests compare plain strings and numbers. The cases run from columns that can be
 * merged to conflicts reported with a message.
 */
#include <string>
#include <vector>

#include "merge/schema_column_merge.h"
#include "merge_fixture.h"

namespace {

class SchemaDivergence : public MergeFixture {
 protected:
  struct Result {
    // The numbers start at -1, so an output that was not written differs from the expected 0 or 1.
    int rc = -1;
    int columnsMerged = -1;
    int baseSide = -1;
    std::string message;
    std::vector<std::string> actions;  // "table|+added,...|-dropped,...|old>new,..."
  };

  // With withActions false, both the list and its count are passed as null. The locals then stay
  // null and 0, and the loop below adds nothing.
  Result resolve(const char* table, bool withActions = true) {
    Result result;
    SchemaMergeAction* actions = nullptr;
    int32_t count = 0;
    char* message = nullptr;
    result.rc = tryResolveSchemaDivergence(db->get(), table, &ancestor, &ours, &theirs,
                                           withActions ? &actions : nullptr, withActions ? &count : nullptr,
                                           &result.columnsMerged, &result.baseSide, &message);
    if (message != nullptr) result.message = message;
    sqlite3_free(message);
    for (int32_t i = 0; i < count; i++) {
      std::string text = std::string(actions[i].tableName) + "|";
      for (int32_t j = 0; j < actions[i].addColumnCount; j++) text += "+" + std::string(actions[i].addColumns[j]);
      text += "|";
      for (int32_t j = 0; j < actions[i].dropColumnCount; j++) text += "-" + std::string(actions[i].dropColumns[j]);
      text += "|";
      // renameColumns is a flat list of old and new names in turn, and its count is of names, not
      // pairs: two renames give 4, read at j = 0 and j = 2.
      for (int32_t j = 0; j + 1 < actions[i].renameColumnCount; j += 2) {
        text += std::string(actions[i].renameColumns[j]) + ">" + actions[i].renameColumns[j + 1];
      }
      result.actions.push_back(text);
    }
    // The texts were copied into result.actions above, so nothing returned points into the freed
    // list.
    freeSchemaMergeActions(actions, count);
    return result;
  }
};

TEST_F(SchemaDivergence, EachSideAddsAColumn) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);");
  sides("ALTER TABLE t ADD COLUMN b INT;", "ALTER TABLE t ADD COLUMN c TEXT DEFAULT 'x';");
  const Result result = resolve("t");
  EXPECT_EQ(result.rc, SQLITE_OK);
  EXPECT_EQ(result.columnsMerged, 1);
  EXPECT_EQ(result.baseSide, 0);
  // Ours already has b, so the one step left is to add theirs' column c, with its default kept in
  // the text.
  EXPECT_EQ(result.actions, (std::vector<std::string>{"t|+c TEXT DEFAULT 'x'||"}));
  const Result noList = resolve("t", false);
  EXPECT_EQ(noList.rc, SQLITE_OK);
  EXPECT_EQ(noList.columnsMerged, 1);
}

// The two definitions of x differ in spacing and letter case alone, so they count as the same
// column and nothing is merged. The table still gets an action, with its three lists empty.
TEST_F(SchemaDivergence, SameColumnSpelledDifferentlyRecordsAnEmptyAction) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY);");
  sides("ALTER TABLE t ADD COLUMN x INTEGER;", "ALTER TABLE t ADD COLUMN x  integer;");
  const Result result = resolve("t");
  EXPECT_EQ(result.rc, SQLITE_OK);
  EXPECT_EQ(result.columnsMerged, 0);
  EXPECT_EQ(result.actions, (std::vector<std::string>{"t|||"}));
}

TEST_F(SchemaDivergence, TheirsRenamedTableIsPairedByNumberAndKeepsTheCaseOfARename) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, due TEXT, a INT);");
  sides("ALTER TABLE t RENAME COLUMN due TO \"DueDate\";", "ALTER TABLE t RENAME TO u; ALTER TABLE u ADD COLUMN z;");
  const Result result = resolve("t");
  EXPECT_EQ(result.rc, SQLITE_OK);
  EXPECT_EQ(result.baseSide, 1);
  // Theirs calls the table u, so a search by the name t would miss it there. The action is still
  // filed under t and adds z; ours' rename of due is not listed as a step.
  EXPECT_EQ(result.actions, (std::vector<std::string>{"t|+z||"}));
}

TEST_F(SchemaDivergence, ConflictsAreWrappedWithTheTableName) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, x INT);");
  sides("ALTER TABLE t ADD COLUMN y INT;", "ALTER TABLE t ADD COLUMN y TEXT;");
  Result result = resolve("t");
  EXPECT_EQ(result.rc, 1);
  // The escapes are the UTF-8 bytes of a dash. The space after \x94 also ends the escape, which
  // would otherwise take in the hex digit b of "both".
  EXPECT_EQ(result.message,
            "schema conflict on table 't' \xE2\x80\x94 both branches add column 'y' with different definitions");
  EXPECT_TRUE(result.actions.empty());
  result = resolve("absent");
  EXPECT_EQ(result.rc, 1);
  EXPECT_EQ(result.message, "schema conflict on table 'absent' \xE2\x80\x94 cannot load schemas for merge");
}

}  // namespace

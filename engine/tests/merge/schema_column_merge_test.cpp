/*
 * Checks the three-way merge of CREATE TABLE texts column by column, with plain strings and no
 * database. The main test feeds ancestor, ours and theirs to trySchemaColumnMerge and compares
 * which side's text is kept as base and what must be replayed on it from the other side. The
 * remaining tests cover the optional outputs, the conflict text for a table and the smaller
 * predicates on parsed columns. Returned lists and messages belong to the caller and are released
 * with sqlite3_free, for the lists through takeTexts.
 */
#include "merge/schema_column_merge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqlite3.h"

namespace {

using Texts = std::vector<std::string>;

// Takes ownership of a returned list: copies each string, then frees it and finally the array. A
// null array with count 0 gives an empty result, because the loop does not run and sqlite3_free
// ignores null.
Texts takeTexts(char** texts, int32_t count) {
  Texts out;
  for (int32_t i = 0; i < count; i++) {
    out.emplace_back(texts[i]);
    sqlite3_free(texts[i]);
  }
  sqlite3_free(texts);
  return out;
}

// One merge and its full expected outcome. An rc of 1 is a conflict, which comes with a message,
// while unreadable text gives SQLITE_CORRUPT and no message.
struct ColumnMergeCase {
  const char* label;
  const char* anc;
  const char* ours;
  const char* theirs;
  int rc;
  // 1 keeps ours' text and 2 theirs'. With 0 neither side had to be preferred, and the lists then
  // hold theirs' changes, to be replayed on ours. Conflicts and errors also report 0.
  int baseSide;
  // Full column definitions as the other side wrote them, such as "d REAL DEFAULT 1.5".
  Texts added;
  // Bare column names, not definitions.
  Texts dropped;
  // Old and new names in turn, without quotes, so one rename takes two entries: "z", "DueDate". A
  // rename made on the base side is not listed, since the base text already has it.
  Texts renames;
  // 1 when both sides add the same column with texts that differ but still merge, as with "x
  // INTEGER" and "x  integer".
  int definitionsDiffer;
  const char* message;  // on a conflict
};

TEST(SchemaColumnMerge, CasesOfTwoSidedChanges) {
  // White space counts in one comparison and not in another. Against the ancestor, "x  INT" is no
  // change from "x INT". But once both sides really changed x, their texts must match exactly, so
  // "x INT NOT NULL" and "x INT  NOT NULL" conflict.
  const ColumnMergeCase cases[] = {
      {"each side adds a column", "CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT, b TEXT, c INT)",
       "CREATE TABLE t(a INT, b TEXT, d REAL DEFAULT 1.5)", 0, 0, {"d REAL DEFAULT 1.5"}, {}, {}, 0, nullptr},
      {"both add x, spelled differently", "CREATE TABLE t(a)", "CREATE TABLE t(a, x INTEGER)",
       "CREATE TABLE t(a, x  integer)", 0, 0, {}, {}, {}, 1, nullptr},
      {"both add x with different types", "CREATE TABLE t(a)", "CREATE TABLE t(a, x INTEGER)",
       "CREATE TABLE t(a, x TEXT)", 1, 0, {}, {}, {}, 0, "both branches add column 'x' with different definitions"},
      {"both add x, one generated", "CREATE TABLE t(a)", "CREATE TABLE t(a, x INT AS (a+1))",
       "CREATE TABLE t(a, x INT)", 0, 0, {}, {}, {}, 1, nullptr},
      {"theirs renames b in place, ours adds", "CREATE TABLE t(a INT, b TEXT)",
       "CREATE TABLE t(a INT, b TEXT, e INT)", "CREATE TABLE t(a INT, c TEXT)", 0, 2, {"e INT"}, {}, {}, 0, nullptr},
      {"ours renames b in place, theirs adds", "CREATE TABLE t(a INT, b TEXT)",
       "CREATE TABLE t(a INT, \"DueDate\" TEXT)", "CREATE TABLE t(a INT, b TEXT, e INT)", 0, 1, {"e INT"}, {}, {},
       0, nullptr},
      {"ours renames b, theirs retypes it", "CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT, c TEXT)",
       "CREATE TABLE t(a INT, b BLOB)", 1, 0, {}, {}, {}, 0,
       "column 'b' renamed on one branch and modified on another"},
      {"both change x differently, by white space only", "CREATE TABLE t(x INT)", "CREATE TABLE t(x INT NOT NULL)",
       "CREATE TABLE t(x INT  NOT NULL)", 1, 0, {}, {}, {}, 0, "both branches modified column 'x' differently"},
      {"both change x the same way", "CREATE TABLE t(x INT, y)", "CREATE TABLE t(x INT NOT NULL, y)",
       "CREATE TABLE t(x INT NOT NULL, y)", 0, 0, {}, {}, {}, 0, nullptr},
      {"ours drops x, theirs changes it", "CREATE TABLE t(a, x INT)", "CREATE TABLE t(a)",
       "CREATE TABLE t(a, x TEXT)", 1, 0, {}, {}, {}, 0, "column 'x' modified on one branch and dropped on another"},
      {"theirs drops x, ours keeps it", "CREATE TABLE t(a, x INT)", "CREATE TABLE t(a, x INT, y)",
       "CREATE TABLE t(a)", 0, 0, {}, {"x"}, {}, 0, nullptr},
      {"ours drops x, both add y", "CREATE TABLE t(a, x INT)", "CREATE TABLE t(a, y INT)",
       "CREATE TABLE t(a, x INT, y INT)", 1, 0, {}, {}, {}, 0,
       "column 'x' dropped on one branch while both branches add column 'y'"},
      {"theirs removes a foreign key", "CREATE TABLE t(a, b, FOREIGN KEY (b) REFERENCES u(id))",
       "CREATE TABLE t(a, b, FOREIGN KEY (b) REFERENCES u(id), c)", "CREATE TABLE t(a, b)", 0, 2, {"c"}, {}, {}, 0,
       nullptr},
      {"ours drops checks, theirs edits one", "CREATE TABLE t(a INT CHECK (a > 0), b)",
       "CREATE TABLE t(a INT, b, c)", "CREATE TABLE t(a INT CHECK (a > 1), b)", 0, 2, {"c"}, {}, {}, 0, nullptr},
      {"ours drops checks, theirs keeps them", "CREATE TABLE t(a INT CHECK (a > 0), b)",
       "CREATE TABLE t(a INT, b)", "CREATE TABLE t(a INT CHECK (a > 0), b, c)", 0, 1, {"c"}, {}, {}, 0, nullptr},
      {"names in other case or quotes are one column", "CREATE TABLE t(\"Name\" TEXT)",
       "CREATE TABLE t(\"Name\" TEXT, y)", "CREATE TABLE t(\"Name\" TEXT, z)", 0, 0, {"z"}, {}, {}, 0, nullptr},
      {"text after the parenthesis is not looked at", "CREATE TABLE t(a PRIMARY KEY)",
       "CREATE TABLE t(a PRIMARY KEY, b) WITHOUT ROWID", "CREATE TABLE t(a PRIMARY KEY, c) STRICT", 0, 0, {"c"}, {},
       {}, 0, nullptr},
      {"unreadable text", "CREATE TABLE t(a", "CREATE TABLE t(a)", "CREATE TABLE t(a)", SQLITE_CORRUPT, 0, {}, {}, {},
       0, nullptr},
      // A definition change made on one side only is kept: that side is the base, and the other
      // side's additions, drops and renames are replayed on it.
      {"theirs retypes x, ours adds y", "CREATE TABLE t(x INT, z)", "CREATE TABLE t(x INT, z, y)",
       "CREATE TABLE t(x TEXT NOT NULL, z)", 0, 2, {"y"}, {}, {}, 0, nullptr},
      {"ours retypes x, theirs adds y", "CREATE TABLE t(x INT, z)", "CREATE TABLE t(x TEXT, z)",
       "CREATE TABLE t(x INT, z, y)", 0, 1, {"y"}, {}, {}, 0, nullptr},
      {"theirs retypes x, ours drops z", "CREATE TABLE t(x INT, z, w)", "CREATE TABLE t(x INT, w)",
       "CREATE TABLE t(x TEXT, z, w)", 0, 2, {}, {"z"}, {}, 0, nullptr},
      {"theirs retypes x, ours renames z in place", "CREATE TABLE t(x INT, z TEXT)",
       "CREATE TABLE t(x INT, \"DueDate\" TEXT)", "CREATE TABLE t(x BLOB, z TEXT)", 0, 2, {}, {},
       {"z", "DueDate"}, 0, nullptr},
      {"ours retypes x, theirs renames z in place", "CREATE TABLE t(x INT, z TEXT)", "CREATE TABLE t(x BLOB, z TEXT)",
       "CREATE TABLE t(x INT, [Due Date] TEXT)", 0, 1, {}, {}, {"z", "Due Date"}, 0, nullptr},
      {"each side retypes a different column", "CREATE TABLE t(x INT, y INT)", "CREATE TABLE t(x TEXT, y INT)",
       "CREATE TABLE t(x INT, y TEXT)", 1, 0, {}, {}, {}, 0,
       "column 'x' modified on one branch while column 'y' was modified on the other"},
      {"a white-space change is no change", "CREATE TABLE t(x INT, y INT)", "CREATE TABLE t(x  INT, y INT, a)",
       "CREATE TABLE t(x INT, y TEXT)", 0, 2, {"a"}, {}, {}, 0, nullptr},
  };
  for (const auto& c : cases) {
    char** added = nullptr;
    char** dropped = nullptr;
    char** renames = nullptr;
    int32_t addedCount = 0;
    int32_t droppedCount = 0;
    int32_t renameCount = 0;
    // Starting at -1 shows that the call writes both outputs every time, since conflicts and
    // corrupt text are expected to leave 0 in them.
    int baseSide = -1;
    int differ = -1;
    char* message = nullptr;
    const int rc = trySchemaColumnMerge(c.anc, c.ours, c.theirs, &added, &addedCount, &dropped, &droppedCount,
                                        &renames, &renameCount, &baseSide, &differ, &message);
    // EXPECT lets a failing case run on, so its lists and message are still freed and the later
    // cases still run.
    EXPECT_EQ(rc, c.rc) << c.label;
    EXPECT_EQ(baseSide, c.baseSide) << c.label;
    EXPECT_EQ(takeTexts(added, addedCount), c.added) << c.label;
    EXPECT_EQ(takeTexts(dropped, droppedCount), c.dropped) << c.label;
    EXPECT_EQ(takeTexts(renames, renameCount), c.renames) << c.label;
    EXPECT_EQ(differ, c.definitionsDiffer) << c.label;
    EXPECT_EQ(message == nullptr ? std::string() : std::string(message), c.message == nullptr ? "" : c.message)
        << c.label;
    sqlite3_free(message);
  }
}

// A caller that passes no dropped list gets no renames either, even if it supplies the rename
// outputs. Here ours renames z to q and theirs retypes x; with a dropped list the same kind of
// change yields a rename pair.
TEST(SchemaColumnMerge, RenamesComeOnlyWithTheDroppedList) {
  char** added = nullptr;
  char** renames = nullptr;
  int32_t addedCount = 0;
  int32_t renameCount = 0;
  int baseSide = 0;
  int differ = 0;
  ASSERT_EQ(trySchemaColumnMerge("CREATE TABLE t(x INT, z TEXT)", "CREATE TABLE t(x INT, q TEXT)",
                                 "CREATE TABLE t(x BLOB, z TEXT)", &added, &addedCount, nullptr, nullptr, &renames,
                                 &renameCount, &baseSide, &differ, nullptr),
            SQLITE_OK);
  EXPECT_EQ(renames, nullptr);
  EXPECT_EQ(renameCount, 0);
  // The additions are not compared here; the call only frees them.
  takeTexts(added, addedCount);
}

// The return code tells whether the texts could be read, not whether they conflict. A conflict is
// SQLITE_OK with a message, and a clean merge is SQLITE_OK with null.
TEST(SchemaColumnMerge, ConflictDetailForTheSchemaConflictsTable) {
  char* message = nullptr;
  ASSERT_EQ(vaskmereTableSchemaConflictDetail("CREATE TABLE t(a)", "CREATE TABLE t(a, x INT)",
                                              "CREATE TABLE t(a, x TEXT)", &message),
            SQLITE_OK);
  EXPECT_STREQ(message, "both branches add column 'x' with different definitions");
  sqlite3_free(message);
  ASSERT_EQ(vaskmereTableSchemaConflictDetail("CREATE TABLE t(a)", "CREATE TABLE t(a, x)", "CREATE TABLE t(a, y)",
                                              &message),
            SQLITE_OK);
  // The variable still held the pointer freed above, so this null must have been stored by the
  // call.
  EXPECT_EQ(message, nullptr);
  // Without an ancestor text there is nothing to compare against, which is neither an error nor a
  // conflict.
  ASSERT_EQ(vaskmereTableSchemaConflictDetail(nullptr, "CREATE TABLE t(a)", "CREATE TABLE t(a)", &message), SQLITE_OK);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(vaskmereTableSchemaConflictDetail("CREATE TABLE t(", "CREATE TABLE t(a)", "CREATE TABLE t(a)", &message),
            SQLITE_CORRUPT);
}

TEST(SchemaColumnMerge, ColumnPredicates) {
  ParsedColumn* anc = nullptr;
  ParsedColumn* side = nullptr;
  int32_t ancCount = 0;
  int32_t sideCount = 0;
  ASSERT_EQ(parseColumns("CREATE TABLE t(a INT, b TEXT)", &anc, &ancCount), SQLITE_OK);
  ASSERT_EQ(parseColumns("CREATE TABLE t(a INT, c TEXT, d INT)", &side, &sideCount), SQLITE_OK);
  // Position 1 holds b TEXT in the ancestor and c TEXT here, so c counts as b renamed. Column d
  // has no ancestor column at its position and is a real addition.
  EXPECT_EQ(columnPlainlyAdded(side, sideCount, anc, ancCount, "c"), 0);  // b renamed to c
  EXPECT_EQ(columnPlainlyAdded(side, sideCount, anc, ancCount, "d"), 1);
  EXPECT_EQ(columnPlainlyAdded(side, sideCount, anc, ancCount, "a"), 0);
  // Position 1 has a new name with the same definition, b against c; position 0 is a in both lists
  // and so no rename.
  EXPECT_EQ(columnRenamedAt(side, sideCount, anc, ancCount, 1, anc, ancCount), 1);
  EXPECT_EQ(columnRenamedAt(side, sideCount, anc, ancCount, 0, anc, ancCount), 0);
  // The tail is what follows the name. The quoted name is skipped as one token despite its space,
  // and so is the comment after it.
  EXPECT_STREQ(schemaColumnDefinitionTail("\"Due Date\" /* c */ TEXT NOT NULL"), "TEXT NOT NULL");
  EXPECT_STREQ(schemaColumnDefinitionTail("a"), "");
  // Lookup ignores case: "C" finds c.
  EXPECT_NE(findColumn(side, sideCount, "C"), nullptr);
  freeColumns(anc, ancCount);
  freeColumns(side, sideCount);
  // For generated columns the expression and STORED are left out of the comparison, so only "x
  // INT" against "x int" counts. This is what lets a generated and a plain column x merge in the
  // table of cases above.
  EXPECT_EQ(schemaColumnsMergeEquivalent("x INT GENERATED ALWAYS AS (a) STORED", "x int AS (b)"), 1);
  EXPECT_EQ(schemaColumnsMergeEquivalent("x INT", "x TEXT"), 0);
}

}  // namespace

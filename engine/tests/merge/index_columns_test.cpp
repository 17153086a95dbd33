/*
 * Checks the helpers that find column names in the text of CREATE statements and compare them
 * between two versions of a schema. They work on SQL strings alone, so no database is opened here.
 * The column walk passes each name to a callback, and the other tests ask yes-or-no questions
 * answered by 1 or 0. Where a helper also hands back a name, the caller frees it with
 * sqlite3_free.
 */
#include "merge/index_columns.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> columnsOf(const char* sql) {
  std::vector<std::string> names;
  mergeIndexEachColumn(
      sql,
      [](void* context, const char* name) {
        // Copies the name into the vector, so the result does not depend on how long the walk
        // keeps its buffer. Returning 0 lets the walk go on.
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
        return 0;
      },
      &names);
  return names;
}

// A reported name is only a candidate. Sort orders, collations, function names and string literals
// inside the list are left out, but the number 1 is reported, and so are the words after the list,
// WHERE and NULL included. A list that is missing or not closed yields nothing.
TEST(IndexColumns, WalkReportsNamesButNotKeywordsFunctionsOrLiterals) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"CREATE INDEX i ON t(a, b)", {"a", "b"}},
      {"CREATE INDEX i ON t(\"Due Date\" DESC, [x] ASC NULLS LAST)", {"Due Date", "x"}},
      {"CREATE INDEX i ON t(a COLLATE NOCASE, b COLLATE \"rtrim\")", {"a", "b"}},
      {"CREATE INDEX i ON t(lower (a), substr(b, 1, 'lit'))", {"a", "b", "1"}},
      {"CREATE INDEX i ON t(a) WHERE flag IS NOT NULL", {"a", "WHERE", "flag", "IS", "NOT", "NULL"}},
      {"CREATE INDEX i ON t(a", {}},
      {"CREATE INDEX i ON t", {}},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(columnsOf(sql), expected) << sql;
  // A nonzero return from the callback ends the walk and becomes its result: 5 comes back after
  // the first of two columns.
  int calls = 0;
  EXPECT_EQ(mergeIndexEachColumn("CREATE INDEX i ON t(a, b)",
                                 [](void* context, const char*) { return ++*static_cast<int*>(context) == 1 ? 5 : 0; },
                                 &calls),
            5);
  EXPECT_EQ(calls, 1);
}

// Names match whatever their case or quoting. A column used only in a WHERE clause counts as
// overlap, as a does in the third check. List equality also depends on order.
TEST(IndexColumns, OverlapAndColumnListEquality) {
  EXPECT_EQ(mergeIndexColumnsOverlap("CREATE INDEX i ON t(a, b)", "CREATE INDEX j ON t(\"A\")"), 1);
  EXPECT_EQ(mergeIndexColumnsOverlap("CREATE INDEX i ON t(a)", "CREATE INDEX j ON t(b) WHERE c > 0"), 0);
  EXPECT_EQ(mergeIndexColumnsOverlap("CREATE INDEX i ON t(a)", "CREATE INDEX j ON t(x) WHERE a > 0"), 1);
  EXPECT_EQ(mergeIndexColListSame("(a, \"B\")", "([A],b)"), 1);
  EXPECT_EQ(mergeIndexColListSame("(a, b)", "(b, a)"), 0);
}

struct TableChangeCase {
  const char* index;
  const char* before;
  const char* after;
  const char* renamedAway;  // null: none
  const char* gone;         // null: none
};

// Replacing b TEXT by c TEXT counts as a rename; replacing it by c BLOB, or by nothing, counts as
// gone. Neither is reported when the indexed column is still there, when the name was no column
// before (zz), or when the old table's SQL is cut short.
TEST(IndexColumns, RenamedAwayAndGoneFromTellRenamesFromDrops) {
  const TableChangeCase cases[] = {
      {"CREATE INDEX i ON t(b)", "CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT, c TEXT)", "b", nullptr},
      {"CREATE INDEX i ON t(b)", "CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT)", nullptr, "b"},
      {"CREATE INDEX i ON t(b)", "CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT, c BLOB)", nullptr, "b"},
      {"CREATE INDEX i ON t(a)", "CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT, c TEXT)", nullptr, nullptr},
      {"CREATE INDEX i ON t(b) WHERE zz", "CREATE TABLE t(a, b)", "CREATE TABLE t(a, b)", nullptr, nullptr},
      {"CREATE INDEX i ON t(b)", "CREATE TABLE t(a", "CREATE TABLE t(a)", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char* column = nullptr;
    EXPECT_EQ(mergeIndexColumnRenamedAway(c.index, c.before, c.after, &column), c.renamedAway != nullptr ? 1 : 0)
        << c.after;
    EXPECT_STREQ(column, c.renamedAway);
    sqlite3_free(column);
    // After a rename was found, column still holds the pointer just freed. The comparison with
    // null below therefore also shows that this call resets its output when it finds nothing.
    EXPECT_EQ(mergeIndexColumnGoneFrom(c.index, c.before, c.after, &column), c.gone != nullptr ? 1 : 0) << c.after;
    EXPECT_STREQ(column, c.gone);
    sqlite3_free(column);
  }
}

// The old name is looked up without regard to case, and the new one comes back in lower case: C is
// returned as "c". A changed type is no rename and sets the output to null. Callers that need only
// the answer may pass a null output.
TEST(IndexColumns, SideRenamedColumnTo) {
  char* name = nullptr;
  EXPECT_EQ(mergeSideRenamedColumnTo("CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT, C TEXT)", "B", &name), 1);
  EXPECT_STREQ(name, "c");
  sqlite3_free(name);
  EXPECT_EQ(mergeSideRenamedColumnTo("CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT, c INT)", "b", &name), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(mergeSideRenamedColumnTo("CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT, b TEXT)", "b", nullptr),
            0);
  EXPECT_EQ(mergeSideRenamedColumnTo("CREATE TABLE t(a INT, b TEXT)", "CREATE TABLE t(a INT)", "b", nullptr), 0);
}

// An underscore belongs to the word, so due is not found in due_date. A quoted name is compared as
// a whole. The object's own name does not count, and an empty column name matches nothing.
TEST(IndexColumns, SqlNamesColumnAsAWholeWordOrQuotedRun) {
  EXPECT_EQ(mergeSqlNamesColumn("CREATE VIEW v AS SELECT due FROM t", "view", "DUE"), 1);
  EXPECT_EQ(mergeSqlNamesColumn("CREATE VIEW v AS SELECT due_date FROM t", "view", "due"), 0);
  EXPECT_EQ(mergeSqlNamesColumn("CREATE VIEW v AS SELECT \"Due Date\" FROM t", "view", "due date"), 1);
  EXPECT_EQ(mergeSqlNamesColumn("CREATE INDEX due ON t(a)", "index", "due"), 0);
  EXPECT_EQ(mergeSqlNamesColumn("CREATE INDEX due ON t(a)", "index", ""), 0);
  char** names = nullptr;
  int32_t count = 0;
  ASSERT_EQ(mergeAppendReindexName(&names, &count, "i"), SQLITE_OK);
  ASSERT_EQ(mergeAppendReindexName(&names, &count, "j"), SQLITE_OK);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[1], "j");
  // The caller owns both the strings and the array that holds them.
  for (int32_t i = 0; i < count; i++) sqlite3_free(names[i]);
  sqlite3_free(names);
  // Without a list to append to, the call succeeds and records nothing.
  EXPECT_EQ(mergeAppendReindexName(nullptr, nullptr, "i"), SQLITE_OK);
}

}  // namespace

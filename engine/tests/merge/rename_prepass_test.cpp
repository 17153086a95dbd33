// The text side of the rename pre-pass: rewriting a renamed table's name in its dependents, pure
// column renames, and the dependents that decide whether a table can be normalised.
#include "merge/rename_prepass.h"

#include <gtest/gtest.h>

#include <string>

#include "schema_rows.h"

namespace {

// Gives a null result a visible text, since a std::string must not be built from a null pointer.
std::string renamed(const char* sql, const char* from, const char* to) {
  char* text = mergeRenameIdentifiers(sql, from, to);
  std::string out = text != nullptr ? text : "(null)";
  sqlite3_free(text);
  return out;
}

TEST(RenamePrepass, IdentifiersAreRewrittenLiteralsAndCommentsAreNot) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  // Names match as whole tokens and without regard to case: "B" is rewritten, while bb and b_x are
  // left alone. The quoting style of the input is kept, and an identifier whose closing quote is
  // missing gets one.
  const Case cases[] = {
      {"CREATE INDEX i ON b(x)", "CREATE INDEX i ON a(x)"},
      {"CREATE INDEX i ON \"B\"(x)", "CREATE INDEX i ON \"a\"(x)"},
      {"CREATE INDEX i ON [b](x)", "CREATE INDEX i ON [a](x)"},
      {"CREATE INDEX i ON `b`(x)", "CREATE INDEX i ON `a`(x)"},
      {"CREATE VIEW v AS SELECT 'b' AS label FROM b", "CREATE VIEW v AS SELECT 'b' AS label FROM a"},
      {"CREATE VIEW v AS SELECT 'it''s b' FROM b", "CREATE VIEW v AS SELECT 'it''s b' FROM a"},
      {"CREATE VIEW v AS SELECT x /* b */ FROM b -- from b\n", "CREATE VIEW v AS SELECT x /* b */ FROM a -- from b\n"},
      {"CREATE VIEW v AS SELECT bb, b_x, b.x FROM b", "CREATE VIEW v AS SELECT bb, b_x, a.x FROM a"},
      {"CREATE INDEX i ON \"b", "CREATE INDEX i ON \"a\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(renamed(c.sql, "b", "a"), c.expected) << c.sql;
  // A name that must be quoted to stand bare is quoted.
  EXPECT_EQ(renamed("CREATE INDEX i ON b(x)", "b", "old name"), "CREATE INDEX i ON \"old name\"(x)");
}

TEST(RenamePrepass, PureRenamePairsKeepTheWrittenNewName) {
  struct Case {
    const char* side;
    int pure;
    std::string pairs;
  };
  const char* anc = "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INT)";
  // Columns are compared by position, so x TEXT in the place of a TEXT is a rename of a to x. Text
  // that does not parse is answered with pure = 0 and SQLITE_OK, not with an error.
  const Case cases[] = {
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INT)", 1, ""},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, \"DueDate\" TEXT, b INT)", 1, "a>DueDate "},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, x TEXT, y INT)", 1, "a>x b>y "},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, x TEXT, b TEXT)", 0, ""},    // a type changed too
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INT, c)", 0, ""},  // a column added
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, b TEXT, a INT)", 0, ""},     // names swapped
      {"CREATE TABLE t(", 0, ""},
  };
  for (const Case& c : cases) {
    char** pairs = nullptr;
    int32_t count = 0;
    // Starts at a value that no case expects, so a call that leaves it unset fails the comparison.
    int pure = -1;
    ASSERT_EQ(mergePureRenamePairs(anc, c.side, &pairs, &count, &pure), SQLITE_OK) << c.side;
    std::string listed;
    // The list is flat, old name then new name, and count is the number of strings: a, x, b, y
    // gives "a>x b>y ".
    for (int32_t i = 0; i + 1 < count; i += 2) listed += std::string(pairs[i]) + ">" + pairs[i + 1] + " ";
    for (int32_t i = 0; i < count; i++) sqlite3_free(pairs[i]);
    // The strings and the array holding them are separate allocations, so both are freed.
    sqlite3_free(static_cast<void*>(pairs));
    EXPECT_EQ(pure, c.pure) << c.side;
    EXPECT_EQ(listed, c.pairs) << c.side;
  }
}

// The result is 1 for a dependent that can be carried along, 0 for an entry that does not matter
// to t, and -1 for one that prevents normalising.
TEST(RenamePrepass, DependentsOfATableWithRenamedColumns) {
  char x[] = "x";
  char y[] = "y";
  char* oursPairs[] = {x, y};
  const VaskmereSchemaEntry anc = literalSchemaEntry("index", "i", "t", "CREATE INDEX i ON t(x)");
  const VaskmereSchemaEntry oursRenamed = literalSchemaEntry("index", "i", "t", "CREATE INDEX i ON t(y)");
  const VaskmereSchemaEntry oursChanged = literalSchemaEntry("index", "i", "t", "CREATE INDEX i ON t(y, z)");
  const VaskmereSchemaEntry other = literalSchemaEntry("index", "j", "u", "CREATE INDEX j ON u(x)");
  const VaskmereSchemaEntry view = literalSchemaEntry("view", "v", "v", "CREATE VIEW v AS SELECT x FROM t");
  int coherent = -1;
  // The 2 counts strings, not pairs. Ours' index differs from the ancestor's only by the rename of
  // x to y, so it is accepted and coherent.
  EXPECT_EQ(mergeCollectDependent("t", &anc, &oursRenamed, &anc, oursPairs, 2, nullptr, 0, &coherent), 1);
  EXPECT_EQ(coherent, 1);
  // The extra column z is not explained by the rename, hence -1.
  EXPECT_EQ(mergeCollectDependent("t", &anc, &oursChanged, &anc, oursPairs, 2, nullptr, 0, &coherent), -1);
  // An index that only ours has still counts as a dependent, but it is reported as not coherent.
  EXPECT_EQ(mergeCollectDependent("t", nullptr, &oursRenamed, nullptr, oursPairs, 2, nullptr, 0, &coherent), 1);
  EXPECT_EQ(coherent, 0);
  EXPECT_EQ(mergeCollectDependent("t", &anc, nullptr, &anc, oursPairs, 2, nullptr, 0, &coherent), 0);
  EXPECT_EQ(mergeCollectDependent("t", &other, &other, &other, oursPairs, 2, nullptr, 0, &coherent), 0);
  // The view's entry names v as its table, so its link to t has to come from its SQL text.
  EXPECT_EQ(mergeCollectDependent("t", nullptr, &view, nullptr, oursPairs, 2, nullptr, 0, &coherent), 1);

  // Only names that the dependent uses matter: the index on y fits a table with y although x is
  // gone, but not a table that has just x. A table text that does not parse gives 0.
  char* names[] = {x, y};
  EXPECT_EQ(mergeDependentCoherent(&oursRenamed, "CREATE TABLE t(id, y)", names, 2), 1);
  EXPECT_EQ(mergeDependentCoherent(&oursRenamed, "CREATE TABLE t(id, x)", names, 2), 0);
  EXPECT_EQ(mergeDependentCoherent(&oursRenamed, "CREATE TABLE t(", names, 2), 0);
}

}  // namespace

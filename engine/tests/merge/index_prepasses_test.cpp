/*
 * Runs the index checks made before a merge on schema rows written as literals, with no database
 * open. Each test describes the ancestor, ours and theirs as row lists; run hands them to one pass
 * and turns the conflict tables it returns into short strings to compare. The rename check is also
 * called directly on single index rows, next to the pass that must agree with it.
 */
#include "merge/index_prepasses.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schema_rows.h"

namespace {

// Each table listed as "table: object, object".
struct Recorded {
  std::vector<std::string> tables;
  int32_t count = 0;
};

// Pass is any callable with the signature the passes share. The names are copied into strings
// before freeConflictTables releases the list, so Recorded outlives it. A failing pass is reported
// by EXPECT, since ASSERT cannot be used in a function that returns a value.
template <typename Pass>
Recorded run(Pass pass, const LiteralSchemaRows& anc, const LiteralSchemaRows& ours, const LiteralSchemaRows& theirs) {
  const MergeSchemaSides sides{anc.data(), anc.count(), ours.data(), ours.count(), theirs.data(), theirs.count()};
  ConflictTable* tables = nullptr;
  int32_t tableCount = 0;
  Recorded recorded;
  EXPECT_EQ(pass(sides, &tables, &tableCount, &recorded.count), SQLITE_OK);
  for (int32_t i = 0; i < tableCount; i++) {
    std::string text = std::string(tables[i].name) + ":";
    for (int32_t j = 0; j < tables[i].objectCount; j++) text += std::string(" ") + tables[i].objects[j];
    recorded.tables.push_back(text);
  }
  freeConflictTables(tables, tableCount);
  return recorded;
}

// j is declared on T and A, yet it overlaps i on t(a, b): names match without regard to case, and
// one shared column is enough. Only ours' index is listed. With j on c no column is shared and
// nothing is recorded.
TEST(IndexPrePasses, IndexesBothSidesAddedOverTheSameColumn) {
  const LiteralSchemaRows anc{{"t", "t", "CREATE TABLE t(a, b)", "table"}};
  const LiteralSchemaRows ours{{"t", "t", "CREATE TABLE t(a, b)", "table"},
                               {"i", "t", "CREATE INDEX i ON t(a, b)", "index"}};
  const LiteralSchemaRows sharing{{"t", "t", "CREATE TABLE t(a, b)", "table"},
                                  {"j", "T", "CREATE INDEX j ON t(A)", "index"}};
  const LiteralSchemaRows apart{{"t", "t", "CREATE TABLE t(a, b)", "table"},
                                {"j", "t", "CREATE INDEX j ON t(c)", "index"}};
  Recorded recorded = run(mergePreDetectDualIndexOverlap, anc, ours, sharing);
  EXPECT_EQ(recorded.tables, (std::vector<std::string>{"t: i"}));
  EXPECT_EQ(recorded.count, 1);
  recorded = run(mergePreDetectDualIndexOverlap, anc, ours, apart);
  EXPECT_TRUE(recorded.tables.empty());
}

TEST(IndexPrePasses, IndexConflictsOfTheTwoSides) {
  const LiteralSchemaRows anc{{"t", "t", "CREATE TABLE t(a, b)", "table"},
                              {"k", "t", "CREATE INDEX k ON t(a)", "index"}};
  const LiteralSchemaRows addI1{{"t", "t", "CREATE TABLE t(a, b)", "table"},
                                {"k", "t", "CREATE INDEX k ON t(a)", "index"},
                                {"i", "t", "CREATE INDEX i ON t(a)", "index"}};
  const LiteralSchemaRows addI2{{"t", "t", "CREATE TABLE t(a, b)", "table"},
                                {"k", "t", "CREATE INDEX k ON t(a)", "index"},
                                {"i", "t", "CREATE INDEX i ON t(b)", "index"}};
  const LiteralSchemaRows changeK{{"t", "t", "CREATE TABLE t(a, b)", "table"},
                                  {"k", "t", "CREATE INDEX k ON t(a, b)", "index"}};
  const LiteralSchemaRows noTable{};
  // This side has no table t, only u with the same columns and k moved onto it, which the pass is
  // expected to take as a rename of t.
  const LiteralSchemaRows renamed{{"u", "u", "CREATE TABLE u(a, b)", "table"},
                                  {"k", "u", "CREATE INDEX k ON u(a)", "index"}};
  const LiteralSchemaRows dropK{{"t", "t", "CREATE TABLE t(a, b)", "table"}};

  // Both add i with different texts: one conflict, counted once for t.
  Recorded recorded = run(preDetectIndexSchemaConflicts, anc, addI1, addI2);
  EXPECT_EQ(recorded.tables, (std::vector<std::string>{"t: i"}));
  EXPECT_EQ(recorded.count, 1);
  // The same index added on both sides is no conflict.
  recorded = run(preDetectIndexSchemaConflicts, anc, addI1, addI1);
  EXPECT_TRUE(recorded.tables.empty());
  // Theirs drops t while ours changes its index.
  recorded = run(preDetectIndexSchemaConflicts, anc, changeK, noTable);
  // The conflict is filed under the ancestor's table name, and the objects name the table itself
  // before the index; the count is still 1.
  EXPECT_EQ(recorded.tables, (std::vector<std::string>{"t: t k"}));
  EXPECT_EQ(recorded.count, 1);
  // Ours drops the index while theirs renames the table.
  recorded = run(preDetectIndexSchemaConflicts, anc, dropK, renamed);
  EXPECT_EQ(recorded.tables, (std::vector<std::string>{"t: t u k"}));
  EXPECT_EQ(recorded.count, 1);
  // An index changed on theirs only.
  recorded = run(preDetectIndexSchemaConflicts, anc, anc, changeK);
  EXPECT_TRUE(recorded.tables.empty());
}

// k differs between the two sides only in the new table names, the quotes and the case of a, so it
// counts as the same index and gives 1. DESC changes the index itself, so the changed row gives 0.
TEST(IndexPrePasses, IndexFollowingATableRenamedOnBothSides) {
  const LiteralSchemaRows anc{{"t", "t", "CREATE TABLE t(a)", "table"}, {"k", "t", "CREATE INDEX k ON t(a)", "index"}};
  const LiteralSchemaRows ours{{"u", "u", "CREATE TABLE u(a)", "table"},
                               {"k", "u", "CREATE INDEX k ON \"u\"(\"a\")", "index"}};
  const LiteralSchemaRows theirs{{"v", "v", "CREATE TABLE v(a)", "table"},
                                 {"k", "v", "CREATE INDEX k ON v(A)", "index"}};
  const MergeSchemaSides sides{anc.data(), anc.count(), ours.data(), ours.count(), theirs.data(), theirs.count()};
  EXPECT_EQ(mergeIndexFollowsDualRename(sides, anc.at(1), ours.at(1), theirs.at(1)), 1);
  EXPECT_TRUE(run(preDetectIndexSchemaConflicts, anc, ours, theirs).tables.empty());
  const LiteralSchemaRows changed{{"v", "v", "CREATE TABLE v(a)", "table"},
                                  {"k", "v", "CREATE INDEX k ON v(a DESC)", "index"}};
  EXPECT_EQ(mergeIndexFollowsDualRename(sides, anc.at(1), ours.at(1), changed.at(1)), 0);
}

}  // namespace

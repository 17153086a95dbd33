// The catalog merge end to end: three states written with SQL, merged, installed as the merge
// procedure installs them, and read back with SQL, the integrity check and a reopen.
#include <string>
#include <utility>
#include <vector>

#include "catalog_merge_fixture.h"

namespace {

// Runs a table of SQL-written cases through a three-way merge of one small database. For each case
// the test writes the shared base, applies one script per side, merges, and compares the conflict
// count, the conflict table and a set of queries with what the case expects. Control then splits:
// with conflicts the transaction must refuse to commit and the test ends there, while a merge
// without them is committed, reopened and queried again. The order base, sides, merge is fixed,
// because each side's script edits the table that the base creates.
constexpr const char* kBase =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');";

// One row of the table: two scripts that start from kBase and what their merge must give. The
// fields are filled by position, so a new field has to be added to each case in the same place.
struct OutcomeCase {
  // Also becomes the test's name once punctuation and spaces are replaced by underscores, so two
  // names that differ only in punctuation would collide.
  const char* name;
  // An empty script leaves that side equal to the base, which is how the cases express an
  // unchanged side.
  const char* ours;
  const char* theirs;
  // Each pair is a query and its exact rows in order, with columns joined by a bar. The queries
  // run a second time after the reopen, so they must not modify anything, and one that returns
  // several table rows needs an ORDER BY.
  std::vector<std::pair<const char*, Rows>> reads;  // after the merge
  // Counts a clash over a whole table as well as one over a row: both "u|0" and "u|1" below go
  // with a count of 1.
  int32_t conflicts;
  // Rows of table name and row count. The number is 0 where the clash is about the table itself,
  // such as a drop against an update or two different definitions, and 1 where both sides wrote
  // one row differently.
  Rows conflictTables;  // vask_conflicts
};

// The outcome table of the first pass, for a named table.
const std::vector<OutcomeCase>& outcomeCases() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const std::vector<OutcomeCase> cases = {
      {"added on ours only",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w); INSERT INTO u VALUES (1, 'o');",
       "",
       {{"SELECT * FROM u", {"1|o"}}},
       0,
       {}},
      {"added on both, same definition and rows",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w); INSERT INTO u VALUES (1, 'x');",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w); INSERT INTO u VALUES (1, 'x');",
       {{"SELECT * FROM u", {"1|x"}}},
       0,
       {}},
      {"added on both, disjoint rows",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w); INSERT INTO u VALUES (1, 'o');",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w); INSERT INTO u VALUES (2, 't');",
       {{"SELECT * FROM u ORDER BY k", {"1|o", "2|t"}}},
       0,
       {}},
      {"added on both, one key with other values",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w); INSERT INTO u VALUES (1, 'o');",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w); INSERT INTO u VALUES (1, 't');",
       {{"SELECT * FROM u", {"1|o"}}},
       1,
       {"u|1"}},
      {"added on both, other definitions",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w);",
       "CREATE TABLE u(k INTEGER PRIMARY KEY, w, z);",
       {{"SELECT name FROM pragma_table_info('u')", {"k", "w"}}},
       1,
       {"u|0"}},
      {"theirs dropped, ours unchanged",
       "",
       "DROP TABLE t;",
       {{"SELECT count(*) FROM sqlite_master WHERE name = 't'", {"0"}}},
       0,
       {}},
      {"theirs dropped, ours changed",
       "UPDATE t SET v = 'o' WHERE id = 1;",
       "DROP TABLE t;",
       {{"SELECT v FROM t WHERE id = 1", {"o"}}},
       1,
       {"t|0"}},
      {"ours dropped, theirs unchanged",
       "DROP TABLE t;",
       "",
       {{"SELECT count(*) FROM sqlite_master WHERE name = 't'", {"0"}}},
       0,
       {}},
      {"ours dropped, theirs changed",
       "DROP TABLE t;",
       "UPDATE t SET v = 't' WHERE id = 1;",
       {{"SELECT count(*) FROM sqlite_master WHERE name = 't'", {"0"}}},
       1,
       {"t|0"}},
      {"theirs unchanged",
       "UPDATE t SET v = 'o' WHERE id = 1;",
       "",
       {{"SELECT v FROM t ORDER BY id", {"o", "b", "c"}}},
       0,
       {}},
      {"ours unchanged, theirs' rows changed",
       "",
       "UPDATE t SET v = 't' WHERE id = 2; DELETE FROM t WHERE id = 3;",
       {{"SELECT v FROM t ORDER BY id", {"a", "t"}}},
       0,
       {}},
      {"rows changed on both sides",
       "UPDATE t SET v = 'o' WHERE id = 1;",
       "UPDATE t SET v = 't' WHERE id = 2;",
       {{"SELECT v FROM t ORDER BY id", {"o", "t", "c"}}},
       0,
       {}},
      {"one row changed on both sides",
       "UPDATE t SET v = 'o' WHERE id = 1;",
       "UPDATE t SET v = 't' WHERE id = 1;",
       {{"SELECT v FROM t ORDER BY id", {"o", "b", "c"}}},
       1,
       {"t|1"}},
      {"ours adds a column, rows changed on both",
       "ALTER TABLE t ADD COLUMN w DEFAULT 'd'; UPDATE t SET w = 'o' WHERE id = 1;",
       "UPDATE t SET v = 't' WHERE id = 2; INSERT INTO t VALUES (4, 'n');",
       {{"SELECT * FROM t ORDER BY id", {"1|a|o", "2|t|d", "3|c|d", "4|n|d"}}},
       0,
       {}},
      {"theirs adds a column, rows changed on both",
       "UPDATE t SET v = 'o' WHERE id = 1; INSERT INTO t VALUES (5, 'p');",
       "ALTER TABLE t ADD COLUMN w DEFAULT 'd'; UPDATE t SET w = 't' WHERE id = 2;",
       {{"SELECT * FROM t ORDER BY id", {"1|o|d", "2|b|t", "3|c|d", "5|p|d"}}},
       0,
       {}},
      {"both add different columns",
       "ALTER TABLE t ADD COLUMN x DEFAULT 'ox'; UPDATE t SET x = 'o1' WHERE id = 1;",
       "ALTER TABLE t ADD COLUMN y DEFAULT 'ty'; UPDATE t SET y = 't2' WHERE id = 2;",
       {{"SELECT * FROM t ORDER BY id", {"1|a|o1|ty", "2|b|ox|t2", "3|c|ox|ty"}}},
       0,
       {}},
      // The one side that changed an ancestor column's definition is the base; the other side's
      // addition is carried as an action.
      {"theirs changes a column type, ours adds a column",
       "ALTER TABLE t ADD COLUMN x DEFAULT 'ox';",
       "CREATE TABLE t2(id INTEGER PRIMARY KEY, v INTEGER NOT NULL); INSERT INTO t2 SELECT * FROM t; DROP TABLE t;"
       "ALTER TABLE t2 RENAME TO t;",
       {{"SELECT name, type, \"notnull\" FROM pragma_table_info('t')", {"id|INTEGER|0", "v|INTEGER|1", "x||0"}},
        {"SELECT * FROM t ORDER BY id", {"1|a|ox", "2|b|ox", "3|c|ox"}}},
       0,
       {}},
      {"both add one column with other definitions",
       "ALTER TABLE t ADD COLUMN x INTEGER;",
       "ALTER TABLE t ADD COLUMN x TEXT;",
       {{"SELECT name FROM pragma_table_info('t')", {"id", "v", "x"}}},
       1,
       {"t|0"}},
  };
  return cases;
}

// WithParamInterface adds only GetParam; the test base class itself has to come in through
// CatalogMerge.
class CatalogMergeOutcome : public CatalogMerge, public ::testing::WithParamInterface<OutcomeCase> {};

// In "one row changed on both sides", ours writes 'o' and theirs 't' to row 1. The merge still
// returns SQLITE_OK, row 1 reads 'o', one conflict is recorded as "t|1", and the COMMIT is
// refused.
TEST_P(CatalogMergeOutcome, InstalledTablesAndRecordedConflicts) {
  const OutcomeCase& c = GetParam();
  base(kBase);
  sides(c.ours, c.theirs);
  const CatalogMergeRun run = merge();
  // Stops here on failure, since the reads below would only describe a merge that did not happen.
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(run.conflicts, c.conflicts);
  EXPECT_EQ(conflictTables(), c.conflictTables);
  for (const auto& read : c.reads) EXPECT_EQ(db->rows(read.first), read.second) << read.first;
  // The queries see only the columns and rows they select; this check covers the structure beneath
  // them.
  EXPECT_EQ(integrity(), "ok");
  if (c.conflicts > 0) {
    // A merge with conflicts keeps its work inside the transaction, which cannot commit it.
    EXPECT_EQ(db->error("COMMIT"), "cannot merge: unresolved conflicts cannot be committed");
    return;
  }
  // The reads above ran in the connection that did the merge. Repeating them after a reopen shows
  // that the result was stored and not just held in memory.
  commitAndReopen();
  for (const auto& read : c.reads) EXPECT_EQ(db->rows(read.first), read.second) << read.first;
  EXPECT_EQ(integrity(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Cases, CatalogMergeOutcome, ::testing::ValuesIn(outcomeCases()),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                           // googletest accepts only letters, digits and underscores here, so
                           // "ours unchanged, theirs' rows changed" becomes
                           // "ours_unchanged__theirs__rows_changed".
                           std::string name;
                           for (const char* at = info.param.name; *at != '\0'; at++) {
                             // The cast is needed because isalnum is undefined for a negative
                             // char.
                             name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                           }
                           return name;
                         });

}  // namespace

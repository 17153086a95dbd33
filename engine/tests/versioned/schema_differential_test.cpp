// The schema workload (schema_workload.h) run side by side on a versioned file and on a stock file
// through the reference library. After every statement the result codes, error messages, changed
// rows, returned rows, the schema's objects and every table's and view's rows must agree. The
// version-control commands run on the versioned file only; the reference follows them with
// copies of itself (reference_history.h), and a read of an earlier commit must give what the
// reference held when that commit was made. Seeds are fixed, so a failure names a sequence that
// reproduces (PALLIMER_DIFFERENTIAL_SEEDS runs more of them, see differential_seeds.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "differential_seeds.h"
#include "reference_history.h"
#include "schema_workload.h"
#include "sql_connection.h"

namespace {

using versioned::ReferenceHistory;
using versioned::SchemaShape;
using versioned::SchemaStep;
using versioned::SchemaWorkload;
using versioned::ScratchDir;
using versioned::sortedRows;
using versioned::SqlConnection;

constexpr int kSchemaSteps = 250;

// A statement that changes no row, and so sets the count of changed rows to 0.
const std::string kNoChange = std::string("DELETE FROM ") + SchemaWorkload::kLog + " WHERE 0";
// VACUUM rebuilds a stock file from its schema, which drops a sqlite_sequence no AUTOINCREMENT table
// needs any more; on a versioned file it only collects unreachable chunks. Its rows are compared
// wherever the reference has it.
const char* const kSchemaObjects =
    "SELECT type, name, tbl_name FROM sqlite_schema WHERE name <> 'sqlite_sequence' ORDER BY name";
const char* const kSequences = "SELECT * FROM sqlite_sequence ORDER BY name";

// A versioned file keeps its schema rows in another order than a stock file, and some failures name
// the first of several schema objects they meet in that order: a schema change that breaks views,
// triggers or indexes (only the change is compared), a row that breaks several unique keys (only
// the kind of failure is compared) and a foreign key whose parent has several children with a
// mismatched key (only the parent is compared).
std::string withoutSchemaOrder(const std::string& message) {
  static const std::regex kBrokenObject("^error in (view|trigger|index) [^ :]+( after [^:]+)?: .*$");
  static const std::regex kUniqueKey("^UNIQUE constraint failed: .*$");
  static const std::regex kMismatchedChild("^foreign key mismatch - \"[^\"]*\" referencing");
  std::string text = std::regex_replace(message, kBrokenObject, "error in a schema object$2");
  text = std::regex_replace(text, kUniqueKey, "UNIQUE constraint failed");
  return std::regex_replace(text, kMismatchedChild, "foreign key mismatch - a child referencing");
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

void expectSameContents(SqlConnection& tested, SqlConnection& reference, const SchemaShape& shape,
                        const std::string& where) {
  ASSERT_EQ(tested.rows(kSchemaObjects), reference.rows(kSchemaObjects)) << where;
  // Tables in key order; log and views as sets: triggers that write log fire in schema order.
  std::vector<std::string> unordered = shape.views;
  for (const auto& table : shape.tables) {
    if (table.name == SchemaWorkload::kLog) {
      unordered.push_back(table.name);
      continue;
    }
    const std::string query = "SELECT * FROM " + quoted(table.name) + " ORDER BY " + table.key();
    ASSERT_EQ(tested.rows(query), reference.rows(query)) << where << "\n  contents: " << table.name;
  }
  for (const auto& name : unordered) {
    const std::string query = "SELECT * FROM " + quoted(name);
    ASSERT_EQ(sortedRows(tested, query), sortedRows(reference, query)) << where << "\n  contents: " << name;
  }
  if (reference.rows("SELECT 1 FROM sqlite_schema WHERE name = 'sqlite_sequence'") == std::vector<std::string>{"1"}) {
    ASSERT_EQ(tested.rows(kSequences), reference.rows(kSequences)) << where;
  }
}

void expectSameStatement(SqlConnection& tested, SqlConnection& reference, const std::string& sql,
                         const std::string& where) {
  std::vector<std::string> testedRows;
  std::vector<std::string> referenceRows;
  const std::string referenceSql = versioned::onTestedScan(tested, sql);
  const int testedRc = tested.query(sql, testedRows);
  const int referenceRc = reference.query(referenceSql, referenceRows);
  ASSERT_EQ(testedRc, referenceRc) << where << "\n  " << tested.error() << "\n  versus " << reference.error();
  if (testedRc != versioned::kSqliteOk) {
    ASSERT_EQ(withoutSchemaOrder(tested.error()), withoutSchemaOrder(reference.error())) << where;
  }
  ASSERT_EQ(tested.changes(), reference.changes()) << where;
  std::sort(testedRows.begin(), testedRows.end());
  std::sort(referenceRows.begin(), referenceRows.end());
  ASSERT_EQ(testedRows, referenceRows) << where;
}

std::string describe(const SchemaStep& step) {
  switch (step.kind) {
    case SchemaStep::Kind::Statement: return step.sql;
    case SchemaStep::Kind::Commit: return "commit '" + step.sql + "'";
    case SchemaStep::Kind::Branch: return "branch " + step.sql;
    case SchemaStep::Kind::CheckoutNew: return "checkout -b " + step.sql;
    case SchemaStep::Kind::Checkout: return "checkout " + step.sql;
    case SchemaStep::Kind::ResetHard: return "reset --hard";
    case SchemaStep::Kind::ReadAsOf: return "read as of " + (step.sql.empty() ? std::string("a commit") : step.sql);
  }
  return step.sql;
}

// The one value a version-control call returns, or the failure with its message.
std::string call(SqlConnection& db, const std::string& sql) {
  const auto rows = db.rows(sql);
  if (rows.size() != 1 || rows[0] == "error") return "error: " + db.error();
  const std::string& value = rows[0];
  return value.size() >= 2 && value.front() == '\'' ? value.substr(1, value.size() - 2) : value;
}

std::vector<std::string> tableNames(SqlConnection& db) {
  return db.rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
}

// Every table the revision and the reference both hold under the same definition, read at the
// revision on the versioned file and from the copy the reference kept of it.
void expectSameAsOf(SqlConnection& tested, ReferenceHistory& history, const std::string& revision,
                    const std::filesystem::path& copy, const std::string& where) {
  SqlConnection then(sqllogic::referenceBackend(), copy);
  ASSERT_TRUE(then.isOpen()) << where;
  const SchemaShape shape = SchemaShape::read(then);
  for (const auto& table : shape.tables) {
    const std::string definition = "SELECT sql FROM sqlite_schema WHERE name = '" + table.name + "'";
    if (then.rows(definition) != history.db().rows(definition) || !history.everCommitted(table.name)) continue;
    // Generated columns are not part of what a commit stores, and the as-of table does not show them.
    std::string columns;
    for (const auto& column : table.columns) {
      if (!column.generated) columns += (columns.empty() ? "" : ", ") + quoted(column.name);
    }
    if (columns.empty()) continue;
    ASSERT_EQ(sortedRows(tested, "SELECT " + columns + " FROM vask_at_" + table.name + "('" + revision + "')"),
              sortedRows(then, "SELECT " + columns + " FROM " + quoted(table.name)))
        << where << "\n  as of " << revision << ": " << table.name;
  }
}

class SchemaDifferential : public ::testing::TestWithParam<unsigned> {};

TEST_P(SchemaDifferential, EveryStepGivesTheReferenceResults) {
  const unsigned seed = GetParam();
  SKIP_UNLESS_AVAILABLE(sqllogic::engineVersionedBackend());
  ScratchDir dir("schema-differential");
  SqlConnection tested(sqllogic::engineVersionedBackend(), dir.path() / "tested.db");
  ReferenceHistory history(sqllogic::referenceBackend(), dir.path() / "reference" / "reference.db");
  ASSERT_TRUE(tested.isOpen() && history.db().isOpen());
  tested.exec("PRAGMA synchronous=OFF");
  tested.exec("PRAGMA foreign_keys=ON");
  for (const auto& sql : SchemaWorkload::schema()) {
    ASSERT_EQ(tested.exec(sql), versioned::kSqliteOk) << sql << ": " << tested.error();
    ASSERT_EQ(history.db().exec(sql), versioned::kSqliteOk) << sql << ": " << history.db().error();
  }
  const std::string first = call(tested, "SELECT vask_commit('-A', '-m', 'schema')");
  ASSERT_EQ(first.size(), 40u) << first;
  history.commit(first);

  SchemaWorkload workload(seed);
  for (int step = 0; step < kSchemaSteps; ++step) {
    SchemaShape shape = SchemaShape::read(history.db());
    SchemaStep next = workload.next(shape, history.branches());
    const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " +
                              describe(next).substr(0, 600);
    SqlConnection& reference = history.db();
    switch (next.kind) {
      case SchemaStep::Kind::Statement:
        ASSERT_NO_FATAL_FAILURE(expectSameStatement(tested, reference, next.sql, where));
        break;
      case SchemaStep::Kind::Commit: {
        const std::string hash = call(tested, "SELECT vask_commit('-A', '--allow-empty', '-m', '" + next.sql + "')");
        ASSERT_EQ(hash.size(), 40u) << where << ": " << hash;
        history.commit(hash);
        break;
      }
      case SchemaStep::Kind::Branch:
        ASSERT_EQ(call(tested, "SELECT vask_branch('" + next.sql + "')"), "0") << where;
        history.branch(next.sql);
        break;
      case SchemaStep::Kind::CheckoutNew:
        ASSERT_EQ(call(tested, "SELECT vask_checkout('-b', '" + next.sql + "')"), "0") << where;
        history.branch(next.sql);
        history.checkout(next.sql);
        break;
      case SchemaStep::Kind::Checkout:
        ASSERT_EQ(call(tested, "SELECT vask_checkout('" + next.sql + "')"), "0") << where;
        history.checkout(next.sql);
        break;
      case SchemaStep::Kind::ResetHard: {
        // A hard reset keeps tables the head never held; the copy of the head has none of them.
        SqlConnection head(sqllogic::referenceBackend(), history.commitFile(history.head()));
        const auto headTables = tableNames(head);
        const auto nowTables = tableNames(reference);
        if (!std::includes(headTables.begin(), headTables.end(), nowTables.begin(), nowTables.end())) break;
        ASSERT_EQ(call(tested, "SELECT vask_reset('--hard')"), "0") << where;
        history.resetHard();
        break;
      }
      case SchemaStep::Kind::ReadAsOf: {
        // The current branch's own state is what the connection reads anyway.
        if (!next.sql.empty() && next.sql != history.currentBranch()) {
          ASSERT_NO_FATAL_FAILURE(expectSameAsOf(tested, history, next.sql, history.branchFile(next.sql), where));
          break;
        }
        const auto commits = history.commits();
        const std::string& hash = commits[step % commits.size()];
        ASSERT_NO_FATAL_FAILURE(expectSameAsOf(tested, history, hash, history.commitFile(hash), where));
        break;
      }
    }
    if (next.kind != SchemaStep::Kind::Statement) {
      // The reference may have been opened again, which starts its count of changed rows afresh.
      ASSERT_EQ(tested.exec(kNoChange), versioned::kSqliteOk) << where;
      ASSERT_EQ(history.db().exec(kNoChange), versioned::kSqliteOk) << where;
    }
    shape = SchemaShape::read(history.db());
    ASSERT_NO_FATAL_FAILURE(expectSameContents(tested, history.db(), shape, where));
  }
  const std::string end = "seed " + std::to_string(seed) + ", end";
  ASSERT_EQ(tested.exec("COMMIT"), history.db().exec("COMMIT")) << end;
  EXPECT_EQ(tested.rows("PRAGMA integrity_check"), (std::vector<std::string>{"'ok'"})) << end;
}

// Seeds 4 and 8 roll back a transaction and a failing statement right after a branch switch
// (rollback_after_switch_test.cpp); seed 5541 reads a branch through its as-of table after the table
// was dropped and made again with other columns, uncommitted; seed 6486 inserts below an AUTOINCREMENT
// counter that a failed statement of the same transaction had raised.
INSTANTIATE_TEST_SUITE_P(Seeds, SchemaDifferential,
                         ::testing::ValuesIn(versioned::differentialSeeds({1u, 3u, 4u, 6u, 8u, 5541u, 6486u})),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

}  // namespace

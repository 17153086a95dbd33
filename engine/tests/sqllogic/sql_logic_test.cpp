// The script runner itself: parsing, result formatting, sorting, hashing, conditions, and the
// comparison of two runs.
#include <gtest/gtest.h>

#include "sql_logic.h"

namespace {

// EXPECT is used because gtest's ASSERT macros need a void function. A script that fails to parse
// therefore marks the test as failed but still returns to the caller, so tests that index into
// results assert their sizes first.
sqllogic::Script parse(const std::string& text) {
  sqllogic::Script script;
  std::string error;
  EXPECT_TRUE(sqllogic::parseScript("inline", text, script, error)) << error;
  return script;
}

std::string failuresOf(const sqllogic::RunResult& run) {
  std::string text;
  for (const auto& f : run.failures) text += std::to_string(f.line) + ": " + f.message + "\n";
  return text;
}

constexpr const char* kScript = R"(# a comment
statement ok
CREATE TABLE t(a INTEGER, b TEXT, c REAL)

statement ok
INSERT INTO t VALUES(3, 'x', 1.5), (1, '', NULL), (2, 'tab	here', 2.25)

statement error
INSERT INTO missing VALUES(1)

query ITR rowsort
SELECT a, b, c FROM t
----
1
(empty)
NULL
2
tab@here
2.250
3
x
1.500

query I valuesort
SELECT a FROM t UNION ALL SELECT a * 10 FROM t
----
1
10
2
20
3
30

skipif sqlite
statement ok
THIS IS NOT SQL

onlyif mysql
query I nosort
SELECT 1
----
2

hash-threshold 2

query I nosort label-a
SELECT a FROM t ORDER BY a
----
3 values hashing to c0710d6b4f15dfa88f600b0e6b624077

query I nosort label-a
SELECT a FROM t ORDER BY a
----
1
2
3

halt

statement ok
THIS IS NOT RUN EITHER
)";

// All 12 records are parsed, but 7 count as run: three statements and four queries. The skipif and
// onlyif records, hash-threshold, halt and the statement after halt are left out of recordsRun.
TEST(SqlLogicRunner, RunsEveryRecordKindOnBothLibraries) {
  const auto script = parse(kScript);
  ASSERT_EQ(script.records.size(), 12u);
  for (const auto& backend : {sqllogic::referenceBackend(), sqllogic::engineStockBackend()}) {
    const auto run = sqllogic::runScript(script, backend);
    EXPECT_TRUE(run.failures.empty()) << backend.name << "\n" << failuresOf(run);
    EXPECT_EQ(run.recordsRun, 7) << backend.name;
  }
}

TEST(SqlLogicRunner, ReportsWrongResultsAndUnexpectedOutcomes) {
  const auto script = parse(
      "statement ok\nSELECT * FROM nothing\n\n"
      "statement error\nSELECT 1\n\n"
      "query I nosort\nSELECT 1\n----\n2\n\n"
      "query II nosort\nSELECT 1\n----\n1\n");
  const auto run = sqllogic::runScript(script, sqllogic::referenceBackend());
  ASSERT_EQ(run.failures.size(), 4u) << failuresOf(run);
  EXPECT_EQ(run.failures[0].line, 1);
  EXPECT_EQ(run.failures[1].line, 4);
  EXPECT_EQ(run.failures[2].line, 7);
  EXPECT_NE(run.failures[3].message.find("columns"), std::string::npos);
}

TEST(SqlLogicRunner, DifferentResultsForOneLabelFail) {
  const auto script = parse("query I nosort same\nSELECT 1\n\nquery I nosort same\nSELECT 2\n");
  const auto run = sqllogic::runScript(script, sqllogic::referenceBackend());
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0].line, 4);
}

// A TEMP table belongs to its connection, so after reopen the query on it must fail while the row
// in the ordinary table is still there. The reopen record is not counted, which leaves 5.
TEST(SqlLogicRunner, ReopenKeepsTheFileAndDropsTheConnectionState) {
  const auto script = parse(
      "statement ok\nCREATE TABLE kept(a)\n\n"
      "statement ok\nINSERT INTO kept VALUES(7)\n\n"
      "statement ok\nCREATE TEMP TABLE gone(a)\n\n"
      "reopen\n\n"
      "query I nosort\nSELECT a FROM kept\n----\n7\n\n"
      "statement error\nSELECT * FROM gone\n");
  for (const auto& backend : {sqllogic::referenceBackend(), sqllogic::engineStockBackend()}) {
    const auto run = sqllogic::runScript(script, backend);
    EXPECT_TRUE(run.failures.empty()) << backend.name << "\n" << failuresOf(run);
    EXPECT_EQ(run.recordsRun, 5) << backend.name;
  }
}

// The two conditions are opposites, so each backend runs exactly one of the records, and the
// single outcome shows that a skipped record leaves none behind. The value returned tells which
// record ran.
TEST(SqlLogicRunner, OnlyTheVersionedBackendTakesVersionedRecords) {
  const auto script = parse(
      "skipif versioned\nquery T nosort\nSELECT 'stock'\n----\nstock\n\n"
      "onlyif versioned\nquery T nosort\nSELECT 'versioned'\n----\nversioned\n");
  struct Case {
    sqllogic::Backend backend;
    std::string answer;
  };
  for (const auto& c : {Case{sqllogic::referenceBackend(), "stock"}, Case{sqllogic::engineStockBackend(), "stock"},
                        Case{sqllogic::engineVersionedBackend(), "versioned"}}) {
    std::string why;
    if (!sqllogic::backendAvailable(c.backend, why)) continue;
    const auto run = sqllogic::runScript(script, c.backend);
    EXPECT_TRUE(run.failures.empty()) << c.backend.name << "\n" << failuresOf(run);
    ASSERT_EQ(run.outcomes.size(), 1u) << c.backend.name;
    EXPECT_EQ(run.outcomes[0].lines, std::vector<std::string>{c.answer}) << c.backend.name;
  }
}

// The three scripts have an unknown statement outcome, an unknown sort mode, and a condition with
// no record after it. The error text must carry the script name and line as "bad:1".
TEST(SqlLogicRunner, RejectsMalformedScripts) {
  sqllogic::Script script;
  std::string error;
  EXPECT_FALSE(sqllogic::parseScript("bad", "statement maybe\nSELECT 1\n", script, error));
  EXPECT_NE(error.find("bad:1"), std::string::npos) << error;
  EXPECT_FALSE(sqllogic::parseScript("bad", "query I sideways\nSELECT 1\n", script, error));
  EXPECT_FALSE(sqllogic::parseScript("bad", "skipif sqlite\n", script, error));
}

TEST(SqlLogicRunner, ComparesRunsRecordByRecord) {
  const auto script = parse("query T nosort\nSELECT sqlite_version()\n\nquery I nosort\nSELECT 1\n");
  const auto ours = sqllogic::runScript(script, sqllogic::engineStockBackend());
  const auto reference = sqllogic::runScript(script, sqllogic::referenceBackend());
  EXPECT_TRUE(sqllogic::compareRuns(ours, reference).empty());

  auto changed = reference;
  changed.outcomes[1].lines = {"2"};
  const auto differences = sqllogic::compareRuns(ours, changed);
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].line, 4);
}

// The single stale line grows into four, one value per line with the rows sorted, while the
// comment, the blank line and the statement record come through unchanged.
TEST(SqlLogicRunner, CompletesScriptsWithTheResultsOfARun) {
  const std::string text = "# keep me\nquery IT rowsort\nSELECT 2, 'b' UNION SELECT 1, 'a'\n----\nstale\n\nstatement ok\nSELECT 1\n";
  const auto script = parse(text);
  const auto run = sqllogic::runScript(script, sqllogic::referenceBackend());
  EXPECT_EQ(sqllogic::completeScript(text, script, run),
            "# keep me\nquery IT rowsort\nSELECT 2, 'b' UNION SELECT 1, 'a'\n----\n1\na\n2\nb\n\nstatement ok\nSELECT 1\n");
}

// Passes whether or not the versioned backend is available, but a refusal must give a reason. The
// stock backend has to be available in either case.
TEST(SqlLogicRunner, VersionedBackendSaysWhyItIsNotThere) {
  std::string why;
  if (!sqllogic::backendAvailable(sqllogic::engineVersionedBackend(), why)) {
    EXPECT_FALSE(why.empty());
  }
  EXPECT_TRUE(sqllogic::backendAvailable(sqllogic::engineStockBackend(), why));
}

}  // namespace

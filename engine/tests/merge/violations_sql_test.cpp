// Constraint violations end to end on a real file: the stored set and its batch, the violation
// tables, vask_verify_constraints, and the detectors after changes against an ancestor, checked
// against a reference written here in SQL (scan every table, skip rows unchanged since the
// ancestor).
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "merge/verify_constraints.h"
#include "merge/violation_detectors.h"
#include "merge/violation_tables.h"
#include "merge/violations_store.h"
#include "vc/user_table_modules.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Each test gets its own database file. The usual course is to commit rows under loose
// definitions, note that state as the ancestor, change rows, put stricter definitions in place
// with redefine, and then run detect and read the violation tables.
class Violations : public ::testing::Test {
 protected:
  void reopen() {
    // Closes the old connection before the new one opens the same file. Without this line
    // make_unique would open the second while the first was still there.
    db.reset();
    db = std::make_unique<SqlDb>(path);
  }
  // The hash of the stored set in the session's working state. Equal hashes before and after a
  // call show that the set was left alone, and an empty hash means that no violations are stored.
  ProllyHash violationsHash() const { return db->btree()->session.work.violations; }
  // Detection as a merge runs it, with the per-table tables registered for the tables it left.
  int detect(const ProllyHash& ancestor, int32_t* total) {
    // The result is kept until the tables are registered, so registration runs after a failed
    // detection too and the caller still sees the failure. Tests pass ProllyHash{} when there is
    // no ancestor.
    const int rc = vaskmereDetectConstraintViolationsFiltered(db->get(), &ancestor, nullptr, 0, 1, total);
    EXPECT_EQ(vaskmereForEachUserTable(db->get(), "vask_constraint_violations_", vaskmereViolationRowsModule()),
              SQLITE_OK);
    return rc;
  }
  Rows violations(const std::string& table) const {
    // The star brings violation_type again as its first column, which is why expected rows start
    // with the type twice. The name is pasted in without quotes, so only plain names work here.
    return db->rows("SELECT violation_type, * FROM vask_constraint_violations_" + table);
  }

  // The order of these three matters: path is built from folder and db from path. They are
  // destroyed in reverse, so the connection closes before the folder goes away.
  TempFolder folder;
  std::string path = folder.file("violations.db");
  std::unique_ptr<SqlDb> db = std::make_unique<SqlDb>(path);
};

TEST_F(Violations, BatchStoresOnlyWhenAskedAndSomethingChanged) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a)");
  sqlite3* c = db->get();
  const uint8_t key[8] = {0x80, 0, 0, 0, 0, 0, 0, 1};
  // Without a batch one append stores a blob with one table and one row.
  ASSERT_EQ(vaskmereAppendConstraintViolation(c, "t", 3, 1, key, 8, nullptr, 0, "{\"Name\": \"\"}"), SQLITE_OK);
  const ProllyHash first = violationsHash();
  EXPECT_FALSE(prollyHashIsEmpty(&first));
  ASSERT_EQ(vaskmereConstraintViolationBatchBegin(c), SQLITE_OK);
  // A second begin is refused but leaves the open batch usable, as the next append shows.
  EXPECT_EQ(vaskmereConstraintViolationBatchBegin(c), SQLITE_MISUSE);
  ASSERT_EQ(vaskmereAppendConstraintViolation(c, "t", 4, 2, key, 8, nullptr, 0, nullptr), SQLITE_OK);
  // Inside a batch an append changes nothing in the stored set; the hash can move only when the
  // batch ends.
  EXPECT_EQ(violationsHash(), first);
  // Closed without the flag: the append is gone.
  ASSERT_EQ(vaskmereConstraintViolationBatchEnd(c, 0), SQLITE_OK);
  EXPECT_EQ(violationsHash(), first);
  // With the flag but nothing appended: nothing is rewritten.
  ASSERT_EQ(vaskmereConstraintViolationBatchBegin(c), SQLITE_OK);
  ASSERT_EQ(vaskmereConstraintViolationBatchEnd(c, 1), SQLITE_OK);
  EXPECT_EQ(violationsHash(), first);
  // Ending a batch when none is open is accepted and does nothing.
  EXPECT_EQ(vaskmereConstraintViolationBatchEnd(c, 1), SQLITE_OK);
  ASSERT_EQ(vaskmereConstraintViolationBatchBegin(c), SQLITE_OK);
  ASSERT_EQ(vaskmereAppendConstraintViolation(c, "T", 4, 2, key, 8, nullptr, 0, nullptr), SQLITE_OK);
  ASSERT_EQ(vaskmereConstraintViolationBatchEnd(c, 1), SQLITE_OK);
  // Table t counts 1 and not 2, because its second append was in the batch that was closed without
  // the flag. "T" is counted apart from "t" here, although the clearing below treats them as one
  // name.
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), (Rows{"t|1", "T|1"}));
  // Clearing a name clears every case of it; the last one zeroes the hash.
  const char* names[] = {"t"};
  ASSERT_EQ(vaskmereClearConstraintViolationsForTables(c, names, 1), SQLITE_OK);
  const ProllyHash none = violationsHash();
  EXPECT_TRUE(prollyHashIsEmpty(&none));
}

TEST_F(Violations, PerTableRowsDeleteOneByRowidAndRefuseWrites) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT); INSERT INTO t VALUES (1,'x'),(2,'y');"
           "SELECT vask_commit('-Am','base')");
  sqlite3* c = db->get();
  const uint8_t key1[8] = {0x80, 0, 0, 0, 0, 0, 0, 1};
  // A SQLite record: a header of 3 bytes, type 0 for NULL, type 15 for a text of (15 - 13) / 2 = 1
  // byte, then the text itself. The stored id is NULL, yet the query below shows 1.
  const uint8_t record1[] = {3, 0, 0x0f, 'x'};  // id is the rowid alias
  ASSERT_EQ(vaskmereConstraintViolationBatchBegin(c), SQLITE_OK);
  // Type 9 has no name of its own and is shown as "unknown", while 4 is "not null". Both rows have
  // the same key and record and stay two violations, because the type sets them apart.
  ASSERT_EQ(vaskmereAppendConstraintViolation(c, "t", 9, 1, key1, 8, record1, sizeof record1, nullptr), SQLITE_OK);
  ASSERT_EQ(vaskmereAppendConstraintViolation(c, "t", 4, 1, key1, 8, record1, sizeof record1, "{\"Columns\": []}"),
            SQLITE_OK);
  ASSERT_EQ(vaskmereConstraintViolationBatchEnd(c, 1), SQLITE_OK);
  EXPECT_EQ(db->rows("SELECT violation_type, id, a, violation_info FROM vask_constraint_violations_t"),
            (Rows{"unknown|1|x|", "not null|1|x|{\"Columns\": []}"}));
  EXPECT_EQ(db->error("INSERT INTO vask_constraint_violations_t(violation_type) VALUES ('x')"),
            "only DELETE is supported on vask_constraint_violations_<table>");
  EXPECT_EQ(db->error("UPDATE vask_constraint_violations_t SET a = 'z'"),
            "only DELETE is supported on vask_constraint_violations_<table>");
  // A row id that no violation has is no error and removes nothing.
  db->exec("DELETE FROM vask_constraint_violations_t WHERE rowid = 12345");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_constraint_violations_t"), "2");
  db->exec("DELETE FROM vask_constraint_violations_t WHERE violation_type = 'unknown'");
  // Reading through a new connection shows that the single deletion reached the file, and that
  // only the chosen row went.
  reopen();
  EXPECT_EQ(db->rows("SELECT violation_type FROM vask_constraint_violations_t"), (Rows{"not null"}));
  db->exec("DELETE FROM vask_constraint_violations_t");
  const ProllyHash none = violationsHash();
  // Deleting the last violation leaves the empty hash, not the hash of a set without tables.
  EXPECT_TRUE(prollyHashIsEmpty(&none));
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), Rows{});
}

class Verify : public Violations {
 protected:
  // Row 2 of c points at parent 99, and p holds only 1. The orphan is part of the commit, so a run
  // that looks only at changes since the head commit does not see it. The CHECK on other holds for
  // its one row.
  void SetUp() override {
    db->exec("CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT);"
             "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id));"
             "CREATE TABLE other(id INTEGER PRIMARY KEY, v INT CHECK (v > 0));"
             "INSERT INTO p VALUES (1, 'one'); INSERT INTO c VALUES (1, 1), (2, 99);"
             "INSERT INTO other VALUES (1, 5);"
             "SELECT vask_commit('-Am', 'orphan committed')");
  }
};

TEST_F(Verify, AllReportsCommittedOrphanWithItsForeignKey) {
  // The answer is 1 when anything was found and is no count: the '-a' run in the next test finds
  // two violations and answers 1 as well.
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('--all')"), "1");
  EXPECT_EQ(violations("c"),
            (Rows{"foreign key|foreign key|2|99|{\"Columns\": [\"pid\"], \"ReferencedTable\": \"p\", "
                  "\"ReferencedColumns\": [\"id\"], \"OnUpdate\": \"NO ACTION\", \"OnDelete\": \"NO ACTION\"}"}));
  const ProllyHash stored = violationsHash();
  // Output only: the answer, nothing stored.
  db->exec("DELETE FROM vask_constraint_violations_c");
  // The set was emptied just before, so any row found by the next query would have come from this
  // run.
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('--output-only', '-a')"), "1");
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), Rows{});
  // The hash was taken before the deletion; this confirms that the first run did store its
  // finding, so the comparison with the output-only run means something.
  EXPECT_FALSE(prollyHashIsEmpty(&stored));
  EXPECT_EQ(db->error("SELECT vask_verify_constraints('nosuch')"), "table not found: nosuch");
  EXPECT_EQ(db->error("SELECT vask_verify_constraints('')"), "invalid empty argument");
  // A name in another case is found; unchanged since the head commit, it is not checked.
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('C')"), "0");
  // With '-a' the named table is checked whole, so the committed orphan counts again.
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('-a', 'C')"), "1");
}

TEST_F(Verify, WithoutAllOnlyChangedTablesAreChecked) {
  db->exec("PRAGMA ignore_check_constraints=1; INSERT INTO other VALUES (2, -1); PRAGMA ignore_check_constraints=0");
  EXPECT_EQ(db->value("SELECT vask_verify_constraints()"), "1");
  // Only other differs from the head commit. The orphan in c is still in the data but is not
  // looked at.
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), (Rows{"other|1"}));
  EXPECT_EQ(db->rows("SELECT violation_type, violation_info FROM vask_constraint_violations_other"),
            (Rows{"check constraint|{\"Name\": \"\", \"Expression\": \"v > 0\"}"}));
  // Deleting one violation and reopening keeps the rest.
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('-a')"), "1");
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), (Rows{"c|1", "other|1"}));
  db->exec("DELETE FROM vask_constraint_violations_other");
  reopen();
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), (Rows{"c|1"}));
  // Repairs both offending rows. SQLite's integrity_check evaluates CHECK constraints too, so a
  // remaining -1 in other would be named in its answer.
  db->exec("UPDATE other SET v = 1 WHERE id = 2; DELETE FROM c WHERE id = 2");
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

TEST_F(Verify, ADatabaseWithoutConstraintWordsAnswersZero) {
  TempFolder other;
  // A database of its own, since the one from SetUp already has REFERENCES and CHECK in its
  // definitions.
  SqlDb plain(other.file("plain.db"));
  plain.exec("CREATE TABLE t(a, b); INSERT INTO t VALUES (1, NULL)");
  EXPECT_EQ(plain.value("SELECT vask_verify_constraints('--all')"), "0");
  // A word inside a name lets the detectors run; they find nothing.
  plain.exec("CREATE TABLE u(check_date TEXT); INSERT INTO u VALUES ('x')");
  EXPECT_EQ(plain.value("SELECT vask_verify_constraints('--all')"), "0");
}

TEST_F(Verify, AFailedRunKeepsTheEarlierViolations) {
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('--all')"), "1");
  const ProllyHash before = violationsHash();
  // A CHECK that cannot be evaluated fails the run after the clearing.
  db->redefine("other", "CREATE TABLE other(id INTEGER PRIMARY KEY, v INT CHECK (nosuchfunction(v) > 0))");
  EXPECT_NE(db->error("SELECT vask_verify_constraints('--all')"), "");
  // The clearing and the new findings count as one step: when detection fails, the clearing is
  // undone as well and the earlier set is back under the same hash.
  EXPECT_EQ(violationsHash(), before);
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), (Rows{"c|1"}));
}

TEST_F(Verify, CommitAndResetDropTheRecordedViolations) {
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('--all')"), "1");
  // A commit is refused while violations are recorded, even with '--allow-empty'. Only the forced
  // one below goes through, and it drops them.
  EXPECT_NE(db->error("SELECT vask_commit('--allow-empty', '-m', 'x')"), "");
  db->exec("SELECT vask_commit('--allow-empty', '--force', '-m', 'forced')");
  const ProllyHash afterCommit = violationsHash();
  EXPECT_TRUE(prollyHashIsEmpty(&afterCommit));
  // The empty set must also be what the file holds, not just the state of this session.
  reopen();
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), Rows{});
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('--all')"), "1");
  db->exec("SELECT vask_reset('--hard')");
  const ProllyHash none = violationsHash();
  EXPECT_TRUE(prollyHashIsEmpty(&none));
  reopen();
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), Rows{});
}

// Each kind of violation on a rowid and a WITHOUT ROWID table, with and without an ancestor.
class Detectors : public Violations, public ::testing::WithParamInterface<bool> {
 protected:
  // The leading space lets the text follow the closing parenthesis of a CREATE TABLE directly. The
  // parameter is false for a rowid table.
  std::string without() const { return GetParam() ? " WITHOUT ROWID" : ""; }
};

TEST_P(Detectors, EachKindWithAndWithoutAncestor) {
  // The first definitions carry no CHECK, NOT NULL, REFERENCES or UNIQUE, so rows that break the
  // later ones can be stored. Row 2 breaks each of them: a is -1, b is NULL, pid 7 has no parent,
  // and 'X' equals 'x' under NOCASE.
  db->exec("CREATE TABLE p(id INTEGER PRIMARY KEY);"
           "CREATE TABLE t(k INTEGER PRIMARY KEY, a INT, b INT, e TEXT, pid INT, s INT)" + without() + ";"
           "CREATE INDEX t_e ON t(e COLLATE NOCASE); CREATE INDEX t_p ON t(e COLLATE NOCASE) WHERE k < 3;"
           "INSERT INTO p VALUES (1);"
           "INSERT INTO t VALUES (1, 1, 1, 'x', 1, 1), (2, -1, NULL, 'X', 7, 'txt'), (3, 1, 1, 'x', NULL, 1);"
           "SELECT vask_commit('-Am', 'base')");
  const ProllyHash ancestor = db->workingCatalog();
  // The writes come before the new definitions, which would refuse both a = -5 and the NULL in b.
  db->exec("UPDATE t SET a = -5 WHERE k = 1; INSERT INTO t VALUES (4, 1, NULL, NULL, 8, 2)");
  db->redefine("t", "CREATE TABLE t(k INTEGER PRIMARY KEY, a INT CONSTRAINT pos CHECK (a >= 0), b INT NOT NULL, "
                    "e TEXT, pid INT REFERENCES p(id), s INT)" + without());
  db->redefine("t_e", "CREATE UNIQUE INDEX t_e ON t(e COLLATE NOCASE)");
  int32_t total = 0;
  ASSERT_EQ(detect(ancestor, &total), SQLITE_OK);
  // Changed rows only: row 4 is an orphan with a NULL b; row 1 breaks the CHECK and its key run
  // (1, 2, 3 under NOCASE) is reported whole.
  EXPECT_EQ(db->rows("SELECT violation_type, k FROM vask_constraint_violations_t"),
            (Rows{"foreign key|4", "unique index|1", "unique index|2", "unique index|3", "check constraint|1",
                  "not null|4"}));
  EXPECT_EQ(total, 6);
  // Brings back the committed rows and definitions, so the same update and the insert of row 4 can
  // be made again.
  db->exec("SELECT vask_reset('--hard')");
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations"), Rows{});
  db->exec("UPDATE t SET a = -5 WHERE k = 1; INSERT INTO t VALUES (4, 1, NULL, NULL, 8, 2)");
  db->redefine("t", "CREATE TABLE t(k INTEGER PRIMARY KEY, a INT CONSTRAINT pos CHECK (a >= 0), b INT NOT NULL, "
                    "e TEXT, pid INT REFERENCES p(id), s INT)" + without());
  // This time t_p is the unique index and t_e stays a plain one, so the runs reported come from
  // the partial index alone.
  db->redefine("t_p", "CREATE UNIQUE INDEX t_p ON t(e COLLATE NOCASE) WHERE k < 3");
  ASSERT_EQ(detect(ProllyHash{}, &total), SQLITE_OK);
  // Without an ancestor every row: the partial index leaves row 3 out of the run.
  EXPECT_EQ(db->rows("SELECT violation_type, k, violation_info FROM vask_constraint_violations_t"),
            (Rows{"foreign key|2|{\"Columns\": [\"pid\"], \"ReferencedTable\": \"p\", \"ReferencedColumns\": [\"id\"], "
                  "\"OnUpdate\": \"NO ACTION\", \"OnDelete\": \"NO ACTION\"}",
                  "foreign key|4|{\"Columns\": [\"pid\"], \"ReferencedTable\": \"p\", \"ReferencedColumns\": [\"id\"], "
                  "\"OnUpdate\": \"NO ACTION\", \"OnDelete\": \"NO ACTION\"}",
                  "unique index|1|{\"Columns\": [\"e\"], \"Name\": \"t_p\"}",
                  "unique index|2|{\"Columns\": [\"e\"], \"Name\": \"t_p\"}",
                  "check constraint|1|{\"Name\": \"pos\", \"Expression\": \"a >= 0\"}",
                  "check constraint|2|{\"Name\": \"pos\", \"Expression\": \"a >= 0\"}",
                  "not null|2|{\"Columns\": [\"b\"]}", "not null|4|{\"Columns\": [\"b\"]}"}));
}

TEST_F(Violations, AnUnchangedRowHeldWhollyInItsKeyIsNotReportedAgain) {
  db->exec("CREATE TABLE k(a INT, b INT, PRIMARY KEY (a, b)) WITHOUT ROWID; INSERT INTO k VALUES (1, -1), (2, 2);"
           "SELECT vask_commit('-Am', 'base')");
  const ProllyHash ancestor = db->workingCatalog();
  db->exec("INSERT INTO k VALUES (3, -3)");
  db->redefine("k", "CREATE TABLE k(a INT, b INT CHECK (b > 0), PRIMARY KEY (a, b)) WITHOUT ROWID");
  int32_t total = 0;
  ASSERT_EQ(detect(ancestor, &total), SQLITE_OK);
  // Row (1, -1) breaks the new CHECK too, but it was there in the ancestor. All its columns are in
  // the key, so finding the same key there has to be enough to call it unchanged.
  EXPECT_EQ(db->rows("SELECT violation_type, a, b FROM vask_constraint_violations_k"),
            (Rows{"check constraint|3|-3"}));
}

// A changed row's run of equal keys is the rows the statement's comparison finds equal to its key:
// under the column's affinity and the index's collation, which a merge can leave at odds with the
// stored values. The changed row is id 1; the values are written before the definitions change.
TEST_F(Violations, UniqueRunsFollowTheComparisonsAffinityAndCollation) {
  struct Case {
    const char* name;
    const char* collation;
    // Rows of id, e and v. Row 1 is the one that changes.
    const char* values;
    const char* column;  // e's definition after the change
    // The ids reported, which need not include row 1. In the first case its integer 5 is compared
    // as the text '5' and so finds rows 2 and 3, while the stored integer itself does not equal
    // that text. A run needs two rows to be a violation, so "one text alone" expects none.
    Rows run;
  };
  const Case cases[] = {
      {"an integer against texts in a TEXT column", "", "(1, 5, 0), (2, '5', 0), (3, '5', 0)", "e TEXT", {"2", "3"}},
      {"a text against integers in a NUMERIC column", "", "(1, '5', 0), (2, 5, 0), (3, 5, 0)", "e NUMERIC", {"2", "3"}},
      {"an integer against reals in a REAL column", "", "(1, 5, 0), (2, 5.0, 0), (3, 5.0, 0)", "e REAL",
       {"1", "2", "3"}},
      {"an integer beyond a double's precision in a REAL column", "",
       "(1, 9007199254740993, 0), (2, 9007199254740992.0, 0), (3, 9007199254740992.0, 0)", "e REAL", {"2", "3"}},
      {"texts with a zero byte under NOCASE", " COLLATE NOCASE",
       "(1, CAST(x'610062' AS TEXT), 0), (2, CAST(x'410063' AS TEXT), 0), (3, CAST(x'610064' AS TEXT), 0)", "e TEXT",
       {}},
      {"texts that differ in case under NOCASE", " COLLATE NOCASE", "(1, 'ab', 0), (2, 'AB', 0), (3, 'ac', 0)",
       "e TEXT", {"1", "2"}},
      {"texts that differ in trailing spaces under RTRIM", " COLLATE RTRIM", "(1, 'ab', 0), (2, 'ab  ', 0)", "e TEXT",
       {"1", "2"}},
      {"one text alone", "", "(1, 'ab', 0), (2, 'ac', 0)", "e TEXT", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case, because every case creates the same table and index names.
    db = std::make_unique<SqlDb>(folder.file(std::string(c.name) + ".db"));
    // Column e has no type at first, so it has no affinity and keeps each value exactly as given:
    // 5, '5' and 5.0 stay different in storage.
    db->exec(std::string("CREATE TABLE t(id INTEGER PRIMARY KEY, e, v INT); CREATE INDEX t_e ON t(e") + c.collation +
             "); INSERT INTO t VALUES " + c.values + "; SELECT vask_commit('-Am', 'base')");
    const ProllyHash ancestor = db->workingCatalog();
    // Changes v only. Row 1 now counts as changed while its stored e, and its place in the index,
    // stay as they were.
    db->exec("UPDATE t SET v = 1 WHERE id = 1");
    db->redefine("t", std::string("CREATE TABLE t(id INTEGER PRIMARY KEY, ") + c.column + ", v INT)");
    db->redefine("t_e", std::string("CREATE UNIQUE INDEX t_e ON t(e") + c.collation + ")");
    int32_t total = 0;
    ASSERT_EQ(detect(ancestor, &total), SQLITE_OK);
    EXPECT_EQ(db->rows("SELECT id FROM vask_constraint_violations_t ORDER BY id"), c.run);
  }
}

TEST_P(Detectors, StrictTypesAndTwoNullColumnsInOneViolation) {
  db->exec("CREATE TABLE t(k INTEGER PRIMARY KEY, a, b, x ANY, r)" + without() + ";"
           "INSERT INTO t VALUES (1, NULL, NULL, 'any', 1.5), (2, 'text', 3, 4, 2.0);"
           "SELECT vask_commit('-Am', 'base')");
  // WITHOUT ROWID already starts the list of table options, so STRICT needs a comma after it and
  // none otherwise. The columns had no types before, which is how 'text' got into a.
  db->redefine("t", "CREATE TABLE t(k INTEGER PRIMARY KEY, a INT NOT NULL, b INTEGER NOT NULL, x ANY, r REAL)" +
                        without() + (GetParam() ? ", STRICT" : " STRICT"));
  int32_t total = 0;
  ASSERT_EQ(detect(ProllyHash{}, &total), SQLITE_OK);
  // The two NULLs of row 1 make one violation that names both columns, and NULL is not a wrong
  // type. In row 2 only a is wrong: x is ANY and takes the 4, and r holds a real.
  EXPECT_EQ(db->rows("SELECT violation_type, k, violation_info FROM vask_constraint_violations_t"),
            (Rows{"not null|1|{\"Columns\": [\"a\", \"b\"]}", "strict type|2|{\"Columns\": [\"a\"]}"}));
}

INSTANTIATE_TEST_SUITE_P(RowidAndWithoutRowid, Detectors, ::testing::Bool());

TEST_F(Violations, ForeignKeyWithoutColumnsAndChangedParent) {
  // Table d names its parent without a column, so its key refers to the primary key of p. The key
  // of c has two columns and points at p2.
  db->exec("CREATE TABLE p(id INTEGER PRIMARY KEY, v);"
           "CREATE TABLE c(id INTEGER PRIMARY KEY, pid, q, FOREIGN KEY (pid, q) REFERENCES p2(a, b));"
           "CREATE TABLE p2(a, b, PRIMARY KEY (a, b));"
           "CREATE TABLE d(id INTEGER PRIMARY KEY, pid REFERENCES p);"
           "INSERT INTO p VALUES (1, 0), (2, 0); INSERT INTO d VALUES (1, 1), (2, 3);"
           "INSERT INTO p2 VALUES (1, 1); INSERT INTO c VALUES (1, 1, NULL), (2, 1, 2), (3, 1, 1);"
           "SELECT vask_commit('-Am', 'base')");
  const ProllyHash ancestor = db->workingCatalog();
  // The parent changed: the orphan that was already there is reported.
  db->exec("UPDATE p SET v = 1 WHERE id = 2");
  int32_t total = 0;
  ASSERT_EQ(detect(ancestor, &total), SQLITE_OK);
  // The update touched only v of parent 2, yet any change in p has every row of d examined. Parent
  // 3 does not exist, so row 2 is reported. The column left out of REFERENCES shows as one empty
  // name.
  EXPECT_EQ(db->rows("SELECT id, violation_info FROM vask_constraint_violations_d"),
            (Rows{"2|{\"Columns\": [\"pid\"], \"ReferencedTable\": \"p\", \"ReferencedColumns\": [\"\"], "
                  "\"OnUpdate\": \"NO ACTION\", \"OnDelete\": \"NO ACTION\"}"}));
  // Neither side of c's key changed: not examined.
  EXPECT_EQ(db->rows("SELECT id FROM vask_constraint_violations_c"), Rows{});
  ASSERT_EQ(detect(ProllyHash{}, &total), SQLITE_OK);
  // A NULL in one of two columns is never a violation.
  EXPECT_EQ(db->rows("SELECT id FROM vask_constraint_violations_c"), (Rows{"2"}));
}

TEST_F(Violations, ShadowedRowidNamesAndQuotedNames) {
  // The INTEGER PRIMARY KEY names the rows when "rowid" is a column; a table shadowing every rowid
  // name without one cannot be queried by row and is skipped.
  db->exec("CREATE TABLE s(rowid INT, k INTEGER PRIMARY KEY, v INT);"
           "CREATE TABLE all3(rowid, _rowid_, oid, v);"
           "CREATE TABLE \"q\"\"t\"(id INTEGER PRIMARY KEY, kind TEXT);"
           "INSERT INTO s VALUES (1, 10, -1), (2, 20, 1); INSERT INTO all3 VALUES (1, 2, 3, -1);"
           "INSERT INTO \"q\"\"t\" VALUES (1, 'c'); SELECT vask_commit('-Am', 'base')");
  db->redefine("s", "CREATE TABLE s(rowid INT, k INTEGER PRIMARY KEY, v INT CHECK (v > 0))");
  db->redefine("all3", "CREATE TABLE all3(rowid, _rowid_, oid, v CHECK (v > 0))");
  // redefine takes the bare name with a single quote mark, while the SQL text has to double it.
  db->redefine("q\"t", "CREATE TABLE \"q\"\"t\"(id INTEGER PRIMARY KEY, kind TEXT CHECK(kind IN ('a','b')))");
  int32_t total = 0;
  ASSERT_EQ(detect(ProllyHash{}, &total), SQLITE_OK);
  // In s the column called rowid holds 1 and 2, but the rows are keyed 10 and 20. Looking rows up
  // through "rowid" would miss them; the report shows the row under its key 10.
  EXPECT_EQ(db->rows("SELECT k, v FROM vask_constraint_violations_s"), (Rows{"10|-1"}));
  // The row of all3 has v = -1 and does break its CHECK, so the empty answer comes from skipping
  // the table and not from good data.
  EXPECT_EQ(db->rows("SELECT * FROM vask_constraint_violations WHERE \"table\" = 'all3'"), Rows{});
  EXPECT_EQ(db->rows("SELECT violation_info FROM \"vask_constraint_violations_q\"\"t\""),
            (Rows{"{\"Name\": \"\", \"Expression\": \"kind IN ('a','b')\"}"}));
}

TEST_F(Violations, RowsAreFoundByTheirKeysAndExpressionIndexesAreIgnored) {
  // A REAL key equal to an integer is stored as one; its row is still found by its key.
  db->exec("CREATE TABLE w(k REAL PRIMARY KEY, name TEXT COLLATE NOCASE, v INT) WITHOUT ROWID;"
           "CREATE INDEX w_lower ON w(lower(name)); CREATE INDEX w_name ON w(name);"
           "INSERT INTO w VALUES (1.0, 'A', -1), (2.5, 'a', 1), (3, NULL, 1), (4, NULL, 1);"
           "SELECT vask_commit('-Am', 'base')");
  db->redefine("w", "CREATE TABLE w(k REAL PRIMARY KEY, name TEXT COLLATE NOCASE, v INT CHECK (v > 0)) WITHOUT ROWID");
  // The values 'A' and 'a' collide under lower(name) as well, so a detector that read this index
  // would report w_lower next to w_name.
  db->redefine("w_lower", "CREATE UNIQUE INDEX w_lower ON w(lower(name))");
  db->redefine("w_name", "CREATE UNIQUE INDEX w_name ON w(name)");
  int32_t total = 0;
  ASSERT_EQ(detect(ProllyHash{}, &total), SQLITE_OK);
  // Two NULL keys never collide; 'A' and 'a' do under the column's NOCASE.
  EXPECT_EQ(db->rows("SELECT violation_type, k, name, violation_info FROM vask_constraint_violations_w"),
            (Rows{"unique index|1.0|A|{\"Columns\": [\"name\"], \"Name\": \"w_name\"}",
                  "unique index|2.5|a|{\"Columns\": [\"name\"], \"Name\": \"w_name\"}",
                  "check constraint|1.0|A|{\"Name\": \"\", \"Expression\": \"v > 0\"}"}));
}

// Random small tables with every kind of constraint, an ancestor and random changes: the
// change-following detectors give what scanning every row and skipping those unchanged since the
// ancestor gives, in the same order, except that a run of equal keys made only of unchanged rows
// is not reported again.
class ChangeFollowing : public Violations, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangeFollowing, MatchesScanAndSkip) {
  const std::string without = GetParam() ? " WITHOUT ROWID" : "";
  // The variable sets how many seeds run, counted from 1. atoi gives 0 for a text that does not
  // begin with a number, and then no seed runs.
  const char* env = std::getenv("PALLIMER_VIOLATION_SEEDS");
  const int seeds = env != nullptr ? std::atoi(env) : 6;
  for (int seed = 1; seed <= seeds; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The connection has to be closed before the file is removed, and the file removed before the
    // next seed opens the same path, or the tables of the previous seed would still be there.
    db.reset();
    std::remove(path.c_str());
    db = std::make_unique<SqlDb>(path);
    std::mt19937 random(static_cast<unsigned>(seed));
    // A number from 0 to n - 1; n must be above 0.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // NULL about one time in five, otherwise a number from -2 to n - 3. maybeNull(6) gives -2 to
    // 3, so some values of a fall below 0 and break the CHECK.
    auto maybeNull = [&](int n) { return pick(5) == 0 ? std::string("NULL") : std::to_string(pick(n) - 2); };
    db->exec("CREATE TABLE p(id INTEGER PRIMARY KEY, v INT);"
             "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b INT, e INT, pid INT, s ANY)" + without + ";"
             "CREATE INDEX t_e ON t(e)");
    for (int i = 1; i <= 6; i++) db->exec("INSERT INTO p VALUES (" + std::to_string(i) + ", 0)");
    // pid comes from maybeNull(10) and lies between -2 and 7, while the parents are 1 to 6: -2,
    // -1, 0 and 7 are orphans from the start. e has ten values for forty rows, which makes equal
    // keys likely. s is a text about one time in six, for the STRICT check.
    auto randomRow = [&](int id) {
      return "(" + std::to_string(id) + ", " + maybeNull(6) + ", " + maybeNull(6) + ", " + maybeNull(12) + ", " +
             maybeNull(10) + ", " + (pick(6) == 0 ? std::string("'s'") : maybeNull(6)) + ")";
    };
    for (int i = 1; i <= 40; i++) db->exec("INSERT INTO t VALUES " + randomRow(i));
    db->exec("SELECT vask_commit('-Am', 'base')");
    const ProllyHash ancestor = db->workingCatalog();
    // A copy of the rows at the ancestor, which the reference queries compare with. It has to be
    // made before the random changes begin.
    db->exec("CREATE TEMP TABLE anc AS SELECT * FROM t");
    // Even seeds also remove a parent, so both ways of checking foreign keys are run: every child
    // when the parent table changed, only the changed children when it did not.
    const bool parentChanges = seed % 2 == 0;
    for (int step = 0; step < 12; step++) {
      // Ids run to 50 while the table starts with 1 to 40, so the steps also insert new rows, and
      // some deletes and updates find no row.
      const int id = 1 + pick(50);
      switch (pick(3)) {
        case 0:
          db->exec("INSERT OR REPLACE INTO t VALUES " + randomRow(id));
          break;
        case 1:
          db->exec("DELETE FROM t WHERE id = " + std::to_string(id));
          break;
        default:
          db->exec("UPDATE t SET a = " + maybeNull(6) + " WHERE id = " + std::to_string(id));
      }
    }
    // The parents 1 to 6 are all still there, so this always removes one and p really differs from
    // the ancestor.
    if (parentChanges) db->exec("DELETE FROM p WHERE id = " + std::to_string(1 + pick(6)));
    db->redefine("t", "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT CHECK (a >= 0), b INT NOT NULL, e INT, "
                      "pid INT REFERENCES p(id), s INT)" +
                          std::string(GetParam() ? " WITHOUT ROWID, STRICT" : " STRICT"));
    db->redefine("t_e", "CREATE UNIQUE INDEX t_e ON t(e)");
    // True for a row with no equal partner in the copy, whether it is new or altered. IS treats
    // two NULLs as equal; with = a row holding a NULL would always count as changed. The text
    // refers to t by name, so each query using it must read from t.
    const std::string changed =
        "NOT EXISTS (SELECT 1 FROM anc WHERE anc.id = t.id AND anc.a IS t.a AND anc.b IS t.b AND anc.e IS t.e AND "
        "anc.pid IS t.pid AND anc.s IS t.s)";
    // The lists are compared in order, so the blocks below must follow the order in which the
    // detectors report: foreign key, unique index, check, not null, strict type.
    Rows expected;
    // When the parent table changed, the condition on changed rows is left out, because a child
    // that stayed the same may have lost its parent.
    for (const auto& row : db->rows("SELECT id FROM t WHERE pid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM p WHERE "
                                    "p.id = t.pid)" + std::string(parentChanges ? "" : " AND " + changed) +
                                    " ORDER BY id")) {
      expected.push_back("foreign key|" + row);
    }
    // The index is declared unique over rows that are not: the reference keeps the SQL engine from
    // trusting it (NOT INDEXED, expressions instead of the bare column).
    for (const auto& row : db->rows("SELECT t.id FROM t NOT INDEXED WHERE +e IN (SELECT +e FROM t NOT INDEXED WHERE "
                                    "typeof(e) <> 'null' GROUP BY +e HAVING count(*) > 1 AND sum(" + changed +
                                    ") > 0) ORDER BY +e, id")) {
      expected.push_back("unique index|" + row);
    }
    // For a NULL in a the condition is NULL, not true, so the row is not selected, just as a CHECK
    // accepts it.
    for (const auto& row : db->rows("SELECT id FROM t WHERE NOT (a >= 0) AND " + changed + " ORDER BY id")) {
      expected.push_back("check constraint|" + row);
    }
    // typeof reads the stored value. The column is declared NOT NULL by now, and SQLite may take a
    // plain b IS NULL as false without looking.
    for (const auto& row : db->rows("SELECT id FROM t WHERE typeof(b) = 'null' AND " + changed + " ORDER BY id")) {
      expected.push_back("not null|" + row);
    }
    // Only s can hold a text; the other columns were filled with integers and NULLs.
    for (const auto& row : db->rows("SELECT id FROM t WHERE typeof(s) NOT IN ('null', 'integer') AND " + changed +
                                    " ORDER BY id")) {
      expected.push_back("strict type|" + row);
    }
    int32_t total = 0;
    ASSERT_EQ(detect(ancestor, &total), SQLITE_OK);
    EXPECT_EQ(db->rows("SELECT violation_type, id FROM vask_constraint_violations_t"), expected);
    EXPECT_EQ(total, static_cast<int32_t>(expected.size()));
    // Every row checked: the orphans are those stock SQLite's own foreign-key check finds in a copy.
    EXPECT_EQ(db->value("SELECT vask_verify_constraints('--all')"), "1");
    // Rows of the other parameter end here, after the comparison with the reference.
    if (GetParam()) continue;  // the stock check names orphans by rowid
    TempFolder stockFolder;
    SqlDb stock(stockFolder.file("stock.db"), SqlDb::Kind::kStock);
    // Repeats only the foreign key. With the CHECK, NOT NULL and UNIQUE of the tested table, stock
    // SQLite would refuse the rows to be copied.
    stock.exec("CREATE TABLE p(id INTEGER PRIMARY KEY, v INT);"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b INT, e INT, pid INT REFERENCES p(id))");
    for (const auto& row : db->rows("SELECT 'INSERT INTO p VALUES (' || id || ', ' || v || ')' FROM p")) stock.exec(row);
    // quote() writes NULL as the word NULL. Joining a bare NULL with || would make the whole
    // statement NULL. v in p is 0 throughout and needs no quoting.
    for (const auto& row : db->rows("SELECT 'INSERT INTO t(id, a, b, e, pid) VALUES (' || id || ', ' || quote(a) || "
                                    "', ' || quote(b) || ', ' || quote(e) || ', ' || quote(pid) || ')' FROM t")) {
      stock.exec(row);
    }
    Rows stockOrphans;
    // Sorted by row id, to match the key order in which the orphans are read below.
    for (const auto& row : stock.rows("SELECT rowid FROM pragma_foreign_key_check('t') ORDER BY rowid")) {
      stockOrphans.push_back("foreign key|" + row);
    }
    // Reads what the '--all' run stored, not the result of detect() above, so unchanged orphans
    // are included for odd seeds as well.
    EXPECT_EQ(db->rows("SELECT violation_type, id FROM vask_constraint_violations_t WHERE violation_type = "
                       "'foreign key'"),
              stockOrphans);
  }
}

INSTANTIATE_TEST_SUITE_P(RowidAndWithoutRowid, ChangeFollowing, ::testing::Bool());

}  // namespace

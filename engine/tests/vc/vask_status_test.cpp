// vask_status over small databases: each kind of change against a commit, staged against unstaged
// rows, the `staged` and `table_name` constraints (a name selects the rows of that name, except
// that without index roots a rename that changed the table's number shows as a new and a deleted
// table), ignored new tables, tables in schema conflict, allocation failures and ordinary SQL files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"
#include "support/alloc_faults.h"
#include "vc/schema_conflicts.h"
#include "vc/status_compare.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// The condition is pasted in as given and no ORDER BY is added, so the order in which the table
// yields its rows is part of what the tests compare. A failing query comes back as one "error:
// ..." row and shows up in the mismatch.
Rows statusOf(const SqlDb& db, const std::string& where = "") {
  return db.rows("SELECT table_name, staged, status FROM vask_status " + where);
}

// Cuts at the first '|', so "t -> u|0|renamed" gives "t -> u": a rename carries both names as its
// one table name.
std::string nameOf(const std::string& row) { return row.substr(0, row.find('|')); }

// Keeps the order of the full result, so a constrained query must also return its rows in that
// order.
Rows rowsOfName(const Rows& all, const std::string& name) {
  Rows named;
  for (const auto& row : all) {
    if (nameOf(row) == name) named.push_back(row);
  }
  return named;
}

// Doubles each single quote, as an SQL text literal needs: it's becomes 'it''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Every name of the whole result, asked for by `table_name`, gives exactly the rows of that name.
void expectNameConstraintSelects(const SqlDb& db, const Rows& all) {
  // An empty result asks nothing. A name with both a staged and an unstaged row is asked for twice
  // and must give both rows each time.
  for (const auto& row : all) {
    EXPECT_EQ(statusOf(db, "WHERE table_name = " + quoted(nameOf(row))), rowsOfName(all, nameOf(row))) << nameOf(row);
  }
}

// Commits the current tables on top of the head, as a commit procedure would; nothing is staged
// afterwards.
void commitWorking(const SqlDb& db) {
  // The old head becomes the parent, and SqlDb::commit then moves the branch and the session's
  // head to the new commit. From here the head and the working tables have the same catalog, so
  // status starts out empty.
  db.commit({db.btree()->session.head}, "commit", 1700000000, db.workingCatalog());
  // A null hash clears what was staged. ASSERT_EQ leaves just this function, so a caller carries
  // on after a failure here.
  ASSERT_EQ(vaskmereSetSessionStaged(db.get(), nullptr), SQLITE_OK);
}

class StatusTest : public ::testing::Test {
 protected:
  // Stages every table as they are now.
  void stageWorking() {
    // Staging records the hash of the catalog at this moment. Later statements change the working
    // tables but not this hash, which is how a table can have a staged and an unstaged row at
    // once.
    const ProllyHash working = db.workingCatalog();
    ASSERT_EQ(vaskmereSetSessionStaged(db.get(), &working), SQLITE_OK);
  }
  Rows status(const std::string& where = "") { return statusOf(db, where); }

  // Must stay declared before db: db's initializer asks it for a path, and members are destroyed
  // in reverse order, so the connection closes before the folder is removed.
  TempFolder folder;
  SqlDb db{folder.file("status.db")};
};

// One step of history followed by one set of uncommitted changes. Either text may be empty, and
// expected must list the rows in result order, written as unstaged ones.
struct ChangeCase {
  const char* label;
  const char* committed;  // run, then committed
  const char* changed;    // run after the commit
  Rows expected;
};

const char* const kTwoRows = "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'a'), (2, 'b');";

// Renames are reported as "old -> new". If the indexes changed as well, a second row under the new
// name says modified, while changed rows alone add none. Views and triggers are reported together
// as the table vask_schemas: new with the first one, deleted with the last, modified in between.
// An index has no row of its own and counts as a change of its table.
const ChangeCase kChangeCases[] = {
    {"nothing changed", kTwoRows, "", {}},
    {"a change and its undo", kTwoRows, "UPDATE t SET v = 'x' WHERE id = 1; UPDATE t SET v = 'a' WHERE id = 1;", {}},
    {"new table", "", "CREATE TABLE t(a)", {"t|0|new table"}},
    {"changed row", kTwoRows, "UPDATE t SET v = 'x' WHERE id = 2", {"t|0|modified"}},
    {"one of two tables changed",
     "CREATE TABLE t1(a); CREATE TABLE t2(a); INSERT INTO t1 VALUES(1);",
     "INSERT INTO t2 VALUES(1)",
     {"t2|0|modified"}},
    {"dropped table", kTwoRows, "DROP TABLE t", {"t|0|deleted"}},
    {"renamed table", kTwoRows, "ALTER TABLE t RENAME TO u", {"t -> u|0|renamed"}},
    {"renamed, then a later row changed",
     kTwoRows,
     "ALTER TABLE t RENAME TO u; UPDATE u SET v = 'x' WHERE id = 2",
     {"t -> u|0|renamed"}},
    {"renamed empty table",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)",
     "ALTER TABLE t RENAME TO u",
     {"t -> u|0|renamed"}},
    {"renamed with its indexes",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, v UNIQUE, w); CREATE INDEX tw ON t(w);",
     "ALTER TABLE t RENAME TO u",
     {"t -> u|0|renamed"}},
    {"renamed and indexed",
     kTwoRows,
     "ALTER TABLE t RENAME TO u; CREATE INDEX uv ON u(v)",
     {"t -> u|0|renamed", "u|0|modified"}},
    {"renamed and its index dropped",
     "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 2); CREATE INDEX ta ON t(a);",
     "ALTER TABLE t RENAME TO u; DROP INDEX ta",
     {"t -> u|0|renamed", "u|0|modified"}},
    {"two identical tables renamed",
     "CREATE TABLE a(x); INSERT INTO a VALUES(1); CREATE TABLE b(x); INSERT INTO b VALUES(1);",
     "ALTER TABLE a RENAME TO c; ALTER TABLE b RENAME TO d",
     {"a -> c|0|renamed", "b -> d|0|renamed"}},
    {"dropped and another created",
     kTwoRows,
     "DROP TABLE t; CREATE TABLE u(x, y, z); INSERT INTO u VALUES(7, 8, 9)",
     {"u|0|new table", "t|0|deleted"}},
    {"view created", kTwoRows, "CREATE VIEW v AS SELECT * FROM t", {"vask_schemas|0|new table"}},
    {"view created after a table",
     kTwoRows,
     "CREATE TABLE t3(a); CREATE VIEW v AS SELECT 1",
     {"vask_schemas|0|new table", "t3|0|new table"}},
    {"trigger created",
     kTwoRows,
     "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
     {"vask_schemas|0|new table"}},
    {"last view dropped",
     "CREATE TABLE t(a); CREATE VIEW v AS SELECT * FROM t;",
     "DROP VIEW v",
     {"vask_schemas|0|deleted"}},
    {"view replaced by another",
     "CREATE TABLE t(a); CREATE VIEW v AS SELECT * FROM t;",
     "DROP VIEW v; CREATE VIEW w AS SELECT a FROM t",
     {"vask_schemas|0|modified"}},
    {"index created", kTwoRows, "CREATE INDEX tv ON t(v)", {"t|0|modified"}},
    {"index dropped", "CREATE TABLE t(a, b); CREATE INDEX ta ON t(a);", "DROP INDEX ta", {"t|0|modified"}},
    {"index redefined",
     "CREATE TABLE t(a, b); CREATE INDEX ti ON t(a);",
     "DROP INDEX ti; CREATE INDEX ti ON t(b)",
     {"t|0|modified"}},
    {"index created on a changed table",
     kTwoRows,
     "INSERT INTO t VALUES(3, 'c'); CREATE INDEX tv ON t(v)",
     {"t|0|modified"}},
};

// Runs each case in three stages: the unstaged rows, the same rows asked for one name at a time,
// and the rows after staging everything.
TEST_F(StatusTest, EachKindOfChangeAgainstTheHead) {
  for (const auto& c : kChangeCases) {
    // A new database for each case keeps one case's tables and commits out of the next. The folder
    // is declared first so that it outlives the connection.
    TempFolder caseFolder;
    SqlDb caseDb(caseFolder.file("case.db"));
    SCOPED_TRACE(c.label);
    caseDb.exec(c.committed);
    commitWorking(caseDb);
    caseDb.exec(c.changed);
    const Rows all = statusOf(caseDb);
    EXPECT_EQ(all, c.expected);
    // Has to run before the staging below, while the rows in all are still what the table returns.
    expectNameConstraintSelects(caseDb, all);
    // Staging every table turns each row into the same row staged.
    const ProllyHash working = caseDb.workingCatalog();
    ASSERT_EQ(vaskmereSetSessionStaged(caseDb.get(), &working), SQLITE_OK);
    Rows staged;
    // Rebuilds the expected row around a staged value of 1: "t -> u|0|renamed" is split into "t ->
    // u" and "renamed" and becomes "t -> u|1|renamed".
    for (const auto& row : c.expected) staged.push_back(nameOf(row) + "|1|" + row.substr(row.rfind('|') + 1));
    EXPECT_EQ(statusOf(caseDb), staged);
    // The working catalog is now the staged one, so the comparison between those two has nothing
    // to report.
    EXPECT_EQ(statusOf(caseDb, "WHERE staged = 0"), Rows{});
  }
}

// Walks one table through new, staged, changed again and committed. Staged rows compare the head
// with the staged catalog, unstaged rows compare the staged catalog with the working one.
TEST_F(StatusTest, StagedRowsComeBeforeUnstagedOnes) {
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(status(), (Rows{"t|0|new table"}));
  stageWorking();
  EXPECT_EQ(status(), (Rows{"t|1|new table"}));
  db.exec("INSERT INTO t VALUES(1, 'a')");
  // The head still lacks t, so its staged row stays "new table". The inserted row is missing from
  // the staged catalog, so the working side says "modified" rather than "new table".
  EXPECT_EQ(status(), (Rows{"t|1|new table", "t|0|modified"}));

  stageWorking();
  commitWorking(db);
  // Head, staged and working catalogs agree again, which also shows that commitWorking dropped the
  // earlier staging.
  EXPECT_EQ(status(), Rows{});
  db.exec("UPDATE t SET v = 'b'");
  EXPECT_EQ(status(), (Rows{"t|0|modified"}));
  stageWorking();
  EXPECT_EQ(status(), (Rows{"t|1|modified"}));
  db.exec("UPDATE t SET v = 'c'");
  EXPECT_EQ(status(), (Rows{"t|1|modified", "t|0|modified"}));
  // The rowid counts on from 0 across both comparisons, so the two rows of t get different rowids,
  // 0 and 1.
  EXPECT_EQ(db.rows("SELECT rowid, table_name, staged FROM vask_status"), (Rows{"0|t|1", "1|t|0"}));
}

// Needs one table changed only on the staged side and another only on the working side, so that
// each value of staged has its own answer.
TEST_F(StatusTest, StagedConstraintPicksTheComparison) {
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE u(a); INSERT INTO t VALUES(1, 'a')");
  commitWorking(db);
  db.exec("UPDATE t SET v = 'b'; INSERT INTO u VALUES(1)");
  // Both tables have changed but nothing is staged yet, so the staged comparison is empty.
  EXPECT_EQ(status("WHERE staged = 1"), Rows{});
  // Builds a catalog in which only t differs from the commit. Deleting the one row of u brings u
  // back to its committed, empty state, the hash is taken, and the rollback restores the row so
  // that u still differs in the working tables. ROLLBACK TO leaves the savepoint open, hence the
  // RELEASE.
  const ProllyHash onlyT = [&] {
    db.exec("SAVEPOINT s; DELETE FROM u");
    const ProllyHash hash = db.workingCatalog();
    db.exec("ROLLBACK TO s; RELEASE s");
    return hash;
  }();
  ASSERT_EQ(vaskmereSetSessionStaged(db.get(), &onlyT), SQLITE_OK);
  // '1' and 1.0 must act like the integer 1. Values such as 5 and -1 name neither comparison and
  // give no rows instead of an error. "= NULL" is never true in SQL, and no row has a null staged
  // value.
  const struct {
    const char* where;
    Rows expected;
  } cases[] = {
      {"", {"t|1|modified", "u|0|modified"}},
      {"WHERE staged = 1", {"t|1|modified"}},
      {"WHERE staged = 0", {"u|0|modified"}},
      {"WHERE staged = '1'", {"t|1|modified"}},
      {"WHERE staged = 1.0", {"t|1|modified"}},
      {"WHERE staged = 5", {}},
      {"WHERE staged = -1", {}},
      {"WHERE staged = NULL", {}},
      {"WHERE staged IS NULL", {}},
      {"WHERE staged = 1 AND table_name = 't'", {"t|1|modified"}},
      {"WHERE staged = 1 AND table_name = 'u'", {}},
      {"WHERE staged = 0 AND table_name = 'u'", {"u|0|modified"}},
      {"WHERE staged = 0 AND table_name = NULL", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(status(c.where), c.expected) << c.where;
}

// The same questions with and without an index root in the catalogs: an index root sends a
// `table_name` constraint through the whole comparison and keeps the rows of that name; without
// one only the named table is looked at, and a rename is seen only when the table kept its number.
// Here it does not: table numbers follow the names' order, and the rename moves t past t2.
TEST_F(StatusTest, TableNameConstraintSelectsRowsByExactName) {
  // The two expectations differ for just three names: 't -> u', 'u' and 't', the ones the rename
  // touches.
  struct Case {
    const char* where;
    Rows withoutIndexRoots;
    Rows withIndexRoot;
  };
  // The name is matched by exact case, so 'T2' finds nothing. With COLLATE NOCASE it does find t2:
  // that constraint is not handed to the table, and SQLite filters the full result itself. An
  // unchanged table and an unknown one both give no rows.
  const Case cases[] = {
      {"WHERE table_name = 't2'", {"t2|0|modified"}, {"t2|0|modified"}},
      {"WHERE table_name = 'T2'", {}, {}},
      {"WHERE table_name = 'T2' COLLATE NOCASE", {"t2|0|modified"}, {"t2|0|modified"}},
      {"WHERE table_name = 'fresh'", {"fresh|0|new table"}, {"fresh|0|new table"}},
      {"WHERE table_name = 'gone'", {"gone|0|deleted"}, {"gone|0|deleted"}},
      {"WHERE table_name = 'same'", {}, {}},
      {"WHERE table_name = 'missing'", {}, {}},
      {"WHERE table_name = 't -> u'", {}, {"t -> u|0|renamed"}},
      {"WHERE table_name = 'u'", {"u|0|new table"}, {}},
      {"WHERE table_name = 't'", {"t|0|deleted"}, {}},
      {"WHERE table_name = 'vask_schemas'", {"vask_schemas|0|new table"}, {"vask_schemas|0|new table"}},
      {"WHERE table_name = NULL", {}, {}},
      {"WHERE table_name = 't2' AND staged = 0", {"t2|0|modified"}, {"t2|0|modified"}},
  };
  for (const bool withIndexRoot : {false, true}) {
    SCOPED_TRACE(withIndexRoot ? "with an index root" : "without index roots");
    TempFolder caseFolder;
    SqlDb caseDb(caseFolder.file("names.db"));
    caseDb.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'a');"
        "CREATE TABLE t2(a); CREATE TABLE gone(a); CREATE TABLE same(a);");
    // The table other is never changed afterwards, so it adds no status row. It is there to put an
    // index root into both catalogs.
    if (withIndexRoot) caseDb.exec("CREATE TABLE other(a, b); CREATE INDEX other_a ON other(a)");
    commitWorking(caseDb);
    caseDb.exec(
        "ALTER TABLE t RENAME TO u; INSERT INTO t2 VALUES(1); DROP TABLE gone; CREATE TABLE fresh(x, y);"
        "CREATE VIEW v AS SELECT 1");
    // Without a constraint the rename is recognised in both variants, so the expected rows here do
    // not depend on withIndexRoot.
    EXPECT_EQ(statusOf(caseDb), (Rows{"t -> u|0|renamed", "vask_schemas|0|new table", "fresh|0|new table",
                                      "t2|0|modified", "gone|0|deleted"}));
    for (const auto& c : cases) {
      EXPECT_EQ(statusOf(caseDb, c.where), withIndexRoot ? c.withIndexRoot : c.withoutIndexRoots) << c.where;
    }
  }
}

// The exact pattern tmp_keep wins over the wider tmp_*, so that table stays listed. The rule for
// vask_ignore hides the rule table itself, which is also new here.
TEST_F(StatusTest, IgnoredNewTablesAreLeftOutOfUnstagedRows) {
  db.exec(
      "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern));"
      "INSERT INTO vask_ignore VALUES('tmp_*', 1), ('tmp_keep', 0), ('vask_ignore', 1);"
      "CREATE TABLE tmp_scratch(a); CREATE TABLE tmp_keep(a); CREATE TABLE notes(a)");
  EXPECT_EQ(status(), (Rows{"notes|0|new table", "tmp_keep|0|new table"}));
  EXPECT_EQ(status("WHERE table_name = 'tmp_scratch'"), Rows{});
  // Staged by force, it shows as staged; a change after the commit shows as any change.
  stageWorking();
  // Ignore rules are not applied to staged rows, so the table hidden above appears once it is
  // staged.
  EXPECT_EQ(rowsOfName(status(), "tmp_scratch"), (Rows{"tmp_scratch|1|new table"}));
  commitWorking(db);
  db.exec("INSERT INTO tmp_scratch VALUES(1)");
  // The table is part of the head now, so its change is no longer a new table and the tmp_* rule
  // does not hide it.
  EXPECT_EQ(status(), (Rows{"tmp_scratch|0|modified"}));
}

// The name ab fits both a* and *b, and neither pattern is more specific than the other, so there
// is no rule to prefer.
TEST_F(StatusTest, ContradictingIgnoreRulesFailTheQuery) {
  db.exec(
      "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern));"
      "INSERT INTO vask_ignore VALUES('a*', 1), ('*b', 0);");
  // Commits the rules first, so that ab and other are the only new tables in the comparison.
  commitWorking(db);
  db.exec("CREATE TABLE ab(x); CREATE TABLE other(x)");
  // One contradicted table fails the whole query, even though other matches no pattern. The
  // expected text lacks the "error: " prefix because SqlDb::error strips it.
  EXPECT_EQ(db.error("SELECT * FROM vask_status"),
            "the table ab matches conflicting patterns in vask_ignore:\nignored:     a*\nnot ignored: *b");
  // A name constraint on another table does not look at the contradicted one.
  EXPECT_EQ(status("WHERE table_name = 'other'"), (Rows{"other|0|new table"}));
}

// The plan number is a sum: 1 for an equality on staged plus 2 for one on table_name, so both give
// 3. A different collation or a range comparison is not passed on and leaves 0.
TEST_F(StatusTest, PlansPassTheConstraintsThatNarrowTheWork) {
  const struct {
    const char* query;
    const char* plan;
  } cases[] = {
      {"SELECT * FROM vask_status", "INDEX 0:"},
      {"SELECT * FROM vask_status WHERE staged = 1", "INDEX 1:"},
      {"SELECT * FROM vask_status WHERE table_name = 't'", "INDEX 2:"},
      {"SELECT * FROM vask_status WHERE table_name = 't' AND staged = 0", "INDEX 3:"},
      {"SELECT * FROM vask_status WHERE table_name = 't' COLLATE NOCASE", "INDEX 0:"},
      {"SELECT * FROM vask_status WHERE staged > 0", "INDEX 0:"},
  };
  for (const auto& c : cases) {
    std::string plan;
    // SQLite surrounds the number with more plan text, so a substring is searched for. The colon
    // in the expected text ends the number, so that 1 cannot match 10.
    for (const auto& row : db.rows(std::string("EXPLAIN QUERY PLAN ") + c.query)) plan += row + "\n";
    EXPECT_NE(plan.find(c.plan), std::string::npos) << c.query << " -> " << plan;
  }
}

// Every allocation of a comparison may fail: the comparison then reports SQLITE_NOMEM, and once
// enough allocations succeed it gives the rows it gives without failures. Staged, so that no ignore
// rule is read; the rename keeps its rows, so that no live schema is read either.
TEST(StatusAllocation, FailuresEndTheComparisonWithNoMemory) {
  alloc_faults::install();
  TempFolder folder;
  SqlDb db(folder.file("faults.db"));
  db.exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT UNIQUE); INSERT INTO t VALUES(1, 'a');"
      "CREATE INDEX tv ON t(v); CREATE TABLE gone(a); CREATE TABLE keep(a); CREATE VIEW w AS SELECT 1;");
  // Both states are kept as catalog hashes and handed to the comparison directly, so no commit or
  // staging is needed.
  const ProllyHash before = db.workingCatalog();
  db.exec(
      "ALTER TABLE t RENAME TO u; DROP INDEX tv; DROP TABLE gone; CREATE TABLE fresh(x, y);"
      "INSERT INTO keep VALUES(1); DROP VIEW w; CREATE INDEX ka ON keep(a)");
  const ProllyHash after = db.workingCatalog();
  // Runs one comparison whose allocations fail from number failFrom on; 0 means no failures. The
  // return code and the rows are both handed back, since a caller must check the code before it
  // trusts the rows.
  auto compare = [&](int failFrom, Rows* out) {
    VaskmereStatusRows rows;
    char* message = nullptr;
    alloc_faults::failFrom(failFrom);
    const int rc = vaskmereStatusCompareCatalogs(db.get(), before, after, 1, nullptr, &rows, &message);
    // Switched off straight after the call, so that the strings built below do not run into the
    // injected failure.
    alloc_faults::failFrom(0);
    for (int32_t i = 0; i < rows.count; ++i) {
      out->push_back(std::string(rows.rows[i].tableName) + "|" + rows.rows[i].status);
    }
    // Rows and message are released after failed runs too, since the loop below makes many of
    // them.
    statusRowsClear(&rows);
    sqlite3_free(message);
    return rc;
  };
  Rows expected;
  ASSERT_EQ(compare(0, &expected), SQLITE_OK);
  // This run without failures is the reference for the loop. The rename and the dropped index of
  // the same table are two rows, "t -> u" and "u", and the second comes at the very end.
  EXPECT_EQ(expected, (Rows{"t -> u|renamed", "vask_schemas|deleted", "fresh|new table", "keep|modified",
                            "gone|deleted", "u|modified"}));
  // Moves the first failing allocation one further each round, so each allocation is once the
  // first to fail. The first success means n lies past the last allocation needed, and the loop
  // ends. The bound turns a comparison that never succeeds into a test failure instead of an
  // endless loop.
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 5000) << "never succeeded";
    Rows rows;
    const int rc = compare(n, &rows);
    if (rc == SQLITE_OK) {
      EXPECT_EQ(rows, expected) << "allocation " << n;
      break;
    }
    ASSERT_EQ(rc, SQLITE_NOMEM) << "allocation " << n;
  }
}

// Uses its own file name, because the fixture already holds status.db open as a versioned database
// in the same folder.
TEST_F(StatusTest, OrdinarySqlFileIsRefused) {
  SqlDb stock(folder.file("stock.db"), SqlDb::Kind::kStock);
  EXPECT_EQ(stock.error("SELECT * FROM vask_status"),
            "vask version-control features are not available on stock SQLite databases");
}

// A conflicts blob as a merge stores it: tables with their row counts (rows of one byte records).
class MergeConflictsBlob {
 public:
  // Starts the blob with four tag bytes and a 16-bit table count, six bytes in all. The count is
  // written as given, so it has to equal the number of table() calls that follow for the blob to
  // be well formed.
  explicit MergeConflictsBlob(uint16_t tables) {
    bytes_ = {'V', 'K', 'C', 0x01};
    putU16(tables);
  }
  // Appends the name's length, the name, a 32-bit row count and the rows, 27 bytes each. With rows
  // = 0 the entry ends at the count, and that is what marks a schema conflict. Returns the builder
  // so that calls can be chained.
  MergeConflictsBlob& table(const std::string& name, uint32_t rows) {
    putU16(static_cast<uint16_t>(name.size()));
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    putU32(rows);
    for (uint32_t i = 0; i < rows; ++i) {
      putU32(1);
      bytes_.push_back(0x42);                           // key
      for (int b = 0; b < 8; ++b) bytes_.push_back(0);  // integer key
      putU32(0);                                        // base absent
      putU32(1);
      bytes_.push_back(0x01);  // ours
      putU32(1);
      bytes_.push_back(0x01);  // theirs
    }
    return *this;
  }
  // Returns a copy, which outlives a temporary builder and can be damaged by a test without
  // touching other blobs.
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  void putU16(uint16_t value) {
    uint8_t field[2];
    encodeFixed16(field, value);
    bytes_.insert(bytes_.end(), field, field + 2);
  }
  void putU32(uint32_t value) {
    uint8_t field[4];
    encodeFixed32(field, value);
    bytes_.insert(bytes_.end(), field, field + 4);
  }
  std::vector<uint8_t> bytes_;
};

// Adds a recorded merge with conflicts to the status database, without running a merge: the blob
// is written by hand and the session is pointed at it.
class SchemaConflictTest : public StatusTest {
 protected:
  // Stores the blob and records it as the session's merge conflicts.
  void recordConflicts(const std::vector<uint8_t>& blob) {
    ProllyHash hash{};
    ASSERT_EQ(chunkStorePut(db.store(), blob.data(), static_cast<int32_t>(blob.size()), &hash), SQLITE_OK);
    // The current head serves as the merge commit, since these tests look at the conflicts and not
    // at the merged history.
    const ProllyHash mergeCommit = db.btree()->session.head;
    ASSERT_EQ(vaskmereSetSessionMergeState(db.get(), 1, &mergeCommit, &hash), SQLITE_OK);
  }
  // Static so that it can be passed as a plain function pointer; the result vector travels through
  // context. Returning 0 lets the walk go on to the next table.
  static int collect(void* context, const char* table) {
    static_cast<std::vector<std::string>*>(context)->push_back(table);
    return 0;
  }
  // The tables in schema conflict inside a read transaction (where the session's own field holds),
  // or "error <code>".
  std::vector<std::string> schemaConflicts() {
    std::vector<std::string> tables;
    // BEGIN alone takes no lock and reads nothing. The SELECT is what really starts the read
    // transaction.
    db.exec("BEGIN; SELECT count(*) FROM sqlite_master");
    const int rc = vaskmereForEachSchemaConflict(db.get(), collect, &tables);
    // Ends the transaction before the result is checked, so that a corrupt blob does not leave it
    // open for the next case.
    db.exec("COMMIT");
    if (rc != SQLITE_OK) return {"error " + std::to_string(rc)};
    return tables;
  }
};

TEST_F(SchemaConflictTest, OnlyTablesWithoutRowsAreInSchemaConflict) {
  // Valid blob from which the damaged ones are copied. Its table with two rows is a data conflict
  // and must not be listed; the two without rows must come out in stored order.
  const std::vector<uint8_t> valid = MergeConflictsBlob(3).table("data", 2).table("shape", 0).table("other", 0).bytes();
  std::vector<uint8_t> extraByte = valid;
  extraByte.push_back(0);
  std::vector<uint8_t> truncated = valid;
  truncated.pop_back();
  std::vector<uint8_t> wrongTag = valid;
  wrongTag[3] = 0x02;
  std::vector<uint8_t> rowCountPastEnd = MergeConflictsBlob(1).table("t", 0).bytes();
  // With no rows the last four bytes of the blob are the row count. Setting them to 1000 promises
  // rows where no bytes follow.
  encodeFixed32(rowCountPastEnd.data() + rowCountPastEnd.size() - 4, 1000);
  // Code 11 is SQLITE_CORRUPT: a malformed blob has to be reported as such and not read as having
  // no conflicts.
  const struct {
    const char* label;
    std::vector<uint8_t> blob;
    std::vector<std::string> expected;
  } cases[] = {
      {"no tables", MergeConflictsBlob(0).bytes(), {}},
      {"data and schema conflicts", valid, {"shape", "other"}},
      {"only data conflicts", MergeConflictsBlob(1).table("data", 1).bytes(), {}},
      {"a trailing byte", extraByte, {"error 11"}},
      {"a truncated row", truncated, {"error 11"}},
      {"another version", wrongTag, {"error 11"}},
      {"a row count past the end", rowCountPastEnd, {"error 11"}},
      {"under six bytes", {'V', 'K', 'C'}, {"error 11"}},
  };
  for (const auto& c : cases) {
    recordConflicts(c.blob);
    EXPECT_EQ(schemaConflicts(), c.expected) << c.label;
  }
  recordConflicts(valid);
  db.exec("BEGIN; SELECT count(*) FROM sqlite_master");
  EXPECT_EQ(vaskmereSessionHasSchemaConflicts(db.get()), 1);
  // Replaces the conflicts inside the open transaction. The answer must change from 1 to 0 at
  // once, without waiting for the transaction to end.
  recordConflicts(MergeConflictsBlob(1).table("data", 1).bytes());
  EXPECT_EQ(vaskmereSessionHasSchemaConflicts(db.get()), 0);
  db.exec("COMMIT");
}

TEST_F(SchemaConflictTest, ConflictedTableIsListedOnceAfterTheOtherRows) {
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE u(a); INSERT INTO t VALUES(1, 'a')");
  commitWorking(db);
  db.exec("UPDATE t SET v = 'b'; INSERT INTO u VALUES(1)");
  // Covers three situations: "T" differs from the table t in case alone, u has conflict rows and
  // so a data conflict, and elsewhere is in none of the compared catalogs.
  recordConflicts(MergeConflictsBlob(3).table("T", 0).table("u", 4).table("elsewhere", 0).bytes());
  db.exec("BEGIN");
  // The conflict takes the place of t's "modified" row and uses the table's own spelling. The data
  // conflict leaves u as modified, and elsewhere, which has no row to replace, is added at the
  // end.
  EXPECT_EQ(status(), (Rows{"t|0|schema conflict", "u|0|modified", "elsewhere|0|schema conflict"}));
  EXPECT_EQ(status("WHERE table_name = 't'"), (Rows{"t|0|schema conflict"}));
  EXPECT_EQ(status("WHERE table_name = 'elsewhere'"), (Rows{"elsewhere|0|schema conflict"}));
  EXPECT_EQ(status("WHERE staged = 1"), Rows{});
  db.exec("COMMIT");
}

}  // namespace

// Index builds on versioned tables. CREATE INDEX and REINDEX write their sorted entries at the end
// of the new tree one after another; the trees they give must be the ones the same entries give
// when rows are written one by one in any order, and a build that fails must leave the table and
// its other indexes as they were.
#include <cctype>
#include <cstdlib>
#include <random>
#include <string>

#include "btree/prolly_btree.h"
#include "objects/hash_text.h"
#include "rules_fixture.h"
#include "support/alloc_faults.h"
#include "support/fault_vfs.h"

namespace {

// The root of a table or index of the main database as the catalog holds it, in hexadecimal;
// "absent" when the schema has no such name.
std::string rootOf(TestDb* db, const std::string& name) {
  const std::string page = db->value("SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "'");
  if (page.empty()) return "absent";
  ProllyBtree* btree = mainProllyBtree(db->handle());
  if (btree == nullptr) return "not versioned";
  const TableEntry* entry = findTable(btree, static_cast<uint32_t>(std::stoul(page)));
  if (entry == nullptr) return "no catalog entry";
  char text[kHashTextLength + 1];
  vaskmereHashToHex(entry->root, text);
  return text;
}

// kRows rows of i = 1..kRows, written in an order unrelated to any index below.
std::string scatteredRows(const std::string& columns, const std::string& values, int rows) {
  const std::string n = std::to_string(rows);
  return "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n + ") INSERT INTO t(" +
         columns + ") SELECT " + values + " FROM k ORDER BY (i * 7919) % " + n;
}

struct BuildCase {
  const char* label;
  const char* table;
  const char* columns;
  const char* values;  // of i
  const char* index;
  int rows;
};

const BuildCase kBuildCases[] = {
    {"integers beyond 2^53, duplicates and signs", "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER)", "id, n",
     "i, (i % 1000) * 4503599627370497 * (CASE WHEN i % 2 THEN -1 ELSE 1 END)", "CREATE INDEX i ON t(n)", 5000},
    {"reals beside equal integers", "CREATE TABLE t(id INTEGER PRIMARY KEY, n)", "id, n",
     "i, CASE WHEN i % 3 = 0 THEN i % 50 ELSE (i % 997) / 7.0 - 50.0 END", "CREATE INDEX i ON t(n)", 5000},
    {"text under NOCASE", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", "id, v",
     "i, printf('%s%d', CASE i % 3 WHEN 0 THEN 'Key' WHEN 1 THEN 'KEY' ELSE 'key' END, i % 400)",
     "CREATE INDEX i ON t(v COLLATE NOCASE)", 5000},
    {"text under RTRIM", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", "id, v",
     "i, printf('w%d', i % 300) || substr('   ', 1, i % 4)", "CREATE INDEX i ON t(v COLLATE RTRIM)", 5000},
    {"blobs", "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)", "id, b",
     "i, CAST(printf('%08x', (i * 2654435761) % 4294967296) AS BLOB)", "CREATE INDEX i ON t(b)", 5000},
    {"descending column before an ascending one", "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, s TEXT)", "id, a, s",
     "i, i % 50, printf('s%d', i % 7)", "CREATE INDEX i ON t(a DESC, s)", 5000},
    {"NULLs among the keys", "CREATE TABLE t(id INTEGER PRIMARY KEY, n INT)", "id, n",
     "i, CASE WHEN i % 5 = 0 THEN NULL ELSE i % 100 END", "CREATE INDEX i ON t(n)", 5000},
    {"unique index with NULLs", "CREATE TABLE t(id INTEGER PRIMARY KEY, n INT)", "id, n",
     "i, CASE WHEN i % 4 = 0 THEN NULL ELSE i END", "CREATE UNIQUE INDEX i ON t(n)", 5000},
    {"table without rowid", "CREATE TABLE t(k INT, s TEXT, x REAL, PRIMARY KEY(k, s)) WITHOUT ROWID", "k, s, x",
     "i % 700, printf('s%d', i), (i % 13) * 0.5", "CREATE INDEX i ON t(x, s DESC)", 5000},
    // More entries than the pending edits of one table hold before they are flushed on the way.
    {"past the pending-edit flush", "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER)", "id, n",
     "i, (i * 7919) % 1000003", "CREATE INDEX i ON t(n)", 70000},
};

class IndexBuild : public RulesFixture, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(IndexBuild, GivesTheTreeOfRowsWrittenOneByOne) {
  const BuildCase& c = GetParam();
  const std::string rows = scatteredRows(c.columns, c.values, c.rows);
  // Index first, rows after: every entry goes in on its own, in the rows' order.
  TestDb* oneByOne = openVersioned("one_by_one.db");
  ASSERT_EQ(oneByOne->exec(c.table), SQLITE_OK) << oneByOne->error();
  ASSERT_EQ(oneByOne->exec(c.index), SQLITE_OK) << oneByOne->error();
  ASSERT_EQ(oneByOne->exec(rows), SQLITE_OK) << oneByOne->error();
  const std::string expected = rootOf(oneByOne, "i");
  ASSERT_EQ(expected.size(), 40u) << expected;

  // Rows first, then the build.
  TestDb* built = openVersioned("built.db");
  ASSERT_EQ(built->exec(c.table), SQLITE_OK) << built->error();
  ASSERT_EQ(built->exec(rows), SQLITE_OK) << built->error();
  ASSERT_EQ(built->exec(c.index), SQLITE_OK) << built->error();
  EXPECT_EQ(rootOf(built, "i"), expected);
  EXPECT_EQ(rootOf(built, "t"), rootOf(oneByOne, "t"));
  EXPECT_EQ(built->value("PRAGMA integrity_check"), "ok");
  ASSERT_EQ(built->exec("REINDEX i"), SQLITE_OK) << built->error();
  EXPECT_EQ(rootOf(built, "i"), expected);

  // Rows and build in one transaction, inside a savepoint that is rolled back once first.
  TestDb* together = openVersioned("together.db");
  ASSERT_EQ(together->exec("BEGIN; " + std::string(c.table) + "; " + rows + "; SAVEPOINT s; " + c.index +
                           "; ROLLBACK TO s; " + c.index + "; RELEASE s; COMMIT"),
            SQLITE_OK)
      << together->error();
  EXPECT_EQ(rootOf(together, "i"), expected);
  EXPECT_EQ(together->value("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(KeyKinds, IndexBuild, ::testing::ValuesIn(kBuildCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.label; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// The build reads its table once: the leaves of that pass leave the node cache behind it instead of
// filling it, while an ordinary scan keeps what it read for the next one. Leaves already cached
// before the build stay.
class IndexBuildScan : public RulesFixture {};

TEST_F(IndexBuildScan, LeavesTheTablesLeavesOutOfTheNodeCache) {
  struct Case {
    const char* label;
    const char* statement;
    bool keepsLeaves;
  };
  const Case cases[] = {
      {"CREATE INDEX", "CREATE INDEX i ON t(n)", false},
      {"REINDEX", "REINDEX j", false},
      {"a full scan", "SELECT sum(length(v)) FROM t", true},
  };
  // About 7 MB of table leaves, well inside the cache's budget.
  constexpr int64_t kTableBytes = int64_t{5} << 20;
  TestDb* setup = openVersioned("scan.db");
  ASSERT_EQ(setup->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, v TEXT); CREATE INDEX j ON t(n); " +
                        scatteredRows("id, n, v", "i, (i * 7919) % 1000003, printf('%0200d', i)", 30000)),
            SQLITE_OK)
      << setup->error();
  closeAll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestDb* db = openVersioned("scan.db");
    ASSERT_EQ(db->value("SELECT length(v) FROM t WHERE id = 12345"), "200");
    ProllyBtree* btree = mainProllyBtree(db->handle());
    ASSERT_NE(btree, nullptr);
    const ProllyCache& cache = btree->pStore->cache;
    const int64_t before = cache.bytes;
    const int32_t entriesBefore = cache.count;
    ASSERT_EQ(db->exec(c.statement), SQLITE_OK) << db->error();
    EXPECT_EQ(cache.bytes - before > kTableBytes, c.keepsLeaves) << cache.bytes - before << " bytes more";
    EXPECT_GE(cache.count, entriesBefore) << "nodes cached before the statement stay";
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
    ASSERT_EQ(db->exec("DROP INDEX IF EXISTS i"), SQLITE_OK) << db->error();
    closeAll();
  }
}

// What a failed build must leave: the table, its other index and the schema as they were.
struct Observed {
  std::string table;
  std::string other;
  std::string failed;
  std::string check;
  bool operator==(const Observed&) const = default;
};

Observed observe(TestDb* db) {
  return {rootOf(db, "t"), rootOf(db, "j"), rootOf(db, "i"), db->value("PRAGMA integrity_check")};
}

constexpr const char* kTable = "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, s TEXT); CREATE INDEX j ON t(s)";
constexpr const char* kBuild = "CREATE INDEX i ON t(n)";

int countCallbacks(void* counter) {
  ++*static_cast<int*>(counter);
  return 0;
}

struct InterruptAt {
  int callbacks;
  sqlite3* db;
};

int interruptWhenDue(void* arg) {
  auto* at = static_cast<InterruptAt*>(arg);
  if (--at->callbacks == 0) sqlite3_interrupt(at->db);
  return 0;
}

class IndexBuildFailure : public RulesFixture {};

TEST_F(IndexBuildFailure, InterruptedBuildLeavesTheTableAsItWas) {
  const std::string rows = scatteredRows("id, n, s", "i, (i * 7919) % 1000003, printf('s%d', i % 77)", 70000);
  TestDb* db = openVersioned();
  ASSERT_EQ(db->exec(std::string(kTable) + "; " + rows), SQLITE_OK) << db->error();
  const Observed before = observe(db);

  // How many progress callbacks a whole build makes, on a copy of the same table.
  TestDb* copy = openVersioned("copy.db");
  ASSERT_EQ(copy->exec(std::string(kTable) + "; " + rows), SQLITE_OK) << copy->error();
  int total = 0;
  sqlite3_progress_handler(copy->handle(), 1000, countCallbacks, &total);
  ASSERT_EQ(copy->exec(kBuild), SQLITE_OK) << copy->error();
  const std::string built = rootOf(copy, "i");
  ASSERT_GT(total, 10);

  struct Case {
    const char* label;
    const char* before;  // statements run before the build, in the same transaction
    const char* after;   // and after it failed
    int tenths;          // of the build's callbacks
  };
  const Case cases[] = {
      {"autocommit, while the table is read", "", "", 1},
      {"autocommit, while entries are written", "", "", 6},
      {"autocommit, near the end", "", "", 9},
      {"in a transaction", "BEGIN", "COMMIT", 7},
      {"in a savepoint", "SAVEPOINT s", "RELEASE s", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(db->exec(c.before), SQLITE_OK) << db->error();
    InterruptAt at{total * c.tenths / 10, db->handle()};
    sqlite3_progress_handler(db->handle(), 1000, interruptWhenDue, &at);
    EXPECT_EQ(db->exec(kBuild), SQLITE_INTERRUPT) << db->error();
    sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
    // An interrupted write ends the whole transaction it ran in, as in the reference.
    if (!sqlite3_get_autocommit(db->handle())) {
      ASSERT_EQ(db->exec(c.after), SQLITE_OK) << db->error();
    }
    EXPECT_EQ(observe(db), before);
  }
  ASSERT_EQ(db->exec(kBuild), SQLITE_OK) << db->error();
  EXPECT_EQ(rootOf(db, "i"), built);
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

// What else may run on the building connection while entries stream into the new tree: a query
// from a progress handler, reading the tree being built or another. It must see the entries
// written so far, as on an ordinary file, and the tree must be the one an undisturbed build gives.
// (SQLite refuses to open a savepoint while the statement runs.)
struct MidBuildCase {
  const char* label;
  const char* setup;
  const char* build;
  const char* tree;    // the table or index the build writes
  const char* during;  // a query whose first value is a count, run once during the build
  int tenths;          // of the build's progress callbacks, when it runs
};

constexpr int kMidBuildRows = 20000;

const MidBuildCase kMidBuildCases[] = {
    {"REINDEX while a query reads the index", "CREATE INDEX i ON t(n)", "REINDEX i", "i",
     "SELECT count(*), min(n), max(n) FROM t INDEXED BY i WHERE n >= 0", 9},
    {"CREATE INDEX while a query reads the table's other index", "SELECT 1", "CREATE INDEX i ON t(n)", "i",
     "SELECT count(*) FROM t INDEXED BY j WHERE s > ''", 9},
    {"a transfer into a table without rowid while a query reads it",
     "CREATE TABLE w(n INTEGER PRIMARY KEY, id INT, s TEXT) WITHOUT ROWID; "
     "CREATE TABLE w2(n INTEGER PRIMARY KEY, id INT, s TEXT) WITHOUT ROWID; INSERT INTO w2 SELECT n, id, s FROM t",
     "INSERT INTO w SELECT * FROM w2", "w", "SELECT count(*), max(n) FROM w", 5},
};

struct DuringBuild {
  TestDb* db;
  const char* sql;
  int callbacks;
  bool ran;
  std::vector<std::string> seen;
};

int runDuringBuild(void* arg) {
  auto* during = static_cast<DuringBuild*>(arg);
  if (--during->callbacks == 0) {
    during->seen = during->db->rows(during->sql);
    during->ran = true;
  }
  return 0;
}

class IndexBuildMidway : public RulesFixture, public ::testing::WithParamInterface<MidBuildCase> {};

TEST_P(IndexBuildMidway, EndsAsOnAnOrdinaryFileWithTheSameTree) {
  const MidBuildCase& c = GetParam();
  const std::string setup = std::string(kTable) + "; " +
                            scatteredRows("id, n, s", "i, (i * 7919) % 1000003, printf('s%d', i % 77)",
                                          kMidBuildRows) +
                            "; " + c.setup;
  // The build's progress callbacks on each kind of file, and the tree it gives undisturbed.
  auto callbacksOfBuild = [&](TestDb* db) {
    EXPECT_EQ(db->exec(setup), SQLITE_OK) << db->error();
    int total = 0;
    sqlite3_progress_handler(db->handle(), 1000, countCallbacks, &total);
    EXPECT_EQ(db->exec(c.build), SQLITE_OK) << db->error();
    sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
    EXPECT_GT(total, 10);
    return total;
  };
  TestDb* clean = openVersioned("clean.db");
  const int versionedCallbacks = callbacksOfBuild(clean);
  const int stockCallbacks = callbacksOfBuild(openStock("clean_stock.db"));
  const std::string expected = rootOf(clean, c.tree);

  struct Outcome {
    int rc;
    bool readFailed;
    std::string readPart;
    std::string check;
  };
  auto buildWithInterlude = [&](TestDb* db, int callbacks) {
    EXPECT_EQ(db->exec(setup), SQLITE_OK) << db->error();
    DuringBuild during{db, c.during, callbacks * c.tenths / 10, false, {}};
    sqlite3_progress_handler(db->handle(), 1000, runDuringBuild, &during);
    Outcome outcome{db->exec(c.build), false, "", ""};
    sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
    EXPECT_TRUE(during.ran);
    // A count the interlude read: part of the tree being written, all of it, or none.
    if (!during.seen.empty() && !outcome.readFailed) {
      const long count = std::stol(during.seen[0]);
      outcome.readPart = count == 0 ? "none" : count < kMidBuildRows ? "part" : "all";
    }
    outcome.readFailed = !during.seen.empty() && during.seen[0].rfind("error:", 0) == 0;
    outcome.check = db->value("PRAGMA integrity_check");
    return outcome;
  };
  const Outcome stock = buildWithInterlude(openStock(), stockCallbacks);
  TestDb* db = openVersioned();
  const Outcome ours = buildWithInterlude(db, versionedCallbacks);
  EXPECT_EQ(ours.rc, stock.rc) << db->error();
  EXPECT_EQ(ours.readFailed, stock.readFailed);
  EXPECT_EQ(ours.readPart, stock.readPart);
  EXPECT_EQ(ours.check, "ok");
  if (ours.rc != SQLITE_OK) {
    ASSERT_EQ(db->exec(c.build), SQLITE_OK) << db->error();
  }
  EXPECT_EQ(rootOf(db, c.tree), expected);
}

INSTANTIATE_TEST_SUITE_P(Interludes, IndexBuildMidway, ::testing::ValuesIn(kMidBuildCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.label; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST_F(IndexBuildFailure, FailedWritesLeaveTheTableAsItWas) {
  const std::string uri = "file:" + path("faults.db") + "?vfs=" + fault_vfs::get()->zName;
  Observed before;
  {
    TestDb setup(path("faults.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
    ASSERT_EQ(setup.exec(std::string(kTable) + "; " +
                         scatteredRows("id, n, s", "i, (i * 7919) % 1000003, printf('s%d', i % 77)", 20000)),
              SQLITE_OK)
        << setup.error();
    before = observe(&setup);
  }
  constexpr int kOpen = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "never succeeded";
    SCOPED_TRACE("write " + std::to_string(n));
    fault_vfs::reset();
    int rc = SQLITE_OK;
    {
      TestDb db(uri, kOpen);
      fault_vfs::failNth(fault_vfs::Operation::kWrite, n);
      rc = db.exec(kBuild);
      const int writes = fault_vfs::calls(fault_vfs::Operation::kWrite);
      fault_vfs::reset();
      if (rc == SQLITE_OK) {
        EXPECT_LT(writes, n);  // a build that succeeds met no failing write
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
        break;
      }
      EXPECT_EQ(rc & 0xff, SQLITE_IOERR) << db.error();
    }
    TestDb reopened(uri, kOpen);
    ASSERT_EQ(observe(&reopened), before);
  }
  fault_vfs::reset();
}

// A small build keeps all its entries in the stream until the writing cursor closes, and that
// close writes every node. SQLite ignores what a cursor's close returns, so a failure there must
// fail the statement some other way, never leave an index without its entries.
TEST_F(IndexBuildFailure, FailedAllocationsLeaveTheTableAsItWas) {
  alloc_faults::install();
  TestDb* db = openVersioned();
  ASSERT_EQ(db->exec(std::string(kTable) + "; " +
                     scatteredRows("id, n, s", "i, (i * 7919) % 1000003, printf('s%d', i % 77)", 300)),
            SQLITE_OK)
      << db->error();
  const Observed before = observe(db);
  alloc_faults::failOnly(0);
  ASSERT_EQ(db->exec(kBuild), SQLITE_OK) << db->error();
  const int allocations = alloc_faults::attempts();
  const std::string built = rootOf(db, "i");
  ASSERT_EQ(db->exec("DROP INDEX i"), SQLITE_OK) << db->error();
  for (int n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    alloc_faults::failOnly(n);
    const int rc = db->exec(kBuild);
    alloc_faults::failOnly(0);
    if (!sqlite3_get_autocommit(db->handle())) db->exec("ROLLBACK");
    if (rc == SQLITE_OK) {
      EXPECT_EQ(rootOf(db, "i"), built);
      EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
      ASSERT_EQ(db->exec("DROP INDEX i"), SQLITE_OK) << db->error();
    } else {
      EXPECT_EQ(observe(db), before);
    }
  }
}

// Builds long enough that finished leaves are hashed on a second thread while the next ones are
// written, stopped at random points by an interrupt, a failed write or a failed allocation: each
// failure leaves the table and its other index as they were, each success gives the tree the
// per-entry path gives. VASKMERE_STRESS_ROUNDS sets the number of builds (default 8).
TEST_F(IndexBuildFailure, RandomlyStoppedBuildsLeaveTheTableAsItWas) {
  alloc_faults::install();
  constexpr const char* kWideTable = "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, s TEXT); CREATE INDEX j ON t(n)";
  constexpr const char* kWideBuild = "CREATE INDEX i ON t(s)";
  const std::string rows =
      scatteredRows("id, n, s", "i, i % 97, printf('%040d', (i * 7919) % 1000003)", 20000);
  TestDb* oneByOne = openVersioned("one_by_one.db");
  ASSERT_EQ(oneByOne->exec(std::string(kWideTable) + "; " + kWideBuild + "; " + rows), SQLITE_OK) << oneByOne->error();
  const std::string expected = rootOf(oneByOne, "i");

  const std::string uri = "file:" + path("faults.db") + "?vfs=" + fault_vfs::get()->zName;
  constexpr int kOpen = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
  Observed before;
  int callbacks = 0;
  int writes = 0;
  int allocations = 0;
  {
    TestDb db(uri, kOpen);
    ASSERT_EQ(db.exec(std::string(kWideTable) + "; " + rows), SQLITE_OK) << db.error();
    before = observe(&db);
    fault_vfs::reset();
    alloc_faults::failOnly(0);
    sqlite3_progress_handler(db.handle(), 1000, countCallbacks, &callbacks);
    ASSERT_EQ(db.exec(kWideBuild), SQLITE_OK) << db.error();
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    writes = fault_vfs::calls(fault_vfs::Operation::kWrite);
    allocations = alloc_faults::attempts();
    ASSERT_EQ(rootOf(&db, "i"), expected);
    ASSERT_EQ(db.exec("DROP INDEX i"), SQLITE_OK) << db.error();
  }
  ASSERT_GT(callbacks, 10);
  ASSERT_GT(writes, 0);

  const char* text = std::getenv("VASKMERE_STRESS_ROUNDS");
  const int rounds = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 8;
  std::mt19937 random(20261215);
  for (int round = 0; round < rounds; ++round) {
    const unsigned kind = random() % 4;
    const int at = 1 + static_cast<int>(random() % static_cast<unsigned>(kind == 0 ? callbacks : kind == 1 ? writes : allocations));
    SCOPED_TRACE("round " + std::to_string(round) + ", kind " + std::to_string(kind) + " at " + std::to_string(at));
    int rc = SQLITE_OK;
    {
      TestDb db(uri, kOpen);
      InterruptAt interrupt{at, db.handle()};
      if (kind == 0) sqlite3_progress_handler(db.handle(), 1000, interruptWhenDue, &interrupt);
      if (kind == 1) fault_vfs::failNth(fault_vfs::Operation::kWrite, at);
      if (kind == 2) alloc_faults::failOnly(at);
      rc = db.exec(kWideBuild);
      alloc_faults::failOnly(0);
      fault_vfs::reset();
      sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
      if (!sqlite3_get_autocommit(db.handle())) db.exec("ROLLBACK");
      if (rc == SQLITE_OK) {
        EXPECT_EQ(rootOf(&db, "i"), expected);
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
        ASSERT_EQ(db.exec("DROP INDEX i"), SQLITE_OK) << db.error();
        continue;
      }
      EXPECT_NE(kind, 3u) << db.error();
    }
    TestDb reopened(uri, kOpen);
    ASSERT_EQ(observe(&reopened), before);
  }
}

}  // namespace

// The data half of a merge: one table's rows merged three ways when each side changed k rows of an
// n-row table, with no index (the structural fast path), three plain indexes, and one expression
// index; a full scan of the table as the yardstick. And resolving conflicts: deleting every row of
// vask_conflicts_t against one vask_conflicts_resolve('--ours', 't').
//
// The catalog merge as a whole: one changed table among 2, 100 and 5,000 (time per table should stay
// flat), and a 1e6-row table to which ours added a column while both sides edited 100 rows, next to
// the re-layout of theirs' rows alone and to copying the table with SQL on the same file.
//
// Constraint checks: detection after a merge of k changed rows of an n-row child table with UNIQUE,
// NOT NULL, CHECK and a foreign key to an unchanged 1e5-row parent (cost should follow k, not n),
// next to a full scan of the child; the same with one parent row changed (the whole child is
// checked by design); and every row checked (verification) next to the SQL that counts the
// orphans and the duplicate keys on the same file.
//
// The procedures end to end: vask_merge('feature') when both sides changed k disjoint rows of an
// n-row table (no index, three plain indexes, or UNIQUE + NOT NULL + CHECK + a foreign key to an
// unchanged parent), the same with statistics kept (the merge runs ANALYZE), a fast-forward and
// "Already up to date" at two sizes, and vask_cherry_pick of a k-row commit. After each call the
// branch is put back with a hard reset, outside the timing.
//
// Rebase: a linear rebase of 10 commits of 10 rows next to one cherry-pick of such a commit.
//
// Each state is built once per process on the disk of TMPDIR: the ancestor's rows, then ours' and
// theirs' k updates, each written with SQL from the ancestor's catalog; the working tables are ours'.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "merge/catalog_merge.h"
#include "merge/conflict_tables.h"
#include "merge/conflicts_store.h"
#include "merge/relayout.h"
#include "merge/table_data_merge.h"
#include "merge/verify_constraints.h"
#include "merge/violation_detectors.h"
#include "merge/violations_store.h"
#include "vc/user_table_modules.h"
#include "alternating_batches.h"
#include "plain_copy.h"
#include "thread_cpu_time.h"
#include "versioned_library.h"

namespace {

using bench::checkOrDie;
using bench::execOrDie;
using bench::openOrDie;

enum Indexes { kNoIndex = 0, kThreePlain = 1, kExpression = 2 };

const char* indexSql(int indexes) {
  switch (indexes) {
    case kThreePlain:
      return "CREATE INDEX t_a ON t(a); CREATE INDEX t_b ON t(b); CREATE INDEX t_c ON t(c);";
    case kExpression:
      return "CREATE INDEX t_lower ON t(lower(c));";
    default:
      return "";
  }
}

ProllyHash flushed(sqlite3* db) {
  ProllyHash hash{};
  checkOrDie(vaskmereFlushCatalogToHash(db, &hash), "flush catalog");
  return hash;
}

// Updates of every (n / k)-th row from `first`: ours from 0, theirs from half a step on (disjoint
// rows, apart in the tree), or both on the same rows with different values when they are to
// conflict.
std::string updates(int64_t n, int64_t k, int64_t first, const char* value) {
  const int64_t step = n / k;
  return "UPDATE t SET a = '" + std::string(value) + "' || id, c = '" + value + "' || id WHERE id % " +
         std::to_string(step) + " = " + std::to_string(first % step) + " AND id <= " + std::to_string(step * k) + ";";
}

class MergeState {
 public:
  MergeState(int64_t n, int64_t k, int indexes, bool conflicting)
      : dir_("bench_merge_" + std::to_string(n) + "_" + std::to_string(k) + "_" + std::to_string(indexes)) {
    db_ = openOrDie(dir_.file("merge.db"));
    bench::versionedOrDie(db_);
    execOrDie(db_, "PRAGMA synchronous=OFF");
    const std::string schema =
        std::string("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT);") + indexSql(indexes) +
        "BEGIN; WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + std::to_string(n) +
        ") INSERT INTO t SELECT i, 'a' || i, i % 1000, 'C' || (i % 5000) FROM s; COMMIT;"
        "SELECT vask_commit('-Am', 'base');";
    execOrDie(db_, schema.c_str());
    ancestor_ = flushed(db_);
    execOrDie(db_, updates(n, k, conflicting ? 0 : n / k / 2 + 1, "Theirs").c_str());
    theirs_ = flushed(db_);
    checkOrDie(vaskmereSwitchCatalog(db_, &ancestor_), "switch");
    execOrDie(db_, updates(n, k, 0, "Ours").c_str());
    ours_ = flushed(db_);
    checkOrDie(vaskmereLoadCatalog(db_, &ancestor_, &a_, &aCount_, nullptr), "load");
    checkOrDie(vaskmereLoadCatalog(db_, &ours_, &o_, &oCount_, nullptr), "load");
    checkOrDie(vaskmereLoadCatalog(db_, &theirs_, &t_, &tCount_, nullptr), "load");
    execOrDie(db_, "SELECT count(*) FROM sqlite_master");
    checkOrDie(vaskmereForEachUserTable(db_, "vask_conflicts_", vaskmereConflictRowsModule()), "register");
  }
  ~MergeState() {
    vaskmereFreeCatalog(a_, aCount_);
    vaskmereFreeCatalog(o_, oCount_);
    vaskmereFreeCatalog(t_, tCount_);
    sqlite3_close(db_);
  }

  sqlite3* db() const { return db_; }

  // One table-data step; the conflicts and index roots it made, or none when `keep` is null.
  struct Result {
    std::vector<MergeIndexRootUpdate> indexRoots;
    TableEntry merged{};
    ConflictTable* conflicts = nullptr;
    int32_t conflictTables = 0;
    int32_t conflictTotal = 0;
    ~Result() { freeConflictTables(conflicts, conflictTables); }
  };
  void merge(Result* result) const {
    std::vector<TableEntry> merged(static_cast<size_t>(oCount_) + 1);
    int32_t mergedCount = 0;
    MergePass1Context ctx{};
    ctx.db = db_;
    ctx.ancestorCatalog = a_;
    ctx.ancestorCount = aCount_;
    ctx.oursCatalog = o_;
    ctx.oursCount = oCount_;
    ctx.theirsCatalog = t_;
    ctx.theirsCount = tCount_;
    ctx.mergedCatalog = merged.data();
    ctx.mergedCount = &mergedCount;
    ctx.conflictTables = &result->conflicts;
    ctx.conflictTableCount = &result->conflictTables;
    ctx.conflictTotal = &result->conflictTotal;
    const TableEntry& ours = *named(o_, oCount_);
    const TableEntry& theirs = *named(t_, tCount_);
    checkOrDie(mergePass1MergeTableData(&ctx, "t", "t", ours, *named(a_, aCount_), theirs.root, 0, 0, kMergeSchemaNone,
                                        theirs),
               "merge");
    result->merged = merged[0];
    result->indexRoots.assign(ctx.indexRoots, ctx.indexRoots + ctx.indexRootCount);
    sqlite3_free(ctx.indexRoots);
  }

  // Inside BEGIN: the merged rows and their conflicts, as a merge leaves them.
  void enterConflicts(const Result& result) const {
    execOrDie(db_, "BEGIN");
    checkOrDie(vaskmereEnsureWriteTxnAndSavepoints(db_), "write transaction");
    ProllyBtree* p = mainProllyBtree(db_);
    TableEntry* table = findTable(p, result.merged.tableNumber);
    checkOrDie(flushPendingForTable(p, p->pStore, table, 1), "flush");
    table->root = result.merged.root;
    ProllyHash hash{};
    checkOrDie(vaskmereSerializeConflicts(&p->pStore->chunkStore, result.conflicts, result.conflictTables, &hash),
               "store conflicts");
    checkOrDie(vaskmereSetSessionMergeState(db_, 1, &theirs_, &hash), "merge state");
  }

 private:
  static const TableEntry* named(const TableEntry* entries, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
      if (entries[i].name != nullptr && std::string(entries[i].name) == "t") return &entries[i];
    }
    std::abort();
  }

  DiskDir dir_;
  sqlite3* db_ = nullptr;
  ProllyHash ancestor_{}, ours_{}, theirs_{};
  TableEntry *a_ = nullptr, *o_ = nullptr, *t_ = nullptr;
  int32_t aCount_ = 0, oCount_ = 0, tCount_ = 0;
};

const MergeState& state(int64_t n, int64_t k, int indexes, bool conflicting = false) {
  static std::map<std::tuple<int64_t, int64_t, int, bool>, std::unique_ptr<MergeState>> states;
  auto& slot = states[{n, k, indexes, conflicting}];
  if (!slot) slot = std::make_unique<MergeState>(n, k, indexes, conflicting);
  return *slot;
}

// Arguments: rows n, changed rows k per side, index kind.
void BM_TableDataMerge(benchmark::State& s) {
  const MergeState& merge = state(s.range(0), s.range(1), static_cast<int>(s.range(2)));
  for (auto _ : s) {
    MergeState::Result result;
    merge.merge(&result);
    if (result.conflictTotal != 0) std::abort();
  }
  s.counters["rows_per_side"] = static_cast<double>(s.range(1));
  s.counters["per_row_us"] = benchmark::Counter(
      static_cast<double>(s.range(1)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void mergeArguments(benchmark::internal::Benchmark* b) {
  for (int indexes : {kNoIndex, kThreePlain, kExpression}) {
    for (int64_t k : {1, 100, 10000}) b->Args({1000000, k, indexes});
    b->Args({100000, 100, indexes});
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_TableDataMerge)->Apply(mergeArguments);

// The yardstick: reading every row of the table once.
void BM_FullScan(benchmark::State& s) {
  const MergeState& merge = state(s.range(0), 100, kNoIndex);
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(merge.db(), "SELECT sum(length(a)) FROM t", -1, &stmt, nullptr), "prepare");
  for (auto _ : s) bench::drain(stmt);
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_FullScan)->Arg(1000000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Conflicts of k rows, resolved by deleting every row of vask_conflicts_t (arg 1 = 0), by one
// vask_conflicts_resolve('--ours', 't') (arg 1 = 1), or about half of them, those of even row id
// (arg 1 = 2). A DELETE rewrites the stored conflicts once, so all three should grow with k alike.
void BM_ResolveConflicts(benchmark::State& s) {
  const int64_t k = s.range(0);
  const MergeState& merge = state(100000, k, kNoIndex, true);
  MergeState::Result result;
  merge.merge(&result);
  if (result.conflictTotal != k) std::abort();
  const char* const statements[] = {"DELETE FROM vask_conflicts_t", "SELECT vask_conflicts_resolve('--ours', 't')",
                                    "DELETE FROM vask_conflicts_t WHERE rowid % 2 = 0"};
  const char* sql = statements[s.range(1)];
  for (auto _ : s) {
    s.PauseTiming();
    merge.enterConflicts(result);
    s.ResumeTiming();
    execOrDie(merge.db(), sql);
    s.PauseTiming();
    execOrDie(merge.db(), "ROLLBACK");
    s.ResumeTiming();
  }
}
BENCHMARK(BM_ResolveConflicts)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 2})
    ->Unit(benchmark::kMillisecond);

// Three states of a file for whole-catalog merges: `setup` then a commit, ours' and theirs' SQL each
// on the ancestor's tables; the working tables are ours'.
class CatalogStates {
 public:
  CatalogStates(const std::string& name, const std::string& setup, const std::string& oursSql,
                const std::string& theirsSql)
      : dir_(name) {
    db_ = openOrDie(dir_.file("merge.db"));
    bench::versionedOrDie(db_);
    execOrDie(db_, "PRAGMA synchronous=OFF");
    execOrDie(db_, ("BEGIN;" + setup + "COMMIT; SELECT vask_commit('-Am', 'base');").c_str());
    ancestor_ = flushed(db_);
    execOrDie(db_, theirsSql.c_str());
    theirs_ = flushed(db_);
    checkOrDie(vaskmereSwitchCatalog(db_, &ancestor_), "switch");
    execOrDie(db_, oursSql.c_str());
    ours_ = flushed(db_);
    execOrDie(db_, "SELECT count(*) FROM sqlite_master");
  }
  ~CatalogStates() { sqlite3_close(db_); }

  void merge() const {
    ProllyHash merged{};
    int32_t conflicts = 0;
    SchemaMergeAction* actions = nullptr;
    int32_t actionCount = 0;
    char** reindex = nullptr;
    int32_t reindexCount = 0;
    char** rebuild = nullptr;
    int32_t rebuildCount = 0;
    checkOrDie(vaskmereMergeCatalogs(db_, ancestor_, ours_, theirs_, &merged, &conflicts, nullptr, &actions,
                                     &actionCount, 0, 1, &reindex, &reindexCount, &rebuild, &rebuildCount),
               "catalog merge");
    if (conflicts != 0) std::abort();
    freeSchemaMergeActions(actions, actionCount);
    for (int32_t i = 0; i < reindexCount; i++) sqlite3_free(reindex[i]);
    sqlite3_free(static_cast<void*>(reindex));
    for (int32_t i = 0; i < rebuildCount; i++) sqlite3_free(rebuild[i]);
    sqlite3_free(static_cast<void*>(rebuild));
  }

  sqlite3* db() const { return db_; }
  const ProllyHash& ancestor() const { return ancestor_; }
  const ProllyHash& ours() const { return ours_; }
  const ProllyHash& theirs() const { return theirs_; }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
  ProllyHash ancestor_{}, ours_{}, theirs_{};
};

// m tables of 100 rows; ours and theirs each update another row of table 0.
const CatalogStates& manyTables(int64_t m) {
  static std::map<int64_t, std::unique_ptr<CatalogStates>> states;
  auto& slot = states[m];
  if (!slot) {
    std::string setup;
    for (int64_t i = 0; i < m; i++) {
      const std::string table = "t" + std::to_string(i);
      setup += "CREATE TABLE " + table + "(id INTEGER PRIMARY KEY, v TEXT);" +
               "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 100) INSERT INTO " + table +
               " SELECT i, 'v' || i FROM s;";
    }
    slot = std::make_unique<CatalogStates>("bench_catalog_merge_" + std::to_string(m), setup,
                                           "UPDATE t0 SET v = 'ours' WHERE id = 1;",
                                           "UPDATE t0 SET v = 'theirs' WHERE id = 2;");
  }
  return *slot;
}

// Argument: number of tables.
void BM_CatalogMergeOneChangedTable(benchmark::State& s) {
  const CatalogStates& states = manyTables(s.range(0));
  for (auto _ : s) states.merge();
  s.counters["per_table_us"] = benchmark::Counter(
      static_cast<double>(s.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CatalogMergeOneChangedTable)->Arg(2)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

constexpr int64_t kRelayoutRows = 1000000;

// A 1e6-row table; ours adds a column and edits 100 rows, theirs edits 100 other rows.
const CatalogStates& addedColumn() {
  static std::unique_ptr<CatalogStates> states;
  if (!states) {
    const std::string rows = std::to_string(kRelayoutRows);
    states = std::make_unique<CatalogStates>(
        "bench_catalog_merge_relayout",
        "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
            rows + ") INSERT INTO t SELECT i, 'a' || i, i % 1000, 'C' || (i % 5000) FROM s;",
        "ALTER TABLE t ADD COLUMN d TEXT DEFAULT 'new'; UPDATE t SET a = 'ours' WHERE id % 10000 = 1;",
        "UPDATE t SET c = 'theirs' WHERE id % 10000 = 5000;");
  }
  return *states;
}

// The whole catalog merge: theirs' and the ancestor's rows re-laid into ours' layout, then merged.
void BM_CatalogMergeAddedColumn(benchmark::State& s) {
  const CatalogStates& states = addedColumn();
  for (auto _ : s) states.merge();
}
BENCHMARK(BM_CatalogMergeAddedColumn)->Unit(benchmark::kMillisecond);

// The re-layout of theirs' 1e6 rows alone.
void BM_RelayoutTheirsRows(benchmark::State& s) {
  const CatalogStates& states = addedColumn();
  sqlite3* db = states.db();
  ProllyHash ours{}, theirs{};
  uint8_t flags = 0;
  checkOrDie(vaskmereLoadTableRootByName(db, &states.ours(), "t", &ours, nullptr, nullptr), "ours' root");
  checkOrDie(vaskmereLoadTableRootByName(db, &states.theirs(), "t", &theirs, &flags, nullptr), "theirs' root");
  const char* anc = "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT)";
  const char* target = "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT, d TEXT DEFAULT 'new')";
  for (auto _ : s) {
    ProllyHash out{};
    checkOrDie(normalizeSideToMergedLayout(db, "t", ours, theirs, flags, anc, target, anc, 1, &out), "re-layout");
  }
}
BENCHMARK(BM_RelayoutTheirsRows)->Unit(benchmark::kMillisecond);

// The yardstick: copying the table with SQL on the same file (rolled back).
void BM_CopyTableWithSql(benchmark::State& s) {
  const CatalogStates& states = addedColumn();
  sqlite3* db = states.db();
  execOrDie(db, "CREATE TABLE IF NOT EXISTS copy(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT, d TEXT)");
  for (auto _ : s) {
    execOrDie(db, "BEGIN; INSERT INTO copy SELECT * FROM t;");
    s.PauseTiming();
    execOrDie(db, "ROLLBACK");
    s.ResumeTiming();
  }
}
BENCHMARK(BM_CopyTableWithSql)->Unit(benchmark::kMillisecond);

constexpr int64_t kParentRows = 100000;

// p(id) with 1e5 rows; c with n rows, 1% of them orphans, committed as the ancestor; then k rows of c
// changed (and, with `parentChanged`, one row of p).
class ConstraintState {
 public:
  ConstraintState(int64_t n, int64_t k, bool parentChanged)
      : dir_("bench_constraints_" + std::to_string(n) + "_" + std::to_string(k) + "_" + std::to_string(parentChanged)) {
    db_ = openOrDie(dir_.file("constraints.db"));
    bench::versionedOrDie(db_);
    execOrDie(db_, "PRAGMA synchronous=OFF");
    const std::string setup =
        "CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE c(id INTEGER PRIMARY KEY, email TEXT UNIQUE, n INT NOT NULL, v INT CHECK (v >= 0), "
        "pid INT REFERENCES p(id));"
        "BEGIN; WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
        std::to_string(kParentRows) + ") INSERT INTO p SELECT i, 'p' || i FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + std::to_string(n) +
        ") INSERT INTO c SELECT i, 'e' || i || '@x', i, i % 100, CASE WHEN i % 100 = 0 THEN -i ELSE 1 + i % " +
        std::to_string(kParentRows) + " END FROM s; COMMIT; SELECT vask_commit('-Am', 'base');";
    execOrDie(db_, setup.c_str());
    ancestor_ = flushed(db_);
    const int64_t step = n / k;
    execOrDie(db_, ("UPDATE c SET v = v + 1 WHERE id % " + std::to_string(step) + " = 1").c_str());
    if (parentChanged) execOrDie(db_, "UPDATE p SET name = 'changed' WHERE id = 1");
    flushed(db_);
  }
  ~ConstraintState() { sqlite3_close(db_); }
  sqlite3* db() const { return db_; }
  const ProllyHash& ancestor() const { return ancestor_; }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
  ProllyHash ancestor_{};
};

const ConstraintState& constraints(int64_t n, int64_t k, bool parentChanged = false) {
  static std::map<std::tuple<int64_t, int64_t, bool>, std::unique_ptr<ConstraintState>> states;
  auto& slot = states[{n, k, parentChanged}];
  if (!slot) slot = std::make_unique<ConstraintState>(n, k, parentChanged);
  return *slot;
}

// Arguments: child rows n, changed rows k, parent changed (0 or 1). Inside a transaction, as a
// merge runs the detection.
void BM_DetectAfterMerge(benchmark::State& s) {
  const ConstraintState& state = constraints(s.range(0), s.range(1), s.range(2) != 0);
  const ProllyHash ancestor = state.ancestor();
  for (auto _ : s) {
    execOrDie(state.db(), "BEGIN");
    int32_t total = 0;
    checkOrDie(vaskmereDetectConstraintViolationsFiltered(state.db(), &ancestor, nullptr, 0, 0, &total), "detect");
    benchmark::DoNotOptimize(total);
    execOrDie(state.db(), "ROLLBACK");
  }
}
BENCHMARK(BM_DetectAfterMerge)
    ->Args({1000000, 1, 0})
    ->Args({1000000, 100, 0})
    ->Args({1000000, 10000, 0})
    ->Args({100000, 1, 0})
    ->Args({100000, 100, 0})
    ->Args({100000, 10000, 0})
    ->Args({1000000, 100, 1})
    ->Unit(benchmark::kMillisecond);

// Statement yardsticks on the 1e6-row child: 0 a full scan, 1 the orphan count, 2 the count of
// duplicate keys.
void BM_ConstraintYardstick(benchmark::State& s) {
  static const char* const kSql[] = {
      "SELECT sum(v) FROM c",
      "SELECT count(*) FROM c WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = c.pid)",
      "SELECT count(*) FROM (SELECT email FROM c GROUP BY email HAVING count(*) > 1)",
  };
  const ConstraintState& state = constraints(1000000, 100);
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(state.db(), kSql[s.range(0)], -1, &stmt, nullptr), "prepare");
  for (auto _ : s) bench::drain(stmt);
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_ConstraintYardstick)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Every row of the 1e6-row child checked: 0 the foreign-key detector, 1 the unique-index detector,
// 2 the whole vask_verify_constraints('--all', '--output-only').
void BM_VerifyAll(benchmark::State& s) {
  const ConstraintState& state = constraints(1000000, 100);
  sqlite3* db = state.db();
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "SELECT vask_verify_constraints('--all', '--output-only')", -1, &stmt, nullptr),
             "prepare");
  for (auto _ : s) {
    if (s.range(0) == 2) {
      bench::drain(stmt);
      continue;
    }
    checkOrDie(vaskmereConstraintViolationBatchBegin(db), "batch");
    int32_t count = 0;
    const ViolationDetectorCall call{db, nullptr, nullptr, &count, nullptr, 0};
    checkOrDie(s.range(0) == 0 ? vaskmereDetectMergeFkViolations(call) : vaskmereDetectMergeUniqueViolations(call),
               "detect");
    checkOrDie(vaskmereConstraintViolationBatchEnd(db, 0), "batch end");
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_VerifyAll)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);


// ---- The procedures end to end ----

enum Procedure { kMerge = 0, kFastForward = 1, kUpToDate = 2, kPick = 3 };
enum Shape { kPlain = 0, kPlainIndexes = 1, kConstraints = 2, kStatistics = 3, kIndexedConstraints = 4 };

std::string headOf(sqlite3* db, const char* branch) {
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "SELECT hash FROM vask_branches WHERE name = ?1", -1, &stmt, nullptr), "prepare");
  sqlite3_bind_text(stmt, 1, branch, -1, SQLITE_STATIC);
  if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
  std::string hash = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  return hash;
}

// The answer of one procedure call; stops the process on an error.
std::string callOrDie(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), "prepare");
  if (sqlite3_step(stmt) != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    std::abort();
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  std::string answer = text != nullptr ? text : "";
  sqlite3_finalize(stmt);
  return answer;
}

const char* shapeSql(int shape) {
  switch (shape) {
    case kPlainIndexes:
      return "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT);"
             "CREATE INDEX t_a ON t(a); CREATE INDEX t_b ON t(b); CREATE INDEX t_c ON t(c);";
    case kConstraints:
      return "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
             "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 999) INSERT INTO parent SELECT i "
             "FROM s;"
             "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL UNIQUE, b INTEGER CHECK (b >= 0), c TEXT,"
             " p INTEGER REFERENCES parent(id));";
    case kIndexedConstraints:
      return "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
             "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 999) INSERT INTO parent SELECT i "
             "FROM s;"
             "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL UNIQUE, b INTEGER CHECK (b >= 0), c TEXT,"
             " p INTEGER REFERENCES parent(id));"
             "CREATE INDEX t_b ON t(b); CREATE INDEX t_c ON t(c); CREATE INDEX t_p ON t(p);";
    default:
      return "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT);";
  }
}

bool hasParent(int shape) { return shape == kConstraints || shape == kIndexedConstraints; }

// Builds on db a file whose main and feature each changed k disjoint rows of t since their base
// (for a pick, feature's one commit is picked), or whose feature is ahead of main (fast-forward), or
// behind it; main is checked out. Main's head.
std::string buildProcedureFile(sqlite3* db, int procedure, int64_t n, int64_t k, int shape) {
  const std::string columns = hasParent(shape) ? "i, 'a' || i, i % 1000, 'C' || (i % 5000), i % 1000"
                                               : "i, 'a' || i, i % 1000, 'C' || (i % 5000)";
  const std::string base = std::string(shapeSql(shape)) +
                           "BEGIN; WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                           std::to_string(n) + ") INSERT INTO t SELECT " + columns + " FROM s; COMMIT;" +
                           (shape == kStatistics ? "ANALYZE;" : "") +
                           "SELECT vask_commit('-Am', 'base'); SELECT vask_branch('feature');";
  execOrDie(db, base.c_str());
  if (procedure != kFastForward) {
    execOrDie(db, (updates(n, k, 0, "Ours") + "SELECT vask_commit('-am', 'ours');").c_str());
  }
  if (procedure != kUpToDate) {
    execOrDie(db, "SELECT vask_checkout('feature')");
    execOrDie(db, (updates(n, k, n / k / 2 + 1, "Theirs") + "SELECT vask_commit('-am', 'theirs');").c_str());
    execOrDie(db, "SELECT vask_checkout('main')");
  }
  return headOf(db, "main");
}

class ProcedureState {
 public:
  ProcedureState(int procedure, int64_t n, int64_t k, int shape)
      : dir_("bench_vask_merge_" + std::to_string(procedure) + "_" + std::to_string(n) + "_" + std::to_string(k) +
             "_" + std::to_string(shape)) {
    db_ = openOrDie(dir_.file("merge.db"));
    bench::versionedOrDie(db_);
    execOrDie(db_, "PRAGMA synchronous=OFF");
    head_ = buildProcedureFile(db_, procedure, n, k, shape);
    switch (procedure) {
      case kPick:
        call_ = "SELECT vask_cherry_pick('feature')";
        break;
      default:
        call_ = "SELECT vask_merge('feature')";
    }
  }
  ~ProcedureState() { sqlite3_close(db_); }

  std::string call() const { return callOrDie(db_, call_); }
  void reset() const { callOrDie(db_, "SELECT vask_reset('--hard', '" + head_ + "')"); }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
  std::string head_;
  std::string call_;
};

const ProcedureState& procedureState(int procedure, int64_t n, int64_t k, int shape) {
  static std::map<std::tuple<int, int64_t, int64_t, int>, std::unique_ptr<ProcedureState>> states;
  auto& slot = states[{procedure, n, k, shape}];
  if (!slot) slot = std::make_unique<ProcedureState>(procedure, n, k, shape);
  return *slot;
}

// Arguments: procedure, rows n, changed rows k per side, table shape.
void BM_Procedure(benchmark::State& s) {
  const int procedure = static_cast<int>(s.range(0));
  const ProcedureState& state = procedureState(procedure, s.range(1), s.range(2), static_cast<int>(s.range(3)));
  for (auto _ : s) {
    const std::string answer = state.call();
    s.PauseTiming();
    if (procedure == kUpToDate ? answer != "Already up to date" : answer.size() != 40) std::abort();
    if (procedure != kUpToDate) state.reset();
    s.ResumeTiming();
  }
  s.counters["per_row_us"] = benchmark::Counter(
      static_cast<double>(s.range(2)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void procedureArguments(benchmark::internal::Benchmark* b) {
  for (int shape : {kPlain, kPlainIndexes, kConstraints}) {
    for (int64_t k : {1, 100, 10000}) b->Args({kMerge, 1000000, k, shape});
    b->Args({kMerge, 100000, 100, shape});
  }
  b->Args({kMerge, 1000000, 100, kStatistics});
  for (int64_t n : {100000, 1000000}) b->Args({kMerge, n, 100, kIndexedConstraints});
  for (int64_t n : {100000, 1000000}) {
    b->Args({kFastForward, n, 100, kPlain});
    b->Args({kUpToDate, n, 100, kPlain});
  }
  for (int64_t k : {1, 100, 10000}) b->Args({kPick, 1000000, k, kPlain});
  b->Args({kPick, 100000, 100, kPlain});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Procedure)->Apply(procedureArguments);

// ---- The merge as a user meets it ----
// A diverged file (k disjoint rows changed on each side), built once and closed; each iteration
// copies it and flushes the copy (else the merge's first sync writes the whole copy back), opens a
// connection with default settings, scans t once and merges 'feature' (syncs included); all but
// the merge is outside the timing. Mode 0: that first merge, whose store reads theirs' changed
// nodes for the first time; 1: the same merge again on that connection after
// vask_reset('--hard', 'HEAD~1') (its chunks are in the file already: it writes no new ones);
// 2: the first merge with syncs off, what it costs but the wait for the disk. Counter ratio: the
// merge against the scan of the same iteration; merge_cpu_ms: the merge's CPU time, which a loaded
// machine disturbs less than its wall time.
class DivergedFile {
 public:
  DivergedFile(int64_t n, int64_t k, int shape)
      : dir_("bench_first_merge_" + std::to_string(n) + "_" + std::to_string(k) + "_" + std::to_string(shape)) {
    sqlite3* db = openOrDie(pristine());
    bench::versionedOrDie(db);
    execOrDie(db, "PRAGMA synchronous=OFF");
    buildProcedureFile(db, kMerge, n, k, shape);
    sqlite3_close(db);
  }
  // A flushed copy of the file, as a user's library sits on the disk.
  std::string freshCopy() const {
    const std::string copy = dir_.file("copy.db");
    std::filesystem::remove(dir_.file(".copy.db-lock"));
    if (!bench::plainCopy(pristine(), copy)) std::abort();
    return copy;
  }

 private:
  std::string pristine() const { return dir_.file("diverged.db"); }
  DiskDir dir_;
};

// Arguments: mode, rows n, changed rows k per side, table shape.
void BM_MergeAfterScan(benchmark::State& s) {
  const bool again = s.range(0) == 1;
  const bool unsynced = s.range(0) == 2;
  static std::map<std::tuple<int64_t, int64_t, int64_t>, std::unique_ptr<DivergedFile>> files;
  auto& file = files[{s.range(1), s.range(2), s.range(3)}];
  if (!file) file = std::make_unique<DivergedFile>(s.range(1), s.range(2), static_cast<int>(s.range(3)));
  double mergeSeconds = 0;
  double scanSeconds = 0;
  double mergeCpuMilliseconds = 0;
  for (auto _ : s) {
    sqlite3* db = openOrDie(file->freshCopy());
    if (unsynced) execOrDie(db, "PRAGMA synchronous=OFF");
    sqlite3_stmt* scan = nullptr;
    checkOrDie(sqlite3_prepare_v2(db, "SELECT sum(length(a)) FROM t", -1, &scan, nullptr), "prepare");
    const double scanned = bench::secondsOf([&] { bench::drain(scan); });
    sqlite3_finalize(scan);
    if (again) {
      if (callOrDie(db, "SELECT vask_merge('feature')").size() != 40) std::abort();
      callOrDie(db, "SELECT vask_reset('--hard', 'HEAD~1')");
    }
    std::string answer;
    const double cpuStarted = bench::threadCpuMilliseconds();
    const double merged = bench::secondsOf([&] { answer = callOrDie(db, "SELECT vask_merge('feature')"); });
    mergeCpuMilliseconds += bench::threadCpuMilliseconds() - cpuStarted;
    if (answer.size() != 40) std::abort();
    sqlite3_close(db);
    s.SetIterationTime(merged);
    mergeSeconds += merged;
    scanSeconds += scanned;
  }
  s.counters["scan_ms"] = benchmark::Counter(scanSeconds * 1000 / static_cast<double>(s.iterations()));
  s.counters["ratio"] = mergeSeconds / scanSeconds;
  s.counters["merge_cpu_ms"] = benchmark::Counter(mergeCpuMilliseconds, benchmark::Counter::kAvgIterations);
}

void mergeAfterScanArguments(benchmark::internal::Benchmark* b) {
  for (int shape : {kPlain, kPlainIndexes, kIndexedConstraints}) {
    for (int64_t n : {100000, 1000000}) b->Args({0, n, 100, shape});
    for (int64_t mode : {1, 2}) b->Args({mode, 1000000, 100, shape});
  }
  b->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_MergeAfterScan)->Apply(mergeAfterScanArguments);

// ---- Rebase ----
// A linear rebase of a branch of 10 commits, each changing 10 rows of a 1e5-row table, onto an
// upstream with one disjoint commit, next to one cherry-pick of such a commit onto the upstream
// (the goal: the rebase within 12 times the pick). Every iteration starts from the same heads;
// resetting them is not timed.
class RebaseState {
 public:
  RebaseState() : dir_("bench_rebase") {
    db_ = openOrDie(dir_.file("rebase.db"));
    execOrDie(db_,
              "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
              "INSERT INTO t SELECT i, 'a' || i, 'b' || i FROM n;"
              "SELECT vask_commit('-Am', 'base'); SELECT vask_branch('feature');"
              "UPDATE t SET a = 'upstream' WHERE id = 100000; SELECT vask_commit('-am', 'upstream');"
              "SELECT vask_checkout('feature');");
    for (int commit = 0; commit < 10; ++commit) {
      const std::string sql = "UPDATE t SET b = 'f" + std::to_string(commit) + "' WHERE id % 1000 = " +
                              std::to_string(commit * 37 + 1) + " AND id <= 10000; SELECT vask_commit('-am', 'f" +
                              std::to_string(commit) + "');";
      execOrDie(db_, sql.c_str());
    }
    feature_ = headOf(db_, "feature");
    upstream_ = headOf(db_, "main");
  }
  ~RebaseState() { sqlite3_close(db_); }
  sqlite3* db() const { return db_; }
  // Puts the branch back at its head before the timed step.
  void resetTo(const char* branch, const std::string& head) const {
    const std::string sql =
        "SELECT vask_checkout('" + std::string(branch) + "'); SELECT vask_reset('--hard', '" + head + "')";
    execOrDie(db_, sql.c_str());
  }
  const std::string& feature() const { return feature_; }
  const std::string& upstream() const { return upstream_; }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
  std::string feature_;
  std::string upstream_;
};

const RebaseState& rebaseState() {
  static const RebaseState* state = new RebaseState();
  return *state;
}

void BM_RebaseTenCommits(benchmark::State& s) {
  const RebaseState& state = rebaseState();
  for (auto _ : s) {
    s.PauseTiming();
    state.resetTo("feature", state.feature());
    s.ResumeTiming();
    if (callOrDie(state.db(), "SELECT vask_rebase('main')").rfind("Successfully", 0) != 0) std::abort();
  }
}
BENCHMARK(BM_RebaseTenCommits)->Unit(benchmark::kMillisecond);

void BM_CherryPickOneOfThem(benchmark::State& s) {
  const RebaseState& state = rebaseState();
  const std::string pick = "SELECT vask_cherry_pick('" + state.feature() + "')";
  for (auto _ : s) {
    s.PauseTiming();
    state.resetTo("main", state.upstream());
    s.ResumeTiming();
    if (callOrDie(state.db(), pick).size() != 40) std::abort();
  }
}
BENCHMARK(BM_CherryPickOneOfThem)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

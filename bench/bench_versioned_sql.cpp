// SQL on a versioned file against the unpatched reference on an ordinary SQLite file, same machine,
// same run. Every benchmark runs a batch on each library in turn (alternating_batches.h): the time
// shown is ours, the counter "ratio" ours / reference. `SELECT count(*)` also reports "speedup"
// (reference / ours), and the bulk insert's memory benchmark reports the peak resident growth of each
// side in MiB. The 1e6-row tables are built once per process and library, on first use.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "alternating_batches.h"
#include "btree/btree_kind.h"
#include "sqlite_workloads.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int64_t kRangeWidth = 100;

// Versioned opening is off by default; here every file our library creates is versioned.
[[maybe_unused]] const bool versionedFiles = [] {
  vaskmereSetVersionedOpenEnabled(true);
  return true;
}();

const SqliteApi& ours() { return engineSqliteApi(); }
const SqliteApi& reference() { return stockSqliteApi(); }

// t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT) of kRows rows, k a permutation of the ids (7919 is
// prime to kRows) under the index t_k, so key and index lookups land all over both trees.
bench::Database& lookupTable(const SqliteApi& api) {
  static std::unique_ptr<bench::Database> tables[2];
  auto& table = tables[&api == &ours() ? 0 : 1];
  if (!table) {
    table = std::make_unique<bench::Database>(api, "lookup");
    table->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT)");
    table->exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
        "INSERT INTO t SELECT i, i * 7919 % 1000000, 'some payload text of moderate length' FROM n");
    table->exec("CREATE INDEX t_k ON t(k)");
    // Warm means in the library's own memory: the reference's page cache takes the whole file, as
    // our node cache takes every node of these trees.
    table->exec("PRAGMA cache_size=-262144");
    // One pass over the table and one over the index bring every page or node into that memory.
    table->exec("SELECT sum(length(v)) FROM t");
    table->exec("SELECT sum(k) FROM t WHERE k >= 0");
  }
  return *table;
}

// One prepared query on the lookup table, bound to keys spread over the table.
class Query {
 public:
  Query(const SqliteApi& api, const char* sql, int64_t width) : api_(api), width_(width) {
    api_.prepare(lookupTable(api).db, sql, -1, &stmt_, nullptr);
  }
  ~Query() { api_.finalize(stmt_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void run(int64_t queries) {
    for (int64_t i = 0; i < queries; ++i) {
      if (width_ > 0) {
        key_ = (key_ * 7919 + 13) % (kRows - width_ + 1);
        api_.bind_int64(stmt_, 1, key_);
        if (width_ > 1) api_.bind_int64(stmt_, 2, key_ + width_ - 1);
      }
      bench::runQuery(api_, stmt_);
    }
  }

 private:
  const SqliteApi& api_;
  int64_t width_;  // 0: no parameters; 1: one key; more: a key range of that many keys
  SqlStmt* stmt_ = nullptr;
  int64_t key_ = 0;
};

struct QueryCase {
  const char* sql;
  int64_t width;
  int64_t batch;         // queries per timed batch
  int64_t rowsPerQuery;  // for items per second
};

// Argument 0: each autocommit query takes and drops the file lock, as by default; 1: both
// connections hold their lock (locking_mode=EXCLUSIVE), leaving the locking and change-detection
// system calls out of the figures.
void setLockingMode(const SqliteApi& api, bool exclusive) {
  lookupTable(api).exec(exclusive ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
}

void runQueries(benchmark::State& state, const QueryCase& query) {
  const bool exclusive = state.range(0) != 0;
  state.SetLabel(exclusive ? "exclusive lock" : "lock per query");
  setLockingMode(ours(), exclusive);
  setLockingMode(reference(), exclusive);
  Query oursQuery(ours(), query.sql, query.width);
  Query referenceQuery(reference(), query.sql, query.width);
  auto [oursSeconds, referenceSeconds] = bench::alternateBatches(
      state, [&] { oursQuery.run(query.batch); }, [&] { referenceQuery.run(query.batch); });
  state.counters["speedup"] = oursSeconds > 0 ? referenceSeconds / oursSeconds : 0;
  state.SetItemsProcessed(state.iterations() * query.batch * query.rowsPerQuery);
}

void BM_PrimaryKeyLookup(benchmark::State& state) {
  runQueries(state, {"SELECT v FROM t WHERE id = ?", 1, 1000, 1});
}
void BM_IndexLookup(benchmark::State& state) { runQueries(state, {"SELECT v FROM t WHERE k = ?", 1, 1000, 1}); }
void BM_FullScan(benchmark::State& state) { runQueries(state, {"SELECT sum(length(v)) FROM t", 0, 1, kRows}); }
void BM_IndexRangeScan(benchmark::State& state) {
  runQueries(state, {"SELECT sum(id) FROM t WHERE k BETWEEN ? AND ?", kRangeWidth, 100, kRangeWidth});
}
// A batch of one count would set a single cold query of ours (the reference's count has just
// walked its index) against the reference's steady walk; 100 per batch measure both in use, as
// the other query benchmarks do. Nothing is kept between statements: each count runs its own
// transaction and reads the table's root as it stands.
void BM_CountStar(benchmark::State& state) { runQueries(state, {"SELECT count(*) FROM t", 0, 100, kRows}); }
BENCHMARK(BM_PrimaryKeyLookup)->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_IndexLookup)->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_FullScan)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRangeScan)->Arg(0)->Arg(1)->UseManualTime();
// Fixed iterations: ours takes microseconds a batch, so a time goal would run the reference's
// walks for minutes.
BENCHMARK(BM_CountStar)->Arg(0)->Arg(1)->UseManualTime()->Iterations(300);

// What every application start and command-line query pays: a fresh connection with default
// settings on t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER) of kRows rows with an index on n, built
// and closed once, then the query, then the close. Nothing of the library's own caches survives
// from one connection to the next; the file itself is in the system's page cache for both.
const std::string& coldTable(const SqliteApi& api) {
  static std::unique_ptr<bench::Database> tables[2];
  static std::string paths[2];
  const int side = &api == &ours() ? 0 : 1;
  if (!tables[side]) {
    tables[side] = std::make_unique<bench::Database>(api, "cold");
    tables[side]->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
    tables[side]->exec(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000000) "
        "INSERT INTO t SELECT i, printf('value %d', i), (i * 7919) % 1000003 FROM k");
    tables[side]->exec("CREATE INDEX t_n ON t(n)");
    paths[side] = tables[side]->path();
    tables[side]->close();
  }
  return paths[side];
}

void coldQuery(const SqliteApi& api, const char* sql, int64_t times) {
  SqlDb* db = nullptr;
  api.open(coldTable(api).c_str(), &db, 0x6, nullptr);  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
  SqlStmt* stmt = nullptr;
  api.prepare(db, sql, -1, &stmt, nullptr);
  for (int64_t i = 0; i < times; ++i) bench::runQuery(api, stmt);
  api.finalize(stmt);
  api.close(db);
}

void runCold(benchmark::State& state, const char* sql, int64_t times) {
  coldTable(ours());  // built outside the timed batches
  coldTable(reference());
  auto [oursSeconds, referenceSeconds] = bench::alternateBatches(
      state, [&] { coldQuery(ours(), sql, times); }, [&] { coldQuery(reference(), sql, times); });
  state.counters["speedup"] = oursSeconds > 0 ? referenceSeconds / oursSeconds : 0;
}

void BM_ColdOpen(benchmark::State& state) { runCold(state, "SELECT 1", 1); }
// Six passes: a table larger than the node cache's old 16 MiB read every leaf from the file again
// on every pass.
void BM_ColdFullScans(benchmark::State& state) { runCold(state, "SELECT count(*), sum(length(v)) FROM t", 6); }
void BM_ColdCountStar(benchmark::State& state) { runCold(state, "SELECT count(*) FROM t", 1); }
BENCHMARK(BM_ColdOpen)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdFullScans)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdCountStar)->UseManualTime()->Unit(benchmark::kMillisecond);

void bulkInsert(const SqliteApi& api) {
  bench::Database database(api, "bulk");
  database.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  database.insertRows(0, kRows);
}

void BM_BulkInsert(benchmark::State& state) {
  bench::alternateBatches(state, [] { bulkInsert(ours()); }, [] { bulkInsert(reference()); });
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BulkInsert)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER) of kRows rows, n scattered, loaded by one
// INSERT ... SELECT in one transaction; with index, CREATE INDEX on n in the same transaction.
void loadIndexedTable(bench::Database& database, bool withIndex) {
  database.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
  database.exec("BEGIN");
  database.exec(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000000) "
      "INSERT INTO t SELECT i, printf('value %d', i), (i * 7919) % 1000003 FROM k");
  if (withIndex) database.exec("CREATE INDEX t_n ON t(n)");
  database.exec("COMMIT");
}

void indexedBulkInsert(const SqliteApi& api) {
  bench::Database database(api, "indexed");
  loadIndexedTable(database, true);
}

// The load and the index build in one transaction, each side on a new file.
void BM_IndexedBulkInsert(benchmark::State& state) {
  bench::alternateBatches(state, [] { indexedBulkInsert(ours()); }, [] { indexedBulkInsert(reference()); });
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_IndexedBulkInsert)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// CREATE INDEX alone, on a table loaded and committed before the timed part, in a new connection
// (the load's caches gone, as when an application builds an index on a table it opened).
void BM_CreateIndex(benchmark::State& state) {
  double oursSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    double seconds[2] = {0, 0};
    for (const SqliteApi* api : {&ours(), &reference()}) {
      bench::Database database(*api, "create_index");
      loadIndexedTable(database, false);
      database.close();
      SqlDb* db = nullptr;
      api->open(database.path().c_str(), &db, 0x6, nullptr);  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
      seconds[api == &ours() ? 0 : 1] = bench::secondsOf([&] { api->exec(db, "CREATE INDEX t_n ON t(n)"); });
      api->close(db);
    }
    oursSeconds += seconds[0];
    referenceSeconds += seconds[1];
    state.SetIterationTime(seconds[0]);
  }
  state.counters["ratio"] = referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CreateIndex)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Resident bytes now, from /proc/self/statm.
long residentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// The work in a forked child; returns how far its resident set grew at the peak (ru_maxrss against
// the resident set at the start, after handing free heap back), in bytes, or -1.
long peakGrowthOf(const SqliteApi& api, void (*work)(const SqliteApi&)) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    malloc_trim(0);
    const long start = residentBytes();
    work(api);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long growth = usage.ru_maxrss * 1024 - start;
    const bool written = write(pipeEnds[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    _exit(written ? 0 : 1);
  }
  close(pipeEnds[1]);
  long growth = -1;
  if (child < 0 || read(pipeEnds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
  close(pipeEnds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return growth;
}

void reportPeakGrowth(benchmark::State& state, void (*work)(const SqliteApi&)) {
  constexpr double kMiB = 1024.0 * 1024.0;
  long oursGrowth = 0;
  long referenceGrowth = 0;
  for (auto _ : state) {
    oursGrowth = peakGrowthOf(ours(), work);
    referenceGrowth = peakGrowthOf(reference(), work);
  }
  state.counters["ours_MiB"] = oursGrowth / kMiB;
  state.counters["reference_MiB"] = referenceGrowth / kMiB;
  state.counters["excess_MiB"] = (oursGrowth - referenceGrowth) / kMiB;
}

void BM_BulkInsertPeakMemory(benchmark::State& state) { reportPeakGrowth(state, bulkInsert); }
void BM_IndexedBulkInsertPeakMemory(benchmark::State& state) { reportPeakGrowth(state, indexedBulkInsert); }
BENCHMARK(BM_BulkInsertPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedBulkInsertPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One row appended per transaction, durably: both files at synchronous=FULL, the reference in its
// default rollback journal.
class DurableWrites {
 public:
  explicit DurableWrites(const SqliteApi& api) : database_(api, "durable") {
    database_.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    database_.insertRows(0, kFirstKey);
    database_.exec("PRAGMA synchronous=FULL");
    api.prepare(database_.db, "INSERT INTO t(id, v) VALUES(?, 'some payload text of moderate length')", -1,
                &stmt_, nullptr);
  }
  ~DurableWrites() { database_.api.finalize(stmt_); }
  DurableWrites(const DurableWrites&) = delete;
  DurableWrites& operator=(const DurableWrites&) = delete;

  void run(int64_t transactions) {
    for (int64_t i = 0; i < transactions; ++i) {
      database_.api.bind_int64(stmt_, 1, key_++);
      bench::runQuery(database_.api, stmt_);
    }
  }

 private:
  static constexpr int64_t kFirstKey = 100000;
  bench::Database database_;
  SqlStmt* stmt_ = nullptr;
  int64_t key_ = kFirstKey;
};

void BM_DurableWrite(benchmark::State& state) {
  constexpr int64_t kBatch = 20;
  DurableWrites oursWrites(ours());
  DurableWrites referenceWrites(reference());
  bench::alternateBatches(state, [&] { oursWrites.run(kBatch); }, [&] { referenceWrites.run(kBatch); });
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DurableWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

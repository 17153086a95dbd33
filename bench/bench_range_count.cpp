// SELECT count(*) over a range of rowids or of an indexed column: the engine plans one range count,
// which a versioned table answers from its subtree counts. Compared with the same count through the
// row loop (sum(1) is no count shape) on the same file, and with stock SQLite's loop on a stock file.
#include <benchmark/benchmark.h>

#include <string>

#include "btree/btree_kind.h"
#include "disk_dir.h"
#include "sqlite3.h"
#include "sqlite_api.h"

namespace {

constexpr const char* kFill =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT); CREATE INDEX t_a ON t(a);"
    "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 100000)"
    " INSERT INTO t SELECT v, v % 1000, 'row ' || v FROM n;";

struct Query {
  const char* sql;
};
const Query kQueries[] = {
    {"SELECT count(*) FROM t WHERE id BETWEEN 20000 AND 80000"},
    {"SELECT coalesce(sum(1), 0) FROM t WHERE id BETWEEN 20000 AND 80000"},
    {"SELECT count(*) FROM t WHERE a BETWEEN 100 AND 700"},
    {"SELECT coalesce(sum(1), 0) FROM t WHERE a BETWEEN 100 AND 700"},
};

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

void countWith(benchmark::State& state, const SqliteApi& api, bool versioned) {
  DiskDir dir("bench_range_count_");
  vaskmereSetVersionedOpenEnabled(versioned);
  SqlDb* db = nullptr;
  api.open(dir.file("counts.db").c_str(), &db, kOpenFlags, nullptr);
  vaskmereSetVersionedOpenEnabled(false);
  api.exec(db, kFill);
  SqlStmt* stmt = nullptr;
  api.prepare(db, kQueries[state.range(0)].sql, -1, &stmt, nullptr);
  for (auto _ : state) {
    api.step(stmt);
    benchmark::DoNotOptimize(api.column_int64(stmt, 0));
    api.reset(stmt);
  }
  state.SetLabel(kQueries[state.range(0)].sql);
  api.finalize(stmt);
  api.close(db);
}

void BM_RangeCountVersioned(benchmark::State& state) { countWith(state, engineSqliteApi(), true); }
void BM_RangeCountEngineStockFile(benchmark::State& state) { countWith(state, engineSqliteApi(), false); }
void BM_RangeCountStockSqlite(benchmark::State& state) { countWith(state, stockSqliteApi(), false); }

BENCHMARK(BM_RangeCountVersioned)->DenseRange(0, 3);
BENCHMARK(BM_RangeCountEngineStockFile)->DenseRange(0, 3);
BENCHMARK(BM_RangeCountStockSqlite)->DenseRange(0, 3);

}  // namespace

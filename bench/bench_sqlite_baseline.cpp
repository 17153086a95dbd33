// The same SQL workloads through our library and through the unpatched reference, side by side:
// each benchmark runs once per library (argument 0 = vaskmere, 1 = stock).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "sqlite_api.h"

namespace {

const SqliteApi& apiFor(const benchmark::State& state) {
  return state.range(0) == 0 ? engineSqliteApi() : stockSqliteApi();
}

struct Database {
  const SqliteApi& api;
  std::string path;
  SqlDb* db = nullptr;

  Database(const SqliteApi& a, const char* tag) : api(a) {
    path = (std::filesystem::temp_directory_path() / (std::string("bench-") + a.name + "-" + tag + ".db")).string();
    std::filesystem::remove(path);
    api.open(path.c_str(), &db, 0x00000002 | 0x00000004, nullptr);  // READWRITE | CREATE
  }
  ~Database() {
    api.close(db);
    std::filesystem::remove(path);
  }
  void exec(const char* sql) {
    if (api.exec(db, sql) != 0) std::fprintf(stderr, "%s: %s\n", sql, api.errmsg(db));
  }
  void insertRows(int64_t count) {
    exec("BEGIN");
    SqlStmt* stmt = nullptr;
    api.prepare(db, "INSERT INTO t(id, v) VALUES(?, ?)", -1, &stmt, nullptr);
    for (int64_t i = 0; i < count; ++i) {
      api.bind_int64(stmt, 1, i);
      api.bind_text(stmt, 2, "some payload text of moderate length", -1);
      api.step(stmt);
      api.reset(stmt);
    }
    api.finalize(stmt);
    exec("COMMIT");
  }
};

void BM_BulkInsert(benchmark::State& state) {
  const auto& api = apiFor(state);
  state.SetLabel(api.name);
  for (auto _ : state) {
    Database d(api, "insert");
    d.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    d.insertRows(state.range(1));
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_BulkInsert)->ArgsProduct({{0, 1}, {100000}})->Unit(benchmark::kMillisecond);

// A table of 100000 rows and one prepared query over it.
struct ReadWorkload {
  static constexpr int64_t kRows = 100000;
  Database d;
  SqlStmt* stmt = nullptr;

  ReadWorkload(const SqliteApi& api, const char* tag, const char* sql) : d(api, tag) {
    d.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    d.insertRows(kRows);
    // Holding the file lock keeps the lock and header-check system calls of every autocommit
    // read out of the figures, which then show the work of the btree layer.
    d.exec("PRAGMA locking_mode=EXCLUSIVE");
    api.prepare(d.db, sql, -1, &stmt, nullptr);
  }
  ~ReadWorkload() { d.api.finalize(stmt); }

  void run(std::initializer_list<int64_t> params) {
    int index = 1;
    for (int64_t value : params) d.api.bind_int64(stmt, index++, value);
    d.api.step(stmt);
    benchmark::DoNotOptimize(d.api.column_text(stmt, 0));
    d.api.reset(stmt);
  }
};

// One seek per query.
void BM_PointRead(benchmark::State& state) {
  const auto& api = apiFor(state);
  state.SetLabel(api.name);
  ReadWorkload w(api, "read", "SELECT v FROM t WHERE id = ?");
  int64_t key = 0;
  for (auto _ : state) w.run({key = (key * 7919 + 13) % ReadWorkload::kRows});
}
BENCHMARK(BM_PointRead)->Arg(0)->Arg(1);

// Every row once, through the cursor's step and payload calls.
void BM_FullScan(benchmark::State& state) {
  const auto& api = apiFor(state);
  state.SetLabel(api.name);
  ReadWorkload w(api, "scan", "SELECT sum(length(v)) FROM t");
  for (auto _ : state) w.run({});
  state.SetItemsProcessed(state.iterations() * ReadWorkload::kRows);
}
BENCHMARK(BM_FullScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A seek and a short run of steps, as a range query on the key does.
void BM_RangeScan(benchmark::State& state) {
  const auto& api = apiFor(state);
  state.SetLabel(api.name);
  constexpr int64_t kWidth = 100;
  ReadWorkload w(api, "range", "SELECT count(v) FROM t WHERE id BETWEEN ? AND ?");
  int64_t key = 0;
  for (auto _ : state) {
    key = (key * 7919 + 13) % (ReadWorkload::kRows - kWidth);
    w.run({key, key + kWidth - 1});
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_RangeScan)->Arg(0)->Arg(1);

}  // namespace

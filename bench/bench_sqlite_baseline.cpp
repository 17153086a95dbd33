// The same SQL workloads through our library and through the unpatched reference, side by side:
// each benchmark runs once per library (argument 0 = vaskmere, 1 = stock).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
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

void BM_PointRead(benchmark::State& state) {
  const auto& api = apiFor(state);
  state.SetLabel(api.name);
  Database d(api, "read");
  d.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  const int64_t rows = 100000;
  d.insertRows(rows);
  SqlStmt* stmt = nullptr;
  api.prepare(d.db, "SELECT v FROM t WHERE id = ?", -1, &stmt, nullptr);
  int64_t key = 0;
  for (auto _ : state) {
    api.bind_int64(stmt, 1, (key = (key * 7919 + 13) % rows));
    api.step(stmt);
    benchmark::DoNotOptimize(api.column_text(stmt, 0));
    api.reset(stmt);
  }
  api.finalize(stmt);
}
BENCHMARK(BM_PointRead)->Arg(0)->Arg(1);

}  // namespace

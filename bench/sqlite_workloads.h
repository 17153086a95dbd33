// SQL workloads that run the same way on our library and on the unpatched reference (through
// sqlite_api.h), for the benchmarks that set the two side by side and for instruction counts
// under callgrind (sqlite_workload_driver).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite_api.h"

namespace bench {

// A database file in a folder of its own in the temporary folder, removed again at the end.
class Database {
 public:
  Database(const SqliteApi& api, const char* tag);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const char* sql);
  // Rows (id, "some payload text of moderate length") with ids first, first + 1, ..., in one
  // transaction.
  void insertRows(int64_t first, int64_t count);
  // The database file, for further connections; close() ends this one and keeps the files.
  std::string path() const { return (folder_ / "bench.db").string(); }
  void close();

  const SqliteApi& api;
  SqlDb* db = nullptr;

 private:
  std::filesystem::path folder_;
};

// The work whose cost the btree dispatch can change, on a table t(id INTEGER PRIMARY KEY, v TEXT).
enum class Workload {
  PointRead,  // one seek by key per query
  RangeScan,  // a seek and 100 steps per query
  FullScan,   // every row of the table per query
  Insert,     // one appended row per query, in one transaction per run
};

// Steps a bound statement once, reads the first column of the row it gives, and resets it.
void runQuery(const SqliteApi& api, SqlStmt* stmt);

std::optional<Workload> workloadNamed(std::string_view name);
const char* workloadName(Workload workload);

// Sets up the table once; run() then repeats the workload's query.
class WorkloadRunner {
 public:
  static constexpr int64_t kRows = 100000;
  static constexpr int64_t kRangeWidth = 100;

  WorkloadRunner(const SqliteApi& api, Workload workload);
  ~WorkloadRunner();
  WorkloadRunner(const WorkloadRunner&) = delete;
  WorkloadRunner& operator=(const WorkloadRunner&) = delete;

  void run(int64_t queries);
  // Rows each query touches, for items-per-second figures.
  int64_t rowsPerQuery() const;

 private:
  void step();

  Workload workload_;
  Database database_;
  SqlStmt* stmt_ = nullptr;
  int64_t key_ = 0;
};

}  // namespace bench

/*
 * Runs one of four fixed SQL queries over and over against whichever library a SqliteApi stands
 * for. A WorkloadRunner makes its own Database, fills table t with kRows rows and prepares a
 * single statement; run() then calls step() once per query, which binds the next key and passes
 * the statement to runQuery(). The key lives in the runner, so a second run() goes on where the
 * first ended.
 */
#include "sqlite_workloads.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace bench {
namespace {

constexpr int kOpenReadWriteCreate = 0x00000002 | 0x00000004;
constexpr int kRow = 100;  // SQLITE_ROW

struct WorkloadInfo {
  Workload workload;
  const char* name;
  const char* sql;
};

constexpr std::array<WorkloadInfo, 4> kWorkloads{{
    {Workload::PointRead, "point_read", "SELECT v FROM t WHERE id = ?"},
    {Workload::RangeScan, "range_scan", "SELECT count(v) FROM t WHERE id BETWEEN ? AND ?"},
    {Workload::FullScan, "full_scan", "SELECT sum(length(v)) FROM t"},
    {Workload::Insert, "insert", "INSERT INTO t(id, v) VALUES(?, 'some payload text of moderate length')"},
}};

const WorkloadInfo& infoOf(Workload workload) {
  for (const auto& info : kWorkloads) {
    if (info.workload == workload) return info;
  }
  std::abort();
}

// Keeps the compiler from dropping the read of a query's result.
volatile unsigned char resultSink;

}  // namespace

Database::Database(const SqliteApi& a, const char* tag) : api(a) {
  // Names of one length for both libraries: the commit path measures the file name. A folder of
  // its own takes the files a library keeps beside the database (journal, lock file) as well.
  folder_ = std::filesystem::temp_directory_path() /
            (std::string("bench-") + a.name[0] + "-" + tag + "-" + std::to_string(getpid()));
  // A folder left by an earlier process with the same id would still hold table t, and CREATE
  // TABLE would then fail.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  api.open(path().c_str(), &db, kOpenReadWriteCreate, nullptr);
}

void Database::close() {
  api.close(db);
  db = nullptr;
}

Database::~Database() {
  close();
  // With an error_code the removal reports a failure instead of throwing; an exception leaving a
  // destructor would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void Database::exec(const char* sql) {
  if (api.exec(db, sql) != 0) std::fprintf(stderr, "%s: %s\n", sql, api.errmsg(db));
}

void Database::insertRows(int64_t first, int64_t count) {
  exec("BEGIN");
  SqlStmt* stmt = nullptr;
  api.prepare(db, "INSERT INTO t(id, v) VALUES(?, ?)", -1, &stmt, nullptr);
  for (int64_t i = first; i < first + count; ++i) {
    api.bind_int64(stmt, 1, i);
    api.bind_text(stmt, 2, "some payload text of moderate length", -1);
    api.step(stmt);
    api.reset(stmt);
  }
  api.finalize(stmt);
  exec("COMMIT");
}

std::optional<Workload> workloadNamed(std::string_view name) {
  for (const auto& info : kWorkloads) {
    if (name == info.name) return info.workload;
  }
  return std::nullopt;
}

const char* workloadName(Workload workload) { return infoOf(workload).name; }

WorkloadRunner::WorkloadRunner(const SqliteApi& api, Workload workload)
    : workload_(workload), database_(api, infoOf(workload).name), key_(workload == Workload::Insert ? kRows : 0) {
  database_.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  database_.insertRows(0, kRows);
  // Holding the file lock keeps the lock and header-check system calls of every autocommit
  // read out of the figures, which then show the work of the btree layer.
  database_.exec("PRAGMA locking_mode=EXCLUSIVE");
  api.prepare(database_.db, infoOf(workload).sql, -1, &stmt_, nullptr);
}

// The statement has to go before its connection: this body runs first, and only then is the member
// database_ destroyed, which closes the file.
WorkloadRunner::~WorkloadRunner() { database_.api.finalize(stmt_); }

int64_t WorkloadRunner::rowsPerQuery() const {
  switch (workload_) {
    case Workload::RangeScan:
      return kRangeWidth;
    case Workload::FullScan:
      return kRows;
    case Workload::PointRead:
    case Workload::Insert:
      break;
  }
  return 1;
}

void WorkloadRunner::run(int64_t queries) {
  // Inserts share one transaction per run, so the cost of the commit spreads over all its queries;
  // reads run in autocommit.
  if (workload_ == Workload::Insert) database_.exec("BEGIN");
  for (int64_t i = 0; i < queries; ++i) step();
  if (workload_ == Workload::Insert) database_.exec("COMMIT");
}

void WorkloadRunner::step() {
  const SqliteApi& api = database_.api;
  switch (workload_) {
    case Workload::PointRead:
      // Scattered keys without a random generator, the same for both libraries: from 0 they go 13,
      // 2960, 40253.
      key_ = (key_ * 7919 + 13) % kRows;
      api.bind_int64(stmt_, 1, key_);
      break;
    case Workload::RangeScan:
      // The smaller modulus keeps whole ranges inside the table: the largest start is 99899, whose
      // range ends at 99998, below the last id 99999.
      key_ = (key_ * 7919 + 13) % (kRows - kRangeWidth);
      api.bind_int64(stmt_, 1, key_);
      // BETWEEN includes both ends, hence the - 1: key 13 reads ids 13 to 112, which is 100 rows.
      api.bind_int64(stmt_, 2, key_ + kRangeWidth - 1);
      break;
    case Workload::Insert:
      // Starts at kRows, the first id the setup left free, and never goes back, so no run meets a
      // duplicate key.
      api.bind_int64(stmt_, 1, key_++);
      break;
    case Workload::FullScan:
      break;
  }
  runQuery(api, stmt_);
}

void runQuery(const SqliteApi& api, SqlStmt* stmt) {
  if (api.step(stmt) == kRow) {
    // Numbers arrive as text too: a count of 100 stores the character '1'. The pointer must be
    // read before the reset, which invalidates it. An insert gives no row and skips this.
    const unsigned char* text = api.column_text(stmt, 0);
    resultSink = text != nullptr ? text[0] : 0;
  }
  api.reset(stmt);
}

}  // namespace bench

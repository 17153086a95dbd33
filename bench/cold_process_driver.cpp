// One workload of bench/cold_process.sh in a fresh process, with default settings, on one library:
//   cold_process_driver <vaskmere|stock> <workload> <database path>
// create builds the table t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER) and its index on n in one
// transaction, load the table alone, index the index on a loaded table; the others read it. The process ends after the workload, so every run pays the open
// and reads whatever the library's caches hold at the start: nothing. Prints the workload's result
// (when it has one), then the microseconds from the open to the end of the close.
// For bench/cold_merge.sh, on our library only: diverged builds the same table without index and
// with rows of about 120 bytes (larger than the node cache), commits it and changes 100 rows on
// main and 100 others on branch "theirs", each side committed; on that file scan reads every row
// once, probes reads 100 rows by key and 100 ranges of 20 rows spread over the table, and merge
// merges "theirs" into main (it commits: run it on a copy).
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "sqlite_api.h"

namespace {

constexpr int kOpenReadWrite = 0x00000002 | 0x00000004;  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
constexpr int kRow = 100;

const char* const kCreate =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);"
    "BEGIN;"
    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000000) "
    "INSERT INTO t SELECT i, printf('value %d', i), (i * 7919) % 1000003 FROM k;"
    "CREATE INDEX t_n ON t(n);"
    "COMMIT;";

const char* const kLoad =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);"
    "BEGIN;"
    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000000) "
    "INSERT INTO t SELECT i, printf('value %d', i), (i * 7919) % 1000003 FROM k;"
    "COMMIT;";

const char* const kIndex = "CREATE INDEX t_n ON t(n)";

const char* const kScan = "SELECT count(*), sum(length(v)) FROM t";

const char* const kDiverged =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);"
    "BEGIN;"
    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000000) "
    "INSERT INTO t SELECT i, printf('value %d %0100d', i, i), (i * 7919) % 1000003 FROM k;"
    "COMMIT;"
    "SELECT vask_commit('-Am', 'base');"
    "SELECT vask_branch('theirs');"
    "UPDATE t SET v = v || ' ours' WHERE id % 10000 = 7;"
    "SELECT vask_commit('-am', 'ours');"
    "SELECT vask_checkout('theirs');"
    "UPDATE t SET v = v || ' theirs' WHERE id % 10000 = 5003;"
    "SELECT vask_commit('-am', 'theirs');"
    "SELECT vask_checkout('main');";

// 100 rows by key and 100 ranges of 20 rows, spread over the table.
const char* const kProbes =
    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 100) "
    "SELECT sum((SELECT length(v) FROM t WHERE id = (i * 104729) % 1000000 + 1)), "
    "sum((SELECT sum(length(v)) FROM t WHERE id BETWEEN (i * 15485863) % 999980 + 1 "
    "AND (i * 15485863) % 999980 + 20)) FROM k";

// 300,000 lookups by key and 300,000 short probes of the index on n, in one statement.
const char* const kLookups =
    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 300000) "
    "SELECT sum((SELECT length(v) FROM t WHERE id = (i * 104729) % 1000000 + 1)), "
    "sum((SELECT count(*) FROM t WHERE n BETWEEN (i * 15485863) % 1000003 AND (i * 15485863) % 1000003 + 3)) "
    "FROM k";

// Runs the statement to its end; the first row's columns are written into *first.
bool run(const SqliteApi& api, SqlDb* db, const char* sql, std::string* first) {
  SqlStmt* stmt = nullptr;
  if (api.prepare(db, sql, -1, &stmt, nullptr) != 0) return false;
  int rc;
  bool firstRow = true;
  while ((rc = api.step(stmt)) == kRow) {
    for (int c = 0; firstRow && first != nullptr && c < api.column_count(stmt); ++c) {
      const unsigned char* text = api.column_text(stmt, c);
      *first += (c > 0 ? " " : "") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "null");
    }
    firstRow = false;
  }
  api.finalize(stmt);
  return rc == 101;  // SQLITE_DONE
}

bool workload(const SqliteApi& api, SqlDb* db, std::string_view name, std::string* result) {
  if (name == "create") return api.exec(db, kCreate) == 0;
  if (name == "load") return api.exec(db, kLoad) == 0;
  if (name == "index") return api.exec(db, kIndex) == 0;
  if (name == "diverged") return api.exec(db, kDiverged) == 0;
  if (name == "scan") return run(api, db, kScan, result);
  if (name == "probes") return run(api, db, kProbes, result);
  if (name == "merge") return run(api, db, "SELECT vask_merge('theirs')", result);
  if (name == "open") return run(api, db, "SELECT 1", result);
  if (name == "count") return run(api, db, "SELECT count(*) FROM t", result);
  if (name == "lookups") return run(api, db, kLookups, result);
  if (name == "scans" || name == "cached_scans") {
    if (name == "cached_scans" && api.exec(db, "PRAGMA cache_size=-262144") != 0) return false;
    for (int i = 0; i < 6; ++i) {
      result->clear();
      if (!run(api, db, kScan, result)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <vaskmere|stock> <create|load|index|open|scans|lookups|cached_scans|count|diverged|scan|probes|merge> <path>\n", argv[0]);
    return 2;
  }
  const std::string_view library = argv[1];
  if (library != "vaskmere" && library != "stock") {
    std::fprintf(stderr, "%s: unknown library %s\n", argv[0], argv[1]);
    return 2;
  }
  const SqliteApi& api = library == "stock" ? stockSqliteApi() : engineSqliteApi();
  const auto start = std::chrono::steady_clock::now();
  SqlDb* db = nullptr;
  if (api.open(argv[3], &db, kOpenReadWrite, nullptr) != 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[3], db != nullptr ? api.errmsg(db) : "out of memory");
    return 1;
  }
  std::string result;
  const bool ok = workload(api, db, argv[2], &result);
  if (!ok) std::fprintf(stderr, "%s failed: %s\n", argv[2], api.errmsg(db));
  api.close(db);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (ok && !result.empty()) std::printf("%s\n", result.c_str());
  std::printf("%lld\n", static_cast<long long>(micros.count()));
  return ok ? 0 : 1;
}

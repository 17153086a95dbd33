// Version control on versioned files: opening a library with a long history against one with a single
// commit, reading the newest commits of that history, committing a one-row change of a large table
// against the reference library's one-row transaction, the status of one change among many tables,
// the status of many new tables checked against ignore rules, the database hash and a hard reset
// against libraries whose tables hold a thousand times more rows, deleting a branch against a walk
// of the whole history, a branch switch with one edit against a table a thousand times smaller, and
// restoring a table against the reference library rebuilding it. The libraries are built once per
// process,
// on first use, on the disk of TMPDIR; their commits are made through the commit API (a row change, its
// commit object and the branch move, each commit durable on its own), as committing by SQL makes them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "alternating_batches.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "disk_dir.h"
#include "sqlite3.h"
#include "sqlite_workloads.h"
#include "vc/branch_advance.h"
#include "vc/historical_tables.h"
#include "versioned_library.h"

namespace {

constexpr int64_t kDeepHistory = 10000;

using bench::checkOrDie;
using bench::commitTables;
using bench::drain;
using bench::execOrDie;
using bench::HistoryLibrary;
using bench::openOrDie;
using bench::versionedOrDie;

const HistoryLibrary& deepHistory(bool checkpointed) {
  static const HistoryLibrary plain(kDeepHistory, false);
  static const HistoryLibrary withCheckpoint(kDeepHistory, true);
  return checkpointed ? withCheckpoint : plain;
}

const HistoryLibrary& singleCommit(bool checkpointed) {
  static const HistoryLibrary plain(1, false);
  static const HistoryLibrary withCheckpoint(1, true);
  return checkpointed ? withCheckpoint : plain;
}

// What opening a library costs an application: open, read one row, close.
void openAndRead(const std::string& path) {
  sqlite3* db = openOrDie(path);
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = 1", -1, &stmt, nullptr), "prepare");
  if (drain(stmt) != 1) std::abort();
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// The time is the open of the library with kDeepHistory commits; "ratio" is against the open of
// the library with one commit, in alternating batches. Argument 0: as the commits left them (the
// open replays the whole log); 1: both libraries checkpointed.
void BM_OpenDeepHistory(benchmark::State& state) {
  const bool checkpointed = state.range(0) != 0;
  state.SetLabel(checkpointed ? "checkpointed" : "log replayed");
  const std::string deep = deepHistory(checkpointed).path();
  const std::string single = singleCommit(checkpointed).path();
  bench::alternateBatches(state, [&] { openAndRead(deep); }, [&] { openAndRead(single); });
}
BENCHMARK(BM_OpenDeepHistory)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The newest 200 commits of kDeepHistory, on one open connection. Argument as for the open: 1 reads
// the commits through the checkpoint's paged index.
void BM_LogNewest200(benchmark::State& state) {
  const bool checkpointed = state.range(0) != 0;
  state.SetLabel(checkpointed ? "checkpointed" : "log replayed");
  sqlite3* db = openOrDie(deepHistory(checkpointed).path());
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "SELECT commit_hash, committer, date, message FROM vask_log LIMIT 200", -1,
                                &stmt, nullptr),
             "prepare");
  for (auto _ : state) {
    if (drain(stmt) != 200) std::abort();
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_LogNewest200)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The walk that registers per-table history modules for every table of every reachable commit, on
// one open connection to the deep library (argument as for the open). No such module is registered
// at open yet; this is what the walk would add to an open that ran it.
void BM_HistoricalTablesWalk(benchmark::State& state) {
  static const sqlite3_module kNoModule{};
  const VaskmerePerTableModule modules[] = {{"bench_at_", &kNoModule}};
  const bool checkpointed = state.range(0) != 0;
  state.SetLabel(checkpointed ? "checkpointed" : "log replayed");
  sqlite3* db = openOrDie(deepHistory(checkpointed).path());
  for (auto _ : state) checkOrDie(vaskmereRegisterHistoricalTables(db, modules, 1, nullptr, 0), "historical tables");
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * (kDeepHistory + 1));
}
BENCHMARK(BM_HistoricalTablesWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr const char* kCreateTable = "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)";
constexpr const char* kChangeRow = "UPDATE t SET v = 'changed ' || ?1 WHERE id = ?1";

// The next key of a walk that lands all over 0 .. rows - 1.
int64_t nextKey(int64_t key, int64_t rows) { return (key * 7919 + 13) % rows; }

// Our side: t of `rows` rows, committed; each change updates one row and commits it with
// vask_commit('-a'), both durable at synchronous=FULL.
class OneRowCommits {
 public:
  explicit OneRowCommits(int64_t rows) : dir_("bench-vc-commit-" + std::to_string(rows) + "-"), rows_(rows) {
    db_ = openOrDie(path());
    ProllyBtree* p = versionedOrDie(db_);
    execOrDie(db_, kCreateTable);
    // The rows bench::Database::insertRows gives the reference.
    execOrDie(db_, ("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(rows - 1) + ") INSERT INTO t SELECT i, 'some payload text of moderate length' FROM n")
                       .c_str());
    commitTables(db_, p->session.head, "load", 1700000000);
    execOrDie(db_, "PRAGMA synchronous=FULL");
    checkOrDie(sqlite3_prepare_v2(db_, kChangeRow, -1, &change_, nullptr), "prepare");
    if (sqlite3_prepare_v2(db_, "SELECT vask_commit('-a', '-m', 'one row')", -1, &commit_, nullptr) != SQLITE_OK) {
      missing_ = sqlite3_errmsg(db_);
    }
  }
  ~OneRowCommits() {
    sqlite3_finalize(commit_);
    sqlite3_finalize(change_);
    sqlite3_close(db_);
  }
  OneRowCommits(const OneRowCommits&) = delete;
  OneRowCommits& operator=(const OneRowCommits&) = delete;

  // Why the commit cannot run here; empty when it can.
  const std::string& missing() const { return missing_; }
  std::string path() const { return dir_.file("library.db"); }

  void run(int64_t commits) {
    for (int64_t i = 0; i < commits; ++i) {
      key_ = nextKey(key_, rows_);
      sqlite3_bind_int64(change_, 1, key_);
      drain(change_);
      drain(commit_);
    }
  }

 private:
  DiskDir dir_;
  int64_t rows_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* change_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  std::string missing_;
  int64_t key_ = 0;
};

// The reference's side: the same table and the same one-row update as a durable transaction at
// synchronous=FULL in its default rollback journal.
class OneRowTransactions {
 public:
  explicit OneRowTransactions(int64_t rows) : database_(stockSqliteApi(), "vc-commit"), rows_(rows) {
    database_.exec(kCreateTable);
    database_.insertRows(0, rows);
    database_.exec("PRAGMA synchronous=FULL");
    database_.api.prepare(database_.db, kChangeRow, -1, &stmt_, nullptr);
  }
  ~OneRowTransactions() { database_.api.finalize(stmt_); }
  OneRowTransactions(const OneRowTransactions&) = delete;
  OneRowTransactions& operator=(const OneRowTransactions&) = delete;

  void run(int64_t transactions) {
    for (int64_t i = 0; i < transactions; ++i) {
      key_ = nextKey(key_, rows_);
      database_.api.bind_int64(stmt_, 1, key_);
      bench::runQuery(database_.api, stmt_);
    }
  }

 private:
  bench::Database database_;
  int64_t rows_;
  SqlStmt* stmt_ = nullptr;
  int64_t key_ = 0;
};

// Argument: rows of t. The time is ours (the row change and its commit); "ratio" is against the
// reference's one-row transaction; "file_bytes" is how much our file grows per commit.
void BM_CommitOneRowChange(benchmark::State& state) {
  constexpr int64_t kBatch = 10;
  OneRowCommits ours(state.range(0));
  if (!ours.missing().empty()) {
    state.SkipWithError(ours.missing().c_str());
    return;
  }
  OneRowTransactions reference(state.range(0));
  const auto sizeBefore = std::filesystem::file_size(ours.path());
  bench::alternateBatches(state, [&] { ours.run(kBatch); }, [&] { reference.run(kBatch); });
  const auto growth = static_cast<double>(std::filesystem::file_size(ours.path()) - sizeBefore);
  state.counters["file_bytes"] = growth / static_cast<double>(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CommitOneRowChange)->Arg(10000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// `tables` committed tables of 10 rows each, one row of the first changed since the commit.
// A library on disk built by a set-up step, and a status query prepared on it.
class StatusLibrary {
 public:
  StatusLibrary(const std::string& name, const std::function<void(sqlite3*)>& build) : dir_(name) {
    db_ = openOrDie(dir_.file("library.db"));
    build(db_);
    if (sqlite3_prepare_v2(db_, "SELECT table_name, staged, status FROM vask_status", -1, &status_, nullptr) !=
        SQLITE_OK) {
      missing_ = sqlite3_errmsg(db_);
    }
  }
  ~StatusLibrary() {
    sqlite3_finalize(status_);
    sqlite3_close(db_);
  }
  StatusLibrary(const StatusLibrary&) = delete;
  StatusLibrary& operator=(const StatusLibrary&) = delete;

  const std::string& missing() const { return missing_; }
  int64_t statusRows() { return drain(status_); }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* status_ = nullptr;
  std::string missing_;
};

// Creates t0 ... t<count - 1>, each with ten rows when `rows`, in one transaction.
void createTables(sqlite3* db, int64_t count, bool rows) {
  execOrDie(db, "BEGIN");
  for (int64_t i = 0; i < count; ++i) {
    const std::string table = "t" + std::to_string(i);
    execOrDie(db, ("CREATE TABLE " + table + "(id INTEGER PRIMARY KEY, v TEXT)").c_str());
    if (!rows) continue;
    execOrDie(db, ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) INSERT INTO " +
                   table + " SELECT i, 'row ' || i FROM n")
                      .c_str());
  }
  execOrDie(db, "COMMIT");
}

// Reads the status until the benchmark ends; every read must give `rows` rows.
void readStatus(benchmark::State& state, StatusLibrary& library, int64_t rows) {
  if (!library.missing().empty()) {
    state.SkipWithError(library.missing().c_str());
    return;
  }
  for (auto _ : state) {
    if (library.statusRows() != rows) std::abort();
  }
}

// Argument: committed tables; the status has one row (t0 modified).
void BM_StatusOfOneChange(benchmark::State& state) {
  StatusLibrary library("bench-vc-status-" + std::to_string(state.range(0)) + "-", [&](sqlite3* db) {
    ProllyBtree* p = versionedOrDie(db);
    createTables(db, state.range(0), true);
    commitTables(db, p->session.head, "tables", 1700000000);
    execOrDie(db, "UPDATE t0 SET v = 'changed' WHERE id = 1");
  });
  readStatus(state, library, 1);
}
BENCHMARK(BM_StatusOfOneChange)->Arg(2)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Argument: new tables, none committed, beside a rule table whose rules match none of them; the
// status lists each (and the rule table), so each is checked against the ignore rules.
void BM_StatusOfNewTablesUnderIgnoreRules(benchmark::State& state) {
  StatusLibrary library("bench-vc-ignore-" + std::to_string(state.range(0)) + "-", [&](sqlite3* db) {
    execOrDie(db,
              "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern));"
              "INSERT INTO vask_ignore VALUES('scratch_*', 1), ('scratch_keep', 0), ('tmp?', 1)");
    createTables(db, state.range(0), false);
  });
  readStatus(state, library, state.range(0) + 1);
}
BENCHMARK(BM_StatusOfNewTablesUnderIgnoreRules)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The single value of the query; aborts unless it gives exactly one row and no error.
std::string valueOrDie(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), "prepare");
  std::string value;
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  if (sqlite3_step(stmt) != SQLITE_DONE || value.rfind("error", 0) == 0) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    std::abort();
  }
  sqlite3_finalize(stmt);
  return value;
}

// Fills `table` with rows 0 .. rows - 1 in one statement.
void fillTable(sqlite3* db, const std::string& table, int64_t rows) {
  execOrDie(db, ("CREATE TABLE " + table + "(id INTEGER PRIMARY KEY, v TEXT)").c_str());
  execOrDie(db, ("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows - 1) +
                 ") INSERT INTO " + table + " SELECT i, 'some payload text of moderate length' FROM n")
                    .c_str());
}

// A committed library of `tables` tables of ten rows and a table `big` of `bigRows` rows, on one
// open connection.
class HashLibrary {
 public:
  HashLibrary(int64_t tables, int64_t bigRows)
      : dir_("bench-vc-hash-" + std::to_string(tables) + "-" + std::to_string(bigRows) + "-") {
    db_ = openOrDie(dir_.file("library.db"));
    ProllyBtree* p = versionedOrDie(db_);
    execOrDie(db_, "PRAGMA synchronous=OFF");
    createTables(db_, tables, true);
    fillTable(db_, "big", bigRows);
    commitTables(db_, p->session.head, "tables", 1700000000);
  }
  ~HashLibrary() { sqlite3_close(db_); }
  HashLibrary(const HashLibrary&) = delete;
  HashLibrary& operator=(const HashLibrary&) = delete;

  void hashDb() { (void)valueOrDie(db_, "SELECT vask_hashof_db()"); }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
};

// Argument: small tables beside `big`. The time is vask_hashof_db() with `big` of a million rows;
// "ratio" is against the same library with `big` of a thousand rows: the hash reads the catalog and
// the schema, never the rows.
void BM_HashofDb(benchmark::State& state) {
  HashLibrary million(state.range(0), 1000000);
  HashLibrary thousand(state.range(0), 1000);
  bench::alternateBatches(state, [&] { million.hashDb(); }, [&] { thousand.hashDb(); });
}
BENCHMARK(BM_HashofDb)->Arg(100)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

// t of `rows` rows committed twice (the second commit changes one row), on one open connection. A
// round is a hard reset to the first commit and one back to the second, through SQL.
class ResetLibrary {
 public:
  explicit ResetLibrary(int64_t rows) : dir_("bench-vc-reset-" + std::to_string(rows) + "-") {
    db_ = openOrDie(dir_.file("library.db"));
    execOrDie(db_, "PRAGMA synchronous=OFF");
    fillTable(db_, "t", rows);
    execOrDie(db_, "SELECT vask_commit('-Am', 'load')");
    execOrDie(db_, "UPDATE t SET v = 'changed' WHERE id = 0");
    second_ = valueOrDie(db_, "SELECT vask_commit('-Am', 'change')");
  }
  ~ResetLibrary() { sqlite3_close(db_); }
  ResetLibrary(const ResetLibrary&) = delete;
  ResetLibrary& operator=(const ResetLibrary&) = delete;

  void round() {
    if (valueOrDie(db_, "SELECT vask_reset('--hard', 'HEAD~1')") != "0") std::abort();
    if (valueOrDie(db_, "SELECT vask_reset('--hard', '" + second_ + "')") != "0") std::abort();
  }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
  std::string second_;
};

// The time is a round of two hard resets on t of a million rows; "ratio" is against the same
// round on t of a thousand rows: a reset installs catalogs, it copies no rows.
void BM_HardResetOneCommitBack(benchmark::State& state) {
  ResetLibrary million(1000000);
  ResetLibrary thousand(1000);
  bench::alternateBatches(state, [&] { million.round(); }, [&] { thousand.round(); });
}
BENCHMARK(BM_HardResetOneCommitBack)->UseManualTime()->Unit(benchmark::kMillisecond);

const HistoryLibrary& shortHistory() {
  static const HistoryLibrary library(100, true);
  return library;
}

// Argument: commits of the history (100, or kDeepHistory checkpointed). The time is deleting a
// branch at the oldest commit, whose merge test walks the whole history, and creating it again;
// "ratio" is against reading every commit of vask_log.
void BM_BranchDeleteAgainstLogWalk(benchmark::State& state) {
  const std::string path = state.range(0) == kDeepHistory ? deepHistory(true).path() : shortHistory().path();
  sqlite3* db = openOrDie(path);
  execOrDie(db, "PRAGMA synchronous=OFF");
  const std::string oldest = valueOrDie(db, "SELECT commit_hash FROM vask_log LIMIT 1 OFFSET " +
                                                 std::to_string(state.range(0)));
  const std::string create = "SELECT vask_branch('old', '" + oldest + "')";
  valueOrDie(db, create);
  sqlite3_stmt* log = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, "SELECT commit_hash FROM vask_log", -1, &log, nullptr), "prepare");
  bench::alternateBatches(
      state,
      [&] {
        valueOrDie(db, "SELECT vask_branch('-d', 'old')");
        valueOrDie(db, create);
      },
      [&] {
        if (drain(log) != state.range(0) + 1) std::abort();
      });
  sqlite3_finalize(log);
  valueOrDie(db, "SELECT vask_branch('-d', 'old')");
  sqlite3_close(db);
}
BENCHMARK(BM_BranchDeleteAgainstLogWalk)->Arg(100)->Arg(kDeepHistory)->UseManualTime()->Unit(benchmark::kMillisecond);

// t of `rows` rows committed on main, with a branch f at the same commit, on one open connection.
class SwitchLibrary {
 public:
  // With `synced`, the switches sync as a user's do; the table is built without.
  explicit SwitchLibrary(int64_t rows, bool synced = false)
      : dir_("bench-vc-switch-" + std::to_string(rows) + "-") {
    db_ = openOrDie(dir_.file("library.db"));
    execOrDie(db_, "PRAGMA synchronous=OFF");
    fillTable(db_, "t", rows);
    execOrDie(db_, "SELECT vask_commit('-Am', 'load'); SELECT vask_branch('f');");
    if (synced) execOrDie(db_, "PRAGMA synchronous=FULL");
  }
  ~SwitchLibrary() { sqlite3_close(db_); }
  SwitchLibrary(const SwitchLibrary&) = delete;
  SwitchLibrary& operator=(const SwitchLibrary&) = delete;

  // One uncommitted edit on main, to f and back, where the edit is found again.
  void switchRound() {
    execOrDie(db_, ("UPDATE t SET v = 'edit " + std::to_string(++edits_) + "' WHERE id = 0").c_str());
    if (valueOrDie(db_, "SELECT vask_checkout('f')") != "0") std::abort();
    if (valueOrDie(db_, "SELECT vask_checkout('main')") != "0") std::abort();
  }

  // One edit of t undone by restoring t from the head.
  void restoreRound() {
    execOrDie(db_, "UPDATE t SET v = 'edit' WHERE id = 0");
    if (valueOrDie(db_, "SELECT vask_checkout('t')") != "0") std::abort();
  }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
  int64_t edits_ = 0;
};

// The time is a round trip of branch switches with one uncommitted edit on t of a million rows;
// "ratio" is against the same round on t of a thousand rows: a switch installs catalogs. Argument 1:
// the switches sync, as with the default settings.
void BM_SwitchWithOneEdit(benchmark::State& state) {
  const bool synced = state.range(0) != 0;
  SwitchLibrary million(1000000, synced);
  SwitchLibrary thousand(1000, synced);
  bench::alternateBatches(state, [&] { million.switchRound(); }, [&] { thousand.switchRound(); });
}
BENCHMARK(BM_SwitchWithOneEdit)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The time is restoring t of a million rows after a one-row edit; "ratio" is against the reference
// library rebuilding a table of as many rows from t (CREATE TABLE ... AS SELECT).
void BM_RestoreTableAgainstRebuild(benchmark::State& state) {
  SwitchLibrary ours(1000000);
  bench::Database reference(stockSqliteApi(), "vc-restore");
  reference.exec(kCreateTable);
  reference.insertRows(0, 1000000);
  reference.exec("PRAGMA synchronous=OFF");
  bench::alternateBatches(
      state, [&] { ours.restoreRound(); },
      [&] { reference.exec("DROP TABLE IF EXISTS copy; CREATE TABLE copy AS SELECT * FROM t"); });
}
BENCHMARK(BM_RestoreTableAgainstRebuild)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

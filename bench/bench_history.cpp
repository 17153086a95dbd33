// The history tables on versioned files: one row's history over 10,000 commits (a seek per commit
// against the full stream), the diff of two commits of a table of a million rows against a scan of
// the table, a table as of a revision against the live table, full scans and point reads; the
// commit diff's first rows over long and short histories, diff statistics, summaries and the patch
// against a scan, blame over a thousand commits, and the workspace of a large table against a
// small one. The libraries are built once per process, on first use, on the disk of TMPDIR.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "alternating_batches.h"
#include "objects/hash_text.h"
#include "versioned_library.h"

namespace {

using bench::checkOrDie;
using bench::drain;
using bench::execOrDie;
using bench::openOrDie;

constexpr int64_t kCommits = 10000;
constexpr int64_t kLargeTable = 1000000;

const bench::HistoryLibrary& oneRowHistory(int64_t rows) {
  static const bench::HistoryLibrary small(kCommits, true, 1000);
  static const bench::HistoryLibrary large(kCommits, true, 100000);
  return rows <= 1000 ? small : large;
}

// t of 1e3 rows under 100 commits.
const bench::HistoryLibrary& shortHistory() {
  static const bench::HistoryLibrary library(100, true, 1000);
  return library;
}

sqlite3_stmt* prepareOrDie(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  checkOrDie(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), sql.c_str());
  return stmt;
}

// Reads the history of one row: one row per commit.
int64_t historyOf(sqlite3_stmt* stmt, int64_t id) {
  sqlite3_bind_int64(stmt, 1, id);
  return drain(stmt);
}

// `WHERE id = ?` on t of 1e3 or 1e5 rows: one seek per commit. Compare the time of the two
// arguments for the table size; the counter "rows" is the history's length.
void BM_HistoryOfOneRow(benchmark::State& state) {
  sqlite3* db = openOrDie(oneRowHistory(state.range(0)).path());
  sqlite3_stmt* seek = prepareOrDie(db, "SELECT v, commit_hash FROM vask_history_t WHERE id = ?");
  int64_t rows = 0;
  for (auto _ : state) rows = historyOf(seek, 7);
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_finalize(seek);
  sqlite3_close(db);
}
BENCHMARK(BM_HistoryOfOneRow)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// On 1e3 rows: the seek against `+id = ?`, which the table cannot use, so the whole history streams
// (the ratio is seek / stream). Argument 1: the note database's former form instead of the stream,
// `lower(id) = lower(?)` joined with vask_log for the message, also a full stream, and for each of
// its rows a vask_log lookup by hash that walks the log from the head to that commit: quadratic in
// the history's length, so it runs on 100 commits instead of 10,000 (which take hours).
void BM_HistoryOfOneRowAgainstStream(benchmark::State& state) {
  const bool noteForm = state.range(0) != 0;
  sqlite3* db = openOrDie(noteForm ? shortHistory().path() : oneRowHistory(1000).path());
  sqlite3_stmt* seek = prepareOrDie(db, "SELECT v, commit_hash FROM vask_history_t WHERE id = ?");
  state.SetLabel(noteForm ? "note database's former form, 100 commits" : "+id");
  sqlite3_stmt* stream = prepareOrDie(
      db, noteForm ? "SELECT h.v, l.message FROM vask_history_t h JOIN vask_log l ON l.commit_hash = h.commit_hash "
                     "WHERE lower(h.id) = lower(?)"
                   : "SELECT v, commit_hash FROM vask_history_t WHERE +id = ?");
  bench::alternateBatches(state, [&] { historyOf(seek, 7); }, [&] { historyOf(stream, 7); });
  sqlite3_finalize(seek);
  sqlite3_finalize(stream);
  sqlite3_close(db);
}
BENCHMARK(BM_HistoryOfOneRowAgainstStream)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// t with a million rows committed as C1, then k rows changed (spread over the keys) and committed
// as C2.
class TwoCommits {
 public:
  explicit TwoCommits(int64_t changed) : dir_("bench-history-two-commits-" + std::to_string(changed) + "-") {
    db_ = openOrDie(dir_.file("library.db"));
    ProllyBtree* p = bench::versionedOrDie(db_);
    execOrDie(db_, "PRAGMA synchronous=OFF");
    execOrDie(db_, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    execOrDie(db_, ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(kLargeTable) + ") INSERT INTO t SELECT i, 'row ' || i FROM n")
                       .c_str());
    const ProllyHash c1 = bench::commitTables(db_, p->session.head, "C1", 1700000000);
    execOrDie(db_, ("UPDATE t SET v = 'changed' WHERE id % " + std::to_string(kLargeTable / changed) + " = 0").c_str());
    const ProllyHash c2 = bench::commitTables(db_, c1, "C2", 1700000001);
    vaskmereHashToHex(c1, c1_);
    vaskmereHashToHex(c2, c2_);
  }
  ~TwoCommits() { sqlite3_close(db_); }
  sqlite3* db() const { return db_; }
  std::string path() const { return dir_.file("library.db"); }
  const char* c1() const { return c1_; }
  const char* c2() const { return c2_; }

 private:
  DiskDir dir_;
  sqlite3* db_ = nullptr;
  char c1_[kHashTextLength + 1] = {};
  char c2_[kHashTextLength + 1] = {};
};

TwoCommits& twoCommits(int64_t changed) {
  static TwoCommits one(1);
  static TwoCommits hundred(100);
  static TwoCommits tenThousand(10000);
  return changed == 1 ? one : changed == 100 ? hundred : tenThousand;
}

// `from_commit = C1 AND to_commit = C2` with k changed rows, against a full scan of t (ratio).
void BM_DiffTwoCommits(benchmark::State& state) {
  TwoCommits& library = twoCommits(state.range(0));
  sqlite3_stmt* diff =
      prepareOrDie(library.db(), "SELECT to_v, from_v FROM vask_diff_t WHERE from_commit = ? AND to_commit = ?");
  sqlite3_bind_text(diff, 1, library.c1(), -1, SQLITE_STATIC);
  sqlite3_bind_text(diff, 2, library.c2(), -1, SQLITE_STATIC);
  sqlite3_stmt* scan = prepareOrDie(library.db(), "SELECT sum(length(v)) FROM t");
  int64_t rows = 0;
  bench::alternateBatches(state, [&] { rows = drain(diff); }, [&] { drain(scan); });
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_finalize(diff);
  sqlite3_finalize(scan);
}
BENCHMARK(BM_DiffTwoCommits)->Arg(1)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// vask_at_t with the revision as a hash against the live t, a million rows. Argument 0: full scans
// (ratio within 1.5); 1: 1,000 point reads (ratio within 3); 2: the same point reads on t of 1e3
// rows with 10,000 commits of history, for the fixed cost.
void BM_AsOfRead(benchmark::State& state) {
  const int64_t mode = state.range(0);
  sqlite3* db = mode == 2 ? openOrDie(oneRowHistory(1000).path()) : twoCommits(1).db();
  std::string head = mode == 2 ? "" : twoCommits(1).c2();
  if (mode == 2) {
    sqlite3_stmt* find = prepareOrDie(db, "SELECT commit_hash FROM vask_log LIMIT 1");
    if (sqlite3_step(find) == SQLITE_ROW) head = reinterpret_cast<const char*>(sqlite3_column_text(find, 0));
    sqlite3_finalize(find);
  }
  const int64_t rows = mode == 2 ? 1000 : kLargeTable;
  sqlite3_stmt* asOf = prepareOrDie(db, mode == 0 ? "SELECT sum(length(v)) FROM vask_at_t(?1)"
                                                  : "SELECT v FROM vask_at_t(?1) WHERE id = ?2");
  sqlite3_stmt* live =
      prepareOrDie(db, mode == 0 ? "SELECT sum(length(v)) FROM t WHERE ?1 IS NOT NULL" : "SELECT v FROM t WHERE id = ?2");
  sqlite3_bind_text(asOf, 1, head.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(live, 1, head.c_str(), -1, SQLITE_TRANSIENT);
  state.SetLabel(mode == 0 ? "full scan" : mode == 1 ? "point reads, 1e6 rows" : "point reads, 1e3 rows, deep history");
  auto run = [&](sqlite3_stmt* stmt) {
    if (mode == 0) {
      drain(stmt);
      return;
    }
    for (int64_t i = 0; i < 1000; ++i) {
      sqlite3_bind_int64(stmt, 2, (i * 7919) % rows + 1);
      if (drain(stmt) != 1) std::abort();
    }
  };
  bench::alternateBatches(state, [&] { run(asOf); }, [&] { run(live); });
  sqlite3_finalize(asOf);
  sqlite3_finalize(live);
  if (mode == 2) sqlite3_close(db);
}
BENCHMARK(BM_AsOfRead)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// `vask_diff LIMIT 10` over 10,000 commits against the same over 100 (ratio near 1: the walk stops).
void BM_CommitDiffFirstRows(benchmark::State& state) {
  sqlite3* longDb = openOrDie(oneRowHistory(1000).path());
  sqlite3* shortDb = openOrDie(shortHistory().path());
  const char* sql = "SELECT * FROM vask_diff LIMIT 10";
  sqlite3_stmt* longScan = prepareOrDie(longDb, sql);
  sqlite3_stmt* shortScan = prepareOrDie(shortDb, sql);
  bench::alternateBatches(state, [&] { drain(longScan); }, [&] { drain(shortScan); });
  sqlite3_finalize(longScan);
  sqlite3_finalize(shortScan);
  sqlite3_close(longDb);
  sqlite3_close(shortDb);
}
BENCHMARK(BM_CommitDiffFirstRows)->UseManualTime()->Unit(benchmark::kMillisecond);

// vask_diff_stat (argument 0) or vask_diff_summary (1) between C1 and C2 of the million-row t with
// 100 changed rows, against a full scan of t (ratio under 0.02); 2 and 3: the same tables between
// C2 and itself (a constant, whatever the table's size).
void BM_DiffStatistics(benchmark::State& state) {
  TwoCommits& library = twoCommits(100);
  const int64_t mode = state.range(0);
  const char* table = mode % 2 == 0 ? "vask_diff_stat" : "vask_diff_summary";
  state.SetLabel(std::string(table) + (mode < 2 ? ", 100 changed rows" : ", equal revisions"));
  sqlite3_stmt* stat = prepareOrDie(library.db(), std::string("SELECT * FROM ") + table + "(?, ?)");
  sqlite3_bind_text(stat, 1, mode < 2 ? library.c1() : library.c2(), -1, SQLITE_STATIC);
  sqlite3_bind_text(stat, 2, library.c2(), -1, SQLITE_STATIC);
  sqlite3_stmt* scan = prepareOrDie(library.db(), "SELECT sum(length(v)) FROM t");
  bench::alternateBatches(state, [&] { drain(stat); }, [&] { drain(scan); });
  sqlite3_finalize(stat);
  sqlite3_finalize(scan);
}
BENCHMARK(BM_DiffStatistics)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
// The summary compares the two catalogs' entries and reads no row when the schemas are equal, and
// equal revisions take microseconds too, against the scan's tenth of a second: left to choose its
// own count, the benchmark would run hundreds of thousands of batches, each with its scan. A fixed
// count of batches keeps the run short.
BENCHMARK(BM_DiffStatistics)->Arg(1)->Arg(2)->Arg(3)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// vask_patch between C1 and C2 of the million-row t with 100 changed rows, against a full scan of t
// (ratio under 0.02: the statements follow the changed rows); 1: between C2 and itself, one
// comparison of the two catalogs whatever the table's size.
void BM_Patch(benchmark::State& state) {
  TwoCommits& library = twoCommits(100);
  const bool equal = state.range(0) != 0;
  state.SetLabel(equal ? "equal revisions" : "100 changed rows");
  sqlite3_stmt* patch = prepareOrDie(library.db(), "SELECT statement FROM vask_patch(?, ?)");
  sqlite3_bind_text(patch, 1, equal ? library.c2() : library.c1(), -1, SQLITE_STATIC);
  sqlite3_bind_text(patch, 2, library.c2(), -1, SQLITE_STATIC);
  sqlite3_stmt* scan = prepareOrDie(library.db(), "SELECT sum(length(v)) FROM t");
  int64_t rows = 0;
  bench::alternateBatches(state, [&] { rows = drain(patch); }, [&] { drain(scan); });
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_finalize(patch);
  sqlite3_finalize(scan);
}
BENCHMARK(BM_Patch)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Patch)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// t of 1e5 rows with 1,000 commits of one changed row each, and 999 such commits followed by one
// that rewrites every row (libraries of different shapes live in different folders).
const std::string& blameLibrary(bool rewritten) {
  static const bench::HistoryLibrary untouched(1000, true, 100000);
  static const bench::HistoryLibrary recent(999, true, 100000);
  static const std::string untouchedPath = untouched.path();
  static const std::string recentPath = [] {
    sqlite3* db = openOrDie(recent.path());
    ProllyBtree* p = bench::versionedOrDie(db);
    execOrDie(db, "UPDATE t SET v = v || '.'");
    bench::commitTables(db, p->session.head, "every row", 1800000000);
    sqlite3_close(db);
    return recent.path();
  }();
  return rewritten ? recentPath : untouchedPath;
}

// vask_blame_t on 1e5 rows and 1,000 commits against a full scan of t. Argument 0: every row last
// changed by the head commit (one commit read); 1: most rows untouched since the first commit (the
// whole first-parent line walked, each commit's small diff read).
void BM_Blame(benchmark::State& state) {
  const bool recent = state.range(0) == 0;
  state.SetLabel(recent ? "every row changed by the head" : "most rows from the first commit");
  sqlite3* db = openOrDie(blameLibrary(recent));
  sqlite3_stmt* blame = prepareOrDie(db, "SELECT id, \"commit\" FROM vask_blame_t");
  sqlite3_stmt* scan = prepareOrDie(db, "SELECT id, v FROM t");
  int64_t rows = 0;
  bench::alternateBatches(state, [&] { rows = drain(blame); }, [&] { drain(scan); });
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_finalize(blame);
  sqlite3_finalize(scan);
  sqlite3_close(db);
}
BENCHMARK(BM_Blame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A workspace scan with 10 uncommitted changes: t of a million rows against t of 1,000 (ratio near
// 1). The changes are rolled back afterwards.
void BM_WorkspaceScan(benchmark::State& state) {
  // Connections opened after the commits, so that the head's tables have their workspace tables.
  sqlite3* large = openOrDie(twoCommits(1).path());
  sqlite3* small = openOrDie(oneRowHistory(1000).path());
  const char* change = "BEGIN; UPDATE t SET v = 'uncommitted' WHERE id % 97 = 0 AND id <= 970";
  execOrDie(large, change);
  execOrDie(small, change);
  sqlite3_stmt* largeScan = prepareOrDie(large, "SELECT * FROM vask_workspace_t");
  sqlite3_stmt* smallScan = prepareOrDie(small, "SELECT * FROM vask_workspace_t");
  int64_t rows = 0;
  bench::alternateBatches(state, [&] { rows = drain(largeScan); }, [&] { drain(smallScan); });
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_finalize(largeScan);
  sqlite3_finalize(smallScan);
  execOrDie(large, "ROLLBACK");
  execOrDie(small, "ROLLBACK");
  sqlite3_close(large);
  sqlite3_close(small);
}
BENCHMARK(BM_WorkspaceScan)->UseManualTime()->Unit(benchmark::kMillisecond);

// A notes library as the application keeps it (ids as upper-case UUID text, documents of about
// 1 KB), with the version-1 text column the fallback read adds to its copy: 10,000 notes, then
// 1,000 commits that each edit one note, of which 500 empty a note (archived blank at points spread
// over the history) and 500 give another note new text.
class BlankArchivedNotes {
 public:
  static constexpr int kNotes = 10000;
  static constexpr int kEmptied = 500;

  BlankArchivedNotes() : dir_("bench-history-blank-archived-") {
    sqlite3* db = openOrDie(path());
    ProllyBtree* p = bench::versionedOrDie(db);
    execOrDie(db, "PRAGMA synchronous=OFF");
    execOrDie(db,
              "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, updated_at "
              "TEXT NOT NULL, archived_at TEXT, text TEXT)");
    execOrDie(db, ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kNotes) +
                   ") INSERT INTO notes SELECT " + kId + ", '{\"containers\":[{\"runs\":[{\"text\":\"' || "
                   "printf('%.1000c', 'x') || i || '\"}]}],\"version\":1}', '2024-01-01T00:00:00Z', "
                   "'2024-01-01T00:00:00Z', NULL, NULL FROM n")
                      .c_str());
    ProllyHash head = bench::commitTables(db, p->session.head, "Seed", 1700000000);
    sqlite3_stmt* empty = prepareOrDie(
        db, std::string("UPDATE notes SET document = '{\"containers\":[],\"version\":1}' WHERE id = ") + idOf("?1"));
    sqlite3_stmt* edit =
        prepareOrDie(db, std::string("UPDATE notes SET document = '{\"edit\":' || ?1 || '}' WHERE id = ") + idOf("?2"));
    for (int i = 0; i < 2 * kEmptied; ++i) {
      if (i % 2 == 0) {
        sqlite3_bind_int64(empty, 1, emptiedNote(i / 2));
        drain(empty);
      } else {
        sqlite3_bind_int64(edit, 1, i);
        sqlite3_bind_int64(edit, 2, emptiedNote(i / 2) + 1);
        drain(edit);
      }
      head = bench::commitTables(db, head, "Edit " + std::to_string(i), 1700000001 + i);
    }
    sqlite3_finalize(empty);
    sqlite3_finalize(edit);
    execOrDie(db, ("UPDATE notes SET archived_at = '2024-02-01T00:00:00Z' WHERE document = "
                   "'{\"containers\":[],\"version\":1}'"));
    bench::commitTables(db, head, "Archive", 1700010000);
    sqlite3_close(db);
  }
  std::string path() const { return dir_.file("library.db"); }
  // The id text of note n, as SQL over the expression n.
  static std::string idOf(const std::string& n) {
    return "printf('%08X-0000-4000-8000-%012X', " + n + ", " + n + ")";
  }
  static int64_t emptiedNote(int k) { return 1 + static_cast<int64_t>(k) * (kNotes / kEmptied); }

 private:
  static constexpr const char* kId = "printf('%08X-0000-4000-8000-%012X', i, i)";
  DiskDir dir_;
};

// The fallback texts of the 500 notes archived blank, read as the note database reads them (the
// commit order, the first parents, and the notes' changes along the history, all ids in one JSON
// binding), against 500 single-note history reads (`vask_history_notes` at one note's key, one
// seek per commit). The counter "ratio" is the fallback read over the 500 single reads.
void BM_FallbackOfBlankArchivedNotes(benchmark::State& state) {
  static const BlankArchivedNotes library;
  sqlite3* db = openOrDie(library.path());
  std::string ids = "[";
  std::vector<std::string> upper;
  for (int k = 0; k < BlankArchivedNotes::kEmptied; ++k) {
    char id[40];
    const auto n = static_cast<unsigned>(BlankArchivedNotes::emptiedNote(k));
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012X", n, n);
    upper.push_back(id);
    std::string lower = id;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ids += (k > 0 ? ",\"" : "\"") + lower + '"';
  }
  ids += ']';
  sqlite3_stmt* order = prepareOrDie(db, "SELECT commit_hash FROM vask_log");
  sqlite3_stmt* parents =
      prepareOrDie(db, "SELECT commit_hash, parent_hash FROM vask_commit_ancestors WHERE parent_index = 0");
  sqlite3_stmt* changes = prepareOrDie(
      db, "SELECT coalesce(to_id, from_id), to_commit, diff_type, to_document, to_text FROM vask_diff_notes "
          "WHERE lower(coalesce(to_id, from_id)) IN (SELECT value FROM json_each(?))");
  sqlite3_bind_text(changes, 1, ids.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_stmt* single =
      prepareOrDie(db, "SELECT commit_hash, document FROM vask_history_notes WHERE id IN (?1, lower(?1))");
  int64_t changedRows = 0;
  int64_t singleRows = 0;
  bench::alternateBatches(
      state,
      [&] {
        drain(order);
        drain(parents);
        changedRows = drain(changes);
      },
      [&] {
        singleRows = 0;
        for (const std::string& id : upper) {
          sqlite3_bind_text(single, 1, id.c_str(), -1, SQLITE_TRANSIENT);
          singleRows += drain(single);
        }
      });
  state.counters["changed_rows"] = static_cast<double>(changedRows);
  state.counters["single_read_rows"] = static_cast<double>(singleRows);
  for (sqlite3_stmt* stmt : {order, parents, changes, single}) sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_FallbackOfBlankArchivedNotes)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Builds versioned databases for benchmarks, with helpers that print the reason and abort when a
 * step fails. HistoryLibrary fills a table, then alternates between changing one row and calling
 * commitTables(), which stores the connection's tables as a commit and moves the branch to it. The
 * hash each call returns is the parent of the next commit, so the commits form one chain.
 */
#include "versioned_library.h"

#include <cstdio>
#include <cstdlib>

#include "btree/session_commits.h"
#include "vc/branch_advance.h"

namespace bench {

namespace {
constexpr const char* kCheckpointThreshold = "VASKMERE_WAL_CHECKPOINT_THRESHOLD";
}

void execOrDie(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return;
  // sqlite3_exec may fail without setting its message, so the connection's own text is the
  // fallback.
  std::fprintf(stderr, "%s: %s\n", sql, error != nullptr ? error : sqlite3_errmsg(db));
  std::abort();
}

void checkOrDie(int rc, const char* what) {
  if (rc == SQLITE_OK) return;
  std::fprintf(stderr, "%s failed: %d\n", what, rc);
  std::abort();
}

sqlite3* openOrDie(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), sqlite3_errmsg(db));
    std::abort();
  }
  return db;
}

int64_t drain(sqlite3_stmt* stmt) {
  int64_t rows = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ++rows;
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", sqlite3_sql(stmt), sqlite3_errmsg(sqlite3_db_handle(stmt)));
    std::abort();
  }
  sqlite3_reset(stmt);
  return rows;
}

// The order is fixed by the data: the flush yields the catalog hash the commit records, and the
// commit yields the hash the branch moves to.
ProllyHash commitTables(sqlite3* db, const ProllyHash& head, const std::string& message, int64_t time) {
  ProllyHash catalog{};
  checkOrDie(vaskmereFlushCatalogToHash(db, &catalog), "flush");
  VaskmereCommitRequest request{};
  request.firstParent = head;
  request.catalog = catalog;
  request.message = message.c_str();
  request.useGivenTime = true;
  request.time = time;
  ProllyHash next{};
  checkOrDie(vaskmereCreateAndStoreCommit(db, request, &next), "commit");
  checkOrDie(vaskmereCompareAndAdvanceBranch(db, &head, &next, &catalog, &catalog), "branch move");
  return next;
}

ProllyBtree* versionedOrDie(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p != nullptr) return p;
  std::fprintf(stderr, "%s did not open as a versioned database\n", sqlite3_db_filename(db, "main"));
  std::abort();
}

HistoryLibrary::HistoryLibrary(int64_t commits, bool checkpointed, int64_t rows)
    : dir_("bench-vc-history-" + std::to_string(commits) + "-" + std::to_string(rows) +
           (checkpointed ? "-checkpointed-" : "-")) {
  sqlite3* db = openOrDie(path());
  ProllyBtree* p = versionedOrDie(db);
  // Each commit is durable on its own, as when committed by SQL; the fixture only skips the syncs.
  execOrDie(db, "PRAGMA synchronous=OFF");
  execOrDie(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  const std::string count = std::to_string(rows);
  execOrDie(db, ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
                 ") INSERT INTO t SELECT i, 'row ' || i FROM n")
                    .c_str());
  sqlite3_stmt* change = nullptr;
  // Ids run from 1 to rows, and the remainder plus 1 stays in that range: with 100 rows, change 1
  // updates id 2, change 99 id 100 and change 100 id 1.
  const std::string update = "UPDATE t SET v = 'change ' || ?1 WHERE id = ?1 % " + count + " + 1";
  checkOrDie(sqlite3_prepare_v2(db, update.c_str(), -1, &change, nullptr), "prepare");
  ProllyHash head = p->session.head;
  for (int64_t i = 0; i < commits; ++i) {
    // Commit 0 takes the freshly filled table as it is, so 3 commits make 2 updates.
    if (i > 0) {
      sqlite3_bind_int64(change, 1, i);
      drain(change);
    }
    head = commitTables(db, head, "change " + std::to_string(i), 1700000000 + i);
  }
  // sqlite3_close refuses to close a connection that still has statements, and the checkpoint is
  // written by that close.
  sqlite3_finalize(change);
  // Set only around the close, so that the lowered threshold does not carry over to databases the
  // process opens later.
  if (checkpointed) setenv(kCheckpointThreshold, "1", 1);
  sqlite3_close(db);
  unsetenv(kCheckpointThreshold);
}

}  // namespace bench

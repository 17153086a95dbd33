// Versioned libraries for the version-control and history benchmarks: the helpers that stop the
// process on a failure, commits made through the commit API (a row change, its commit object and
// the branch move, each durable on its own, as committing by SQL makes them), and a library whose
// every commit changes one row of t.
#pragma once

#include <cstdint>
#include <string>

#include "btree/prolly_btree.h"
#include "disk_dir.h"
#include "sqlite3.h"

namespace bench {

void execOrDie(sqlite3* db, const char* sql);
void checkOrDie(int rc, const char* what);
sqlite3* openOrDie(const std::string& path);
ProllyBtree* versionedOrDie(sqlite3* db);

// Steps the statement to its end and resets it; the rows it gave.
int64_t drain(sqlite3_stmt* stmt);

// Commits the connection's tables as they are on top of head, as staged and working catalog, and
// moves the branch durably; the new head.
ProllyHash commitTables(sqlite3* db, const ProllyHash& head, const std::string& message, int64_t time);

// A library of t(id INTEGER PRIMARY KEY, v TEXT) with `rows` rows and, after the seed commit,
// `commits` commits of which each changes one row of t (the first creates the table). Checkpointed:
// its close writes a checkpoint of the chunk index, so that an open replays nothing (a library is
// checkpointed after every 64 MiB of log; the log of 10,000 such commits is about 45 MB).
class HistoryLibrary {
 public:
  HistoryLibrary(int64_t commits, bool checkpointed, int64_t rows = 100);
  std::string path() const { return dir_.file("library.db"); }

 private:
  DiskDir dir_;
};

}  // namespace bench

// One connection on a database file for tests of the SQL surface, as an object: a versioned file
// (versioned opening is switched on while it opens) or an ordinary SQL file through the engine, with
// the query helpers of VersionedFiles and commits made directly on its store.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

struct ProllyBtree;

class SqlDb {
 public:
  enum class Kind { kVersioned, kStock };
  explicit SqlDb(const std::string& path, Kind kind = Kind::kVersioned);
  ~SqlDb();
  SqlDb(const SqlDb&) = delete;
  SqlDb& operator=(const SqlDb&) = delete;

  sqlite3* get() const { return db_; }
  ProllyBtree* btree() const;
  ChunkStore* store() const;

  // Every row, values joined by '|' (NULL as "NULL"); a failing statement gives one line
  // "error: <message>".
  std::vector<std::string> rows(const std::string& sql) const;
  // The first value of the first row, or the error line.
  std::string value(const std::string& sql) const;
  // The error message of a statement that must fail; "" when it succeeds.
  std::string error(const std::string& sql) const;
  void exec(const std::string& sql) const;
  // Gives a table or index a new CREATE text without checking its rows, as a merge can leave them.
  void redefine(const std::string& name, const std::string& sql) const;

  // The connection's current tables stored as a catalog chunk, by hash.
  ProllyHash workingCatalog() const;

  // Stores a commit with these parents (first parent first) and moves the session's branch and
  // head to it, as a commit procedure would; the refs stay in memory.
  ProllyHash commit(std::initializer_list<ProllyHash> parents, const std::string& message, int64_t time = 1700000000,
                    const ProllyHash& catalog = ProllyHash{}) const;

 private:
  sqlite3* db_ = nullptr;
};

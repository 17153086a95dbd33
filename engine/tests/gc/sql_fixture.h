// Connections to versioned databases for the SQL-level tests of collection, backup and images:
// versioned opening switched on for the test, a temporary folder, and a connection that answers a
// query with its first value as text or its error message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "btree/btree_kind.h"
#include "chunkstore/store/chunk_store.h"
#include "store_fixture.h"

// One connection, closed by the destructor. Opens versioned files unless the path is given as a URI
// that asks for the stock engine.
class Connection {
 public:
  Connection() = default;
  explicit Connection(const std::string& path) { open(path); }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int open(const std::string& path);
  void close();
  sqlite3* get() const { return db_; }
  // Runs the statements; "" on success, else the connection's error message.
  std::string exec(const std::string& sql);
  // The first column of the first row as text ("NULL" for null, "" for no row), or "error: <message>".
  std::string text(const std::string& sql);
  // The chunk store of the main database, or null when it is not versioned.
  ChunkStore* store() const;

 private:
  sqlite3* db_ = nullptr;
};

class VersionedSql : public ::testing::Test {
 protected:
  void SetUp() override { vaskmereSetVersionedOpenEnabled(true); }
  void TearDown() override { vaskmereSetVersionedOpenEnabled(false); }

  // A versioned file with table t(id, v) holding rows 1..rows, closed again.
  void createLibrary(const std::string& file, int rows);
  // A stock SQLite file with one table.
  void createStockFile(const std::string& file);

  TempDir dir;
  // Named like a database, so that "<path>@<branch>" opens a branch of it.
  std::string path = dir.file("library.db");
};

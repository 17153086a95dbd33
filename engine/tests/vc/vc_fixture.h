// Helpers for version-control tests: a chunk store in memory and commits stored into it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// A chunk store in memory, closed by the destructor.
struct MemoryStore {
  MemoryStore();
  ~MemoryStore();
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  ChunkStore* get() { return &store; }
  ChunkStore store{};
};

// A fresh folder for database files, removed with everything in it by the destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A chunk store on a file (created when missing), as one connection holds it; closed by the
// destructor.
struct FileStore {
  explicit FileStore(const std::string& path);
  ~FileStore();
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;
  ChunkStore* get() { return &store; }
  ChunkStore store{};
};

ProllyHash filledHash(uint8_t byte);
std::string hexOf(const ProllyHash& hash);
// The hash a hex text names; fails the test when the text is not one.
ProllyHash hashFromHex(const std::string& hex);
// The catalog a ref names (a branch, a revision, STAGED or WORKING); fails the test on error.
ProllyHash catalogOf(sqlite3* db, const char* ref);

// Stores a commit with these parents (first parent first), message, time and catalog (a stand-in
// hash unless given); fails the test on error.
ProllyHash storeCommit(ChunkStore* store, std::initializer_list<ProllyHash> parents, const std::string& message,
                       int64_t time = 1700000000, const ProllyHash& catalog = filledHash(0xCA));

// What a commit answers when another connection committed to its branch first.
inline constexpr const char* kCommitConflictError =
    "error: commit conflict: another connection committed to this branch. Please retry your transaction.";

// Connections on versioned database files in a fresh folder. Versioned opening is turned on while
// the fixture lives; every connection is closed by the fixture.
class VersionedFiles : public ::testing::Test {
 public:
  // Runs the statements; fails the test on an error.
  static void exec(sqlite3* db, const std::string& sql);
  // The rows of a query, one text per row with values joined by '|'; "error: <message>" on failure.
  static std::vector<std::string> rows(sqlite3* db, const std::string& sql);

 protected:
  void SetUp() override;
  void TearDown() override;

  // A new connection on the file (created when missing; `name` may carry "@revision").
  sqlite3* open(const std::string& name = "notes.db");
  // A connection on an ordinary SQL file.
  sqlite3* openStock();

  TempFolder folder_;

 private:
  std::vector<sqlite3*> connections_;
  bool wasEnabled_ = false;
};

// The connection's main versioned btree (fails the test when there is none).
struct ProllyBtree;
ProllyBtree* mainBtreeOf(sqlite3* db);
// The chunk store and the session of the connection's main versioned btree.
ChunkStore* storeOf(sqlite3* db);
struct ProllySession;
const ProllySession& sessionOf(sqlite3* db);

/*
 * Creates and tears down what version-control tests run on: temporary folders, chunk stores,
 * commits and connections. Each owning type acquires its resource on construction or SetUp and
 * releases it at the end. Setup failures are reported through EXPECT, which records them and lets
 * execution continue, so helpers still return a value after one. The accessors at the end lead
 * from a connection through its main btree to the store and session.
 */
#include "vc_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "btree/btree_kind.h"
#include "btree/prolly_btree.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/commit_object.h"
#include "objects/hash_text.h"
#include "support/query_rows.h"
#include "vc/session_revision.h"

TempFolder::TempFolder() {
  // Prefers the memory-backed folder where it is writable, which keeps file-heavy tests off the
  // disk.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/vc-test-XXXXXX";
  // mkdtemp overwrites the X characters in place, so path_ can be set only after the call.
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload does not throw on a failed removal, which matters in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

FileStore::FileStore(const std::string& path) {
  EXPECT_EQ(chunkStoreOpen(&store, nullptr, path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB),
            SQLITE_OK);
}

FileStore::~FileStore() { chunkStoreClose(&store); }

MemoryStore::MemoryStore() {
  EXPECT_EQ(chunkStoreOpen(&store, nullptr, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB),
            SQLITE_OK);
}

MemoryStore::~MemoryStore() { chunkStoreClose(&store); }

ProllyHash filledHash(uint8_t byte) {
  ProllyHash hash;
  std::memset(hash.bytes, byte, kProllyHashSize);
  return hash;
}

std::string hexOf(const ProllyHash& hash) {
  char text[kHashTextLength + 1];
  vaskmereHashToHex(hash, text);
  return text;
}

ProllyHash hashFromHex(const std::string& hex) {
  ProllyHash hash{};
  EXPECT_TRUE(vaskmereHashFromHex(hex.c_str(), &hash)) << hex;
  return hash;
}

ProllyHash catalogOf(sqlite3* db, const char* ref) {
  ProllyHash hash{};
  EXPECT_EQ(vaskmereResolveCatalogHashForRef(db, ref, &hash), SQLITE_OK);
  return hash;
}

ProllyHash storeCommit(ChunkStore* store, std::initializer_list<ProllyHash> parents, const std::string& message,
                       int64_t time, const ProllyHash& catalog) {
  std::vector<ProllyHash> list(parents);
  VaskmereCommitRequest request{};
  // The first parent has its own field and the rest are passed as a pointer into list. For parents
  // a, b, c the request gets a, a pointer to b and the count 2. Without parents firstParent keeps
  // its zero value.
  if (!list.empty()) request.firstParent = list[0];
  request.catalog = catalog;
  request.message = message.c_str();
  request.furtherParents = list.size() > 1 ? list.data() + 1 : nullptr;
  request.furtherParentCount = list.size() > 1 ? static_cast<int32_t>(list.size() - 1) : 0;
  // A fixed time keeps the commit from depending on the clock.
  request.useGivenTime = true;
  request.time = time;
  ProllyHash hash{};
  EXPECT_EQ(vaskmereCreateAndStoreCommitOnStore(store, VaskmereSessionAuthor{}, request, &hash), SQLITE_OK);
  return hash;
}

void VersionedFiles::SetUp() {
  // The switch is global, so the earlier value is kept for TearDown.
  wasEnabled_ = vaskmereVersionedOpenEnabled();
  vaskmereSetVersionedOpenEnabled(true);
}

void VersionedFiles::TearDown() {
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) sqlite3_close(*it);
  connections_.clear();
  vaskmereSetVersionedOpenEnabled(wasEnabled_);
}

sqlite3* VersionedFiles::open(const std::string& name) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(folder_.file(name).c_str(), &db), SQLITE_OK) << (db ? sqlite3_errmsg(db) : "");
  // Recorded even after a failed open, since SQLite usually still hands out a handle that must be
  // closed.
  connections_.push_back(db);
  return db;
}

sqlite3* VersionedFiles::openStock() {
  sqlite3* db = nullptr;
  // The URI parameter selects the ordinary engine although versioned opening is switched on.
  const std::string uri = "file:" + folder_.file("stock.db") + "?vaskmere_engine=sqlite";
  EXPECT_EQ(sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
  connections_.push_back(db);
  return db;
}

void VersionedFiles::exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message != nullptr ? message : "");
  sqlite3_free(message);
}

std::vector<std::string> VersionedFiles::rows(sqlite3* db, const std::string& sql) { return rowsOf(db, sql); }

ProllyBtree* mainBtreeOf(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  EXPECT_NE(p, nullptr);
  return p;
}

// Follows the btree pointer unchecked, so the connection must be a versioned one.
ChunkStore* storeOf(sqlite3* db) { return &mainBtreeOf(db)->pStore->chunkStore; }

const ProllySession& sessionOf(sqlite3* db) { return mainBtreeOf(db)->session; }

// PRAGMA integrity_check on versioned databases: the walk over the chunk graph (what it reaches,
// what it counts, where it stops) and the pragma's answer on intact and damaged databases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree/btree_kind.h"
#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "btree/integrity_check.h"
#include "btree/prolly_btree.h"
#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc_fixture.h"
#include "hooked_vfs.h"
#include "objects/chunk_kinds.h"
#include "stock_connection.h"

namespace {

// The repository walk over chunks laid out by hand in a store on a file, seen through a versioned
// btree handle that holds nothing else.
class GraphIntegrity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chunkStoreOpen(&prolly.chunkStore, nullptr, dir.file("graph.db").c_str(), kOpenCreate), SQLITE_OK);
    bt.base.pOps = &prollyBtreeOps;
    bt.pStore = &prolly;
  }
  void TearDown() override { chunkStoreClose(&prolly.chunkStore); }

  ChunkStore* chunks() { return &prolly.chunkStore; }
  Btree* handle() { return &bt.base; }

  ProllyHash put(const std::string& bytes) {
    ProllyHash hash{};
    EXPECT_EQ(putText(chunks(), bytes, &hash), SQLITE_OK);
    return hash;
  }

  // The branch "main" at head, without a working set.
  void commitHead(const ProllyHash& head) {
    BranchContent content{};
    content.commit = head;
    ASSERT_EQ(commitBranches(chunks(), {{"main", content}}), SQLITE_OK);
  }

  int32_t findings(int32_t limit = 0) {
    int32_t count = -1;
    EXPECT_EQ(vaskmereCheckRepoGraphIntegrity(handle(), limit, &count), SQLITE_OK);
    return count;
  }

  TempDir dir;
  ProllyStore prolly{};
  ProllyBtree bt{};
};

TEST_F(GraphIntegrity, IntactRepositoryHasNoFindings) {
  const BranchContent main = putBranchContent(chunks(), 1);
  const BranchContent dev = putBranchContent(chunks(), 2, {main.commit});
  ASSERT_EQ(commitBranches(chunks(), {{"main", main}, {"dev", dev}}), SQLITE_OK);
  EXPECT_EQ(findings(), 0);
}

TEST_F(GraphIntegrity, CountsEachMissingOrUnreadableChunkOnce) {
  const ProllyHash missing = hashFromByte(0x77);
  const ProllyHash otherMissing = hashFromByte(0x78);
  struct Case {
    const char* name;
    std::function<ProllyHash()> head;  // puts the chunks, returns the branch head
    int32_t limit;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"missing head", [&] { return missing; }, 0, 1},
      {"node shared by two commits",
       [&] {
         const ProllyHash tree = put(internalNodeChunk({buildTree(chunks(), 200, 16, 3), missing}));
         const ProllyHash catalog = put(catalogChunk('E', {tree}));
         const ProllyHash first = put(commitChunk({}, catalog, "first"));
         return put(commitChunk({first}, catalog, "second"));
       },
       0, 1},
      {"two missing nodes",
       [&] { return put(commitChunk({}, put(catalogChunk('E', {put(internalNodeChunk({missing, otherMissing}))})))); },
       0, 2},
      {"two missing nodes, limit 1",
       [&] { return put(commitChunk({}, put(catalogChunk('E', {put(internalNodeChunk({missing, otherMissing}))})))); },
       1, 1},
      {"chunk of no known kind", [&] { return put(commitChunk({}, put("junk"))); }, 0, 1},
      {"chunk whose fields run past its end", [&] { return put(catalogChunk('E', {missing}).substr(0, 20)); }, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commitHead(c.head());
    EXPECT_EQ(findings(c.limit), c.expected);
  }
}

// A read of a tree parses every chunk the tree names as a node, so a chunk that a catalog or an
// internal node names must be one, whatever its bytes make of it otherwise. On a second branch, with
// the default branch intact, each such chunk is one finding.
TEST_F(GraphIntegrity, AChunkNamedAsATreeNodeMustBeOne) {
  const BranchContent main = putBranchContent(chunks(), 1);
  struct Case {
    const char* name;
    std::function<ProllyHash()> head;  // puts the chunks, returns the second branch's head
  };
  const std::vector<Case> cases = {
      {"tree root that reads as an empty catalog",
       [&] { return put(commitChunk({}, put(catalogChunk('E', {put(catalogChunk('E', {}))})))); }},
      {"child of an internal node that reads as a conflicts blob",
       [&] {
         const ProllyHash conflicts = put(std::string("VKC\x01\0\0", 6));
         const ProllyHash tree = put(internalNodeChunk({buildTree(chunks(), 200, 16, 3), conflicts}));
         return put(commitChunk({}, put(catalogChunk('E', {tree}))));
       }},
      {"tree root that a parent commit names as its catalog",
       [&] {
         const ProllyHash catalog = put(catalogChunk('E', {buildTree(chunks(), 200, 16, 4)}));
         const ProllyHash parent = put(commitChunk({}, catalog));
         return put(commitChunk({parent}, put(catalogChunk('E', {catalog}))));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BranchContent dev{};
    dev.commit = c.head();
    ASSERT_EQ(commitBranches(chunks(), {{"main", main}, {"dev", dev}}), SQLITE_OK);
    EXPECT_EQ(findings(), 1);
  }
}

// What a walk that reads every chunk alone and in order finds from the roots: each chunk that is
// missing or unreadable counted once, the children of every intact chunk walked.
int32_t findingsReadingAlone(ChunkStore* store, std::vector<ProllyHash> stack) {
  std::set<std::string> seen;
  int32_t found = 0;
  while (!stack.empty()) {
    const ProllyHash hash = stack.back();
    stack.pop_back();
    if (prollyHashIsEmpty(&hash) || !seen.insert(bytesOf(hash)).second) continue;
    uint8_t* data = nullptr;
    int32_t length = 0;
    int rc = chunkStoreGet(store, &hash, &data, &length);
    if (rc == SQLITE_OK) {
      rc = vaskmereEnumerateChunkChildren(
          data, length,
          [](void* queue, const ProllyHash* child, int32_t) {
            static_cast<std::vector<ProllyHash>*>(queue)->push_back(*child);
            return SQLITE_OK;
          },
          &stack);
      sqlite3_free(data);
    }
    if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND) ++found;
  }
  return found;
}

// The walk reads wide trees in batches on threads of its own, hashing them apart from reading them:
// with chunks of a committed tree damaged in the file (a byte of the body, or of the length before
// it), it finds what a walk reading each chunk alone finds, however many and wherever they are.
TEST_F(GraphIntegrity, FindsWhatAWalkReadingChunksAloneFinds) {
  const ProllyHash tree = buildTree(chunks(), 30000, 64, 5);
  const ProllyHash catalog = put(catalogChunk('E', {tree}));
  const ProllyHash head = put(commitChunk({}, catalog));
  commitHead(head);
  const std::set<std::string> reachable = reachableFrom(chunks(), head);
  std::vector<ChunkIndexEntry> records;  // where each reachable chunk lies in the file
  for (const std::string& bytes : reachable) {
    ProllyHash hash{};
    std::memcpy(hash.bytes, bytes.data(), kProllyHashSize);
    ChunkLocation at{};
    ASSERT_EQ(chunkStoreLocateChunk(chunks(), &hash, &at), SQLITE_OK);
    ASSERT_TRUE(at.home == ChunkHome::kRecent || at.home == ChunkHome::kIndex);
    records.push_back(at.entry);
  }
  ASSERT_GT(records.size(), 400u) << "batches of many chunks need a wide tree";
  const int file = open(dir.file("graph.db").c_str(), O_RDWR);
  ASSERT_GE(file, 0);
  const auto flip = [&](int64_t offset) {
    uint8_t byte = 0;
    ASSERT_EQ(pread(file, &byte, 1, offset), 1);
    byte ^= 0x5A;
    ASSERT_EQ(pwrite(file, &byte, 1, offset), 1);
  };

  const char* text = std::getenv("VASKMERE_STRESS_ROUNDS");
  const int rounds = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 6;
  std::mt19937 random(20261217);
  for (int round = 0; round < rounds; ++round) {
    std::vector<int64_t> damaged;
    const int count = round == 0 ? 0 : 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      const ChunkIndexEntry& record = records[random() % records.size()];
      const bool lengthPrefix = random() % 4 == 0;
      damaged.push_back(lengthPrefix ? record.offset : record.offset + 4 + random() % record.length);
    }
    std::sort(damaged.begin(), damaged.end());
    damaged.erase(std::unique(damaged.begin(), damaged.end()), damaged.end());
    for (int64_t offset : damaged) flip(offset);
    const int32_t expected = findingsReadingAlone(chunks(), {chunks()->rootHash, head});
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(expected) + " findings");
    EXPECT_EQ(expected == 0, damaged.empty());
    EXPECT_EQ(findings(), expected);
    EXPECT_EQ(findings(2), std::min(expected, 2));
    for (int64_t offset : damaged) flip(offset);
  }
  close(file);
  EXPECT_EQ(findings(), 0);
}

TEST_F(GraphIntegrity, WalksTagsTrackingBranchesAndTheMergeInProgress) {
  const BranchContent main = putBranchContent(chunks(), 1);
  ASSERT_EQ(commitBranches(chunks(), {{"main", main}}), SQLITE_OK);
  const ProllyHash missing = hashFromByte(0x55);
  ProllyWorkingState& work = bt.session.work;

  work.conflicts = missing;  // unresolved conflicts are walked without a merge in progress
  EXPECT_EQ(findings(), 1);
  work.conflicts = ProllyHash{};

  work.mergeCommit = missing;
  EXPECT_EQ(findings(), 0) << "the merge commit counts only during a merge";
  work.mergeActive = 1;
  EXPECT_EQ(findings(), 1);
  work = ProllyWorkingState{};

  ASSERT_EQ(chunks()->refs.branchCount, 1);
  const ProllyHash head = chunks()->refs.branches[0].commitHash;
  chunks()->refs.branches[0].commitHash = missing;
  EXPECT_EQ(findings(), 1);
  chunks()->refs.branches[0].commitHash = head;
  EXPECT_EQ(findings(), 0);
}

TEST_F(GraphIntegrity, DamagedLogCountsOneWithoutWalking) {
  commitHead(hashFromByte(0x77));
  chunks()->logDamaged = true;
  EXPECT_EQ(findings(), 1);
  chunks()->logDamaged = false;
}

TEST_F(GraphIntegrity, HandlesThatAreNotVersionedHaveNoFindings) {
  int32_t count = -1;
  EXPECT_EQ(vaskmereCheckRepoGraphIntegrity(nullptr, 0, &count), SQLITE_OK);
  EXPECT_EQ(count, 0);
  sqlite3* stock = nullptr;
  ASSERT_EQ(openStock(":memory:", &stock), SQLITE_OK);
  count = -1;
  EXPECT_EQ(vaskmereCheckRepoGraphIntegrity(stock->aDb[0].pBt, 0, &count), SQLITE_OK);
  EXPECT_EQ(count, 0);
  sqlite3_close(stock);
}

// The pragmas through SQL on a versioned file.
class VersionedPragma : public ::testing::Test {
 protected:
  void SetUp() override {
    wasEnabled = vaskmereVersionedOpenEnabled();
    vaskmereSetVersionedOpenEnabled(true);
    path = testing::TempDir() + "integrity_" + std::to_string(getpid()) + ".db";
    removeFiles();
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b REAL);"
         "CREATE INDEX t_a ON t(a);"
         "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
         "  INSERT INTO t SELECT i, 'row ' || i, i * 0.5 FROM n;"
         "INSERT INTO w SELECT a, id FROM t WHERE id % 3 = 0;");
    ASSERT_NE(btree(), nullptr);
  }

  void TearDown() override {
    sqlite3_close(db);
    removeFiles();
    vaskmereSetVersionedOpenEnabled(wasEnabled);
  }

  void removeFiles() {
    std::remove(path.c_str());
    const auto slash = path.rfind('/');
    std::remove((path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "-lock").c_str());
  }

  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }

  // The first column of every row; a failing step adds "error".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"error"};
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    if (rc != SQLITE_DONE) out.emplace_back("error");
    sqlite3_finalize(stmt);
    return out;
  }

  ProllyBtree* btree() {
    Btree* handle = db->aDb[0].pBt;
    return handle->pOps == &prollyBtreeOps ? prollyBtreeOf(handle) : nullptr;
  }

  bool wasEnabled = false;
  std::string path;
  sqlite3* db = nullptr;
};

TEST_F(VersionedPragma, IntactDatabaseChecksOk) {
  const std::vector<std::string> ok = {"ok"};
  EXPECT_EQ(rows("PRAGMA integrity_check"), ok);
  EXPECT_EQ(rows("PRAGMA integrity_check(1)"), ok);
  EXPECT_EQ(rows("PRAGMA quick_check"), ok);
  exec("BEGIN; DELETE FROM t WHERE id % 7 = 0; UPDATE w SET v = v + 1;");
  EXPECT_EQ(rows("PRAGMA integrity_check"), ok) << "pending edits inside a transaction";
  exec("COMMIT");
  sqlite3_close(db);
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(rows("PRAGMA integrity_check"), ok) << "after reopening";
}

TEST_F(VersionedPragma, MissingOrDamagedChunkFailsTheCheck) {
  ProllyHash junk{};
  ASSERT_EQ(chunkStorePut(&btree()->pStore->chunkStore, reinterpret_cast<const uint8_t*>("junk"), 4, &junk),
            SQLITE_OK);
  const ProllyHash missing = hashFromByte(0x77);
  ChunkStore* chunks = &btree()->pStore->chunkStore;
  ProllyHash noNode{};
  ASSERT_EQ(putText(chunks, catalogChunk('E', {}), &noNode), SQLITE_OK);
  ASSERT_GT(chunks->refs.branchCount, 0);
  ProllyHash* workingSet = &chunks->refs.branches[0].workingSetHash;
  TableEntry* table = catFind(&btree()->catalog, 1);
  ASSERT_NE(table, nullptr);
  struct Case {
    const char* name;
    ProllyHash* field;
    ProllyHash damage;
  };
  const Case cases[] = {
      {"missing working set", workingSet, missing},
      {"working set of no known kind", workingSet, junk},
      {"missing schema tree", &table->root, missing},
      {"schema tree that is no node", &table->root, noNode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProllyHash kept = *c.field;
    *c.field = c.damage;
    const auto result = rows("PRAGMA integrity_check");
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result[0], "*** in database main ***\nintegrity check failed");
    *c.field = kept;
    EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

// A chunk that a table or a catalog names but the store lacks is damage: reads report SQLITE_CORRUPT,
// never SQLITE_NOTFOUND, which the engine keeps for lookups ("no such table", "path does not apply").
TEST_F(VersionedPragma, AMissingTreeNodeOrCatalogReadsAsCorrupt) {
  exec("SELECT vask_commit('-A', '-m', 'rows')");  // every row in the stored tree, none pending
  const ProllyHash missing = hashFromByte(0x66);
  TableEntry* table = nullptr;
  for (int32_t i = 0; i < btree()->catalog.count; ++i) {
    TableEntry& entry = btree()->catalog.entries[i];
    if (entry.name != nullptr && std::string(entry.name) == "t") table = &entry;
  }
  ASSERT_NE(table, nullptr);
  const ProllyHash kept = table->root;
  table->root = missing;
  for (const char* sql : {"SELECT sum(b) FROM t", "SELECT a FROM t WHERE id = 5", "SELECT max(id) FROM t"}) {
    SCOPED_TRACE(sql);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_step(stmt) & 0xFF, SQLITE_CORRUPT);
    sqlite3_finalize(stmt);
  }
  table->root = kept;
  EXPECT_EQ(rows("SELECT count(*) FROM t"), std::vector<std::string>{"3000"});

  TableEntry* entries = nullptr;
  int32_t count = 0;
  EXPECT_EQ(vaskmereLoadCatalog(db, &missing, &entries, &count, nullptr), SQLITE_CORRUPT);
  ProllyHash root{};
  EXPECT_EQ(vaskmereLoadTableRootByName(db, &missing, "t", &root, nullptr, nullptr), SQLITE_CORRUPT);
  EXPECT_EQ(vaskmereSwitchCatalog(db, &missing), SQLITE_CORRUPT);
  EXPECT_EQ(rows("SELECT count(*) FROM t"), std::vector<std::string>{"3000"});
}

// The check of a long history reads the whole file, so an application that gives up waiting for it
// (one that quits) interrupts its connection: the walk ends at its next chunk with SQLITE_INTERRUPT.
TEST_F(VersionedPragma, AnInterruptionEndsTheWalkAtItsNextChunk) {
  exec("SELECT vask_commit('-A', '-m', 'rows')");
  for (int i = 0; i < 20; ++i) exec("UPDATE t SET a = a || 'x' WHERE id % 97 = " + std::to_string(i) + "; SELECT vask_commit('-A', '-m', 'edit')");
  // Each pass reads the chunks afresh: a new connection whose reads go through the hooks.
  const auto check = [&](int interruptAtRead, int* reads) {
    sqlite3_close(db);
    db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, hooked_vfs::get()->zName), SQLITE_OK);
    *reads = 0;
    hooked_vfs::setHooks({{}, [&] {
                            if (++*reads == interruptAtRead) sqlite3_interrupt(db);
                          }});
    const auto result = rows("PRAGMA integrity_check");
    const int code = sqlite3_errcode(db);
    hooked_vfs::setHooks({});
    return std::make_pair(result, code);
  };
  int whole = 0;
  const auto intact = check(0, &whole);
  ASSERT_EQ(intact.first, std::vector<std::string>{"ok"});
  ASSERT_GT(whole, 40) << "the walk must read chunks from the file for this test to mean anything";
  int reads = 0;
  const auto interrupted = check(whole / 2, &reads);
  EXPECT_EQ(interrupted.first, std::vector<std::string>{"error"});
  EXPECT_EQ(interrupted.second, SQLITE_INTERRUPT);
  EXPECT_LE(reads, whole / 2 + 1) << "reads went on after the interruption (" << whole << " in a whole check)";
}

TEST_F(VersionedPragma, JournalModeReportsTheCurrentModeAndKeepsIt) {
  const std::vector<std::string> wal = {"wal"};
  for (const char* requested : {"DELETE", "TRUNCATE", "PERSIST", "OFF", "MEMORY", "WAL"}) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(rows(std::string("PRAGMA journal_mode = ") + requested), wal);
    EXPECT_EQ(rows("PRAGMA journal_mode"), wal);
  }
  exec("INSERT INTO t(a) VALUES('after')");
  EXPECT_EQ(rows("SELECT count(*) FROM t"), std::vector<std::string>{"3001"});
}

}  // namespace

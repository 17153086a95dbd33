// vask_gc(), checkpoints and VACUUM INTO on versioned databases opened through SQL: the texts,
// what is kept and removed, and the sessions of other connections on the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/gc_sql.h"
#include "gc_fixture.h"
#include "sql_fixture.h"

namespace {

struct GcCounts {
  long long removed = -1;
  long long kept = -1;
};

// The counts of a vask_gc() result, -1 each when the text is not exactly one.
GcCounts countsOf(const std::string& text) {
  GcCounts counts;
  char after = 0;
  if (std::sscanf(text.c_str(), "%lld chunks removed, %lld chunks kept%c", &counts.removed, &counts.kept, &after) != 2) {
    return GcCounts{};
  }
  return counts;
}

bool nothingRemoved(const std::string& text) { return countsOf(text).removed == 0 && countsOf(text).kept > 0; }
bool someRemoved(const std::string& text) { return countsOf(text).removed > 0 && countsOf(text).kept > 0; }

// Table roots of every catalog entry of the connection's main database.
std::vector<ProllyHash> tableRoots(sqlite3* db) {
  const ProllyBtree* p = prollyBtreeOf(db->aDb[0].pBt);
  std::vector<ProllyHash> roots;
  for (int32_t i = 0; i < p->catalog.count; ++i) {
    if (!prollyHashIsEmpty(&p->catalog.entries[i].root)) roots.push_back(p->catalog.entries[i].root);
  }
  return roots;
}

class GcSql : public VersionedSql {
 protected:
  void SetUp() override {
    VersionedSql::SetUp();
    createLibrary(path, 300);
  }

  // Adds branch "feature" with content of its own, through the chunk store.
  void addFeatureBranch() {
    OpenStore store;
    ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
    const BranchContent feature = putBranchContent(store.get(), 7);
    ASSERT_EQ(chunkStoreAddBranch(store.get(), "feature", &feature.commit), SQLITE_OK);
    ASSERT_EQ(chunkStoreSetBranchWorkingSet(store.get(), "feature", &feature.workingSet), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  }

  void deleteFeatureBranch() {
    OpenStore store;
    ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
    ASSERT_EQ(chunkStoreDeleteBranch(store.get(), "feature"), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  }

  std::string rowSummary(Connection& db) { return db.text("SELECT count(*) || ':' || sum(id) || ':' || max(v) FROM t"); }
};

// A new store holds only its first commit; a collected one only what its refs reach. Neither has
// anything to drop, so the file is not rewritten.
TEST_F(GcSql, NothingToDropLeavesTheFileAlone) {
  const std::string fresh = dir.file("fresh.vaskmere");
  { Connection create(fresh); }
  {
    Connection collect(path);
    ASSERT_TRUE(someRemoved(collect.text("SELECT vask_gc()")));
  }
  for (const std::string& file : {fresh, path}) {
    SCOPED_TRACE(file);
    const auto before = readFile(file);
    const uint64_t inode = inodeOf(file);
    Connection db(file);
    const std::string result = db.text("SELECT vask_gc()");
    EXPECT_EQ(result, "0 chunks removed, " + std::to_string(db.store()->index.count) + " chunks kept");
    EXPECT_TRUE(nothingRemoved(result)) << result;
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(readFile(file), before);
  }
  Connection db(path);
  EXPECT_EQ(rowSummary(db), "300:45150:row 00300");
}

TEST_F(GcSql, DeletedBranchIsCollectedAndTheRestSurvivesAReopen) {
  addFeatureBranch();
  {
    // Collects what building the library left behind; the branch survives it.
    Connection db(path);
    ASSERT_TRUE(someRemoved(db.text("SELECT vask_gc()")));
    ASSERT_TRUE(nothingRemoved(db.text("SELECT vask_gc()")));
  }
  deleteFeatureBranch();
  const uint64_t inode = inodeOf(path);
  const int64_t sizeBefore = fileSize(path);
  {
    Connection db(path);
    const std::string result = db.text("SELECT vask_gc()");
    ASSERT_TRUE(someRemoved(result)) << result;
    EXPECT_EQ(rowSummary(db), "300:45150:row 00300");
  }
  EXPECT_NE(inodeOf(path), inode);
  EXPECT_LT(fileSize(path), sizeBefore);
  EXPECT_FALSE(fileExists(path + "-gc-tmp"));
  Connection db(path);
  EXPECT_EQ(rowSummary(db), "300:45150:row 00300");
  ProllyHash head{};
  EXPECT_EQ(chunkStoreFindBranch(db.store(), "main", &head), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(db.store(), "feature", &head), SQLITE_NOTFOUND);
  EXPECT_TRUE(nothingRemoved(db.text("SELECT vask_gc()")));
}

TEST_F(GcSql, RefusalsAndInMemoryTexts) {
  const std::string stock = dir.file("stock.db");
  createStockFile(stock);
  struct Case {
    const char* name;
    std::string open;
    std::string before;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"inside a transaction", path, "BEGIN", "error: gc requires exclusive access"},
      {"inside a write transaction", path, "BEGIN; INSERT INTO t(v) VALUES ('x')", "error: gc requires exclusive access"},
      {"stock file", "file:" + stock + "?vaskmere_engine=sqlite", "", "error: no database"},
      {"store in memory", ":memory:", "CREATE TABLE m(a)", "0 chunks removed, 0 chunks kept (in-memory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection db(c.open);
    ASSERT_EQ(db.exec(c.before), "");
    EXPECT_EQ(db.text("SELECT vask_gc()"), c.expected);
  }
}

TEST_F(GcSql, MissingReachableChunkNamesItAndLeavesTheFileUnchanged) {
  ProllyHash commit{};
  const ProllyHash missing = hashFromByte(0x5A);
  {
    OpenStore store;
    ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
    ASSERT_EQ(putText(store.get(), commitChunk({}, missing), &commit), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddBranch(store.get(), "broken", &commit), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  }
  const auto before = readFile(path);
  Connection db(path);
  EXPECT_EQ(db.text("SELECT vask_gc()"), "error: gc mark phase failed: missing chunk " + hex(missing) +
                                             " parent=" + hex(commit) +
                                             " source=child parent_type=commit child_index=0 rc=12");
  EXPECT_EQ(readFile(path), before);
  EXPECT_FALSE(fileExists(path + "-gc-tmp"));
}

// Another connection still shows tables whose roots no ref names any more: its session keeps them.
// A reader's open transaction keeps the tables it reads whichever statement collects: vask_gc()
// or VACUUM.
TEST_F(GcSql, AnotherConnectionsSessionKeepsItsChunks) {
  for (const char* collect : {"SELECT vask_gc()", "VACUUM"}) {
    SCOPED_TRACE(collect);
    const std::string file = dir.file(std::string("session-") + (collect[0] == 'V' ? "vacuum" : "gc") + ".db");
    createLibrary(file, 300);
    Connection reader(file);
    ASSERT_EQ(reader.exec("BEGIN"), "");
    ASSERT_EQ(rowSummary(reader), "300:45150:row 00300");
    const std::vector<ProllyHash> roots = tableRoots(reader.get());
    ASSERT_FALSE(roots.empty());

    Connection writer(file);
    ASSERT_EQ(writer.exec("UPDATE t SET v = 'changed' WHERE id % 2 = 0; DELETE FROM t WHERE id > 250"), "");
    if (collect[0] == 'V') {
      ASSERT_EQ(writer.exec(collect), "");
    } else {
      const std::string result = writer.text(collect);
      ASSERT_TRUE(someRemoved(result)) << result;
    }

    OpenStore after;
    ASSERT_EQ(after.open(file, kOpenReadWrite), SQLITE_OK);
    for (const ProllyHash& root : roots) {
      EXPECT_EQ(reachableFrom(after.get(), root).count(bytesOf(root)), 1u) << hex(root);
    }
    EXPECT_EQ(rowSummary(reader), "300:45150:row 00300");
    ASSERT_EQ(reader.exec("COMMIT"), "");
    EXPECT_EQ(rowSummary(reader), "250:31375:row 00249");
  }
}

// A connection busy in a call on another thread cannot have its session read: a collection that
// needs it answers busy and writes nothing, whichever statement collects or copies.
TEST_F(GcSql, AnotherConnectionBusyOnAnotherThreadMakesTheCollectionBusy) {
  const std::string copy = dir.file("copy.db");
  const struct {
    std::string statement;
    std::string answer;
    int code;  // vask_gc() reports its busy text as an error of its own, VACUUM as SQLite's busy
  } cases[] = {
      {"SELECT vask_gc()", "error: database is locked by another connection", SQLITE_ERROR},
      {"VACUUM", "database is locked", SQLITE_BUSY},
      {"VACUUM INTO '" + copy + "'", "database is locked", SQLITE_BUSY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    Connection reader(path);
    ASSERT_EQ(rowSummary(reader), "300:45150:row 00300");
    Connection writer(path);
    ASSERT_EQ(writer.exec("UPDATE t SET v = 'changed' WHERE id % 2 = 0"), "");
    const auto before = readFile(path);
    std::string answer;
    int code = SQLITE_OK;
    sqlite3_mutex* busy = sqlite3_db_mutex(reader.get());
    sqlite3_mutex_enter(busy);
    std::thread([&] {
      answer = c.statement[0] == 'S' ? writer.text(c.statement) : writer.exec(c.statement);
      code = sqlite3_extended_errcode(writer.get());
    }).join();
    sqlite3_mutex_leave(busy);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(fileExists(copy));
    EXPECT_EQ(rowSummary(reader), "300:45150:row 00299");
    ASSERT_EQ(writer.exec("UPDATE t SET v = printf('row %05d', id)"), "");
  }
}

// Without the other connection the same edit frees the old tables: the test above is not vacuous.
TEST_F(GcSql, TablesNoSessionNamesAreCollected) {
  std::vector<ProllyHash> roots;
  {
    Connection reader(path);
    ASSERT_EQ(rowSummary(reader), "300:45150:row 00300");
    roots = tableRoots(reader.get());
  }
  Connection writer(path);
  ASSERT_EQ(writer.exec("UPDATE t SET v = 'changed' WHERE id % 2 = 0; DELETE FROM t WHERE id > 250"), "");
  ASSERT_TRUE(someRemoved(writer.text("SELECT vask_gc()")));
  OpenStore after;
  ASSERT_EQ(after.open(path, kOpenReadWrite), SQLITE_OK);
  int missing = 0;
  for (const ProllyHash& root : roots) missing += getText(after.get(), root) == "<error 12>" ? 1 : 0;
  EXPECT_GT(missing, 0);
}

// Across processes sessions are not consulted: a reader on a branch that another process deleted and
// collected gets its rows or a clean error, never a crash, and its connection stays usable.
TEST_F(GcSql, ReaderWhoseChunksAnotherProcessCollectedGetsACleanAnswer) {
  {
    OpenStore store;
    ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
    const ProllyHash head = branchHead(store.get(), "main");
    ProllyHash workingSet{};
    ASSERT_EQ(chunkStoreGetBranchWorkingSet(store.get(), "main", &workingSet), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddBranch(store.get(), "feature", &head), SQLITE_OK);
    ASSERT_EQ(chunkStoreSetBranchWorkingSet(store.get(), "feature", &workingSet), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  }
  {
    Connection writer(path + "@feature");
    ASSERT_EQ(writer.exec("INSERT INTO t SELECT id + 1000, v FROM t"), "");
  }
  // The reader has the branch's catalog but has read none of the table's nodes yet.
  Connection reader(path + "@feature");
  ASSERT_EQ(reader.text("SELECT name FROM sqlite_master"), "t");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    deleteFeatureBranch();
    Connection collector(path);
    const std::string result = collector.text("SELECT vask_gc()");
    _exit(someRemoved(result) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  for (const char* sql : {"SELECT count(*) || ':' || sum(id) || ':' || max(v) FROM t", "SELECT v FROM t WHERE id = 1150"}) {
    SCOPED_TRACE(sql);
    const std::string answer = reader.text(sql);
    EXPECT_TRUE(answer == "600:390300:row 00300" || answer == "row 00150" || answer.rfind("error: ", 0) == 0)
        << answer;
  }
  EXPECT_EQ(reader.text("SELECT 6 * 7"), "42");
  Connection main(path);
  EXPECT_EQ(rowSummary(main), "300:45150:row 00300");
}

// A writer in another process while the file is collected there: an idle one commits on top of the
// compacted file; one inside a read transaction gets SQLITE_BUSY_SNAPSHOT ("database is locked") for
// its first write, as after any other process's commit, and commits once it starts again; one holding
// the writer lock keeps the collector out with a clean refusal. No row is lost either way.
TEST_F(GcSql, WriterInAnotherProcessAcrossACollection) {
  struct Case {
    const char* name;
    const char* before;    // run by the writer before the collection
    int collector;         // the collecting child's exit: 0 collected, 2 refused for the lock
    int firstWrite;        // the extended result of the writer's first write after it
    int rowsBeforeInsert;  // rows the writer adds before its insert after the collection
  };
  const Case cases[] = {
      {"idle", "", 0, SQLITE_OK, 0},
      {"open read transaction", "BEGIN; SELECT count(*) FROM t;", 0, SQLITE_BUSY_SNAPSHOT, 0},
      {"holding the writer lock", "BEGIN; INSERT INTO t VALUES(2000, 'held');", 2, SQLITE_OK, 1},
  };
  int rows = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addFeatureBranch();
    deleteFeatureBranch();
    Connection writer(path);
    ASSERT_EQ(writer.text("SELECT count(*) FROM t"), std::to_string(rows));
    ASSERT_EQ(writer.exec(c.before), "");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Connection collector(path);
      const std::string result = collector.text("SELECT vask_gc()");
      _exit(someRemoved(result) ? 0 : result == "error: failed to acquire lock for gc" ? 2 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.collector);
    const std::string id = std::to_string(1000 + rows);
    const std::string insert = "INSERT INTO t VALUES(" + id + ", 'after')";
    const std::string first = writer.exec(insert);
    EXPECT_EQ(sqlite3_extended_errcode(writer.get()), c.firstWrite) << first;
    if (c.firstWrite != SQLITE_OK) {
      EXPECT_EQ(first, "database is locked");
      EXPECT_EQ(writer.exec("ROLLBACK"), "");
      EXPECT_EQ(writer.exec(insert), "");
    }
    if (sqlite3_get_autocommit(writer.get()) == 0) {
      EXPECT_EQ(writer.exec("COMMIT"), "");
    }
    rows += c.rowsBeforeInsert + 1;
    writer.close();
    Connection fresh(path);
    EXPECT_EQ(fresh.text("SELECT count(*) FROM t"), std::to_string(rows));
    EXPECT_EQ(fresh.text("SELECT v FROM t WHERE id = " + id), "after");
    EXPECT_GT(countsOf(fresh.text("SELECT vask_gc()")).kept, 0);
  }
}

TEST_F(GcSql, CheckpointCollectsOnlyOutsideTransactions) {
  addFeatureBranch();
  deleteFeatureBranch();
  const uint64_t inode = inodeOf(path);
  Connection db(path);
  ASSERT_EQ(db.exec("BEGIN; SELECT count(*) FROM t"), "");
  ASSERT_EQ(db.exec("PRAGMA wal_checkpoint"), "");
  EXPECT_EQ(inodeOf(path), inode);
  ASSERT_EQ(db.exec("COMMIT"), "");
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(db.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(inodeOf(path), inode);
  EXPECT_EQ(rowSummary(db), "300:45150:row 00300");
  EXPECT_TRUE(nothingRemoved(db.text("SELECT vask_gc()")));
}

struct VacuumIntoResult {
  int rc;
  std::string message;
};

VacuumIntoResult vacuumInto(sqlite3* db, int iDb, const char* target) {
  char* message = nullptr;
  VacuumIntoResult result{vaskmereGcVacuumInto(db, iDb, target, &message), ""};
  if (message != nullptr) result.message = message;
  sqlite3_free(message);
  return result;
}

TEST_F(GcSql, VacuumIntoANewFileCopiesBranchesAndData) {
  addFeatureBranch();
  const std::string copy = dir.file("copy.vaskmere");
  const auto before = readFile(path);
  {
    Connection db(path);
    const VacuumIntoResult result = vacuumInto(db.get(), 0, copy.c_str());
    ASSERT_EQ(result.rc, SQLITE_OK) << result.message;
  }
  EXPECT_EQ(readFile(path), before);
  Connection db(copy);
  EXPECT_EQ(rowSummary(db), "300:45150:row 00300");
  ProllyHash head{};
  EXPECT_EQ(chunkStoreFindBranch(db.store(), "feature", &head), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(db.store(), "main", &head), SQLITE_OK);
}

TEST_F(GcSql, VacuumIntoRefusals) {
  const std::string occupied = dir.file("occupied");
  const std::vector<uint8_t> contents = {'k', 'e', 'e', 'p'};
  writeFile(occupied, contents);
  const std::string stock = dir.file("stock.db");
  createStockFile(stock);
  Connection db(path);
  Connection stockDb("file:" + stock + "?vaskmere_engine=sqlite");
  struct Case {
    const char* name;
    sqlite3* db;
    int iDb;
    const char* target;
    VacuumIntoResult expected;
  };
  const std::vector<Case> cases = {
      {"existing file", db.get(), 0, occupied.c_str(), {SQLITE_ERROR, "output file already exists"}},
      {"database index out of range", db.get(), 7, "x", {SQLITE_ERROR, ""}},
      {"stock database", stockDb.get(), 0, "x", {SQLITE_ERROR, "cannot VACUUM an in-memory database INTO a file"}},
      {"empty name", db.get(), 0, "", {SQLITE_ERROR, "non-text filename"}},
      {"memory target", db.get(), 0, ":memory:",
       {SQLITE_ERROR, "cannot VACUUM a vaskmere database INTO an in-memory target"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VacuumIntoResult result = vacuumInto(c.db, c.iDb, c.target);
    EXPECT_EQ(result.rc, c.expected.rc);
    EXPECT_EQ(result.message, c.expected.message);
  }
  EXPECT_EQ(readFile(occupied), contents);
}

}  // namespace

// Opening databases: which btree serves a name, the revision split, the versioned open sequence,
// seeding and registration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "btree/btree_kind.h"
#include "btree/prolly_btree_slots.h"
#include "btree/prolly_register.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/hash_text.h"
#include "stock_connection.h"
#include "store_fixture.h"
#include "support/fault_vfs.h"
#include "support/log_capture.h"

namespace {

// Flags of an ordinary database file. The kind test passes a set with SQLITE_OPEN_TEMP_DB instead
// to show that the same name, new.db, then opens stock.
constexpr int kMainDb = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;

// A database file name laid out as SQLite hands it to the btree, URI parameters after it.
class FileName {
 public:
  // SQLite counts parameters as key and value pairs, so the vector must alternate them and its
  // size is halved: {"vaskmere_node_cache", "1024"} has two elements and passes 1. The two empty
  // strings stand where the journal and WAL names go.
  explicit FileName(const std::string& path, std::vector<const char*> parameters = {})
      : name_(sqlite3_create_filename(path.c_str(), "", "", static_cast<int>(parameters.size() / 2),
                                      parameters.data())) {}
  // The name comes from sqlite3_create_filename and must go back through its matching free.
  // Copying is deleted because two copies would free the same allocation.
  ~FileName() { sqlite3_free_filename(name_); }
  FileName(const FileName&) = delete;
  FileName& operator=(const FileName&) = delete;
  const char* c_str() const { return name_; }

 private:
  sqlite3_filename name_;
};

class OpenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    { LogCapture install; }
    // The fixture's own connection is an ordinary one.
    ASSERT_EQ(openStock(":memory:", &db), SQLITE_OK);
    // The switch outlives a single test and SwitchedOffEverythingIsStock turns it off, so the
    // value found here is kept for TearDown to put back.
    wasEnabled = vaskmereVersionedOpenEnabled();
    vaskmereSetVersionedOpenEnabled(true);
    // The process id and the test name together keep test processes running side by side out of
    // each other's files. The rm -rf below clears what an earlier run with the same id may have
    // left.
    dir = testing::TempDir() + "open_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Handles close before the connection they were opened with. A test that closes a handle earlier
  // must do so through close(), which takes it off the list; otherwise this loop would close it a
  // second time.
  void TearDown() override {
    for (Btree* handle : opened) handle->pOps->Close(handle);
    sqlite3_close(db);
    vaskmereSetVersionedOpenEnabled(wasEnabled);
    std::string command = "rm -rf '" + dir + "'";
    std::system(command.c_str());
  }

  std::string path(const std::string& name) { return dir + "/" + name; }

  // Takes a name relative to dir and replaces the content. Binary mode and the string's own length
  // keep embedded zero bytes. This member hides the global writeFile, so tests that restore a byte
  // vector to a full path have to call ::writeFile.
  void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(path(name), std::ios::binary);
    out << bytes;
  }

  std::string stockFile(const std::string& name) {
    sqlite3* stock = nullptr;
    // Without the parameter a new file would be created versioned, because SetUp has switched
    // versioned opening on.
    std::string uri = "file:" + path(name) + "?vaskmere_engine=sqlite";
    EXPECT_EQ(sqlite3_open_v2(uri.c_str(), &stock, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                              nullptr),
              SQLITE_OK);
    // SQLite writes no header until the first change, and an empty file counts as a new versioned
    // one. Creating a table is what makes the file recognisable as stock.
    EXPECT_EQ(sqlite3_exec(stock, "CREATE TABLE t(a)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(stock);
    return path(name);
  }

  // A versioned file with its seed commit; returns the seed's hash as text.
  std::string versionedFile(const std::string& name) {
    // Opening a new file is enough to seed it, so no write follows. The head must be turned into
    // text before close, while the session still exists.
    Btree* handle = open(path(name));
    EXPECT_NE(handle, nullptr);
    char text[kHashTextLength + 1];
    vaskmereHashToHex(prollyBtreeOf(handle)->session.head, text);
    close(handle);
    return text;
  }

  // Opens as an attached database of the fixture's connection would be.
  Btree* open(const std::string& name, int* rc = nullptr) {
    // Stays null when the open fails, so a failed open adds nothing to the list that TearDown
    // closes. Callers that expect a failure pass rc to learn the code.
    Btree* handle = nullptr;
    FileName file(name);
    int result = sqlite3BtreeOpen(sqlite3_vfs_find(nullptr), file.c_str(), db, &handle, 0, kMainDb);
    if (rc != nullptr) *rc = result;
    if (handle != nullptr) opened.push_back(handle);
    return handle;
  }

  void close(Btree* handle) {
    // Removed before closing so that TearDown does not meet a handle that is already gone.
    std::erase(opened, handle);
    handle->pOps->Close(handle);
  }

  std::string dir;
  sqlite3* db = nullptr;
  bool wasEnabled = false;
  std::vector<Btree*> opened;
};

using Kind = OpenFixture;

// One name and its flags with the expected choice. A null revision means the name must not be
// split, so the file part is expected to be null too. The revision is a borrowed pointer, and the
// string behind it must outlive the table.
struct KindCase {
  const char* label;
  std::string name;
  int btreeFlags;
  int vfsFlags;
  bool versioned;
  const char* revision;
};

// The cases reuse names with different flags to show which rule wins: new.db is versioned with
// plain flags, yet stock with BTREE_SINGLE or as a temporary database. For a split, notes.db@main
// must yield the file part notes.db and the revision main, while stock.db/main stays whole because
// the part before the separator is a stock file.
TEST_F(Kind, FirstRuleThatAppliesDecides) {
  std::string stock = stockFile("stock.db");
  std::string seed = versionedFile("notes.db");
  writeFile("empty.db", "");
  writeFile("other.db", "not a database of any kind");
  ASSERT_EQ(std::system(("mkdir -p '" + path("dir@x") + "'").c_str()), 0);
  const KindCase cases[] = {
      {"no name", "", 0, kMainDb, false, nullptr},
      {"ephemeral", path("new.db"), BTREE_SINGLE, kMainDb, false, nullptr},
      {"ephemeral in memory", ":memory:", BTREE_SINGLE, kMainDb, false, nullptr},
      {"attached in memory", ":memory:", 0, kMainDb, false, nullptr},
      {"temporary", path("new.db"), 0, SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_READWRITE, false, nullptr},
      {"stock file", stock, 0, kMainDb, false, nullptr},
      {"new file", path("new.db"), 0, kMainDb, true, nullptr},
      {"empty file", path("empty.db"), 0, kMainDb, true, nullptr},
      {"other file", path("other.db"), 0, kMainDb, true, nullptr},
      {"branch of a versioned file", path("notes.db") + "@main", 0, kMainDb, true, "main"},
      {"commit of a versioned file", path("notes.db") + "/" + seed, 0, kMainDb, true, seed.c_str()},
      {"stock file is never split", stock + "/main", 0, kMainDb, true, nullptr},
      {"separator last", path("notes.db") + "@", 0, kMainDb, true, nullptr},
      {"no database name before the separator", path("dir@x") + "/notes.db", 0, kMainDb, true, nullptr},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Left uninitialised on purpose of the checks below: a successful call has to set versioned,
    // revision and filePart itself, including the nulls for a name that is not split.
    BtreeKind kind;
    FileName name(c.name);
    ASSERT_EQ(chooseBtreeKind(nullptr, name.c_str(), db, c.btreeFlags, c.vfsFlags, &kind), SQLITE_OK);
    EXPECT_EQ(kind.versioned, c.versioned);
    if (c.revision == nullptr) {
      EXPECT_EQ(kind.revision, nullptr);
      EXPECT_EQ(kind.filePart, nullptr);
    } else {
      ASSERT_NE(kind.revision, nullptr);
      EXPECT_STREQ(kind.revision, c.revision);
      EXPECT_STREQ(kind.filePart, path("notes.db").c_str());
    }
    // The caller owns filePart and releases it with sqlite3_free, which accepts the null of an
    // unsplit name. The revision is not released here.
    sqlite3_free(kind.filePart);
  }
}

TEST_F(Kind, MainInMemoryDatabaseIsVersioned) {
  BtreeKind kind;
  // The null connection makes the difference: the same name and flags with the fixture's
  // connection are the "attached in memory" case above, which is stock.
  ASSERT_EQ(chooseBtreeKind(nullptr, ":memory:", nullptr, 0, kMainDb, &kind), SQLITE_OK);
  EXPECT_TRUE(kind.versioned);
}

TEST_F(Kind, SqliteEngineParameterCreatesOnlyNewFilesAsStock) {
  versionedFile("notes.db");
  struct Case {
    const char* label;
    std::string file;
    const char* value;
    bool versioned;
  };
  // The value is compared without regard to case, and an unknown value leaves the default in
  // place. For a file that already exists its content wins, so notes.db stays versioned although
  // the parameter asks for sqlite.
  const Case cases[] = {
      {"new file", path("new.db"), "sqlite", false},
      {"any case", path("new.db"), "SQLite", false},
      {"another value", path("new.db"), "prolly", true},
      {"existing versioned file", path("notes.db"), "sqlite", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileName name(c.file, {"vaskmere_engine", c.value});
    BtreeKind kind;
    ASSERT_EQ(chooseBtreeKind(nullptr, name.c_str(), db, 0, kMainDb, &kind), SQLITE_OK);
    EXPECT_EQ(kind.versioned, c.versioned);
  }
}

TEST_F(Kind, SwitchedOffEverythingIsStock) {
  vaskmereSetVersionedOpenEnabled(false);
  BtreeKind kind;
  // The same name and flags are versioned in the "new file" case above, so the switch alone
  // changes the answer.
  FileName name(path("new.db"));
  ASSERT_EQ(chooseBtreeKind(nullptr, name.c_str(), db, 0, kMainDb, &kind), SQLITE_OK);
  EXPECT_FALSE(kind.versioned);
}

TEST_F(Kind, SqliteHeaderProbe) {
  std::string stock = stockFile("stock.db");
  writeFile("short.db", "SQLite format");
  // The SQLite header string is 16 bytes long including its terminating zero. This file has 116
  // bytes, so it is long enough, and just the 16th byte, X instead of zero, rules it out.
  // short.db, with 13 bytes, ends before the comparison can be complete.
  writeFile("almost.db", std::string("SQLite format 3X") + std::string(100, '\0'));
  struct Case {
    const char* label;
    std::string file;
    int isSqlite;
  };
  const Case cases[] = {{"stock file", stock, 1},
                        {"missing file", path("missing.db"), 0},
                        {"short file", path("short.db"), 0},
                        {"wrong terminator", path("almost.db"), 0},
                        {"in memory", ":memory:", 0},
                        {"empty name", "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts at a value that is neither answer, so a probe that returns SQLITE_OK without setting
    // the result fails the comparison.
    int isSqlite = -1;
    ASSERT_EQ(origBtreeIsSqliteFile(nullptr, c.file.c_str(), &isSqlite), SQLITE_OK);
    EXPECT_EQ(isSqlite, c.isSqlite);
  }
}

using Open = OpenFixture;

TEST_F(Open, NewFileIsSeededAndRegistersTheEngineFunction) {
  Btree* handle = open(path("notes.db"));
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->pOps, &prollyBtreeOps);
  ProllyBtree* p = prollyBtreeOf(handle);
  EXPECT_STREQ(p->session.branchName, "main");
  EXPECT_FALSE(prollyHashIsEmpty(&p->session.head));
  // Table 1 is the root of SQLite's schema table, which has to exist before any user table does.
  EXPECT_NE(findTable(p, 1), nullptr);
  ProllyHash head{};
  // Looks the branch up in the store's refs, apart from the session, to show that both name the
  // same seed commit.
  EXPECT_EQ(chunkStoreFindBranch(&p->pStore->chunkStore, "main", &head), SQLITE_OK);
  EXPECT_EQ(head, p->session.head);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT vaskmere_engine()", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The versioned open registered the function on the fixture's connection, but the answer is
  // "orig" because that connection's own main database is an ordinary one.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "orig");
  sqlite3_finalize(stmt);
}

TEST_F(Open, EphemeralTablesInsideRunningStatementsRegisterQuietly) {
  LogCapture log;
  // UNION and the IN subquery need ephemeral tables for removing duplicates and for lookups, and
  // SQLite opens their btrees while the statement is already running.
  ASSERT_EQ(sqlite3_exec(db, "SELECT x FROM (SELECT 1 AS x UNION SELECT 2) WHERE x IN (SELECT 2 UNION SELECT 3)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // rfind with position 0 can match just at the start of the message, so this is a prefix test;
  // npos means the line does not begin with "vaskmere:".
  for (const LogLine& line : log.lines()) EXPECT_EQ(line.message.rfind("vaskmere:", 0), std::string::npos);
}

TEST_F(Open, StockFilesAndTemporaryDatabasesOpenStock) {
  std::string stock = stockFile("stock.db");
  Btree* handle = open(stock);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->pOps, &origBtreeVtOps);
  Btree* temporary = nullptr;
  // A temporary database has no name, so null is passed and the choice cannot look at any file.
  ASSERT_EQ(sqlite3BtreeOpen(sqlite3_vfs_find(nullptr), nullptr, db, &temporary, BTREE_OMIT_JOURNAL, SQLITE_OPEN_TEMP_DB |
                                                                                      SQLITE_OPEN_READWRITE |
                                                                                      SQLITE_OPEN_CREATE),
            SQLITE_OK);
  // This handle did not come from open(), so it is listed by hand for TearDown to close.
  opened.push_back(temporary);
  EXPECT_EQ(temporary->pOps, &origBtreeVtOps);
}

TEST_F(Open, CommittedTablesSurviveAReopen) {
  std::string file = path("notes.db");
  Btree* handle = open(file);
  ASSERT_NE(handle, nullptr);
  ProllyBtree* p = prollyBtreeOf(handle);
  // The second argument asks for a write transaction, which creating a table needs.
  ASSERT_EQ(prollyBtreeBeginTrans(handle, 1, nullptr), SQLITE_OK);
  Pgno table = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle, &table, BTREE_INTKEY), SQLITE_OK);
  TableEntry* entry = findTable(p, table);
  // The row goes straight into the table's pending edits, without a cursor, under the integer key
  // 42. The map is allocated with sqlite3_malloc and left to the entry; the test does not free it.
  entry->pending = static_cast<ProllyMutMap*>(sqlite3_malloc(sizeof(ProllyMutMap)));
  prollyMutMapInit(entry->pending, 1, 0);
  ASSERT_EQ(prollyMutMapInsert(entry->pending, nullptr, 0, 42, reinterpret_cast<const uint8_t*>("row"), 3),
            SQLITE_OK);
  ASSERT_EQ(prollyBtreeCommit(handle), SQLITE_OK);
  // Read after the commit, which turns the pending row into a stored tree and gives the table its
  // new root. The entry is looked up afresh instead of reusing the pointer from before the commit,
  // and the hashes are copied because close ends the handle they come from.
  ProllyHash root = findTable(p, table)->root;
  ProllyHash catalog = p->committedCatalog;
  ASSERT_FALSE(prollyHashIsEmpty(&root));
  close(handle);

  Btree* again = open(file);
  ASSERT_NE(again, nullptr);
  ProllyBtree* q = prollyBtreeOf(again);
  EXPECT_EQ(q->committedCatalog, catalog);
  ASSERT_NE(findTable(q, table), nullptr);
  EXPECT_EQ(findTable(q, table)->root, root);
}

// vaskmere_node_cache bounds the node cache of one open in KiB: neither the floor nor a larger cache
// size raises its budget above it. A value that is no positive number bounds nothing.
TEST_F(Open, NodeCacheParameterBoundsTheBudget) {
  versionedFile("notes.db");
  struct Case {
    const char* value;  // nullptr: no parameter
    int64_t openKiB;    // the budget the open leaves
    int cacheSize;
    int64_t budgetKiB;  // after the cache size
  };
  // The open leaves the floor of 16384 KiB unless the parameter is lower. A negative cache size is
  // in KiB: -2000 asks for less than the floor and changes nothing, while -131072 asks for 131072
  // and is cut to the parameter's 65536. With 1024 the bound lies below the floor and wins in all
  // three cases.
  const Case cases[] = {
      {nullptr, 16384, -2000, 16384},      {"1024", 1024, -2000, 1024},    {"1024", 1024, -131072, 1024},
      {"1024", 1024, 100, 1024},           {"65536", 16384, -2000, 16384}, {"65536", 16384, -131072, 65536},
      {"0", 16384, -2000, 16384},          {"-5", 16384, -2000, 16384},    {"many", 16384, -2000, 16384},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.value != nullptr ? c.value : "none") + " " + std::to_string(c.cacheSize);
    std::vector<const char*> parameters;
    if (c.value != nullptr) parameters = {"vaskmere_node_cache", c.value};
    // The name is built here because open() has no way to pass parameters.
    FileName file(path("notes.db"), parameters);
    Btree* handle = nullptr;
    ASSERT_EQ(sqlite3BtreeOpen(sqlite3_vfs_find(nullptr), file.c_str(), db, &handle, 0, kMainDb), SQLITE_OK) << label;
    opened.push_back(handle);
    ProllyStore* store = prollyBtreeOf(handle)->pStore;
    // Checked before the cache size is set, since that call may change the budget of the same
    // store.
    EXPECT_EQ(store->cache.byteBudget, c.openKiB * 1024) << label << ": at open";
    EXPECT_EQ(prollyBtreeSetCacheSize(handle, c.cacheSize), SQLITE_OK) << label;
    EXPECT_EQ(store->cache.byteBudget, c.budgetKiB * 1024) << label;
    close(handle);
  }
}

TEST_F(Open, RevisionSelectsABranchOrACommitReadOnly) {
  // The seed is also the head of main, so both opens below show the same commit. What differs is
  // how it is named: by branch the session stays writable, by hash it becomes read-only.
  std::string seed = versionedFile("notes.db");
  Btree* branch = open(path("notes.db") + "@main");
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(prollyBtreeOf(branch)->session.readOnlyRevision, 0);
  EXPECT_STREQ(prollyBtreeOf(branch)->session.branchName, "main");
  close(branch);

  Btree* commit = open(path("notes.db") + "@" + seed);
  ASSERT_NE(commit, nullptr);
  ProllyBtree* p = prollyBtreeOf(commit);
  EXPECT_EQ(p->session.readOnlyRevision, 1);
  char head[kHashTextLength + 1];
  vaskmereHashToHex(p->session.head, head);
  EXPECT_STREQ(head, seed.c_str());
  // The open itself succeeds; the refusal comes when a write transaction is asked for.
  EXPECT_EQ(prollyBtreeBeginTrans(commit, 1, nullptr), SQLITE_READONLY);
}

TEST_F(Open, UnknownRevisionFailsWithTheBranchName) {
  versionedFile("notes.db");
  int rc = SQLITE_OK;
  EXPECT_EQ(open(path("notes.db") + "@nosuch", &rc), nullptr);
  EXPECT_EQ(rc, SQLITE_ERROR);
  // The message is left on the connection that was passed to the open, even though no handle came
  // back.
  EXPECT_STREQ(sqlite3_errmsg(db), "unable to select branch \"nosuch\"");
}

// An open that fails after its chunk store loaded, at a revision nobody knows or at any failing read
// of the branch it shows, writes nothing to the file: no close of its store appends the clean-close
// marker that the close of a good open appends after the last commit.
TEST_F(Open, AFailedOpenLeavesTheFileAsItFoundIt) {
  const std::string file = path("notes.db");
  Btree* seeded = open(file);
  ASSERT_NE(seeded, nullptr);
  // Must be read while the handle is still open, since closing it appends the marker.
  const std::vector<uint8_t> committed = readFile(file);  // ends at the seed's root record
  close(seeded);
  // Guards the comparisons below: if a good close left the bytes unchanged, an unwanted marker
  // could never show up in them.
  ASSERT_GT(readFile(file).size(), committed.size()) << "the close of a good open marks the log closed";
  // Does what open() does, but through the VFS that can fail a chosen read. A handle it returns is
  // on the opened list, so close() works on it.
  const auto openThroughFaults = [&](int* rc) {
    Btree* handle = nullptr;
    FileName name(file);
    *rc = sqlite3BtreeOpen(fault_vfs::get(), name.c_str(), db, &handle, 0, kMainDb);
    if (handle != nullptr) opened.push_back(handle);
    return handle;
  };

  ::writeFile(file, committed);
  int rc = SQLITE_OK;
  EXPECT_EQ(open(file + "@nosuch", &rc), nullptr);
  EXPECT_TRUE(readFile(file) == committed) << "the file has " << readFile(file).size() << " bytes, not "
                                           << committed.size();

  fault_vfs::reset();
  ::writeFile(file, committed);
  Btree* good = openThroughFaults(&rc);
  ASSERT_NE(good, nullptr);
  // Taken before close so that the count covers the reads of the open alone. It is the upper limit
  // of n below: each pass fails a different one of them.
  const int reads = fault_vfs::calls(fault_vfs::Operation::kRead);
  close(good);
  int failedOpens = 0;
  for (int n = 1; n <= reads; ++n) {
    ::writeFile(file, committed);
    fault_vfs::failNth(fault_vfs::Operation::kRead, n);
    Btree* handle = openThroughFaults(&rc);
    // Ends the fault before the handle is closed or the file is read again, so the failure touches
    // nothing but the open.
    fault_vfs::reset();
    // Some failing reads may not stop the open. Such a pass proves nothing here, and its close may
    // append the marker, which is why each pass starts by restoring the file.
    if (handle != nullptr) {
      close(handle);
      continue;
    }
    ++failedOpens;
    EXPECT_TRUE(readFile(file) == committed) << "read " << n << " failed the open with " << rc << "; the file has "
                                             << readFile(file).size() << " bytes, not " << committed.size();
  }
  // Without a single failed open the loop would have compared nothing and still passed.
  EXPECT_GT(failedOpens, 0);
}

// A chunk the refs name but the store lacks is damage, not a branch that is not there: the open
// answers SQLITE_CORRUPT, whether the branch's head commit or its working set is missing.
TEST_F(Open, ABranchWhoseChunksTheStoreLacksOpensAsCorrupt) {
  ProllyHash missing;
  // A made-up hash that no chunk of the small store is expected to have.
  std::memset(missing.bytes, 0x66, sizeof missing.bytes);
  struct Case {
    const char* name;
    bool headMissing;
    bool workingSetMissing;
  };
  const Case cases[] = {
      {"head commit", true, false},
      {"working set", false, true},
      {"both", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".db");
    versionedFile(std::string(c.name) + ".db");
    // Works on the chunk store directly, after versionedFile has closed its handle, because the
    // refs can be pointed at an absent chunk at this level.
    ChunkStore store{};
    ASSERT_EQ(chunkStoreOpen(&store, sqlite3_vfs_find(nullptr), file.c_str(), kMainDb), SQLITE_OK);
    if (c.headMissing) ASSERT_EQ(chunkStoreUpdateBranch(&store, "main", &missing), SQLITE_OK);
    if (c.workingSetMissing) ASSERT_EQ(chunkStoreSetBranchWorkingSet(&store, "main", &missing), SQLITE_OK);
    // The branch changes are made in memory first; they are serialized into the refs before the
    // commit so that the next open finds them in the file.
    ASSERT_EQ(chunkStoreSerializeRefs(&store), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(&store), SQLITE_OK);
    chunkStoreClose(&store);
    int rc = SQLITE_OK;
    EXPECT_EQ(open(file, &rc), nullptr);
    EXPECT_EQ(rc, SQLITE_CORRUPT);
  }
}

// Damage in the seed's batch, under later commits, may have taken every table, and the state before
// it has none: its schema is an empty tree, which reads no chunk. The first read still fails as
// damaged instead of showing a library without tables.
TEST_F(Open, DamageBeforeAnyTableFailsTheFirstReadAsDamaged) {
  const std::string file = path("notes.db");
  sqlite3* library = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &library), SQLITE_OK);
  // Puts later commits on top of the seed, so the damage made below lies in the middle of the log
  // and not at its end.
  ASSERT_EQ(sqlite3_exec(library, "CREATE TABLE t(a); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(library);
  std::vector<uint8_t> bytes = readFile(file);
  // The seed's first record: the first byte of the log that is not zero.
  const auto record = std::find_if(bytes.begin() + kMinimumLogStart, bytes.end(), [](uint8_t b) { return b != 0; });
  ASSERT_NE(record, bytes.end());
  // Confirms that the byte found is the tag of a chunk record; the offset used next is meaningful
  // for that record type alone.
  ASSERT_EQ(*record, kRecordTagChunk);
  // Flips every bit of the first byte after the record header, so the byte is certain to change
  // while the header stays readable.
  record[kChunkRecordHeaderSize] ^= 0xff;
  ::writeFile(file, bytes);

  // The open still succeeds; the damage is reported by the first statement that reads the schema.
  ASSERT_EQ(sqlite3_open(file.c_str(), &library), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(library, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_CORRUPT);
  sqlite3_close(library);
}

TEST_F(Open, FailedSeedOfTheMainDatabaseIsLoggedAndRetriedAtTheNextWrite) {
  std::string file = path("notes.db");
  ChunkStore holder{};
  ASSERT_EQ(chunkStoreOpen(&holder, sqlite3_vfs_find(nullptr), file.c_str(), kMainDb), SQLITE_OK);
  // Holding the store's lock through a second store object is what makes the seeding of the next
  // open fail.
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(&holder, nullptr), SQLITE_OK);
  sqlite3* main = nullptr;
  {
    LogCapture log;
    // The open succeeds although the seed could not be written. The log line and the pending flag
    // checked below are the traces it leaves.
    ASSERT_EQ(sqlite3_open(file.c_str(), &main), SQLITE_OK);
    bool logged = false;
    for (const LogLine& line : log.lines()) logged |= line.message.rfind("vaskmere: seeding", 0) == 0;
    EXPECT_TRUE(logged);
  }
  ProllyBtree* p = mainProllyBtree(main);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->seedPending, 1);
  EXPECT_TRUE(prollyHashIsEmpty(&p->session.head));
  // The lock has to be released before the write below, or the retried seed would meet the same
  // obstacle.
  chunkStoreUnlock(&holder);
  chunkStoreClose(&holder);
  // Beginning a write transaction runs the postponed seed: the flag drops to 0 and the head is set
  // before anything else is written.
  ASSERT_EQ(prollyBtreeBeginTrans(&p->base, 1, nullptr), SQLITE_OK);
  EXPECT_EQ(p->seedPending, 0);
  EXPECT_FALSE(prollyHashIsEmpty(&p->session.head));
  ASSERT_EQ(prollyBtreeCommit(&p->base), SQLITE_OK);
  sqlite3_close(main);
}

}  // namespace

// While the main database shows one commit read-only, no database of the connection may be written,
// not even an attached stock file.
TEST_F(Open, ReadOnlyRevisionRefusesWritesToEveryAttachedDatabase) {
  std::string seed = versionedFile("notes.db");
  std::string stock = path("stock.db");
  sqlite3* maker = nullptr;
  // The engine parameter makes this a stock file, and SQLITE_OPEN_URI is needed for the parameter
  // to be read from the name.
  ASSERT_EQ(sqlite3_open_v2(("file:" + stock + "?vaskmere_engine=sqlite").c_str(), &maker,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(maker, "CREATE TABLE s(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(maker);

  sqlite3* viewer = nullptr;
  // The revision is part of the plain file name, so the connection's main database shows the seed
  // commit and is read-only from the start.
  ASSERT_EQ(sqlite3_open((path("notes.db") + "@" + seed).c_str(), &viewer), SQLITE_OK);
  std::string attach = "ATTACH '" + stock + "' AS side";
  ASSERT_EQ(sqlite3_exec(viewer, attach.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Reading the attached file still works, so the two refusals below concern writing and not the
  // attachment. They cover a change of rows and a change of schema.
  EXPECT_EQ(sqlite3_exec(viewer, "SELECT count(*) FROM side.s", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(viewer, "INSERT INTO side.s VALUES(1)", nullptr, nullptr, nullptr), SQLITE_READONLY);
  EXPECT_EQ(sqlite3_exec(viewer, "CREATE TABLE side.t(y)", nullptr, nullptr, nullptr), SQLITE_READONLY);
  sqlite3_close(viewer);
}

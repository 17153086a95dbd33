// The dispatch layer on stock files: every handle SQLite holds is a stock adapter, the stock
// names keep SQLite's answers for empty database slots, the adapters' own counting and cleanup
// work, and stock files keep their on-disk behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "btree/btree_ops.h"
#include "test_connection.h"

namespace {

// Calls SQLite's btree functions directly and checks which operation table, reached through pOps
// in a handle or cursor, ends up serving the call. Tests on stock files compare pOps with the
// stock tables and check real answers, while other tests install a table whose entries only note
// their name in reachedSlot. CursorRoom supplies the raw storage that a cursor needs. Direct calls
// on a real database follow a fixed order: take the connection mutex, begin a transaction, open
// the cursor, then undo this in reverse.
struct TempFile {
  std::filesystem::path path;
  // The process id keeps test processes running at the same time from sharing a file, and removing
  // first clears leftovers of an earlier run that had the same id.
  explicit TempFile(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".db")) {
    remove();
  }
  // Tests declare the TempFile before the Connection, so C++ destroys the connection first and the
  // files are deleted afterwards.
  ~TempFile() { remove(); }
  void remove() {
    // The empty suffix is the database itself and the others are SQLite's side files. Removing a
    // path that does not exist is not an error for std::filesystem::remove.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path.string() + suffix);
  }
};

// A cursor as the virtual machine makes one: room of sqlite3BtreeCursorSize(), zeroed first.
struct CursorRoom {
  // The cursor's size is known only at run time, so the cursor lives in a byte buffer. The vector
  // must not be resized while a cursor is open in it, because the btree layer keeps pointers to
  // open cursors.
  std::vector<unsigned char> bytes = std::vector<unsigned char>(static_cast<size_t>(sqlite3BtreeCursorSize()) + 8);
  BtCursor* cursor() { return reinterpret_cast<BtCursor*>(bytes.data()); }
  CursorRoom() { sqlite3BtreeCursorZero(cursor()); }
};

TEST(BtreeDispatch, EveryDatabaseOfAConnectionIsAStockAdapter) {
  TempFile file("dispatch-kinds");
  Connection c(file.path.string());
  // SQLite opens the temp database on first use, so without the temp table slot 1 would have no
  // btree and the null check below would fail.
  c.exec("ATTACH ':memory:' AS mem; CREATE TEMP TABLE t(x); CREATE TABLE mem.m(y)");
  for (int i = 0; i < c.db->nDb; ++i) {
    Btree* p = c.db->aDb[i].pBt;
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->pOps, &origBtreeVtOps) << i;
    EXPECT_EQ(p->db, c.db) << i;
    EXPECT_EQ(vaskmereStockBtree(p), stockBtreeOf(p)) << i;
  }
  EXPECT_EQ(vaskmereStockBtree(nullptr), nullptr);
  // SQLite reports the full path with symbolic links resolved, so the expected path has to be made
  // canonical too.
  EXPECT_EQ(std::string(sqlite3BtreeGetFilename(c.db->aDb[0].pBt)), std::filesystem::canonical(file.path).string());
}

// A connection slot can lack a btree, so the entry points must take a null handle and give a
// neutral answer: no transaction, success, no more rows or zero.
TEST(BtreeDispatch, EmptyHandlesGetTheStockAnswers) {
  EXPECT_EQ(sqlite3BtreeTxnState(nullptr), SQLITE_TXN_NONE);
  EXPECT_EQ(sqlite3BtreeBeginTrans(nullptr, 1, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3BtreeNext(nullptr, 0), SQLITE_DONE);
  u32 available = 1, size = 1;
  EXPECT_EQ(sqlite3BtreePayloadFetchWithSize(nullptr, &available, &size), nullptr);
  EXPECT_EQ(sqlite3BtreeSavepoint(nullptr, SAVEPOINT_ROLLBACK, 0), SQLITE_OK);
  EXPECT_EQ(sqlite3BtreeCheckpoint(nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3BtreeTripAllCursors(nullptr, SQLITE_ABORT_ROLLBACK, 0), SQLITE_OK);
  EXPECT_EQ(sqlite3BtreeSecureDelete(nullptr, -1), 0);
}

// Holds a read cursor on a table of 100 rows whose ids are the even numbers 2 to 200, together
// with the locks and transaction that direct btree calls need.
class StockCursor : public ::testing::Test {
 protected:
  TempFile file{"dispatch-cursor"};
  Connection c{file.path.string()};
  Btree* main = nullptr;
  CursorRoom room;

  void SetUp() override {
    c.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v)");
    c.exec("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 100) "
           "INSERT INTO t SELECT i * 2, 'value ' || i FROM s");
    // The cursor is opened by root page number, which SQLite assigns, so it is read from the
    // schema instead of being assumed.
    const Pgno root = static_cast<Pgno>(std::stoul(c.text("SELECT rootpage FROM sqlite_schema WHERE name = 't'")));
    // SQL calls take this mutex themselves, but direct btree calls expect the caller to hold it.
    // It stays held until TearDown.
    sqlite3_mutex_enter(c.db->mutex);
    main = c.db->aDb[0].pBt;
    sqlite3BtreeEnter(main);
    // A zero flag asks for a read transaction, which has to be open before the cursor is created.
    ASSERT_EQ(sqlite3BtreeBeginTrans(main, 0, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3BtreeCursor(main, root, 0, nullptr, room.cursor()), SQLITE_OK);
  }
  void TearDown() override {
    // The cursor goes before the transaction ends, and the locks are released last, in the reverse
    // of the order in which SetUp took them.
    sqlite3BtreeCloseCursor(room.cursor());
    sqlite3BtreeCommit(main);
    sqlite3BtreeLeave(main);
    sqlite3_mutex_leave(c.db->mutex);
  }
};

TEST_F(StockCursor, CountsIntegerKeyRanges) {
  BtCursor* cur = room.cursor();
  EXPECT_EQ(cur->pOps, &origCursorVtOps);
  EXPECT_EQ(cur->pBtree, main);
  struct Case {
    // Both ends are inclusive and need not exist as keys. From 3 to 21 the ids are 4, 6, ... 20,
    // which is 9 rows; from 190 to 1000 they are 190 to 200, which is 6. A range whose low end is
    // above its high end counts 0.
    i64 lo, hi, rows;
  } cases[] = {{2, 20, 10}, {3, 21, 9}, {-50, 1, 0}, {190, 1000, 6}, {20, 2, 0}, {201, 300, 0}, {-1000, 1000, 100}};
  for (const auto& k : cases) {
    // Starting at -1 shows that the call really writes its result, even for the ranges that count
    // 0.
    i64 n = -1;
    EXPECT_EQ(cur->pOps->CountRange(c.db, cur, k.lo, k.hi, &n), SQLITE_OK);
    EXPECT_EQ(n, k.rows) << k.lo << ".." << k.hi;
  }
  i64 n = -1;
  // A stock cursor does not count index ranges and says so with SQLITE_NOTFOUND instead of giving
  // a count.
  EXPECT_EQ(cur->pOps->CountIndexRange(c.db, cur, nullptr, nullptr, &n), SQLITE_NOTFOUND);
}

TEST_F(StockCursor, KeepsTheStockAnswersOfTheVirtualMachinesHelpers) {
  BtCursor* cur = room.cursor();
  int empty = 1;
  ASSERT_EQ(sqlite3BtreeFirst(cur, &empty), SQLITE_OK);
  ASSERT_EQ(empty, 0);
  EXPECT_EQ(sqlite3BtreeRowCountEst(cur), orig_sqlite3BtreeRowCountEst(stockCursorOf(cur)));
  // Rules out -1, so the equality above cannot be met by both sides merely having no estimate.
  EXPECT_NE(sqlite3BtreeRowCountEst(cur), -1);
  sqlite3BtreeCursorHintFlags(cur, BTREE_SEEK_EQ);
  EXPECT_NE(sqlite3BtreeCursorHasHint(cur, BTREE_SEEK_EQ), 0);

  EXPECT_EQ(sqlite3BtreeIntegerKey(cur), 2);
  u32 available = 0, size = 0;
  const void* payload = sqlite3BtreePayloadFetchWithSize(cur, &available, &size);
  EXPECT_NE(payload, nullptr);
  EXPECT_EQ(size, sqlite3BtreePayloadSize(cur));
  // The first record holds 'value 1' and takes 10 bytes, a 3-byte header and 7 bytes of text. It
  // fits on its page, so the directly readable part is the whole payload.
  EXPECT_EQ(available, size);
  EXPECT_EQ(sqlite3BtreeNext(cur, 0), SQLITE_OK);
  EXPECT_EQ(sqlite3BtreeIntegerKey(cur), 4);
}

TEST(BtreeDispatch, TheAlwaysValidCursorIsAStockCursor) {
  BtCursor* fake = sqlite3BtreeFakeValidCursor();
  EXPECT_EQ(fake->pOps, &origCursorVtOps);
  EXPECT_EQ(sqlite3BtreeFakeValidCursor(), fake);
  EXPECT_FALSE(sqlite3BtreeCursorHasMoved(fake));
  EXPECT_FALSE(sqlite3BtreeEof(fake));
  EXPECT_TRUE(sqlite3BtreeCursorIsValidNN(fake));
}

// Stock cursors take SQLite's routines directly; a cursor of any other kind must still reach
// its own table on every entry point, the hot ones included.
const char* reachedSlot = nullptr;

// Starts from a copy of the stock table and replaces twelve slots; the others still point at the
// stock routines. Each replacement uses the comma operator to record its name and then return a
// harmless value.
BtCursorOps recordingCursorOps() {
  BtCursorOps ops = origCursorVtOps;
  ops.CloseCursor = [](BtCursor*) { return reachedSlot = "CloseCursor", SQLITE_OK; };
  ops.CursorHasMoved = [](BtCursor*) { return reachedSlot = "CursorHasMoved", 0; };
  ops.Next = [](BtCursor*, int) { return reachedSlot = "Next", SQLITE_OK; };
  ops.Previous = [](BtCursor*, int) { return reachedSlot = "Previous", SQLITE_OK; };
  ops.Eof = [](BtCursor*) { return reachedSlot = "Eof", 0; };
  ops.TableMoveto = [](BtCursor*, i64, int, int*) { return reachedSlot = "TableMoveto", SQLITE_OK; };
  ops.IndexMoveto = [](BtCursor*, UnpackedRecord*, int*) { return reachedSlot = "IndexMoveto", SQLITE_OK; };
  // The braces give the lambda the exact return type of the slot. A plain 0 would deduce int, and
  // the lambda would not convert to the function pointer.
  ops.IntegerKey = [](BtCursor*) { return reachedSlot = "IntegerKey", i64{0}; };
  ops.PayloadSize = [](BtCursor*) { return reachedSlot = "PayloadSize", u32{0}; };
  ops.Payload = [](BtCursor*, u32, u32, void*) { return reachedSlot = "Payload", SQLITE_OK; };
  // The return type is spelled out because nullptr alone would deduce std::nullptr_t.
  ops.PayloadFetch = [](BtCursor*, u32*) -> const void* { return reachedSlot = "PayloadFetch", nullptr; };
  ops.CursorIsValidNN = [](BtCursor*) { return reachedSlot = "CursorIsValidNN", 1; };
  return ops;
}

TEST(BtreeDispatch, ACursorOfAnotherKindReachesItsOwnTable) {
  static const BtCursorOps ops = recordingCursorOps();
  CursorRoom room;
  BtCursor* cur = room.cursor();
  // Only the table pointer is set and the rest of the cursor stays zeroed, so there is no btree
  // behind it for a stock routine to work on.
  cur->pOps = &ops;
  int res = 0;
  u32 amount = 0;
  // The entry points have different signatures, so each is wrapped in a lambda of one common shape
  // that ignores the arguments it does not need.
  struct Case {
    const char* slot;
    void (*call)(BtCursor*, int*, u32*);
  } cases[] = {
      {"CloseCursor", [](BtCursor* c, int*, u32*) { sqlite3BtreeCloseCursor(c); }},
      {"CursorHasMoved", [](BtCursor* c, int*, u32*) { sqlite3BtreeCursorHasMoved(c); }},
      {"Next", [](BtCursor* c, int*, u32*) { sqlite3BtreeNext(c, 0); }},
      {"Previous", [](BtCursor* c, int*, u32*) { sqlite3BtreePrevious(c, 0); }},
      {"Eof", [](BtCursor* c, int*, u32*) { sqlite3BtreeEof(c); }},
      {"TableMoveto", [](BtCursor* c, int* r, u32*) { sqlite3BtreeTableMoveto(c, 1, 0, r); }},
      {"IndexMoveto", [](BtCursor* c, int* r, u32*) { sqlite3BtreeIndexMoveto(c, nullptr, r); }},
      {"IntegerKey", [](BtCursor* c, int*, u32*) { sqlite3BtreeIntegerKey(c); }},
      {"PayloadSize", [](BtCursor* c, int*, u32*) { sqlite3BtreePayloadSize(c); }},
      {"Payload", [](BtCursor* c, int*, u32*) { sqlite3BtreePayload(c, 0, 0, nullptr); }},
      {"PayloadFetch", [](BtCursor* c, int*, u32* a) { sqlite3BtreePayloadFetch(c, a); }},
      {"CursorIsValidNN", [](BtCursor* c, int*, u32*) { sqlite3BtreeCursorIsValidNN(c); }},
  };
  for (const auto& k : cases) {
    // Cleared for each case so that a name left by the previous call cannot satisfy the check.
    // EXPECT_STREQ reports a null pointer as a mismatch.
    reachedSlot = nullptr;
    k.call(cur, &res, &amount);
    EXPECT_STREQ(reachedSlot, k.slot);
  }
}

// Likewise for opening a cursor on a handle of another kind.
TEST(BtreeDispatch, OpeningACursorOnAHandleOfAnotherKindReachesItsOwnTable) {
  static BtreeOps ops = origBtreeVtOps;
  ops.Cursor = [](Btree*, Pgno, int, KeyInfo*, BtCursor*) { return reachedSlot = "Cursor", SQLITE_OK; };
  // The handle has no connection and carries just the altered table, so the call can succeed only
  // by going through the replaced Cursor slot.
  Btree handle{nullptr, &ops};
  CursorRoom room;
  reachedSlot = nullptr;
  EXPECT_EQ(sqlite3BtreeCursor(&handle, SCHEMA_ROOT, 0, nullptr, room.cursor()), SQLITE_OK);
  EXPECT_STREQ(reachedSlot, "Cursor");
}

// An ephemeral table's btree goes with its last cursor; LeakSanitizer finds the handle if not.
TEST(BtreeDispatch, ClosingTheLastCursorOfAnEphemeralTableFreesItsHandle) {
  Connection c;
  sqlite3_mutex_enter(c.db->mutex);
  Btree* ephemeral = nullptr;
  // A null filename with these flags opens a private temporary database, as the virtual machine
  // does for ephemeral tables. BTREE_SINGLE ties the btree's lifetime to its cursors.
  ASSERT_EQ(sqlite3BtreeOpen(c.db->pVfs, nullptr, c.db, &ephemeral, BTREE_OMIT_JOURNAL | BTREE_SINGLE,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE |
                                 SQLITE_OPEN_TRANSIENT_DB),
            SQLITE_OK);
  EXPECT_EQ(ephemeral->pOps, &origBtreeVtOps);
  // Cursors opened with BTREE_WRCSR need a write transaction, hence the 1.
  ASSERT_EQ(sqlite3BtreeBeginTrans(ephemeral, 1, nullptr), SQLITE_OK);
  CursorRoom first, second;
  ASSERT_EQ(sqlite3BtreeCursor(ephemeral, SCHEMA_ROOT, BTREE_WRCSR, nullptr, first.cursor()), SQLITE_OK);
  ASSERT_EQ(sqlite3BtreeCursor(ephemeral, SCHEMA_ROOT, BTREE_WRCSR, nullptr, second.cursor()), SQLITE_OK);
  EXPECT_EQ(sqlite3BtreeCloseCursor(first.cursor()), SQLITE_OK);
  // Closing one of two cursors must leave the btree open, since the second still points at it.
  EXPECT_EQ(second.cursor()->pBtree, ephemeral);
  EXPECT_EQ(sqlite3BtreeCloseCursor(second.cursor()), SQLITE_OK);
  // The last close also closed the btree, so ephemeral is dangling from here on and must not be
  // closed again.
  EXPECT_EQ(second.cursor()->pBtree, nullptr);
  sqlite3_mutex_leave(c.db->mutex);
}

// Setting WAL on a stock file writes the file's version bytes, as stock SQLite does, so the mode
// survives closing the connection.
TEST(BtreeDispatch, WalModeOfAStockFilePersists) {
  TempFile file("dispatch-wal");
  {
    // The inner scope destroys the connection before the file is read. Closing the last connection
    // normally moves the WAL contents into the database file.
    Connection c(file.path.string());
    EXPECT_EQ(c.text("PRAGMA journal_mode=WAL"), "wal");
    c.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  }
  std::ifstream in(file.path, std::ios::binary);
  // Zero filling means that a failed or short read leaves 0 in the version bytes and fails the
  // checks.
  char header[20] = {};
  in.read(header, sizeof header);
  EXPECT_EQ(header[18], 2);  // write version: WAL
  EXPECT_EQ(header[19], 2);  // read version: WAL
  Connection again(file.path.string());
  EXPECT_EQ(again.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(again.text("SELECT x FROM t"), "1");
}

}  // namespace

// Allocation failures at every step of the operations that allocate: each either succeeds or
// reports SQLITE_NOMEM with its state as before (the sanitizer build checks that nothing leaks).
#include <functional>
#include <string>

#include "btree/session.h"
#include "session_fixture.h"
#include "support/alloc_faults.h"

namespace {

// Repeats one operation with an allocation fault set at an ever later point until it succeeds, and
// after each failure checks that the state is as it was. A test does its setup with no fault
// armed, hands sweep the operation and the check, then asserts what the successful run left. The
// same objects serve every round, so anything a failed attempt left behind shows up in a later
// check.
class OutOfMemory : public SessionFixture {
 protected:
  // Runs the operation with the n-th allocation failing, for n = 1, 2, … until it succeeds.
  void sweep(const std::function<int()>& operation, const std::function<void()>& expectUnchanged) {
    for (int n = 1; n < 200; n++) {
      alloc_faults::failFrom(n);
      int rc = operation();
      // The fault is disarmed before the assertions, because gtest messages and the check itself
      // may allocate.
      alloc_faults::failFrom(0);
      if (rc == SQLITE_OK) return;
      // A failed ASSERT returns from sweep alone; the calling test goes on to its own
      // expectations.
      ASSERT_EQ(rc, SQLITE_NOMEM) << "allocation " << n;
      expectUnchanged();
    }
    FAIL() << "never succeeded";
  }

  void nameTables() {
    beginWrite(bt);
    for (const char* name : {"alpha", "beta", "gamma"}) {
      Pgno table = 0;
      ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
      findTable(bt, table)->name = copyOwnedString(name);
    }
    bt->session.rebaseBranch1 = copyOwnedString("topic");
    bt->session.rebaseBranch2 = copyOwnedString("main");
  }
};

TEST_F(OutOfMemory, OpeningANamedSavepointLevel) {
  nameTables();
  sweep([&] { return pushSavepoint(bt, 0); }, [&] { EXPECT_EQ(bt->savepointCount, 0); });
  EXPECT_EQ(bt->savepointCount, 1);
  // The fixture's table 1 takes index 0, so index 3 is the last of the three named tables.
  EXPECT_STREQ(bt->savepoints[0].capturedTables[3].name, "gamma");
}

TEST_F(OutOfMemory, CreatingATable) {
  beginWrite(bt);
  for (int i = 0; i < 15; i++) {  // the next entry needs the catalog array to grow
    Pgno table = 0;
    ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
  }
  int32_t count = bt->catalog.count;
  Pgno table = 0;
  sweep([&] { return prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY); },
        [&] { EXPECT_EQ(bt->catalog.count, count); });
  EXPECT_EQ(bt->catalog.count, count + 1);
}

TEST_F(OutOfMemory, SettingTheRebaseState) {
  ProllyHash one = catalog_test::filled(1);
  sweep([&] { return vaskmereSetSessionRebaseState(db, 1, &one, &one, "topic", "main"); },
        [&] {
          EXPECT_EQ(bt->session.work.rebaseState, 0);
          EXPECT_EQ(bt->session.rebaseBranch1, nullptr);
        });
  EXPECT_STREQ(bt->session.rebaseBranch2, "main");
}

TEST_F(OutOfMemory, FirstWriteCreatesThePendingMap) {
  ProllyBtCursor* cur = openCursor(bt, 1, true);
  sweep([&] { return ensureMutMap(cur); }, [&] { EXPECT_EQ(findTable(bt, 1)->pending, nullptr); });
  EXPECT_NE(cur->pMutMap, nullptr);
}

TEST_F(OutOfMemory, NamingATableRootCachesNothingOnFailure) {
  // The stock handle goes back in while SQLite runs the CREATE TABLE, so that the schema knows kv
  // with root page 2, the number the entry below is given.
  db->aDb[0].pBt = stockMain;
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE kv(k PRIMARY KEY, v) WITHOUT ROWID", nullptr, nullptr, nullptr), SQLITE_OK);
  db->aDb[0].pBt = handle();
  TableEntry* entry = catAdd(&bt->catalog, 2, prolly::kTableBlobKey);
  int answer = -1;
  sweep(
      [&] {
        int rc = SQLITE_OK;
        // Each attempt overwrites answer, so the 0 expected after a failure comes from the call
        // and not from the initial -1.
        answer = tableEntryIsTableRoot(bt, entry, &rc);
        return rc;
      },
      [&] {
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(entry->tableRootKnown, 0);
      });
  EXPECT_EQ(answer, 1);
  EXPECT_STREQ(entry->name, "kv");
}

}  // namespace

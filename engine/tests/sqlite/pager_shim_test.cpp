// The pager shim answers SQLite's pager calls for a database without pages, through the stock
// entry points, and never hands out a page.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "btree/pager_shim.h"
#include "stock_connection.h"

namespace {

// Releases through pagerShimDestroy, so a shim is freed even when an ASSERT leaves the test early.
struct ShimDeleter {
  void operator()(PagerShim* s) const { pagerShimDestroy(s); }
};
using Shim = std::unique_ptr<PagerShim, ShimDeleter>;

// With no file given, the shim has to supply one of its own when sqlite3PagerFile is called; the
// file test covers both cases.
Shim makeShim(const char* name, sqlite3_file* file = nullptr) {
  return Shim(pagerShimCreate(sqlite3_vfs_find(nullptr), name, file));
}

// The stock entry points take a Pager pointer and tell a shim from a real pager by its first
// bytes, so the cast is enough. The pointer is borrowed and lasts only as long as the Shim.
Pager* asPager(const Shim& s) { return reinterpret_cast<Pager*>(s.get()); }

TEST(PagerShim, IsToldApartFromStockPagersByItsTag) {
  const Shim shim = makeShim("/tmp/notes.db");
  ASSERT_NE(shim, nullptr);
  // The tag is compared as raw bytes at offset 0, so no field may be placed ahead of it in the
  // shim.
  EXPECT_EQ(std::memcmp(shim.get(), "1MSP", 4), 0);
  EXPECT_EQ(pagerOps(asPager(shim)), &shimPagerOps);

  sqlite3* db = nullptr;
  // The other side of the dispatch needs a real stock pager, which openStock ensures whatever kind
  // of database the engine opens by default.
  ASSERT_EQ(openStock(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(pagerOps(sqlite3BtreePager(db->aDb[0].pBt)), &origPagerOps);
  sqlite3_close(db);
}

TEST(PagerShim, KeepsModesAndTheDataVersionItIsGiven) {
  // A null name has to behave exactly like ":memory:", down to an empty file name instead of a
  // null one.
  struct Case {
    const char* name;
    int journalMode;
    int memdb;
  } cases[] = {{"/tmp/notes.db", PAGER_JOURNALMODE_WAL, 0}, {":memory:", PAGER_JOURNALMODE_MEMORY, 1},
               {nullptr, PAGER_JOURNALMODE_MEMORY, 1}};
  for (const auto& k : cases) {
    const Shim shim = makeShim(k.name);
    Pager* p = asPager(shim);
    SCOPED_TRACE(k.name ? k.name : "(no name)");
    EXPECT_EQ(sqlite3PagerGetJournalMode(p), k.journalMode);
    EXPECT_EQ(sqlite3PagerIsMemdb(p), k.memdb);
    EXPECT_EQ(sqlite3PagerWalSupported(p), 1 - k.memdb);
    EXPECT_STREQ(sqlite3PagerFilename(p, 1), k.memdb ? "" : k.name);
    // Starts at -1 so that both answers, 0 for memory and 1 for a file, must have been written by
    // the call.
    int open = -1;
    EXPECT_EQ(sqlite3PagerOpenWal(p, &open), SQLITE_OK);
    EXPECT_EQ(open, k.memdb ? 0 : 1);

    // A mode of -1 asks without changing, so the second call proves that DELETE was stored. The
    // locking mode below is checked the same way.
    EXPECT_EQ(sqlite3PagerSetJournalMode(p, PAGER_JOURNALMODE_DELETE), PAGER_JOURNALMODE_DELETE);
    EXPECT_EQ(sqlite3PagerSetJournalMode(p, -1), PAGER_JOURNALMODE_DELETE);
    EXPECT_EQ(sqlite3PagerLockingMode(p, -1), PAGER_LOCKINGMODE_NORMAL);
    EXPECT_EQ(sqlite3PagerLockingMode(p, PAGER_LOCKINGMODE_EXCLUSIVE), PAGER_LOCKINGMODE_EXCLUSIVE);
    EXPECT_EQ(sqlite3PagerLockingMode(p, -1), PAGER_LOCKINGMODE_EXCLUSIVE);

    // The version starts at 1 and the two commits raise it by one each, giving 3.
    EXPECT_EQ(sqlite3PagerDataVersion(p), 1u);
    EXPECT_EQ(sqlite3PagerCommitPhaseTwo(p), SQLITE_OK);
    EXPECT_EQ(sqlite3PagerCommitPhaseTwo(p), SQLITE_OK);
    EXPECT_EQ(sqlite3PagerDataVersion(p), 3u);
  }
}

TEST(PagerShim, AnswersTheRestWithFixedValues) {
  const Shim shim = makeShim("/tmp/notes.db");
  Pager* p = asPager(shim);
  EXPECT_STREQ(sqlite3PagerJournalname(p), "");
  // The limits passed here, 1000 and 10 below, are ignored: the shim has no journal or pages to
  // bound.
  EXPECT_EQ(sqlite3PagerJournalSizeLimit(p, 1000), -1);
  EXPECT_EQ(sqlite3PagerMaxPageCount(p, 10), 0xFFFFFFFFu);
  EXPECT_EQ(sqlite3PagerVfs(p), sqlite3_vfs_find(nullptr));
  EXPECT_EQ(sqlite3PagerJrnlFile(p), nullptr);
  EXPECT_EQ(sqlite3PagerLookup(p, 1), nullptr);
  // The call returns the address of a slot, which must itself be valid to read; the slot holds
  // null.
  EXPECT_EQ(*sqlite3PagerBackupPtr(p), nullptr);
  int pages = -1;
  sqlite3PagerPagecount(p, &pages);
  EXPECT_EQ(pages, 0);
  // Starts at 99 so that the call must store a zero; merely adding nothing would leave 99.
  u64 stat = 99;
  sqlite3PagerCacheStat(p, SQLITE_DBSTATUS_CACHE_HIT, 0, &stat);
  EXPECT_EQ(stat, 0u);
  unsigned char header[100];
  // The filler makes the zeros at both ends of the header evidence that the call cleared the
  // buffer.
  std::memset(header, 0xAB, sizeof header);
  EXPECT_EQ(sqlite3PagerReadFileheader(p, sizeof header, header), SQLITE_OK);
  EXPECT_EQ(header[0], 0);
  EXPECT_EQ(header[99], 0);
  auto* scratch = static_cast<unsigned char*>(sqlite3PagerTempSpace(p));
  ASSERT_NE(scratch, nullptr);
  scratch[SQLITE_MAX_PAGE_SIZE - 1] = 1;  // the whole largest page is writable
  // A braced list is evaluated left to right, so the calls run in the order written, each on the
  // state the previous one left.
  for (int rc : {sqlite3PagerBegin(p, 1, 0), sqlite3PagerCommitPhaseOne(p, nullptr, 0), sqlite3PagerSync(p, nullptr),
                 sqlite3PagerOpenSavepoint(p, 2), sqlite3PagerSavepoint(p, SAVEPOINT_ROLLBACK, 1), sqlite3PagerRollback(p),
                 sqlite3PagerSharedLock(p), sqlite3PagerExclusiveLock(p), sqlite3PagerFlush(p), sqlite3PagerCloseWal(p, nullptr)}) {
    EXPECT_EQ(rc, SQLITE_OK);
  }
}

// A page request fails instead of returning SQLITE_OK with no page, which callers would
// dereference (dbstat, dbpage, page-copying backup).
TEST(PagerShim, RefusesPageRequests) {
  const Shim shim = makeShim("/tmp/notes.db");
  // The pointer starts as a non-null junk address, so the null check below holds only if the
  // failing call clears it.
  DbPage* page = reinterpret_cast<DbPage*>(&page);
  const int rc = sqlite3PagerGet(asPager(shim), 1, &page, 0);
  EXPECT_NE(rc, SQLITE_OK);
  EXPECT_EQ(page, nullptr);
}

TEST(PagerShim, HandsOutItsFileOrAFileThatHasNothingToRead) {
  sqlite3_file own{};
  // The temporary shim lives until the end of this statement, and only the address of the file is
  // compared.
  EXPECT_EQ(sqlite3PagerFile(asPager(makeShim("/tmp/notes.db", &own))), &own);

  const Shim shim = makeShim("/tmp/notes.db");
  sqlite3_file* dummy = sqlite3PagerFile(asPager(shim));
  ASSERT_NE(dummy, nullptr);
  ASSERT_NE(dummy->pMethods, nullptr);
  char buffer[16];
  // A short read at offset 0 agrees with the size of 0 reported below: there is not one byte to
  // return.
  EXPECT_EQ(dummy->pMethods->xRead(dummy, buffer, sizeof buffer, 0), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(dummy->pMethods->xFileControl(dummy, SQLITE_FCNTL_LOCKSTATE, buffer), SQLITE_NOTFOUND);
  EXPECT_EQ(dummy->pMethods->xSectorSize(dummy), 4096);
  sqlite3_int64 size = -1;
  EXPECT_EQ(dummy->pMethods->xFileSize(dummy, &size), SQLITE_OK);
  EXPECT_EQ(size, 0);
}

TEST(PagerShim, CheckpointReportsNothingAndStopsWhenInterrupted) {
  const Shim shim = makeShim("/tmp/notes.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  int log = 5, done = 5;
  EXPECT_EQ(sqlite3PagerCheckpoint(asPager(shim), db, SQLITE_CHECKPOINT_PASSIVE, &log, &done), SQLITE_OK);
  EXPECT_EQ(log, 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(sqlite3PagerCheckpoint(asPager(shim), nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr), SQLITE_OK);
  // The interrupt stays pending on the connection, so the checkpoint expected to succeed with this
  // db has to come before it.
  sqlite3_interrupt(db);
  EXPECT_EQ(sqlite3PagerCheckpoint(asPager(shim), db, SQLITE_CHECKPOINT_PASSIVE, &log, &done), SQLITE_INTERRUPT);
  sqlite3_close(db);
}

}  // namespace

// The head commit's catalog, table names, and wholesale catalog replacement.
#include <cstring>

#include "btree/branch_state.h"
#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/commit_object.h"
#include "session_fixture.h"

extern "C" {
#include "vdbeInt.h"
}

namespace {

// Stores commits and catalogs straight into the chunk store and lets ordinary SQL run on the same
// connection. For SQL, slot 0 of db->aDb is pointed at stockMain and then back at handle(),
// because the functions under test look for their own btree in that slot.
class CatalogSwitch : public SessionFixture {
 protected:
  // The catalog hash is only recorded in the commit, so a made-up hash such as filled(0x42) is
  // accepted without a catalog chunk behind it.
  ProllyHash storeCommit(const ProllyHash& catalog) {
    VaskmereCommitRequest request{};
    request.catalog = catalog;
    request.message = "state";
    request.useGivenTime = true;
    ProllyHash hash{};
    EXPECT_EQ(vaskmereCreateAndStoreCommitOnStore(&store->chunkStore, VaskmereSessionAuthor{}, request, &hash),
              SQLITE_OK);
    return hash;
  }

  // A stored catalog of the schema table and one table "notes" with the given number.
  ProllyHash storeCatalog(uint32_t notesNumber, uint32_t userVersion = 0) {
    using catalog_test::BlobEntry;
    // The bytes stay in the member after the call, so a test can compute the expected schema
    // cookie from exactly what was stored. A second call overwrites them.
    blob = catalog_test::blobOf('F',
                                {BlobEntry{1, 1, ProllyHash{}, ProllyHash{}, "catalog", "sqlite_master", ""},
                                 BlobEntry{notesNumber, 1, catalog_test::filled(0x5A), catalog_test::filled(0x5B),
                                           "table", "notes", "notes"}},
                                userVersion, 0);
    ProllyHash hash{};
    EXPECT_EQ(chunkStorePut(&store->chunkStore, blob.data(), static_cast<int32_t>(blob.size()), &hash), SQLITE_OK);
    return hash;
  }

  uint32_t cookieOf(const catalog_test::Bytes& bytes) {
    uint32_t cookie = 0;
    EXPECT_EQ(catalogBlobSchemaCookie(bytes.data(), static_cast<int64_t>(bytes.size()), &cookie), SQLITE_OK);
    return cookie;
  }

  // Preparing needs the ordinary btree in slot 0, but the statement belongs to the connection, so
  // a later catalog switch can still expire it. The expectation does not return early, so the slot
  // is restored even when preparing fails. The caller finalizes the statement.
  sqlite3_stmt* prepareOnStockMain(const char* sql) {
    db->aDb[0].pBt = stockMain;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
    db->aDb[0].pBt = handle();
    return stmt;
  }

  // True when the current root is the one last committed, meaning no root change is waiting in the
  // store.
  bool storeCommitted() { return store->chunkStore.rootHash == store->chunkStore.committedRootHash; }

  // Bytes of the catalog most recently built by storeCatalog.
  catalog_test::Bytes blob;

  // Runs SQL on the connection's own ordinary main database.
  void execOnStockMain(const char* sql) {
    db->aDb[0].pBt = stockMain;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    db->aDb[0].pBt = handle();
  }
};

TEST_F(CatalogSwitch, HeadCatalogIsEmptyBeforeTheFirstCommitAndTheCommitsCatalogAfter) {
  // Starts from a non-empty hash, so an empty result proves that the call wrote it.
  ProllyHash catalog = catalog_test::filled(0xAB);
  ASSERT_EQ(vaskmereGetHeadCatalogHash(db, &catalog), SQLITE_OK);
  EXPECT_TRUE(prollyHashIsEmpty(&catalog));
  bt->session.head = storeCommit(catalog_test::filled(0x42));
  ASSERT_EQ(vaskmereGetHeadCatalogHash(db, &catalog), SQLITE_OK);
  EXPECT_EQ(catalog, catalog_test::filled(0x42));
  // No chunk is stored under this hash, so a head that names a missing commit gives
  // SQLITE_NOTFOUND rather than an empty catalog.
  bt->session.head = catalog_test::filled(0x01);
  EXPECT_EQ(vaskmereGetHeadCatalogHash(db, &catalog), SQLITE_NOTFOUND);
  // With the ordinary btree in slot 0 there is no session to read a head from, which is a plain
  // SQLITE_ERROR.
  db->aDb[0].pBt = stockMain;
  EXPECT_EQ(vaskmereGetHeadCatalogHash(db, &catalog), SQLITE_ERROR);
}

TEST_F(CatalogSwitch, TableNamesResolveExactlyFromTheCatalogThenTheSchema) {
  // Page 1 holds the schema table, so notes gets root page 2 and tags root page 3. The 7 expected
  // for notes below can therefore come only from the catalog, and the 3 for tags only from the
  // schema.
  execOnStockMain("CREATE TABLE notes(x); CREATE TABLE tags(y)");
  findTable(bt, 1)->name = copyOwnedString("notes_in_catalog");
  ASSERT_NE(catAdd(&bt->catalog, 7, prolly::kTableIntKey), nullptr);
  findTable(bt, 7)->name = copyOwnedString("notes");
  uint32_t number = 0;
  ASSERT_EQ(vaskmereResolveTableName(db, "notes", &number), SQLITE_OK);
  EXPECT_EQ(number, 7u);
  ASSERT_EQ(vaskmereResolveTableName(db, "tags", &number), SQLITE_OK);
  EXPECT_EQ(number, 3u);  // the root page the ordinary database gave it
  // SQL would treat this as the same table name, but the lookup compares case exactly, in the
  // catalog and in the schema.
  EXPECT_EQ(vaskmereResolveTableName(db, "Notes", &number), SQLITE_ERROR);
  EXPECT_EQ(vaskmereResolveTableName(db, "absent", &number), SQLITE_ERROR);
}

TEST_F(CatalogSwitch, SwitchInstallsTheCatalogTripsEveryCursorAndAnnouncesTheChange) {
  // Table number 5 and user version 7 are distinct from the defaults, so both can be recognised
  // after the switch; the next free table number must then be 5 + 1 = 6.
  ProllyHash target = storeCatalog(5, 7);
  ProllyBtree* other = openSecondHandle();
  ProllyBtCursor* mine = openCursor(bt, 1);
  ProllyBtCursor* theirs = openCursor(other, 1);
  // Both data versions are read before the switch, because only the difference matters: the
  // switching handle must not see its own change, while the other handle must see exactly one.
  u32 ownVersion = prollyBtreeGetMeta(handle(), prolly::kMetaDataVersion, nullptr);
  u32 otherVersion = prollyBtreeGetMeta(&other->base, prolly::kMetaDataVersion, nullptr);
  sqlite3_stmt* stmt = prepareOnStockMain("SELECT 1");
  ASSERT_EQ(vaskmereSwitchCatalog(db, &target), SQLITE_OK);
  ASSERT_NE(findTable(bt, 5), nullptr);
  EXPECT_STREQ(findTable(bt, 5)->name, "notes");
  EXPECT_EQ(bt->iNextTable, 6u);
  EXPECT_EQ(bt->meta[prolly::kMetaUserVersion], 7u);
  // The cookie ends one above the value derived from the blob, so a schema parsed under the blob's
  // own cookie does not pass for current.
  EXPECT_EQ(bt->meta[prolly::kMetaSchemaVersion], cookieOf(blob) + 1);
  // Open cursors may point into the replaced catalog, so those of both handles are put in the
  // fault state; skipNext carries the error they will report.
  EXPECT_EQ(mine->eState, prolly::kCursorFault);
  EXPECT_EQ(theirs->eState, prolly::kCursorFault);
  EXPECT_EQ(theirs->skipNext, SQLITE_ABORT);
  EXPECT_EQ(prollyBtreeGetMeta(handle(), prolly::kMetaDataVersion, nullptr), ownVersion);
  EXPECT_EQ(prollyBtreeGetMeta(&other->base, prolly::kMetaDataVersion, nullptr), otherVersion + 1);
  // The expired flag has no public accessor, hence the cast to SQLite's internal statement type.
  EXPECT_NE(reinterpret_cast<Vdbe*>(stmt)->expired, 0);
  sqlite3_finalize(stmt);

  // The catalog already installed: cursors trip and statements expire all the same.
  ProllyBtCursor* again = openCursor(bt, 5);
  stmt = prepareOnStockMain("SELECT 2");
  ASSERT_EQ(vaskmereSwitchCatalog(db, &target), SQLITE_OK);
  EXPECT_EQ(again->eState, prolly::kCursorFault);
  EXPECT_NE(reinterpret_cast<Vdbe*>(stmt)->expired, 0);
  // Still one above the blob's cookie, not two: repeating the switch does not add up.
  EXPECT_EQ(bt->meta[prolly::kMetaSchemaVersion], cookieOf(blob) + 1);
  sqlite3_finalize(stmt);
}

// A hash with no chunk behind it fails before any cursor is tripped, so the cursor keeps the state
// it had when opened.
TEST_F(CatalogSwitch, SwitchToAMissingCatalogChangesNothing) {
  ProllyBtCursor* cur = openCursor(bt, 1);
  ProllyHash missing = catalog_test::filled(0x31);
  EXPECT_EQ(vaskmereSwitchCatalog(db, &missing), SQLITE_CORRUPT);
  EXPECT_EQ(cur->eState, prolly::kCursorInvalid);
  ProllyHash empty{};
  // An empty hash is not an error, unlike a missing one, and leaves a catalog of one entry.
  EXPECT_EQ(vaskmereSwitchCatalog(db, &empty), SQLITE_OK);
  EXPECT_EQ(bt->catalog.count, 1);
}

TEST_F(CatalogSwitch, HardResetStagesTheTargetAndPersistsItInTheWorkingSet) {
  ProllyHash target = storeCatalog(4);
  // Merge fields are filled with recognisable values to show that the reset replaces the staged
  // catalog and leaves the merge state alone.
  bt->session.work.mergeActive = 1;
  bt->session.work.mergeCommit = catalog_test::filled(0x61);
  bt->session.work.conflicts = catalog_test::filled(0x62);
  ASSERT_EQ(vaskmereHardReset(db, &target), SQLITE_OK);
  EXPECT_NE(findTable(bt, 4), nullptr);
  EXPECT_EQ(bt->session.work.staged, target);
  EXPECT_EQ(bt->session.work.mergeActive, 1);
  EXPECT_EQ(bt->session.work.mergeCommit, catalog_test::filled(0x61));
  EXPECT_EQ(bt->session.work.conflicts, catalog_test::filled(0x62));
  // Reads the working set back from the store rather than from the session, which shows that the
  // reset was persisted. Its head is empty because no commit was made.
  BranchState stored;
  ASSERT_EQ(btreeLoadWorkingSetBlob(&store->chunkStore, "main", &stored), SQLITE_OK);
  EXPECT_EQ(stored.working, target);
  EXPECT_TRUE(prollyHashIsEmpty(&stored.head));
  btreeClearBranchState(&stored);
  EXPECT_TRUE(storeCommitted());
}

TEST_F(CatalogSwitch, HardResetWhoseStoreCommitFailsPutsEverythingBack) {
  ProllyHash target = storeCatalog(4);
  Pgno table = 0;
  // Leaves a table in the live catalog that the target lacks, then marks the handle as outside a
  // transaction. After the failed reset, this table and the absence of table 4 show that the old
  // catalog is back.
  beginWrite(bt);
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
  bt->txnState = prolly::kTxnNone;
  ProllyHash staged = catalog_test::filled(0x71);
  bt->session.work.staged = staged;
  bt->session.work.mergeCommit = catalog_test::filled(0x72);
  // A default branch that names no branch cannot be stored: the refs step fails.
  ASSERT_EQ(chunkStoreSetDefaultBranch(&store->chunkStore, "trunk"), SQLITE_OK);
  EXPECT_NE(vaskmereHardReset(db, &target), SQLITE_OK);
  EXPECT_NE(findTable(bt, table), nullptr);
  EXPECT_EQ(findTable(bt, 4), nullptr);
  EXPECT_EQ(bt->session.work.staged, staged);
  EXPECT_EQ(bt->session.work.mergeCommit, catalog_test::filled(0x72));
  ProllyHash none{};
  // The refs are undone too: no working set stays recorded for the branch.
  EXPECT_EQ(chunkStoreGetBranchWorkingSet(&store->chunkStore, "main", &none), SQLITE_NOTFOUND);
}

TEST_F(CatalogSwitch, VacuumResetRefusesWhatItCannotReset) {
  // A message is already in place, so the next check shows that it is replaced. It comes from
  // SQLite's allocator to match the sqlite3_free at the end.
  char* message = sqlite3_mprintf("earlier");
  EXPECT_EQ(vaskmereVacuumResetCurrentBranch(db, 5, &message), SQLITE_ERROR);
  EXPECT_STREQ(message, "unable to reset database");
  EXPECT_EQ(vaskmereVacuumResetCurrentBranch(nullptr, 0, &message), SQLITE_ERROR);
  // From here the second argument is acceptable, so the refusal comes from the read-only store
  // alone and has its own code and text.
  store->flags = prolly::kStoreReadOnly;
  EXPECT_EQ(vaskmereVacuumResetCurrentBranch(db, 0, &message), SQLITE_READONLY);
  EXPECT_STREQ(message, "attempt to write a readonly database");
  sqlite3_free(message);
}

}  // namespace

// The head commit's catalog, table names, and wholesale catalog replacement.
#include <cstring>

#include "btree/catalog_switch.h"
#include "session_fixture.h"
#include "vc/commit_object.h"

namespace {

class CatalogSwitch : public SessionFixture {
 protected:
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

  // Runs SQL on the connection's own ordinary main database.
  void execOnStockMain(const char* sql) {
    db->aDb[0].pBt = stockMain;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    db->aDb[0].pBt = handle();
  }
};

TEST_F(CatalogSwitch, HeadCatalogIsEmptyBeforeTheFirstCommitAndTheCommitsCatalogAfter) {
  ProllyHash catalog = filledHash(0xAB);
  ASSERT_EQ(vaskmereGetHeadCatalogHash(db, &catalog), SQLITE_OK);
  EXPECT_TRUE(prollyHashIsEmpty(&catalog));
  bt->session.head = storeCommit(filledHash(0x42));
  ASSERT_EQ(vaskmereGetHeadCatalogHash(db, &catalog), SQLITE_OK);
  EXPECT_EQ(catalog, filledHash(0x42));
  bt->session.head = filledHash(0x01);
  EXPECT_EQ(vaskmereGetHeadCatalogHash(db, &catalog), SQLITE_NOTFOUND);
  db->aDb[0].pBt = stockMain;
  EXPECT_EQ(vaskmereGetHeadCatalogHash(db, &catalog), SQLITE_ERROR);
}

TEST_F(CatalogSwitch, TableNamesResolveExactlyFromTheCatalogThenTheSchema) {
  execOnStockMain("CREATE TABLE notes(x); CREATE TABLE tags(y)");
  findTable(bt, 1)->name = copyOwnedString("notes_in_catalog");
  ASSERT_NE(catAdd(&bt->catalog, 7, prolly::kTableIntKey), nullptr);
  findTable(bt, 7)->name = copyOwnedString("notes");
  uint32_t number = 0;
  ASSERT_EQ(vaskmereResolveTableName(db, "notes", &number), SQLITE_OK);
  EXPECT_EQ(number, 7u);
  ASSERT_EQ(vaskmereResolveTableName(db, "tags", &number), SQLITE_OK);
  EXPECT_EQ(number, 3u);  // the root page the ordinary database gave it
  EXPECT_EQ(vaskmereResolveTableName(db, "Notes", &number), SQLITE_ERROR);
  EXPECT_EQ(vaskmereResolveTableName(db, "absent", &number), SQLITE_ERROR);
}

}  // namespace

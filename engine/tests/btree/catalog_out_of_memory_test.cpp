// Out of memory at every allocation in turn: the catalog reader and writer report SQLITE_NOMEM,
// leave what they were given as it was (the sanitizer build checks that nothing leaks) and, once
// memory suffices, give the same bytes as without faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree_fixture.h"
#include "catalog_test_support.h"
#include "stock_connection.h"
#include "support/alloc_faults.h"

namespace {

using catalog_test::blobOf;
using catalog_test::Bytes;
using catalog_test::filled;

class CatalogOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    alloc_faults::install();
    ASSERT_EQ(openStock(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                           "CREATE INDEX notes_by_body ON notes(body);"
                           "CREATE TABLE kv(k PRIMARY KEY, v) WITHOUT ROWID;"
                           "CREATE VIEW recent AS SELECT * FROM notes;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    bt = newBtreeHandle(db, newMemoryStore());
  }
  void TearDown() override {
    prollyBtreeClose(&bt->base);
    sqlite3_close(db);
  }

  // Runs op with the n-th allocation failing, for n = 1, 2, … until it succeeds.
  template <typename Op>
  void failEachAllocation(Op op) {
    for (int n = 1;; n++) {
      ASSERT_LT(n, 5000) << "never succeeded";
      alloc_faults::failFrom(n);
      const int rc = op();
      alloc_faults::failFrom(0);
      if (rc == SQLITE_OK) return;
      ASSERT_EQ(rc, SQLITE_NOMEM) << "allocation " << n;
    }
  }

  sqlite3* db = nullptr;
  ProllyBtree* bt = nullptr;
};

TEST_F(CatalogOutOfMemory, InstallLeavesTheCatalogAsItWas) {
  const Bytes blob = blobOf('F', {{1, 1, filled(1), {}, "catalog", "sqlite_master", ""},
                                  {2, 1, filled(2), filled(0x22), "table", "notes", "notes"},
                                  {3, 2, filled(3), filled(0x33), "index", "notes_by_body", "notes"}});
  failEachAllocation([&] {
    const int rc = deserializeCatalog(bt, blob.data(), int32_t(blob.size()));
    if (rc != SQLITE_OK) {
      EXPECT_EQ(bt->catalog.count, 1);
      EXPECT_EQ(bt->iNextTable, 2u);
    }
    return rc;
  });
  EXPECT_EQ(bt->catalog.count, 3);
  EXPECT_STREQ(findTable(bt, 2)->name, "notes");
}

TEST_F(CatalogOutOfMemory, SerializationEndsCleanly) {
  // A schema table holding one of the live tables; the other objects come from the live schema.
  SchemaTableBuilder rows;
  ASSERT_EQ(rows.add("table", "notes", "notes", 2, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)"),
            SQLITE_OK);
  ASSERT_EQ(rows.add("view", "recent", "recent", 0, "CREATE VIEW recent AS SELECT * FROM notes"), SQLITE_OK);
  const CatalogTrees trees{&bt->pStore->chunkStore, &bt->pStore->cache};
  ASSERT_EQ(rows.finish(trees, prolly::kTableIntKey, &findTable(bt, 1)->root), SQLITE_OK);
  for (uint32_t number : {2u, 3u, 4u}) catAdd(&bt->catalog, number, number == 2 ? 1 : 2)->root = filled(number);
  findTable(bt, 2)->name = copyOwnedString("notes");

  const CatalogSerializeTarget target{db, 0, trees, &bt->catalog, 0, 0};
  auto serialize = [&](Bytes* out) {
    uint8_t* blob = nullptr;
    int32_t length = 0;
    const int rc = serializeCatalog(target, bt->catalog.entries, bt->catalog.count, nullptr, 0, false, &blob, &length);
    if (rc == SQLITE_OK) out->assign(blob, blob + length);
    EXPECT_TRUE(rc == SQLITE_OK || blob == nullptr);
    sqlite3_free(blob);
    return rc;
  };
  Bytes expected;
  ASSERT_EQ(serialize(&expected), SQLITE_OK);
  Bytes got;
  failEachAllocation([&] { return serialize(&got); });
  EXPECT_EQ(got, expected);
}

}  // namespace

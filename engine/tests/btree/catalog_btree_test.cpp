// The catalog on a versioned btree and its connection: installing, loading stored catalogs, the
// commit's catalog with its data-only patch, the live schema's part in the canonical writer and the
// refresh of schema hashes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree_fixture.h"
#include "catalog_test_support.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

using catalog_test::BlobEntry;
using catalog_test::blobOf;
using catalog_test::Bytes;
using catalog_test::filled;

// Checks how a versioned btree's in-memory catalog and its serialized blob are turned into each
// other, and how both follow the schema of the SQLite connection beside them. SQL run through the
// connection fills the live schema, while catalog entries are put into the btree separately, so a
// test decides which objects the two sides share. Expected blobs are spelled out entry by entry
// and compared as whole byte strings. Loaders that get only the connection reach the btree once it
// has been swapped in as the main database; calls that take the btree itself need no swap.
const std::string kKvSql = "CREATE TABLE kv(k PRIMARY KEY, v) WITHOUT ROWID";

// Makes the btree the connection's main database for the lookups by hash, which only ask the
// connection for its main btree; the stock btree is put back before anything else runs.
class MainDatabaseIs {
 public:
  // saved_ is read in the initializer list, before the body overwrites the slot, so it holds the
  // connection's own btree. As a local of the test, the object is destroyed before the fixture is
  // torn down.
  MainDatabaseIs(sqlite3* db, ProllyBtree* p) : db_(db), saved_(db->aDb[0].pBt) { db->aDb[0].pBt = &p->base; }
  ~MainDatabaseIs() { db_->aDb[0].pBt = saved_; }

 private:
  sqlite3* db_;
  Btree* saved_;
};

class CatalogBtreeTest : public BtreeFixture {
 protected:
  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // Adds catalog entries to the btree: number, flags, root and the name of a table root.
  void addTable(uint32_t number, uint8_t flags, const ProllyHash& root, const char* name) {
    // In these tests flags are 1 for rowid tables and 2 for indexes and WITHOUT ROWID tables.
    TableEntry* e = catAdd(&bt->catalog, number, flags);
    e->root = root;
    e->name = copyOwnedString(name);
  }

  ProllyHash put(const Bytes& blob) {
    ProllyHash hash;
    EXPECT_EQ(chunkStorePut(&store->chunkStore, blob.data(), int32_t(blob.size()), &hash), SQLITE_OK);
    return hash;
  }

  // The target names database 0 of the connection and the btree's own catalog, so schema hashes
  // the writer computes stay in the entries from one call to the next. No overrides are passed and
  // both header values are 0.
  Bytes serializeWithLiveSchema(bool skipLive) {
    const CatalogSerializeTarget target{db, 0, {&store->chunkStore, &store->cache}, &bt->catalog, 0, 0};
    uint8_t* blob = nullptr;
    int32_t length = 0;
    EXPECT_EQ(serializeCatalog(target, bt->catalog.entries, bt->catalog.count, nullptr, 0, skipLive, &blob, &length),
              SQLITE_OK);
    Bytes out(blob, blob + length);
    sqlite3_free(blob);
    return out;
  }

  Bytes commitBlob() {
    uint8_t* blob = nullptr;
    int32_t length = 0;
    EXPECT_EQ(serializeCatalogForCommit(bt, &blob, &length), SQLITE_OK);
    Bytes out(blob, blob + length);
    sqlite3_free(blob);
    return out;
  }

  // Tests that compare whole blobs use this for entry 1, whose root is the hash of the rebuilt
  // schema table and is not known beforehand. Putting the found root into the expected blob makes
  // the comparison cover everything but that root.
  static ProllyHash rootAt(const Bytes& blob, uint32_t number) {
    CatalogBlobEntry entry;
    EXPECT_EQ(catalogBlobFindByNumber(blob.data(), int64_t(blob.size()), number, &entry), SQLITE_OK);
    ProllyHash root;
    std::memcpy(root.bytes, entry.root, 20);
    return root;
  }
};

TEST_F(CatalogBtreeTest, LiveObjectsMissingFromTheSchemaTableGetRowsUnlessSkipped) {
  // SQLite gives notes root page 2, notes_by_body 3 and kv 4, the numbers of the entries added
  // next; the view has no tree and so no entry.
  exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
       "CREATE INDEX notes_by_body ON notes(body);"
       "CREATE TABLE kv(k PRIMARY KEY, v) WITHOUT ROWID;"
       "CREATE VIEW recent AS SELECT * FROM notes;");
  addTable(2, 1, filled(2), "notes");
  addTable(3, 2, filled(3), nullptr);
  addTable(4, 2, filled(4), "kv");

  // The schema table has no root yet, so each object's row comes from the live schema. Numbers go
  // from 2 to the tables by name and then to the indexes: kv 2, notes 3, notes_by_body 4. The blob
  // is sorted by type and then name, which puts the index ahead of both tables.
  const Bytes added = serializeWithLiveSchema(false);
  // Rows from the live schema carry the live text and, for a table, an empty tbl_name.
  EXPECT_EQ(added, blobOf('F',
                          {{1, 1, rootAt(added, 1), {}, "catalog", "sqlite_master", ""},
                           {4, 2, filled(3), schemaHashOf(kIndexSql, "notes_by_body"), "index", "notes_by_body",
                            "notes"},
                           {2, 2, filled(4), schemaHashOf(kKvSql, "kv"), "table", "kv", ""},
                           {3, 1, filled(2), schemaHashOf(kNotesSql, "notes"), "table", "notes", ""}}));

  const Bytes skipped = serializeWithLiveSchema(true);
  // Skipped, the schema table stays empty, but the live objects still name and number the
  // entries, in their own sorted order; the schema hashes of the first run stay in the entries.
  EXPECT_EQ(skipped, blobOf('F',
                            {{1, 1, {}, {}, "catalog", "sqlite_master", ""},
                             {2, 2, filled(3), schemaHashOf(kIndexSql, "notes_by_body"), "index", "notes_by_body",
                              "notes"},
                             {3, 2, filled(4), schemaHashOf(kKvSql, "kv"), "table", "kv", ""},
                             {4, 1, filled(2), schemaHashOf(kNotesSql, "notes"), "table", "notes", ""}}));
}

TEST_F(CatalogBtreeTest, LiveObjectsTakeTheNumberOfTheCatalogEntryWithTheirName) {
  // The live root page of notes is 2, a number the catalog does not hold, so only the name can
  // lead to entry 7. The blob then carries that entry's root under the new number 2.
  exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); CREATE INDEX notes_by_body ON notes(body);");
  // The catalog knows notes as table 7; the index (live root 3) has no entry and is left out.
  addTable(7, 1, filled(7), "notes");
  const Bytes blob = serializeWithLiveSchema(false);
  EXPECT_EQ(blob, blobOf('F',
                         {{1, 1, rootAt(blob, 1), {}, "catalog", "sqlite_master", ""},
                          {2, 1, filled(7), schemaHashOf(kNotesSql, "notes"), "table", "notes", ""}}));
}

TEST_F(CatalogBtreeTest, SchemaHashRefreshFollowsTheLiveSchema) {
  exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
       "CREATE INDEX notes_by_body ON notes(body);"
       "CREATE VIEW recent AS SELECT * FROM notes;");
  addTable(2, 1, {}, "notes");
  // This entry has no name, so its hash can only arrive through root page 3 of the live index.
  addTable(3, 2, {}, nullptr);
  ASSERT_EQ(vaskmereUpdateSchemaHashesForBtree(bt), SQLITE_OK);
  // No schema row describes the schema table itself, so its hash stays empty. The view's row names
  // no tree and is passed over without an error.
  EXPECT_TRUE(findTable(bt, 1)->schemaHash == ProllyHash{});
  EXPECT_TRUE(findTable(bt, 2)->schemaHash == schemaHashOf(kNotesSql, "notes"));
  EXPECT_TRUE(findTable(bt, 3)->schemaHash == schemaHashOf(kIndexSql, "notes_by_body"));
}

// A table or index row whose tree the catalog lacks is reported as corrupt, never as a row.
TEST_F(CatalogBtreeTest, SchemaHashRefreshReportsARowWithoutCatalogEntryAsCorrupt) {
  exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); CREATE INDEX notes_by_body ON notes(body);");
  addTable(2, 1, {}, "notes");
  EXPECT_EQ(vaskmereUpdateSchemaHashesForBtree(bt), SQLITE_CORRUPT);
  // With a null statement, sqlite3_next_stmt returns the connection's first prepared statement, so
  // null means the error path left none open. An open one would make sqlite3_close fail.
  EXPECT_EQ(sqlite3_next_stmt(db, nullptr), nullptr) << "the query is finalized";

  bt->base.db = nullptr;
  EXPECT_EQ(vaskmereUpdateSchemaHashesForBtree(bt), SQLITE_MISUSE);
  bt->base.db = db;
}

TEST_F(CatalogBtreeTest, FlushAndSerializeWritesPendingRowsFirst) {
  exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);");
  beginWrite(bt);
  Pgno table = 0;
  // The live schema and the btree are separate stores: exec made notes at root page 2 of the
  // connection, and this makes tree 2 in the versioned btree. The numbers must agree for the
  // schema hash to reach this entry.
  ASSERT_EQ(prollyBtreeCreateTable(&bt->base, &table, BTREE_INTKEY), SQLITE_OK);
  ASSERT_EQ(table, 2u);
  insertRows(2, 1, 40);

  uint8_t* blob = nullptr;
  int32_t length = 0;
  ASSERT_EQ(vaskmereFlushAndSerializeBtreeCatalog(bt, &blob, &length), SQLITE_OK);
  const Bytes written(blob, blob + length);
  sqlite3_free(blob);

  const TableEntry* notes = findTable(bt, 2);
  EXPECT_FALSE(prollyHashIsEmpty(&notes->root));
  EXPECT_TRUE(notes->pending == nullptr || notes->pending->nEntry == 0);
  // The blob's root equals the entry's root after the flush, so the pending rows went into the
  // tree before the entry was serialized. As the only table, notes is number 2 in the blob too.
  EXPECT_TRUE(rootAt(written, 2) == notes->root);
  EXPECT_TRUE(notes->schemaHash == schemaHashOf(kNotesSql, "notes"));

  bt->base.pOps = &origBtreeVtOps;
  EXPECT_EQ(vaskmereFlushAndSerializeBtreeCatalog(bt, &blob, &length), SQLITE_ERROR);
  bt->base.pOps = &prollyBtreeOps;
}

TEST_F(CatalogBtreeTest, InstallReplacesTheCatalogAndMeta) {
  addTable(9, 1, filled(9), "stale");
  const Bytes blob = blobOf('F', {{1, 1, filled(1), {}, "catalog", "sqlite_master", ""},
                                  {5, 1, filled(5), filled(0x55), "table", "notes", "notes"}},
                            11, 12);
  ASSERT_EQ(deserializeCatalog(bt, blob.data(), int32_t(blob.size())), SQLITE_OK);
  ASSERT_EQ(bt->catalog.count, 2);
  EXPECT_EQ(findTable(bt, 9), nullptr);
  EXPECT_STREQ(findTable(bt, 5)->name, "notes");
  // The next number is one past the largest in the blob, 5 + 1; the replaced entry 9 has no part
  // in it. The 11 and 12 below come from the blob's header.
  EXPECT_EQ(bt->iNextTable, 6u);
  EXPECT_EQ(bt->meta[prolly::kMetaLargestRoot], 5u);
  EXPECT_EQ(bt->meta[prolly::kMetaUserVersion], 11u);
  EXPECT_EQ(bt->meta[prolly::kMetaApplicationId], 12u);
}

TEST_F(CatalogBtreeTest, CommitPatchesThePreviousCatalogOnlyWhenItCan) {
  // The committed blob in an order of its own, so a patched copy is told apart from a rewrite.
  const std::vector<BlobEntry> committed = {
      {2, 1, filled(0x20), schemaHashOf(kNotesSql, "notes"), "table", "notes", "notes"},
      {1, 1, filled(0x10), {}, "catalog", "sqlite_master", ""},
  };
  // The header values 1 and 2 differ from the 7 and 8 set in the loop, so a patch that kept the
  // old header would show.
  const Bytes base = blobOf('F', committed, 1, 2);
  // A patch needs an unchanged schema and the previous blob, either cached in the btree or stored
  // as a chunk. In the last case neither place has it, and the full writer takes over.
  struct Case {
    const char* what;
    bool cached;
    bool stored;
    bool cacheHashMatches;
    bool schemaChanged;
    bool schemaTableWritten;
    bool patched;
  } cases[] = {
      {"cached blob", true, false, true, false, false, true},
      {"stored blob", false, true, true, false, false, true},
      {"stale cache, stored blob", true, true, false, false, false, true},
      {"schema table written", true, false, true, false, true, true},
      {"schema changed", true, true, true, true, false, false},
      {"nothing to patch", false, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(deserializeCatalog(bt, base.data(), int32_t(base.size())), SQLITE_OK);
    // A committed catalog the store does not hold has no chunk to read.
    bt->committedCatalog = c.stored ? put(base) : filled(0xDD);
    sqlite3_free(bt->catalogBlob);
    bt->catalogBlob = nullptr;
    bt->catalogBlobLength = 0;
    if (c.cached) {
      // The btree's cached blob is released with sqlite3_free, as at the start of each round, so
      // it has to come from sqlite3_malloc.
      bt->catalogBlob = static_cast<uint8_t*>(sqlite3_malloc(int(base.size())));
      std::memcpy(bt->catalogBlob, base.data(), base.size());
      bt->catalogBlobLength = int32_t(base.size());
      bt->catalogBlobHash = c.cacheHashMatches ? bt->committedCatalog : filled(0xCC);
    }
    bt->schemaChanged = c.schemaChanged;
    bt->schemaTableWritten = c.schemaTableWritten;
    bt->meta[prolly::kMetaUserVersion] = 7;
    bt->meta[prolly::kMetaApplicationId] = 8;
    // The full writer reads the schema table: give it an empty one.
    findTable(bt, 1)->root = c.patched ? filled(0x11) : ProllyHash{};
    // The data root changes in each round and must reach the blob. The 0x11 given to table 1 in
    // patched rounds may do so only when schemaTableWritten is set; otherwise the patch keeps the
    // committed 0x10.
    findTable(bt, 2)->root = filled(0x21);

    const Bytes out = commitBlob();
    if (c.patched) {
      std::vector<BlobEntry> want = committed;
      want[0].root = filled(0x21);
      if (c.schemaTableWritten) want[1].root = filled(0x11);
      EXPECT_EQ(out, blobOf('F', want, 7, 8));
    } else {
      uint8_t* full = nullptr;
      int32_t length = 0;
      // The commit must give the bytes the full writer gives for the same entries. They differ
      // from base, which holds the schema table's entry in second place.
      ASSERT_EQ(vaskmereSerializeCatalogEntriesForBtreeImpl(bt, bt->catalog.entries, bt->catalog.count, nullptr, 0, 0,
                                                            &full, &length),
                SQLITE_OK);
      EXPECT_EQ(out, Bytes(full, full + length));
      EXPECT_EQ(out[0], 'F');
      EXPECT_NE(out, base);
      sqlite3_free(full);
    }
  }
}

TEST_F(CatalogBtreeTest, StoredCatalogsLoadThroughTheMainDatabase) {
  const Bytes blob = blobOf('F', {{1, 1, filled(1), {}, "catalog", "sqlite_master", ""},
                                  {6, 1, filled(6), filled(0x66), "table", "notes", "notes"},
                                  {7, 2, filled(7), filled(0x77), "index", "notes_by_body", "notes"}});
  const ProllyHash stored = put(blob);
  const ProllyHash missing = filled(0xEE);
  const ProllyHash empty{};

  TableEntry* entries = nullptr;
  int32_t count = -1;
  uint32_t next = 0;
  EXPECT_EQ(vaskmereLoadCatalog(db, &stored, &entries, &count, &next), SQLITE_ERROR) << "main is not versioned";

  MainDatabaseIs versioned(db, bt);
  ASSERT_EQ(vaskmereLoadCatalog(db, &stored, &entries, &count, &next), SQLITE_OK);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(entries[1].tableNumber, 6u);
  EXPECT_STREQ(entries[1].name, "notes");
  EXPECT_EQ(next, 8u);
  vaskmereFreeCatalog(entries, count);

  // An empty hash stands for a catalog without tables and is no error, unlike a hash the store
  // cannot resolve. The next number is 2 because 1 belongs to the schema table.
  ASSERT_EQ(vaskmereLoadCatalog(db, &empty, &entries, &count, &next), SQLITE_OK);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(vaskmereLoadCatalog(db, &missing, &entries, &count, nullptr), SQLITE_CORRUPT);
  vaskmereFreeCatalog(nullptr, 0);
}

TEST_F(CatalogBtreeTest, TableRootsLoadByNameAndNumber) {
  const Bytes blob = blobOf('F', {{1, 1, filled(1), {}, "catalog", "sqlite_master", ""},
                                  {6, 1, filled(6), filled(0x66), "table", "notes", "notes"},
                                  {7, 2, filled(7), filled(0x77), "index", "notes_by_body", "notes"}});
  const ProllyHash stored = put(blob);
  const ProllyHash empty{};
  MainDatabaseIs versioned(db, bt);
  // Lookups by name see tables only, so the index is found by its number 7 but not by its name.
  struct Case {
    const char* what;
    const ProllyHash* hash;
    const char* name;  // null: look up by number
    uint32_t number;
    int expected;
    uint8_t flags;
  } cases[] = {
      {"table by name", &stored, "notes", 0, SQLITE_OK, 1},
      {"index by name", &stored, "notes_by_body", 0, SQLITE_NOTFOUND, 0},
      {"missing name", &stored, nullptr, 0, SQLITE_NOTFOUND, 0},
      {"empty hash by name", &empty, "notes", 0, SQLITE_NOTFOUND, 0},
      {"index by number", &stored, nullptr, 7, SQLITE_OK, 2},
      {"absent number", &stored, nullptr, 8, SQLITE_NOTFOUND, 0},
      {"empty hash by number", &empty, nullptr, 6, SQLITE_NOTFOUND, 0},
  };
  for (const Case& c : cases) {
    // The outputs start as 0xAA, so a failed lookup is seen to clear them rather than leave them
    // alone.
    ProllyHash root = filled(0xAA);
    ProllyHash schemaHash = filled(0xAA);
    uint8_t flags = 0xAA;
    // The case with neither name nor number goes to the name lookup, which then has to cope with a
    // null name.
    const bool byName = c.name != nullptr || c.number == 0;
    const int rc = byName ? vaskmereLoadTableRootByName(db, c.hash, c.name, &root, &flags, &schemaHash)
                          : vaskmereLoadTableRootById(db, c.hash, c.number, &root, &flags, &schemaHash);
    EXPECT_EQ(rc, c.expected) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
    // The flags tell which entry was found: 1 is table 6 and 2 is index 7. Their schema hashes,
    // 0x66 and 0x77, are the number times 0x11.
    const uint8_t number = c.expected == SQLITE_OK ? (c.flags == 1 ? 6 : 7) : 0;
    EXPECT_TRUE(root == (number ? filled(number) : ProllyHash{})) << c.what;
    EXPECT_TRUE(schemaHash == (number ? filled(number * 0x11) : ProllyHash{})) << c.what;
  }
  ProllyHash root;
  EXPECT_EQ(vaskmereLoadTableRootById(db, &stored, 6, &root, nullptr, nullptr), SQLITE_OK) << "optional outputs";
  EXPECT_TRUE(root == filled(6));
}

TEST_F(CatalogBtreeTest, ConnectionEntryPointsNeedAVersionedMainDatabase) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  ProllyHash root;
  const ProllyHash some = filled(1);
  // A null connection is misuse, while a connection whose main database is not versioned is an
  // error. These calls have to stay above the swap further down.
  EXPECT_EQ(vaskmereSerializeCatalogEntries(nullptr, nullptr, 0, &blob, &length), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereSerializeCatalogEntries(db, nullptr, 0, &blob, &length), SQLITE_ERROR);
  EXPECT_EQ(vaskmereBuildNamedStageMasterRoot(db, &some, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0, &root),
            SQLITE_ERROR);
  EXPECT_EQ(vaskmereLoadTableRootByName(db, &some, "notes", &root, nullptr, nullptr), SQLITE_ERROR);
  EXPECT_EQ(vaskmereLoadTableRootById(db, &some, 2, &root, nullptr, nullptr), SQLITE_ERROR);

  MainDatabaseIs versioned(db, bt);
  ASSERT_EQ(vaskmereSerializeCatalogEntries(db, bt->catalog.entries, bt->catalog.count, &blob, &length), SQLITE_OK);
  EXPECT_EQ(Bytes(blob, blob + length), blobOf('F', {{1, 1, {}, {}, "catalog", "sqlite_master", ""}}));
  sqlite3_free(blob);
}

}  // namespace

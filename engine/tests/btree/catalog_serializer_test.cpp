// The canonical catalog writer: equal schemas give equal bytes whatever order and numbers they were
// created with, and the rebuilt schema table holds what SQLite reads back.
#include "btree/catalog_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "btree/catalog_blob.h"
#include "btree_fixture.h"
#include "catalog_test_support.h"
#include "objects/schema_text.h"
#include "prolly/mutate.h"

namespace {

using catalog_test::BlobEntry;
using catalog_test::blobOf;
using catalog_test::Bytes;
using catalog_test::filled;

// Builds small catalogs in a chunk store, runs the canonical writer over them, compares the blob
// byte for byte and reads back the schema table it points to. A test lists schema rows and tables;
// fill turns the rows into a tree under table 1 and the tables into entries, and serialize hands
// them to the writer either as the btree's own catalog or as another array, a choice that changes
// some results. Two orders meet in the expected values: new numbers go from 2 to tables by name
// and then to indexes, while blob entries are sorted by type and then name. Row is the form for
// schema rows both going in and coming out.
struct Row {
  int64_t rowid;
  std::string type, name, tblName;
  uint32_t rootpage;
  std::optional<std::string> sql;
  bool operator==(const Row& o) const {
    return rowid == o.rowid && type == o.type && name == o.name && tblName == o.tblName && rootpage == o.rootpage &&
           sql == o.sql;
  }
};

// Lets a failed comparison print its rows. It has to stay in Row's namespace, where
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.rowid << " " << r.type << " " << r.name << " " << r.tblName << " " << r.rootpage << " "
             << r.sql.value_or("NULL") << "}";
}

// A table of the test's catalog: number, flags, data root and the name a table root carries.
struct Table {
  uint32_t number;
  uint8_t flags;
  ProllyHash root;
  const char* name;
};

// Expected texts come from the canonicalizer itself, so the tests using this pin down which texts
// are rewritten, not what the canonical form looks like.
std::string canonical(const std::string& sql, const std::string& name) {
  char* text = vaskmereCanonicalizeSchemaSql(sql.c_str(), name.c_str());
  std::string out(text);
  sqlite3_free(text);
  return out;
}

// A catalog the test owns.
struct Catalog {
  TableCatalog catalog{};
  // Helpers take a Catalog by pointer, since a copy would free the same entries again.
  ~Catalog() { catFree(&catalog); }
  TableEntry* at(uint32_t number) { return catFind(&catalog, number); }
};

class CatalogSerializerTest : public BtreeFixture {
 protected:
  CatalogTrees trees() { return {&store->chunkStore, &store->cache}; }

  // An integer-keyed tree holding the records under their keys, built with a pending map and a flush.
  ProllyHash treeOf(const std::vector<std::pair<int64_t, Bytes>>& records) {
    // The mutator below starts zeroed, so the flush builds on no earlier tree and newRoot holds
    // just these records. The map is freed only after the flush, which reads it through m.edits.
    ProllyMutMap map;
    prollyMutMapInit(&map, 1, 0);
    for (const auto& [key, record] : records) {
      EXPECT_EQ(prollyMutMapInsert(&map, nullptr, 0, key, record.data(), int32_t(record.size())), SQLITE_OK);
    }
    ProllyMutator m{};
    m.store = &store->chunkStore;
    m.cache = &store->cache;
    m.edits = &map;
    m.keyFlags = prolly::kTableIntKey;
    EXPECT_EQ(prollyMutateFlush(&m), SQLITE_OK);
    prollyMutMapFree(&map);
    return m.newRoot;
  }

  ProllyHash schemaTree(const std::vector<Row>& rows) {
    std::vector<std::pair<int64_t, Bytes>> records;
    for (const Row& r : rows) {
      int32_t length = 0;
      // A row without sql passes a null pointer, not an empty string, so that the record gets a
      // NULL column, as autoindex rows have.
      uint8_t* record = buildSchemaCatalogRecord(r.type.c_str(), r.name.c_str(), r.tblName.c_str(), r.rootpage,
                                                 r.sql ? r.sql->c_str() : nullptr, &length);
      records.emplace_back(r.rowid, Bytes(record, record + length));
      sqlite3_free(record);
    }
    return treeOf(records);
  }

  // Reads the schema table under the root: SQLITE_OK with its rows, or the error.
  int readRows(const ProllyHash& root, std::vector<Row>* out) {
    // Table 1 is presented as a catalog of one entry, enough for the loader to find the root.
    // Because count starts at -1, the zero checked on failure must have been written by the
    // loader, and the copy loop then does nothing.
    TableEntry schema{};
    schema.tableNumber = 1;
    schema.flags = prolly::kTableIntKey;
    schema.root = root;
    SchemaCatalogRow* rows = nullptr;
    int32_t count = -1;
    ProllyHash readRoot;
    uint8_t flags;
    const int rc = loadSchemaCatalogRows(trees(), &schema, 1, &rows, &count, &readRoot, &flags);
    if (rc != SQLITE_OK) {
      EXPECT_EQ(rows, nullptr);
      EXPECT_EQ(count, 0);
    }
    for (int32_t i = 0; i < count; i++) {
      const SchemaCatalogRow& r = rows[i];
      // The strings are copied before freeSchemaCatalogRows releases them. Only sql keeps null
      // apart from empty; in the other text columns null reads as an empty string.
      out->push_back({r.rowid, r.type ? r.type : "", r.name ? r.name : "", r.tblName ? r.tblName : "", r.rootpage,
                      r.sql ? std::optional<std::string>(r.sql) : std::nullopt});
    }
    freeSchemaCatalogRows(rows, count);
    return rc;
  }

  std::vector<Row> rowsOf(const ProllyHash& root) {
    std::vector<Row> out;
    EXPECT_EQ(readRows(root, &out), SQLITE_OK);
    return out;
  }

  // A catalog of the schema rows (table 1) and the tables.
  void fill(Catalog* c, const std::vector<Row>& rows, const std::vector<Table>& tables) {
    TableEntry* schema = catAdd(&c->catalog, 1, prolly::kTableIntKey);
    schema->root = schemaTree(rows);
    for (const Table& t : tables) {
      TableEntry* e = catAdd(&c->catalog, t.number, t.flags);
      e->root = t.root;
      e->name = copyOwnedString(t.name);
    }
  }

  // Serializes the entries; own names the catalog the btree would hold (none: another array).
  Bytes serialize(TableEntry* entries, int32_t count, const TableCatalog* own, int* rc, sqlite3* live = nullptr,
                  bool skipLive = false, std::vector<SchemaRowOverride> overrides = {}) {
    // A null connection goes with database index -1. The 5 and 6 are the two header values, which
    // come back in the expected blobs.
    const CatalogSerializeTarget target{live, live != nullptr ? 0 : -1, trees(), own, 5, 6};
    uint8_t* blob = nullptr;
    int32_t length = 0;
    *rc = serializeCatalog(target, entries, count, overrides.data(), int32_t(overrides.size()), skipLive, &blob,
                           &length);
    Bytes out(blob, blob + length);
    sqlite3_free(blob);
    return out;
  }

  Bytes serializeOwn(Catalog* c, sqlite3* live = nullptr, bool skipLive = false) {
    int rc;
    Bytes out = serialize(c->catalog.entries, c->catalog.count, &c->catalog, &rc, live, skipLive);
    EXPECT_EQ(rc, SQLITE_OK);
    return out;
  }

  // The schema-table root a written blob carries.
  ProllyHash schemaRootOf(const Bytes& blob) {
    // The rebuilt schema table's root is not known in advance, so expected blobs take it from the
    // output, and tests that care about its rows read them back through rowsOf.
    CatalogBlobEntry entry;
    EXPECT_EQ(catalogBlobFindByNumber(blob.data(), int64_t(blob.size()), 1, &entry), SQLITE_OK);
    ProllyHash root;
    std::memcpy(root.bytes, entry.root, 20);
    return root;
  }
};

const std::string kTagsSql = "CREATE TABLE tags(name TEXT)";

TEST_F(CatalogSerializerTest, SameSchemaInAnyOrderAndNumberingGivesTheSameBytes) {
  Catalog first;
  // Tree numbers here and in the second catalog are 2 and 12 for notes, 3 and 5 for notes_by_body,
  // 4 and 9 for tags. Each object keeps its data root, because the blob carries it; row order,
  // rowids, quoting and spacing differ.
  fill(&first,
       {{1, "table", "notes", "notes", 2, kNotesSql},
        {2, "index", "notes_by_body", "notes", 3, kIndexSql},
        {3, "table", "tags", "tags", 4, kTagsSql}},
       {{2, 1, filled(0xD1), "notes"}, {3, 2, filled(0xD2), nullptr}, {4, 1, filled(0xD3), "tags"}});
  Catalog second;
  fill(&second,
       {{7, "table", "tags", "tags", 9, "CREATE TABLE \"tags\" (name   TEXT)"},
        {12, "index", "notes_by_body", "notes", 5, "CREATE  INDEX notes_by_body ON notes(body)"},
        {20, "table", "notes", "notes", 12, "CREATE TABLE [notes](id INTEGER PRIMARY KEY, body TEXT)"}},
       {{5, 2, filled(0xD2), nullptr}, {9, 1, filled(0xD3), "tags"}, {12, 1, filled(0xD1), "notes"}});

  const Bytes a = serializeOwn(&first);
  const Bytes b = serializeOwn(&second);
  EXPECT_EQ(a, b);

  const ProllyHash notesHash = schemaHashOf(kNotesSql, "notes");
  const ProllyHash indexHash = schemaHashOf(kIndexSql, "notes_by_body");
  const ProllyHash tagsHash = schemaHashOf(kTagsSql, "tags");
  // The new numbers are notes 2, tags 3 and notes_by_body 4, yet the index entry comes before both
  // tables because "index" sorts before "table".
  const Bytes expected = blobOf('F',
                                {{1, 1, schemaRootOf(a), {}, "catalog", "sqlite_master", ""},
                                 {4, 2, filled(0xD2), indexHash, "index", "notes_by_body", "notes"},
                                 {2, 1, filled(0xD1), notesHash, "table", "notes", "notes"},
                                 {3, 1, filled(0xD3), tagsHash, "table", "tags", "tags"}},
                                5, 6);
  EXPECT_EQ(a, expected);
  // The writer also stores the schema hashes in the entries it was given, which keep their old
  // numbers.
  EXPECT_TRUE(first.at(2)->schemaHash == notesHash);
  EXPECT_TRUE(second.at(12)->schemaHash == notesHash);
  EXPECT_TRUE(second.at(5)->schemaHash == indexHash);
  EXPECT_TRUE(second.at(9)->schemaHash == tagsHash);

  const std::vector<Row> rebuilt = {{1, "table", "notes", "notes", 2, canonical(kNotesSql, "notes")},
                                    {2, "table", "tags", "tags", 3, canonical(kTagsSql, "tags")},
                                    {3, "index", "notes_by_body", "notes", 4, canonical(kIndexSql, "notes_by_body")}};
  EXPECT_EQ(rowsOf(schemaRootOf(a)), rebuilt);
}

TEST_F(CatalogSerializerTest, ClusteredPrimaryKeySharesItsTablesNumber) {
  const std::string kvSql = "CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID";
  struct Case {
    const char* what;
    uint32_t indexRootpage;
    bool own;
  } cases[] = {
      {"own catalog", 7, true},
      {"another array", 7, false},
      {"autoindex without a tree of its own", 0, true},
  };
  for (const Case& c : cases) {
    Catalog catalog;
    fill(&catalog,
         {{1, "table", "kv", "kv", 7, kvSql}, {2, "index", "sqlite_autoindex_kv_1", "kv", c.indexRootpage, {}}},
         {{7, 2, filled(0x77), "kv"}});
    int rc;
    const Bytes blob =
        serialize(catalog.catalog.entries, catalog.catalog.count, c.own ? &catalog.catalog : nullptr, &rc);
    ASSERT_EQ(rc, SQLITE_OK) << c.what;
    const ProllyHash kvHash = schemaHashOf(kvSql, "kv");
    // One tree gives one entry, named after the table; the autoindex gets none.
    EXPECT_EQ(blob, blobOf('F',
                           {{1, 1, schemaRootOf(blob), {}, "catalog", "sqlite_master", ""},
                            {2, 2, filled(0x77), kvHash, "table", "kv", "kv"}},
                           5, 6))
        << c.what;
    // Both rows end up with root page 2, even when the autoindex row came in with 0.
    EXPECT_EQ(rowsOf(schemaRootOf(blob)),
              (std::vector<Row>{{1, "table", "kv", "kv", 2, canonical(kvSql, "kv")},
                                {2, "index", "sqlite_autoindex_kv_1", "kv", 2, {}}}))
        << c.what;
  }
}

// Two rows on one tree share its number in the btree's own catalog; in another array (staging,
// checkout, merge) only a table and its clustered primary key do.
TEST_F(CatalogSerializerTest, OnlyClusteredPairsShareANumberOutsideTheOwnCatalog) {
  const std::string aSql = "CREATE TABLE a(x)";
  const std::string indexSql = "CREATE INDEX a_x ON a(x)";
  struct Case {
    bool own;
    uint32_t indexNumber;
  } cases[] = {{true, 2}, {false, 3}};
  for (const Case& c : cases) {
    Catalog catalog;
    // Both rows name tree 5, but a is a rowid table and a_x an ordinary index, not a clustered
    // key. The table becomes 2; the index follows tree 5 to the same 2 in the own catalog and
    // takes the next number, 3, in another array.
    fill(&catalog, {{1, "table", "a", "a", 5, aSql}, {2, "index", "a_x", "a", 5, indexSql}}, {{5, 1, filled(5), "a"}});
    int rc;
    const Bytes blob =
        serialize(catalog.catalog.entries, catalog.catalog.count, c.own ? &catalog.catalog : nullptr, &rc);
    ASSERT_EQ(rc, SQLITE_OK);
    EXPECT_EQ(rowsOf(schemaRootOf(blob)),
              (std::vector<Row>{{1, "table", "a", "a", 2, canonical(aSql, "a")},
                                {2, "index", "a_x", "a", c.indexNumber, canonical(indexSql, "a_x")}}))
        << c.own;
  }
}

// One row per type and name survives: the first, unless a later index row sits on its table's tree
// and the first does not.
TEST_F(CatalogSerializerTest, DuplicateRowsKeepTheFirstOrTheOneOnItsTablesTree) {
  const std::string kvSql = "CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID";
  Catalog catalog;
  // The first autoindex row names tree 9 and the later one tree 7, the tree of kv, so the later
  // one wins. The two notes rows sit on the same tree, and the first, with column a, stays.
  fill(&catalog,
       {{1, "index", "sqlite_autoindex_kv_1", "kv", 9, {}},
        {2, "table", "kv", "kv", 7, kvSql},
        {3, "index", "sqlite_autoindex_kv_1", "kv", 7, {}},
        {4, "table", "notes", "notes", 3, "CREATE TABLE notes(a)"},
        {5, "table", "notes", "notes", 3, "CREATE TABLE notes(b)"}},
       {{3, 1, filled(3), "notes"}, {7, 2, filled(7), "kv"}, {9, 2, filled(9), nullptr}});
  const Bytes blob = serializeOwn(&catalog);
  EXPECT_EQ(rowsOf(schemaRootOf(blob)),
            (std::vector<Row>{{1, "table", "kv", "kv", 2, canonical(kvSql, "kv")},
                              {2, "table", "notes", "notes", 3, canonical("CREATE TABLE notes(a)", "notes")},
                              {3, "index", "sqlite_autoindex_kv_1", "kv", 2, {}}}));
  // Without its row, tree 9 has nothing to name it. The entry still stays in the blob, as unknown
  // and under its old number 9, so its data root is kept.
  EXPECT_EQ(blob, blobOf('F',
                         {{1, 1, schemaRootOf(blob), {}, "catalog", "sqlite_master", ""},
                          {2, 2, filled(7), schemaHashOf(kvSql, "kv"), "table", "kv", "kv"},
                          {3, 1, filled(3), schemaHashOf("CREATE TABLE notes(a)", "notes"), "table", "notes", "notes"},
                          {9, 2, filled(9), {}, "unknown", "", ""}},
                         5, 6));
}

TEST_F(CatalogSerializerTest, UniqueAutoindexWithItsOwnTreeKeepsItsOwnNumber) {
  Catalog catalog;
  // The autoindex of a UNIQUE constraint on a rowid table has a tree of its own, 6 beside the
  // table's 4, and so becomes number 3. Its row has no sql, which leaves the schema hash empty.
  fill(&catalog,
       {{1, "table", "t", "t", 4, "CREATE TABLE t(a UNIQUE)"}, {2, "index", "sqlite_autoindex_t_1", "t", 6, {}}},
       {{4, 1, filled(4), "t"}, {6, 2, filled(6), nullptr}});
  const Bytes blob = serializeOwn(&catalog);
  EXPECT_EQ(blob, blobOf('F',
                         {{1, 1, schemaRootOf(blob), {}, "catalog", "sqlite_master", ""},
                          {3, 2, filled(6), {}, "index", "sqlite_autoindex_t_1", "t"},
                          {2, 1, filled(4), schemaHashOf("CREATE TABLE t(a UNIQUE)", "t"), "table", "t", "t"}},
                         5, 6));
}

TEST_F(CatalogSerializerTest, ObjectsWithoutTreesKeepTheirRowsAndRootpageZero) {
  // The extra spaces tell rewritten texts from kept ones: tables, the virtual one included, come
  // out canonical, while the view and the trigger keep theirs byte for byte.
  const std::string viewSql = "CREATE VIEW  recent AS SELECT * FROM notes";
  const std::string triggerSql = "CREATE TRIGGER   touch AFTER UPDATE ON notes BEGIN SELECT 1; END";
  const std::string virtualSql = "  CREATE VIRTUAL TABLE search USING fts5(body)";
  Catalog catalog;
  fill(&catalog,
       {{1, "view", "recent", "recent", 0, viewSql},
        {2, "table", "notes", "notes", 3, kNotesSql},
        {3, "trigger", "touch", "notes", 0, triggerSql},
        {4, "table", "search", "search", 0, virtualSql}},
       {{3, 1, filled(3), "notes"}});
  const Bytes blob = serializeOwn(&catalog);
  EXPECT_EQ(blob, blobOf('F',
                         {{1, 1, schemaRootOf(blob), {}, "catalog", "sqlite_master", ""},
                          {2, 1, filled(3), schemaHashOf(kNotesSql, "notes"), "table", "notes", "notes"}},
                         5, 6));
  // The virtual table is sorted among the tables but keeps root page 0 and uses up no number. The
  // view follows the tables, and the trigger comes last.
  EXPECT_EQ(rowsOf(schemaRootOf(blob)),
            (std::vector<Row>{{1, "table", "notes", "notes", 2, canonical(kNotesSql, "notes")},
                              {2, "table", "search", "search", 0, canonical(virtualSql, "search")},
                              {3, "view", "recent", "recent", 0, viewSql},
                              {4, "trigger", "touch", "notes", 0, triggerSql}}));
}

TEST_F(CatalogSerializerTest, RowsOfTablesOutsideTheEntriesAreLeftOut) {
  Catalog catalog;
  // Tree 3 is the only one present; the rows of notes and gone name trees 2 and 9, which the
  // catalog lacks.
  fill(&catalog,
       {{1, "table", "notes", "notes", 2, kNotesSql},
        {2, "index", "notes_by_body", "notes", 3, kIndexSql},
        {3, "table", "gone", "gone", 9, "CREATE TABLE gone(x)"}},
       {{3, 2, filled(3), nullptr}});
  // As another array, the index of a table that is not there goes too; as the own catalog it stays.
  int rc;
  const Bytes other = serialize(catalog.catalog.entries, catalog.catalog.count, nullptr, &rc);
  ASSERT_EQ(rc, SQLITE_OK);
  EXPECT_EQ(other, blobOf('F',
                          {{1, 1, schemaRootOf(other), {}, "catalog", "sqlite_master", ""},
                           {3, 2, filled(3), {}, "unknown", "", ""}},
                          5, 6));
  EXPECT_TRUE(rowsOf(schemaRootOf(other)).empty());

  const Bytes own = serializeOwn(&catalog);
  // No table takes a number here, so the index gets 2, the first one given out.
  EXPECT_EQ(rowsOf(schemaRootOf(own)),
            (std::vector<Row>{{1, "index", "notes_by_body", "notes", 2, canonical(kIndexSql, "notes_by_body")}}));
}

TEST_F(CatalogSerializerTest, EntriesNoRowExplainsAreUnknownWithTheirOwnNumbers) {
  Catalog catalog;
  // With no rows the schema table stays empty, and so does its root. Unknown entries are sorted by
  // name, which puts the nameless 9 before orphan with its 4.
  fill(&catalog, {}, {{4, 1, filled(4), "orphan"}, {9, 2, filled(9), nullptr}});
  const Bytes blob = serializeOwn(&catalog);
  EXPECT_EQ(blob, blobOf('F',
                         {{1, 1, {}, {}, "catalog", "sqlite_master", ""},
                          {9, 2, filled(9), {}, "unknown", "", ""},
                          {4, 1, filled(4), {}, "unknown", "orphan", ""}},
                         5, 6));
}

TEST_F(CatalogSerializerTest, NoEntriesGiveTheEmptyBlob) {
  int rc;
  // These thirteen bytes are the tag F, four zero bytes and the header values 5 and 6 as
  // little-endian 32-bit numbers. Not even the schema table gets an entry.
  EXPECT_EQ(serialize(nullptr, 0, nullptr, &rc), (Bytes{'F', 0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}));
  EXPECT_EQ(rc, SQLITE_OK);
}

// Only strings the blob carries must fit its u16 length fields; a refusal comes before the rebuilt
// schema table writes any chunk.
TEST_F(CatalogSerializerTest, OverlongNamesAreRefusedBeforeAnythingIsWritten) {
  // One character more than 65535, the largest length a u16 field can hold.
  const std::string longName(65536, 'n');
  struct Case {
    const char* what;
    Row row;
    int expected;
  } cases[] = {
      {"table name", {1, "table", longName, "t", 2, "CREATE TABLE x(a)"}, SQLITE_TOOBIG},
      {"index tbl_name", {1, "index", "i", longName, 2, "CREATE INDEX i ON x(a)"}, SQLITE_TOOBIG},
      {"view name, kept out of the blob", {1, "view", longName, longName, 0, "CREATE VIEW v AS SELECT 1"}, SQLITE_OK},
  };
  for (const Case& c : cases) {
    Catalog catalog;
    fill(&catalog, {c.row}, {{2, 1, filled(2), nullptr}});
    // Counted after fill, which puts chunks of its own into the store, so that the comparison sees
    // only what serialize adds.
    const int32_t chunksBefore = store->chunkStore.pending.count;
    int rc;
    const Bytes blob = serialize(catalog.catalog.entries, catalog.catalog.count, &catalog.catalog, &rc);
    EXPECT_EQ(rc, c.expected) << c.what;
    if (c.expected != SQLITE_OK) {
      EXPECT_TRUE(blob.empty()) << c.what;
      EXPECT_EQ(store->chunkStore.pending.count, chunksBefore) << c.what;
    }
  }
}

TEST_F(CatalogSerializerTest, OverridesSupplyRowsTheSchemaTableLacks) {
  Catalog catalog;
  fill(&catalog, {}, {{3, 1, filled(3), "notes"}, {8, 2, filled(8), nullptr}});
  // The row for notes names root page 40, which no entry has, and finds entry 3 by name. The index
  // entry has no name and is found by its number 8.
  const std::vector<SchemaRowOverride> overrides = {
      {"notes", "notes", kNotesSql.c_str(), "table", 40},
      {"notes_by_body", "notes", kIndexSql.c_str(), "index", 8},
      {"recent", "recent", "CREATE VIEW recent AS SELECT 1", "view", 0},
  };
  int rc;
  const Bytes blob =
      serialize(catalog.catalog.entries, catalog.catalog.count, nullptr, &rc, nullptr, false, overrides);
  ASSERT_EQ(rc, SQLITE_OK);
  EXPECT_EQ(blob, blobOf('F',
                         {{1, 1, schemaRootOf(blob), {}, "catalog", "sqlite_master", ""},
                          {3, 2, filled(8), schemaHashOf(kIndexSql, "notes_by_body"), "index", "notes_by_body",
                           "notes"},
                          {2, 1, filled(3), schemaHashOf(kNotesSql, "notes"), "table", "notes", "notes"}},
                         5, 6));
  // The view has no tree and so no blob entry; it shows only in the rebuilt schema table, after
  // the table and the index.
  EXPECT_EQ(rowsOf(schemaRootOf(blob)).back(),
            (Row{3, "view", "recent", "recent", 0, "CREATE VIEW recent AS SELECT 1"}));
}

TEST_F(CatalogSerializerTest, DataOnlyPatchEqualsTheFullWriter) {
  Catalog start;
  fill(&start,
       {{1, "table", "notes", "notes", 2, kNotesSql},
        {2, "index", "notes_by_body", "notes", 3, kIndexSql},
        {3, "table", "tags", "tags", 4, kTagsSql}},
       {{2, 1, filled(0xD1), "notes"}, {3, 2, filled(0xD2), nullptr}, {4, 1, filled(0xD3), "tags"}});
  const Bytes committed = serializeOwn(&start);

  Catalog live;
  uint32_t nextTable = 0;
  uint32_t meta[16] = {};
  ASSERT_EQ(catalogBlobInstall(committed.data(), int64_t(committed.size()), &live.catalog, &nextTable, meta),
            SQLITE_OK);
  // Installing the committed blob brought in its new numbers, notes 2, tags 3 and notes_by_body 4.
  // The second root changed here is therefore the index's, although 4 was tags in start.
  live.at(2)->root = filled(0xE2);
  live.at(4)->root = filled(0xE4);

  // No schema row has changed, so rebuilding the schema table gives the root the committed blob
  // already has. That is why a patch of the data roots alone can match the full writer.
  const Bytes full = serializeOwn(&live);
  uint8_t* patched = nullptr;
  int32_t length = 0;
  ASSERT_EQ(catalogBlobPatchRoots(committed.data(), int64_t(committed.size()), &live.catalog, false, 5, 6, &patched,
                                  &length),
            SQLITE_OK);
  EXPECT_EQ(Bytes(patched, patched + length), full);
  sqlite3_free(patched);
}

TEST_F(CatalogSerializerTest, MalformedSchemaRecordsAreCorrupt) {
  // A SQLite record starts with its header length, followed by one serial type per column. Text of
  // n characters has type 13 + 2n, so 0x17 (23) is the five of "table" and 0x0F a single one; 0x0E
  // is a one-byte blob and 0x01 a one-byte integer. The last record ends after three of the five
  // characters it announces.
  struct Case {
    const char* what;
    Bytes record;
  } cases[] = {
      {"four columns", {5, 0x17, 0x0F, 0x0F, 0x01, 't', 'a', 'b', 'l', 'e', 't', 't', 2}},
      {"blob name", {6, 0x17, 0x0E, 0x0F, 0x01, 0x00, 't', 'a', 'b', 'l', 'e', 't', 't', 2}},
      {"integer type", {6, 0x01, 0x0F, 0x0F, 0x01, 0x00, 7, 't', 't', 2}},
      {"field past the end", {6, 0x17, 0x0F, 0x0F, 0x01, 0x00, 't', 'a', 'b'}},
  };
  for (const Case& c : cases) {
    std::vector<Row> rows;
    EXPECT_EQ(readRows(treeOf({{1, c.record}}), &rows), SQLITE_CORRUPT) << c.what;
  }
}

TEST(SchemaCatalogRecord, WritesSqliteRecordsWithTheNarrowestIntegers) {
  // Root pages 0 and 1 are serial types 8 and 9 and take no bytes in the body; 2 takes one byte
  // and 300 two, 0x01 0x2C. 0x80000000 is past the signed four-byte range, so it takes type 5 with
  // six bytes. The statement has 17 characters, hence type 13 + 2 * 17 = 47, or 0x2F; a null sql
  // is type 0.
  struct Case {
    uint32_t rootpage;
    const char* sql;
    Bytes expected;
  } cases[] = {
      {2, "CREATE TABLE t(x)", {6, 0x17, 0x0F, 0x0F, 0x01, 0x2F, 't', 'a', 'b', 'l', 'e', 't', 't', 2, 'C', 'R', 'E',
                                'A', 'T', 'E', ' ', 'T', 'A', 'B', 'L', 'E', ' ', 't', '(', 'x', ')'}},
      {0, nullptr, {6, 0x17, 0x0F, 0x0F, 0x08, 0x00, 't', 'a', 'b', 'l', 'e', 't', 't'}},
      {1, nullptr, {6, 0x17, 0x0F, 0x0F, 0x09, 0x00, 't', 'a', 'b', 'l', 'e', 't', 't'}},
      {300, nullptr, {6, 0x17, 0x0F, 0x0F, 0x02, 0x00, 't', 'a', 'b', 'l', 'e', 't', 't', 0x01, 0x2C}},
      {0x80000000u, nullptr,
       {6, 0x17, 0x0F, 0x0F, 0x05, 0x00, 't', 'a', 'b', 'l', 'e', 't', 't', 0, 0, 0x80, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    int32_t length = 0;
    uint8_t* record = buildSchemaCatalogRecord("table", "t", "t", c.rootpage, c.sql, &length);
    EXPECT_EQ(Bytes(record, record + length), c.expected) << c.rootpage;
    sqlite3_free(record);
  }
}

TEST_F(CatalogSerializerTest, StagedSchemaTableTakesListedTablesFromTheSource) {
  // The two sides differ in the text of notes, tags and recent and in the root page of tags, 6
  // against 4, and old exists only in base, so the expected rows show where each part came from.
  const std::vector<Row> source = {{1, "table", "notes", "notes", 2, "CREATE TABLE notes(id, body)"},
                                   {2, "index", "notes_by_body", "notes", 3, kIndexSql},
                                   {3, "table", "tags", "tags", 6, "CREATE TABLE tags(name, color)"},
                                   {4, "view", "recent", "recent", 0, "CREATE VIEW recent AS SELECT 2"}};
  const std::vector<Row> base = {{1, "table", "notes", "notes", 2, "CREATE TABLE notes(id)"},
                                 {2, "table", "tags", "tags", 4, kTagsSql},
                                 {3, "table", "old", "old", 5, "CREATE TABLE old(x)"},
                                 {4, "view", "recent", "recent", 0, "CREATE VIEW recent AS SELECT 1"}};
  const ProllyHash sourceRoot = schemaTree(source);
  const ProllyHash baseRoot = schemaTree(base);
  // Only the first element is passed on. Its name can point at a literal because nothing in this
  // test frees the array's strings.
  TableEntry staged[2] = {};
  staged[0].tableNumber = 9;
  staged[0].name = const_cast<char*>("old");
  const char* const names[] = {"notes"};
  // The listed notes comes from the source together with its index. tags is not listed and keeps
  // the base text, but takes root page 6 from the source; old, which the source lacks, takes 9
  // from the staged entry of that name. The view follows the flag, and from the source it is
  // placed ahead of the base rows, at rowid 3 instead of 5.
  struct Case {
    bool viewsFromSource;
    std::vector<Row> expected;
  } cases[] = {
      {false,
       {source[0], source[1], {3, "table", "tags", "tags", 6, kTagsSql},
        {4, "table", "old", "old", 9, "CREATE TABLE old(x)"},
        {5, "view", "recent", "recent", 0, "CREATE VIEW recent AS SELECT 1"}}},
      {true,
       {source[0], source[1], {3, "view", "recent", "recent", 0, "CREATE VIEW recent AS SELECT 2"},
        {4, "table", "tags", "tags", 6, kTagsSql}, {5, "table", "old", "old", 9, "CREATE TABLE old(x)"}}},
  };
  for (const Case& c : cases) {
    ProllyHash root{};
    ASSERT_EQ(buildNamedStageSchemaRoot(trees(), sourceRoot, prolly::kTableIntKey, &baseRoot, prolly::kTableIntKey,
                                        names, 1, staged, 1, c.viewsFromSource, &root),
              SQLITE_OK);
    EXPECT_EQ(rowsOf(root), c.expected) << c.viewsFromSource;
  }
}

}  // namespace

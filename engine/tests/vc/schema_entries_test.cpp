// Schema rows of stored catalogs: the whole load (automatic primary-key indexes of tables without
// rowid left out, those of UNIQUE constraints kept), one row by name, and catalogs that hold none.
#include "vc/schema_entries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

// The fixture's schema has an object for each rule under test: an automatic index that must be
// listed, one that must not, a named index and a view.
class SchemaEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An INTEGER PRIMARY KEY is the rowid itself and needs no index, so the only automatic index
    // of this table comes from UNIQUE, and it is the one numbered 1.
    db.exec("CREATE TABLE plain(id INTEGER PRIMARY KEY, v TEXT UNIQUE)");
    db.exec("CREATE TABLE keyed(k TEXT PRIMARY KEY, v INT) WITHOUT ROWID");
    db.exec("CREATE INDEX keyed_v ON keyed(v)");
    db.exec("CREATE VIEW both_tables AS SELECT v FROM plain UNION SELECT k FROM keyed");
    // Taken after the last CREATE: a hash read earlier would name a catalog without the later
    // objects.
    catalog = db.workingCatalog();
  }

  TempFolder folder;
  SqlDb db{folder.file("schema.db")};
  ProllyHash catalog{};
};

TEST_F(SchemaEntriesTest, WholeCatalog) {
  VaskmereSchemaEntry* entries = nullptr;
  int32_t count = 0;
  ASSERT_EQ(loadSchemaFromCatalog(db.get(), &catalog, &entries, &count), SQLITE_OK);
  // A set makes the comparison independent of the order in which the rows are loaded. SQLite keeps
  // no SQL text for automatic indexes, hence "nosql" below.
  std::set<std::string> listed;
  for (int32_t i = 0; i < count; ++i) {
    listed.insert(std::string(entries[i].type) + ":" + entries[i].name + ":" + entries[i].tblName + ":" +
                  (entries[i].sql != nullptr ? "sql" : "nosql"));
  }
  // The UNIQUE constraint's index stays; the primary key of the table without rowid is the table.
  EXPECT_EQ(listed, (std::set<std::string>{"table:plain:plain:sql", "index:sqlite_autoindex_plain_1:plain:nosql",
                                           "table:keyed:keyed:sql", "index:keyed_v:keyed:sql",
                                           "view:both_tables:both_tables:sql"}));
  // Lookup is by exact bytes, so "KEYED" finds nothing although SQL would treat it as the same
  // table. Root pages start at 2 because page 1 belongs to the schema table itself.
  const VaskmereSchemaEntry* keyed = findSchemaEntry(entries, count, "keyed");
  ASSERT_NE(keyed, nullptr);
  EXPECT_GE(keyed->rootpage, 2);
  EXPECT_EQ(findSchemaEntry(entries, count, "KEYED"), nullptr);
  EXPECT_EQ(findSchemaEntry(entries, count, "sqlite_autoindex_keyed_1"), nullptr);
  freeSchemaEntries(entries, count);
}

TEST_F(SchemaEntriesTest, OneEntryByName) {
  const struct {
    const char* name;
    int found;
    const char* type;
  } cases[] = {
      {"keyed", 1, "table"}, {"keyed_v", 1, "index"}, {"sqlite_autoindex_plain_1", 1, "index"},
      {"Keyed", 0, nullptr}, {"nosuch", 0, nullptr},  {nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    VaskmereSchemaEntry entry{};
    // The 7 shows that the flag is written every time. An unknown, differently cased or null name
    // is no error: the call succeeds with the flag at 0.
    int found = 7;
    ASSERT_EQ(loadSchemaEntryFromCatalog(db.get(), &catalog, c.name, &entry, &found), SQLITE_OK);
    EXPECT_EQ(found, c.found) << (c.name ? c.name : "(null)");
    if (c.found) EXPECT_STREQ(entry.type, c.type);
    clearSchemaEntry(&entry);
  }
}

TEST_F(SchemaEntriesTest, CatalogsWithoutRows) {
  const ProllyHash none{};
  // The invalid pointer and the count of 7 prove that the loader resets both outputs even when
  // there is nothing to load. This pointer must never reach freeSchemaEntries.
  VaskmereSchemaEntry* entries = reinterpret_cast<VaskmereSchemaEntry*>(1);
  int32_t count = 7;
  EXPECT_EQ(loadSchemaFromCatalog(db.get(), &none, &entries, &count), SQLITE_OK);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(loadSchemaFromCatalog(db.get(), nullptr, &entries, &count), SQLITE_OK);
  // A hash that names no chunk is damage, not an empty catalog.
  const ProllyHash missing = filledHash(0x5A);
  EXPECT_EQ(loadSchemaFromCatalog(db.get(), &missing, &entries, &count), SQLITE_CORRUPT);
  EXPECT_EQ(count, 0);
  VaskmereSchemaEntry entry{};
  int found = 1;
  EXPECT_EQ(loadSchemaEntryFromCatalog(db.get(), &none, "plain", &entry, &found), SQLITE_OK);
  EXPECT_EQ(found, 0);
}

TEST(SchemaEntryArray, GrowsAndOwnsItsStrings) {
  VaskmereSchemaEntry* entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  for (int i = 0; i < 40; ++i) {
    // The array takes over the strings passed in, which is why they come from sqlite3_mprintf and
    // are released only through freeSchemaEntries. The SQL text may be null. Entry "t39" is added
    // with i = 39, so its root page is 41.
    ASSERT_EQ(appendSchemaEntry(&entries, &count, &capacity, sqlite3_mprintf("t%d", i), sqlite3_mprintf("t%d", i),
                                nullptr, sqlite3_mprintf("table"), i + 2),
              SQLITE_OK);
  }
  EXPECT_EQ(count, 40);
  // Capacity runs ahead of the count, so most appends need no reallocation: 40 entries sit in room
  // for 64.
  EXPECT_EQ(capacity, 64);
  EXPECT_EQ(findSchemaEntry(entries, count, "t39")->rootpage, 41);
  freeSchemaEntries(entries, count);
}

}  // namespace

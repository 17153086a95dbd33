// Renamed tables between two stored catalogs of one connection: same rows, rows changed after the
// rename, empty tables, names that still exist, identical tables that contest a pair, and the
// name and number lookups underneath.
#include "vc/rename_detection.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

#include "btree/catalog_blob.h"
#include "btree/table_catalog.h"
#include "chunkstore/hashing/blake3_oneshot.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

// A stored catalog loaded as entries.
class Catalog {
 public:
  Catalog(const SqlDb& db, const ProllyHash& hash) {
    EXPECT_EQ(vaskmereLoadCatalog(db.get(), &hash, &entries_, &count_, nullptr), SQLITE_OK);
  }
  ~Catalog() { vaskmereFreeCatalog(entries_, count_); }
  const TableEntry* entries() const { return entries_; }
  int32_t count() const { return count_; }
  const TableEntry* named(const char* name) const {
    for (int32_t i = 0; i < count_; ++i) {
      if (entries_[i].name != nullptr && std::string(entries_[i].name) == name) return &entries_[i];
    }
    return nullptr;
  }

 private:
  TableEntry* entries_ = nullptr;
  int32_t count_ = 0;
};

class RenameTest : public ::testing::Test {
 protected:
  // The name of the old table that the new table `name` renames, or "-" for none.
  std::string oldMateOf(const Catalog& before, const Catalog& after, const char* name) {
    const TableEntry* mate = nullptr;
    EXPECT_EQ(vaskmereCatalogRenameMate(db.get(), before.entries(), before.count(), after.entries(), after.count(),
                                        after.named(name), 0, &mate),
              SQLITE_OK);
    return mate != nullptr ? mate->name : "-";
  }
  std::string newMateOf(const Catalog& before, const Catalog& after, const char* name) {
    const TableEntry* mate = nullptr;
    EXPECT_EQ(vaskmereCatalogRenameMate(db.get(), before.entries(), before.count(), after.entries(), after.count(),
                                        before.named(name), 1, &mate),
              SQLITE_OK);
    return mate != nullptr ? mate->name : "-";
  }

  TempFolder folder;
  SqlDb db{folder.file("rename.db")};
};

TEST_F(RenameTest, RenameWithTheSameRows) {
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  db.exec("INSERT INTO t VALUES(1, 'a'), (2, 'b')");
  const Catalog before(db, db.workingCatalog());
  db.exec("ALTER TABLE t RENAME TO u");
  const Catalog after(db, db.workingCatalog());
  ASSERT_NE(after.named("u"), nullptr);
  EXPECT_EQ(oldMateOf(before, after, "u"), "t");
  EXPECT_EQ(newMateOf(before, after, "t"), "u");
}

TEST_F(RenameTest, RenameThenChangeALaterRowKeepsTheFirstKey) {
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  db.exec("INSERT INTO t VALUES(1, 'a'), (2, 'b')");
  const Catalog before(db, db.workingCatalog());
  db.exec("ALTER TABLE t RENAME TO u");
  db.exec("UPDATE u SET v = 'changed' WHERE id = 2");
  const Catalog after(db, db.workingCatalog());
  EXPECT_FALSE(before.named("t")->root == after.named("u")->root);
  EXPECT_EQ(oldMateOf(before, after, "u"), "t");

  // Changing the first key too leaves nothing shared: a new table and a dropped one.
  db.exec("DELETE FROM u WHERE id = 1");
  const Catalog changed(db, db.workingCatalog());
  EXPECT_EQ(oldMateOf(before, changed, "u"), "-");
}

TEST_F(RenameTest, EmptyTableRenameNeedsTheSchemaToMatch) {
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  const Catalog before(db, db.workingCatalog());
  db.exec("ALTER TABLE t RENAME TO u");
  const Catalog renamed(db, db.workingCatalog());
  EXPECT_EQ(oldMateOf(before, renamed, "u"), "t");
  db.exec("ALTER TABLE u ADD COLUMN w INT");
  const Catalog reshaped(db, db.workingCatalog());
  EXPECT_EQ(oldMateOf(before, reshaped, "u"), "-");
}

TEST_F(RenameTest, NamesThatStillExistAreNeverRenames) {
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  db.exec("INSERT INTO t VALUES(1, 'a')");
  const Catalog before(db, db.workingCatalog());
  db.exec("CREATE TABLE u(id INTEGER PRIMARY KEY, v TEXT)");
  db.exec("INSERT INTO u VALUES(1, 'a')");
  const Catalog after(db, db.workingCatalog());
  ASSERT_TRUE(before.named("t")->root == after.named("u")->root);
  EXPECT_EQ(oldMateOf(before, after, "u"), "-");  // t is still there
  EXPECT_EQ(newMateOf(before, after, "t"), "-");
}

TEST_F(RenameTest, IdenticalTablesContestThePair) {
  db.exec("CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT)");
  db.exec("CREATE TABLE b(id INTEGER PRIMARY KEY, v TEXT)");
  db.exec("INSERT INTO a VALUES(1, 'x')");
  db.exec("INSERT INTO b VALUES(1, 'x')");
  const Catalog before(db, db.workingCatalog());
  ASSERT_TRUE(before.named("a")->root == before.named("b")->root);
  db.exec("ALTER TABLE b RENAME TO c");
  const Catalog after(db, db.workingCatalog());
  // a still holds b's rows under a name that is no rename, so b -> c cannot be told apart.
  EXPECT_EQ(oldMateOf(before, after, "c"), "-");
  EXPECT_EQ(renameMateIsContested(before.entries(), before.count(), after.entries(), after.count(), before.named("b"),
                                  after.named("c")),
            1);

  // Both renamed: each other identical table is itself explained as a rename.
  db.exec("ALTER TABLE a RENAME TO d");
  const Catalog both(db, db.workingCatalog());
  EXPECT_EQ(renameMateIsContested(before.entries(), before.count(), both.entries(), both.count(), before.named("b"),
                                  both.named("c")),
            0);
  // Identical contents cannot tell which old table became which; each new table gets one of them.
  const std::set<std::string> mates{oldMateOf(before, both, "c"), oldMateOf(before, both, "d")};
  EXPECT_EQ(mates, (std::set<std::string>{"a", "b"}));
}

// Hand-made catalogs of empty tables: the live table c matches any old entry whose schema hash is
// c's definition under that entry's name.
TEST_F(RenameTest, TwoPassingCandidatesLeaveNoMate) {
  db.exec("CREATE TABLE c(x)");
  auto entry = [](uint32_t number, char* name) {
    TableEntry e{};
    e.tableNumber = number;
    e.flags = prolly::kTableIntKey;
    e.name = name;
    const std::string create = std::string("CREATE TABLE ") + name + "(x)";
    blake3_hash_oneshot(create.data(), create.size(), e.schemaHash.bytes, kProllyHashSize);
    return e;
  };
  char a[] = "a";
  char b[] = "b";
  char c[] = "c";
  const TableEntry both[] = {entry(2, a), entry(3, b)};
  const TableEntry onlyA[] = {entry(2, a)};
  const TableEntry renamed[] = {entry(9, c)};
  const TableEntry* mate = nullptr;
  ASSERT_EQ(vaskmereCatalogRenameMate(db.get(), onlyA, 1, renamed, 1, &renamed[0], 0, &mate), SQLITE_OK);
  EXPECT_EQ(mate, &onlyA[0]);
  ASSERT_EQ(vaskmereCatalogRenameMate(db.get(), both, 2, renamed, 1, &renamed[0], 0, &mate), SQLITE_OK);
  EXPECT_EQ(mate, nullptr);
  // Found by its number first, the same-numbered entry wins without a search.
  const TableEntry sameNumber[] = {entry(9, b)};
  const TableEntry withB[] = {both[0], sameNumber[0]};
  ASSERT_EQ(vaskmereCatalogRenameMate(db.get(), withB, 2, renamed, 1, &renamed[0], 0, &mate), SQLITE_OK);
  EXPECT_EQ(mate, &withB[1]);
  // The other direction: the old entry's new counterpart.
  ASSERT_EQ(vaskmereCatalogRenameMate(db.get(), onlyA, 1, renamed, 1, &onlyA[0], 1, &mate), SQLITE_OK);
  EXPECT_EQ(mate, &renamed[0]);
}

TEST(RenameSchemaText, FourSpellingsOfTheOldName) {
  const char* live = "CREATE TABLE \"new\"(id INTEGER PRIMARY KEY, v TEXT)";
  const struct {
    std::string hashed;
    const char* oldName;
    int matches;
  } cases[] = {
      {"CREATE TABLE old(id INTEGER PRIMARY KEY, v TEXT)", "old", 1},
      {"CREATE TABLE \"old\"(id INTEGER PRIMARY KEY, v TEXT)", "old", 1},
      {"CREATE TABLE `old`(id INTEGER PRIMARY KEY, v TEXT)", "old", 1},
      {"CREATE TABLE [old](id INTEGER PRIMARY KEY, v TEXT)", "old", 1},
      {"CREATE TABLE \"o\"\"ld\"(id INTEGER PRIMARY KEY, v TEXT)", "o\"ld", 1},
      {"CREATE TABLE old (id INTEGER PRIMARY KEY, v TEXT)", "old", 0},
      {"CREATE TABLE old(id INTEGER PRIMARY KEY, v TEXT)", "Old", 0},
  };
  for (const auto& c : cases) {
    ProllyHash hash{};
    blake3_hash_oneshot(c.hashed.data(), c.hashed.size(), hash.bytes, kProllyHashSize);
    EXPECT_EQ(statusSchemaHashMatchesRename(hash.bytes, live, c.oldName), c.matches) << c.hashed;
  }
  ProllyHash any{};
  EXPECT_EQ(statusSchemaHashMatchesRename(any.bytes, "CREATE TABLE x", "x"), 0);
  EXPECT_EQ(statusSchemaHashMatchesRename(any.bytes, nullptr, "x"), 0);
}

TEST(CatalogIndex, NameAndNumberLookups) {
  char a[] = "a";
  char b[] = "b";
  TableEntry entries[40] = {};
  for (uint32_t i = 0; i < 40; ++i) entries[i].tableNumber = i + 1;
  entries[3].name = a;
  entries[7].name = b;
  entries[9].name = a;  // a later entry of the same name stays out
  StatusCatalogIndex index;
  ASSERT_EQ(statusCatalogIndexInit(&index, entries, 40), SQLITE_OK);
  EXPECT_EQ(index.names.capacity, 128u);
  EXPECT_EQ(statusCatalogFindByName(&index, "a"), &entries[3]);
  EXPECT_EQ(statusCatalogFindByName(&index, "b"), &entries[7]);
  EXPECT_EQ(statusCatalogFindByName(&index, "A"), nullptr);
  EXPECT_EQ(statusCatalogFindByName(&index, nullptr), nullptr);
  for (uint32_t n = 1; n <= 40; ++n) EXPECT_EQ(statusCatalogFindByNumber(&index, n), &entries[n - 1]);
  EXPECT_EQ(statusCatalogFindByNumber(&index, 41), nullptr);
  TableEntry other{};
  other.tableNumber = 5;
  EXPECT_EQ(statusCatalogFindEntry(&index, &other), &entries[4]);
  other.name = b;
  EXPECT_EQ(statusCatalogFindEntry(&index, &other), &entries[7]);
  statusCatalogIndexFree(&index);

  StatusCatalogIndex empty;
  ASSERT_EQ(statusCatalogIndexInit(&empty, nullptr, 0), SQLITE_OK);
  EXPECT_EQ(empty.names.capacity, 0u);
  EXPECT_EQ(statusCatalogFindByName(&empty, "a"), nullptr);
  EXPECT_EQ(statusCatalogFindByNumber(&empty, 1), nullptr);
  statusCatalogIndexFree(&empty);
}

}  // namespace

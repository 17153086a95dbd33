// Catalog lists: index roots found through schema rows, staged numbers aligned to the working
// tables and fresh numbers for deleted ones, index rows compared per table, and the round trip of
// a list through the staged catalog of a connection.
#include "vc/catalog_lists.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "vc/session_revision.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

// A list of entries given as (number, name or null), owned like a loaded catalog.
class List {
 public:
  // The names given are literals. Appending copies each name, so the const_cast lets nothing write
  // to them and the destructor can free what the list holds.
  List(std::initializer_list<std::pair<uint32_t, const char*>> entries) {
    for (const auto& [number, name] : entries) {
      TableEntry entry{};
      entry.tableNumber = number;
      entry.name = const_cast<char*>(name);
      // EXPECT and not ASSERT, because ASSERT expands to a return with a value, which a
      // constructor does not allow.
      EXPECT_EQ(addAppendTableEntry(nullptr, &entries_, &count_, &entry), SQLITE_OK);
    }
  }
  List() = default;
  ~List() { vaskmereFreeCatalog(entries_, count_); }
  // The destructor frees the array, so a copied List would free the same entries twice.
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Hands out the address of the pointer because appending may replace the array. A pointer taken
  // from entries() before an append may no longer be valid after it.
  TableEntry** list() { return &entries_; }
  TableEntry* entries() const { return entries_; }
  int32_t* count() { return &count_; }
  int32_t size() const { return count_; }

  // "number:name" per entry, "-" for no name, joined by spaces.
  std::string text() const {
    std::string out;
    for (int32_t i = 0; i < count_; i++) {
      if (!out.empty()) out += ' ';
      out += std::to_string(entries_[i].tableNumber) + ":" + (entries_[i].name != nullptr ? entries_[i].name : "-");
    }
    return out;
  }

 private:
  TableEntry* entries_ = nullptr;
  int32_t count_ = 0;
};

// The struct's field order (name, table name, sql, type, root page) differs from the parameter
// order here. The strings are borrowed, so these rows must not be passed to freeSchemaEntries.
VaskmereSchemaEntry row(const char* type, const char* name, const char* tblName, int32_t rootpage,
                        const char* sql = nullptr) {
  return VaskmereSchemaEntry{const_cast<char*>(name), const_cast<char*>(tblName), const_cast<char*>(sql),
                             const_cast<char*>(type), rootpage};
}

TEST(CatalogLists, AppendedEntriesOwnTheirNames) {
  std::string name = "notes";
  TableEntry entry{};
  entry.tableNumber = 7;
  entry.name = name.data();
  entry.flags = 1;
  List list;
  ASSERT_EQ(addAppendTableEntry(nullptr, list.list(), list.count(), &entry), SQLITE_OK);
  // Changing the caller's buffer after the append shows that the entry holds its own copy of the
  // name. The lookups that follow also show that names are matched with case.
  name[0] = 'N';
  EXPECT_EQ(list.text(), "7:notes");
  EXPECT_EQ(list.entries()[0].flags, 1);
  EXPECT_EQ(amTableStagedByName(list.entries(), list.size(), "notes"), 1);
  EXPECT_EQ(amTableStagedByName(list.entries(), list.size(), "Notes"), 0);
  EXPECT_EQ(amTableStagedByName(list.entries(), list.size(), "other"), 0);
}

TEST(CatalogLists, IndexRootsFollowTheirTable) {
  // Two rows are there for the edge cases: t_auto has root page 0, and t_shadowed of t shares
  // number 8 with u_b of u, which comes earlier in the list.
  const std::vector<VaskmereSchemaEntry> schema = {
      row("table", "t", "t", 2),    row("index", "t_a", "t", 3), row("index", "t_b", "t", 4),
      row("table", "u", "u", 5),    row("index", "u_a", "u", 6), row("index", "t_auto", "t", 0),
      row("index", "u_b", "u", 8),  row("index", "t_shadowed", "t", 8),
  };
  const int32_t rows = static_cast<int32_t>(schema.size());
  List working{{1, nullptr}, {2, "t"}, {3, nullptr}, {4, "named4"}, {4, nullptr}, {5, "u"}, {6, nullptr}, {8, nullptr}};

  List appended;
  // Follows the index rows of t: t_a gives 3, t_b gives 4, t_auto gives nothing, t_shadowed gives
  // 8. Unlike the removal below, a number shared with an earlier row of another table is still
  // taken.
  ASSERT_EQ(addAppendIndexEntriesOfTable(nullptr, appended.list(), appended.count(), working.entries(), working.size(),
                                         schema.data(), rows, "t"),
            SQLITE_OK);
  // The unnamed entry numbered 4, not the named one; no entry for a row without a number.
  EXPECT_EQ(appended.text(), "3:- 4:- 8:-");

  List staged{{1, nullptr}, {2, "t"}, {3, nullptr}, {4, nullptr}, {5, "u"}, {6, nullptr}, {7, nullptr}, {8, nullptr}};
  // Removes entries in place and lowers the count, so it takes the array itself and not its
  // address. Here 3 and 4 go, and the other entries keep their order.
  addRemoveIndexEntriesOfTable(staged.entries(), staged.count(), schema.data(), rows, "t");
  // 8 stays: the first index row numbered 8 belongs to u. 7 has no index row.
  EXPECT_EQ(staged.text(), "1:- 2:t 5:u 6:- 7:- 8:-");
  // Number 8 goes this time, together with 6, because the first index row numbered 8 is u_b of
  // table u.
  addRemoveIndexEntriesOfTable(staged.entries(), staged.count(), schema.data(), rows, "u");
  EXPECT_EQ(staged.text(), "1:- 2:t 5:u 7:-");
  // A table without index rows leaves the list as it is.
  addRemoveIndexEntriesOfTable(staged.entries(), staged.count(), schema.data(), rows, "absent");
  EXPECT_EQ(staged.text(), "1:- 2:t 5:u 7:-");
}

TEST(CatalogLists, StagedNumbersFollowTheWorkingTables) {
  // Numbers are matched by table name: staged u goes from 2 to 5 and t from 4 to 2. "old" keeps 6
  // although working has 6 as "x", since equal numbers do not make it the same table. Unnamed
  // entries stay as they are.
  List working{{1, nullptr}, {2, "t"}, {3, nullptr}, {5, "u"}, {6, "x"}};
  List staged{{1, nullptr}, {2, "u"}, {4, "t"}, {3, nullptr}, {9, "gone"}, {6, "old"}};
  vaskmereAlignStagedEntriesToWorking(working.entries(), working.size(), staged.entries(), staged.size());
  EXPECT_EQ(staged.text(), "1:- 5:u 2:t 3:- 9:gone 6:old");
  // Deleted tables move above every number in use, in staged order.
  vaskmereRenumberStaleStagedEntries(staged.entries(), staged.size(), working.entries(), working.size());
  EXPECT_EQ(staged.text(), "1:- 5:u 2:t 3:- 10:gone 11:old");
}

TEST(CatalogLists, FreshNumbersStartAtTheFirstUserTable) {
  List working;
  // Entries numbered 0 or 1 are left alone even when they have a name, as "schema" below also
  // shows. "gone" gets 3, one above the highest number in use, although its own 2 clashes with
  // nothing.
  List staged{{1, nullptr}, {0, "nameless-number"}, {2, "gone"}};
  vaskmereRenumberStaleStagedEntries(staged.entries(), staged.size(), working.entries(), working.size());
  EXPECT_EQ(staged.text(), "1:- 0:nameless-number 3:gone");
  List none;
  List one{{1, "schema"}};
  vaskmereRenumberStaleStagedEntries(one.entries(), one.size(), none.entries(), none.size());
  EXPECT_EQ(one.text(), "1:schema");
}

struct IndexRowsCase {
  const char* label;
  // Compared with the shared list a in the test, looking at table t.
  std::vector<VaskmereSchemaEntry> b;
  // 0 when the index rows of t agree, 1 when they differ.
  int expected;
};

TEST(CatalogLists, IndexRowsOfOneTableCompared) {
  const std::vector<VaskmereSchemaEntry> a = {
      row("table", "t", "t", 2, "CREATE TABLE t(a,b)"),
      row("index", "t_a", "t", 3, "CREATE INDEX t_a ON t(a)"),
      row("index", "sqlite_autoindex_t_1", "t", 4),
      row("index", "u_a", "u", 6, "CREATE INDEX u_a ON u(a)"),
  };
  // The two rows of t as they stand in a, reused so that each case changes one thing.
  const auto tA = row("index", "t_a", "t", 3, "CREATE INDEX t_a ON t(a)");
  const auto tAuto = row("index", "sqlite_autoindex_t_1", "t", 4);
  // What counts is the set of index names of t and their SQL. Root pages, row order and the
  // indexes of other tables do not. The automatic index has null SQL: null equals null, but null
  // against a text is a difference.
  const std::vector<IndexRowsCase> cases = {
      {"same rows, other numbers and order",
       {row("index", "sqlite_autoindex_t_1", "t", 9), row("index", "t_a", "t", 8, "CREATE INDEX t_a ON t(a)")},
       0},
      {"another table's index differs", {tA, tAuto, row("index", "u_a", "u", 6, "CREATE INDEX u_a ON u(b)")}, 0},
      {"changed definition", {row("index", "t_a", "t", 3, "CREATE INDEX t_a ON t(b)"), tAuto}, 1},
      {"definition where there was none", {tA, row("index", "sqlite_autoindex_t_1", "t", 4, "CREATE INDEX x")}, 1},
      {"renamed index", {row("index", "t_a2", "t", 3, "CREATE INDEX t_a ON t(a)"), tAuto}, 1},
      {"index added", {tA, tAuto, row("index", "t_b", "t", 5, "CREATE INDEX t_b ON t(b)")}, 1},
      {"index dropped", {tA}, 1},
      {"no rows", {}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vaskmereIndexSchemaRowsDifferForTable(a.data(), static_cast<int32_t>(a.size()), c.b.data(),
                                                   static_cast<int32_t>(c.b.size()), "t"),
              c.expected)
        << c.label;
  }
  // With both counts at 0 there is nothing to differ, and a null array is accepted.
  EXPECT_EQ(vaskmereIndexSchemaRowsDifferForTable(a.data(), 0, nullptr, 0, "t"), 0);
}

class StagedCatalogTest : public ::testing::Test {
 protected:
  // Resolves the ref anew on each call, so comparing two results shows whether a write moved the
  // staged catalog.
  std::string stagedText() {
    ProllyHash staged{};
    EXPECT_EQ(vaskmereResolveCatalogHashForRef(db.get(), "STAGED", &staged), SQLITE_OK);
    return hexOf(staged);
  }

  TempFolder folder;
  // Declared after the folder, so the connection closes before the folder is removed.
  SqlDb db{folder.file("lists.db")};
};

TEST_F(StagedCatalogTest, WorkingListWrittenAsStagedIsTheWorkingCatalog) {
  db.exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT); CREATE INDEX t_b ON t(b); INSERT INTO t VALUES(1, 'x');");
  const ProllyHash working = db.workingCatalog();
  // STAGED resolves to a hash even before anything is staged. It is kept to show later that the
  // write changed it.
  const std::string head = stagedText();

  List workingList;
  List stagedList;
  ASSERT_EQ(addLoadWorkingAndStagedCatalogs(db.get(), &working, workingList.list(), workingList.count(),
                                            stagedList.list(), stagedList.count()),
            SQLITE_OK);
  // Entry 1 is the schema table and has no name, t is 2, and its index t_b is 3, unnamed because
  // an index entry has none of its own.
  EXPECT_EQ(workingList.text(), "1:- 2:t 3:-");
  EXPECT_EQ(stagedList.text(), "");  // nothing staged and nothing committed beyond the empty seed

  // Catalogs are compared by hash, so writing the unchanged working list must give exactly the
  // working hash. A difference in how entries or schema rows are written out would show up here.
  ASSERT_EQ(addWriteStagedCatalog(db.get(), db.store(), workingList.entries(), workingList.size()), SQLITE_OK);
  EXPECT_EQ(stagedText(), hexOf(working));
  EXPECT_NE(stagedText(), head);

  // Loads into new, empty lists to read back what was written; the staged list must now have the
  // same three entries.
  List again;
  List staged;
  ASSERT_EQ(addLoadWorkingAndStagedCatalogs(db.get(), &working, again.list(), again.count(), staged.list(),
                                            staged.count()),
            SQLITE_OK);
  EXPECT_EQ(staged.text(), "1:- 2:t 3:-");
}

TEST_F(StagedCatalogTest, WritingLeavesOutWhatTheListDropped) {
  db.exec("CREATE TABLE t(a); CREATE TABLE u(a); CREATE INDEX u_a ON u(a); INSERT INTO u VALUES(1);");
  const ProllyHash working = db.workingCatalog();
  List workingList;
  List stagedList;
  ASSERT_EQ(addLoadWorkingAndStagedCatalogs(db.get(), &working, workingList.list(), workingList.count(),
                                            stagedList.list(), stagedList.count()),
            SQLITE_OK);
  List onlyT;
  for (int32_t i = 0; i < workingList.size(); i++) {
    const TableEntry& e = workingList.entries()[i];
    // Passes one entry as a list of length 1 to test its name. The index entry of u_a has a null
    // name and goes through the same lookup, which must not match it. Entry 1 is kept because it
    // holds the schema rows.
    if (e.tableNumber == 1 || amTableStagedByName(&e, 1, "t")) {
      ASSERT_EQ(addAppendTableEntry(nullptr, onlyT.list(), onlyT.count(), &e), SQLITE_OK);
    }
  }
  // The copied entry 1 still comes from the working catalog, whose schema has rows for u and u_a.
  // The write has to leave those out, or the staged schema would name tables the catalog lacks.
  ASSERT_EQ(addWriteStagedCatalog(db.get(), db.store(), onlyT.entries(), onlyT.size()), SQLITE_OK);
  ProllyHash staged{};
  ASSERT_EQ(vaskmereResolveCatalogHashForRef(db.get(), "STAGED", &staged), SQLITE_OK);
  VaskmereSchemaEntry* rows = nullptr;
  int32_t count = 0;
  ASSERT_EQ(loadSchemaFromCatalog(db.get(), &staged, &rows, &count), SQLITE_OK);
  std::string names;
  for (int32_t i = 0; i < count; i++) names += std::string(rows[i].name) + " ";
  freeSchemaEntries(rows, count);
  // Neither u nor its index u_a is left.
  EXPECT_EQ(names, "t ");
}

TEST_F(StagedCatalogTest, StagedNumbersMoveToTheWorkingOnes) {
  // Staged: u with its index and gone, numbered for themselves; working: t sorts first, gone is dropped.
  db.exec("CREATE TABLE u(a, b); CREATE INDEX u_b ON u(b); CREATE TABLE gone(a); INSERT INTO u VALUES(1, 2);");
  {
    const ProllyHash first = db.workingCatalog();
    List workingList;
    List stagedList;
    ASSERT_EQ(addLoadWorkingAndStagedCatalogs(db.get(), &first, workingList.list(), workingList.count(),
                                              stagedList.list(), stagedList.count()),
              SQLITE_OK);
    // Stages everything as it stands, so the staged catalog keeps its own numbers while the
    // statements below change the working one.
    ASSERT_EQ(addWriteStagedCatalog(db.get(), db.store(), workingList.entries(), workingList.size()), SQLITE_OK);
  }
  db.exec("DROP TABLE gone; CREATE TABLE t(a); CREATE TABLE a(x); CREATE INDEX a_x ON a(x);");
  const ProllyHash working = db.workingCatalog();
  // Read after the staging above, because the schema rows loaded from it must belong to the staged
  // list.
  const ProllyHash stagedHash = catalogOf(db.get(), "STAGED");
  List workingList;
  List stagedList;
  SchemaRows workingSchema;
  SchemaRows stagedSchema;
  ASSERT_EQ(addLoadWorkingAndStagedCatalogs(db.get(), &working, workingList.list(), workingList.count(),
                                            stagedList.list(), stagedList.count()),
            SQLITE_OK);
  ASSERT_EQ(loadSchemaFromCatalog(db.get(), &working, &workingSchema.entries, &workingSchema.count), SQLITE_OK);
  ASSERT_EQ(loadSchemaFromCatalog(db.get(), &stagedHash, &stagedSchema.entries, &stagedSchema.count), SQLITE_OK);
  EXPECT_EQ(workingList.text(), "1:- 2:a 3:t 4:u 5:- 6:-");  // tables by name, then indexes
  EXPECT_EQ(stagedList.text(), "1:- 2:gone 3:u 4:-");
  // Copied by value, since the call below replaces the root inside the entry.
  const ProllyHash schemaRootBefore = stagedList.entries()[0].root;

  // Changes three things that have to agree: the numbers in the staged list, the root pages in the
  // staged schema rows, and the stored schema table that entry 1 points at.
  ASSERT_EQ(addNumberStagedLikeWorking(db.get(), workingList.entries(), workingList.size(), workingSchema.entries,
                                       workingSchema.count, stagedList.entries(), stagedList.size(),
                                       stagedSchema.entries, stagedSchema.count),
            SQLITE_OK);
  // The number is looked up by index name because the list text shows 5 and 6 without saying which
  // one is u_b.
  const std::string uIndex = std::to_string(findSchemaEntry(workingSchema.entries, workingSchema.count, "u_b")->rootpage);
  // u moves from 3 to its working number 4, and u_b from 4 to its working number. "gone" has no
  // working table, and the highest number in use is 6, so it gets 7.
  EXPECT_EQ(stagedList.text(), "1:- 7:gone 4:u " + uIndex + ":-");
  std::string rows;
  for (int32_t i = 0; i < stagedSchema.count; i++) {
    rows += std::string(stagedSchema.entries[i].name) + "=" + std::to_string(stagedSchema.entries[i].rootpage) + " ";
  }
  // If the rows kept the old root pages, u would still say 3, which is the working number of t.
  EXPECT_EQ(rows, "gone=7 u=4 u_b=" + uIndex + " ");
  // The staged schema table now carries the new numbers too.
  EXPECT_NE(hexOf(stagedList.entries()[0].root), hexOf(schemaRootBefore));
}

TEST(CatalogListsErrors, NeedAVersionedConnection) {
  TempFolder folder;
  // A connection of the stock kind, with no versioned store behind it.
  SqlDb stock(folder.file("stock.db"), SqlDb::Kind::kStock);
  List list;
  MemoryStore store;
  // A null connection is SQLITE_MISUSE, while a real connection of the wrong kind is SQLITE_ERROR.
  EXPECT_EQ(addWriteStagedCatalog(nullptr, store.get(), list.entries(), 0), SQLITE_MISUSE);
  EXPECT_EQ(addWriteStagedCatalog(stock.get(), store.get(), list.entries(), 0), SQLITE_ERROR);
  List working;
  List staged;
  const ProllyHash none{};
  EXPECT_EQ(addLoadWorkingAndStagedCatalogs(stock.get(), &none, working.list(), working.count(), staged.list(),
                                            staged.count()),
            SQLITE_ERROR);
  // A failed load leaves both lists empty, so the caller has no half-filled list to deal with.
  EXPECT_EQ(working.size(), 0);
  EXPECT_EQ(staged.size(), 0);
}

}  // namespace

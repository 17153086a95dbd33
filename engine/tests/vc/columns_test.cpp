// Columns of table versions: the live column list and its record fields, definitions from history
// read in a private database that refuses anything but one CREATE TABLE, side columns mapped onto
// the current table, the per-table module walk over reachable commits, and clustered keys.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/clustered_key.h"
#include "vc/historical_tables.h"
#include "vc/private_schema.h"
#include "vc/side_columns.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

// "name>field" per column, then the shape: "alias=<i> rowid=<0|1> keys=<n>[:orders]".
std::string describe(const VaskmereColInfo& info) {
  // A field is the column's position in the stored record, which need not be its position in the
  // table. Key orders are printed one digit per key column, with 1 for DESC, so 'keys=2:00' is a
  // key of two ascending columns.
  std::string out;
  for (int32_t i = 0; i < info.count; ++i)
    out += std::string(info.names[i]) + ">" + std::to_string(info.fields[i]) + " ";
  out += "alias=" + std::to_string(info.rowidAlias) + " rowid=" + std::to_string(info.hasRowid) +
         " keys=" + std::to_string(info.keyCount);
  if (info.keyOrders != nullptr) {
    out += ":";
    for (int32_t i = 0; i < info.keyCount; ++i) out += std::to_string(info.keyOrders[i]);
  }
  return out;
}

struct ColumnCase {
  const char* create;
  const char* table;
  const char* described;
};

// Only the type INTEGER, in any case, makes the rowid alias; INT does not. Where the key is not
// the rowid its columns take the first fields: PRIMARY KEY(b, a) gives b field 0 and a field 1.
// Generated columns are not listed, but a STORED one still occupies a field, so c after it is
// field 2, while after a VIRTUAL one c is field 1. The alias counts listed columns: c, third in
// its table, has alias 0 when two generated columns precede it.
const ColumnCase kColumnCases[] = {
    {"CREATE TABLE t(a INTEGER PRIMARY KEY, b)", "t", "a>0 b>1 alias=0 rowid=1 keys=0"},
    {"CREATE TABLE t(a integer PRIMARY KEY, b)", "t", "a>0 b>1 alias=0 rowid=1 keys=0"},
    {"CREATE TABLE t(a INT PRIMARY KEY, b)", "t", "a>0 b>1 alias=-1 rowid=1 keys=0"},
    // DESC after the type makes an ordinary key column; DESC in a table constraint does not.
    {"CREATE TABLE t(v, id INTEGER PRIMARY KEY DESC, w)", "t", "v>1 id>0 w>2 alias=-1 rowid=1 keys=0"},
    {"CREATE TABLE t(v, id INTEGER, w, PRIMARY KEY(id DESC))", "t", "v>0 id>1 w>2 alias=1 rowid=1 keys=0"},
    {"CREATE TABLE t(a, b, PRIMARY KEY(b, a)) WITHOUT ROWID", "t", "a>1 b>0 alias=-1 rowid=0 keys=2:00"},
    {"CREATE TABLE t(a, b, c, PRIMARY KEY(c DESC)) WITHOUT ROWID", "t", "a>1 b>2 c>0 alias=-1 rowid=0 keys=1:1"},
    {"CREATE TABLE t(a, b AS (a + 1) VIRTUAL, c)", "t", "a>0 c>1 alias=-1 rowid=1 keys=0"},
    {"CREATE TABLE t(a, b AS (a + 1) STORED, c)", "t", "a>0 c>2 alias=-1 rowid=1 keys=0"},
    {"CREATE TABLE t(k PRIMARY KEY, g AS (k || 'x') STORED, v) WITHOUT ROWID", "t",
     "k>0 v>2 alias=-1 rowid=0 keys=1:0"},
    {"CREATE TABLE t(a AS (1) VIRTUAL, b AS (2) VIRTUAL, c INTEGER PRIMARY KEY)", "t", "c>0 alias=0 rowid=1 keys=0"},
    {"CREATE TABLE \"we\"\"ird\"(\"x y\", z)", "we\"ird", "x y>0 z>1 alias=-1 rowid=1 keys=0"},
};

TEST(Columns, LiveTables) {
  for (const auto& c : kColumnCases) {
    // A new folder per case gives each definition an empty database, so nearly all of them can use
    // the table name t.
    TempFolder folder;
    SqlDb db(folder.file("columns.db"), SqlDb::Kind::kStock);
    db.exec(c.create);
    VaskmereColInfo info = kEmptyColInfo;
    ASSERT_EQ(vaskmereGetColumnNames(db.get(), c.table, &info), SQLITE_OK) << c.create;
    EXPECT_EQ(describe(info), c.described) << c.create;
    vaskmereFreeColInfo(&info);
  }
  TempFolder folder;
  SqlDb db(folder.file("none.db"), SqlDb::Kind::kStock);
  VaskmereColInfo info = kEmptyColInfo;
  // An unknown table is not an error: the call succeeds with no columns and rowid 0, so callers
  // have to look at the count.
  ASSERT_EQ(vaskmereGetColumnNames(db.get(), "nosuch", &info), SQLITE_OK);
  EXPECT_EQ(describe(info), "alias=-1 rowid=0 keys=0");
}

// Runs the same table of cases through the stored text, without any caller's connection. Both ways
// must agree, because values from old and live versions are matched through these lists.
TEST(Columns, StoredDefinitionsGiveTheSameColumns) {
  for (const auto& c : kColumnCases) {
    VaskmereColInfo info = kEmptyColInfo;
    ASSERT_EQ(vaskmereColumnsOfCreateText(c.create, c.table, &info), SQLITE_OK) << c.create;
    EXPECT_EQ(describe(info), c.described) << c.create;
    vaskmereFreeColInfo(&info);
  }
}

// Definitions from commits can come from a remote: only one CREATE TABLE runs, nothing else.
TEST(Columns, StoredDefinitionsRunAloneAndOnlyAsCreateTable) {
  TempFolder folder;
  // Two statements here would create this file if they ran, so its absence at the end shows that
  // neither did.
  const std::string victim = folder.file("victim.db");
  // Anything after the closing semicolon is refused, even one space or a comment, while the
  // semicolon itself is accepted. A leading comment and extra spaces do not matter. CREATE TABLE
  // AS SELECT has the right opening words and is stopped later, with SQLITE_AUTH, as it would read
  // from somewhere. A view named t is refused although it has columns.
  const struct {
    std::string create;
    int rc;
  } cases[] = {
      {"CREATE TABLE t(a); ATTACH '" + victim + "' AS v", SQLITE_ERROR},
      {"CREATE TABLE t(a); ", SQLITE_ERROR},
      {"CREATE TABLE t(a); -- done", SQLITE_ERROR},
      {"ATTACH '" + victim + "' AS v", SQLITE_ERROR},
      {"CREATE VIEW t AS SELECT 1 AS a", SQLITE_ERROR},
      {"CREATE TRIGGER x AFTER INSERT ON sqlite_master BEGIN SELECT 1; END", SQLITE_ERROR},
      {"PRAGMA writable_schema = 1", SQLITE_ERROR},
      {"VACUUM INTO '" + victim + "'", SQLITE_ERROR},
      {"SELECT 1", SQLITE_ERROR},
      {"", SQLITE_ERROR},
      {"CREATE TABLE t AS SELECT * FROM pragma_table_list", SQLITE_AUTH},
      {"/* note */ CREATE  TABLE t(a)", SQLITE_OK},
      {"CREATE TABLE t(a);", SQLITE_OK},  // the statement's own end
      {"CREATE VIRTUAL TABLE t USING fts5(a, b)", SQLITE_OK},
  };
  for (const auto& c : cases) {
    VaskmereColInfo info = kEmptyColInfo;
    EXPECT_EQ(vaskmereColumnsOfCreateText(c.create.c_str(), "t", &info), c.rc) << c.create;
    // Columns must be there exactly when the call succeeds, so a refused definition leaves nothing
    // half filled.
    EXPECT_EQ(info.count > 0, c.rc == SQLITE_OK) << c.create;
    vaskmereFreeColInfo(&info);
  }
  EXPECT_FALSE(std::ifstream(victim).good());
}

// Table history: "gone" lives only in a commit that only a tag reaches; "kept" is live.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec("CREATE TABLE gone(id INTEGER PRIMARY KEY, old_name TEXT, n INT)");
    db.exec("CREATE TABLE kept(id INTEGER PRIMARY KEY, v TEXT)");
    // Both commits get this seed as their parent, which makes them siblings: walking back from
    // main does not pass the one that holds gone.
    const ProllyHash seed = db.btree()->session.head;
    withGone = db.commit({seed}, "with gone", 1700000000, db.workingCatalog());
    // Taken before the DROP and the ALTER, so this catalog holds gone and also kept without its
    // column w. The side column tests use it as the old version of kept.
    goneCatalog = db.workingCatalog();
    ASSERT_EQ(chunkStoreAddTagFull(db.store(), "release", &withGone, "t", "", 0, ""), SQLITE_OK);
    db.exec("DROP TABLE gone");
    db.exec("ALTER TABLE kept ADD COLUMN w INT");
    // main goes on from the seed: only the tag reaches the commit that holds "gone".
    head = db.commit({seed}, "without gone", 1700000100, db.workingCatalog());
  }

  // Members are built in this order and destroyed in reverse: the database needs the folder for
  // its path and must be closed before the folder goes.
  TempFolder folder;
  SqlDb db{folder.file("history.db")};
  ProllyHash withGone{};
  ProllyHash goneCatalog{};
  ProllyHash head{};
};

TEST_F(HistoryTest, ColumnsOfATableFoundOnlyInHistory) {
  VaskmereColInfo info = kEmptyColInfo;
  char* error = nullptr;
  ASSERT_EQ(vaskmereLoadHistoricalTableColumns(db.get(), "gone", &info, &error), SQLITE_OK);
  EXPECT_EQ(describe(info), "id>0 old_name>1 n>2 alias=0 rowid=1 keys=0");
  EXPECT_EQ(error, nullptr);
  vaskmereFreeColInfo(&info);
  // kept exists both live and in history. The live definition wins, which shows in w being listed,
  // a column the tagged commit does not have.
  ASSERT_EQ(vaskmereLoadHistoricalTableColumns(db.get(), "kept", &info, &error), SQLITE_OK);
  EXPECT_EQ(describe(info), "id>0 v>1 w>2 alias=0 rowid=1 keys=0");  // the live table
  vaskmereFreeColInfo(&info);
  // A table found in no reachable commit is an error with its own message, which the caller must
  // free. The column list must stay empty then, as the test does not free it.
  EXPECT_EQ(vaskmereLoadHistoricalTableColumns(db.get(), "never", &info, &error), SQLITE_ERROR);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "table not found in reachable refs: never");
  sqlite3_free(error);
  EXPECT_EQ(info.count, 0);
}

TEST_F(HistoryTest, SideColumnsMapAnOldVersionOntoTheCurrentColumns) {
  // The declared columns are id, v and w as they are now. Each map entry answers, for one of
  // these, which column of the old version holds it, with -1 for none.
  VaskmereColInfo declared = kEmptyColInfo;
  ASSERT_EQ(vaskmereGetColumnNames(db.get(), "kept", &declared), SQLITE_OK);
  VaskmereSideCols side{};
  side.columns = kEmptyColInfo;
  // A made-up hash is enough, as it only has to differ from the live table's and tells the loader
  // whether it already has this version.
  const ProllyHash oldSchema = filledHash(0x01);
  ASSERT_EQ(vaskmereSideColsLoad(db.get(), &goneCatalog, &oldSchema, "kept", &declared, 1, &side), SQLITE_OK);
  ASSERT_EQ(side.loaded, 1u);
  EXPECT_EQ(side.map[0], 0);
  EXPECT_EQ(side.map[1], 1);
  EXPECT_EQ(side.map[2], -1);  // w did not exist yet
  // Loaded once per schema hash.
  int32_t* map = side.map;
  ASSERT_EQ(vaskmereSideColsLoad(db.get(), &goneCatalog, &oldSchema, "kept", &declared, 1, &side), SQLITE_OK);
  EXPECT_EQ(side.map, map);

  // Another version: an all-zero catalog needs no mapping; a missing table only when required.
  const ProllyHash none{};
  // A changed schema hash makes the loader drop the earlier map, which is why loaded is back to 0
  // after each call. The argument before side says whether the table is required: for a missing
  // one, 1 gives SQLITE_CORRUPT and 0 gives success without a map.
  const ProllyHash otherSchema = filledHash(0x02);
  EXPECT_EQ(vaskmereSideColsLoad(db.get(), &none, &otherSchema, "kept", &declared, 1, &side), SQLITE_OK);
  EXPECT_EQ(side.loaded, 0u);
  EXPECT_EQ(vaskmereSideColsLoad(db.get(), &goneCatalog, &otherSchema, "absent", &declared, 1, &side), SQLITE_CORRUPT);
  EXPECT_EQ(vaskmereSideColsLoad(db.get(), &goneCatalog, &otherSchema, "absent", &declared, 0, &side), SQLITE_OK);
  EXPECT_EQ(side.loaded, 0u);

  // The live table's own version needs no map, and is recognised once.
  ProllyHash root{};
  ProllyHash liveSchema{};
  const ProllyHash working = db.workingCatalog();
  // Here the hash is the real one from the working catalog, so the loader can see that the version
  // equals the live table. It then sets live, not loaded, and readers can use the declared columns
  // directly.
  ASSERT_EQ(vaskmereLoadTableRootByName(db.get(), &working, "kept", &root, nullptr, &liveSchema), SQLITE_OK);
  ASSERT_EQ(vaskmereSideColsLoad(db.get(), &working, &liveSchema, "kept", &declared, 1, &side), SQLITE_OK);
  EXPECT_EQ(side.loaded, 0u);
  EXPECT_EQ(side.live, 1u);
  EXPECT_EQ(side.map, nullptr);
  vaskmereSideColsClear(&side);
  vaskmereFreeColInfo(&declared);
}

int registrations = 0;
int countingConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  ++registrations;
  *table = nullptr;
  return sqlite3_declare_vtab(db, "CREATE TABLE x(a)") == SQLITE_OK ? SQLITE_ERROR : SQLITE_ERROR;
}

TEST_F(HistoryTest, EveryTableOfEveryReachableCommitGetsItsModulesOnce) {
  // SQLite keeps the pointer to a registered module until the connection closes, so this has to
  // outlive the test body.
  static const sqlite3_module module = [] {
    sqlite3_module m{};
    m.xConnect = countingConnect;
    return m;
  }();
  // Two prefixes and two table names make four modules. kept appears in both commits with
  // different columns but must be registered once per prefix, under its name.
  const VaskmerePerTableModule modules[] = {{"hist_at_", &module}, {"hist_diff_", &module}};
  ASSERT_EQ(vaskmereRegisterHistoricalTables(db.get(), modules, 2, nullptr, 0), SQLITE_OK);
  std::vector<std::string> names;
  for (const auto& row : db.rows("SELECT name FROM pragma_module_list WHERE name LIKE 'hist_%' ORDER BY name")) {
    names.push_back(row);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"hist_at_gone", "hist_at_kept", "hist_diff_gone", "hist_diff_kept"}));

  // The seen list carries over from one catalog to the next. The first call adds gone and kept;
  // the second finds both there and adds nothing, so the count stays at 2 and not 4. The caller
  // clears the list.
  VaskmereSeenTables seen{};
  ASSERT_EQ(atRegisterCatalogTables(db.get(), goneCatalog, &seen, modules, 2), SQLITE_OK);
  ASSERT_EQ(atRegisterCatalogTables(db.get(), goneCatalog, &seen, modules, 2), SQLITE_OK);
  EXPECT_EQ(seen.count, 2);
  atSeenTableClear(&seen);
  EXPECT_EQ(seen.count, 0);
}

// user_col(record, rowid, column) and side_col(record, column) through the columns of "kept" as
// declared now and as "gone"'s catalog stored them.
struct ResultColumns {
  VaskmereColInfo declared;
  VaskmereSideCols side;
};

void userColFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* columns = static_cast<const ResultColumns*>(sqlite3_user_data(context));
  // An SQL NULL rowid is passed on as 'no rowid' and not as rowid 0, which the integer value alone
  // could not tell apart.
  vaskmereResultUserCol(context, &columns->declared, static_cast<const uint8_t*>(sqlite3_value_blob(argv[0])),
                        sqlite3_value_bytes(argv[0]), sqlite3_value_int64(argv[1]),
                        sqlite3_value_type(argv[1]) != SQLITE_NULL, sqlite3_value_int(argv[2]));
}

void sideColFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* columns = static_cast<const ResultColumns*>(sqlite3_user_data(context));
  vaskmereResultSideCol(context, &columns->side, &columns->declared,
                        static_cast<const uint8_t*>(sqlite3_value_blob(argv[0])), sqlite3_value_bytes(argv[0]), 0, 0,
                        sqlite3_value_int(argv[1]));
}

TEST_F(HistoryTest, ColumnValuesFromRecords) {
  ResultColumns columns{kEmptyColInfo, {}};
  columns.side.columns = kEmptyColInfo;
  ASSERT_EQ(vaskmereGetColumnNames(db.get(), "kept", &columns.declared), SQLITE_OK);
  const ProllyHash oldSchema = filledHash(0x01);
  ASSERT_EQ(vaskmereSideColsLoad(db.get(), &goneCatalog, &oldSchema, "kept", &columns.declared, 1, &columns.side),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_create_function(db.get(), "user_col", 3, SQLITE_UTF8, &columns, userColFunc, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_create_function(db.get(), "side_col", 2, SQLITE_UTF8, &columns, sideColFunc, nullptr, nullptr),
            SQLITE_OK);
  // Records of kept(id, v, w): the rowid alias stores NULL; an old row has no w.
  const std::string now = "x'04000F01' || x'61' || x'05'";  // NULL, 'a', 5
  const std::string old = "x'03000F' || x'62'";             // NULL, 'b'
  // The alias column comes from the rowid argument, as the record stores NULL for it. A column
  // outside the list, or one the record is too short for, gives NULL; so does x'03000F', whose
  // header promises a byte of text that is missing. An empty record gives NULL even for the alias.
  // Side columns go through the map, so column 2 is NULL even for a record that has a third value.
  const struct {
    std::string call;
    std::string result;
  } cases[] = {
      {"user_col(" + now + ", 9, 0)", "9"},    {"user_col(" + now + ", NULL, 0)", "NULL"},
      {"user_col(" + now + ", 9, 1)", "a"},    {"user_col(" + now + ", 9, 2)", "5"},
      {"user_col(" + now + ", 9, 3)", "NULL"}, {"user_col(" + now + ", 9, -1)", "NULL"},
      {"user_col(" + old + ", 9, 2)", "NULL"}, {"user_col(x'03000F', 9, 1)", "NULL"},
      {"user_col(x'', 9, 0)", "NULL"},         {"side_col(" + old + ", 1)", "b"},
      {"side_col(" + old + ", 2)", "NULL"},    {"side_col(" + now + ", 2)", "NULL"},
      {"side_col(" + old + ", 7)", "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(db.value("SELECT " + c.call), c.result) << c.call;
  vaskmereSideColsClear(&columns.side);
  vaskmereFreeColInfo(&columns.declared);
}

TEST(ClusteredKeys, RecordsFromTheKeysOfTablesWithoutRowid) {
  TempFolder folder;
  SqlDb db(folder.file("keys.db"));
  // The key order differs from the column order and has a DESC part, so the test notices if either
  // is ignored when the key is turned back into a record.
  db.exec("CREATE TABLE pairs(a TEXT, b INT, v, PRIMARY KEY(b DESC, a)) WITHOUT ROWID");
  db.exec("CREATE TABLE plain(a, b)");
  db.exec("INSERT INTO pairs VALUES('x', 7, 'value')");
  // The stored key of the one row: read through the versioned table's tree.
  const ProllyHash catalog = db.workingCatalog();
  ProllyHash root{};
  uint8_t flags = 0;
  ASSERT_EQ(vaskmereLoadTableRootByName(db.get(), &catalog, "pairs", &root, &flags, nullptr), SQLITE_OK);
  ProllyBtree* p = db.btree();
  ProllyCursor cursor;
  // The cursor gets the flags that were loaded with the root, so the tree is read the way its
  // table was stored.
  prollyCursorInit(&cursor, &p->pStore->chunkStore, &p->pStore->cache, &root, flags, 0);
  int empty = 1;
  ASSERT_EQ(prollyCursorFirst(&cursor, &empty), SQLITE_OK);
  ASSERT_EQ(empty, 0);
  const ProllyNode* leaf = prolly::cursorLeaf(&cursor);
  const int at = cursor.levels[cursor.depth].index;
  // Copied into a vector because the key bytes belong to the node that the cursor holds, and the
  // cursor is closed right after.
  const std::vector<uint8_t> key(prolly::nodeKey(leaf, at),
                                 prolly::nodeKey(leaf, at) + prolly::nodeKeyLength(leaf, at));
  prollyCursorClose(&cursor);

  uint8_t* record = nullptr;
  int32_t length = 0;
  ASSERT_EQ(
      vaskmereRecordFromClusteredKey(db.get(), "pairs", key.data(), static_cast<int32_t>(key.size()), &record, &length),
      SQLITE_OK);
  // Key order: b (integer 7, one byte), then a (text "x").
  EXPECT_EQ(std::vector<uint8_t>(record, record + length), (std::vector<uint8_t>{3, 1, 15, 7, 'x'}));
  sqlite3_free(record);

  VaskmereColInfo columns = kEmptyColInfo;
  ASSERT_EQ(vaskmereGetColumnNames(db.get(), "pairs", &columns), SQLITE_OK);
  // This variant takes a column list that is already loaded in place of a table name and must
  // build the same record.
  ASSERT_EQ(vaskmereRecordFromClusteredKeyCols(db.get(), &columns, key.data(), static_cast<int32_t>(key.size()),
                                               &record, &length),
            SQLITE_OK);
  EXPECT_EQ(std::vector<uint8_t>(record, record + length), (std::vector<uint8_t>{3, 1, 15, 7, 'x'}));
  sqlite3_free(record);
  vaskmereFreeColInfo(&columns);

  // A table with a rowid, an unknown table and a null name have no clustered key to turn back;
  // each is a success without a record. The record pointer starts as a non-null dummy, so the
  // check proves that the call sets it to null itself.
  for (const char* table : {"plain", "nosuch", static_cast<const char*>(nullptr)}) {
    record = reinterpret_cast<uint8_t*>(1);
    ASSERT_EQ(
        vaskmereRecordFromClusteredKey(db.get(), table, key.data(), static_cast<int32_t>(key.size()), &record, &length),
        SQLITE_OK);
    EXPECT_EQ(record, nullptr);
  }
  // A key of length 0 also gives success without a record, even for a table that has a clustered
  // key.
  ASSERT_EQ(vaskmereRecordFromClusteredKey(db.get(), "pairs", key.data(), 0, &record, &length), SQLITE_OK);
  EXPECT_EQ(record, nullptr);
}

}  // namespace

/*
 * Checks how one side's rows of a table are rewritten into the other side's column layout, and how
 * column defaults are evaluated. The fixture tests build an ancestor and two diverged catalogs,
 * then pass the CREATE TABLE texts and table roots to normalizeSideToMergedLayout. The resulting
 * tree is read back as one line of text per row id, or its root is compared with the side's own.
 * The last test calls the default loader directly on a CREATE TABLE text.
 */
#include <map>
#include <string>

#include "btree/prolly_btree.h"
#include "merge/relayout.h"
#include "merge_fixture.h"
#include "prolly/cursor.h"
#include "record_values.h"
#include "vc/schema_entries.h"

namespace {

// A tree's rows as "key: v, v, ..." (NULL as "NULL", texts quoted), for comparing layouts.
std::map<int64_t, std::string> rowsOf(sqlite3* db, const ProllyHash& root) {
  std::map<int64_t, std::string> rows;
  ProllyBtree* p = mainProllyBtree(db);
  ProllyCursor cursor;
  prollyCursorInit(&cursor, &p->pStore->chunkStore, &p->pStore->cache, &root, prolly::kTableIntKey, 0);
  int empty = 0;
  EXPECT_EQ(prollyCursorFirst(&cursor, &empty), SQLITE_OK);
  while (!empty && cursor.state == prolly::kCursorOnEntry) {
    const uint8_t* record = nullptr;
    int32_t length = 0;
    prollyCursorValue(&cursor, &record, &length);
    std::string text;
    // The single byte 0x01 is a header length that counts only itself, so the record has no
    // fields. The marker keeps such a row apart from one the strict parser rejects, which also
    // yields no cells and would print as empty text.
    if (length == 1 && record[0] == 0x01) text = "(no fields)";
    for (const CellValue& value : valuesOf(record, length)) {
      if (!text.empty()) text += ", ";
      if (!value) {
        text += "NULL";
      } else if (const auto* i = std::get_if<int64_t>(&*value)) {
        text += std::to_string(*i);
      } else if (const auto* s = std::get_if<std::string>(&*value)) {
        text += "'" + *s + "'";
      } else {
        text += std::to_string(std::get<double>(*value));
      }
    }
    rows[prollyCursorIntKey(&cursor)] = text;
    if (prollyCursorNext(&cursor) != SQLITE_OK) break;
  }
  prollyCursorClose(&cursor);
  return rows;
}

class Relayout : public MergeFixture {
 protected:
  std::string createText(const ProllyHash& catalog) {
    VaskmereSchemaEntry entry{};
    int found = 0;
    EXPECT_EQ(loadSchemaEntryFromCatalog(db->get(), &catalog, "t", &entry, &found), SQLITE_OK);
    // Copied into a std::string because the entry is cleared before the text is returned.
    std::string sql = found && entry.sql != nullptr ? entry.sql : "";
    clearSchemaEntry(&entry);
    return sql;
  }
  ProllyHash rootOf(const ProllyHash& catalog) {
    const LoadedCatalog loaded(db->get(), catalog);
    // Requires t to exist in the catalog, since the lookup result is dereferenced unchecked.
    return loaded.named("t")->root;
  }
  // Rewrites `side`'s rows of t into `target`'s layout.
  std::map<int64_t, std::string> relayout(const ProllyHash& target, const ProllyHash& side, bool appendOnly = false,
                                          bool* unchanged = nullptr) {
    const std::string anc = createText(ancestor);
    const std::string targetSql = createText(target);
    const std::string sideSql = createText(side);
    ProllyHash out{};
    const ProllyHash sideRoot = rootOf(side);
    EXPECT_EQ(normalizeSideToMergedLayout(db->get(), "t", rootOf(target), sideRoot, prolly::kTableIntKey,
                                          anc.c_str(), targetSql.c_str(), sideSql.c_str(), appendOnly ? 1 : 0, &out),
              SQLITE_OK);
    // An equal root hash means the side's own tree came back.
    if (unchanged != nullptr) *unchanged = out == sideRoot;
    return rowsOf(db->get(), out);
  }
};

// Ours' rows go into theirs' layout (id, a, b, c). Rows 1 and 2 exist in theirs, so by default
// they stay short and c is left out; row 3 is new there and gets the 7 stored. With appendOnly
// set, all three store it. Row 2 keeps a = 2 because theirs' 20 is no part of ours' rows, and the
// leading NULL is the INTEGER PRIMARY KEY, whose value lives in the row key.
TEST_F(Relayout, RowsNewToTheTargetTakeItsDefaults) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, z INT); INSERT INTO t VALUES (1, 1, 'x', 0), (2, 2, 'y', 0);");
  sides("INSERT INTO t VALUES (3, 3, 'z', 0); UPDATE t SET a = 10 WHERE id = 1;",
        "ALTER TABLE t DROP COLUMN z; ALTER TABLE t ADD COLUMN c INT DEFAULT 7; UPDATE t SET a = 20 WHERE id = 2;");
  EXPECT_EQ(relayout(theirs, ours), (std::map<int64_t, std::string>{
                                        {1, "NULL, 10, 'x'"}, {2, "NULL, 2, 'y'"}, {3, "NULL, 3, 'z', 7"}}));
  EXPECT_EQ(relayout(theirs, ours, true), (std::map<int64_t, std::string>{
                                              {1, "NULL, 10, 'x', 7"}, {2, "NULL, 2, 'y', 7"}, {3, "NULL, 3, 'z', 7"}}));
}

TEST_F(Relayout, AppendedColumnsAloneLeaveTheRowsAsTheyAre) {
  // Missing trailing fields read as the column's default, so nothing is rewritten.
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT); INSERT INTO t VALUES (1, 1);");
  sides("INSERT INTO t VALUES (3, 3);", "ALTER TABLE t ADD COLUMN c INT DEFAULT 7;");
  bool unchanged = false;
  // Row 3 is new to theirs, yet no 7 is stored for it as in the previous test: c is merely
  // appended, so the side's root comes back.
  relayout(theirs, ours, false, &unchanged);
  EXPECT_TRUE(unchanged);
}

TEST_F(Relayout, ColumnRenamedInPlaceKeepsItsValues) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT); INSERT INTO t VALUES (1, 1, 'x');");
  // Theirs still says b where ours says b2, so matching by name alone would lose 'x'. Ours' layout
  // has no c either, but the side added that column itself, so it is kept.
  sides("ALTER TABLE t RENAME COLUMN b TO b2;", "ALTER TABLE t ADD COLUMN c; UPDATE t SET c = 5;");
  // Theirs' rows into ours' layout: b lands on b2, c is theirs' own and comes after.
  EXPECT_EQ(relayout(ours, theirs), (std::map<int64_t, std::string>{{1, "NULL, 1, 'x', 5"}}));
}

// Here the column missing from the target was in the ancestor, so it counts as dropped: (NULL, 1,
// 'x', 30) becomes (NULL, 1, 30), with c moving up one field.
TEST_F(Relayout, ColumnTheTargetDroppedIsDiscarded) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, c INT); INSERT INTO t VALUES (1, 1, 'x', 3);");
  sides("UPDATE t SET c = 30;", "ALTER TABLE t DROP COLUMN b;");
  EXPECT_EQ(relayout(theirs, ours), (std::map<int64_t, std::string>{{1, "NULL, 1, 30"}}));
}

TEST_F(Relayout, DefaultsAreEvaluatedAndUnreadableOnesStayNull) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT);");
  sides("INSERT INTO t VALUES (1, 1);",
        "ALTER TABLE t ADD COLUMN c INT DEFAULT (1 + 1); ALTER TABLE t ADD COLUMN d TEXT DEFAULT 'dd';"
        "ALTER TABLE t ADD COLUMN e REAL DEFAULT 3;");
  // A REAL column's integral default is stored as an integer, as the SQL engine stores it.
  EXPECT_EQ(relayout(theirs, ours, true), (std::map<int64_t, std::string>{{1, "NULL, 1, 2, 'dd', 3"}}));
}

// A stored NULL is not the same as a missing field, which would read as the column's default, so
// trailing NULLs must not be trimmed.
TEST_F(Relayout, StoredNullsStayAndEmptyRowsAreTheRecordOfNoFields) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, c INT); INSERT INTO t VALUES (1, 1, 'x', NULL);");
  sides("INSERT INTO t VALUES (2, NULL, NULL, NULL);", "ALTER TABLE t DROP COLUMN a;");
  // Theirs dropped a: the rewritten rows keep their explicit trailing NULLs.
  EXPECT_EQ(relayout(theirs, ours), (std::map<int64_t, std::string>{{1, "NULL, 'x', NULL"}, {2, "NULL, NULL, NULL"}}));
}

TEST_F(Relayout, ARowLeftWithoutFieldsIsTheRecordOfNoFields) {
  base("CREATE TABLE t(a INT, b INT); INSERT INTO t(rowid, a, b) VALUES (1, 1, 2);");
  // c is added before the drops because SQLite refuses to drop a table's last column. Row 1
  // already exists in theirs, so c is not filled in, and without an INTEGER PRIMARY KEY there is
  // no leading NULL either.
  sides("UPDATE t SET a = 5;", "ALTER TABLE t ADD COLUMN c; ALTER TABLE t DROP COLUMN a; ALTER TABLE t DROP COLUMN b;");
  EXPECT_EQ(relayout(theirs, ours), (std::map<int64_t, std::string>{{1, "(no fields)"}}));
}

TEST_F(Relayout, SameLayoutReturnsTheSideItself) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT); INSERT INTO t VALUES (1, 1);");
  sides("UPDATE t SET a = 2;", "INSERT INTO t VALUES (2, 2);");
  bool unchanged = false;
  relayout(theirs, ours, false, &unchanged);
  EXPECT_TRUE(unchanged);
}

}  // namespace

namespace {
// Values are indexed by column, so id takes slot 0 although it has no default. A default that
// cannot be evaluated, like the unknown function of d, becomes NULL and does not fail the whole
// load.
TEST(ColumnDefaults, LoadEvaluatesEachDefaultOnce) {
  MergeColDefaults defaults{};
  ASSERT_EQ(mergeColDefaultsLoad("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT DEFAULT (1 + 1), b TEXT DEFAULT 'dd', "
                                 "c REAL DEFAULT 3, d DEFAULT (no_such_function()), e BLOB DEFAULT x'0102')",
                                 "t", &defaults),
            SQLITE_OK);
  ASSERT_EQ(defaults.count, 6);
  EXPECT_EQ(defaults.values[0].type, kRecordNull);
  EXPECT_EQ(defaults.values[1].type, kRecordInteger);
  EXPECT_EQ(defaults.values[1].integer, 2);
  EXPECT_EQ(defaults.values[2].type, kRecordText);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(defaults.values[2].data), defaults.values[2].length), "dd");
  EXPECT_EQ(defaults.values[3].type, kRecordInteger);  // as a REAL column stores an integral value
  EXPECT_EQ(defaults.values[3].integer, 3);
  EXPECT_EQ(defaults.values[4].type, kRecordNull);
  EXPECT_EQ(defaults.values[5].type, kRecordBlob);
  EXPECT_EQ(defaults.values[5].length, 2);
  mergeColDefaultsFree(&defaults);
  EXPECT_EQ(defaults.count, 0);
}
}  // namespace

// Rows written straight into a versioned table's tree keep the table's indexes in step, stay
// inside the connection's transaction and savepoints, and trip cursors reading the old trees.
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "btree/raw_row_edit.h"
#include "prolly/sort_key.h"
#include "rules_fixture.h"

namespace {

using Value = std::optional<std::variant<int64_t, std::string>>;

// An SQLite record: NULL, 8-byte integers and text.
std::vector<uint8_t> makeRecord(const std::vector<Value>& values) {
  // Each value adds a type code to the header and its bytes to the body. For {NULL, 'zz', 5} the
  // record is 04 00 11 06, then 7a 7a, then seven zero bytes and 05: 14 bytes in all.
  std::vector<uint8_t> header, body;
  for (const Value& value : values) {
    if (!value) {
      header.push_back(0);
    } else if (const auto* number = std::get_if<int64_t>(&*value)) {
      header.push_back(6);
      // Records store integers with the high byte first, hence the shift from 56 down to 0.
      for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(*number >> shift));
    } else {
      const std::string& text = std::get<std::string>(*value);
      // The type code of a text of n bytes is 13 + 2n. It is written as a single byte, and the
      // varint format allows that only up to 127, so a text may have at most 57 bytes.
      header.push_back(static_cast<uint8_t>(13 + 2 * text.size()));  // short texts only
      body.insert(body.end(), text.begin(), text.end());
    }
  }
  // The header length counts its own byte, hence the + 1; it too must fit in one byte.
  std::vector<uint8_t> record{static_cast<uint8_t>(header.size() + 1)};
  record.insert(record.end(), header.begin(), header.end());
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

// The stored key of a row of a table without rowid keyed by its first column.
std::vector<uint8_t> firstColumnKey(const std::vector<uint8_t>& record) {
  // The first call, with a null buffer, only measures the key; the second fills it. Both must get
  // the same record and field count, or the buffer would not fit.
  int length = sortKeyEncode(record.data(), static_cast<int>(record.size()), nullptr, 1, nullptr);
  std::vector<uint8_t> key(static_cast<size_t>(length));
  sortKeyEncode(record.data(), static_cast<int>(record.size()), key.data(), 1, nullptr);
  return key;
}

class RawRowEdit : public RulesFixture {
 protected:
  // Owned by the fixture's list of connections and closed in its TearDown, so tests must not
  // delete it.
  TestDb* db = nullptr;

  void SetUp() override {
    // The base class must go first: it creates the folder and enables versioned opening, both of
    // which openVersioned needs.
    RulesFixture::SetUp();
    db = openVersioned();
    ASSERT_SQL_OK(db,
                  "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER);"
                  "CREATE INDEX by_a ON t(a); CREATE INDEX by_b_a ON t(b, a);"
                  "INSERT INTO t VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30);"
                  "CREATE TABLE k(name TEXT PRIMARY KEY, v TEXT); CREATE INDEX by_v ON k(v);"
                  "INSERT INTO k VALUES ('x', 'vx'), ('y', 'vy')");
  }

  // A null row deletes the row with this rowid; otherwise its record replaces the row or inserts a
  // new one. The null key and zero length mean the table is addressed by rowid.
  int edit(const char* table, int64_t rowid, const std::vector<Value>* row) {
    std::vector<uint8_t> record = row != nullptr ? makeRecord(*row) : std::vector<uint8_t>{};
    return vaskmereApplyRawRowMutation(db->handle(), table, nullptr, 0, rowid, row ? record.data() : nullptr,
                                       static_cast<int32_t>(record.size()));
  }
  // Here the key bytes address the row and the rowid is passed as 0. The key comes from keyRow
  // alone, so a delete needs no full row.
  int editKeyed(const std::vector<Value>& keyRow, const std::vector<Value>* row) {
    std::vector<uint8_t> key = firstColumnKey(makeRecord(keyRow));
    std::vector<uint8_t> record = row != nullptr ? makeRecord(*row) : std::vector<uint8_t>{};
    return vaskmereApplyRawRowMutation(db->handle(), "k", key.data(), static_cast<int32_t>(key.size()), 0,
                                       row ? record.data() : nullptr, static_cast<int32_t>(record.size()));
  }
  // INDEXED BY forces each query through its index, so an entry left behind or missing there
  // changes the result. All b values in these tests are above 0, so the b > 0 filter drops no row.
  std::vector<std::string> byIndexes() {
    std::vector<std::string> all = db->rows("SELECT id, a, b FROM t INDEXED BY by_a ORDER BY a");
    for (const std::string& row : db->rows("SELECT id FROM t INDEXED BY by_b_a WHERE b > 0 ORDER BY b")) {
      all.push_back(row);
    }
    return all;
  }
};

TEST_F(RawRowEdit, TableWithRowidsKeepsEveryIndexInStep) {
  struct Case {
    const char* label;
    int64_t rowid;
    std::optional<std::vector<Value>> row;
    std::vector<std::string> expected;  // by_a in order, then the ids by b
  };
  // The first value is NULL because id is an alias of the rowid: SQLite takes it from the rowid
  // and stores NULL in the record.
  const std::vector<Value> replacement{std::nullopt, std::string("zz"), int64_t{5}};
  const std::vector<Value> added{std::nullopt, std::string("aa"), int64_t{40}};
  // The cases share one database and build on each other, so their order matters. After the
  // replace, b is 5, 10 and 30 for ids 2, 1 and 3, hence "2", "1", "3". Deleting the missing row 9
  // succeeds and changes nothing.
  const Case cases[] = {
      {"replace", 2, replacement, {"1|one|10", "3|three|30", "2|zz|5", "2", "1", "3"}},
      {"delete", 1, std::nullopt, {"3|three|30", "2|zz|5", "2", "3"}},
      {"delete of a missing row", 9, std::nullopt, {"3|three|30", "2|zz|5", "2", "3"}},
      {"insert", 7, added, {"7|aa|40", "3|three|30", "2|zz|5", "2", "3", "7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_SQL_OK(db, "BEGIN");
    ASSERT_EQ(edit("t", c.rowid, c.row ? &*c.row : nullptr), SQLITE_OK);
    ASSERT_SQL_OK(db, "COMMIT");
    EXPECT_EQ(byIndexes(), c.expected);
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  }
  EXPECT_EQ(db->rows("SELECT id FROM t WHERE a='two'"), std::vector<std::string>{});
}

TEST_F(RawRowEdit, TableWithoutRowidReplacesOldIndexEntriesThoughItStoresNoValue) {
  const std::vector<Value> row{std::string("x"), std::string("new")};
  ASSERT_SQL_OK(db, "BEGIN");
  // The edit knows only the key and the new record, yet the old entry 'vx' has to leave by_v as
  // well.
  ASSERT_EQ(editKeyed({std::string("x")}, &row), SQLITE_OK);
  ASSERT_EQ(editKeyed({std::string("y")}, nullptr), SQLITE_OK);
  ASSERT_SQL_OK(db, "COMMIT");
  EXPECT_EQ(db->rows("SELECT name, v FROM k"), (std::vector<std::string>{"x|new"}));
  // The old values are in the list on purpose: a leftover 'vx' or 'vy' entry would add a row to
  // the single expected x.
  EXPECT_EQ(db->rows("SELECT name FROM k INDEXED BY by_v WHERE v IN ('vx', 'vy', 'new')"),
            (std::vector<std::string>{"x"}));
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

TEST_F(RawRowEdit, EditBelongsToTheOpenSavepoint) {
  const std::vector<Value> row{std::nullopt, std::string("saved"), int64_t{1}};
  // The savepoint opens before the edit, so ROLLBACK TO must undo both the row and its index
  // entries, and COMMIT then keeps the original 'one'.
  ASSERT_SQL_OK(db, "BEGIN; SAVEPOINT s1");
  ASSERT_EQ(edit("t", 1, &row), SQLITE_OK);
  EXPECT_EQ(db->value("SELECT a FROM t WHERE id=1"), "saved");
  ASSERT_SQL_OK(db, "ROLLBACK TO s1; COMMIT");
  EXPECT_EQ(db->value("SELECT a FROM t WHERE id=1"), "one");
  EXPECT_EQ(db->rows("SELECT id FROM t INDEXED BY by_a WHERE a='saved'"), std::vector<std::string>{});
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

TEST_F(RawRowEdit, Refusals) {
  ASSERT_SQL_OK(db, "BEGIN");
  // An unknown table and a null table name get different codes, and the transaction can still be
  // committed after both.
  EXPECT_EQ(edit("nosuch", 1, nullptr), SQLITE_NOTFOUND);
  EXPECT_EQ(vaskmereApplyRawRowMutation(db->handle(), nullptr, nullptr, 0, 1, nullptr, 0), SQLITE_MISUSE);
  ASSERT_SQL_OK(db, "COMMIT");
}

TEST_F(RawRowEdit, IndexMissingFromTheCatalogIsCorruption) {
  ASSERT_SQL_OK(db, "BEGIN");
  // BEGIN is deferred and starts no write by itself, so the write transaction is opened here
  // before the catalog is changed by hand.
  ASSERT_EQ(vaskmereEnsureWriteTxnAndSavepoints(db->handle()), SQLITE_OK);
  ProllyBtree* p = mainProllyBtree(db->handle());
  Index* index = sqlite3FindIndex(db->handle(), "by_b_a", "main");
  ASSERT_NE(index, nullptr);
  // Only the index's entry goes; the table's stays. The delete must then fail instead of skipping
  // the index, and after ROLLBACK all three rows are back.
  catRemove(&p->catalog, index->tnum);
  EXPECT_EQ(edit("t", 1, nullptr), SQLITE_CORRUPT);
  ASSERT_SQL_OK(db, "ROLLBACK");
  EXPECT_EQ(db->value("SELECT count(*) FROM t"), "3");
}

TEST_F(RawRowEdit, ReadersOfTheOldTreesAreTripped) {
  sqlite3_stmt* scan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT id FROM t", -1, &scan, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(scan), SQLITE_ROW);
  const std::vector<Value> row{std::nullopt, std::string("moved"), int64_t{2}};
  // The scan is standing on a row when this edit replaces the tree. Its next step must return
  // SQLITE_ABORT and not go on reading the old tree.
  EXPECT_EQ(edit("t", 2, &row), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(scan), SQLITE_ABORT);
  sqlite3_finalize(scan);
}

}  // namespace

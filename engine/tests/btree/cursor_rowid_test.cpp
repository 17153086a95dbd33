// The rowids a versioned cursor gives the SQL engine besides integer keys: the table rowid at the
// end of an index entry, the synthetic rowid of a row of a table without rowids, and the answers
// of the same entry points on stock cursors.
#include <map>
#include <string>

#include "btree/prolly_cursor.h"
#include "index_cursor_fixture.h"
#include "objects/synthetic_rowid.h"
#include "stock_connection.h"
#include "support/log_capture.h"

namespace {

using sortkeytest::Bytes;
using sortkeytest::FieldOrder;
using sortkeytest::TestValue;
using sortkeytest::kTwoPow53;

// Cases replace iTable, and both useNewTable and fill work on that one field, so a cursor belongs
// to the current case only when it is opened after useNewTable.
class CursorRowidTest : public IndexCursorFixture {
 protected:
  // A fresh blob-keyed table becomes the fixture's table.
  void useNewTable() {
    Pgno table = 0;
    ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_BLOBKEY), SQLITE_OK);
    // Cursors opened before this stay on the earlier table. Each case starts empty this way, so
    // its First can't land on an entry written under another case's key description.
    iTable = table;
  }

  // Inserts the records, the first half committed and the rest pending.
  void fill(ProllyBtCursor* writer, const std::vector<Bytes>& records) {
    // Eight records flush after the first four; three records flush one and leave two pending. A
    // lone record gives half 0, so the flush comes before its insert and it stays pending.
    size_t half = records.size() / 2;
    for (size_t i = 0; i < records.size(); i++) {
      if (i == half) flushTable(iTable);
      insert(writer, records[i]);
    }
  }

  static i64 indexRowid(ProllyBtCursor* cur, int expectedRc = SQLITE_OK) {
    // No test expects -12345, so a call that reports SQLITE_OK without writing the rowid fails the
    // caller's comparison. Callers that expect an error ignore the value.
    i64 rowid = -12345;
    EXPECT_EQ(sqlite3BtreeProllyIndexRowid(&cur->base, &rowid), expectedRc);
    return rowid;
  }
};

struct IndexLayout {
  const char* name;
  std::vector<FieldOrder> fields;  // the last one holds the rowid
};
void PrintTo(const IndexLayout& c, std::ostream* out) { *out << c.name; }


// WithParamInterface adds only the parameter, because the fixture already brings its own
// testing::Test base and TestWithParam would add a second one.
class IndexRowidTest : public CursorRowidTest, public ::testing::WithParamInterface<IndexLayout> {};

// Entries stored as their key alone (rebuilt on read) and entries stored with their record (a
// lossy collation) give back the integer they end in, committed or pending.
TEST_P(IndexRowidTest, EntriesGiveBackTheRowidTheyEndIn) {
  KeyInfo* keyInfo = sql.keyInfo(GetParam().fields);
  // 2^53 + 1 is the first positive integer a double can't hold, so a rowid that passed through a
  // double on its way would come back changed; the two INT64 ends cover the limits of the type.
  const std::vector<int64_t> rowids = {0, -1, 1, 42, kTwoPow53 + 1, -kTwoPow53 - 1, INT64_MIN, INT64_MAX};
  std::map<Bytes, int64_t> expected;
  std::vector<Bytes> records;
  for (size_t i = 0; i < rowids.size(); i++) {
    std::vector<TestValue> values;
    for (size_t f = 0; f + 1 < GetParam().fields.size(); f++) {
      // Gives "a", "BB ", "ccc", "a ", "BB" and so on. Letter case and trailing spaces are what
      // NOCASE and RTRIM ignore, so the texts of entries 0 and 3 compare equal under RTRIM, while
      // their records must still come back byte for byte.
      values.push_back(TestValue::text(std::string(1 + i % 3, "aBc"[i % 3]) + (i % 2 ? " " : "")));
    }
    values.push_back(TestValue::integerOf(rowids[i]));
    records.push_back(sql.record(values));
    // Looked up by record because the scan order differs between layouts; the distinct rowids keep
    // the records distinct even where the texts repeat.
    expected[records.back()] = rowids[i];
  }
  fill(openCursor(bt, iTable, true, keyInfo), records);
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  int empty = 1;
  ASSERT_EQ(prollyBtCursorFirst(&cur->base, &empty), SQLITE_OK);
  ASSERT_EQ(empty, 0);
  size_t seen = 0;
  do {
    Bytes record = payloadOf(cur);
    ASSERT_EQ(expected.count(record), 1u);
    EXPECT_EQ(indexRowid(cur), expected[record]);
    Bytes key = sortkeytest::sortKeyOf(record, keyInfo);
    EXPECT_EQ(sqlite3BtreeSqlRowid(&cur->base),
              vaskmereSyntheticRowidFromSortKey(key.data(), static_cast<int>(key.size()), keyInfo))
        << "an index entry's SQL rowid is the synthetic one of its key, not its table rowid";
    seen++;
  } while (prollyBtCursorNext(&cur->base, 0) == SQLITE_OK);
  // The loop ends on any result but SQLITE_OK, an error included, so the count is what shows that
  // the scan reached all eight entries.
  EXPECT_EQ(seen, rowids.size());
}

// The third layout puts two columns before the rowid, so the rowid can't be taken from a fixed
// second column. GoogleTest accepts only letters, digits and underscores in the generated names.
INSTANTIATE_TEST_SUITE_P(Layouts, IndexRowidTest,
                         ::testing::Values(IndexLayout{"binary_key_only", {{false, nullptr}, {false, nullptr}}},
                                           IndexLayout{"nocase_stored_record", {{false, "NOCASE"}, {false, nullptr}}},
                                           IndexLayout{"rtrim_desc_two_columns",
                                                       {{true, "RTRIM"}, {false, nullptr}, {false, nullptr}}}),
                         [](const testing::TestParamInfo<IndexLayout>& info) { return std::string(info.param.name); });

TEST_F(CursorRowidTest, IndexEntryNotEndingInAnIntegerIsCorrupt) {
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}, {false, nullptr}});
  KeyInfo* single = sql.keyInfo({{false, nullptr}});
  struct Case {
    const char* name;
    KeyInfo* keyInfo;
    std::vector<TestValue> values;
  };
  // A text "7" is not converted to a rowid. The last case does end in an integer, but that is its
  // only column, and an index entry needs at least one column before its rowid.
  const Case cases[] = {
      {"last column real", keyInfo, {TestValue::text("a"), TestValue::realOf(2.5)}},
      {"last column text", keyInfo, {TestValue::integerOf(1), TestValue::text("7")}},
      {"last column null", keyInfo, {TestValue::integerOf(1), TestValue::null()}},
      {"a single column", single, {TestValue::integerOf(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useNewTable();
    ProllyBtCursor* writer = openCursor(bt, iTable, true, c.keyInfo);
    ProllyBtCursor* cur = openCursor(bt, iTable, false, c.keyInfo);
    insert(writer, sql.record(c.values));
    int empty = 1;
    ASSERT_EQ(prollyBtCursorFirst(&cur->base, &empty), SQLITE_OK);
    // Capture starts after the move, so the lines checked below come from the rowid call alone.
    LogCapture log;
    indexRowid(cur, SQLITE_CORRUPT);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().front().message.rfind("vaskmere: ", 0), 0u) << log.lines().front().message;
  }
}

// These cursors get SQLITE_NOTFOUND, not SQLITE_CORRUPT: the question does not apply to them.
// sqlite3BtreeSqlRowid has no result code to tell the same, so an unpositioned cursor gets 0.
TEST_F(CursorRowidTest, CursorsWithoutAnIndexEntryAreNotAnswered) {
  KeyInfo* keyInfo = sql.keyInfo({{false, nullptr}, {false, nullptr}});
  ProllyBtCursor* unpositioned = openCursor(bt, iTable, false, keyInfo);
  indexRowid(unpositioned, SQLITE_NOTFOUND);
  EXPECT_EQ(sqlite3BtreeSqlRowid(&unpositioned->base), 0);
  Pgno rowidTable = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &rowidTable, BTREE_INTKEY), SQLITE_OK);
  insertRows(rowidTable, 7, 9);
  ProllyBtCursor* rows = openCursor(bt, rowidTable);
  int empty = 1;
  ASSERT_EQ(prollyBtCursorFirst(&rows->base, &empty), SQLITE_OK);
  indexRowid(rows, SQLITE_NOTFOUND);
  EXPECT_EQ(sqlite3BtreeSqlRowid(&rows->base), 7) << "a rowid table's rowid is its key";
}

// Rows of a table without rowids: the SQL rowid, from a committed or a pending entry, is the one
// the row's record gives, and the table's own "index rowid" is the same number.
TEST_F(CursorRowidTest, RowsOfATableWithoutRowidsGetTheirSyntheticRowid) {
  struct Case {
    const char* name;
    std::vector<FieldOrder> fields;
    int keyFields;
    std::vector<std::vector<TestValue>> rows;
    // True when the synthetic rowid must be the first column's value itself; otherwise the test
    // asks only for a positive number.
    bool integerKeys;
  };
  const Case cases[] = {
      {"integer key", {{false, nullptr}, {false, nullptr}}, 1,
       {{TestValue::integerOf(42), TestValue::text("x")}, {TestValue::integerOf(-kTwoPow53 - 1), TestValue::null()},
        {TestValue::integerOf(INT64_MAX), TestValue::text("big")}},
       true},
      {"descending integer key", {{true, nullptr}, {false, nullptr}}, 1,
       {{TestValue::integerOf(7), TestValue::text("x")}, {TestValue::integerOf(-7), TestValue::text("y")}}, true},
      {"text key with nocase", {{false, "NOCASE"}, {false, nullptr}}, 1,
       {{TestValue::text("Key"), TestValue::integerOf(1)}, {TestValue::text("other"), TestValue::realOf(0.5)}}, false},
      {"two key columns", {{false, nullptr}, {true, nullptr}, {false, nullptr}}, 2,
       {{TestValue::integerOf(1), TestValue::text("a"), TestValue::blob("b")},
        {TestValue::integerOf(1), TestValue::text("b"), TestValue::null()}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useNewTable();
    KeyInfo* keyInfo = sql.keyInfo(c.fields);
    // Counts only the leading primary key columns. It has to be set before the expected rowids are
    // computed and the cursors are opened with this description.
    keyInfo->nKeyField = static_cast<u16>(c.keyFields);
    ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
    // The table was made through the btree call and no CREATE TABLE names it, so the flag that
    // tells a table's rows from index entries is set by hand, here and on the reader.
    writer->isTableRoot = 1;
    std::map<Bytes, int64_t> expected;
    std::vector<Bytes> records;
    for (const auto& row : c.rows) {
      records.push_back(sql.record(row));
      int64_t rowid = vaskmereSyntheticRowidFromRecord(records.back().data(),
                                                       static_cast<int>(records.back().size()), keyInfo);
      if (c.integerKeys) {
        EXPECT_EQ(rowid, row[0].integer);
      } else {
        EXPECT_GT(rowid, 0);
      }
      expected[records.back()] = rowid;
    }
    // Two rows split into one flushed and one pending, three into one and two, so each case has
    // both kinds.
    fill(writer, records);
    ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
    cur->isTableRoot = 1;
    for (int dir : {1, -1}) {
      int empty = 1;
      ASSERT_EQ(dir > 0 ? prollyBtCursorFirst(&cur->base, &empty) : prollyBtCursorLast(&cur->base, &empty), SQLITE_OK);
      size_t seen = 0;
      do {
        Bytes record = payloadOf(cur);
        ASSERT_EQ(expected.count(record), 1u);
        EXPECT_EQ(sqlite3BtreeSqlRowid(&cur->base), expected[record]);
        EXPECT_EQ(indexRowid(cur), expected[record]);
        seen++;
      } while ((dir > 0 ? prollyBtCursorNext(&cur->base, 0) : prollyBtCursorPrevious(&cur->base, 0)) == SQLITE_OK);
      EXPECT_EQ(seen, records.size());
    }
  }
}

// On a stock file the same entry points keep stock behaviour: the SQL rowid is the cursor's integer
// key and no index rowid is offered.
TEST(StockCursorRowidTest, StockCursorsAnswerWithTheirIntegerKey) {
  sqlite3* db = nullptr;
  ASSERT_EQ(openStock(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t(rowid, a) VALUES(-5, 'x'), (99, 'y')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  Btree* handle = db->aDb[0].pBt;
  ASSERT_EQ(handle->pOps, &origBtreeVtOps);
  Table* table = sqlite3FindTable(db, "t", "main");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(sqlite3BtreeBeginTrans(handle, 0, nullptr), SQLITE_OK);
  // sqlite3BtreeCursorSize gives the size only at run time, so the caller supplies the memory; it
  // must be zeroed before the open and outlive the close.
  std::vector<unsigned char> memory(static_cast<size_t>(sqlite3BtreeCursorSize()));
  auto* cursor = reinterpret_cast<BtCursor*>(memory.data());
  sqlite3BtreeCursorZero(cursor);
  ASSERT_EQ(sqlite3BtreeCursor(handle, table->tnum, 0, nullptr, cursor), SQLITE_OK);
  int empty = 1;
  ASSERT_EQ(sqlite3BtreeFirst(cursor, &empty), SQLITE_OK);
  EXPECT_EQ(sqlite3BtreeSqlRowid(cursor), -5);
  ASSERT_EQ(sqlite3BtreeNext(cursor, 0), SQLITE_OK);
  EXPECT_EQ(sqlite3BtreeSqlRowid(cursor), 99);
  i64 rowid = 0;
  EXPECT_EQ(sqlite3BtreeProllyIndexRowid(cursor, &rowid), SQLITE_NOTFOUND);
  sqlite3BtreeCloseCursor(cursor);
  ASSERT_EQ(sqlite3BtreeCommit(handle), SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace

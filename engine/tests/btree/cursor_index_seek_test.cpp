// Index seeks on a versioned index whose entries are partly committed and partly pending: every
// answer must be the neighbour the SQL engine's own record comparison asks for, whatever the
// probe's field count and default_rc.
#include <algorithm>
#include <vector>

#include "btree/prolly_cursor.h"
#include "btree_fixture.h"
#include "sort_key_test_support.h"

namespace {

using sortkeytest::Bytes;
using sortkeytest::SqlFixture;
using sortkeytest::TestValue;

// Drives index seeks from key info, record and comparison helpers that share one KeyInfo, so that
// a cursor and the comparison judging it order fields alike. Rows reach the index through a write
// cursor, and flushTable turns the pending ones into committed ones, so the place of that call in
// a test decides which source holds which entry. Each check reads the payload under the cursor
// after a seek and compares it with the probe or with the stored record. Cursors must be opened
// with keyInfo, and SetUp has to create the index first.
class CursorIndexSeekTest : public BtreeFixture {
 protected:
  // The base fixture supplies bt, and the write transaction has to be open before the table is
  // created in it.
  void SetUp() override {
    BtreeFixture::SetUp();
    beginWrite(bt);
    Pgno table = 0;
    ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_BLOBKEY), SQLITE_OK);
    iTable = table;
    keyInfo = sql.keyInfo({{false, nullptr}, {true, "NOCASE"}});
  }

  void insert(ProllyBtCursor* cur, const Bytes& record) {
    BtreePayload row{};
    row.pKey = record.data();
    row.nKey = static_cast<i64>(record.size());
    ASSERT_EQ(prollyBtCursorInsert(&cur->base, &row, 0, 0), SQLITE_OK);
  }

  // Sign of the comparison of the entry under the cursor with the probe.
  int compareAtCursor(ProllyBtCursor* cur, UnpackedRecord* probe) {
    u32 size = prollyBtCursorPayloadSize(&cur->base);
    std::vector<uint8_t> payload(size);
    EXPECT_EQ(prollyBtCursorPayload(&cur->base, 0, size, payload.data()), SQLITE_OK);
    // When the probe's fields all match, the comparison returns default_rc, not necessarily 0, and
    // sets eqSeen on the probe as a side effect.
    return sortkeytest::sign(sqlite3VdbeRecordCompare(static_cast<int>(size), payload.data(), probe));
  }

  SqlFixture sql;
  KeyInfo* keyInfo = nullptr;
  uint32_t iTable = 0;
};

TEST_F(CursorIndexSeekTest, AnswersAgreeWithTheRecordComparison) {
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  std::vector<Bytes> records;
  // Integers run 0, 2, ..., 18 with four records each, so odd probe values fall into gaps. For i =
  // 4 to 7 the records are (2, xyz4), (2, Abc), (2, xyz6) and (2, Abc): the two odd ones are
  // identical.
  for (int i = 0; i < 40; i++) {
    records.push_back(sql.record({TestValue::integerOf(i / 4 * 2), TestValue::text(i % 2 ? "Abc" : "xyz" + std::to_string(i))}));
  }
  // Even positions, the xyz texts, are committed here; the Abc texts inserted after the flush stay
  // pending. Neighbours in index order therefore often come from different sources.
  for (size_t i = 0; i < records.size(); i += 2) insert(writer, records[i]);
  flushTable(iTable);
  for (size_t i = 1; i < records.size(); i += 2) insert(writer, records[i]);
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  UnpackedRecord* probe = sqlite3VdbeAllocUnpackedRecord(keyInfo);
  // Stored integers span 0 to 18, so -1 lies below the whole index and 19 to 21 above it. The
  // probe text abc equals the stored Abc only through NOCASE.
  for (int value = -1; value <= 21; value++) {
    for (int fields : {1, 2}) {
      for (int defaultRc : {-1, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "value " << value << " fields " << fields << " rc " << defaultRc);
        Bytes key = sql.record({TestValue::integerOf(value), TestValue::text("abc")});
        // The probe is reused, and an earlier round may have left nField at 1, which would limit
        // the unpack to one field.
        probe->nField = 2;  // unpack both fields, then narrow the probe
        sqlite3VdbeRecordUnpack(static_cast<int>(key.size()), key.data(), probe);
        probe->nField = static_cast<u16>(fields);
        probe->default_rc = static_cast<i8>(defaultRc);
        probe->eqSeen = 0;
        int res = 0;
        ASSERT_EQ(prollyBtCursorIndexMoveto(&cur->base, probe, &res), SQLITE_OK);
        ASSERT_EQ(prollyBtCursorEof(&cur->base), 0);
        // eqSeen tells an equality seek whether any entry holds the probe's fields: set when the
        // cursor landed on such an entry, never when none exists.
        const bool eqSeen = probe->eqSeen != 0;
        // With default_rc at 0, a result of 0 means that the fields match. These comparisons can
        // set eqSeen themselves, which is why the seek's own flag is copied beforehand.
        probe->default_rc = 0;
        const bool landedEqual = compareAtCursor(cur, probe) == 0;
        const bool anyEqual = std::any_of(records.begin(), records.end(), [&](const Bytes& r) {
          return sqlite3VdbeRecordCompare(static_cast<int>(r.size()), r.data(), probe) == 0;
        });
        // The seek ran with this default_rc, so its answer and the neighbours must be judged with
        // the same tie rule.
        probe->default_rc = static_cast<i8>(defaultRc);
        EXPECT_TRUE(eqSeen || !landedEqual);
        EXPECT_TRUE(anyEqual || !eqSeen);
        int here = compareAtCursor(cur, probe);
        EXPECT_EQ(sortkeytest::sign(res), here);
        int neighbour = 0;
        // One step towards the probe must cross it. For value 2, one field and default_rc -1, the
        // entries with 2 count as below: landing on the last of them gives a negative res, and the
        // next entry must hold 4. At either end of the index the step finds no row and nothing is
        // compared.
        if (res < 0 && prollyBtCursorNext(&cur->base, 0) == SQLITE_OK) {
          neighbour = compareAtCursor(cur, probe);
          EXPECT_GT(neighbour, 0) << "a later entry is not above the probe";
        } else if (res > 0 && prollyBtCursorPrevious(&cur->base, 0) == SQLITE_OK) {
          neighbour = compareAtCursor(cur, probe);
          EXPECT_LT(neighbour, 0) << "an earlier entry is not below the probe";
        }
      }
    }
  }
  sqlite3DbFree(sql.db(), probe);
}

TEST_F(CursorIndexSeekTest, LossyKeysReadBackTheirStoredRecord) {
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  // The real 2.0 compares equal to the integer 2, and MiXeD equals mixed under NOCASE, so a key
  // that only preserves order can't restore these bytes. The payload must still match the record
  // exactly.
  Bytes record = sql.record({TestValue::realOf(2.0), TestValue::text("MiXeD")});
  insert(writer, record);
  for (bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "committed" : "pending");
    if (flushed) flushTable(iTable);
    ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
    int empty = 1;
    ASSERT_EQ(prollyBtCursorFirst(&cur->base, &empty), SQLITE_OK);
    ASSERT_EQ(empty, 0);
    u32 size = prollyBtCursorPayloadSize(&cur->base);
    Bytes payload(size);
    ASSERT_EQ(prollyBtCursorPayload(&cur->base, 0, size, payload.data()), SQLITE_OK);
    EXPECT_EQ(payload, record);
  }
}

TEST_F(CursorIndexSeekTest, PendingDeleteHidesACommittedEntryFromSeeks) {
  ProllyBtCursor* writer = openCursor(bt, iTable, true, keyInfo);
  std::vector<Bytes> records;
  for (int i = 1; i <= 3; i++) records.push_back(sql.record({TestValue::integerOf(i), TestValue::text("t")}));
  for (const Bytes& r : records) insert(writer, r);
  flushTable(iTable);
  UnpackedRecord* probe = sqlite3VdbeAllocUnpackedRecord(keyInfo);
  sqlite3VdbeRecordUnpack(static_cast<int>(records[1].size()), records[1].data(), probe);
  int res = 0;
  ASSERT_EQ(prollyBtCursorIndexMoveto(&writer->base, probe, &res), SQLITE_OK);
  ASSERT_EQ(res, 0);
  // The entry was committed by the flush above, so this delete is only a pending edit over a tree
  // that still holds it.
  ASSERT_EQ(prollyBtCursorDelete(&writer->base, 0), SQLITE_OK);
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  probe->eqSeen = 0;
  ASSERT_EQ(prollyBtCursorIndexMoveto(&cur->base, probe, &res), SQLITE_OK);
  // Landing on 1 or on 3 is equally acceptable, with the sign telling which; only an exact hit
  // would expose the deleted entry.
  EXPECT_NE(res, 0);
  Bytes landed(prollyBtCursorPayloadSize(&cur->base));
  ASSERT_EQ(prollyBtCursorPayload(&cur->base, 0, static_cast<u32>(landed.size()), landed.data()), SQLITE_OK);
  EXPECT_NE(landed, records[1]);
  i64 count = 0;
  ASSERT_EQ(prollyBtCursorCount(db, &cur->base, &count), SQLITE_OK);
  EXPECT_EQ(count, 2);
  sqlite3DbFree(sql.db(), probe);
}

}  // namespace

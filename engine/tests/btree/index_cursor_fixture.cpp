/*
 * Runs inserts, seeks, deletes and scans of a blob-keyed tree through the prolly cursor operations
 * and fails the test on an unexpected result code. SetUp leaves a write transaction open and an
 * empty tree in iTable, on which a test opens the cursors it passes to the helpers. Records go in
 * whole as keys, and probes made from them stay allocated until TearDown.
 */
#include "index_cursor_fixture.h"

void IndexCursorFixture::SetUp() {
  BtreeFixture::SetUp();
  beginWrite(bt);
  Pgno table = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_BLOBKEY), SQLITE_OK);
  iTable = table;
}

void IndexCursorFixture::TearDown() {
  for (UnpackedRecord* probe : probes_) sqlite3DbFree(sql.db(), probe);
  BtreeFixture::TearDown();
}

void IndexCursorFixture::insert(ProllyBtCursor* cur, const Bytes& record) {
  BtreePayload row{};
  row.pKey = record.data();
  row.nKey = static_cast<i64>(record.size());
  ASSERT_EQ(prollyBtCursorInsert(&cur->base, &row, 0, 0), SQLITE_OK);
}

void IndexCursorFixture::remove(ProllyBtCursor* cur, KeyInfo* keyInfo, const Bytes& record) {
  UnpackedRecord* probe = probeOf(keyInfo, record, keyInfo->nAllField);
  int res = 1;
  ASSERT_EQ(prollyBtCursorIndexMoveto(&cur->base, probe, &res), SQLITE_OK);
  ASSERT_EQ(res, 0) << "no entry to delete";
  ASSERT_EQ(prollyBtCursorDelete(&cur->base, 0), SQLITE_OK);
}

UnpackedRecord* IndexCursorFixture::probeOf(KeyInfo* keyInfo, const Bytes& record, int fields, int defaultRc) {
  // The unpacked text and blob fields point into these bytes, so the copy must outlive the probe;
  // a deque leaves earlier elements in place as it grows.
  probeRecords_.push_back(record);
  const Bytes& kept = probeRecords_.back();
  UnpackedRecord* probe = sqlite3VdbeAllocUnpackedRecord(keyInfo);
  probes_.push_back(probe);
  sqlite3VdbeRecordUnpack(static_cast<int>(kept.size()), kept.data(), probe);
  // Lowering the count after unpacking makes a prefix probe, and default_rc is the comparison's
  // result when all its fields are equal.
  probe->nField = static_cast<u16>(fields);
  probe->default_rc = static_cast<i8>(defaultRc);
  probe->eqSeen = 0;
  return probe;
}

sortkeytest::Bytes IndexCursorFixture::payloadOf(ProllyBtCursor* cur) {
  u32 size = prollyBtCursorPayloadSize(&cur->base);
  Bytes out(size);
  EXPECT_EQ(prollyBtCursorPayload(&cur->base, 0, size, out.data()), SQLITE_OK);
  return out;
}

std::vector<sortkeytest::Bytes> IndexCursorFixture::scan(ProllyBtCursor* cur, int dir) {
  std::vector<Bytes> rows;
  int empty = 0;
  EXPECT_EQ(dir > 0 ? prollyBtCursorFirst(&cur->base, &empty) : prollyBtCursorLast(&cur->base, &empty), SQLITE_OK);
  if (empty) return rows;
  int rc = SQLITE_OK;
  while (rc == SQLITE_OK) {
    rows.push_back(payloadOf(cur));
    rc = dir > 0 ? prollyBtCursorNext(&cur->base, 0) : prollyBtCursorPrevious(&cur->base, 0);
  }
  // SQLITE_DONE is the normal end; any other code means the scan broke off early.
  EXPECT_EQ(rc, SQLITE_DONE);
  return rows;
}

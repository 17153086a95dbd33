// A blob-keyed tree (an index, or the primary tree of a table without rowids) on the hand-built
// btree of BtreeFixture, with records, probes and scans made with SQLite's own record functions.
#pragma once

#include <deque>
#include <vector>

#include "btree/prolly_cursor.h"
#include "btree_fixture.h"
#include "sort_key_test_support.h"

class IndexCursorFixture : public BtreeFixture {
 protected:
  using Bytes = sortkeytest::Bytes;
  using TestValue = sortkeytest::TestValue;

  void SetUp() override;
  void TearDown() override;

  // Inserts the record through the cursor's Insert operation.
  void insert(ProllyBtCursor* cur, const Bytes& record);
  // Seeks the record's whole key through the cursor and deletes the entry there.
  void remove(ProllyBtCursor* cur, KeyInfo* keyInfo, const Bytes& record);

  // A probe of the record's first `fields` fields; it lives as long as the fixture.
  UnpackedRecord* probeOf(KeyInfo* keyInfo, const Bytes& record, int fields, int defaultRc = 0);

  static Bytes payloadOf(ProllyBtCursor* cur);
  // Every entry from First forward (dir > 0) or from Last backward.
  static std::vector<Bytes> scan(ProllyBtCursor* cur, int dir);

  sortkeytest::SqlFixture sql;
  uint32_t iTable = 0;

 private:
  std::deque<Bytes> probeRecords_;
  std::vector<UnpackedRecord*> probes_;
};

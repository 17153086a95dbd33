// Versioned cursors over a committed tree and pending edits: merged stepping in both directions,
// integer seeks (exact, deferred, on deleted keys), payloads with zero tails, writes through the
// cursor and counts, driven through the cursor operation table.
#include <map>
#include <string>
#include <vector>

#include "btree/prolly_cursor.h"
#include "btree_fixture.h"

namespace {

using Rows = std::map<int64_t, std::string>;

// Checks the merged view by applying the same edits to a cursor's pending map and to a plain
// std::map, then comparing the two. commitRows writes through the pending map and flushes, while
// edit leaves its changes pending, so commitRows has to run before edit for the two sources to
// differ. scan walks a cursor in either direction and checks order and uniqueness on the way. The
// remaining tests fix single positions by seeking and then check where one step, a write or a
// count leaves the cursor.
class CursorMergeTest : public BtreeFixture {
 protected:
  void SetUp() override {
    BtreeFixture::SetUp();
    beginWrite(bt);
    Pgno table = 0;
    ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
    iTable = table;
  }

  // Committed rows 10, 20, ..., count * 10 with values "row <key>".
  void commitRows(int count) {
    ProllyBtCursor* cur = openCursor(bt, iTable, true);
    // putPending writes straight into pMutMap, so the map must exist before the first row. A count
    // of 0 writes nothing and leaves the tree empty.
    ASSERT_EQ(ensureMutMap(cur), SQLITE_OK);
    for (int i = 1; i <= count; i++) putPending(cur, i * 10, "row " + std::to_string(i * 10));
    prollyBtCursorCloseCursor(&cur->base);
    flushTable(iTable);
  }

  void putPending(ProllyBtCursor* cur, int64_t key, const std::string& value) {
    // Integer-keyed tables pass no key bytes: the null pointer and length 0 go with the key given
    // as a number.
    ASSERT_EQ(prollyMutMapInsert(cur->pMutMap, nullptr, 0, key, reinterpret_cast<const uint8_t*>(value.data()),
                                 static_cast<int32_t>(value.size())),
              SQLITE_OK);
  }

  // Pending edits through a write cursor's map: a value inserts or replaces, an empty one deletes.
  void edit(const std::vector<std::pair<int64_t, std::string>>& edits) {
    ProllyBtCursor* cur = openCursor(bt, iTable, true);
    ASSERT_EQ(ensureMutMap(cur), SQLITE_OK);
    // Edits apply in list order, so the last one for a key wins: {2, "b"} followed by {2, ""}
    // leaves no row 2. Since an empty value means delete, this helper can't store an empty row.
    for (const auto& [key, value] : edits) {
      if (value.empty()) {
        ASSERT_EQ(prollyMutMapDelete(cur->pMutMap, nullptr, 0, key), SQLITE_OK);
      } else {
        putPending(cur, key, value);
      }
    }
    prollyBtCursorCloseCursor(&cur->base);
  }

  static std::string payloadOf(ProllyBtCursor* cur) {
    u32 size = prollyBtCursorPayloadSize(&cur->base);
    std::string out(size, '\0');
    EXPECT_EQ(prollyBtCursorPayload(&cur->base, 0, size, out.data()), SQLITE_OK);
    return out;
  }

  static Rows scan(ProllyBtCursor* cur, int dir) {
    Rows rows;
    int empty = 0;
    EXPECT_EQ(dir > 0 ? prollyBtCursorFirst(&cur->base, &empty) : prollyBtCursorLast(&cur->base, &empty), SQLITE_OK);
    if (empty) return rows;
    int rc = SQLITE_OK;
    int64_t previous = 0;
    // A separate flag marks the first row because no key value is free to serve as a marker: the
    // cases include INT64_MIN and negative keys.
    bool first = true;
    while (rc == SQLITE_OK) {
      int64_t key = prollyBtCursorIntegerKey(&cur->base);
      if (!first) {
        EXPECT_TRUE(dir > 0 ? key > previous : key < previous) << "order broken at " << key;
      }
      // A key present in both the tree and the pending map, such as a replaced row 20, must come
      // out once, with the pending value.
      EXPECT_EQ(rows.count(key), 0u) << "row seen twice: " << key;
      rows[key] = payloadOf(cur);
      previous = key;
      first = false;
      rc = dir > 0 ? prollyBtCursorNext(&cur->base, 0) : prollyBtCursorPrevious(&cur->base, 0);
    }
    // Any code other than SQLITE_OK ends the loop, so this tells a normal end from an error.
    EXPECT_EQ(rc, SQLITE_DONE);
    return rows;
  }

  static Rows expectedRows(int count, const std::vector<std::pair<int64_t, std::string>>& edits) {
    Rows rows;
    for (int i = 1; i <= count; i++) rows[i * 10] = "row " + std::to_string(i * 10);
    // Applies the edits by the same rules as edit. Erasing an absent key does nothing, which is
    // what deleting 25 from rows 10, 20 and 30 should amount to.
    for (const auto& [key, value] : edits) {
      if (value.empty()) {
        rows.erase(key);
      } else {
        rows[key] = value;
      }
    }
    return rows;
  }

  // A fresh btree for the next case of a table.
  void restart() {
    // The order matters: the old btree is torn down first, then cursorMemory is emptied, and only
    // then does SetUp create a new btree and table.
    TearDown();
    cursorMemory.clear();
    SetUp();
  }

  uint32_t iTable = 0;
};

struct MergeCase {
  const char* name;
  // Row count handed to commitRows, so 3 means keys 10, 20 and 30.
  int committed;
  std::vector<std::pair<int64_t, std::string>> edits;
};

TEST_F(CursorMergeTest, MergedViewMatchesCommittedRowsWithEditsAppliedInBothDirections) {
  // Worked results: the first case ends with keys 5, 10, 15, 20, 30, 40, 50 and 55. The large one
  // has 3000 rows, gains 15, 30001 and -5, loses 20 and 29990, and ends with 3001.
  const std::vector<MergeCase> cases = {
      {"replacements and inserts between", 5, {{20, "new 20"}, {15, "new 15"}, {55, "new 55"}, {5, "new 5"}}},
      {"deletes only, first and last too", 5, {{10, ""}, {30, ""}, {50, ""}}},
      {"delete of a key the tree lacks", 3, {{25, ""}, {40, "new 40"}}},
      {"everything deleted", 3, {{10, ""}, {20, ""}, {30, ""}}},
      {"pending rows on an empty tree", 0, {{3, "c"}, {1, "a"}, {2, "b"}, {2, ""}}},
      {"many rows over several leaves", 3000, {{15, "x"}, {20, ""}, {29990, ""}, {30001, "y"}, {-5, "z"}}},
      {"negative and extreme keys", 2, {{INT64_MIN, "min"}, {INT64_MAX, "max"}, {-1, "m1"}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    commitRows(c.committed);
    edit(c.edits);
    ProllyBtCursor* cur = openCursor(bt, iTable);
    Rows expected = expectedRows(c.committed, c.edits);
    EXPECT_EQ(scan(cur, 1), expected);
    // The same cursor has just run off the end going forward, so the backward scan also checks
    // that Last repositions it fully.
    EXPECT_EQ(scan(cur, -1), expected);
  }
}

TEST_F(CursorMergeTest, NextAfterLastIsDoneAtOnce) {
  commitRows(3);
  edit({{40, "new"}});
  ProllyBtCursor* cur = openCursor(bt, iTable);
  int empty = 0;
  ASSERT_EQ(prollyBtCursorLast(&cur->base, &empty), SQLITE_OK);
  // The last row exists only as a pending edit, while the tree ends at 30, so the end must be
  // judged on both sources together.
  EXPECT_EQ(prollyBtCursorIntegerKey(&cur->base), 40);
  EXPECT_EQ(prollyBtCursorNext(&cur->base, 0), SQLITE_DONE);
  EXPECT_TRUE(prollyBtCursorEof(&cur->base));
}

TEST_F(CursorMergeTest, SeekAfterLastDoesNotEndTheNextStep) {
  commitRows(5);
  edit({{60, "new 60"}, {30, "new 30"}});
  ProllyBtCursor* cur = openCursor(bt, iTable);
  int res = 0;
  ASSERT_EQ(prollyBtCursorLast(&cur->base, &res), SQLITE_OK);
  for (int64_t target : {20, 30, 25}) {
    SCOPED_TRACE(target);
    // Last is repeated so that each seek starts from row 60, where a step would finish at once.
    // The seek must discard that end position: from 20 the step reaches 30, and from 30, which
    // both sources hold, it reaches 40.
    ASSERT_EQ(prollyBtCursorLast(&cur->base, &res), SQLITE_OK);
    ASSERT_EQ(prollyBtCursorTableMoveto(&cur->base, target, 0, &res), SQLITE_OK);
    ASSERT_EQ(prollyBtCursorNext(&cur->base, 0), SQLITE_OK);
    EXPECT_GT(prollyBtCursorIntegerKey(&cur->base), target);
  }
}

TEST_F(CursorMergeTest, SeekAboveEveryKeyDefersAndResolvesEitherWay) {
  commitRows(5);
  edit({{60, "new 60"}, {70, "new 70"}});
  ProllyBtCursor* cur = openCursor(bt, iTable);
  int res = 0;
  ASSERT_EQ(prollyBtCursorTableMoveto(&cur->base, 100, 0, &res), SQLITE_OK);
  // The result is -1 because the greatest key, the pending 70, is below 100.
  EXPECT_EQ(res, -1);
  EXPECT_EQ(prollyBtCursorNext(&cur->base, 0), SQLITE_DONE);

  // The step above took the cursor past the end, so the seek is repeated to try the other way out:
  // reading the key must now settle on the last row, 70.
  ASSERT_EQ(prollyBtCursorTableMoveto(&cur->base, 100, 0, &res), SQLITE_OK);
  EXPECT_FALSE(prollyBtCursorEof(&cur->base));
  EXPECT_EQ(prollyBtCursorIntegerKey(&cur->base), 70);
  EXPECT_EQ(payloadOf(cur), "new 70");
}

TEST_F(CursorMergeTest, SeekOnDeletedKeyLandsOnNeighbours) {
  commitRows(5);
  edit({{30, ""}, {40, ""}});
  ProllyBtCursor* cur = openCursor(bt, iTable);
  int res = 0;
  ASSERT_EQ(prollyBtCursorTableMoveto(&cur->base, 30, 0, &res), SQLITE_OK);
  EXPECT_EQ(res, -1);
  ASSERT_EQ(prollyBtCursorNext(&cur->base, 0), SQLITE_OK);
  // Both 30 and 40 are hidden by pending deletes although the tree holds them, so one step has to
  // pass over 40 as well.
  EXPECT_EQ(prollyBtCursorIntegerKey(&cur->base), 50);
  // The seek is repeated because the cursor now stands on 50. Stepping back from there would also
  // give 20, and would not show how the cursor reverses right after the seek.
  ASSERT_EQ(prollyBtCursorTableMoveto(&cur->base, 30, 0, &res), SQLITE_OK);
  ASSERT_EQ(prollyBtCursorPrevious(&cur->base, 0), SQLITE_OK);
  EXPECT_EQ(prollyBtCursorIntegerKey(&cur->base), 20);
}

TEST_F(CursorMergeTest, ReversingOnPendingOnlyEntryReturnsItsNeighbour) {
  commitRows(3);
  edit({{15, "new 15"}, {25, "new 25"}});
  ProllyBtCursor* cur = openCursor(bt, iTable);
  int res = 0;
  ASSERT_EQ(prollyBtCursorTableMoveto(&cur->base, 15, 0, &res), SQLITE_OK);
  ASSERT_EQ(res, 0);
  EXPECT_EQ(payloadOf(cur), "new 15");
  std::vector<int64_t> seen;
  // The merged keys are 10, 15, 20, 25 and 30, with 15 and 25 pending only. From 15 the steps
  // visit 20, 25, then back 20, 15, 10, then 15 again. Each turn fails if one source stays a row
  // ahead of the other.
  for (int dir : {1, 1, -1, -1, -1, 1}) {
    ASSERT_EQ(dir > 0 ? prollyBtCursorNext(&cur->base, 0) : prollyBtCursorPrevious(&cur->base, 0), SQLITE_OK);
    seen.push_back(prollyBtCursorIntegerKey(&cur->base));
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{20, 25, 20, 15, 10, 15}));
}

TEST_F(CursorMergeTest, ExactSeekOnCommittedAndPendingRows) {
  commitRows(4);
  edit({{20, "new 20"}, {35, "new 35"}});
  ProllyBtCursor* cur = openCursor(bt, iTable);
  const std::vector<std::pair<int64_t, std::string>> hits = {{10, "row 10"}, {20, "new 20"}, {35, "new 35"}};
  for (const auto& [key, value] : hits) {
    // Starts at 1 so that a seek which never writes its result can't pass for an exact hit.
    int res = 1;
    ASSERT_EQ(prollyBtCursorTableMoveto(&cur->base, key, 0, &res), SQLITE_OK);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(prollyBtCursorIntegerKey(&cur->base), key);
    EXPECT_EQ(payloadOf(cur), value);
  }
}

TEST_F(CursorMergeTest, ZeroTailsReadAsZerosThroughEveryReader) {
  ProllyBtCursor* writer = openCursor(bt, iTable, true);
  std::string head = "head";
  BtreePayload row{};
  row.nKey = 7;
  row.pData = head.data();
  row.nData = static_cast<int>(head.size());
  // The row stores 4 bytes of data and declares 1000 zeros after them, so its payload size is
  // 1004.
  row.nZero = 1000;
  ASSERT_EQ(prollyBtCursorInsert(&writer->base, &row, 0, 0), SQLITE_OK);
  for (bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "committed" : "pending");
    if (flushed) flushTable(iTable);
    ProllyBtCursor* cur = openCursor(bt, iTable);
    int res = 0;
    ASSERT_EQ(prollyBtCursorTableMoveto(&cur->base, 7, 0, &res), SQLITE_OK);
    ASSERT_EQ(res, 0);
    EXPECT_EQ(prollyBtCursorPayloadSize(&cur->base), 1004u);
    u32 available = 0;
    const void* fetched = prollyBtCursorPayloadFetch(&cur->base, &available);
    ASSERT_NE(fetched, nullptr);
    // Fetch may hand out only a leading part of the payload, so just the 4 head bytes are required
    // and the full size is the upper limit.
    EXPECT_GE(available, 4u);
    EXPECT_LE(available, 1004u);
    EXPECT_EQ(std::string(static_cast<const char*>(fetched), 4), head);
    // Filled with x so that bytes the read leaves untouched don't pass as zeros.
    std::string tail(10, 'x');
    ASSERT_EQ(prollyBtCursorPayload(&cur->base, 994, 10, tail.data()), SQLITE_OK);
    EXPECT_EQ(tail, std::string(10, '\0'));
    // Offset 994 plus 10 bytes ends exactly at 1004; starting one byte later would end at 1005,
    // and the read must be refused.
    EXPECT_EQ(prollyBtCursorPayload(&cur->base, 995, 10, tail.data()), SQLITE_CORRUPT);
    std::string whole = payloadOf(cur);
    EXPECT_EQ(whole, head + std::string(1000, '\0'));
    prollyBtCursorCloseCursor(&cur->base);
  }
}

TEST_F(CursorMergeTest, PayloadFetchNeverHandsOutNull) {
  commitRows(2);
  ProllyBtCursor* cur = openCursor(bt, iTable);
  u32 available = 99;
  // The cursor has not been positioned yet. It must still yield a usable pointer, with the length
  // 0 alone saying that there is no data.
  EXPECT_NE(prollyBtCursorPayloadFetch(&cur->base, &available), nullptr);
  EXPECT_EQ(available, 0u);
  int res = 0;
  ASSERT_EQ(prollyBtCursorFirst(&cur->base, &res), SQLITE_OK);
  tripCursor(cur, SQLITE_CORRUPT);
  EXPECT_NE(prollyBtCursorPayloadFetch(&cur->base, &available), nullptr);
  EXPECT_EQ(available, 0u);
  // A tripped cursor reports the code it was tripped with instead of moving.
  EXPECT_EQ(prollyBtCursorNext(&cur->base, 0), SQLITE_CORRUPT);
}

TEST_F(CursorMergeTest, PinnedCursorKeepsItsRowAcrossAFlush) {
  commitRows(5);
  edit({{25, "new 25"}, {30, "new 30"}});
  ProllyBtCursor* reader = openCursor(bt, iTable);
  int res = 0;
  ASSERT_EQ(prollyBtCursorTableMoveto(&reader->base, 30, 0, &res), SQLITE_OK);
  ASSERT_EQ(res, 0);
  prollyBtCursorCursorPin(&reader->base);
  ProllyBtCursor* counter = openCursor(bt, iTable);
  i64 count = 0;
  ASSERT_EQ(prollyBtCursorCount(db, &counter->base, &count), SQLITE_OK);
  // Five committed rows plus the pending 25 make 6; the pending 30 replaces a row and adds none.
  EXPECT_EQ(count, 6);
  // Counting through the other cursor has cost the reader its place in the tree. The key and
  // payload read next must therefore come from what the pinned cursor kept, not from that tree
  // position.
  EXPECT_EQ(reader->tree.state, prolly::kCursorUnpositioned);
  EXPECT_EQ(prollyBtCursorIntegerKey(&reader->base), 30);
  EXPECT_EQ(payloadOf(reader), "new 30");
  prollyBtCursorCursorUnpin(&reader->base);
  // After unpinning, the step has to find its way back from key 30 to reach 40.
  ASSERT_EQ(prollyBtCursorNext(&reader->base, 0), SQLITE_OK);
  EXPECT_EQ(prollyBtCursorIntegerKey(&reader->base), 40);
}

TEST_F(CursorMergeTest, WritesThroughTheCursorAreSeenByOtherCursors) {
  commitRows(5);
  ProllyBtCursor* reader = openCursor(bt, iTable);
  int res = 0;
  ASSERT_EQ(prollyBtCursorTableMoveto(&reader->base, 20, 0, &res), SQLITE_OK);
  ProllyBtCursor* writer = openCursor(bt, iTable, true);
  std::string value = "inserted";
  BtreePayload row{};
  row.nKey = 22;
  row.pData = value.data();
  row.nData = static_cast<int>(value.size());
  ASSERT_EQ(prollyBtCursorInsert(&writer->base, &row, 0, 0), SQLITE_OK);
  // The insert invalidates the reader's position but not its key: its next step seeks 20 again and
  // so finds the new 22.
  EXPECT_EQ(reader->eState, prolly::kCursorRequireSeek);
  ASSERT_EQ(prollyBtCursorNext(&reader->base, 0), SQLITE_OK);
  EXPECT_EQ(prollyBtCursorIntegerKey(&reader->base), 22);

  ASSERT_EQ(prollyBtCursorTableMoveto(&writer->base, 30, 0, &res), SQLITE_OK);
  // With BTREE_SAVEPOSITION the cursor keeps its place at the deleted row, so the following step
  // continues from there: forward from 30 to 40 here, and backward from 40 to 22 below, since 30
  // is gone by then.
  ASSERT_EQ(prollyBtCursorDelete(&writer->base, BTREE_SAVEPOSITION), SQLITE_OK);
  ASSERT_EQ(prollyBtCursorNext(&writer->base, 0), SQLITE_OK);
  EXPECT_EQ(prollyBtCursorIntegerKey(&writer->base), 40);
  ASSERT_EQ(prollyBtCursorTableMoveto(&writer->base, 40, 0, &res), SQLITE_OK);
  ASSERT_EQ(prollyBtCursorDelete(&writer->base, BTREE_SAVEPOSITION), SQLITE_OK);
  ASSERT_EQ(prollyBtCursorPrevious(&writer->base, 0), SQLITE_OK);
  EXPECT_EQ(prollyBtCursorIntegerKey(&writer->base), 22);

  ProllyBtCursor* cur = openCursor(bt, iTable);
  Rows expected = expectedRows(5, {{22, "inserted"}, {30, ""}, {40, ""}});
  EXPECT_EQ(scan(cur, 1), expected);
  EXPECT_EQ(scan(cur, -1), expected);
  i64 count = 0;
  ASSERT_EQ(prollyBtCursorCountRange(db, &cur->base, 15, 45, &count), SQLITE_OK);
  // The rows left are 10, 20, 22 and 50, so 15..45 holds 20 and 22.
  EXPECT_EQ(count, 2);
  ASSERT_EQ(prollyBtCursorCount(db, &cur->base, &count), SQLITE_OK);
  EXPECT_EQ(count, 4);
  // Scanned once more after the counts, which must leave both the rows and the cursor's ability to
  // restart intact.
  EXPECT_EQ(scan(cur, 1), expected);
}

TEST_F(CursorMergeTest, CountsMatchARowWalk) {
  commitRows(5000);
  edit({{15, "a"}, {20, ""}, {60000, "b"}});
  ProllyBtCursor* cur = openCursor(bt, iTable);
  // The walk is the reference for the counts: 5000 rows plus 15 and 60000, minus 20, gives 5001.
  i64 walked = static_cast<i64>(scan(cur, 1).size());
  i64 count = 0;
  ASSERT_EQ(prollyBtCursorCount(db, &cur->base, &count), SQLITE_OK);
  EXPECT_EQ(count, walked);
  // Both bounds are inclusive: 10..10 finds one row, 11..19 only the pending 15, 20..20 nothing
  // after the delete, and 100..199 the ten keys 100 to 190. A range whose low bound exceeds the
  // high one counts 0.
  const std::vector<std::tuple<i64, i64, i64>> ranges = {
      {INT64_MIN, INT64_MAX, walked}, {10, 10, 1}, {11, 19, 1}, {20, 20, 0}, {100, 199, 10}, {50, 40, 0}};
  for (const auto& [lo, hi, expected] : ranges) {
    ASSERT_EQ(prollyBtCursorCountRange(db, &cur->base, lo, hi, &count), SQLITE_OK);
    EXPECT_EQ(count, expected) << lo << ".." << hi;
  }
  // This is an estimate, so only a lower bound is checked, not the exact number of rows.
  EXPECT_GE(prollyBtCursorRowCountEst(&cur->base), 1);
}

}  // namespace

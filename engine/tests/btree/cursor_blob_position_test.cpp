// Blob-keyed cursors that lose their tree position while they keep their row: a pinned cursor
// whose table a count flushes keeps the row in memory, and every later step, save, restore or
// delete must continue from that row's key, through pending edits made after the flush.
#include <string>

#include "index_cursor_fixture.h"

namespace {

using sortkeytest::Bytes;
using sortkeytest::TestValue;

class CursorBlobPositionTest : public IndexCursorFixture {
 protected:
  void SetUp() override {
    IndexCursorFixture::SetUp();
    keyInfo = sql.keyInfo({{false, nullptr}, {false, nullptr}});
    writer = openCursor(bt, iTable, true, keyInfo);
  }

  Bytes row(int key) { return sql.record({TestValue::integerOf(key), TestValue::text("row " + std::to_string(key))}); }

  // The number of the row under the cursor (its first field).
  int current(ProllyBtCursor* cur) {
    Bytes payload = payloadOf(cur);
    for (int key = 0; key <= 100; key++) {
      if (payload == row(key)) return key;
    }
    ADD_FAILURE() << "unexpected row " << sortkeytest::toHex(payload);
    return -1;
  }

  // Rows 10..50 committed, then 25 inserted and 40 deleted as pending edits.
  void fillTable() {
    for (int key = 10; key <= 50; key += 10) insert(writer, row(key));
    flushTable(iTable);
    insert(writer, row(25));
    remove(writer, keyInfo, row(40));
  }

  // A reader on the key, pinned while another cursor's count flushes the table.
  ProllyBtCursor* pinnedAcrossAFlush(int key) {
    ProllyBtCursor* reader = openCursor(bt, iTable, false, keyInfo);
    int res = 1;
    EXPECT_EQ(prollyBtCursorIndexMoveto(&reader->base, probeOf(keyInfo, row(key), 2), &res), SQLITE_OK);
    EXPECT_EQ(res, 0);
    prollyBtCursorCursorPin(&reader->base);
    ProllyBtCursor* counter = openCursor(bt, iTable, false, keyInfo);
    i64 count = 0;
    EXPECT_EQ(prollyBtCursorCount(db, &counter->base, &count), SQLITE_OK);
    EXPECT_EQ(count, 5);
    EXPECT_NE(reader->tree.state, prolly::kCursorOnEntry) << "the flush dropped the tree position";
    EXPECT_EQ(current(reader), key) << "the pinned row stays readable";
    return reader;
  }

  KeyInfo* keyInfo = nullptr;
  ProllyBtCursor* writer = nullptr;
};

struct StepCase {
  const char* name;
  int pinnedOn;       // 30 is committed, 25 was pending before the flush
  bool editAfter;     // insert 35 and delete 50 after the flush
  int dir;
  std::vector<int> expected;  // rows visited from the pinned one on, until the end
};
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }


class PinnedBlobCursorSteps : public CursorBlobPositionTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(PinnedBlobCursorSteps, ContinueFromTheKeptRow) {
  const StepCase& c = GetParam();
  fillTable();
  ProllyBtCursor* reader = pinnedAcrossAFlush(c.pinnedOn);
  if (c.editAfter) {
    prollyBtCursorCursorUnpin(&reader->base);
    insert(writer, row(35));
    remove(writer, keyInfo, row(50));
    EXPECT_EQ(reader->eState, prolly::kCursorRequireSeek) << "the write saved the kept row's key";
  }
  std::vector<int> visited;
  while ((c.dir > 0 ? prollyBtCursorNext(&reader->base, 0) : prollyBtCursorPrevious(&reader->base, 0)) == SQLITE_OK) {
    visited.push_back(current(reader));
  }
  EXPECT_EQ(visited, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinnedBlobCursorSteps,
    ::testing::Values(StepCase{"committed_forward", 30, false, 1, {50}},
                      StepCase{"committed_backward", 30, false, -1, {25, 20, 10}},
                      StepCase{"flushed_pending_forward", 25, false, 1, {30, 50}},
                      StepCase{"committed_forward_through_new_edits", 30, true, 1, {35}},
                      StepCase{"committed_backward_through_new_edits", 30, true, -1, {25, 20, 10}},
                      StepCase{"flushed_pending_forward_through_new_edits", 25, true, 1, {30, 35}}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(CursorBlobPositionTest, DeleteRemovesTheKeptRow) {
  fillTable();
  ProllyBtCursor* reader = pinnedAcrossAFlush(30);
  prollyBtCursorCursorUnpin(&reader->base);
  ASSERT_EQ(prollyBtCursorDelete(&reader->base, BTREE_SAVEPOSITION), SQLITE_OK);
  ASSERT_EQ(prollyBtCursorNext(&reader->base, 0), SQLITE_OK);
  EXPECT_EQ(current(reader), 50) << "the step after the delete lands beyond the deleted key";
  ProllyBtCursor* cur = openCursor(bt, iTable, false, keyInfo);
  EXPECT_EQ(scan(cur, 1), (std::vector<Bytes>{row(10), row(20), row(25), row(50)}));
}

}  // namespace

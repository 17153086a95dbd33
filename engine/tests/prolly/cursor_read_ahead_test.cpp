// What a cursor reads from a cold cache: the nodes on its path for a seek or a range over one or two
// leaves, and leaves read ahead in growing windows only once its forward steps have crossed two
// leaf boundaries; a seek back onto its own leaf keeps the window, a seek elsewhere starts it again.
// Reads are counted at the store: single gets, and the chunks read ahead.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "prolly/byte_order.h"
#include "prolly/cursor.h"
#include "prolly/mutate.h"
#include "prolly/node_io.h"
#include "sqlite3.h"
#include "store_calls.h"
#include "tree_env.h"

using namespace prolly;
using namespace prolly_test;

namespace {

constexpr int kEntries = 40000;

// A cache of its own for each case, so that every case starts cold.
struct ColdCursor {
  ColdCursor(ChunkStore* store, const ProllyHash& root) {
    EXPECT_EQ(prollyCacheInit(&cache, kCacheCapacity, kCacheBuckets), SQLITE_OK);
    prollyCursorInit(&cur, store, &cache, &root, kKeyKindInt, 0);
  }
  ~ColdCursor() {
    prollyCursorClose(&cur);
    prollyCacheFree(&cache);
  }
  ProllyCache cache;
  ProllyCursor cur;
};

// Steps forward until the cursor has entered `boundaries` more leaves.
void crossLeaves(ProllyCursor* cur, int boundaries) {
  for (int crossed = 0; crossed < boundaries;) {
    const ProllyHash leaf = cur->levels[cur->depth].entry->hash;
    ASSERT_EQ(prollyCursorNext(cur), SQLITE_OK);
    ASSERT_EQ(cur->state, kCursorOnEntry);
    if (!(cur->levels[cur->depth].entry->hash == leaf)) ++crossed;
  }
}

void seekTo(ProllyCursor* cur, int64_t key) {
  int res = 0;
  ASSERT_EQ(prollyCursorSeekInt(cur, key, &res), SQLITE_OK);
  ASSERT_EQ(res, 0);
}

struct TreeShape {
  std::vector<int64_t> firstKeys;  // the first key under each child of the root
  int64_t internalNodes = 0;
  int64_t leaves = 0;
};

// The shape of a tree of height 3 whose keys are 0, 1, 2 and so on.
TreeShape shapeOf(TreeEnv& env, const ProllyHash& root) {
  TreeShape shape;
  ProllyCacheEntry* top = nullptr;
  EXPECT_EQ(prollyLoadNode(env.store(), env.cache(), &root, &top), SQLITE_OK);
  shape.internalNodes = 1 + top->node.count;
  for (int i = 0; i < top->node.count; ++i) {
    shape.firstKeys.push_back(i == 0 ? 0 : decodeIntKey(nodeKey(&top->node, i - 1)) + 1);
    ProllyHash child;
    childHashOf(&top->node, i, &child);
    ProllyCacheEntry* levelOne = nullptr;
    EXPECT_EQ(prollyLoadNode(env.store(), env.cache(), &child, &levelOne), SQLITE_OK);
    shape.leaves += levelOne->node.count;
    prollyCacheRelease(levelOne);
  }
  prollyCacheRelease(top);
  return shape;
}

class CursorReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    Model model;
    for (int i = 0; i < kEntries; ++i) model[intKey(i)] = std::string(size_t(90 + i % 20), 'r');
    root_ = env_.build(model, kKeyKindInt);
    env_.commit();  // chunks are read ahead from the file only
    ASSERT_EQ(env_.height(root_), 3);
    shape_ = shapeOf(env_, root_);
    ASSERT_GE(shape_.firstKeys.size(), 4u);
  }

  TreeEnv env_{StoreKind::kFile};
  ProllyHash root_{};
  TreeShape shape_;
};

TEST_F(CursorReadAhead, ReadsAheadOnlyBehindSequentialSteps) {
  // Each case starts at the first leaf under a child of the root, so no step below leaves that
  // level-1 node. Each read-ahead starts at a leaf not cached: the first takes 2 leaves, the next 4.
  const int64_t start = shape_.firstKeys[1], elsewhere = shape_.firstKeys[3];
  enum Move { kSeek, kSeekHere, kCross };  // kSeek to a key, kSeekHere to the current key, kCross n leaves
  struct Case {
    const char* name;
    std::vector<std::pair<Move, int64_t>> moves;
    int64_t gets;
    int64_t readAheadChunks;
  };
  const Case cases[] = {
      {"point lookup", {{kSeek, start + 5}}, 3, 0},
      {"range over two leaves", {{kSeek, start + 5}, {kCross, 1}}, 4, 0},
      {"steps into a third leaf", {{kSeek, start}, {kCross, 2}}, 4, 2},
      {"the window grows", {{kSeek, start}, {kCross, 6}}, 4, 2 + 4},
      {"a seek onto its own leaf keeps the window", {{kSeek, start}, {kCross, 2}, {kSeekHere, 0}, {kCross, 2}}, 4,
       2 + 4},
      {"a seek elsewhere starts again", {{kSeek, start}, {kCross, 2}, {kSeek, elsewhere}, {kCross, 1}}, 7, 2},
      {"and reads ahead behind two steps", {{kSeek, start}, {kCross, 2}, {kSeek, elsewhere}, {kCross, 2}}, 7, 2 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColdCursor cold(env_.store(), root_);
    const StoreCalls before = storeCalls();
    for (const auto& [move, argument] : c.moves) {
      if (move == kSeek) seekTo(&cold.cur, argument);
      if (move == kSeekHere) seekTo(&cold.cur, prollyCursorIntKey(&cold.cur));
      if (move == kCross) crossLeaves(&cold.cur, static_cast<int>(argument));
      ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(storeCalls().gets - before.gets, c.gets);
    EXPECT_EQ(storeCalls().readAheadChunks - before.readAheadChunks, c.readAheadChunks);
  }
}

TEST_F(CursorReadAhead, AFullScanReadsAllButItsFirstTwoLeavesAhead) {
  ColdCursor cold(env_.store(), root_);
  const StoreCalls before = storeCalls();
  int empty = 1;
  ASSERT_EQ(prollyCursorFirst(&cold.cur, &empty), SQLITE_OK);
  int64_t rows = 0;
  for (; cold.cur.state == kCursorOnEntry; ++rows) ASSERT_EQ(prollyCursorNext(&cold.cur), SQLITE_OK);
  EXPECT_EQ(rows, kEntries);
  // Each internal node is read alone, as are the first two leaves; every other leaf is read ahead once.
  EXPECT_EQ(storeCalls().gets - before.gets, shape_.internalNodes + 2);
  EXPECT_EQ(storeCalls().readAheadChunks - before.readAheadChunks, shape_.leaves - 2);
}

}  // namespace

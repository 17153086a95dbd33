// Tree cursors over generated multi-level trees: full traversals both ways, seeks on, between and
// outside the keys, the depth limit, sparse leaves, and subtree counts.
#include "prolly/cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "node_bytes.h"
#include "prolly/byte_order.h"
#include "prolly/node_io.h"
#include "sqlite3.h"
#include "tree_env.h"

using namespace prolly;
using namespace prolly_test;

namespace {

// The key is returned as the raw bytes in the leaf, so an integer key has to be compared in its
// encoded form, as intKey() gives it. The cursor must be on an entry: the index is used without a
// check.
std::string currentKey(const ProllyCursor& cur) {
  const ProllyNode* leaf = cursorLeaf(&cur);
  int i = cur.levels[cur.depth].index;
  return std::string(reinterpret_cast<const char*>(nodeKey(leaf, i)), size_t(nodeKeyLength(leaf, i)));
}

// Closing in the destructor gives the cursor's references back even when a failed ASSERT leaves
// the test early. The traversal test also closes by hand, so a second close of the same cursor has
// to be harmless.
struct CursorFixture {
  CursorFixture(TreeEnv& env, const ProllyHash& root, uint8_t keyFlags, uint8_t sparse = 0) {
    prollyCursorInit(&cur, env.store(), env.cache(), &root, keyFlags, sparse);
  }
  ~CursorFixture() { prollyCursorClose(&cur); }
  ProllyCursor cur;
};

// Starting at 1000000 keeps every number seven digits long for the sizes used here, so byte order
// and numeric order agree. Neighbours are 3 apart, which leaves absent keys between them for
// seeks, and value lengths cycle through 20 to 59.
Model blobModel(int n) {
  Model m;
  for (int i = 0; i < n; ++i)
    m["key" + std::to_string(1000000 + i * 3)] = std::string(size_t(20 + i % 40), 'v');
  return m;
}

TEST(Cursor, EmptyTree) {
  TreeEnv env;
  ProllyHash zero{};
  CursorFixture f(env, zero, kKeyKindInt);
  int empty = 0, res = 0;
  ASSERT_EQ(prollyCursorFirst(&f.cur, &empty), SQLITE_OK);
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(f.cur.state, kCursorAtEnd);
  ASSERT_EQ(prollyCursorLast(&f.cur, &empty), SQLITE_OK);
  EXPECT_EQ(empty, 1);
  ASSERT_EQ(prollyCursorSeekInt(&f.cur, 5, &res), SQLITE_OK);
  EXPECT_EQ(res, -1);
  // A seek in an empty tree gives the same res of -1 as a seek past the last key, but there is no
  // entry to read. Only the state tells the two apart.
  EXPECT_EQ(f.cur.state, kCursorUnpositioned);
}

TEST(Cursor, SingleLeafRunsOffAndBackOn) {
  TreeEnv env;
  ProllyHash root = env.build({{intKey(1), "a", 0}, {intKey(2), "b", 0}}, kKeyKindInt);
  CursorFixture f(env, root, kKeyKindInt);
  int empty = 1;
  ASSERT_EQ(prollyCursorLast(&f.cur, &empty), SQLITE_OK);
  EXPECT_EQ(prollyCursorIntKey(&f.cur), 2);
  ASSERT_EQ(prollyCursorNext(&f.cur), SQLITE_OK);
  EXPECT_EQ(f.cur.state, kCursorAtEnd);
  // Running off the end is not final: one step back returns to the last entry, key 2, and does not
  // skip to key 1.
  ASSERT_EQ(prollyCursorPrev(&f.cur), SQLITE_OK);
  EXPECT_EQ(f.cur.state, kCursorOnEntry);
  EXPECT_EQ(prollyCursorIntKey(&f.cur), 2);
  ASSERT_EQ(prollyCursorPrev(&f.cur), SQLITE_OK);
  // The first Prev goes from key 2 to key 1 and this one leaves the front. The state is the same
  // kCursorAtEnd as after the last entry, so it does not say on which side the cursor left.
  ASSERT_EQ(prollyCursorPrev(&f.cur), SQLITE_OK);
  EXPECT_EQ(f.cur.state, kCursorAtEnd);
}

TEST(Cursor, TraversesMultiLevelTreesBothWays) {
  for (uint8_t keyFlags : {kKeyKindInt, kKeyKindBlob}) {
    TreeEnv env;
    Model model;
    // The integer keys run from -60000 to 59997, so the walk crosses from negative to positive.
    // The mask keeps i & 15 within 0 to 15 for negative i too, giving values of 10 to 25 bytes.
    if (keyFlags == kKeyKindInt)
      for (int i = -20000; i < 20000; ++i) model[intKey(i * 3)] = std::string(size_t(10 + (i & 15)), 'x');
    else
      model = blobModel(30000);
    ProllyHash root = env.build(model, keyFlags);
    // With three levels, some steps between leaves must also move to another internal node, which
    // a two-level tree would never require.
    ASSERT_GE(env.height(root), 3);
    CursorFixture f(env, root, keyFlags);
    int empty = 1;
    ASSERT_EQ(prollyCursorFirst(&f.cur, &empty), SQLITE_OK);
    for (auto it = model.begin(); it != model.end(); ++it) {
      ASSERT_EQ(f.cur.state, kCursorOnEntry);
      ASSERT_EQ(currentKey(f.cur), it->first);
      const uint8_t* value;
      int32_t length;
      prollyCursorValue(&f.cur, &value, &length);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(value), size_t(length)), it->second);
      ASSERT_EQ(prollyCursorNext(&f.cur), SQLITE_OK);
    }
    EXPECT_EQ(f.cur.state, kCursorAtEnd);
    ASSERT_EQ(prollyCursorLast(&f.cur, &empty), SQLITE_OK);
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
      ASSERT_EQ(currentKey(f.cur), it->first);
      ASSERT_EQ(prollyCursorPrev(&f.cur), SQLITE_OK);
    }
    EXPECT_EQ(f.cur.state, kCursorAtEnd);
    // A cursor holds exactly one reference per level of its path.
    prollyCursorClose(&f.cur);
    // The list runs between the head and tail sentinels. A reference kept at any leaf change of
    // the two walks would still be counted here.
    for (ProllyCacheEntry* e = env.cache()->head.next; e != &env.cache()->tail; e = e->next)
      ASSERT_EQ(e->refCount, 0u);
  }
}

TEST(Cursor, SeeksOnBetweenAndOutsideTheKeys) {
  TreeEnv env;
  Model model;
  for (int i = 0; i < 20000; ++i) model[intKey(i * 10)] = "value";
  ProllyHash root = env.build(model, kKeyKindInt);
  CursorFixture f(env, root, kKeyKindInt);
  // res is 0 for an exact hit, 1 when the cursor stands on the next greater key and -1 when every
  // key is smaller and it stands on the last one. For example, 15 lands on 20 with 1, and 199991
  // lands on 199990 with -1.
  struct {
    int64_t key;
    int res;
    int64_t landsOn;
  } cases[] = {{0, 0, 0},         {-5, 1, 0},          {INT64_MIN, 1, 0},    {15, 1, 20},
               {99990, 0, 99990}, {199990, 0, 199990}, {199991, -1, 199990}, {INT64_MAX, -1, 199990}};
  for (auto& c : cases) {
    // No case expects 9, so a seek that forgets to set res fails.
    int res = 9;
    ASSERT_EQ(prollyCursorSeekInt(&f.cur, c.key, &res), SQLITE_OK);
    EXPECT_EQ(res, c.res) << c.key;
    EXPECT_EQ(prollyCursorIntKey(&f.cur), c.landsOn) << c.key;
  }
  // A key between two leaves lands on the first entry of the second leaf.
  int empty = 0;
  ASSERT_EQ(prollyCursorFirst(&f.cur, &empty), SQLITE_OK);
  const ProllyCacheEntry* firstLeaf = f.cur.levels[f.cur.depth].entry;
  int64_t lastOfFirst = 0;
  // The key is saved before each step, so when the entry pointer changes, lastOfFirst holds the
  // last key of the first leaf and the cursor is already on the first entry of the second.
  while (f.cur.levels[f.cur.depth].entry == firstLeaf) {
    lastOfFirst = prollyCursorIntKey(&f.cur);
    ASSERT_EQ(prollyCursorNext(&f.cur), SQLITE_OK);
  }
  int64_t firstOfSecond = prollyCursorIntKey(&f.cur);
  int res = 0;
  // Keys are 10 apart, so this probe is absent and greater than everything in the first leaf. The
  // seek must move on to the second leaf instead of stopping past the end of the first.
  ASSERT_EQ(prollyCursorSeekInt(&f.cur, lastOfFirst + 1, &res), SQLITE_OK);
  EXPECT_EQ(res, 1);
  EXPECT_EQ(prollyCursorIntKey(&f.cur), firstOfSecond);
  EXPECT_EQ(f.cur.levels[f.cur.depth].index, 0);
}

TEST(Cursor, BlobSeeks) {
  TreeEnv env;
  Model model = blobModel(10000);
  ProllyHash root = env.build(model, kKeyKindBlob);
  CursorFixture f(env, root, kKeyKindBlob);
  // The probes cover an exact hit, a gap (key1000004 lands on key1000006), a key before all
  // others, a bare prefix, which sorts before every key it begins, a key past the end, and a hit
  // at i = 5000.
  for (const std::string probe : {"key1000003", "key1000004", "a", "key10", "zzz", "key1015000"}) {
    int res = 9;
    ASSERT_EQ(prollyCursorSeekBlob(&f.cur, dataOf(probe), int32_t(probe.size()), &res), SQLITE_OK);
    auto it = model.lower_bound(probe);
    if (it == model.end()) {
      EXPECT_EQ(res, -1) << probe;
      EXPECT_EQ(currentKey(f.cur), model.rbegin()->first);
    } else {
      EXPECT_EQ(res, it->first == probe ? 0 : 1) << probe;
      EXPECT_EQ(currentKey(f.cur), it->first) << probe;
    }
  }
}

// A chain of single-entry internal nodes above one leaf, the root at `rootLevel`.
ProllyHash chain(TreeEnv& env, int rootLevel) {
  Bytes key = intKeyBytes(7);
  Bytes leaf = rawNode(0, kKeyKindInt, {key}, {bytesOf("deep")});
  ProllyHash hash;
  // EXPECT is used because the fatal ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(chunkStorePut(env.store(), leaf.data(), int32_t(leaf.size()), &hash), SQLITE_OK);
  // Each pass stores a node whose only child is the hash from the pass before, then overwrites
  // hash with its own. The last value is therefore the root, and a rootLevel of 0 would return the
  // leaf itself.
  for (int level = 1; level <= rootLevel; ++level) {
    Bytes node = rawNode(uint8_t(level), kKeyKindInt | kFlagSubtreeCounts, {key},
                         {Bytes(hash.bytes, hash.bytes + 20)}, {1});
    EXPECT_EQ(chunkStorePut(env.store(), node.data(), int32_t(node.size()), &hash), SQLITE_OK);
  }
  return hash;
}

TEST(Cursor, TwentyLevelsAreReadableATwentyFirstIsCorrupt) {
  TreeEnv env;
  ProllyHash deepest = chain(env, 19);
  CursorFixture ok(env, deepest, kKeyKindInt);
  int empty = 1, res = 0;
  ASSERT_EQ(prollyCursorFirst(&ok.cur, &empty), SQLITE_OK);
  // Depth counts from 0 at the root, so a root at level 19 puts the leaf in the twentieth slot,
  // index 19.
  EXPECT_EQ(ok.cur.depth, 19);
  EXPECT_EQ(prollyCursorIntKey(&ok.cur), 7);
  ProllyHash tooDeep = chain(env, 20);
  CursorFixture bad(env, tooDeep, kKeyKindInt);
  EXPECT_EQ(prollyCursorFirst(&bad.cur, &empty), SQLITE_CORRUPT);
  EXPECT_EQ(prollyCursorSeekInt(&bad.cur, 7, &res), SQLITE_CORRUPT);
}

TEST(Cursor, EmptyChildAndMissingChunk) {
  TreeEnv env;
  Bytes emptyLeaf = {'V', 'K', 'N', 'P', 0, 0, 0, kKeyKindInt};
  ProllyHash leaf, root;
  ASSERT_EQ(chunkStorePut(env.store(), emptyLeaf.data(), 8, &leaf), SQLITE_OK);
  Bytes node = rawNode(1, kKeyKindInt, {intKeyBytes(1)}, {Bytes(leaf.bytes, leaf.bytes + 20)});
  ASSERT_EQ(chunkStorePut(env.store(), node.data(), int32_t(node.size()), &root), SQLITE_OK);
  CursorFixture f(env, root, kKeyKindInt);
  int empty = 0;
  EXPECT_EQ(prollyCursorFirst(&f.cur, &empty), SQLITE_CORRUPT);
  // An empty tree is valid, but an empty leaf below a parent is corrupt. After the error the
  // cursor must not look as if it stood on an entry.
  EXPECT_EQ(f.cur.state, kCursorUnpositioned);
  // The same root with its only child missing from the store: damage, like a broken node.
  CursorFixture missing(env, env.replaceNode(root, leaf, absentHash(leaf)), kKeyKindInt);
  EXPECT_EQ(prollyCursorLast(&missing.cur, &empty), SQLITE_CORRUPT);
  EXPECT_EQ(missing.cur.state, kCursorUnpositioned);
}

TEST(Cursor, SparseLeafValueEndsAtTheStoredBytes) {
  TreeEnv env(StoreKind::kFile);
  ProllyHash root = env.build({{intKey(1), "abc", 0}, {intKey(2), "", 50}}, kKeyKindInt);
  CursorFixture f(env, root, kKeyKindInt, 1);
  int empty = 1;
  ASSERT_EQ(prollyCursorLast(&f.cur, &empty), SQLITE_OK);
  const ProllyCacheEntry* entry = f.cur.levels[0].entry;
  // A leaf read in sparse mode belongs to the cursor alone: it is marked transient and the shared
  // cache does not count it.
  EXPECT_EQ(entry->transient, 1);
  EXPECT_EQ(env.cache()->count, 0);
  const uint8_t* value;
  int32_t length;
  prollyCursorValue(&f.cur, &value, &length);
  EXPECT_EQ(length, 50);
  // Key 2 has no stored bytes, only a tail of 50 zeros, so its value begins exactly where the
  // loaded bytes end. The length includes the tail, so a reader must not fetch 50 bytes through
  // this pointer.
  EXPECT_EQ(value, entry->data + entry->storedLength);
  ASSERT_EQ(prollyCursorPrev(&f.cur), SQLITE_OK);
  prollyCursorValue(&f.cur, &value, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), size_t(length)), "abc");
}

TEST(Cursor, SubtreeCountsUseStoredCountsAndDescendWithout) {
  TreeEnv env;
  Model model;
  for (int i = 0; i < 30000; ++i) model[intKey(i)] = "v";
  ProllyHash root = env.build(model, kKeyKindInt);
  // Building may leave nodes in the cache, which would hide loads from the store's get counter. A
  // fresh cache makes the count below meaningful.
  prollyCacheFree(env.cache());
  ASSERT_EQ(prollyCacheInit(env.cache(), kCacheCapacity, kCacheBuckets), SQLITE_OK);
  int64_t gets = env.counts().gets;
  uint64_t count = 0;
  ASSERT_EQ(prollySubtreeCount(env.store(), env.cache(), &root, &count), SQLITE_OK);
  EXPECT_EQ(count, 30000u);
  // The single get is the root itself: its stored counts are summed without visiting a child.
  EXPECT_EQ(env.counts().gets - gets, 1) << "children were loaded";

  ProllyHash a = env.build({{intKey(1), "x", 0}, {intKey(2), "y", 0}}, kKeyKindInt);
  ProllyHash b = env.build({{intKey(3), "z", 0}}, kKeyKindInt);
  // This parent is written without kFlagSubtreeCounts, so the total has to come from the children:
  // 2 entries in a plus 1 in b.
  Bytes node = rawNode(1, kKeyKindInt, {intKeyBytes(2), intKeyBytes(3)},
                       {Bytes(a.bytes, a.bytes + 20), Bytes(b.bytes, b.bytes + 20)});
  ProllyHash noCounts;
  ASSERT_EQ(chunkStorePut(env.store(), node.data(), int32_t(node.size()), &noCounts), SQLITE_OK);
  ASSERT_EQ(prollySubtreeCount(env.store(), env.cache(), &noCounts, &count), SQLITE_OK);
  EXPECT_EQ(count, 3u);
}

}  // namespace

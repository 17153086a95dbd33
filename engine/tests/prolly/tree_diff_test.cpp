// The two-tree diff against the diff of the entry maps, over generated trees of every height, and
// the cases where the tree shape, the value encoding or a damaged store decides the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "merge_test_values.h"
#include "prolly/byte_order.h"
#include "prolly/cursor.h"
#include "prolly/node.h"
#include "prolly/tree_diff.h"
#include "prolly/value_equality.h"
#include "sort_key_test_support.h"
#include "sqlite3.h"
#include "store_calls.h"
#include "tree_env.h"

using namespace prolly;
using namespace prolly_test;
using merge_test::intRecord;
using merge_test::realRecord;

namespace {

struct Change {
  int kind;
  std::string key, oldValue, newValue;
  bool operator==(const Change& o) const {
    return kind == o.kind && key == o.key && oldValue == o.oldValue && newValue == o.newValue;
  }
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << "{kind " << c.kind << ", key " << c.key.size() << "B, old " << c.oldValue.size() << "B, new "
            << c.newValue.size() << "B}";
}

std::string bytes(const uint8_t* p, int32_t n) { return p ? std::string(reinterpret_cast<const char*>(p), size_t(n)) : ""; }

// Every change of the diff; the step result that ended it in *end.
std::vector<Change> runDiff(TreeEnv& env, ProllyCache* cache, const ProllyHash& from, const ProllyHash& to,
                            uint8_t fromFlags, uint8_t toFlags, int* end) {
  ProllyDiffIter iter;
  std::vector<Change> out;
  *end = prollyDiffIterOpen(&iter, env.store(), cache, &from, &to, fromFlags, toFlags);
  if (*end == SQLITE_OK) {
    ProllyDiffChange* c = nullptr;
    while ((*end = prollyDiffIterStep(&iter, &c)) == SQLITE_ROW) {
      if (c->isIntKey) {
        EXPECT_EQ(c->intKey, decodeIntKey(c->pKey));
      }
      out.push_back({c->kind, bytes(c->pKey, c->nKey), bytes(c->pOld, c->nOld), bytes(c->pNew, c->nNew)});
    }
  }
  prollyDiffIterClose(&iter);
  return out;
}

std::vector<Change> diffOf(TreeEnv& env, const ProllyHash& from, const ProllyHash& to, uint8_t flags) {
  int end = 0;
  auto changes = runDiff(env, env.cache(), from, to, flags, flags, &end);
  EXPECT_EQ(end, SQLITE_DONE);
  return changes;
}

// The oracle: the diff of two ordered maps, values compared as bytes (the generated values are all
// in their narrowest encoding, so bytes and fields agree).
std::vector<Change> mapDiff(const Model& from, const Model& to) {
  std::vector<Change> out;
  auto f = from.begin();
  auto t = to.begin();
  while (f != from.end() || t != to.end()) {
    if (t == to.end() || (f != from.end() && f->first < t->first)) {
      out.push_back({kDiffDeleted, f->first, f->second, ""});
      ++f;
    } else if (f == from.end() || t->first < f->first) {
      out.push_back({kDiffAdded, t->first, "", t->second});
      ++t;
    } else {
      if (f->second != t->second) out.push_back({kDiffModified, t->first, f->second, t->second});
      ++f;
      ++t;
    }
  }
  return out;
}

std::string randomKey(std::mt19937_64& rng, uint8_t flags) {
  if (flags & kKeyKindInt) return intKey(int64_t(rng() % 2000000) - 1000000);
  std::string k(1 + rng() % 20, '\0');
  for (char& ch : k) ch = char('a' + rng() % 6);  // a small alphabet makes shared prefixes
  return k;
}

Model randomModel(std::mt19937_64& rng, size_t size, uint8_t flags) {
  Model m;
  while (m.size() < size) m[randomKey(rng, flags)] = intRecord(int64_t(rng() % 100000));
  return m;
}

// Deletes, inserts and value changes at random keys; clustered edits all fall in one key range.
Model edited(std::mt19937_64& rng, Model m, int edits, uint8_t flags, bool clustered) {
  auto pick = [&]() {
    auto it = m.begin();
    if (clustered) std::advance(it, std::min<size_t>(m.size() / 2 + rng() % 8, m.size() - 1));
    else std::advance(it, rng() % m.size());
    return it;
  };
  for (int e = 0; e < edits; ++e) {
    const int op = int(rng() % 3);
    if (op == 0 || m.empty()) m[randomKey(rng, flags)] = intRecord(int64_t(rng() % 100000));
    else if (op == 1) m.erase(pick());
    else pick()->second = intRecord(int64_t(rng() % 100000));
  }
  return m;
}

TEST(TreeDiff, EqualsTheDiffOfTheEntryMaps) {
  std::mt19937_64 rng(8121);
  int deepest = 0;
  for (uint8_t flags : {kKeyKindInt, kKeyKindBlob}) {
    for (size_t size : {size_t(0), size_t(1), size_t(60), size_t(900), size_t(6000), size_t(25000)}) {
      for (int round = 0; round < 6; ++round) {
        TreeEnv env;
        Model from = randomModel(rng, size, flags);
        Model to = round == 5 ? randomModel(rng, size / 2, flags)
                              : edited(rng, from, 1 + int(rng() % (round * 40 + 2)), flags, round % 2 == 1);
        ProllyHash a = env.build(from, flags), b = env.build(to, flags);
        deepest = std::max(deepest, env.height(a));
        SCOPED_TRACE("flags " + std::to_string(flags) + " size " + std::to_string(size) + " round " +
                     std::to_string(round));
        EXPECT_EQ(diffOf(env, a, b, flags), mapDiff(from, to));
        EXPECT_EQ(diffOf(env, b, a, flags), mapDiff(to, from));
      }
    }
  }
  EXPECT_GE(deepest, 3);
}

// The entry-by-entry rule the walk must give: a key in both trees with other bytes is a change only
// when the records differ (prolly/value_equality.h).
std::vector<Change> ruleDiff(const Model& from, const Model& to, uint8_t flags) {
  std::vector<Change> out;
  for (const Change& c : mapDiff(from, to)) {
    int equal = 0;
    if (c.kind == kDiffModified) {
      const auto* key = reinterpret_cast<const uint8_t*>(c.key.data());
      EXPECT_EQ(prollyValuesEqual(key, int32_t(c.key.size()), flags, reinterpret_cast<const uint8_t*>(c.oldValue.data()),
                                  int32_t(c.oldValue.size()), reinterpret_cast<const uint8_t*>(c.newValue.data()),
                                  int32_t(c.newValue.size()), &equal),
                SQLITE_OK);
    }
    if (!equal) out.push_back(c);
  }
  return out;
}

// The unchanged entries of a changed leaf pair are passed over inside the leaves; values stored in
// another width, scattered among real changes, inserts and deletes, must still count as unchanged
// there and in the spans the walk merges after moved boundaries.
TEST(TreeDiff, PassesOverEqualEntriesByTheValueRule) {
  std::mt19937_64 rng(3307);
  size_t reencoded = 0;
  for (uint8_t flags : {kKeyKindInt, kKeyKindBlob}) {
    for (int round = 0; round < 8; ++round) {
      TreeEnv env;
      Model from = randomModel(rng, 4000 + rng() % 4000, flags);
      Model to = edited(rng, from, int(rng() % 30), flags, round % 2 == 1);
      for (auto& [key, value] : to) {
        if (rng() % 50 != 0 || value.size() < 3 || value[1] > 4) continue;
        uint64_t v = 0;  // the record's one integer, written again eight bytes wide
        for (size_t i = 2; i < value.size(); ++i) v = (v << 8) | uint8_t(value[i]);
        const int bits = 8 * (int(value.size()) - 2);
        if ((v >> (bits - 1)) & 1) v |= ~uint64_t(0) << bits;
        value = intRecord(int64_t(v), 8);
      }
      SCOPED_TRACE("flags " + std::to_string(flags) + " round " + std::to_string(round));
      ProllyHash a = env.build(from, flags), b = env.build(to, flags);
      const std::vector<Change> expected = ruleDiff(from, to, flags);
      EXPECT_EQ(diffOf(env, a, b, flags), expected);
      EXPECT_EQ(diffOf(env, b, a, flags), ruleDiff(to, from, flags));
      reencoded += mapDiff(from, to).size() - expected.size();
    }
  }
  EXPECT_GT(reencoded, 0u);
}

TEST(TreeDiff, EmptyAndEqualTrees) {
  TreeEnv env;
  Model m;
  for (int i = 0; i < 3000; ++i) m[intKey(i)] = intRecord(i);
  ProllyHash tree = env.build(m, kKeyKindInt), empty{};
  EXPECT_TRUE(diffOf(env, tree, tree, kKeyKindInt).empty());
  EXPECT_TRUE(diffOf(env, empty, empty, kKeyKindInt).empty());
  EXPECT_EQ(diffOf(env, empty, tree, kKeyKindInt), mapDiff({}, m));
  EXPECT_EQ(diffOf(env, tree, empty, kKeyKindInt), mapDiff(m, {}));
}

TEST(TreeDiff, IntegerKeysAgainstBlobKeysDeleteAllThenAddAll) {
  TreeEnv env;
  Model ints, blobs;
  for (int i = 0; i < 500; ++i) ints[intKey(i)] = intRecord(i);
  for (int i = 0; i < 400; ++i) blobs["k" + std::to_string(i)] = intRecord(i);
  int end = 0;
  auto changes =
      runDiff(env, env.cache(), env.build(ints, kKeyKindInt), env.build(blobs, kKeyKindBlob), kKeyKindInt, kKeyKindBlob, &end);
  EXPECT_EQ(end, SQLITE_DONE);
  ASSERT_EQ(changes.size(), ints.size() + blobs.size());
  std::vector<Change> expected = mapDiff(ints, {});
  for (const Change& c : mapDiff({}, blobs)) expected.push_back(c);
  EXPECT_EQ(changes, expected);
}

// Values compare as records: an integer in a wider encoding is the same value, a REAL is not.
TEST(TreeDiff, ValuesCompareFieldByField) {
  TreeEnv env;
  Model from;
  for (int i = 0; i < 2000; ++i) from[intKey(i)] = intRecord(5);
  Model reencoded = from, toReal = from;
  reencoded[intKey(700)] = intRecord(5, 2);
  reencoded[intKey(701)] = intRecord(5, 8);
  toReal[intKey(700)] = realRecord(5.0);
  ProllyHash base = env.build(from, kKeyKindInt);
  EXPECT_TRUE(diffOf(env, base, env.build(reencoded, kKeyKindInt), kKeyKindInt).empty());
  std::vector<Change> expected{{kDiffModified, intKey(700), intRecord(5), realRecord(5.0)}};
  EXPECT_EQ(diffOf(env, base, env.build(toReal, kKeyKindInt), kKeyKindInt), expected);
}

TEST(TreeDiff, ValuesThatAreNotRecordsFailTheStep) {
  struct Case {
    const char* name;
    std::string from, to;
    int expected;
  };
  const Case cases[] = {
      {"identical bytes that do not parse", std::string("\x05\x01", 2), std::string("\x05\x01", 2), SQLITE_CORRUPT},
      // The header reads, but a byte follows the last field.
      {"identical bytes with a byte after the fields", std::string("\x02\x01\x07\x08", 4),
       std::string("\x02\x01\x07\x08", 4), SQLITE_CORRUPT},
      {"different bytes that do not parse", std::string("\x09", 1), std::string("\x02\x01\x07", 3), SQLITE_CORRUPT},
      {"empty against a record in a table", "", intRecord(3), SQLITE_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeEnv env;
    // Key 3 differs, so the leaves differ and key 2 is compared before it.
    std::vector<Entry> a{{intKey(2), c.from}, {intKey(3), intRecord(1)}}, b{{intKey(2), c.to}, {intKey(3), intRecord(2)}};
    ProllyDiffIter iter;
    ProllyHash from = env.build(a, kKeyKindInt), to = env.build(b, kKeyKindInt);
    ASSERT_EQ(prollyDiffIterOpen(&iter, env.store(), env.cache(), &from, &to, kKeyKindInt, kKeyKindInt), SQLITE_OK);
    ProllyDiffChange* change = nullptr;
    EXPECT_EQ(prollyDiffIterStep(&iter, &change), c.expected);
    EXPECT_EQ(change, nullptr);
    EXPECT_EQ(prollyDiffIterStep(&iter, &change), c.expected);  // the error sticks
    prollyDiffIterClose(&iter);
  }
}

TEST(TreeDiff, MissingChunkFailsEveryLaterStep) {
  TreeEnv env;
  Model m;
  for (int i = 0; i < 20000; ++i) m[intKey(i)] = intRecord(i % 100);
  ProllyHash from = env.build(m, kKeyKindInt);
  m[intKey(15000)] = intRecord(7777);
  ProllyHash to = env.build(m, kKeyKindInt);
  ProllyCache cold;
  ASSERT_EQ(prollyCacheInit(&cold, 64, 64), SQLITE_OK);
  // The leaf that holds the changed key in the to tree is missing from the store.
  ProllyCursor cur;
  prollyCursorInit(&cur, env.store(), env.cache(), &to, kKeyKindInt, 0);
  int res = 0;
  ASSERT_EQ(prollyCursorSeekInt(&cur, 15000, &res), SQLITE_OK);
  ProllyHash leaf = cur.levels[cur.depth].entry->hash;
  prollyCursorClose(&cur);
  to = env.replaceNode(to, leaf, absentHash(leaf));

  ProllyDiffIter iter;
  ASSERT_EQ(prollyDiffIterOpen(&iter, env.store(), &cold, &from, &to, kKeyKindInt, kKeyKindInt), SQLITE_OK);
  ProllyDiffChange* change = nullptr;
  EXPECT_EQ(prollyDiffIterStep(&iter, &change), SQLITE_CORRUPT);
  EXPECT_EQ(prollyDiffIterStep(&iter, &change), SQLITE_CORRUPT);
  prollyDiffIterClose(&iter);
  EXPECT_EQ(prollyDiffIterStep(&iter, &change), SQLITE_DONE);
  prollyCacheFree(&cold);
}

// Node reads of a diff over a 100,000-entry tree with a cold cache.
int64_t diffLoads(TreeEnv& env, const ProllyHash& from, const ProllyHash& to, size_t expectedChanges) {
  ProllyCache cold;
  EXPECT_EQ(prollyCacheInit(&cold, 1024, 1024), SQLITE_OK);
  const int64_t before = env.counts().gets;
  int end = 0;
  auto changes = runDiff(env, &cold, from, to, kKeyKindInt, kKeyKindInt, &end);
  const int64_t loads = env.counts().gets - before;
  prollyCacheFree(&cold);
  EXPECT_EQ(end, SQLITE_DONE);
  EXPECT_EQ(changes.size(), expectedChanges);
  return loads;
}

// A change that leaves the node boundaries in place reads only the nodes on the paths to it.
TEST(TreeDiff, ReadsOnlyThePathsToTheChanges) {
  TreeEnv env;
  Model m;
  for (int i = 0; i < 100000; ++i) m[intKey(2 * i)] = intRecord(i % 100);
  ProllyHash from = env.build(m, kKeyKindInt);
  const int height = env.height(from);
  ASSERT_GE(height, 3);
  m[intKey(2 * 31337)] = intRecord(31337 % 100 == 99 ? 98 : 99);  // same width: same boundaries
  m[intKey(2 * 77777)] = intRecord(1);
  // Two trees, two paths each, sharing the root pair.
  EXPECT_LE(diffLoads(env, from, env.build(m, kKeyKindInt), 2), 2 * (2 * height - 1));
}

// Inserts and deletes move node boundaries; the walk pairs the children up again right after them,
// so each change costs a few nodes, however large the tree.
TEST(TreeDiff, RealignsAfterMovedBoundaries) {
  TreeEnv env;
  Model m;
  for (int i = 0; i < 100000; ++i) m[intKey(2 * i)] = intRecord(i % 100);
  ProllyHash from = env.build(m, kKeyKindInt);
  const int height = env.height(from);
  for (int c = 0; c < 20; ++c) {
    const int64_t k = 2 * (int64_t(c) * 4999 + 17);
    if (c % 2) m.erase(intKey(k));
    else m[intKey(k + 1)] = intRecord(k, 8);
  }
  // Changes times depth, on both trees.
  EXPECT_LE(diffLoads(env, from, env.build(m, kKeyKindInt), 20), 20 * 2 * height);
}

// The diff of two trees of a file store through a cache of its own, cold at the start: there the walk
// reads the children it is about to visit together and checks them as one batch. With the store
// calls it made.
struct ColdDiff {
  std::vector<Change> changes;
  int end = 0;
  int64_t gets = 0;
  int64_t readAheadChunks = 0;
};

ColdDiff coldDiff(TreeEnv& env, const ProllyHash& from, const ProllyHash& to, uint8_t flags) {
  ProllyCache cold;
  EXPECT_EQ(prollyCacheInit(&cold, kCacheCapacity, kCacheBuckets), SQLITE_OK);
  const StoreCalls before = storeCalls();
  ColdDiff diff;
  diff.changes = runDiff(env, &cold, from, to, flags, flags, &diff.end);
  diff.gets = storeCalls().gets - before.gets;
  diff.readAheadChunks = storeCalls().readAheadChunks - before.readAheadChunks;
  prollyCacheFree(&cold);
  return diff;
}

// 100,000 entries under three levels, committed to a file store (chunks are read ahead from the file
// only), and the same with a value of the same width changed at each of `changed` scattered keys:
// the node boundaries stay where they were.
struct ScatteredChanges {
  explicit ScatteredChanges(int changed) {
    for (int i = 0; i < 100000; ++i) before[intKey(2 * i)] = intRecord(i % 100);
    after = before;
    for (int c = 0; c < changed; ++c) {
      const int64_t i = keyOf(c) / 2;
      after[intKey(keyOf(c))] = intRecord(i % 100 == 99 ? 98 : 99);
    }
    from = env.build(before, kKeyKindInt);
    to = env.build(after, kKeyKindInt);
    env.commit();
  }
  static int64_t keyOf(int change) { return 2 * ((int64_t(change) * 7919 + 13) % 100000); }
  // The hash of the node at `level` above the entry of the key in the tree.
  ProllyHash nodeAbove(const ProllyHash& root, int64_t key, int level) {
    ProllyCursor cur;
    prollyCursorInit(&cur, env.store(), env.cache(), &root, kKeyKindInt, 0);
    int res = 0;
    EXPECT_EQ(prollyCursorSeekInt(&cur, key, &res), SQLITE_OK);
    const ProllyHash node = cur.levels[cur.depth - level].entry->hash;
    prollyCursorClose(&cur);
    return node;
  }

  TreeEnv env{StoreKind::kFile};
  Model before, after;
  ProllyHash from{}, to{};
};

// Past the two roots, every node the walk visits was read in a batch: the level-1 nodes of changed
// pairs together, and the changed leaves of many such pairs together.
TEST(TreeDiff, ReadsTheChangedNodesOfAFileStoreInBatches) {
  ScatteredChanges trees(60);
  ASSERT_EQ(trees.env.height(trees.from), 3);
  const ColdDiff diff = coldDiff(trees.env, trees.from, trees.to, kKeyKindInt);
  EXPECT_EQ(diff.end, SQLITE_DONE);
  EXPECT_EQ(diff.changes, mapDiff(trees.before, trees.after));
  EXPECT_EQ(diff.gets, 2);
  EXPECT_GT(diff.readAheadChunks, 60);
}

// Reading ahead changes nothing of the diff, whatever the edits did to the node boundaries.
TEST(TreeDiff, ReadingAheadFromAFileStoreKeepsTheDiff) {
  std::mt19937_64 rng(5150);
  for (uint8_t flags : {kKeyKindInt, kKeyKindBlob}) {
    for (int round = 0; round < 6; ++round) {
      TreeEnv env(StoreKind::kFile);
      Model from = randomModel(rng, 20000, flags);
      Model to = edited(rng, from, 1 + int(rng() % (round * 60 + 2)), flags, round % 2 == 1);
      ProllyHash a = env.build(from, flags), b = env.build(to, flags);
      env.commit();
      SCOPED_TRACE("flags " + std::to_string(flags) + " round " + std::to_string(round));
      const ColdDiff forward = coldDiff(env, a, b, flags);
      EXPECT_EQ(forward.end, SQLITE_DONE);
      EXPECT_EQ(forward.changes, mapDiff(from, to));
      const ColdDiff backward = coldDiff(env, b, a, flags);
      EXPECT_EQ(backward.end, SQLITE_DONE);
      EXPECT_EQ(backward.changes, mapDiff(to, from));
    }
  }
}

// A node damaged in the file is left out of the batch that read it, so that its own load reports it:
// the diff fails instead of handing out what the damaged bytes say.
TEST(TreeDiff, ANodeDamagedInTheFileFailsTheDiff) {
  struct Case {
    const char* name;
    bool fromTree;
    int level;
  };
  const Case cases[] = {
      {"a changed leaf of the from tree", true, 0},
      {"a changed leaf of the to tree", false, 0},
      {"a level-1 node of the from tree", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScatteredChanges trees(3);
    trees.env.damageOnDisk(trees.nodeAbove(c.fromTree ? trees.from : trees.to, ScatteredChanges::keyOf(1), c.level));
    const ColdDiff diff = coldDiff(trees.env, trees.from, trees.to, kKeyKindInt);
    EXPECT_EQ(diff.end, SQLITE_CORRUPT);
  }
}

// An index entry stores no value while its key gives the record back, and the record when it does
// not. A change between the two is a change of the entry when the records differ (5 becoming 5.0),
// and none when the stored record is the one the key gives back; neither is corruption.
TEST(TreeDiff, EmptyAgainstStoredIndexRecordComparesTheRecordOfTheKey) {
  using namespace sortkeytest;
  SqlFixture sql;
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "DESC" : "ASC");
    KeyInfo* keyInfo = sql.keyInfo({{descending, nullptr}, {false, nullptr}});
    const Bytes asInteger = sql.record({TestValue::integerOf(5), TestValue::integerOf(42)});
    const Bytes asReal = sql.record({TestValue::realOf(5.0), TestValue::integerOf(42)});
    const Bytes keyBytes = sortKeyOf(asInteger, keyInfo);
    ASSERT_EQ(keyBytes, sortKeyOf(asReal, keyInfo));
    const std::string key(keyBytes.begin(), keyBytes.end());
    auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };

    TreeEnv env;
    ProllyHash bare = env.build(std::vector<Entry>{{"\x01", ""}, {key, ""}}, kKeyKindBlob);
    ProllyHash real = env.build(std::vector<Entry>{{"\x01", ""}, {key, str(asReal)}}, kKeyKindBlob);
    ProllyHash same = env.build(std::vector<Entry>{{"\x01", ""}, {key, str(asInteger)}}, kKeyKindBlob);
    std::vector<Change> toReal{{kDiffModified, key, "", str(asReal)}};
    std::vector<Change> toBare{{kDiffModified, key, str(asReal), ""}};
    EXPECT_EQ(diffOf(env, bare, real, kKeyKindBlob), toReal);
    EXPECT_EQ(diffOf(env, real, bare, kKeyKindBlob), toBare);
    EXPECT_TRUE(diffOf(env, bare, same, kKeyKindBlob).empty());
  }
}

}  // namespace

// Flushing pending edits. The core is a differential test: random edit batches of every shape go
// through the flush and must give the entries of a plain ordered map and the root hash of building
// those entries from scratch, except for the one documented root shape (an in-place path keeps the
// root level where the chunker puts a single-child root above it), which is recognised exactly.
// Every flush path must be taken, and no flush may keep a cache reference.
#include "prolly/mutate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "node_bytes.h"
#include "prolly/byte_order.h"
#include "prolly/cursor.h"
#include "prolly/node_io.h"
#include "sqlite3.h"
#include "store_calls.h"
#include "support/alloc_faults.h"
#include "tree_env.h"

using namespace prolly;
using namespace prolly_test;

namespace {

// A pending edit as the test describes it.
struct PendingEdit {
  std::string key;
  bool insert;
  std::string value;
  int64_t zeroTail = 0;
};

class Flush {
 public:
  Flush(TreeEnv& env, uint8_t keyFlags) : env_(env), keyFlags_(keyFlags) {
    prollyMutMapInit(&map_, keyFlags & 1, 0);
  }
  ~Flush() { prollyMutMapFree(&map_); }

  // Applies the edits to a fresh lazy map and flushes them over root.
  int run(const ProllyHash& root, const std::vector<PendingEdit>& edits, ProllyHash* newRoot,
          ProllyFlushPath* path = nullptr) {
    prollyMutMapClear(&map_);
    for (const PendingEdit& e : edits) {
      int rc;
      if (!e.insert)
        rc = prollyMutMapDelete(&map_, dataOf(e.key), int32_t(e.key.size()), 0);
      else if (e.zeroTail > 0)
        rc = prollyMutMapInsertZeroTail(&map_, decodeIntKey(dataOf(e.key)), dataOf(e.value), int32_t(e.value.size()),
                                        e.zeroTail);
      else
        rc = prollyMutMapInsert(&map_, dataOf(e.key), int32_t(e.key.size()), 0, dataOf(e.value),
                                int32_t(e.value.size()));
      if (rc != SQLITE_OK) return rc;
    }
    ProllyMutator m{};
    m.store = env_.store();
    m.cache = env_.cache();
    m.root = root;
    m.edits = &map_;
    m.keyFlags = keyFlags_;
    std::memset(m.newRoot.bytes, 0xAB, kProllyHashSize);
    int rc = prollyMutateFlush(&m);
    if (rc == SQLITE_OK) *newRoot = m.newRoot;
    if (path) *path = m.pathTaken;
    return rc;
  }

 private:
  TreeEnv& env_;
  uint8_t keyFlags_;
  ProllyMutMap map_;
};

int64_t heldReferences(ProllyCache* cache) {
  int64_t held = 0;
  for (ProllyCacheEntry* e = cache->head.next; e != &cache->tail; e = e->next) held += e->refCount;
  return held;
}

// The documented shape: the chunker's root is an internal node with one child, which is our root.
bool isSingleChildRootAbove(TreeEnv& env, const ProllyHash& canonical, const ProllyHash& ours) {
  ProllyCacheEntry* entry = nullptr;
  if (prollyLoadNode(env.store(), env.cache(), &canonical, &entry) != SQLITE_OK) return false;
  const ProllyNode* node = &entry->node;
  bool match = node->level > 0 && node->count == 1 && std::memcmp(nodeValue(node, 0), ours.bytes, 20) == 0;
  prollyCacheRelease(entry);
  return match;
}

bool isInPlacePath(ProllyFlushPath p) {
  return p == ProllyFlushPath::kSingleInsertOrReplace || p == ProllyFlushPath::kAppend ||
         p == ProllyFlushPath::kSingleDelete || p == ProllyFlushPath::kDeleteInsertPair ||
         p == ProllyFlushPath::kBatchReplace;
}

class EditGenerator {
 public:
  EditGenerator(unsigned seed, bool intKeys) : rng_(seed), intKeys_(intKeys) {}

  std::string newKey() {
    if (intKeys_) return intKey(int64_t(rng_() % 2000000) - 1000000);
    std::string k(1 + rng_() % 24, 'a');
    for (char& c : k) c = char('a' + rng_() % 26);
    return k;
  }
  std::string value(size_t length) {
    std::string v(length, ' ');
    for (char& c : v) c = char('0' + rng_() % 75);
    return v;
  }
  std::string randomValue() { return value(rng_() % 60); }
  std::string existing(const Model& model) {
    auto it = model.begin();
    std::advance(it, rng_() % model.size());
    return it->first;
  }
  std::string absent(const Model& model) {
    for (;;) {
      std::string k = newKey();
      if (!model.count(k)) return k;
    }
  }
  std::string beyondLast(const Model& model) {
    if (model.empty()) return newKey();
    std::string last = model.rbegin()->first;
    if (intKeys_) return intKey(decodeIntKey(dataOf(last)) + 1 + int64_t(rng_() % 50));
    return last + char('a' + rng_() % 26);
  }

  std::vector<PendingEdit> batch(const Model& model, std::string* kind) {
    std::vector<PendingEdit> edits;
    unsigned shape = rng_() % 15;
    if (model.empty()) shape = 8;
    switch (shape) {
      case 0:
        *kind = "insert one";
        edits.push_back({absent(model), true, randomValue()});
        break;
      case 1: {
        *kind = "replace one, same length";
        std::string k = existing(model);
        edits.push_back({k, true, value(model.at(k).size())});
        break;
      }
      case 2: {
        *kind = "replace one, other length";
        std::string k = existing(model);
        edits.push_back({k, true, value(model.at(k).size() + 1 + rng_() % 30)});
        break;
      }
      case 3:
        *kind = "delete one";
        edits.push_back({existing(model), false, ""});
        break;
      case 4:
        *kind = "delete absent";
        edits.push_back({absent(model), false, ""});
        break;
      case 5:
        *kind = "append one";
        edits.push_back({beyondLast(model), true, randomValue()});
        break;
      case 6:
        *kind = "delete and insert";
        edits.push_back({existing(model), false, ""});
        edits.push_back({absent(model), true, randomValue()});
        break;
      case 7: {
        *kind = "same-length batch";
        size_t n = 2 + rng_() % 150;
        for (size_t i = 0; i < n; ++i) {
          std::string k = existing(model);
          edits.push_back({k, true, value(model.at(k).size())});
        }
        break;
      }
      case 8: {
        *kind = "mixed batch";
        size_t n = 1 + rng_() % 300;
        for (size_t i = 0; i < n; ++i) {
          unsigned c = rng_() % 3;
          if (c == 0 || model.empty())
            edits.push_back({absent(model), true, randomValue()});
          else if (c == 1)
            edits.push_back({existing(model), true, randomValue()});
          else
            edits.push_back({existing(model), false, ""});
        }
        break;
      }
      case 9: {
        *kind = "append batch";
        Model grown = model;
        size_t n = 2 + rng_() % 200;
        for (size_t i = 0; i < n; ++i) {
          std::string k = beyondLast(grown);
          grown[k] = "";
          edits.push_back({k, true, randomValue()});
        }
        break;
      }
      case 10: {
        *kind = "range delete";
        auto it = model.lower_bound(existing(model));
        for (size_t n = 1 + rng_() % 400; n > 0 && it != model.end(); --n, ++it)
          edits.push_back({it->first, false, ""});
        break;
      }
      case 11: {
        *kind = "zero tail";
        if (!intKeys_) return batch(model, kind);
        edits.push_back(
            {rng_() % 2 ? absent(model) : existing(model), true, randomValue(), int64_t(1 + rng_() % 3000)});
        break;
      }
      case 12: {
        *kind = "same-length batch with one length change";
        size_t n = 2 + rng_() % 40;
        for (size_t i = 0; i < n; ++i) {
          std::string k = existing(model);
          edits.push_back({k, true, value(model.at(k).size() + (i == n / 2 ? 1 + rng_() % 5 : 0))});
        }
        break;
      }
      case 13:
        *kind = "nothing";
        break;
      default: {
        *kind = "replace near the end";
        std::string k = model.rbegin()->first;
        edits.push_back({k, true, value(model.at(k).size() + rng_() % 3)});
        break;
      }
    }
    return edits;
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  bool intKeys_;
};

void applyEdits(Model& model, const std::vector<PendingEdit>& edits) {
  for (const PendingEdit& e : edits) {
    if (e.insert)
      model[e.key] = e.value + std::string(size_t(e.zeroTail), '\0');
    else
      model.erase(e.key);
  }
}

const char* pathName(ProllyFlushPath p) {
  static const char* const kNames[] = {
      "none",          "no edits",           "build from empty", "single insert or replace", "append",
      "single delete", "delete-insert pair", "batch replace",    "streaming merge"};
  return kNames[size_t(p)];
}

TEST(FlushDifferential, RandomBatchesMatchAnOrderedMapAndAFullRebuild) {
  std::set<ProllyFlushPath> taken;
  int documentedShapes = 0;
  struct Run {
    unsigned seed;
    bool intKeys;
    int initial;
    int batches;
  };
  const Run runs[] = {
      {1, true, 6000, 120}, {2, false, 3000, 120}, {3, true, 0, 60}, {4, false, 30, 80}, {5, true, 150, 80}};
  for (const Run& r : runs) {
    TreeEnv env(StoreKind::kFile);
    uint8_t keyFlags = r.intKeys ? kKeyKindInt : kKeyKindBlob;
    EditGenerator gen(r.seed, r.intKeys);
    Model model;
    while (int(model.size()) < r.initial) model[gen.newKey()] = gen.randomValue();
    ProllyHash root = env.build(model, keyFlags);
    Flush flush(env, keyFlags);
    for (int b = 0; b < r.batches; ++b) {
      std::string kind;
      std::vector<PendingEdit> edits = gen.batch(model, &kind);
      ProllyHash next;
      ProllyFlushPath path = ProllyFlushPath::kNone;
      ASSERT_EQ(flush.run(root, edits, &next, &path), SQLITE_OK) << kind;
      taken.insert(path);
      applyEdits(model, edits);
      ASSERT_EQ(heldReferences(env.cache()), 0) << kind;
      ASSERT_EQ(env.read(next, keyFlags), model) << "seed " << r.seed << " batch " << b << ": " << kind;
      ProllyHash canonical = env.build(model, keyFlags);
      if (!sameHash(next, canonical)) {
        ASSERT_TRUE(isInPlacePath(path) && isSingleChildRootAbove(env, canonical, next))
            << "seed " << r.seed << " batch " << b << ": " << kind << " via " << pathName(path);
        ++documentedShapes;
      }
      root = canonical;
    }
  }
  for (ProllyFlushPath p :
       {ProllyFlushPath::kNoEdits, ProllyFlushPath::kBuildFromEmpty, ProllyFlushPath::kSingleInsertOrReplace,
        ProllyFlushPath::kAppend, ProllyFlushPath::kSingleDelete, ProllyFlushPath::kDeleteInsertPair,
        ProllyFlushPath::kBatchReplace, ProllyFlushPath::kStreamingMerge})
    EXPECT_TRUE(taken.count(p)) << pathName(p) << " never taken";
  RecordProperty("documented_root_shapes", documentedShapes);
}

// Edits flushed one after another onto the flush's own results (never re-canonicalised) still give
// the right entries.
TEST(FlushDifferential, ChainedFlushesKeepTheEntries) {
  for (bool intKeys : {true, false}) {
    TreeEnv env(StoreKind::kFile);
    uint8_t keyFlags = intKeys ? kKeyKindInt : kKeyKindBlob;
    EditGenerator gen(intKeys ? 21 : 22, intKeys);
    Model model;
    while (model.size() < 2500) model[gen.newKey()] = gen.randomValue();
    ProllyHash root = env.build(model, keyFlags);
    Flush flush(env, keyFlags);
    for (int b = 0; b < 150; ++b) {
      std::string kind;
      std::vector<PendingEdit> edits = gen.batch(model, &kind);
      ProllyHash next;
      ASSERT_EQ(flush.run(root, edits, &next), SQLITE_OK) << kind;
      applyEdits(model, edits);
      ASSERT_EQ(env.read(next, keyFlags), model) << b << ": " << kind;
      root = next;
    }
  }
}

class FlushCases : public ::testing::Test {
 protected:
  FlushCases() : env_(StoreKind::kFile), flush_(env_, kKeyKindInt) {}
  // Keys 0, 10, 20, ... with 30-byte values: a multi-level tree.
  ProllyHash tree(int n) {
    for (int i = 0; i < n; ++i) model_[intKey(i * 10)] = std::string(30, char('a' + i % 26));
    return env_.build(model_, kKeyKindInt);
  }
  ProllyFlushPath flushOne(const ProllyHash& root, const std::vector<PendingEdit>& edits, ProllyHash* next) {
    ProllyFlushPath path = ProllyFlushPath::kNone;
    EXPECT_EQ(flush_.run(root, edits, next, &path), SQLITE_OK);
    applyEdits(model_, edits);
    EXPECT_EQ(env_.read(*next, kKeyKindInt), model_);
    return path;
  }
  TreeEnv env_;
  Flush flush_;
  Model model_;
};

TEST_F(FlushCases, EmptyMapKeepsTheRootAndDeletingEverythingEmptiesIt) {
  ProllyHash root = tree(500), next;
  EXPECT_EQ((flushOne(root, {}, &next)), ProllyFlushPath::kNoEdits);
  EXPECT_TRUE(sameHash(root, next));
  std::vector<PendingEdit> all;
  for (const auto& [k, v] : model_) all.push_back({k, false, ""});
  flushOne(root, all, &next);
  EXPECT_TRUE(prollyHashIsEmpty(&next));
}

TEST_F(FlushCases, DeletingAnAbsentKeyKeepsTheRoot) {
  ProllyHash root = tree(3000), next;
  EXPECT_EQ((flushOne(root, {{intKey(15), false, ""}}, &next)), ProllyFlushPath::kStreamingMerge);
  EXPECT_TRUE(sameHash(root, next));
}

TEST_F(FlushCases, DeleteFastPathSparesOnlyLastKeys) {
  ProllyHash root = env_.build(std::vector<Entry>{{intKey(1), "a", 0}, {intKey(2), "b", 0}}, kKeyKindInt),
             next;
  model_ = {{intKey(1), "a"}, {intKey(2), "b"}};
  EXPECT_EQ((flushOne(root, {{intKey(2), false, ""}}, &next)), ProllyFlushPath::kStreamingMerge);
  EXPECT_EQ((flushOne(next, {{intKey(1), false, ""}}, &next)), ProllyFlushPath::kStreamingMerge);
  EXPECT_TRUE(prollyHashIsEmpty(&next));
  model_ = {{intKey(1), "a"}, {intKey(2), "b"}};
  EXPECT_EQ((flushOne(root, {{intKey(1), false, ""}}, &next)), ProllyFlushPath::kSingleDelete);
}

TEST_F(FlushCases, InsertBeyondTheLastKeyAppendsAndAtItReplaces) {
  ProllyHash root = tree(3000), next;
  EXPECT_EQ((flushOne(root, {{intKey(29990), true, std::string(30, 'z')}}, &next)),
            ProllyFlushPath::kSingleInsertOrReplace);
  EXPECT_EQ((flushOne(next, {{intKey(30001), true, "new"}}, &next)), ProllyFlushPath::kAppend);
}

TEST_F(FlushCases, ASingleRowChangeRewritesOnlyItsPath) {
  ProllyHash root = tree(20000), next;
  int height = env_.height(root);
  ASSERT_GE(height, 3);
  const int64_t before = env_.counts().newChunks;
  EXPECT_EQ((flushOne(root, {{intKey(10000), true, std::string(30, '#')}}, &next)),
            ProllyFlushPath::kSingleInsertOrReplace);
  EXPECT_EQ(env_.counts().newChunks - before, height);
}

TEST_F(FlushCases, StreamingMergeReusesSubtreesAfterTheEditedLeaf) {
  ProllyHash root = tree(20000), next;
  const int64_t before = env_.counts().newChunks;
  std::vector<PendingEdit> edits;
  for (int i = 0; i < 5; ++i) edits.push_back({intKey(40001 + i), true, "inserted"});
  EXPECT_EQ((flushOne(root, edits, &next)), ProllyFlushPath::kStreamingMerge);
  int64_t written = env_.counts().newChunks - before;
  EXPECT_LE(written, 3 * env_.height(root)) << "the merge re-chunked more than the edited path";
  EXPECT_TRUE(sameHash(next, env_.build(model_, kKeyKindInt)));
}

// Nodes a seek for the key adds to the cache: 0 when its whole path is cached.
int32_t nodesLoadedBySeek(TreeEnv& env, const ProllyHash& root, int64_t key) {
  const int32_t before = env.cache()->count;
  ProllyCursor cur;
  prollyCursorInit(&cur, env.store(), env.cache(), &root, kKeyKindInt, 0);
  int res = 0;
  EXPECT_EQ(prollyCursorSeekInt(&cur, key, &res), SQLITE_OK);
  EXPECT_EQ(res, 0) << key;
  prollyCursorClose(&cur);
  return env.cache()->count - before;
}

// A bulk build and an append keep only their last leaf in the cache (the next append starts there),
// so that loading a large table does not hold all of it in memory; a merge inside the tree keeps the
// leaves it writes cached.
TEST_F(FlushCases, BulkBuildsAndAppendsCacheOnlyTheirLastLeaf) {
  std::vector<PendingEdit> first, second;
  for (int i = 0; i < 20000; ++i) first.push_back({intKey(i * 10), true, std::string(30, 'b')});
  for (int i = 20000; i < 40000; ++i) second.push_back({intKey(i * 10), true, std::string(30, 'a')});
  ProllyHash built, appended, merged;
  ProllyFlushPath path = ProllyFlushPath::kNone;
  ASSERT_EQ(flush_.run(ProllyHash{}, first, &built, &path), SQLITE_OK);
  EXPECT_EQ(path, ProllyFlushPath::kBuildFromEmpty);
  ASSERT_GE(env_.height(built), 2);
  EXPECT_EQ(nodesLoadedBySeek(env_, built, 199990), 0);
  EXPECT_EQ(nodesLoadedBySeek(env_, built, 0), 1) << "the first leaf stayed out of the cache";

  ASSERT_EQ(flush_.run(built, second, &appended, &path), SQLITE_OK);
  EXPECT_EQ(path, ProllyFlushPath::kStreamingMerge);
  EXPECT_EQ(nodesLoadedBySeek(env_, appended, 399990), 0);
  EXPECT_EQ(nodesLoadedBySeek(env_, appended, 300000), 1) << "an inner appended leaf stayed out of the cache";

  ASSERT_EQ(flush_.run(appended, {{intKey(150005), true, "inside"}, {intKey(150015), true, "inside"}}, &merged, &path),
            SQLITE_OK);
  EXPECT_EQ(path, ProllyFlushPath::kStreamingMerge);
  EXPECT_EQ(nodesLoadedBySeek(env_, merged, 150005), 0) << "a leaf written inside the tree is cached";

  for (const auto* edits : {&first, &second}) applyEdits(model_, *edits);
  applyEdits(model_, {{intKey(150005), true, "inside"}, {intKey(150015), true, "inside"}});
  EXPECT_EQ(env_.read(merged, kKeyKindInt), model_);
  EXPECT_TRUE(sameHash(merged, env_.build(model_, kKeyKindInt)));
}

TEST_F(FlushCases, ADeleteAndAnInsertTakeThePairPath) {
  ProllyHash root = tree(3000), next;
  EXPECT_EQ((flushOne(root, {{intKey(5000), false, ""}, {intKey(7005), true, std::string(30, 'q')}}, &next)),
            ProllyFlushPath::kDeleteInsertPair);
}

// Every node of the tree under root, by address.
std::set<std::string> nodesOf(TreeEnv& env, const ProllyHash& root) {
  std::set<std::string> seen;
  std::vector<ProllyHash> pending = {root};
  while (!pending.empty()) {
    const ProllyHash hash = pending.back();
    pending.pop_back();
    if (!seen.insert(hex(hash)).second) continue;
    ProllyCacheEntry* entry = nullptr;
    if (prollyLoadNode(env.store(), env.cache(), &hash, &entry) != SQLITE_OK) return {};
    const ProllyNode* node = &entry->node;
    for (int i = 0; node->level > 0 && i < node->count; ++i) {
      ProllyHash child;
      childHashOf(node, i, &child);
      pending.push_back(child);
    }
    prollyCacheRelease(entry);
  }
  return seen;
}

// The pair path stores the nodes of the new tree and nothing else: where the two edits share a leaf
// or an ancestor, that node is written once, not once per edit.
TEST_F(FlushCases, ADeleteAndAnInsertStoreOnlyTheNewTreesNodes) {
  struct Case {
    const char* where;
    int64_t deleted;
    int64_t inserted;  // a key of the tree: its value is replaced
  };
  const Case cases[] = {
      {"one leaf", 500000, 500015},
      {"one leaf, a replacement", 500000, 500020},
      {"two leaves under one parent", 500000, 503005},
      {"two leaves under two parents", 500000, 900005},
      {"insert before delete, two parents", 900000, 100005},
  };
  for (int i = 0; i < 100000; ++i) model_[intKey(i * 10)] = std::string(30, char('a' + i % 26));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TreeEnv env(StoreKind::kFile);  // a store of its own, so that no earlier case holds a node
    const ProllyHash root = env.build(model_, kKeyKindInt);
    ASSERT_EQ(env.height(root), 3);
    const std::set<std::string> before = nodesOf(env, root);
    const std::vector<PendingEdit> edits = {{intKey(c.deleted), false, ""},
                                            {intKey(c.inserted), true, std::string(31, 'q')}};
    Model expected = model_;
    applyEdits(expected, edits);
    const int64_t chunks = env.counts().newChunks;
    Flush flush(env, kKeyKindInt);
    ProllyHash next;
    ProllyFlushPath path = ProllyFlushPath::kNone;
    ASSERT_EQ(flush.run(root, edits, &next, &path), SQLITE_OK);
    EXPECT_EQ(path, ProllyFlushPath::kDeleteInsertPair);
    EXPECT_TRUE(sameHash(next, env.build(expected, kKeyKindInt)));
    const int64_t stored = env.counts().newChunks - chunks;
    int64_t fresh = 0;
    for (const std::string& node : nodesOf(env, next)) fresh += before.count(node) == 0;
    EXPECT_EQ(stored, fresh);
  }
}

// Where the pair's paths meet in a node written without subtree counts, the node is rebuilt with
// counts, both children changed, as the chunker would write it.
TEST_F(FlushCases, APairMeetingInANodeWithoutCountsRebuildsIt) {
  const ProllyHash built = tree(3000);
  ASSERT_EQ(env_.height(built), 2);
  ProllyCacheEntry* entry = nullptr;
  ASSERT_EQ(prollyLoadNode(env_.store(), env_.cache(), &built, &entry), SQLITE_OK);
  const ProllyNode* node = &entry->node;
  ASSERT_GE(node->count, 3);
  std::vector<Bytes> keys, children;
  for (int i = 0; i < node->count; ++i) {
    keys.emplace_back(nodeKey(node, i), nodeKey(node, i) + nodeKeyLength(node, i));
    children.emplace_back(nodeValue(node, i), nodeValue(node, i) + kChildHashSize);
  }
  prollyCacheRelease(entry);
  const ProllyHash root = env_.put(rawNode(1, kKeyKindInt, keys, children));
  ProllyHash next;
  EXPECT_EQ((flushOne(root, {{intKey(100), false, ""}, {intKey(25005), true, "new"}}, &next)),
            ProllyFlushPath::kDeleteInsertPair);
  EXPECT_TRUE(sameHash(next, env_.build(model_, kKeyKindInt)));
}

TEST_F(FlushCases, ABatchWithOneNewKeyGoesToTheMerge) {
  ProllyHash root = tree(3000), next;
  std::vector<PendingEdit> edits;
  for (int i = 0; i < 40; ++i) edits.push_back({intKey(i * 700), true, std::string(30, '*')});
  edits.push_back({intKey(7), true, std::string(30, '*')});
  EXPECT_EQ((flushOne(root, edits, &next)), ProllyFlushPath::kStreamingMerge);
  edits.pop_back();
  EXPECT_EQ((flushOne(next, edits, &next)), ProllyFlushPath::kBatchReplace);
  EXPECT_TRUE(sameHash(next, env_.build(model_, kKeyKindInt)));
}

// Mend: a leaf that is the root's only child and stops ending a chunk must become the root, as the
// chunker would build it; the fast paths decline and the merge drops the level.
TEST_F(FlushCases, ALeafUnderASingleChildRootThatStopsEndingAChunkBecomesTheRoot) {
  model_ = {{intKey(1), "a"}, {intKey(2), std::string(16400, 'b')}};
  ProllyHash root = env_.build(model_, kKeyKindInt), next;
  ASSERT_EQ(env_.height(root), 2) << "the big last entry ends the only leaf";
  flushOne(root, {{intKey(2), true, "short"}}, &next);
  EXPECT_EQ(env_.height(next), 1);
  EXPECT_TRUE(sameHash(next, env_.build(model_, kKeyKindInt)));
  std::vector<PendingEdit> batch = {{intKey(1), true, "b"}, {intKey(2), true, "shorter"}};
  model_ = {{intKey(1), "a"}, {intKey(2), std::string(16400, 'b')}};
  flushOne(root, batch, &next);
  EXPECT_TRUE(sameHash(next, env_.build(model_, kKeyKindInt)));
}

// The documented shape: the whole tree is one leaf and an edit makes its last entry end a chunk;
// the fast path keeps the leaf as the root, the chunker puts a single-child root above it.
TEST_F(FlushCases, AnEditEndingTheRootLeafsChunkKeepsTheRootLevel) {
  model_ = {{intKey(1), "a"}, {intKey(2), "b"}};
  ProllyHash root = env_.build(model_, kKeyKindInt), next;
  ASSERT_EQ(env_.height(root), 1);
  EXPECT_EQ((flushOne(root, {{intKey(2), true, std::string(16400, 'b')}}, &next)),
            ProllyFlushPath::kSingleInsertOrReplace);
  EXPECT_EQ(env_.height(next), 1);
  ProllyHash canonical = env_.build(model_, kKeyKindInt);
  EXPECT_EQ(env_.height(canonical), 2);
  EXPECT_TRUE(isSingleChildRootAbove(env_, canonical, next));
}

// A damaged root claiming level 25: reusing its first child would need a 26th chunker level.
TEST_F(FlushCases, ARootClaimingTooHighALevelIsRefused) {
  ProllyHash a = env_.build(std::vector<Entry>{{intKey(1), "a", 0}, {intKey(2), "b", 0}}, kKeyKindInt);
  ProllyHash b = env_.build(std::vector<Entry>{{intKey(3), "c", 0}}, kKeyKindInt);
  Bytes node = rawNode(25, kKeyKindInt | kFlagSubtreeCounts, {intKeyBytes(2), intKeyBytes(3)},
                       {Bytes(a.bytes, a.bytes + 20), Bytes(b.bytes, b.bytes + 20)}, {2, 1});
  ProllyHash root, next;
  ASSERT_EQ(chunkStorePut(env_.store(), node.data(), int32_t(node.size()), &root), SQLITE_OK);
  EXPECT_EQ(flush_.run(root, {{intKey(5), false, ""}}, &next), SQLITE_FULL);
  EXPECT_EQ(heldReferences(env_.cache()), 0);
}

// Mend: a single-child root above an internal node exists only because that node's last entry ends
// a chunk; an append changes that last key, and when the chunk end goes away the node must become
// the root. The append path declines there and the merge builds the canonical tree.
TEST_F(FlushCases, AnAppendUnderASingleChildRootStaysCanonical) {
  int found = 0;
  const std::string value(200, 'v');
  for (int n = 2000; n < 20000 && found < 1; n += 41) {
    model_.clear();
    for (int i = 0; i < n; ++i) model_[intKey(i)] = value;
    ProllyHash root = env_.build(model_, kKeyKindInt), next;
    if (env_.height(root) < 3) continue;
    ProllyCacheEntry* entry = nullptr;
    ASSERT_EQ(prollyLoadNode(env_.store(), env_.cache(), &root, &entry), SQLITE_OK);
    bool singleChild = entry->node.count == 1;
    prollyCacheRelease(entry);
    if (!singleChild) continue;
    ++found;
    flushOne(root, {{intKey(n + 1), true, value}}, &next);
    EXPECT_TRUE(sameHash(next, env_.build(model_, kKeyKindInt))) << n;
  }
  EXPECT_GT(found, 0) << "no tree with a single-child root above an internal node";
}

void collectNodes(TreeEnv& env, const ProllyHash& hash, std::vector<ProllyHash>* out) {
  ProllyCacheEntry* entry = nullptr;
  ASSERT_EQ(prollyLoadNode(env.store(), env.cache(), &hash, &entry), SQLITE_OK);
  out->push_back(hash);
  for (int i = 0; entry->node.level > 0 && i < entry->node.count; ++i) {
    ProllyHash child;
    childHashOf(&entry->node, i, &child);
    collectNodes(env, child, out);
  }
  prollyCacheRelease(entry);
}

// Damaged nodes that still parse (keys out of order, wrong levels, bad counts, unknown children),
// stored under their own address and linked into the tree in place of a sound node: flushes and
// reads report an error or finish, and never read outside a node or keep a reference.
TEST_F(FlushCases, DamagedTreesAreReportedOrToleratedNeverOverrun) {
  const ProllyHash sound = tree(3000);
  ProllyHash next;
  std::vector<ProllyHash> nodes;
  collectNodes(env_, sound, &nodes);
  std::mt19937 rng(5);
  EditGenerator gen(6, true);
  for (int round = 0; round < 150; ++round) {
    const ProllyHash& victim = nodes[rng() % nodes.size()];
    uint8_t* data = nullptr;
    int32_t length = 0;
    ASSERT_EQ(chunkStoreGet(env_.store(), &victim, &data, &length), SQLITE_OK);
    Bytes damaged(data, data + length);
    sqlite3_free(data);
    for (int flips = 1 + int(rng() % 3); flips > 0; --flips)
      damaged[8 + rng() % (damaged.size() - 8)] ^= uint8_t(1 + rng() % 255);
    const ProllyHash root = env_.replaceNode(sound, victim, env_.put(damaged));
    prollyCacheFree(env_.cache());
    ASSERT_EQ(prollyCacheInit(env_.cache(), kCacheCapacity, kCacheBuckets), SQLITE_OK);
    std::string kind;
    int rc = flush_.run(root, gen.batch(model_, &kind), &next);
    EXPECT_TRUE(rc == SQLITE_OK || rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND || rc == SQLITE_FULL) << rc;
    EXPECT_EQ(heldReferences(env_.cache()), 0) << kind;
    ProllyCursor cur;
    prollyCursorInit(&cur, env_.store(), env_.cache(), &root, kKeyKindInt, 0);
    int empty = 0;
    for (rc = prollyCursorFirst(&cur, &empty); rc == SQLITE_OK && cur.state == kCursorOnEntry;)
      rc = prollyCursorNext(&cur);
    prollyCursorClose(&cur);
  }
}

TEST_F(FlushCases, MutateInsertAndDeleteWrapOneEdit) {
  ProllyHash root = tree(1000), next;
  std::string v = "value";
  ASSERT_EQ(
      prollyMutateInsert(env_.store(), env_.cache(), &root, kKeyKindInt, nullptr, 0, 55, dataOf(v), 5, &next),
      SQLITE_OK);
  model_[intKey(55)] = v;
  EXPECT_EQ(env_.read(next, kKeyKindInt), model_);
  ASSERT_EQ(prollyMutateDelete(env_.store(), env_.cache(), &next, kKeyKindInt, nullptr, 0, 55, &next),
            SQLITE_OK);
  EXPECT_TRUE(sameHash(next, root));
}

ProllyHash firstLeaf(TreeEnv& env, const ProllyHash& root) {
  ProllyCursor cur;
  prollyCursorInit(&cur, env.store(), env.cache(), &root, kKeyKindInt, 0);
  int empty = 0;
  EXPECT_EQ(prollyCursorFirst(&cur, &empty), SQLITE_OK);
  ProllyHash leaf = cur.levels[cur.depth].entry->hash;
  prollyCursorClose(&cur);
  return leaf;
}

TEST_F(FlushCases, FailuresLeaveNoReferencesAndNoNewRoot) {
  ProllyHash root = tree(5000), next;
  std::vector<PendingEdit> edits;
  for (int i = 0; i < 50; ++i) edits.push_back({intKey(i * 977 + 3), true, "x"});
  for (int64_t allowed : {0, 1, 3, 10}) {
    failPutsAfter(allowed);
    EXPECT_EQ(flush_.run(root, edits, &next), SQLITE_NOMEM) << allowed;
    EXPECT_EQ(heldReferences(env_.cache()), 0);
  }
  failPutsAfter(-1);
  // A damaged leaf: the cache forgets everything, the first leaf is replaced by bytes that do not parse.
  root = env_.replaceNode(root, firstLeaf(env_, root), env_.put({'V', 'K', 'N', 'P', 0, 1, 0, 1}));
  prollyCacheFree(env_.cache());
  ASSERT_EQ(prollyCacheInit(env_.cache(), kCacheCapacity, kCacheBuckets), SQLITE_OK);
  EXPECT_EQ(flush_.run(root, {{intKey(3), true, "y"}}, &next), SQLITE_CORRUPT);
  EXPECT_EQ(flush_.run(root, edits, &next), SQLITE_CORRUPT);
  EXPECT_EQ(heldReferences(env_.cache()), 0);
}

// A leaf whose bytes changed in the file: the store refuses it, flushes and reads that reach it report
// SQLITE_CORRUPT and keep no reference, and an edit elsewhere in the tree still succeeds.
TEST_F(FlushCases, ALeafDamagedOnDiskIsReportedAsCorrupt) {
  const ProllyHash root = tree(3000);
  ProllyHash next;
  env_.commit();
  const ProllyHash leaf = firstLeaf(env_, root);
  env_.damageOnDisk(leaf);
  prollyCacheFree(env_.cache());
  ASSERT_EQ(prollyCacheInit(env_.cache(), kCacheCapacity, kCacheBuckets), SQLITE_OK);
  uint8_t* data = nullptr;
  int32_t length = 0;
  EXPECT_EQ(chunkStoreGet(env_.store(), &leaf, &data, &length), SQLITE_CORRUPT);
  EXPECT_EQ(flush_.run(root, {{intKey(3), true, "y"}}, &next), SQLITE_CORRUPT);
  EXPECT_EQ(flush_.run(root, {{intKey(29995), true, "y"}}, &next), SQLITE_OK);
  EXPECT_EQ(heldReferences(env_.cache()), 0);
  ProllyCursor cur;
  prollyCursorInit(&cur, env_.store(), env_.cache(), &root, kKeyKindInt, 0);
  int empty = 0;
  EXPECT_EQ(prollyCursorFirst(&cur, &empty), SQLITE_CORRUPT);
  prollyCursorClose(&cur);
  EXPECT_EQ(heldReferences(env_.cache()), 0);
}

// Each allocation of a flush failing in turn, in the tree code and in the store, starting from a cold
// cache: the flush reports SQLITE_NOMEM and keeps no reference, and the store still reads the tree it
// started from; once nothing fails the flush gives the edited entries.
TEST(FlushOutOfMemory, EveryFailingAllocationIsReportedAndLeavesTheTreeReadable) {
  alloc_faults::install();  // before the store opens
  TreeEnv env(StoreKind::kFile);
  Model model;
  for (int i = 0; i < 3000; ++i) model[intKey(i * 10)] = std::string(30, char('a' + i % 26));
  const ProllyHash root = env.build(model, kKeyKindInt);
  std::vector<PendingEdit> edits = {{intKey(5), false, ""}, {intKey(29990), true, "", 300}};
  for (int i = 0; i < 40; ++i) edits.push_back({intKey(i * 677 + 3), true, "x"});
  Model edited = model;
  applyEdits(edited, edits);
  Flush flush(env, kKeyKindInt);
  int rc = SQLITE_NOMEM;
  for (int n = 1; rc == SQLITE_NOMEM; ++n) {
    prollyCacheFree(env.cache());
    ASSERT_EQ(prollyCacheInit(env.cache(), kCacheCapacity, kCacheBuckets), SQLITE_OK);
    ProllyHash next;
    alloc_faults::failFrom(n);
    rc = flush.run(root, edits, &next);
    alloc_faults::failFrom(0);
    ASSERT_TRUE(rc == SQLITE_OK || rc == SQLITE_NOMEM) << "allocation " << n << ": " << rc;
    ASSERT_EQ(heldReferences(env.cache()), 0) << "allocation " << n;
    ASSERT_EQ(env.read(root, kKeyKindInt), model) << "allocation " << n;
    if (rc == SQLITE_OK) {
      EXPECT_EQ(env.read(next, kKeyKindInt), edited);
    }
  }
}

}  // namespace

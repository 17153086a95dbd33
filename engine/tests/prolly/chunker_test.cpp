// The content-defined chunker: the boundary table is part of the file format (checked against the
// golden file, entry by entry), the boundary rule's window, and the trees it builds (canonical
// nodes, pinned root hashes, zero tails).
#include "prolly/chunker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "prolly/cursor.h"
#include "prolly/node_io.h"
#include "prolly/weibull_table.h"
#include "sqlite3.h"
#include "tree_env.h"

using namespace prolly;
using namespace prolly_test;

namespace {

TEST(KeyHash, MatchesPublishedXXH32) {
  EXPECT_EQ(prollyXXH32("", 0, 0), 0x02CC5D05u);
  EXPECT_EQ(prollyXXH32("abc", 3, 0), 0x32D153FFu);
  // Bytes 0, 1, 2, ... across the 16-byte stripe boundary, with seeds 0 and 7 (the reference library).
  struct {
    int32_t length;
    uint32_t seed0, seed7;
  } cases[] = {{15, 0x57c01ece, 0x02962efc},
               {16, 0xb72837f4, 0xb9a86583},
               {17, 0x7c77adc2, 0x17efb85e},
               {33, 0xf1e6a545, 0xa46e00d1}};
  uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = uint8_t(i);
  for (auto& c : cases) {
    EXPECT_EQ(prollyXXH32(bytes, c.length, 0), c.seed0) << c.length;
    EXPECT_EQ(prollyXXH32(bytes, c.length, 7), c.seed7) << c.length;
  }
}

// The written-out table is the formula: each entry within one unit in the last place of this
// machine's -expm1(t), and the distribution never decreases.
TEST(WeibullTable, EntriesFollowTheFormula) {
  const double* table = weibullTable();
  for (int i = 0; i < kWeibullEntries; ++i) {
    double y = i * 0.000244140625;
    double t = (-y) * ((y * y) * y);
    double computed = -std::expm1(t);
    ASSERT_GE(table[i], std::nextafter(computed, -1.0)) << i;
    ASSERT_LE(table[i], std::nextafter(computed, 2.0)) << i;
    if (i > 0) {
      ASSERT_GE(table[i], table[i - 1]) << i;
    }
  }
}

// Entries where common libm expm1 implementations round the other way: the table holds the value
// nearest to the exact one.
TEST(WeibullTable, HoldsCorrectlyRoundedValues) {
  const double* table = weibullTable();
  EXPECT_EQ(table[1255], 0x1.1f85e752da0d5p-7);
  EXPECT_EQ(table[6448], 0x1.fee5eab5fa187p-1);
}

TEST(WeibullTable, Anchors) {
  const double* f = weibullTable();
  EXPECT_EQ(f[0], 0.0);
  EXPECT_NEAR(f[512], 0.000244111, 1e-9);
  EXPECT_NEAR(f[4096], 1 - std::exp(-1.0), 1e-15);
  EXPECT_NEAR(f[8192], 0.99999989, 1e-8);
  EXPECT_GT(1 - f[10131], 0.0);
  EXPECT_EQ(1 - f[10132], 0.0);
}

TEST(ChunkBoundary, SizeWindow) {
  std::string key = "k";
  EXPECT_EQ(chunkBoundary(1, 1 << 20, 1 << 20, dataOf(key), 1, 0), 0) << "a first entry never ends a node";
  EXPECT_EQ(chunkBoundary(2, 16384, 16000, dataOf(key), 1, 0), 1);
  EXPECT_EQ(chunkBoundary(2, 511, 100, dataOf(key), 1, 0), 0);
  // From 10132 bytes before the entry on, the conditional probability is 1.
  EXPECT_EQ(chunkBoundary(3, 10200, 68, dataOf(key), 1, 0), 1);
}

TEST(ChunkBoundary, LevelSeedsDiffer) {
  // Some key ends a node at level 0 and not at level 1 for the same sizes.
  bool found = false;
  for (int i = 0; i < 10000 && !found; ++i) {
    std::string key = "key" + std::to_string(i);
    found = chunkBoundary(10, 4096, 40, dataOf(key), int32_t(key.size()), 0) &&
            !chunkBoundary(10, 4096, 40, dataOf(key), int32_t(key.size()), 1);
  }
  EXPECT_TRUE(found);
}

std::vector<Entry> intEntries(int64_t n, int valueSize) {
  std::vector<Entry> out;
  for (int64_t i = 0; i < n; ++i) {
    std::string value = "v" + std::to_string(i * 7919);
    value.resize(size_t(valueSize), '.');
    out.push_back({intKey(i), value, 0});
  }
  return out;
}

// Every node but those on the right edge ends exactly at a boundary, with none before its end.
void expectCanonical(TreeEnv& env, const ProllyHash& hash, bool rightEdge, int* nodes) {
  ProllyCacheEntry* entry = nullptr;
  ASSERT_EQ(prollyLoadNode(env.store(), env.cache(), &hash, &entry), SQLITE_OK);
  const ProllyNode* node = &entry->node;
  ++*nodes;
  int64_t running = 0;
  for (int i = 0; i < node->count; ++i) {
    int64_t size = nodeEntrySize(node, i);
    running += size;
    int boundary = chunkBoundary(i + 1, running, size, nodeKey(node, i), nodeKeyLength(node, i), node->level);
    if (i < node->count - 1) {
      EXPECT_EQ(boundary, 0) << "level " << int(node->level) << " entry " << i;
    } else if (!rightEdge) {
      EXPECT_EQ(boundary, 1) << "level " << int(node->level);
    }
  }
  if (node->level > 0) {
    uint64_t total = 0;
    for (int i = 0; i < node->count; ++i) {
      ProllyHash child;
      std::memcpy(child.bytes, nodeValue(node, i), 20);
      expectCanonical(env, child, rightEdge && i == node->count - 1, nodes);
      uint64_t sub = 0;
      ASSERT_EQ(prollySubtreeCount(env.store(), env.cache(), &child, &sub), SQLITE_OK);
      EXPECT_EQ(sub, nodeSubtreeCount(node, i));
      total += sub;
    }
  }
  prollyCacheRelease(entry);
}

TEST(Chunker, EmptyAndSingleEntryTrees) {
  TreeEnv env;
  ProllyHash root = env.build(std::vector<Entry>{}, kKeyKindInt);
  EXPECT_TRUE(prollyHashIsEmpty(&root));
  EXPECT_EQ(env.counts().puts, 0);

  root = env.build({{intKey(5), "x", 0}}, kKeyKindInt);
  EXPECT_EQ(env.height(root), 1);
  EXPECT_EQ(env.read(root, kKeyKindInt), (Model{{intKey(5), "x"}}));
}

TEST(Chunker, BuildsCanonicalMultiLevelTrees) {
  TreeEnv env;
  std::vector<Entry> entries = intEntries(60000, 40);
  ProllyHash root = env.build(entries, kKeyKindInt);
  EXPECT_GE(env.height(root), 3);
  int nodes = 0;
  expectCanonical(env, root, true, &nodes);
  EXPECT_GT(nodes, 100);
  uint64_t count = 0;
  ASSERT_EQ(prollySubtreeCount(env.store(), env.cache(), &root, &count), SQLITE_OK);
  EXPECT_EQ(count, 60000u);
  // The same entries again give the same root.
  TreeEnv other;
  ProllyHash again = other.build(entries, kKeyKindInt);
  EXPECT_TRUE(sameHash(root, again));
}

TEST(Chunker, AnEntryReaching16KiBEndsItsNode) {
  TreeEnv env;
  std::vector<Entry> entries = {
      {"a", std::string(100, 'x'), 0}, {"b", std::string(16300, 'y'), 0}, {"c", "z", 0}};
  ProllyHash root = env.build(entries, kKeyKindBlob);
  ASSERT_EQ(env.height(root), 2);
  ProllyCacheEntry* entry = nullptr;
  ASSERT_EQ(prollyLoadNode(env.store(), env.cache(), &root, &entry), SQLITE_OK);
  EXPECT_EQ(entry->node.count, 2);
  EXPECT_EQ(nodeSubtreeCount(&entry->node, 0), 2u);
  prollyCacheRelease(entry);
}

TEST(Chunker, ZeroTailLeafIsStoredShortAndNotCached) {
  TreeEnv env(StoreKind::kFile);
  // Below 512 bytes by the size accounting: one leaf, the root.
  ProllyHash root = env.build({{intKey(1), "a", 0}, {intKey(2), "b", 400}}, kKeyKindInt);
  EXPECT_EQ(env.cache()->count, 0);
  uint8_t* data = nullptr;
  int32_t declared = 0, stored = 0;
  ASSERT_EQ(chunkStoreGetSparse(env.store(), &root, &data, &declared, &stored), SQLITE_OK);
  EXPECT_EQ(declared - stored, 400);
  sqlite3_free(data);
  Model model = env.read(root, kKeyKindInt);
  EXPECT_EQ(model[intKey(2)], "b" + std::string(400, '\0'));
  // The address covers the zeros: the same entries written out in full (as a memory store keeps
  // them) give the same root.
  TreeEnv other;
  ProllyHash full =
      other.build({{intKey(1), "a", 0}, {intKey(2), "b" + std::string(400, '\0'), 0}}, kKeyKindInt);
  EXPECT_TRUE(sameHash(root, full));
}

TEST(NodeWriters, CanonicalProofRefusesNodesTheChunkerWouldEndElsewhere) {
  TreeEnv env;
  auto builder = [](const std::vector<Entry>& entries) {
    ProllyNodeBuilder b{};
    b.flags = kKeyKindBlob;
    for (const Entry& e : entries)
      EXPECT_EQ(
          builderAddCore(&b, dataOf(e.key), int32_t(e.key.size()), dataOf(e.value), int32_t(e.value.size()), 0, 0),
          SQLITE_OK);
    return b;
  };
  const std::vector<Entry> small = {{"a", "1", 0}, {"b", "2", 0}};
  const std::vector<Entry> splitEarly = {{"a", "1", 0}, {"b", std::string(16400, 'x'), 0}, {"c", "3", 0}};
  struct {
    const char* name;
    std::vector<Entry> entries;
    int mustEnd;
    int rc;
  } cases[] = {{"fits, may stay open", small, 0, SQLITE_OK},
               {"must end but does not", small, 1, SQLITE_NOTFOUND},
               {"ends before its last entry", splitEarly, 0, SQLITE_NOTFOUND}};
  for (auto& c : cases) {
    ProllyNodeBuilder b = builder(c.entries);
    int64_t chunks = env.counts().newChunks;
    ProllyHash hash;
    EXPECT_EQ(finishAndWriteBuilderNode(env.store(), env.cache(), &b, c.mustEnd, &hash), c.rc) << c.name;
    EXPECT_EQ(env.counts().newChunks - chunks, c.rc == SQLITE_OK ? 1 : 0) << c.name;
    prollyNodeBuilderFree(&b);
  }
}

TEST(NodeWriters, FetchAndCopyGiveOwnedBytes) {
  TreeEnv env(StoreKind::kFile);
  ProllyHash full = env.build({{intKey(1), "abc", 0}}, kKeyKindInt);
  ProllyNode node;
  uint8_t* data = nullptr;
  ASSERT_EQ(prollyFetchNode(env.store(), &full, &node, &data), SQLITE_OK);
  uint8_t* copy = copyNodeData(&node);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, data, node.declaredLength), 0);
  sqlite3_free(copy);
  sqlite3_free(data);
  ProllyHash sparse = env.build({{intKey(1), "abc", 10}}, kKeyKindInt);
  uint8_t* stored = nullptr;
  int32_t declared = 0, storedLength = 0;
  ASSERT_EQ(chunkStoreGetSparse(env.store(), &sparse, &stored, &declared, &storedLength), SQLITE_OK);
  ASSERT_EQ(prollyNodeParseSparse(&node, stored, declared, storedLength), SQLITE_OK);
  EXPECT_EQ(copyNodeData(&node), nullptr) << "a sparse node is not copied";
  sqlite3_free(stored);
  ProllyHash missing = absentHash(full);
  EXPECT_EQ(prollyFetchNode(env.store(), &missing, &node, &data), SQLITE_CORRUPT);
  ProllyHash notANode = env.put({'n', 'o', 'p', 'e', 0, 0, 0, 1});
  EXPECT_EQ(prollyFetchNode(env.store(), &notANode, &node, &data), SQLITE_CORRUPT);
  EXPECT_EQ(data, nullptr);
}

// Root hashes pinned: they change only if the node format, the boundary rule, the table or the hash
// change, and any such change breaks every stored database.
TEST(Chunker, GoldenRootHashes) {
  struct Golden {
    const char* name;
    std::vector<Entry> entries;
    uint8_t keyFlags;
    const char* root;
  };
  std::vector<Entry> blob;
  for (int i = 0; i < 5000; ++i)
    blob.push_back({"key/" + std::to_string(100000 + i), std::string(size_t(i % 97), 'v'), 0});
  std::vector<Entry> sparse = intEntries(2000, 30);
  sparse.back().zeroTail = 777;
  // Leaves the writer hashes together beside ones it writes alone: longer than a batch takes, and
  // ending in zeros, between runs of ordinary ones longer than a batch.
  std::vector<Entry> mixed = intEntries(12000, 20);
  for (size_t i = 1500; i < mixed.size(); i += 1500) mixed[i].value.resize(20000, 'w');
  for (size_t i = 700; i < mixed.size(); i += 2100) mixed[i].zeroTail = 5000;
  const Golden cases[] = {
      {"one entry", {{intKey(1), "one", 0}}, kKeyKindInt, "535ece8ecde3a6e4c426f08dccf14d45243c06d9"},
      {"20000 integer keys", intEntries(20000, 24), kKeyKindInt, "54c804dda0b1e073e592f8354a93fac3a785f70f"},
      {"5000 blob keys", blob, kKeyKindBlob, "72dc5a63f2a3e97dcdfe7188b89094d63e0b5045"},
      {"zero tail at the end", sparse, kKeyKindInt, "a6bd00bbc7671a7d037f245f0c3800a70f78e280"},
      {"leaves of every kind", mixed, kKeyKindInt, "346a45f569b037bf1b3e90bec3395e1408fe597d"},
  };
  // A store that keeps zero tails unstored and one that writes them out give the same addresses.
  for (StoreKind kind : {StoreKind::kMemory, StoreKind::kFile}) {
    for (const Golden& g : cases) {
      TreeEnv env(kind);
      EXPECT_EQ(hex(env.build(g.entries, g.keyFlags)), g.root)
          << g.name << (kind == StoreKind::kFile ? " on a file store" : " in memory");
    }
  }
}

}  // namespace

// Classification of chunks by their bytes and the children of each kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkstore/refs/refs_blob.h"
#include "gc_fixture.h"
#include "objects/chunk_kinds.h"

namespace {

VaskmereChunkKind classify(const std::string& bytes) {
  return vaskmereClassifyChunk(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

// Holds the 20 raw hash bytes and the reported position. Comparing both catches a right hash
// delivered under a wrong position.
struct Child {
  std::string hash;
  int32_t position;
  bool operator==(const Child& other) const { return hash == other.hash && position == other.position; }
};

// Copies the hash through bytesOf, so the record does not depend on how long the child pointer
// stays valid. SQLITE_OK lets the enumeration go on.
int collectChild(void* context, const ProllyHash* child, int32_t position) {
  static_cast<std::vector<Child>*>(context)->push_back({bytesOf(*child), position});
  return SQLITE_OK;
}

int enumerate(const std::string& bytes, std::vector<Child>* children) {
  return vaskmereEnumerateChunkChildren(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<int32_t>(bytes.size()), collectChild, children);
}

std::string withByte(std::string bytes, size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// Gives the working set to the first branch alone, so the list must not be empty. The string
// copies the blob before sqlite3_free releases it, and the refs state is freed here too.
std::string refsBlobOf(const std::vector<BranchSpec>& branches, const ProllyHash& workingSet) {
  RefsState refs = makeRefs(branches);
  refs.branches[0].workingSetHash = workingSet;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  EXPECT_EQ(chunkStoreSerializeRefsBlob(&refs, &blob, &length), SQLITE_OK);
  std::string bytes(reinterpret_cast<const char*>(blob), static_cast<size_t>(length));
  sqlite3_free(blob);
  chunkStoreFreeRefsState(&refs);
  return bytes;
}

const ProllyHash kA = hashFromByte(0xA1);
const ProllyHash kB = hashFromByte(0xB2);
const ProllyHash kC = hashFromByte(0xC3);
const ProllyHash kD = hashFromByte(0xD4);
const ProllyHash kZero{};

TEST(ChunkKinds, ClassificationFollowsTheTestOrder) {
  const std::string commit = commitChunk({kA}, kB);
  const std::string workingSet = workingSetChunk(2, {{1, kA}});
  // A 102-byte commit: both the commit test and the working-set test pass; the commit test runs first.
  const std::string commitOfWorkingSetLength = commitChunk({kA}, kB, std::string(102 - 80, 'm'));
  ASSERT_EQ(commitOfWorkingSetLength.size(), 102u);
  struct Case {
    const char* name;
    std::string bytes;
    VaskmereChunkKind kind;
  };
  // The near misses sit just outside a rule. An F catalog header takes 13 bytes (tag, 32-bit table
  // count, two more 32-bit values), so 12 are one too few; D needs 5, so 4 fail. A version 3
  // working set relabelled as version 2 has 207 bytes where version 2 needs 102. Strings with
  // embedded zeros are given explicit lengths, because a plain literal would end at its first
  // zero.
  const Case cases[] = {
      {"empty", "", kChunkUnknown},
      {"three bytes", "VKN", kChunkUnknown},
      {"node", "VKNP" + std::string(4, '\0'), kChunkProllyNode},
      {"node magic, 7 bytes", "VKNP" + std::string(3, '\0'), kChunkUnknown},
      {"commit", commit, kChunkCommit},
      {"commit with a byte after it", commit + "x", kChunkUnknown},
      {"commit one byte short", commit.substr(0, commit.size() - 1), kChunkUnknown},
      {"commit with 9 parents", withByte(commitChunk({}, kB), 1, 9), kChunkUnknown},
      {"commit before working set", commitOfWorkingSetLength, kChunkCommit},
      {"conflicts", std::string("VKC\x01\0\0", 6), kChunkConflicts},
      {"conflicts, 5 bytes", std::string("VKC\x01\0", 5), kChunkUnknown},
      {"conflicts version 2", std::string("VKC\x02\0\0", 6), kChunkUnknown},
      {"violations", std::string("VKV\x01\0\0", 6), kChunkConstraintViolations},
      {"working set v2", workingSet, kChunkWorkingSet},
      {"working set v3", workingSetChunk(3, {}), kChunkWorkingSet},
      {"working set v4", workingSetChunk(4, {}), kChunkWorkingSet},
      {"working set v5", workingSetChunk(5, {}), kChunkWorkingSet},
      {"working set v2 of v3 length", withByte(workingSetChunk(3, {}), 0, 2), kChunkUnknown},
      {"catalog D", catalogChunk('D', {kA}), kChunkCatalog},
      {"catalog E, no tables", catalogChunk('E', {}), kChunkCatalog},
      {"catalog F", catalogChunk('F', {}), kChunkCatalog},
      {"catalog F, 12 bytes", catalogChunk('F', {}).substr(0, 12), kChunkUnknown},
      {"catalog D, 4 bytes", std::string("D\0\0\0", 4), kChunkUnknown},
      {"refs", refsBlobOf({{"main", kA}}, kZero), kChunkRefs},
      {"other", "hello world", kChunkUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.bytes), c.kind) << c.name;
}

TEST(ChunkKinds, KindNames) {
  const std::pair<VaskmereChunkKind, const char*> names[] = {
      {kChunkUnknown, "unknown"},     {kChunkCommit, "commit"},         {kChunkProllyNode, "prolly-node"},
      {kChunkCatalog, "catalog"},     {kChunkWorkingSet, "working-set"}, {kChunkRefs, "refs"},
      {kChunkConflicts, "conflicts"}, {kChunkConstraintViolations, "constraint-violations"}};
  for (const auto& [kind, name] : names) EXPECT_STREQ(vaskmereChunkKindName(kind), name);
}

TEST(ChunkKinds, ChildrenInOrderWithPositionsCountingEmptyHashes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Child> children;
  };
  // Positions count hash fields, so a zero hash uses up a number without being reported: parents
  // A, zero, B and catalog C give 0, 2 and 3. In a working set the hashes at 1, 21, 41 and 82 take
  // 0 to 3. The one at 62 takes 4 if the flag at 61 is set and no number otherwise, which is why
  // the version 3 hash at 103 also gets 4. Version 5 takes that position from 291 and ignores the
  // hash placed at 207.
  const Case cases[] = {
      {"commit: parents then catalog", commitChunk({kA, kZero, kB}, kC),
       {{bytesOf(kA), 0}, {bytesOf(kB), 2}, {bytesOf(kC), 3}}},
      {"root commit", commitChunk({}, kC), {{bytesOf(kC), 0}}},
      {"catalog D", catalogChunk('D', {kA, kB}), {{bytesOf(kA), 0}, {bytesOf(kB), 1}}},
      {"catalog E with an empty table", catalogChunk('E', {kZero, kB}), {{bytesOf(kB), 1}}},
      {"catalog F", catalogChunk('F', {kC}), {{bytesOf(kC), 0}}},
      {"working set v2, flag at 61 clear",
       workingSetChunk(2, {{1, kA}, {21, kB}, {41, kZero}, {82, kC}, {62, kD}}),
       {{bytesOf(kA), 0}, {bytesOf(kB), 1}, {bytesOf(kC), 3}}},
      {"working set v2, flag at 61 set", workingSetChunk(2, {{62, kD}}, {61}), {{bytesOf(kD), 4}}},
      {"working set v3, flag at 102 set", workingSetChunk(3, {{103, kA}, {123, kB}}, {102}),
       {{bytesOf(kA), 4}, {bytesOf(kB), 5}}},
      {"working set v3, flag at 102 clear", workingSetChunk(3, {{103, kA}, {123, kB}}), {}},
      {"working set v4", workingSetChunk(4, {{207, kC}}), {{bytesOf(kC), 4}}},
      {"working set v5", workingSetChunk(5, {{291, kD}, {207, kC}}), {{bytesOf(kD), 4}}},
      {"internal node", internalNodeChunk({kA, kB}), {{bytesOf(kA), 0}, {bytesOf(kB), 1}}},
      {"refs: commit then working set", refsBlobOf({{"main", kA}, {"dev", kB}}, kC),
       {{bytesOf(kA), 0}, {bytesOf(kC), 1}, {bytesOf(kB), 2}}},
      {"conflicts", std::string("VKC\x01\0\0", 6), {}},
      {"violations", std::string("VKV\x01\0\0", 6), {}},
  };
  // In the refs case main's commit and working set take 0 and 1 and dev's commit takes 2, since
  // the numbering runs on across branches.
  for (const Case& c : cases) {
    std::vector<Child> children;
    EXPECT_EQ(enumerate(c.bytes, &children), SQLITE_OK) << c.name;
    EXPECT_EQ(children, c.children) << c.name;
  }
}

TEST(ChunkKinds, MalformedChunksAreCorrupt) {
  std::string tooManyTables = catalogChunk('D', {});
  tooManyTables.replace(1, 4, std::string("\x10\x27\0\0", 4));  // 10000 tables
  // The byte cut off belongs to the three-byte "sql" text, so the entry's lengths now reach one
  // byte beyond the chunk while its root hash is still intact.
  std::string entryPastEnd = catalogChunk('E', {kA});
  entryPastEnd.pop_back();
  std::string refs = refsBlobOf({{"main", kA}}, kB);
  refs.pop_back();
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The node claims 65535 entries (0xffff) in a chunk of 16 bytes. The catalog that lacks a table
  // has the low byte of its count raised from 0 to 1 with no entry behind it.
  const Case cases[] = {
      {"unknown", "just some bytes"},
      {"catalog with 10000 tables", tooManyTables},
      {"catalog entry past the end", entryPastEnd},
      {"catalog claiming a table it lacks", withByte(catalogChunk('D', {}), 1, 1)},
      {"truncated refs blob", refs},
      {"node that does not parse", "VKNP\x01\xff\xff\x02" + std::string(8, '\0')},
  };
  for (const Case& c : cases) {
    std::vector<Child> children;
    EXPECT_EQ(enumerate(c.bytes, &children), SQLITE_CORRUPT) << c.name;
    // Some of these chunks still contain readable hashes, such as main's commit in the refs blob,
    // yet none may reach the callback once the chunk proves malformed.
    EXPECT_TRUE(children.empty()) << c.name;
  }
}

TEST(ChunkKinds, CallbackResultStopsTheEnumeration) {
  int calls = 0;
  // Returns a stop code on its second call. The commit has three children, two parents and the
  // catalog, so a final count of 2 shows that the third was not offered. The callback's own code
  // must come back as the result of the enumeration.
  const auto stopAtSecond = [](void* context, const ProllyHash*, int32_t) {
    return ++*static_cast<int*>(context) == 2 ? SQLITE_ABORT : SQLITE_OK;
  };
  const std::string commit = commitChunk({kA, kB}, kC);
  EXPECT_EQ(vaskmereEnumerateChunkChildren(reinterpret_cast<const uint8_t*>(commit.data()),
                                           static_cast<int32_t>(commit.size()), stopAtSecond, &calls),
            SQLITE_ABORT);
  EXPECT_EQ(calls, 2);
}

TEST(ChunkKinds, TreeBuiltByTheTreeLayerIsWalkedToEveryNode) {
  TempDir dir;
  OpenStore store;
  ASSERT_EQ(store.open(dir.file("tree.db")), SQLITE_OK);
  // Nothing is committed after this build, so its nodes stay pending and can be counted there
  // against the walk.
  const ProllyHash root = buildTree(store.get(), 3000, 64, 1);
  const std::set<std::string> nodes = reachableFrom(store.get(), root);
  // Every node the tree layer wrote is pending; the walk from the root finds each one.
  EXPECT_EQ(nodes.size(), static_cast<size_t>(store->pending.count));
  EXPECT_GT(nodes.size(), 2u);
}

}  // namespace

// The mark phase: what counts as reachable, and the failure record of a missing or damaged chunk.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/gc_mark.h"
#include "gc_fixture.h"

namespace {

class GcMark : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store.open(path), SQLITE_OK); }

  // Marks into a fresh set; the set's members as byte strings.
  int mark(std::set<std::string>* members = nullptr, GcSessionSeeder seeder = nullptr) {
    ProllyHashSet set{};
    EXPECT_EQ(gcMarkSetInit(store.get(), &set), SQLITE_OK);
    const int rc = gcMarkReachable(nullptr, store.get(), seeder, &set, &failure);
    if (members != nullptr) {
      // The table is sparse: a slot holds a member only where its occupied flag is set, so the
      // whole capacity is scanned.
      for (int32_t i = 0; i < set.capacity; ++i) {
        if (set.occupied[i]) members->insert(bytesOf(set.slots[i]));
      }
    }
    prollyHashSetFree(&set);
    return rc;
  }

  std::string failureText() {
    // The longest text expected here, with two 40-digit hashes and the parent's level and item
    // count, has 211 characters and fits with its terminator.
    char text[256];
    gcFormatMarkFailure(text, sizeof text, &failure);
    return text;
  }

  ProllyHash put(const std::string& bytes) {
    ProllyHash hash{};
    EXPECT_EQ(putText(store.get(), bytes, &hash), SQLITE_OK);
    return hash;
  }

  // The order of these members matters: path is computed from dir, and destruction runs in
  // reverse, so the store goes away before the directory that holds its file.
  TempDir dir;
  std::string path = dir.file("mark.db");
  OpenStore store;
  GcMarkFailure failure{};
};

std::set<std::string> unite(std::initializer_list<std::set<std::string>> sets) {
  std::set<std::string> all;
  for (const auto& set : sets) all.insert(set.begin(), set.end());
  return all;
}

TEST_F(GcMark, MarksExactlyWhatTheRefsReach) {
  const BranchContent main = putBranchContent(store.get(), 1);
  const BranchContent dev = putBranchContent(store.get(), 2, {main.commit});
  // The orphans are put before the commit, so they are written with everything else although no
  // ref leads to them. Left pending they would count as roots, and the checks below would find
  // them marked.
  const ProllyHash orphanTree = buildTree(store.get(), 800, 30, 3);
  const ProllyHash orphan = put("orphan");
  ASSERT_EQ(commitBranches(store.get(), {{"main", main}, {"dev", dev}}), SQLITE_OK);
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);  // everything in the index

  std::set<std::string> marked;
  ASSERT_EQ(mark(&marked), SQLITE_OK);
  const std::set<std::string> expected =
      unite({reachableFrom(store.get(), store->rootHash), reachableFrom(store.get(), dev.workingSet)});
  EXPECT_EQ(marked, expected);
  EXPECT_EQ(marked.count(bytesOf(orphan)), 0u);
  EXPECT_EQ(marked.count(bytesOf(orphanTree)), 0u);
  EXPECT_EQ(marked.count(bytesOf(main.workingTree)), 1u);  // reached through a working set only
  EXPECT_FALSE(failure.filled);
}

TEST_F(GcMark, EveryKindOfRootIsKept) {
  const BranchContent main = putBranchContent(store.get(), 1);
  ASSERT_EQ(commitBranches(store.get(), {{"main", main}}), SQLITE_OK);
  // A zero catalog and no parents leave the commit without children, so it can be marked without
  // storing anything beneath it. The differing messages keep the two commits distinct.
  const ProllyHash tagged = put(commitChunk({}, ProllyHash{}, "tagged"));
  const ProllyHash tracked = put(commitChunk({}, ProllyHash{}, "tracked"));
  ASSERT_EQ(chunkStoreAddTagFull(store.get(), "v1", &tagged, "t", "t@example.org", 1, "m"), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddRemote(store.get(), "origin", "file:///remote"), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateTracking(store.get(), "origin", "main", &tracked), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  // Put after the last commit, so that being pending is its sole claim to survive. Its first bytes
  // classify it as a conflicts chunk, which has no children.
  const ProllyHash pending = put(std::string("VKC\x01 pending, not committed"));

  std::set<std::string> marked;
  ASSERT_EQ(mark(&marked), SQLITE_OK);
  for (const ProllyHash& root : {tagged, tracked, pending, store->rootHash, main.workingSet}) {
    EXPECT_EQ(marked.count(bytesOf(root)), 1u) << hex(root);
  }
}

// Session hashes: one the store holds, one it does not (never stored, or dropped by a rollback).
ProllyHash gSessionHeld;
int seedTwoHashes(sqlite3*, ChunkStore*, GcHashCallback callback, void* context) {
  // The absent hash goes first: if it ended the seeding or the marking, the held one would not be
  // marked and the test would fail.
  const ProllyHash absent = hashFromByte(0x5A);
  int rc = callback(context, &absent);
  if (rc == SQLITE_OK) rc = callback(context, &gSessionHeld);
  return rc;
}

TEST_F(GcMark, SessionHashesTheStoreHoldsAreRoots) {
  const BranchContent main = putBranchContent(store.get(), 1);
  ASSERT_EQ(commitBranches(store.get(), {{"main", main}}), SQLITE_OK);
  const ProllyHash sessionTree = buildTree(store.get(), 500, 16, 9);
  gSessionHeld = put(catalogChunk('E', {sessionTree}));
  // Without this commit the session's chunks would be pending and therefore roots, and the run
  // without a seeder could not show them as unreachable.
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);

  std::set<std::string> withoutSession;
  ASSERT_EQ(mark(&withoutSession), SQLITE_OK);
  EXPECT_EQ(withoutSession.count(bytesOf(gSessionHeld)), 0u);
  std::set<std::string> withSession;
  ASSERT_EQ(mark(&withSession, seedTwoHashes), SQLITE_OK);
  EXPECT_EQ(withSession, unite({withoutSession, reachableFrom(store.get(), gSessionHeld)}));
}

TEST_F(GcMark, ManyRootsAndWideTreesGrowTheQueue) {
  std::vector<ProllyHash> roots;
  // The number in the text makes 700 different chunks, each a root while pending. They classify as
  // constraint violations and have no children, so they fill the queue without adding to the walk.
  for (int i = 0; i < 700; ++i) roots.push_back(put(std::string("VKV\x01 pending chunk ") + std::to_string(i)));
  const ProllyHash wide = buildTree(store.get(), 40000, 8, 4);
  const ProllyHash catalog = put(catalogChunk('D', {wide}));
  const ProllyHash commit = put(commitChunk({}, catalog));
  ASSERT_EQ(setBranches(store.get(), {{"main", commit}}), SQLITE_OK);
  std::set<std::string> marked;
  ASSERT_EQ(mark(&marked), SQLITE_OK);
  const std::set<std::string> tree = reachableFrom(store.get(), wide);
  // Makes sure the tree really is wide; with a handful of nodes the checks after it would say
  // little about a growing queue.
  EXPECT_GT(tree.size(), 100u);
  for (const std::string& node : tree) EXPECT_EQ(marked.count(node), 1u);
  for (const ProllyHash& root : roots) EXPECT_EQ(marked.count(bytesOf(root)), 1u);
}

TEST_F(GcMark, MissingChunksAreNamedWithTheirParent) {
  const ProllyHash missing = hashFromByte(0x77);
  const std::string h = hex(missing);
  // Each case puts chunks around the missing one and returns the branch head and the missing chunk's
  // parent (empty for a root).
  struct Case {
    const char* name;
    std::function<std::pair<ProllyHash, ProllyHash>(const ProllyHash& present)> build;
    std::string expected;  // %P stands for the parent's hash
  };
  // The index in the text is the child's position in its parent. The commit has one parent at 0,
  // so its missing catalog is 1; the node's missing second child is 1 as well. Level and item
  // count appear for the prolly node alone, and a missing branch head has no parent to name. The
  // rc of 12 is SQLITE_NOTFOUND.
  const Case cases[] = {
      {"branch head", [&](const ProllyHash&) { return std::make_pair(missing, ProllyHash{}); },
       "gc mark phase failed: missing chunk " + h + " source=branch-commit rc=12"},
      {"catalog of a commit",
       [&](const ProllyHash& present) {
         const ProllyHash commit = put(commitChunk({present}, missing));
         return std::make_pair(commit, commit);
       },
       "gc mark phase failed: missing chunk " + h + " parent=%P source=child parent_type=commit child_index=1 rc=12"},
      {"child of an internal node",
       [&](const ProllyHash& present) {
         const ProllyHash node = put(internalNodeChunk({present, missing}));
         return std::make_pair(put(commitChunk({}, put(catalogChunk('D', {node})))), node);
       },
       "gc mark phase failed: missing chunk " + h +
           " parent=%P source=child parent_type=prolly-node parent_level=1 parent_items=2 child_index=1 rc=12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chunkStoreRollback(store.get());  // pending chunks are roots: start each case without them
    const ProllyHash present = put(commitChunk({}, ProllyHash{}, "present"));
    const auto [head, parent] = c.build(present);
    ASSERT_EQ(setBranches(store.get(), {{"main", head}}), SQLITE_OK);
    EXPECT_EQ(mark(), SQLITE_NOTFOUND);
    ASSERT_TRUE(failure.filled);
    std::string expected = c.expected;
    // The parent's hash is known only once build has stored it, so it is filled in here. The
    // branch head case has no placeholder and skips the replacement.
    const size_t at = expected.find("%P");
    if (at != std::string::npos) expected.replace(at, 2, hex(parent));
    EXPECT_EQ(failureText(), expected);
  }
}

TEST_F(GcMark, UnclassifiableReachableChunkStopsWithoutARecord) {
  // This chunk is stored, so the read succeeds and the failure comes from classifying its bytes:
  // SQLITE_CORRUPT, where a missing chunk gives SQLITE_NOTFOUND and a filled record.
  const ProllyHash junk = put("not a chunk of any kind");
  ASSERT_EQ(setBranches(store.get(), {{"main", put(commitChunk({}, junk))}}), SQLITE_OK);
  EXPECT_EQ(mark(), SQLITE_CORRUPT);
  EXPECT_FALSE(failure.filled);
}

TEST_F(GcMark, FileThatIsNoStoreIsRefused) {
  writeFile(dir.file("plain.txt"), std::vector<uint8_t>(400, 'x'));
  // Opening a foreign file succeeds and just sets notAStore, so the refusal has to come from the
  // mark phase itself.
  ASSERT_EQ(store.open(dir.file("plain.txt"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB), SQLITE_OK);
  ASSERT_TRUE(store->notAStore);
  EXPECT_EQ(mark(), SQLITE_NOTADB);
}

}  // namespace

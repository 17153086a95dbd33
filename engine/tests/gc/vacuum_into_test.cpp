// VACUUM INTO: a compacted copy of the store in another file, the store left as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chunkstore/file/private_memdb_vfs.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/vacuum_into.h"
#include "gc_fixture.h"
#include "support/fault_vfs.h"

namespace {

struct VacuumResult {
  int rc;
  std::string message;
};

// The message belongs to the caller, so it is copied into the result before being freed;
// sqlite3_free accepts null, which covers a run without a message.
VacuumResult vacuumInto(ChunkStore* store, const char* target) {
  char* message = nullptr;
  VacuumResult result{gcVacuumStoreInto(nullptr, store, target, nullptr, &message), ""};
  if (message != nullptr) result.message = message;
  sqlite3_free(message);
  return result;
}

// Each test starts from a source with two branches, dev committed on top of main, a tag on main's
// commit, and one tree that no branch or tag refers to.
class VacuumInto : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store.open(path), SQLITE_OK);
    main = putBranchContent(store.get(), 1);
    const BranchContent dev = putBranchContent(store.get(), 2, {main.commit});
    garbage = buildTree(store.get(), 700, 20, 3);
    ASSERT_EQ(commitBranches(store.get(), {{"main", main}, {"dev", dev}}), SQLITE_OK);
    const ProllyHash tagged = main.commit;
    ASSERT_EQ(chunkStoreAddTagFull(store.get(), "v1", &tagged, "t", "t@example.org", 5, "first"), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  }

  // The folder is declared first because path and target are built from it, and the store,
  // declared after it, is destroyed while the folder still exists.
  TempDir dir;
  std::string path = dir.file("source.vaskmere");
  std::string target = dir.file("copy.vaskmere");
  OpenStore store;
  BranchContent main;
  ProllyHash garbage;
};

TEST_F(VacuumInto, CopyHoldsTheSameRefsAndDataWithoutGarbage) {
  // Kept to compare byte for byte afterwards: the source file must not change at all.
  const auto sourceBytes = readFile(path);
  const std::set<std::string> live = reachableFrom(store.get(), store->rootHash);
  const VacuumResult result = vacuumInto(store.get(), target.c_str());
  ASSERT_EQ(result.rc, SQLITE_OK) << result.message;
  EXPECT_EQ(readFile(path), sourceBytes);

  OpenStore copy;
  ASSERT_EQ(copy.open(target, kOpenReadWrite), SQLITE_OK);
  EXPECT_EQ(copy->rootHash, store->rootHash);
  ASSERT_EQ(copy->refs.branchCount, 2);
  EXPECT_EQ(branchHead(copy.get(), "main"), main.commit);
  EXPECT_EQ(copy->refs.tagCount, 1);
  EXPECT_EQ(reachableFrom(copy.get(), copy->rootHash), live);
  // Equal reachable sets alone would not rule out extra chunks; an index count equal to the live
  // set does.
  EXPECT_EQ(copy->index.count, static_cast<int32_t>(live.size()));
  // 12 is SQLITE_NOTFOUND: the unreferenced tree was left out of the copy.
  EXPECT_EQ(getText(copy.get(), garbage), "<error 12>");
  // The copy is a store like any other: it takes commits and reopens.
  const BranchContent next = putBranchContent(copy.get(), 4, {main.commit});
  ASSERT_EQ(commitBranches(copy.get(), {{"main", next}}), SQLITE_OK);
  ASSERT_EQ(copy.open(target, kOpenReadWrite), SQLITE_OK);
  EXPECT_EQ(branchHead(copy.get(), "main"), next.commit);
}

TEST_F(VacuumInto, EmptyExistingTargetIsFilled) {
  // A file of zero length counts as free to fill, unlike the three-byte one in the next test,
  // which is refused.
  writeFile(target, {});
  ASSERT_EQ(vacuumInto(store.get(), target.c_str()).rc, SQLITE_OK);
  OpenStore copy;
  ASSERT_EQ(copy.open(target, kOpenReadWrite), SQLITE_OK);
  EXPECT_EQ(branchHead(copy.get(), "main"), main.commit);
}

TEST_F(VacuumInto, RefusedTargetsAndSources) {
  writeFile(target, {1, 2, 3});
  OpenStore memory;
  ASSERT_EQ(memory.open(":memory:"), SQLITE_OK);
  // This store lives in a private in-memory file system but has an ordinary name, so it checks the
  // refusal apart from the :memory: case.
  sqlite3_vfs* vfs = sqlite3MemdbCreatePrivateVfs(nullptr, 0, 0, SQLITE_DESERIALIZE_FREEONCLOSE |
                                                                    SQLITE_DESERIALIZE_RESIZEABLE);
  OpenStore image;
  ASSERT_EQ(image.open("x", kOpenCreate, vfs), SQLITE_OK);
  image->privateMemdb = vfs;
  ASSERT_EQ(commitBranches(image.get(), {{"main", putBranchContent(image.get(), 1)}}), SQLITE_OK);
  const std::string fromImage = dir.file("from-image");
  const std::string noFolder = dir.file("no/such/folder");
  struct Case {
    const char* name;
    ChunkStore* source;
    const char* target;
    int rc;
    const char* message;
  };
  // The memory source is paired with the non-empty target and still reports its own message, so
  // the source is checked before the target's contents. The image source gets an unused name so
  // that the test can prove no file was made.
  const Case cases[] = {
      {"non-empty target", store.get(), target.c_str(), SQLITE_ERROR, "output file already exists"},
      {"no name", store.get(), nullptr, SQLITE_ERROR, "non-text filename"},
      {"empty name", store.get(), "", SQLITE_ERROR, "non-text filename"},
      {"memory target", store.get(), ":memory:", SQLITE_ERROR,
       "cannot VACUUM a vaskmere database INTO an in-memory target"},
      {"memory source", memory.get(), target.c_str(), SQLITE_ERROR, "cannot VACUUM an in-memory database INTO a file"},
      {"image source", image.get(), fromImage.c_str(), SQLITE_ERROR,
       "cannot VACUUM an in-memory database INTO a file"},
      {"missing folder", store.get(), noFolder.c_str(), SQLITE_CANTOPEN, "vacuum into write failed"},
  };
  for (const Case& c : cases) {
    const VacuumResult result = vacuumInto(c.source, c.target);
    EXPECT_EQ(result.rc, c.rc) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
  EXPECT_EQ(readFile(target), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(fileExists(fromImage));
  EXPECT_FALSE(reachableFrom(image.get(), image->rootHash).empty());
}

TEST_F(VacuumInto, TargetIsWrittenThroughTheDefaultFileSystem) {
  // The store's own file system may not be one for other files (a private in-memory one answers every
  // name with the store's image): the copy goes through the default one.
  OpenStore onFaultVfs;
  ASSERT_EQ(onFaultVfs.open(path, kOpenReadWrite, fault_vfs::get()), SQLITE_OK);
  // Counting restarts after the open, so the zeros below cover only the vacuum: the copy was
  // written elsewhere, and the source was not written.
  fault_vfs::reset();
  ASSERT_EQ(vacuumInto(onFaultVfs.get(), target.c_str()).rc, SQLITE_OK);
  EXPECT_EQ(fault_vfs::calls(fault_vfs::Operation::kWrite), 0);
  EXPECT_EQ(fault_vfs::calls(fault_vfs::Operation::kSync), 0);
  OpenStore copy;
  ASSERT_EQ(copy.open(target, kOpenReadWrite), SQLITE_OK);
  EXPECT_EQ(branchHead(copy.get(), "main"), main.commit);
}

TEST_F(VacuumInto, MissingChunkFailsTheMarkAndWritesNothing) {
  ProllyHash broken;
  // The commit chunk is stored, but the hash it names is not that of any stored chunk, so walking
  // from dev meets a gap.
  ASSERT_EQ(putText(store.get(), commitChunk({}, hashFromByte(0x31)), &broken), SQLITE_OK);
  // Moving dev to the broken commit makes it live; without a ref it would be garbage and the
  // vacuum would pass over it.
  ASSERT_EQ(chunkStoreUpdateBranch(store.get(), "dev", &broken), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  const VacuumResult result = vacuumInto(store.get(), target.c_str());
  EXPECT_EQ(result.rc, SQLITE_NOTFOUND);
  EXPECT_EQ(result.message, "vacuum into mark phase failed");
  EXPECT_FALSE(fileExists(target));
}

}  // namespace

// Bringing a btree in line with its branch at transaction start: another connection's commit in
// this process, another process's commit in the file.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "btree/branch_reload.h"
#include "btree/branch_state.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/commit_object.h"
#include "session_fixture.h"

namespace {

using catalog_test::BlobEntry;
using catalog_test::filled;

// A catalog of the schema table and one table "t<number>".
catalog_test::Bytes catalogWithTable(uint32_t number) {
  // The number is what the tests look for: finding table 4 or table 5 tells which of two catalogs
  // was installed.
  return catalog_test::blobOf('F', {BlobEntry{1, 1, ProllyHash{}, ProllyHash{}, "catalog", "sqlite_master", ""},
                                    BlobEntry{number, 1, filled(0x5A), filled(0x5B), "table",
                                              "t" + std::to_string(number), "t" + std::to_string(number)}});
}

ProllyHash put(ChunkStore* store, const catalog_test::Bytes& bytes) {
  ProllyHash hash{};
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_EQ(chunkStorePut(store, bytes.data(), static_cast<int32_t>(bytes.size()), &hash), SQLITE_OK);
  return hash;
}

ProllyHash commitOf(ChunkStore* store, const ProllyHash& catalog) {
  VaskmereCommitRequest request{};
  request.catalog = catalog;
  request.message = "state";
  // The time stays zero from the initializer, so the commit does not depend on the clock.
  request.useGivenTime = true;
  ProllyHash hash{};
  EXPECT_EQ(vaskmereCreateAndStoreCommitOnStore(store, VaskmereSessionAuthor{}, request, &hash), SQLITE_OK);
  return hash;
}

// "main" at a commit of catalog t5, with a working set of catalog t4 recorded against recordedHead
// (the commit itself when null).
struct BranchSetup {
  ProllyHash headCatalog;
  ProllyHash workingCatalog;
  ProllyHash head;
};

BranchSetup setUpBranch(ChunkStore* store, const ProllyHash* recordedHead = nullptr) {
  BranchSetup setup;
  // The order follows the hashes: the commit needs its catalog's hash, and the branch and working
  // set need the commit's.
  setup.headCatalog = put(store, catalogWithTable(5));
  setup.workingCatalog = put(store, catalogWithTable(4));
  setup.head = commitOf(store, setup.headCatalog);
  EXPECT_EQ(chunkStoreAddBranch(store, "main", &setup.head), SQLITE_OK);
  BranchState state{};
  state.working = setup.workingCatalog;
  state.head = recordedHead != nullptr ? *recordedHead : setup.head;
  state.staged = filled(0x33);
  EXPECT_EQ(btreeStoreWorkingSetBlob(store, "main", &state), SQLITE_OK);
  return setup;
}

using Reload = SessionFixture;

TEST_F(Reload, TrustedWorkingSetBringsItsCatalogAndSessionFields) {
  BranchSetup setup = setUpBranch(&store->chunkStore);
  // Set to a nonzero value first, so that the zero checked below proves the reload overwrote it.
  bt->session.work.pendingReplay = 1;
  ProllyHash working{};
  ASSERT_EQ(btreeReloadBranchWorkingStateInto(bt, 1, &working), SQLITE_OK);
  EXPECT_EQ(working, setup.workingCatalog);
  EXPECT_NE(findTable(bt, 4), nullptr);
  EXPECT_EQ(bt->session.head, setup.head);
  EXPECT_EQ(bt->session.work.staged, filled(0x33));
  EXPECT_EQ(bt->session.work.pendingReplay, 0);
}

TEST_F(Reload, WorkingSetOfAnOlderHeadIsIgnored) {
  // This hash only has to differ from the branch's head; the test stores no commit under it.
  ProllyHash older = filled(0x0D);
  BranchSetup setup = setUpBranch(&store->chunkStore, &older);
  ProllyHash working{};
  ASSERT_EQ(btreeReloadBranchWorkingStateInto(bt, 1, &working), SQLITE_OK);
  EXPECT_EQ(working, setup.headCatalog);
  EXPECT_NE(findTable(bt, 5), nullptr);
  EXPECT_EQ(findTable(bt, 4), nullptr);
  // The staged hash is dropped too: an outdated working set is rejected as a whole, not just its
  // catalog.
  EXPECT_TRUE(prollyHashIsEmpty(&bt->session.work.staged));
}

TEST_F(Reload, TheCommittedCatalogIsNotInstalledAgain) {
  BranchSetup setup = setUpBranch(&store->chunkStore);
  // With the working catalog already noted as committed, the reload skips installing it but still
  // takes over the session fields, as the staged hash shows.
  bt->committedCatalog = setup.workingCatalog;
  ASSERT_EQ(btreeReloadBranchWorkingStateInto(bt, 1, nullptr), SQLITE_OK);
  EXPECT_EQ(findTable(bt, 4), nullptr);  // the catalog in memory was left as it was
  EXPECT_EQ(bt->session.work.staged, filled(0x33));
}

TEST_F(Reload, ABranchWithoutHeadKeepsTheSessionsHead) {
  // The recorded head stays empty and no commit is made, so the branch has no head to offer and
  // the session's 0x44 value must survive.
  BranchState state{};
  state.working = put(&store->chunkStore, catalogWithTable(4));
  ASSERT_EQ(btreeStoreWorkingSetBlob(&store->chunkStore, "main", &state), SQLITE_OK);
  bt->session.head = filled(0x44);
  ASSERT_EQ(btreeReloadBranchWorkingStateInto(bt, 1, nullptr), SQLITE_OK);
  EXPECT_EQ(bt->session.head, filled(0x44));
}

TEST_F(Reload, SharedRefreshActsOnlyWhenTheStoreGenerationMoved) {
  BranchSetup setup = setUpBranch(&store->chunkStore);
  // The generation has not moved, so the branch just written to the store goes unnoticed and table
  // 4 stays absent.
  ASSERT_EQ(btreeRefreshSharedWorkingState(bt), SQLITE_OK);
  EXPECT_EQ(findTable(bt, 4), nullptr);

  store->commitGeneration++;  // another connection of this process committed
  bt->reloadNeeded = 1;
  // Read before the refresh, to show below that the data version rises by exactly one.
  u32 version = prollyBtreeGetMeta(handle(), prolly::kMetaDataVersion, nullptr);
  ASSERT_EQ(btreeRefreshSharedWorkingState(bt), SQLITE_OK);
  EXPECT_NE(findTable(bt, 4), nullptr);
  EXPECT_EQ(bt->committedCatalog, setup.workingCatalog);
  EXPECT_EQ(bt->committedWork.staged, filled(0x33));
  // Table 4 has the highest number in the working catalog, so the largest root is 4.
  EXPECT_EQ(bt->committedMeta[prolly::kMetaLargestRoot], 4u);
  EXPECT_EQ(bt->knownGeneration, store->commitGeneration);
  EXPECT_EQ(bt->reloadNeeded, 0);
  EXPECT_EQ(prollyBtreeGetMeta(handle(), prolly::kMetaDataVersion, nullptr), version + 1);

  // A session on a read-only revision is not refreshed: the call succeeds, but the known
  // generation stays behind the store's.
  bt->session.readOnlyRevision = 1;
  store->commitGeneration++;
  ASSERT_EQ(btreeRefreshSharedWorkingState(bt), SQLITE_OK);
  EXPECT_NE(bt->knownGeneration, store->commitGeneration);
}

// Swaps the fixture's store for one backed by a file and opens a second store on that file, which
// plays the other process.
class RefreshFromDisk : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    char dir[] = "/tmp/vaskmere-reload-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    directory = dir;
    path = directory + "/notes.vaskmere";
    // The fixture's store is closed before the same object is opened again on the file.
    chunkStoreClose(&store->chunkStore);
    ASSERT_EQ(chunkStoreOpen(&store->chunkStore, nullptr, path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
              SQLITE_OK);
    ASSERT_EQ(chunkStoreOpen(&writer, nullptr, path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
              SQLITE_OK);
  }
  void TearDown() override {
    chunkStoreClose(&writer);
    // Both stores are finished with before the files are deleted, and the files go before rmdir,
    // which only removes an empty directory.
    SessionFixture::TearDown();
    std::remove(path.c_str());
    std::remove((directory + "/.notes.vaskmere-lock").c_str());
    rmdir(directory.c_str());
  }

  // Another process's commit: the branch and its working set, durable in the file.
  BranchSetup commitElsewhere() {
    BranchSetup setup = setUpBranch(&writer);
    // The branch changes are only in the writer so far. The refs are serialized first so that the
    // commit carries them into the file, where the other store can find them.
    EXPECT_EQ(chunkStoreSerializeRefs(&writer), SQLITE_OK);
    EXPECT_EQ(chunkStoreCommit(&writer), SQLITE_OK);
    return setup;
  }

  std::string directory;
  std::string path;
  ChunkStore writer{};
};

TEST_F(RefreshFromDisk, PicksUpAnotherProcesssCommit) {
  // The generation is the measure here: a refresh with nothing new leaves it alone, and the one
  // foreign commit raises it by one.
  uint32_t generation = store->commitGeneration;
  ASSERT_EQ(btreeRefreshFromDisk(bt), SQLITE_OK);
  EXPECT_EQ(store->commitGeneration, generation);  // nothing changed on disk
  BranchSetup setup = commitElsewhere();
  ASSERT_EQ(btreeRefreshFromDisk(bt), SQLITE_OK);
  EXPECT_NE(findTable(bt, 4), nullptr);
  EXPECT_EQ(bt->session.head, setup.head);
  EXPECT_EQ(bt->committedCatalog, setup.workingCatalog);
  EXPECT_EQ(store->commitGeneration, generation + 1);
  // The btree's known generation has caught up as well, so the shared refresh has no reason to
  // load this commit again.
  EXPECT_EQ(bt->knownGeneration, store->commitGeneration);
}

}  // namespace

// A writer killed during the first commit after a collection: the compacted file's log starts right
// after its index with no commit record before it. Every cut of that batch opens at the collected
// state, never as an error or as damage.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/gc_run.h"
#include "gc_fixture.h"
#include "support/fault_vfs.h"

namespace {

struct TornTailCase {
  const char* name;
  // The fault VFS, whose 4096-byte sectors start every batch aligned, after a gap never written, or
  // the unix VFS, whose batches follow each other directly.
  bool aligned;
  // The bytes of the batch's chunk longer than a page: zeros leave a cut inside them ending the file
  // in a page of zeros.
  char fill;
};

void PrintTo(const TornTailCase& c, std::ostream* out) { *out << c.name; }

class GcTornTail : public ::testing::TestWithParam<TornTailCase> {
 protected:
  sqlite3_vfs* vfs() const { return GetParam().aligned ? fault_vfs::get() : nullptr; }

  // A commit moving main to the chunk "<name>", with a second chunk longer than a page.
  void commitAfterCollection(ChunkStore* store, const std::string& name) {
    ProllyHash head;
    ASSERT_EQ(putText(store, name, &head), SQLITE_OK);
    ASSERT_EQ(putText(store, std::string(4200, GetParam().fill) + name), SQLITE_OK);
    ASSERT_EQ(setBranches(store, {{"main", head}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store), SQLITE_OK);
  }

  TempDir dir_;
  std::string path_ = dir_.file("lib.vaskmere");
};

TEST_P(GcTornTail, EveryCutOfTheFirstBatchAfterACollectionOpensAtTheCollectedState) {
  BranchContent main;
  int64_t collected = 0;
  {
    OpenStore store;
    ASSERT_EQ(store.open(path_, kOpenCreate, vfs()), SQLITE_OK);
    main = putBranchContent(store.get(), 1);
    ASSERT_EQ(commitBranches(store.get(), {{"main", main}, {"feature", putBranchContent(store.get(), 2)}}),
              SQLITE_OK);
    ASSERT_EQ(chunkStoreDeleteBranch(store.get(), "feature"), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    int64_t removed = 0;
    int64_t kept = 0;
    ASSERT_EQ(gcRun(nullptr, store.get(), GcRunOptions{true, true, true, true, nullptr}, &removed, &kept, nullptr),
              SQLITE_OK);
    ASSERT_GT(removed, 0);
    collected = fileSize(path_);
    commitAfterCollection(store.get(), "first");
    store->logTailClosed = true;  // the file stays as the last commit left it
  }
  const std::vector<uint8_t> full = readFile(path_);
  for (int64_t cut = collected; cut < static_cast<int64_t>(full.size()); ++cut) {
    writeFile(path_, std::vector<uint8_t>(full.begin(), full.begin() + cut));
    OpenStore store;
    ASSERT_EQ(store.open(path_, kOpenReadWrite, vfs()), SQLITE_OK) << "cut at " << cut;
    ASSERT_FALSE(store->logDamaged) << "cut at " << cut;
    ASSERT_EQ(hex(branchHead(store.get(), "main")), hex(main.commit)) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Alignment, GcTornTail,
                         ::testing::Values(TornTailCase{"PowersafeOverwrite", false, 'x'},
                                           TornTailCase{"Sector4096", true, 'x'},
                                           TornTailCase{"PowersafeOverwriteZeroRun", false, '\0'},
                                           TornTailCase{"Sector4096ZeroRun", true, '\0'}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

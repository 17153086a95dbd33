// Two connections, or two processes, edit the refs of one file from the same commit; the second to
// commit merges its edits over the first one's or, when they collide, fails with SQLITE_BUSY_SNAPSHOT
// and keeps its own refs. A forced refresh reloads only when the disk moved on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <tuple>

#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_local_edits.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "refs_ops_support.h"
#include "store_fixture.h"

namespace refs_ops_concurrent_test {
namespace {

const ProllyHash kBase = filledHash(0x01);
const ProllyHash kFirst = filledHash(0x02);
const ProllyHash kSecond = filledHash(0x03);

using Edit = std::function<void(ChunkStore*)>;

// Applies the edit, stores the refs and commits.
int commitEdit(ChunkStore* store, const Edit& edit) {
  edit(store);
  const int rc = chunkStoreSerializeRefs(store);
  return rc != SQLITE_OK ? rc : chunkStoreCommit(store);
}

Edit moveMain(const ProllyHash& to) {
  return [to](ChunkStore* s) { ASSERT_EQ(chunkStoreUpdateBranch(s, "main", &to), SQLITE_OK); };
}
Edit addBranch(const char* name) {
  return [name](ChunkStore* s) { ASSERT_EQ(chunkStoreAddBranch(s, name, &kFirst), SQLITE_OK); };
}
Edit bump(int64_t value) {
  return [value](ChunkStore* s) { ASSERT_EQ(chunkStoreBumpSequence(s, "t", value), SQLITE_OK); };
}
Edit deleteTag() {
  return [](ChunkStore* s) { ASSERT_EQ(chunkStoreDeleteTag(s, "v1"), SQLITE_OK); };
}
Edit retag() {
  return [](ChunkStore* s) {
    ASSERT_EQ(chunkStoreDeleteTag(s, "v1"), SQLITE_OK);
    ASSERT_EQ(chunkStoreAddTagFull(s, "v1", &kSecond, "", "", 1, ""), SQLITE_OK);
  };
}

struct ConcurrentCase {
  const char* name;
  Edit first;   // committed first, by connection A
  Edit second;  // then by connection B, which read the same base
  int rc;
  std::function<ExpectedRefs()> result;  // what a third connection reads afterwards
};

ExpectedRefs baseRefs() {
  ExpectedRefs e;
  e.branches = {{"main", kBase}};
  e.tags = {{"v1", kBase, "", "", 1, ""}};
  e.sequences = {{"t", 5}};
  return e;
}

const ConcurrentCase kCases[] = {
    {"NewBranchesOnBothSides", addBranch("x"), addBranch("y"), SQLITE_OK,
     [] {
       ExpectedRefs e = baseRefs();
       e.branches = {{"main", kBase}, {"x", kFirst}, {"y", kFirst}};
       return e;
     }},
    {"MainMovedToDifferentCommits", moveMain(kFirst), moveMain(kSecond), SQLITE_BUSY_SNAPSHOT,
     [] {
       ExpectedRefs e = baseRefs();
       e.branches = {{"main", kFirst}};
       return e;
     }},
    {"MainMovedToTheSameCommit", moveMain(kFirst), moveMain(kFirst), SQLITE_OK,
     [] {
       ExpectedRefs e = baseRefs();
       e.branches = {{"main", kFirst}};
       return e;
     }},
    {"TagDeletedThatTheOtherChanged", retag(), deleteTag(), SQLITE_BUSY_SNAPSHOT,
     [] {
       ExpectedRefs e = baseRefs();
       e.tags = {{"v1", kSecond, "", "", 1, ""}};
       return e;
     }},
    {"TheirLargerSequenceStays", bump(12), bump(10), SQLITE_OK,
     [] {
       ExpectedRefs e = baseRefs();
       e.sequences = {{"t", 12}};
       return e;
     }},
    {"OurLargerSequenceWins", bump(12), bump(15), SQLITE_OK,
     [] {
       ExpectedRefs e = baseRefs();
       e.sequences = {{"t", 15}};
       return e;
     }},
};

// The store that commits first: another connection of this process, or a store in a child process.
// The child is forked before this process opens the file, so that it shares no open file of the SQL
// engine; it opens its store at once, commits the edit when told and reports the result.
class FirstWriter {
 public:
  FirstWriter(const std::string& path, Edit edit, bool ownProcess) : edit_(std::move(edit)) {
    if (!ownProcess) {
      store_ = std::make_unique<OpenedStore>(path);
      return;
    }
    if (pipe(go_) != 0 || pipe(result_) != 0) return;
    child_ = fork();
    // Each side keeps only its ends, so that a parent giving up closes the child's way to wait.
    closeEnd(child_ == 0 ? &go_[1] : &go_[0]);
    closeEnd(child_ == 0 ? &result_[0] : &result_[1]);
    if (child_ != 0) return;
    int rc;
    {
      OpenedStore store(path);
      char go = 0;
      rc = store.openResult() != SQLITE_OK ? store.openResult()
                                         : read(go_[0], &go, 1) != 1 ? SQLITE_IOERR : commitEdit(store.get(), edit_);
    }
    if (::testing::Test::HasFailure()) rc = SQLITE_INTERNAL;
    _exit(write(result_[1], &rc, sizeof rc) == sizeof rc ? 0 : 1);
  }
  ~FirstWriter() {
    for (int* end : {&go_[0], &go_[1], &result_[0], &result_[1]}) closeEnd(end);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  FirstWriter(const FirstWriter&) = delete;
  FirstWriter& operator=(const FirstWriter&) = delete;

  int commit() {
    if (store_) return commitEdit(store_->get(), edit_);
    const char go = 'g';
    int rc = SQLITE_INTERNAL;
    if (child_ <= 0 || write(go_[1], &go, 1) != 1 || read(result_[0], &rc, sizeof rc) != sizeof rc) return SQLITE_INTERNAL;
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? rc : SQLITE_INTERNAL;
  }

 private:
  static void closeEnd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }

  Edit edit_;
  std::unique_ptr<OpenedStore> store_;
  pid_t child_ = -1;
  int go_[2] = {-1, -1};
  int result_[2] = {-1, -1};
};

enum class Writers { kConnections, kProcesses };

class ConcurrentRefs : public ::testing::TestWithParam<std::tuple<ConcurrentCase, Writers>> {
 protected:
  void SetUp() override {
    OpenedStore setup(path_);
    ASSERT_EQ(setup.openResult(), SQLITE_OK);
    ASSERT_EQ(commitEdit(setup.get(),
                         [](ChunkStore* s) {
                           ASSERT_EQ(chunkStoreAddBranch(s, "main", &kBase), SQLITE_OK);
                           ASSERT_EQ(chunkStoreAddTagFull(s, "v1", &kBase, "", "", 1, ""), SQLITE_OK);
                           ASSERT_EQ(chunkStoreBumpSequence(s, "t", 5), SQLITE_OK);
                         }),
              SQLITE_OK);
  }
  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

TEST_P(ConcurrentRefs, SecondCommitMergesOrConflicts) {
  const auto& [c, writers] = GetParam();
  FirstWriter a(path_, c.first, writers == Writers::kProcesses);
  OpenedStore b(path_);
  ASSERT_EQ(b.openResult(), SQLITE_OK);
  const ProllyHash base = b->committedRootHash;
  c.second(b.get());
  ASSERT_EQ(chunkStoreSerializeRefs(b.get()), SQLITE_OK);
  const ProllyHash ours = b->rootHash;
  const Bytes ourModel = encodedRefs(b->refs);

  ASSERT_EQ(a.commit(), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(b.get()), c.rc);
  EXPECT_EQ(b->lockDepth, 0);

  if (c.rc != SQLITE_OK) {
    // The connection keeps its own model, root and base, so a retry conflicts again.
    EXPECT_EQ(encodedRefs(b->refs), ourModel);
    EXPECT_EQ(b->rootHash, ours);
    EXPECT_EQ(b->committedRootHash, base);
    EXPECT_EQ(chunkStoreCommit(b.get()), c.rc);
    // After the rollback a commit without refs edits must not bring the base's refs back.
    chunkStoreRollback(b.get());
    ASSERT_EQ(chunkStoreCommit(b.get()), SQLITE_OK);
  }
  OpenedStore reader(path_);
  ASSERT_EQ(reader.openResult(), SQLITE_OK);
  EXPECT_EQ(encodedRefs(reader->refs), c.result().bytes());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConcurrentRefs,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Writers::kConnections, Writers::kProcesses)),
                         [](const auto& info) {
                           const bool processes = std::get<1>(info.param) == Writers::kProcesses;
                           return std::string(std::get<0>(info.param).name) + (processes ? "_Processes" : "_Connections");
                         });

class ForceRefresh : public ConcurrentRefs {};

TEST_F(ForceRefresh, ReloadsOnlyWhenTheDiskMovedOn) {
  OpenedStore a(path_), b(path_);
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(b.get(), nullptr), SQLITE_OK);
  const uint32_t reloads = b->reloadCount;
  EXPECT_EQ(chunkStoreForceRefresh(b.get()), SQLITE_OK);
  EXPECT_EQ(b->reloadCount, reloads) << "the disk matches memory";
  chunkStoreUnlock(b.get());

  ASSERT_EQ(commitEdit(a.get(), addBranch("x")), SQLITE_OK);
  // B edits under its lock after the forced refresh, as version control does.
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(b.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(chunkStoreForceRefresh(b.get()), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(b.get(), "x", nullptr), SQLITE_OK);
  ASSERT_EQ(commitEdit(b.get(), addBranch("y")), SQLITE_OK);
  chunkStoreUnlock(b.get());

  OpenedStore reader(path_);
  ExpectedRefs expected = baseRefs();
  expected.branches = {{"main", kBase}, {"x", kFirst}, {"y", kFirst}};
  EXPECT_EQ(encodedRefs(reader->refs), expected.bytes());
}

// A transaction pins the store's view, so its lock takes no refresh; the forced refresh then reloads
// and merges the transaction's refs edits over what another connection committed.
TEST_F(ForceRefresh, KeepsLocalRefsEditsAndRefusesMovedStores) {
  OpenedStore a(path_), b(path_);
  b->refreshPinned = true;
  addBranch("y")(b.get());
  ASSERT_EQ(chunkStoreSerializeRefs(b.get()), SQLITE_OK);
  ASSERT_EQ(commitEdit(a.get(), addBranch("x")), SQLITE_OK);

  ASSERT_EQ(chunkStoreLockAndRefreshChanged(b.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(b.get(), "x", nullptr), SQLITE_NOTFOUND) << "pinned";
  ASSERT_EQ(chunkStoreForceRefresh(b.get()), SQLITE_OK);
  EXPECT_TRUE(b->refreshPinned);
  EXPECT_EQ(chunkStoreFindBranch(b.get(), "x", nullptr), SQLITE_OK);
  EXPECT_EQ(chunkStoreFindBranch(b.get(), "y", nullptr), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(b.get()), SQLITE_OK);
  b->moved = true;
  EXPECT_EQ(chunkStoreForceRefresh(b.get()), SQLITE_READONLY);
  b->moved = false;
  chunkStoreUnlock(b.get());
}

}  // namespace
}  // namespace refs_ops_concurrent_test

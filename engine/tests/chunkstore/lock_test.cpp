// The writer lock: one writer at a time across connections, threads and processes, taken by try only.
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "lock_fixture.h"

namespace {

class WriterLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(seedStore(path_), SQLITE_OK); }

  // Declared before path_, which is built from it.
  TempDir dir_;
  const std::string path_ = dir_.file("lib.db");
};

TEST_F(WriterLockTest, SecondConnectionIsBusyAtOnceUntilTheFirstUnlocks) {
  OpenedStore first(path_);
  OpenedStore second(path_);
  ASSERT_EQ(first.openResult(), SQLITE_OK);
  ASSERT_EQ(second.openResult(), SQLITE_OK);

  ASSERT_EQ(chunkStoreLockAndRefreshChanged(first.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(first->lockDepth, 1);
  // The lock is a separate file beside the store: lib.db is guarded by .lib.db-lock in the same
  // directory.
  EXPECT_TRUE(std::filesystem::exists(dir_.file(".lib.db-lock")));
  // The refused try leaves the depth at 0, so the second connection owes no unlock.
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(second.get(), nullptr), SQLITE_BUSY);
  EXPECT_EQ(second->lockDepth, 0);

  chunkStoreUnlock(first.get());
  EXPECT_EQ(first->lockDepth, 0);
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(second.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(first.get(), nullptr), SQLITE_BUSY);
  chunkStoreUnlock(second.get());
}

TEST_F(WriterLockTest, NestedHoldsReleaseTheLockFileOnlyAtDepthZero) {
  OpenedStore first(path_);
  OpenedStore second(path_);
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(first.get(), nullptr), SQLITE_OK);
  int changed = -1;
  // A nested hold raises the depth from 1 to 2 and reports no change, as no other writer could
  // commit since the first hold.
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(first.get(), &changed), SQLITE_OK);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(first->lockDepth, 2);

  chunkStoreUnlock(first.get());
  EXPECT_EQ(first->lockDepth, 1);
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(second.get(), nullptr), SQLITE_BUSY);

  chunkStoreUnlock(first.get());
  EXPECT_EQ(first->lockDepth, 0);
  chunkStoreUnlock(first.get());  // nothing held: no effect
  EXPECT_EQ(first->lockDepth, 0);
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(second.get(), nullptr), SQLITE_OK);
  chunkStoreUnlock(second.get());
}

TEST_F(WriterLockTest, AnotherThreadInsideTheStoreIsBusyWithoutWaiting) {
  OpenedStore store(path_);
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(store.get(), nullptr), SQLITE_OK);
  int fromThread = -1;
  // join() ends the thread before its result is read, so fromThread needs no synchronisation.
  // Nesting is for the holding thread: another one is refused even on the same store object.
  std::thread([&] { fromThread = chunkStoreLockAndRefreshChanged(store.get(), nullptr); }).join();
  EXPECT_EQ(fromThread, SQLITE_BUSY);
  EXPECT_EQ(store->lockDepth, 1);
  chunkStoreUnlock(store.get());

  // Once the first thread has let go, another may lock the same store; it also unlocks there, in
  // the thread that took the lock.
  std::thread([&] {
    fromThread = chunkStoreLockAndRefreshChanged(store.get(), nullptr);
    chunkStoreUnlock(store.get());
  }).join();
  EXPECT_EQ(fromThread, SQLITE_OK);
}

// The child takes the lock in a process of its own (it opens the store only after the fork, so no
// state of the parent's SQL engine is shared) and holds it until the parent says so.
TEST_F(WriterLockTest, AnotherProcessHoldingTheLockMakesThisOneBusy) {
  // Two one-way pipes: toParent carries the result of the child's lock attempt, toChild the byte
  // that tells it to let go.
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc;
    {
      OpenedStore holder(path_);
      rc = chunkStoreLockAndRefreshChanged(holder.get(), nullptr);
      const char state = rc == SQLITE_OK ? 'L' : 'F';
      (void)!write(toParent[1], &state, 1);
      char go;
      (void)!read(toChild[0], &go, 1);
    }
    // _exit skips destructors and exit handlers, so the child does not run the fixture's teardown
    // inherited from the parent. The holder is already closed by the scope above, which releases
    // its lock.
    _exit(rc == SQLITE_OK ? 0 : 1);
  }
  char state = 0;
  // Blocks until the child has tried the lock, so the busy result below does not depend on timing.
  ASSERT_EQ(read(toParent[0], &state, 1), 1);
  ASSERT_EQ(state, 'L');
  {
    OpenedStore store(path_);
    EXPECT_EQ(chunkStoreLockAndRefreshChanged(store.get(), nullptr), SQLITE_BUSY);
    // A commit takes the same lock for its write and is refused the same way.
    const std::string data = "blocked";
    // The put succeeds without the lock, so the refusal comes from the commit itself.
    ASSERT_EQ(chunkStorePut(store.get(), reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<int32_t>(data.size()), nullptr),
              SQLITE_OK);
    EXPECT_EQ(chunkStoreCommit(store.get()), SQLITE_BUSY);
    chunkStoreRollback(store.get());
    const char go = 'g';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    // The child releases the lock at some point after reading the byte; only its exit makes sure
    // that the next try finds it free.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(chunkStoreLockAndRefreshChanged(store.get(), nullptr), SQLITE_OK);
    chunkStoreUnlock(store.get());
  }
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(WriterLockTest, LockOfAKilledWriterProcessIsFreeAgain) {
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OpenedStore holder(path_);
    const char state = chunkStoreLockAndRefreshChanged(holder.get(), nullptr) == SQLITE_OK ? 'L' : 'F';
    (void)!write(toParent[1], &state, 1);
    // The child never unlocks, and SIGKILL runs no cleanup in it, so the lock can only go away
    // with the process.
    for (;;) pause();
  }
  char state = 0;
  ASSERT_EQ(read(toParent[0], &state, 1), 1);
  ASSERT_EQ(state, 'L');
  OpenedStore store(path_);
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(store.get(), nullptr), SQLITE_BUSY);
  kill(child, SIGKILL);
  // kill() may return before the process is gone; waiting for it makes sure its lock is gone too.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(store.get(), nullptr), SQLITE_OK);
  chunkStoreUnlock(store.get());
  close(toParent[0]);
  close(toParent[1]);
}

TEST_F(WriterLockTest, ReaderFollowsACommitOfAnotherProcessByReplayingTheTail) {
  OpenedStore reader(path_);
  ASSERT_EQ(reader.openResult(), SQLITE_OK);
  // The child opens a connection of its own and leaves the inherited reader alone; leaving through
  // _exit also keeps it from closing that reader.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc;
    {
      OpenedStore writer(path_);
      rc = commitBranches(writer.get(), {"main", "from-child"}, "c2", {"written by the child"});
    }
    _exit(rc == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int changed = 0;
  ASSERT_EQ(chunkStoreRefreshIfChanged(reader.get(), &changed), SQLITE_OK);
  EXPECT_EQ(changed, 1);
  // The commit of another process is taken in by replay just like one from a connection in this
  // process.
  EXPECT_EQ(reader->reloadCount, 0u);
  EXPECT_EQ(hex(branchHead(reader.get(), "from-child")), hex(hashOf(commitChunk("c2"))));
  uint8_t* data = nullptr;
  int32_t length = 0;
  const ProllyHash hash = hashOf("written by the child");
  ASSERT_EQ(chunkStoreGet(reader.get(), &hash, &data, &length), SQLITE_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "written by the child");
  // The buffer from chunkStoreGet belongs to the caller.
  sqlite3_free(data);
}

TEST_F(WriterLockTest, LockFileInAReadOnlyDirectoryIsReadOnlyDirectory) {
  OpenedStore store(path_);
  ASSERT_EQ(store.openResult(), SQLITE_OK);
  // Takes away write permission on the directory only; the store file is already open and keeps
  // its own mode.
  ASSERT_EQ(chmod(dir_.file("").c_str(), 0555), 0);
  // Root writes anywhere; the directory must really refuse the lock file for the case to mean anything.
  if (access(dir_.file("").c_str(), W_OK) == 0) {
    chmod(dir_.file("").c_str(), 0755);
    GTEST_SKIP() << "running with rights that ignore directory permissions";
  }
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(store.get(), nullptr), SQLITE_READONLY_DIRECTORY);
  EXPECT_EQ(store->lockDepth, 0);
  chmod(dir_.file("").c_str(), 0755);
  // The same open store can lock once the permission is back, so the earlier refusal left nothing
  // behind.
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(store.get(), nullptr), SQLITE_OK);
  chunkStoreUnlock(store.get());
}

// The same through a VFS that refuses to create the lock file and reports the directory read-only,
// for runs whose rights ignore permissions.
struct ReadOnlyDirectoryVfs {
  static sqlite3_vfs* get() {
    // Built once as a copy of the default VFS with two methods replaced. pAppData keeps the
    // default one for them to call. It is not registered here, so a store must be given the
    // pointer.
    static sqlite3_vfs vfs = [] {
      sqlite3_vfs copy = *sqlite3_vfs_find(nullptr);
      copy.zName = "lock-test-readonly-directory";
      copy.pAppData = sqlite3_vfs_find(nullptr);
      copy.xOpen = [](sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* base = static_cast<sqlite3_vfs*>(self->pAppData);
        const std::string n = name != nullptr ? name : "";
        // Refuses names that end in the five characters "-lock": ".lib.db-lock" fails while
        // "lib.db" goes on to the base. SQLite may pass a null name for a temporary file, hence
        // the empty string above.
        if (n.size() > 5 && n.compare(n.size() - 5, 5, "-lock") == 0) return SQLITE_CANTOPEN;
        return base->xOpen(base, name, file, flags, outFlags);
      };
      copy.xAccess = [](sqlite3_vfs* self, const char* name, int flags, int* out) {
        auto* base = static_cast<sqlite3_vfs*>(self->pAppData);
        const int rc = base->xAccess(base, name, flags, out);
        // Only the question about write access is answered with no; other checks, such as
        // existence, keep the base's result.
        if (flags == SQLITE_ACCESS_READWRITE) *out = 0;
        return rc;
      };
      return copy;
    }();
    return &vfs;
  }
};

TEST_F(WriterLockTest, LockFileThatCannotBeCreatedInAnUnwritableDirectoryIsReadOnlyDirectory) {
  OpenedStore store(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, ReadOnlyDirectoryVfs::get());
  ASSERT_EQ(store.openResult(), SQLITE_OK);
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(store.get(), nullptr), SQLITE_READONLY_DIRECTORY);
  EXPECT_EQ(store->lockDepth, 0);
}

TEST_F(WriterLockTest, FailedRefreshUnderTheLockReleasesIt) {
  OpenedStore first(path_);
  OpenedStore second(path_);
  // Another program overwrote the file with something longer that is no chunk store.
  writeFile(path_, std::vector<uint8_t>(8192, 0x5A));
  // The lock is taken before the file is examined, so this failure happens with the lock held. The
  // call must release it itself, since after an error the caller has no hold to give back.
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(first.get(), nullptr), SQLITE_NOTADB);
  EXPECT_EQ(first->lockDepth, 0);
  // The lock file was released: another connection (whose refresh fails the same way) gets past it.
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(second.get(), nullptr), SQLITE_NOTADB);
}

TEST(WriterLockWithoutFile, MemoryStoreLocksNothingAndAStoreWithoutPathIsAnError) {
  OpenedStore memory(":memory:");
  ASSERT_EQ(memory.openResult(), SQLITE_OK);
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(memory.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(memory->lockDepth, 0);

  ChunkStore noPath{};
  // The store has a VFS but no path, so there is no lock file to name and the call fails. The
  // memory store above succeeds instead, without counting a hold.
  noPath.vfs = sqlite3_vfs_find(nullptr);
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(&noPath, nullptr), SQLITE_ERROR);
  EXPECT_EQ(noPath.lockDepth, 0);
}

}  // namespace

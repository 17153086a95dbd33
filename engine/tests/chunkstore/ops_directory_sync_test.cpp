// A commit to a new file outlives a crash only if the file's name does: the directory that holds the
// file is synced once the file exists, before its first commit returns, and not again for later ones.
#include <gtest/gtest.h>

#include <string>

#include "chunkstore/log/chunk_log_append.h"
#include "ops_fixture.h"
#include "support/wrapping_vfs.h"

namespace {

int directorySyncs = 0;
sqlite3_syscall_ptr unixOpenDirectory = nullptr;

// The unix VFS opens a directory through this system call for every directory sync it makes.
int countedOpenDirectory(const char* path, int* fd) {
  ++directorySyncs;
  return reinterpret_cast<int (*)(const char*, int*)>(unixOpenDirectory)(path, fd);
}

// Counts the directory syncs of the unix VFS beneath it, from its creation on.
class DirectorySyncCountingVfs final : public wrapping_vfs::WrappingVfs {
 public:
  DirectorySyncCountingVfs() : WrappingVfs("vaskmere-directory-sync-counting") {
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    unixOpenDirectory = unix->xGetSystemCall(unix, "openDirectory");
    unix->xSetSystemCall(unix, "openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(countedOpenDirectory));
  }
};

// Four of these and their record headers pass the drain threshold.
constexpr size_t kQuarterOfTheDrainThreshold = kDrainThreshold / 4;

TEST(DirectorySync, OnceTheNewFileExistsBeforeItsFirstCommitReturns) {
  static DirectorySyncCountingVfs vfs;
  TempDir dir;
  struct Case {
    const char* name;
    bool syncOff;
    bool drained;  // the first chunks reach the new file through a drain, before the commit
    int expected;
  };
  const Case cases[] = {
      {"a commit creates the file", false, false, 1},
      {"a drain creates the file", false, true, 1},
      {"syncs off", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenStore store;
    ASSERT_EQ(store.open(dir.file(std::string(c.name) + ".db"), kOpenCreate, vfs.vfs()), SQLITE_OK);
    store->syncOff = c.syncOff;
    directorySyncs = 0;
    if (c.drained) {
      ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);
      for (char name = 'a'; store->uncommittedLogChunks == 0; ++name) {
        ASSERT_EQ(putText(store.get(), std::string(kQuarterOfTheDrainThreshold, name)), SQLITE_OK);
      }
      EXPECT_EQ(directorySyncs, c.expected) << "at the drain";
    }
    ProllyHash first;
    ASSERT_EQ(putText(store.get(), "first", &first), SQLITE_OK);
    ASSERT_EQ(setBranches(store.get(), {{"main", first}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    EXPECT_EQ(directorySyncs, c.expected);
    ProllyHash second;
    ASSERT_EQ(putText(store.get(), "second", &second), SQLITE_OK);
    ASSERT_EQ(setBranches(store.get(), {{"main", second}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    EXPECT_EQ(directorySyncs, c.expected) << "after the second commit";
  }
}

}  // namespace

// A collection killed (SIGKILL) at each of its file-system steps leaves either the old database file
// or the compacted one, never a broken one, and the next collection finishes the job.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/gc_run.h"
#include "gc_fixture.h"
#include "hooked_vfs.h"

namespace {

// Calls through the hooked VFS that open or change a file, counted up to the one that kills.
int gCalls;
int gKillAt;

void killAtTheChosenCall() {
  if (++gCalls == gKillAt) raise(SIGKILL);
}

// Opens the store on the hooked VFS, arms the kill and collects; returns the collection's result.
int collectKilledAt(const std::string& path, int killAt, int* calls) {
  ChunkStore store{};
  int rc = chunkStoreOpen(&store, hooked_vfs::get(), path.c_str(), kOpenReadWrite);
  gCalls = 0;
  gKillAt = killAt;
  hooked_vfs::setHooks({killAtTheChosenCall, nullptr});
  int64_t removed = 0;
  int64_t kept = 0;
  if (rc == SQLITE_OK) rc = gcRun(nullptr, &store, GcRunOptions{true, true, true, true, nullptr}, &removed, &kept, nullptr);
  chunkStoreClose(&store);
  hooked_vfs::setHooks({});
  *calls = gCalls;
  return rc == SQLITE_OK && removed > 0 ? SQLITE_OK : SQLITE_ERROR;
}

TEST(GcCrash, KilledAtEveryStepLeavesTheOldFileOrTheNewOne) {
  TempDir dir;
  const std::string path = dir.file("lib.vaskmere");
  LibraryWithGarbage library;
  {
    OpenStore store;
    ASSERT_EQ(store.open(path), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(putLibraryWithGarbage(store.get(), &library));
  }
  const auto before = readFile(path);

  int steps = 0;
  ASSERT_EQ(collectKilledAt(path, 0, &steps), SQLITE_OK);
  const auto after = readFile(path);
  ASSERT_GT(steps, 5);

  // Kill points fall both before the rename and after it.
  bool sawOld = false;
  bool sawNew = false;
  for (int killAt = 1; killAt <= steps; ++killAt) {
    SCOPED_TRACE(killAt);
    writeFile(path, before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int calls = 0;
      _exit(collectKilledAt(path, killAt, &calls) == SQLITE_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto now = readFile(path);
    EXPECT_TRUE(now == before || now == after);
    sawOld = sawOld || now == before;
    sawNew = sawNew || now == after;
    OpenStore reopened;
    ASSERT_EQ(reopened.open(path, kOpenReadWrite), SQLITE_OK);
    ASSERT_FALSE(reopened->notAStore);
    EXPECT_EQ(branchHead(reopened.get(), "main"), library.main.commit);
    EXPECT_EQ(reachableFrom(reopened.get(), reopened->rootHash), library.live);

    // The next collection completes, whatever the killed one left beside the file.
    int64_t removed = 0;
    int64_t kept = 0;
    ASSERT_EQ(gcRun(nullptr, reopened.get(), GcRunOptions{true, true, true, true, nullptr}, &removed, &kept, nullptr),
              SQLITE_OK);
    EXPECT_EQ(kept, static_cast<int64_t>(library.live.size()));
    EXPECT_FALSE(fileExists(path + "-gc-tmp"));
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

}  // namespace

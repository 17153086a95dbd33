// A collection killed (SIGKILL) at each of its file-system steps leaves either the old database file
// or the compacted one, never a broken one, and the next collection finishes the job.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "chunkstore/chunk_store_ops.h"
#include "chunkstore/refs_operations.h"
#include "gc/gc_run.h"
#include "gc_fixture.h"

namespace {

// A VFS over the default one that counts every call that changes or opens a file (open, delete, full
// path name, write, truncate, sync, close) and kills the process at the chosen call.
namespace kill_vfs {

sqlite3_vfs gVfs;
sqlite3_vfs* gBase;
sqlite3_io_methods gMethods;
int gCalls;
int gKillAt;

void step() {
  if (++gCalls == gKillAt) raise(SIGKILL);
}

struct File {
  sqlite3_file header;
  sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
sqlite3_file* baseOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->base(); }

int xClose(sqlite3_file* f) {
  step();
  return baseOf(f)->pMethods->xClose(baseOf(f));
}
int xRead(sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return baseOf(f)->pMethods->xRead(baseOf(f), out, n, at); }
int xWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  step();
  return baseOf(f)->pMethods->xWrite(baseOf(f), in, n, at);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  step();
  return baseOf(f)->pMethods->xTruncate(baseOf(f), size);
}
int xSync(sqlite3_file* f, int flags) {
  step();
  return baseOf(f)->pMethods->xSync(baseOf(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return baseOf(f)->pMethods->xFileSize(baseOf(f), size); }
int xLock(sqlite3_file* f, int level) { return baseOf(f)->pMethods->xLock(baseOf(f), level); }
int xUnlock(sqlite3_file* f, int level) { return baseOf(f)->pMethods->xUnlock(baseOf(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return baseOf(f)->pMethods->xCheckReservedLock(baseOf(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return baseOf(f)->pMethods->xFileControl(baseOf(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return baseOf(f)->pMethods->xSectorSize(baseOf(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return baseOf(f)->pMethods->xDeviceCharacteristics(baseOf(f)); }

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  step();
  f->pMethods = nullptr;
  const int rc = gBase->xOpen(gBase, name, baseOf(f), flags, outFlags);
  if (rc == SQLITE_OK) f->pMethods = &gMethods;
  return rc;
}
int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
  step();
  return gBase->xDelete(gBase, name, syncDir);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  step();
  return gBase->xFullPathname(gBase, name, n, out);
}

sqlite3_vfs* get() {
  if (gBase == nullptr) {
    gBase = sqlite3_vfs_find(nullptr);
    gVfs = *gBase;
    gVfs.zName = "gc-kill";
    gVfs.pNext = nullptr;
    gVfs.szOsFile = static_cast<int>(sizeof(File)) + gBase->szOsFile;
    gVfs.xOpen = xOpen;
    gVfs.xDelete = xDelete;
    gVfs.xFullPathname = xFullPathname;
    gMethods = sqlite3_io_methods{1,     xClose,       xRead,           xWrite,
                                  xTruncate, xSync,     xFileSize,       xLock,
                                  xUnlock,   xCheckReservedLock, xFileControl, xSectorSize,
                                  xDeviceCharacteristics};
  }
  return &gVfs;
}

}  // namespace kill_vfs

// Opens the store on the kill VFS, arms it and collects; returns the collection's result.
int collectKilledAt(const std::string& path, int killAt, int* calls) {
  ChunkStore store{};
  int rc = chunkStoreOpen(&store, kill_vfs::get(), path.c_str(), kOpenReadWrite);
  kill_vfs::gCalls = 0;
  kill_vfs::gKillAt = killAt;
  int64_t removed = 0;
  int64_t kept = 0;
  if (rc == SQLITE_OK) rc = gcRun(nullptr, &store, GcRunOptions{true, true, true, true, nullptr}, &removed, &kept, nullptr);
  chunkStoreClose(&store);
  *calls = kill_vfs::gCalls;
  kill_vfs::gKillAt = 0;
  return rc == SQLITE_OK && removed > 0 ? SQLITE_OK : SQLITE_ERROR;
}

TEST(GcCrash, KilledAtEveryStepLeavesTheOldFileOrTheNewOne) {
  TempDir dir;
  const std::string path = dir.file("lib.vaskmere");
  BranchContent main;
  std::set<std::string> live;
  {
    OpenStore store;
    ASSERT_EQ(store.open(path), SQLITE_OK);
    main = putBranchContent(store.get(), 1);
    ASSERT_EQ(commitBranches(store.get(), {{"main", main}, {"feature", putBranchContent(store.get(), 2)}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreDeleteBranch(store.get(), "feature"), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    live = reachableFrom(store.get(), store->rootHash);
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
    EXPECT_EQ(branchHead(reopened.get(), "main"), main.commit);
    EXPECT_EQ(reachableFrom(reopened.get(), reopened->rootHash), live);

    // The next collection completes, whatever the killed one left beside the file.
    int64_t removed = 0;
    int64_t kept = 0;
    ASSERT_EQ(gcRun(nullptr, reopened.get(), GcRunOptions{true, true, true, true, nullptr}, &removed, &kept, nullptr),
              SQLITE_OK);
    EXPECT_EQ(kept, static_cast<int64_t>(live.size()));
    EXPECT_FALSE(fileExists(path + "-gc-tmp"));
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

}  // namespace

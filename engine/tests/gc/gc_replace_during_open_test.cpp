// An open takes no lock, so a collection in another process may rename its compacted file over the
// database file at any moment of it. The open reads one file handle throughout: wherever the rename
// falls, it comes to the same commit, whole, from the old file or the new one.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/gc_run.h"
#include "gc_fixture.h"
#include "hooked_vfs.h"

namespace {

TEST(GcReplaceDuringOpen, AnOpenComesToTheSameCommitWhereverTheRenameFalls) {
  TempDir dir;
  const std::string path = dir.file("lib.vaskmere");
  const std::string compacted = dir.file("compacted");
  LibraryWithGarbage library;
  {
    OpenStore store;
    ASSERT_EQ(store.open(path), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(putLibraryWithGarbage(store.get(), &library));
    store->logTailClosed = true;  // the file stays as the last commit left it
  }
  const std::vector<uint8_t> before = readFile(path);
  {
    OpenStore collector;
    ASSERT_EQ(collector.open(path, kOpenReadWrite), SQLITE_OK);
    int64_t removed = 0;
    int64_t kept = 0;
    ASSERT_EQ(gcRun(nullptr, collector.get(), GcRunOptions{true, true, true, true, nullptr}, &removed, &kept, nullptr),
              SQLITE_OK);
    ASSERT_GT(removed, 0);
  }
  const std::vector<uint8_t> after = readFile(path);

  int reads = 0;
  int renameAt = 0;
  const auto countReads = [&] {
    if (++reads != renameAt) return;
    writeFile(compacted, after);
    ASSERT_EQ(std::rename(compacted.c_str(), path.c_str()), 0);
  };
  int total = 0;
  for (renameAt = 0; renameAt <= total; ++renameAt) {
    writeFile(path, before);
    reads = 0;
    hooked_vfs::setHooks({nullptr, countReads});
    OpenStore store;
    ASSERT_EQ(store.open(path, kOpenReadWrite, hooked_vfs::get()), SQLITE_OK) << "rename before read " << renameAt;
    if (renameAt == 0) total = reads;  // the first round counts the open's reads
    ASSERT_FALSE(store->logDamaged) << "rename before read " << renameAt;
    EXPECT_EQ(branchHead(store.get(), "main"), library.main.commit) << "rename before read " << renameAt;
    EXPECT_EQ(reachableFrom(store.get(), store->rootHash), library.live) << "rename before read " << renameAt;
    hooked_vfs::setHooks({});
  }
  EXPECT_GT(total, 2);
}

}  // namespace

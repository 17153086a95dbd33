// Collections of a store file: what is kept and removed, when the file is rewritten, the refusals,
// failures that leave the file as it was, and readers of a collected file.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "chunkstore/file/private_memdb_vfs.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/gc_run.h"
#include "gc_fixture.h"
#include "support/fault_vfs.h"
#include "support/log_capture.h"

namespace {

// The settings of the SQL function vask_gc.
constexpr GcRunOptions kSqlFunction{true, true, true, true, nullptr};

// What one collection reported. The message is an owned copy, and it stays empty when gcRun sets
// no text.
struct GcResult {
  int rc;
  int64_t removed;
  int64_t kept;
  std::string message;
};

// Runs gcRun with the SQL function's settings unless told otherwise. The result starts zeroed, so
// the counts read 0 if gcRun returns before filling them. The message is copied before it is
// freed, and sqlite3_free accepts null, so the call needs no branch.
GcResult runGc(ChunkStore* store, sqlite3* db = nullptr, const GcRunOptions& options = kSqlFunction) {
  GcResult result{};
  char* message = nullptr;
  result.rc = gcRun(db, store, options, &result.removed, &result.kept, &message);
  if (message != nullptr) result.message = message;
  sqlite3_free(message);
  return result;
}

// Each test gets a fresh store file with two branches. The tests make garbage by dropping refs and
// then compare counts, bytes and inode around a collection.
class GcRun : public ::testing::Test {
 protected:
  // main and feature, feature built on main; then the store is reopened so that every chunk is in the
  // index and nothing is recent.
  void SetUp() override {
    ASSERT_EQ(store.open(path), SQLITE_OK);
    main = putBranchContent(store.get(), 1);
    // Feature's commit names main's as its parent, not the other way round, so deleting feature
    // strands feature's own chunks and leaves main whole.
    feature = putBranchContent(store.get(), 2, {main.commit});
    ASSERT_EQ(commitBranches(store.get(), {{"main", main}, {"feature", feature}}), SQLITE_OK);
    ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  }

  // Drops only the ref: feature's chunks stay in the file until a collection. The refs must be
  // serialized before the commit for the deletion to reach the file. The reopen moves everything
  // into the index again, so index.count can stand for all stored chunks.
  void deleteFeature() {
    ASSERT_EQ(chunkStoreDeleteBranch(store.get(), "feature"), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  }

  // The compacted copy is written beside the database under this name. It must be gone after a
  // collection, whether that succeeded or failed.
  std::string temporary() const { return path + "-gc-tmp"; }

  // Order matters: path is initialised from dir, and members are destroyed in reverse, so the
  // store closes before its directory object goes.
  TempDir dir;
  std::string path = dir.file("lib.vaskmere");
  OpenStore store;
  BranchContent main;
  BranchContent feature;
};

TEST_F(GcRun, NothingUnreachableLeavesTheFileAsItWas) {
  const auto bytes = readFile(path);
  // Bytes alone would not show a rewrite that produced identical contents. The inode changes when
  // another file is renamed over this one, so the two checks together rule out both kinds of
  // write.
  const uint64_t inode = inodeOf(path);
  const int32_t indexed = store->index.count;
  const GcResult result = runGc(store.get());
  EXPECT_EQ(result.rc, SQLITE_OK) << result.message;
  EXPECT_EQ(result.removed, 0);
  EXPECT_EQ(result.kept, indexed);
  EXPECT_EQ(inodeOf(path), inode);
  EXPECT_EQ(readFile(path), bytes);
  EXPECT_FALSE(fileExists(temporary()));
}

TEST_F(GcRun, DeletedBranchIsCollectedAndTheRestSurvivesAReopen) {
  // Chunks that only feature reaches: what its working set and its commit lead to, less what
  // main's working set leads to. A chunk shared with main has to survive, so it must not be
  // expected among the removed ones.
  const std::set<std::string> featureOnly = [&] {
    std::set<std::string> all = reachableFrom(store.get(), feature.workingSet);
    const std::set<std::string> tip = reachableFrom(store.get(), feature.commit);
    all.insert(tip.begin(), tip.end());
    for (const std::string& shared : reachableFrom(store.get(), main.workingSet)) all.erase(shared);
    return all;
  }();
  deleteFeature();
  const std::set<std::string> live = reachableFrom(store.get(), store->rootHash);
  const int32_t indexed = store->index.count;
  const uint64_t inode = inodeOf(path);
  const int64_t sizeBefore = fileSize(path);

  const GcResult result = runGc(store.get());
  ASSERT_EQ(result.rc, SQLITE_OK) << result.message;
  EXPECT_EQ(result.kept, static_cast<int64_t>(live.size()));
  // Every indexed chunk is counted exactly once, as removed or as kept.
  EXPECT_EQ(result.removed + result.kept, indexed);
  // A lower bound, because the deletion also leaves the previous refs blob behind, which belongs
  // to no branch.
  EXPECT_GE(result.removed, static_cast<int64_t>(featureOnly.size()));
  // A new inode means the compacted file was renamed into place, not written over the old one.
  EXPECT_NE(inodeOf(path), inode);
  EXPECT_LT(fileSize(path), sizeBefore);
  EXPECT_FALSE(fileExists(temporary()));

  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  EXPECT_EQ(branchHead(store.get(), "main"), main.commit);
  ProllyHash workingSet{};
  ASSERT_EQ(chunkStoreGetBranchWorkingSet(store.get(), "main", &workingSet), SQLITE_OK);
  EXPECT_EQ(workingSet, main.workingSet);
  EXPECT_EQ(store->refs.branchCount, 1);
  EXPECT_EQ(reachableFrom(store.get(), store->rootHash), live);
  EXPECT_EQ(store->index.count, static_cast<int32_t>(live.size()));
  // getText gives a failed read as text, and 12 is SQLITE_NOTFOUND: these chunks are absent from
  // the index, not merely unreferenced.
  for (const ProllyHash& gone : {feature.commit, feature.workingSet, feature.tree, feature.workingCatalog}) {
    EXPECT_EQ(getText(store.get(), gone), "<error 12>");
  }
}

TEST_F(GcRun, StoreCommitsAndCollectsAgainAfterARewrite) {
  deleteFeature();
  ASSERT_EQ(runGc(store.get()).rc, SQLITE_OK);
  // The same store record goes on: a new commit lands after the compacted file and survives a reopen.
  const BranchContent next = putBranchContent(store.get(), 3, {main.commit});
  ASSERT_EQ(commitBranches(store.get(), {{"main", next}}), SQLITE_OK);
  const std::set<std::string> live = reachableFrom(store.get(), store->rootHash);
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  EXPECT_EQ(branchHead(store.get(), "main"), next.commit);
  EXPECT_EQ(reachableFrom(store.get(), store->rootHash), live);
  // The old main's commit is still reachable as the parent; its working set is garbage now.
  const GcResult second = runGc(store.get());
  ASSERT_EQ(second.rc, SQLITE_OK) << second.message;
  EXPECT_GT(second.removed, 0);
  EXPECT_EQ(second.kept, static_cast<int64_t>(live.size()));
  EXPECT_EQ(getText(store.get(), main.workingSet), "<error 12>");
  // A collection leaves no garbage of its own, so repeating it at once finds nothing.
  const GcResult third = runGc(store.get());
  EXPECT_EQ(third.removed, 0);
}

TEST_F(GcRun, ChunksOfThisSessionsCommitsAreSweptToo) {
  // Without a reopen the chunks of this connection's small commits sit in the recent table: the file
  // is rewritten even when nothing is unreachable, and unreachable ones count as removed.
  ProllyHash head;
  // The new commit reuses main's catalog, which is already stored, so it adds one chunk and leaves
  // no old catalog behind. That is what makes the exact count of 1 below possible.
  ASSERT_EQ(putText(store.get(), commitChunk({main.commit}, main.catalog, "small"), &head), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateBranch(store.get(), "main", &head), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  // The premise of the test: with an empty recent table the collection would take the path that
  // leaves the file alone.
  ASSERT_GT(store->recent.count, 0);
  const uint64_t inode = inodeOf(path);
  const GcResult result = runGc(store.get());
  ASSERT_EQ(result.rc, SQLITE_OK) << result.message;
  EXPECT_NE(inodeOf(path), inode);
  EXPECT_EQ(store->recent.count, 0);
  // The refs blob before this commit is the only garbage.
  EXPECT_EQ(result.removed, 1);
  EXPECT_EQ(result.kept, static_cast<int64_t>(reachableFrom(store.get(), store->rootHash).size()));

  // No branch names this tree and the refs are not serialized again, so no old refs blob joins it:
  // the tree's single chunk is all there is to remove.
  const ProllyHash garbage = buildTree(store.get(), 20, 10, 7);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  ASSERT_GT(store->recent.count, 0);
  const GcResult again = runGc(store.get());
  ASSERT_EQ(again.rc, SQLITE_OK) << again.message;
  EXPECT_EQ(again.removed, 1);
  EXPECT_EQ(getText(store.get(), garbage), "<error 12>");
}

TEST_F(GcRun, MissingReachableChunkFailsBeforeAnythingIsWritten) {
  // This hash is never stored. The commit that names it as its catalog is stored and reachable, so
  // marking meets a gap it cannot pass.
  const ProllyHash missing = hashFromByte(0x42);
  ProllyHash broken;
  ASSERT_EQ(putText(store.get(), commitChunk({main.commit}, missing), &broken), SQLITE_OK);
  ASSERT_EQ(chunkStoreUpdateBranch(store.get(), "feature", &broken), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  const auto bytes = readFile(path);

  const GcResult detailed = runGc(store.get());
  EXPECT_EQ(detailed.rc, SQLITE_NOTFOUND);
  // The index counts a commit's children with parents first: main.commit is child 0 and the
  // missing catalog is child 1. A commit without parents would report child_index=0 for the same
  // gap.
  EXPECT_EQ(detailed.message, "gc mark phase failed: missing chunk " + hex(missing) + " parent=" + hex(broken) +
                                  " source=child parent_type=commit child_index=1 rc=12");
  // With the fourth option off, the message names the phase but not the chunk.
  const GcResult plain = runGc(store.get(), nullptr, GcRunOptions{true, true, true, false, nullptr});
  EXPECT_EQ(plain.message, "gc mark phase failed");
  EXPECT_EQ(readFile(path), bytes);
  EXPECT_FALSE(fileExists(temporary()));
}

TEST_F(GcRun, RefusalsNameTheirReason) {
  // This connection does not own the store. Its open transaction alone is enough for gcRun to
  // refuse.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN; CREATE TABLE t(x);", nullptr, nullptr, nullptr), SQLITE_OK);
  GcResult result = runGc(store.get(), db);
  EXPECT_EQ(result.rc, SQLITE_BUSY);
  EXPECT_EQ(result.message, "gc requires exclusive access");
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

  // No transaction is open now, but the collecting store itself already holds the writer lock,
  // which is refused with the same text.
  ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);
  result = runGc(store.get(), db);
  EXPECT_EQ(result.rc, SQLITE_BUSY);
  EXPECT_EQ(result.message, "gc requires exclusive access");
  chunkStoreUnlock(store.get());

  // Another connection holds the lock: the busy handler decides how long to wait.
  OpenStore other;
  ASSERT_EQ(other.open(path, kOpenReadWrite), SQLITE_OK);
  ASSERT_EQ(holdWriterLock(other.get()), SQLITE_OK);
  // A lambda passed as a C callback cannot capture, so the counter is static. It is reset here
  // because a repeated run in one process would keep the old value.
  static int busyCalls;
  busyCalls = 0;
  // SQLite passes the number of earlier calls for the same wait. Counts 0 and 1 return 1 and try
  // again, count 2 returns 0 and gives up, which makes three calls.
  sqlite3_busy_handler(db, [](void*, int count) { return ++busyCalls, count < 2 ? 1 : 0; }, nullptr);
  result = runGc(store.get(), db);
  EXPECT_EQ(result.rc, SQLITE_BUSY);
  EXPECT_EQ(result.message, "failed to acquire lock for gc");
  EXPECT_EQ(busyCalls, 3);
  chunkStoreUnlock(other.get());
  other.close();
  // The refusals left no lock or state behind: once the other store lets go, the same call
  // succeeds.
  EXPECT_EQ(runGc(store.get(), db).rc, SQLITE_OK);
  sqlite3_close(db);

  OpenStore readOnly;
  ASSERT_EQ(readOnly.open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB), SQLITE_OK);
  result = runGc(readOnly.get());
  EXPECT_EQ(result.rc, SQLITE_READONLY);
  EXPECT_EQ(result.message, "attempt to write a readonly database");
}

TEST_F(GcRun, ReplacedFileIsNotRewritten) {
  const auto bytes = readFile(path);
  TempDir elsewhere;
  const std::string stranger = elsewhere.file("stranger.vaskmere");
  {
    OpenStore other;
    ASSERT_EQ(other.open(stranger), SQLITE_OK);
    ASSERT_EQ(commitBranches(other.get(), {{"main", putBranchContent(other.get(), 9)}}), SQLITE_OK);
  }
  // The store still has its old file open while its path now names an unrelated database. Renaming
  // a compacted copy over that path would destroy the stranger's data.
  ASSERT_EQ(std::rename(stranger.c_str(), path.c_str()), 0);
  const auto strangerBytes = readFile(path);
  const GcResult result = runGc(store.get());
  EXPECT_EQ(result.rc, SQLITE_READONLY);
  EXPECT_EQ(result.message, "cannot rewrite a database file that was replaced");
  EXPECT_EQ(readFile(path), strangerBytes);
  // Keeps the comparison above meaningful: the two files really differ.
  EXPECT_NE(strangerBytes, bytes);
}

TEST_F(GcRun, LeftoverTemporaryFileIsReplaced) {
  deleteFeature();
  // The leftover is no valid store, so the reopen below would fail or lose main if its bytes were
  // carried into the compacted file.
  writeFile(temporary(), std::vector<uint8_t>(5000, 0xAB));
  const GcResult result = runGc(store.get());
  ASSERT_EQ(result.rc, SQLITE_OK) << result.message;
  EXPECT_GT(result.removed, 0);
  EXPECT_FALSE(fileExists(temporary()));
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  EXPECT_EQ(branchHead(store.get(), "main"), main.commit);
}

// The unix VFS names a file renamed while open in its warning when the handle closes: the compacted
// file, closed after the rename, needs the name it was opened with until then.
class GcRunLogged : public GcRun {
 protected:
  // As a fixture member it is in place before SetUp opens the store.
  LogCapture log;
};

TEST_F(GcRunLogged, TheCompactedFileKeepsItsNameUntilItsHandleCloses) {
  deleteFeature();
  ASSERT_EQ(runGc(store.get()).rc, SQLITE_OK);
  std::vector<std::string> renamed;
  for (const LogLine& line : log.allLines()) {
    if (line.message.find("renamed while open") != std::string::npos) renamed.push_back(line.message);
  }
  // Exactly one such warning, with the temporary name intact. The old database file has lost its
  // last link by then, which the unix VFS words differently if it reports it at all.
  EXPECT_EQ(renamed, std::vector<std::string>{"file renamed while open: " + temporary()});
}

TEST_F(GcRun, WriteFailuresLeaveTheDatabaseFileUntouched) {
  deleteFeature();
  const auto bytes = readFile(path);
  const uint64_t inode = inodeOf(path);
  const fault_vfs::Operation operations[] = {fault_vfs::Operation::kWrite, fault_vfs::Operation::kTruncate,
                                             fault_vfs::Operation::kSync};
  for (fault_vfs::Operation operation : operations) {
    SCOPED_TRACE(static_cast<int>(operation));
    OpenStore faulty;
    ASSERT_EQ(faulty.open(path, kOpenReadWrite, fault_vfs::get()), SQLITE_OK);
    // The counters are cleared after the open, so the first failing operation belongs to the
    // collection and not to the open.
    fault_vfs::reset();
    fault_vfs::failNth(operation, 1);
    const GcResult result = runGc(faulty.get());
    // Faults are switched off before the checks and before the store closes, so nothing but the
    // collection sees them.
    fault_vfs::reset();
    EXPECT_NE(result.rc, SQLITE_OK);
    EXPECT_EQ(result.message, "gc sweep phase failed");
    EXPECT_EQ(readFile(path), bytes);
    // An unchanged inode shows that the failure came before the rename.
    EXPECT_EQ(inodeOf(path), inode);
    EXPECT_FALSE(fileExists(temporary()));
  }
}

TEST_F(GcRun, StoresInMemoryHaveNothingToCollect) {
  OpenStore memory;
  ASSERT_EQ(memory.open(":memory:"), SQLITE_OK);
  // No ref names these chunks, yet both counts below are 0: a store in memory is not swept at all.
  putBranchContent(memory.get(), 1);
  ASSERT_EQ(chunkStoreCommit(memory.get()), SQLITE_OK);
  const GcResult result = runGc(memory.get());
  EXPECT_EQ(result.rc, SQLITE_OK);
  EXPECT_EQ(result.removed, 0);
  EXPECT_EQ(result.kept, 0);
  EXPECT_EQ(vaskmereGcCompactStoreWithPhase(nullptr, memory.get(), nullptr, nullptr), SQLITE_OK);
  // The entry point for VACUUM also takes a null store and reports success.
  EXPECT_EQ(vaskmereGcCompactStoreWithPhase(nullptr, nullptr, nullptr, nullptr), SQLITE_OK);
}

TEST_F(GcRun, StoreOnAPrivateMemoryFileSystemCountsAsInMemory) {
  // The image's "file" is the live image: a collection must not write a compacted copy over it.
  sqlite3_vfs* vfs = sqlite3MemdbCreatePrivateVfs(nullptr, 0, 0, SQLITE_DESERIALIZE_FREEONCLOSE |
                                                                    SQLITE_DESERIALIZE_RESIZEABLE);
  ASSERT_NE(vfs, nullptr);
  OpenStore image;
  ASSERT_EQ(image.open("x", kOpenCreate, vfs), SQLITE_OK);
  image->privateMemdb = vfs;
  // Without this the test would be exercising an ordinary file store.
  ASSERT_TRUE(image->onPrivateMemdb);
  const BranchContent content = putBranchContent(image.get(), 1);
  buildTree(image.get(), 300, 10, 5);  // garbage
  ASSERT_EQ(commitBranches(image.get(), {{"main", content}}), SQLITE_OK);
  const GcResult result = runGc(image.get());
  EXPECT_EQ(result.rc, SQLITE_OK);
  // The unreachable tree above is not counted, so the collection stopped before looking at any
  // chunk.
  EXPECT_EQ(result.removed + result.kept, 0);
  EXPECT_EQ(vaskmereGcCompactStoreWithPhase(nullptr, image.get(), nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(branchHead(image.get(), "main"), content.commit);
  EXPECT_EQ(reachableFrom(image.get(), image->rootHash).count(bytesOf(content.tree)), 1u);
}

TEST_F(GcRun, VacuumCollectsOnlyWhenItIsSafe) {
  deleteFeature();
  const auto bytes = readFile(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN; CREATE TABLE t(x);", nullptr, nullptr, nullptr), SQLITE_OK);
  // Unlike gcRun, which answers SQLITE_BUSY here, this entry point skips the collection and
  // returns SQLITE_OK. Unchanged bytes are the only sign that nothing was done.
  EXPECT_EQ(vaskmereGcCompactStoreWithPhase(db, store.get(), nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(readFile(path), bytes);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);
  EXPECT_EQ(vaskmereGcCompactStoreWithPhase(db, store.get(), nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(readFile(path), bytes);
  chunkStoreUnlock(store.get());

  // With neither transaction nor lock in the way, the same call collects.
  EXPECT_EQ(vaskmereGcCompactStoreWithPhase(db, store.get(), nullptr, nullptr), SQLITE_OK);
  EXPECT_LT(fileSize(path), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(getText(store.get(), feature.commit), "<error 12>");
  sqlite3_close(db);
}

// A reader that loaded the store before the collection: what it reads afterwards is either the
// chunk it asked for or SQLITE_NOTFOUND, and after a refresh it sees the compacted file.
void expectReaderFollowsTheCollection(ChunkStore* reader, const BranchContent& kept, const BranchContent& gone) {
  // Read before any refresh, while the reader still goes by what it loaded earlier. Both outcomes
  // are allowed, but other bytes are not.
  const std::string garbage = getText(reader, gone.commit);
  // The expected text is rebuilt from the arguments SetUp used for feature, so this helper fits
  // only content made with seed 2 on top of the kept commit.
  EXPECT_TRUE(garbage == "<error 12>" || garbage == commitChunk({kept.commit}, gone.catalog, "commit 2")) << garbage;
  int changed = 0;
  ASSERT_EQ(chunkStoreRefreshIfChanged(reader, &changed), SQLITE_OK);
  // The replaced file must be reported as a change, or a caller would go on using stale refs.
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(getText(reader, gone.commit), "<error 12>");
  EXPECT_EQ(getText(reader, gone.workingSet), "<error 12>");
  EXPECT_EQ(branchHead(reader, "main"), kept.commit);
  EXPECT_EQ(reachableFrom(reader, reader->rootHash).count(bytesOf(kept.tree)), 1u);
}

TEST_F(GcRun, ReaderInTheSameProcessGetsACleanAnswer) {
  deleteFeature();
  OpenStore reader;
  // Opened after the deletion but before the collection, so the reader's refs lack feature while
  // its index still lists feature's chunks.
  ASSERT_EQ(reader.open(path, kOpenReadWrite), SQLITE_OK);
  ASSERT_EQ(runGc(store.get()).rc, SQLITE_OK);
  expectReaderFollowsTheCollection(reader.get(), main, feature);
  // The reader writes on top of the compacted file; the collector's store follows.
  const BranchContent next = putBranchContent(reader.get(), 5, {main.commit});
  ASSERT_EQ(commitBranches(reader.get(), {{"main", next}}), SQLITE_OK);
  // The change flag is optional, so null is passed where the answer does not matter.
  ASSERT_EQ(chunkStoreRefreshIfChanged(store.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(branchHead(store.get(), "main"), next.commit);
}

TEST_F(GcRun, ReaderFollowsACollectedFileThatGrewPastItsOldEnd) {
  // The compacted file is smaller; commits after it make it longer than the reader's known end, which
  // must not pass for a tail that continues the reader's log.
  deleteFeature();
  OpenStore reader;
  ASSERT_EQ(reader.open(path, kOpenReadWrite), SQLITE_OK);
  const int64_t oldSize = fileSize(path);
  ASSERT_EQ(runGc(store.get()).rc, SQLITE_OK);
  BranchContent head = main;
  // Each round builds on the last head, so every earlier commit stays reachable. The loop ends at
  // the first size beyond the old end, where size alone no longer shows that the file was
  // replaced.
  for (int seed = 10; fileSize(path) <= oldSize; ++seed) {
    head = putBranchContent(store.get(), seed, {head.commit});
    ASSERT_EQ(commitBranches(store.get(), {{"main", head}}), SQLITE_OK);
  }
  ASSERT_EQ(chunkStoreRefreshIfChanged(reader.get(), nullptr), SQLITE_OK);
  EXPECT_EQ(branchHead(reader.get(), "main"), head.commit);
  // Walking everything from the root reads each chunk through the reader's index, so entries left
  // over from the old file would show up here.
  EXPECT_EQ(reachableFrom(reader.get(), reader->rootHash), reachableFrom(store.get(), store->rootHash));
  EXPECT_EQ(getText(reader.get(), feature.commit), "<error 12>");
}

TEST_F(GcRun, ReaderInAnotherProcessGetsACleanAnswer) {
  deleteFeature();
  OpenStore reader;
  ASSERT_EQ(reader.open(path, kOpenReadWrite), SQLITE_OK);
  // SQLite handles must not be used across a fork, so the fixture's store is closed first and the
  // child opens its own. The reader is inherited but not touched there.
  store.close();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ChunkStore collector{};
    int64_t removed = 0;
    int64_t kept = 0;
    int rc = chunkStoreOpen(&collector, nullptr, path.c_str(), kOpenReadWrite);
    if (rc == SQLITE_OK) rc = gcRun(nullptr, &collector, kSqlFunction, &removed, &kept, nullptr);
    chunkStoreClose(&collector);
    // _exit skips destructors and the test framework's own shutdown, so the child does not tear
    // down the inherited reader or directory. A collection that removed nothing also counts as
    // failure, since the parent's checks would then prove little.
    _exit(rc == SQLITE_OK && removed > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expectReaderFollowsTheCollection(reader.get(), main, feature);
}

}  // namespace

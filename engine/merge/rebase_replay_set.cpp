/*
 * Finds the commits to replay as a set difference: everything reachable from the upstream is
 * gathered in a hash set, then a walk back from the head stops wherever it meets that set. The
 * result is turned round at the end and handed over as one array.
 */
#include "merge/rebase_replay_set.h"

#include <algorithm>

#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "chunkstore/hashing/prolly_hash_set.h"
#include "vc/commit_walk.h"

namespace {

constexpr int32_t kUpstreamSetSize = 256;

// Walks back from head, stopping at commits the upstream reaches; single-parent commits and root
// commits are kept, newest first.
int collectNewerThanUpstream(ChunkStore* store, const ProllyHash& head, const ProllyHashSet& upstream,
                             SqliteArray<ProllyHash>* found) {
  CommitWalk walk;
  int rc = walk.start();
  // A head the upstream already reaches is not enqueued, so the walk yields nothing.
  if (rc == SQLITE_OK && !prollyHashSetContains(&upstream, &head)) rc = walk.enqueue(head);
  ProllyHash hash{};
  while (rc == SQLITE_OK && (rc = walk.takeNext(&hash)) == SQLITE_ROW) {
    VaskmereCommit commit{};
    rc = vaskmereLoadCommitFromStore(store, &hash, &commit);
    if (rc != SQLITE_OK) break;
    // A merge is skipped but its parents are still followed: if M merges B and C, both children of
    // upstream commit A, then B and C are kept and M is not.
    if (commit.parentCount <= 1) rc = found->push(hash);
    for (int32_t i = 0; rc == SQLITE_OK && i < commit.parentCount; ++i) {
      if (!prollyHashSetContains(&upstream, &commit.parents[i])) rc = walk.enqueue(commit.parents[i]);
    }
    vaskmereCommitClear(&commit);
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

int vaskmereRebaseCollectReplaySet(sqlite3* db, const ProllyHash& head, const ProllyHash& upstream, ProllyHash** hashes,
                                   int32_t* count) {
  *hashes = nullptr;
  *count = 0;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ChunkStore* store = &p->pStore->chunkStore;
  ProllyHashSet reachable{};
  int rc = prollyHashSetInit(&reachable, kUpstreamSetSize);
  if (rc != SQLITE_OK) return rc;
  rc = vaskmereAddReachableCommits(store, upstream, &reachable);
  SqliteArray<ProllyHash> found;
  if (rc == SQLITE_OK) rc = collectNewerThanUpstream(store, head, reachable, &found);
  prollyHashSetFree(&reachable);
  if (rc != SQLITE_OK || found.size() == 0) return rc;
  // A commit has to be replayed after those it builds on, hence the reversal. The size is read
  // before release gives the array away.
  std::reverse(found.begin(), found.end());
  *count = found.size();
  *hashes = found.release();
  return SQLITE_OK;
}

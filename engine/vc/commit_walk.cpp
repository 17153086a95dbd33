/*
 * Walks the commit graph breadth-first: start makes the sets, enqueue and enqueueParents append
 * hashes, and takeNext hands them out in the order they were queued. The caller loads each commit
 * it takes and feeds the parents back, as vaskmereAddReachableCommits does, until the queue runs
 * dry. The visited set keeps a commit reached over two sides of a merge from being handed out
 * twice.
 */
#include "vc/commit_walk.h"

namespace {
constexpr int32_t kExpectedCommits = 64;
}  // namespace

int CommitWalk::start() {
  reset();
  int rc = prollyHashSetInit(&visited_, kExpectedCommits);
  if (rc != SQLITE_OK) return rc;
  visitedReady_ = true;
  if (trackQueued_) {
    rc = prollyHashSetInit(&queued_, kExpectedCommits);
    if (rc != SQLITE_OK) {
      reset();
      return rc;
    }
    queuedReady_ = true;
  }
  return SQLITE_OK;
}

// The ready flags tell which sets hold memory, so this works after a half-done start and may run
// twice.
void CommitWalk::reset() {
  queue_.truncate(0);
  next_ = 0;
  if (visitedReady_) prollyHashSetFree(&visited_);
  if (queuedReady_) prollyHashSetFree(&queued_);
  visitedReady_ = queuedReady_ = false;
}

int CommitWalk::enqueue(const ProllyHash& commit) {
  if (prollyHashIsEmpty(&commit) || taken(commit)) return SQLITE_OK;
  if (queuedReady_) {
    if (prollyHashSetContains(&queued_, &commit)) return SQLITE_OK;
    int rc = prollyHashSetAdd(&queued_, &commit);
    if (rc != SQLITE_OK) return rc;
  }
  return queue_.push(commit);
}

int CommitWalk::enqueueParents(const VaskmereCommit& commit) {
  for (int32_t i = 0; i < commit.parentCount; ++i) {
    int rc = enqueue(commit.parents[i]);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int CommitWalk::takeNext(ProllyHash* commit) {
  // Entries are not removed; next_ only moves past them. If A and B share the parent C and there
  // is no queued set, C is queued twice and its second entry is skipped here.
  while (next_ < queue_.size()) {
    const ProllyHash candidate = queue_.begin()[next_++];
    if (taken(candidate)) continue;
    int rc = prollyHashSetAdd(&visited_, &candidate);
    if (rc != SQLITE_OK) return rc;
    *commit = candidate;
    return SQLITE_ROW;
  }
  return SQLITE_DONE;
}

int vaskmereAddReachableCommits(ChunkStore* store, const ProllyHash& start, ProllyHashSet* set) {
  CommitWalk walk;
  int rc = walk.start();
  if (rc == SQLITE_OK) rc = walk.enqueue(start);
  ProllyHash hash{};
  while (rc == SQLITE_OK && (rc = walk.takeNext(&hash)) == SQLITE_ROW) {
    rc = prollyHashSetAdd(set, &hash);
    if (rc != SQLITE_OK) break;
    VaskmereCommit commit{};
    rc = vaskmereLoadCommitFromStore(store, &hash, &commit);
    if (rc != SQLITE_OK) break;
    rc = walk.enqueueParents(commit);
    vaskmereCommitClear(&commit);
  }
  // SQLITE_DONE is the normal end of the walk; any other code here is an error.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

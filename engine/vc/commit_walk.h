// Breadth-first walks over the commit graph, shared by the log, the commit-ancestor table and the
// searches for tables in history: a queue of commit hashes, the set of commits already taken from
// it and, optionally, the set of commits ever put into it.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/store/chunk_store.h"
#include "objects/commit_object.h"

class CommitWalk {
 public:
  // Without the queued set a commit may stand in the queue several times; it is taken once.
  explicit CommitWalk(bool trackQueued = true) : trackQueued_(trackQueued) {}
  ~CommitWalk() { reset(); }
  CommitWalk(const CommitWalk&) = delete;
  CommitWalk& operator=(const CommitWalk&) = delete;

  // Empties the queue and makes fresh sets. SQLITE_OK or SQLITE_NOMEM (the walk is then empty).
  int start();
  // Frees the queue and the sets.
  void reset();

  // Queues a commit unless it is all zero, taken or (with the queued set) queued already.
  int enqueue(const ProllyHash& commit);
  // Queues every non-zero parent of the commit in parent order, under enqueue's rules.
  int enqueueParents(const VaskmereCommit& commit);

  // The next commit of the queue not taken yet, marked taken: SQLITE_ROW with the hash, SQLITE_DONE
  // at the end of the queue, SQLITE_NOMEM.
  int takeNext(ProllyHash* commit);
  bool taken(const ProllyHash& commit) const { return visitedReady_ && prollyHashSetContains(&visited_, &commit); }

 private:
  bool trackQueued_;
  SqliteArray<ProllyHash> queue_;
  int32_t next_ = 0;
  ProllyHashSet visited_{};
  ProllyHashSet queued_{};
  bool visitedReady_ = false;
  bool queuedReady_ = false;
};

// Adds every commit reachable from `start` (itself included) to the set; nothing for an all-zero
// start. The first error: SQLITE_NOMEM or the load error of a commit.
int vaskmereAddReachableCommits(ChunkStore* store, const ProllyHash& start, ProllyHashSet* set);

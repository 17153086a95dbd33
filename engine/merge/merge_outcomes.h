// The steps of a merge between deciding what kind of merge it is and answering: loading the three
// commits, the fast-forward, looking for constraint violations in the installed result, and the
// two clean endings (left uncommitted, or the merge commit with the branch moved to it).
//
// Every routine that takes the context sets the call's result itself; one that takes a saved state
// consumes it (restoring it on failure).
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/store/chunk_store.h"
#include "objects/commit_object.h"
#include "sqlite3.h"
#include "vc/txn_state.h"

// Ours', theirs' and the base commit, loaded with their catalog hashes. On failure *message names
// the commit that failed ("failed to load our commit", "... their commit", "failed to load
// ancestor"); the loaded commits are the caller's to clear in every case.
int mergeRefLoadCatalogs(sqlite3* db, const ProllyHash& oursHead, const ProllyHash& theirsHead,
                         const ProllyHash& baseCommit, VaskmereCommit* ours, VaskmereCommit* theirs,
                         ProllyHash* oursCatalog, ProllyHash* theirsCatalog, ProllyHash* baseCatalog,
                         const char** message);

// Moves the branch to theirs (theirs descends from ours), or with `squash` only stages theirs'
// tables. Sets the result: theirs' hash, or the error.
int mergeFastForward(sqlite3* db, sqlite3_context* context, ChunkStore* store, const ProllyHash& oursHead,
                     const ProllyHash& theirsHead, bool squash);

// The five detectors over the rows changed since the base, in one violation batch stored only
// when all succeeded. *violationCount is their sum; *message (an earlier text is freed) the
// failing detector's message.
int mergeRefDetectConstraintViolations(sqlite3* db, const ProllyHash& baseCatalog, int32_t* violationCount,
                                       char** message);

// Leaves the installed merge uncommitted (with `recordMerge`, as a merge in progress) and answers 0.
int mergeRefLeaveUncommitted(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state, const ProllyHash& oursHead,
                             const ProllyHash& theirsHead, const ProllyHash& merged, const char* ref, bool recordMerge);

// Commits the installed merge (theirs as second parent with `recordMerge`) and moves the branch to
// it; answers the new commit's hash.
int mergeRefCreateMergeCommit(sqlite3* db, sqlite3_context* context, VaskmereTxnState* state,
                              const ProllyHash& oursHead, const ProllyHash& theirsHead, const ProllyHash& merged,
                              const char* ref, const char* message, bool recordMerge);

// In autocommit every statement a command runs on the connection would commit what the command
// changed so far, making its working tables durable before the branch moves. The command runs in
// a transaction of its own instead: a clean ending's seal commits it; a stop or failure leaves it
// with nothing kept, so the command ends as it does in autocommit.
class MergeCommandTxn {
 public:
  explicit MergeCommandTxn(sqlite3* db) : db_(db) {}
  ~MergeCommandTxn() { abandon(); }
  MergeCommandTxn(const MergeCommandTxn&) = delete;
  MergeCommandTxn& operator=(const MergeCommandTxn&) = delete;

  // "BEGIN" when the connection is in autocommit; SQLITE_OK otherwise.
  int open();
  // Rolls the command's own transaction back when it is still open.
  void abandon();

 private:
  sqlite3* db_;
  bool begun_ = false;
};

// One level of the store's writer lock, taken by a head confirmation, released when it goes out of
// scope. Held until the command has moved the branch or put everything back, the later
// confirmations nest inside it and find the store as this command left it.
class HeldStoreLock {
 public:
  explicit HeldStoreLock(ChunkStore* store) : store_(store) {}
  ~HeldStoreLock() { chunkStoreUnlock(store_); }
  HeldStoreLock(const HeldStoreLock&) = delete;
  HeldStoreLock& operator=(const HeldStoreLock&) = delete;

 private:
  ChunkStore* store_;
};

// The text cut to at most `limit` bytes without splitting a UTF-8 character; a new sqlite3_malloc
// copy, null when out of memory.
char* mergeCutText(const char* text, int limit);

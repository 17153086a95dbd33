// vask_merge: another branch or commit merged into the connection's current branch, answered as
// "Already up to date", a fast-forward, an uncommitted merge or a merge commit; conflicts and
// constraint violations end the call through the shared endings of merge-like commands. Also the
// abort of a merge in progress and vask_merge_base.
//
//   vask_merge([--abort] [--no-ff] [--no-commit] [--squash] [-m message] [ref])
//   vask_merge_base(ref, ref)
#pragma once

#include "sqlite3.h"

// The merge of `ref` into the current branch, which vask_pull also calls. Sets the call's result;
// SQLITE_OK only for "Already up to date" and the clean endings.
int vaskmereMergeRef(sqlite3* db, sqlite3_context* context, const char* ref, const char* message, int noFastForward,
                     int noCommit, int squash);

// Discards the merge or replay in progress: the working and staged tables go back to the head's,
// the merge state, replay mark and constraint violations are cleared, the working set is stored
// and the caller's savepoints released.
int mergeAbortInPlace(sqlite3* db);

void vaskmereMergeFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void vaskMergeBaseFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// vask_merge, vask_cherry_pick and vask_revert, in their place of the registration order.
int vaskmereMergeRegister(sqlite3* db);
// vask_merge_base.
int vaskmereMergeBaseRegister(sqlite3* db);

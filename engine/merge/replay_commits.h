// Loading the commits a replay (cherry-pick, revert, each step of a rebase) works from: the commit
// replayed, its first parent, and the branch's head.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "objects/commit_object.h"
#include "sqlite3.h"

// Loads the commit, its first parent and the session's head commit (*head takes its hash). 0;
// 12 the commit or its parent cannot be loaded; 16 the commit has no parent; 101 the branch has no
// head commit; 4 the head commit cannot be loaded. The three records are the caller's to clear in
// every case.
int vaskmereLoadHeadAndParentedCommit(sqlite3* db, const ProllyHash* commitHash, ProllyHash* head,
                                      VaskmereCommit* commit, VaskmereCommit* parent, VaskmereCommit* headCommit);

// The first parent of a loaded commit, loaded. 0; 16 when the commit has no parent; the load's
// code. The record is the caller's to clear.
int vaskmereLoadFirstParentCommit(sqlite3* db, const VaskmereCommit* commit, VaskmereCommit* parent);

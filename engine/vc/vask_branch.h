// Branches: vask_branch creates, force-resets, deletes, copies and renames them through the guarded
// refs transaction; active_branch() names the connection's current branch; the read-only tables
// vask_branches and vask_remote_branches list local and remote-tracking branches.
#pragma once

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// A branch to create at a commit, or with force to point an existing one there afresh.
struct BranchRefChange {
  const char* name;
  ProllyHash commit;
  bool force;
};

// The refs mutation (context: BranchRefChange) that creates or force-resets a branch.
// SQLITE_CONSTRAINT for an invalid name; SQLITE_ERROR when the branch exists and force is not set.
int mutateBranchRef(sqlite3* db, ChunkStore* store, void* context);

void vaskBranchFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void activeBranchFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers vask_branch, vask_checkout, active_branch, vask_connect_branch and the two branch tables, in the surface's order.
int vaskmereBranchRegister(sqlite3* db);

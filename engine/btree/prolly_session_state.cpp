// Ownership of a btree's session fields and its committed copies.
#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/working_set_blob.h"

// Zeroing the whole struct clears the working state along with the string pointers, so a second
// call frees only null pointers.
void freeSessionStrings(ProllySession* session) {
  sqlite3_free(session->branchName);
  sqlite3_free(session->authorName);
  sqlite3_free(session->authorEmail);
  sqlite3_free(session->rebaseBranch1);
  sqlite3_free(session->rebaseBranch2);
  sqlite3_free(session->mergeSourceSpec);
  std::memset(session, 0, sizeof(*session));
}

// Plain fields are copied, but the two rebase names change owner: the session's old strings are
// freed and the state's pointers cleared, so that freeing the state later leaves the session's
// names intact.
void takeStoredWorkingState(ProllySession* session, BranchState* state) {
  ProllyWorkingState& work = session->work;
  work.staged = state->staged;
  work.mergeActive = state->mergeFlag;
  work.pendingReplay = 0;
  work.mergeCommit = state->mergeCommit;
  work.conflicts = state->conflicts;
  work.rebaseState = state->rebaseState;
  work.rebaseCommit1 = state->rebaseCommit1;
  work.rebaseCommit2 = state->rebaseCommit2;
  work.violations = state->violations;
  sqlite3_free(session->rebaseBranch1);
  sqlite3_free(session->rebaseBranch2);
  session->rebaseBranch1 = state->rebaseName1;
  session->rebaseBranch2 = state->rebaseName2;
  state->rebaseName1 = nullptr;
  state->rebaseName2 = nullptr;
}

void captureCommittedState(ProllyBtree* p) {
  p->committedWork = p->session.work;
  std::memcpy(p->committedMeta, p->meta, sizeof(p->committedMeta));
}

ProllyBtree* mainProllyBtree(sqlite3* db) {
  if (db == nullptr || db->nDb < 1) return nullptr;
  // Slot 0 is the main database. Its operations table is compared before the handle is converted,
  // because the conversion holds only for a btree of this implementation.
  Btree* main = db->aDb[0].pBt;
  if (main == nullptr || main->pOps != &prollyBtreeOps) return nullptr;
  ProllyBtree* bt = prollyBtreeOf(main);
  return bt->pStore != nullptr ? bt : nullptr;
}

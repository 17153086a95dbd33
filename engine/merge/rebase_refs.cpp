/*
 * Edits the refs and working-set records a rebase depends on, and moves the session between
 * branches. The callbacks taking a ChunkStore and a context pointer work directly on the store
 * they are given, stop at their first failing step and are run inside a refs mutation, as
 * rebaseRemoveStaleWorkingBranch does. The functions that place the session first resolve a branch
 * name through rebaseBranchHead to a head commit and its catalog, then pass both to placeSession
 * and vaskmereSwitchCatalog.
 */
#include "merge/rebase_refs.h"

#include "btree/branch_state.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/refs_transaction.h"

namespace {

// A working set holding only the catalog and the head it belongs to.
int storeCleanWorkingSet(ChunkStore* store, const char* branch, const ProllyHash& head, const ProllyHash& catalog) {
  // Fields not set here keep their initial values, so the record carries no merge or rebase in
  // progress.
  BranchState state{};
  state.working = catalog;
  state.head = head;
  return btreeStoreWorkingSetBlob(store, branch, &state);
}

int deleteBranchIfPresent(ChunkStore* store, const char* name) {
  const int rc = chunkStoreDeleteBranch(store, name);
  // A branch that is already gone is the wanted result, so a cleanup can be repeated after a
  // partial one.
  return rc == SQLITE_NOTFOUND ? SQLITE_OK : rc;
}

// The session fields that follow the branch's head commit; the tables are the caller's.
int placeSession(sqlite3* db, const char* branch, const ProllyHash& head, const ProllyHash& catalog) {
  // Needs a versioned main database: both callers go through rebaseBranchHead first, which returns
  // SQLITE_ERROR when there is none.
  ProllyBtree* p = mainProllyBtree(db);
  int rc = vaskmereSetSessionBranch(db, branch);
  if (rc != SQLITE_OK) return rc;
  p->session.head = head;
  // The staged catalog equals the head's catalog, so nothing appears staged on the new branch.
  rc = vaskmereSetSessionStaged(db, &catalog);
  if (rc == SQLITE_OK) rc = vaskmereClearSessionMergeState(db);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionConstraintViolationsCatalog(db, nullptr);
  return rc;
}

}  // namespace

char* rebaseWorkingBranchName(const char* branch) {
  // The name is always derived: rebaseAdoptPersistedRebase finds a running rebase by building it
  // again, "dev" giving "vask_rebase_dev". Another format would no longer find working branches
  // already stored.
  return sqlite3_mprintf("vask_rebase_%s", branch != nullptr ? branch : prolly::kDefaultBranchName);
}

int rebaseCreateWorkingBranchRefs(sqlite3*, ChunkStore* store, void* context) {
  const auto* request = static_cast<const RebaseWorkingBranchRefs*>(context);
  ProllyHash existing{};
  // An existing branch is never reused, as it may hold the commits and state of another rebase.
  if (chunkStoreFindBranch(store, request->name, &existing) == SQLITE_OK) return SQLITE_CONSTRAINT;
  const int rc = chunkStoreAddBranch(store, request->name, &request->commit);
  if (rc != SQLITE_OK) return rc;
  return storeCleanWorkingSet(store, request->name, request->commit, request->catalog);
}

int rebaseFinalizeContinueRefs(sqlite3*, ChunkStore* store, void* context) {
  const auto* request = static_cast<const RebaseFinalizeRefs*>(context);
  ProllyHash tip{};
  int rc = chunkStoreFindBranch(store, request->rebasedBranch, &tip);
  if (rc != SQLITE_OK) return SQLITE_NOTFOUND;
  // Keeps commits made on the branch in the meantime: if the rebase started at A and the tip is
  // now B, nothing is written and the caller gets SQLITE_BUSY.
  if (tip != request->expectedHead) return SQLITE_BUSY;
  rc = chunkStoreUpdateBranch(store, request->rebasedBranch, &request->newHead);
  if (rc != SQLITE_OK) return rc;
  return storeCleanWorkingSet(store, request->rebasedBranch, request->newHead, request->newCatalog);
}

int rebaseFinalizeLinearRefs(sqlite3* db, ChunkStore* store, void* context) {
  const int rc = rebaseFinalizeContinueRefs(db, store, context);
  // The working branch goes only after the rebased branch points to the new head; before that it
  // may be the only ref reaching the new commits.
  if (rc != SQLITE_OK) return rc;
  return deleteBranchIfPresent(store, static_cast<const RebaseFinalizeRefs*>(context)->workingBranch);
}

int rebaseAbortLinearRefs(sqlite3*, ChunkStore* store, void* context) {
  const auto* request = static_cast<const RebaseFinalizeRefs*>(context);
  ProllyHash tip{};
  if (chunkStoreFindBranch(store, request->rebasedBranch, &tip) != SQLITE_OK) return SQLITE_NOTFOUND;
  // If the tip has moved, the working set belongs to somebody's newer head and is left alone, but
  // the working branch is still deleted.
  if (tip == request->expectedHead) {
    const int rc = storeCleanWorkingSet(store, request->rebasedBranch, tip, request->newCatalog);
    if (rc != SQLITE_OK) return rc;
  }
  return deleteBranchIfPresent(store, request->workingBranch);
}

int rebaseDeleteWorkingBranchRefs(sqlite3*, ChunkStore* store, void* context) {
  return deleteBranchIfPresent(store, static_cast<const RebaseWorkingBranchRefs*>(context)->name);
}

int rebaseRemoveStaleWorkingBranchRefs(sqlite3*, ChunkStore* store, void* context) {
  const char* name = static_cast<const RebaseWorkingBranchRefs*>(context)->name;
  ProllyHash tip{};
  if (chunkStoreFindBranch(store, name, &tip) != SQLITE_OK) return SQLITE_OK;
  BranchState state{};
  const int rc = btreeLoadWorkingSetBlob(store, name, &state);
  // Bit 1 marks an interactive rebase, so a state of 3 keeps the branch and 0 lets it go. It is
  // read before the state is cleared.
  const bool interactive = rc == SQLITE_OK && (state.rebaseState & 1);
  btreeClearBranchState(&state);
  // No working set at all counts as stale, while a failed read keeps the branch, since its state
  // is then unknown.
  if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) return rc;
  if (interactive) return SQLITE_OK;
  sqlite3_log(SQLITE_NOTICE, "vaskmere: removing the working branch %s an interrupted rebase left behind", name);
  return deleteBranchIfPresent(store, name);
}

int rebaseRemoveStaleWorkingBranch(sqlite3* db, const char* workingBranch) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ProllyHash tip{};
  // A look beforehand, so that the usual case without a leftover branch starts no refs mutation;
  // the callback looks again for itself.
  if (chunkStoreFindBranch(&p->pStore->chunkStore, workingBranch, &tip) != SQLITE_OK) return SQLITE_OK;
  RebaseWorkingBranchRefs request{workingBranch, {}, {}};
  return vaskmereMutateRefsExpected(db, nullptr, 0, rebaseRemoveStaleWorkingBranchRefs, &request);
}

int rebaseBranchHead(sqlite3* db, const char* branch, ProllyHash* head, ProllyHash* catalog) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  if (chunkStoreFindBranch(&p->pStore->chunkStore, branch, head) != SQLITE_OK) return SQLITE_NOTFOUND;
  return vaskmereCommitCatalogHash(db, head, catalog);
}

int rebaseSwitchToWorkingBranch(sqlite3* db, const char* branch) {
  ProllyHash head{};
  ProllyHash catalog{};
  int rc = rebaseBranchHead(db, branch, &head, &catalog);
  if (rc == SQLITE_OK) rc = placeSession(db, branch, head, catalog);
  if (rc == SQLITE_OK) rc = vaskmereSwitchCatalog(db, &catalog);
  return rc;
}

int rebaseRestoreBranchState(sqlite3* db, const char* branch) {
  ProllyHash head{};
  ProllyHash catalog{};
  int rc = rebaseBranchHead(db, branch, &head, &catalog);
  // With the tables switched first, a failure here leaves the session fields as they were. In
  // rebaseSwitchToWorkingBranch a failed switch comes after the fields have already moved.
  if (rc == SQLITE_OK) rc = vaskmereSwitchCatalog(db, &catalog);
  if (rc == SQLITE_OK) rc = placeSession(db, branch, head, catalog);
  return rc;
}

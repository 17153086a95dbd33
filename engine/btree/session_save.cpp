// Saving and persisting the session branch's working set.
#include <strings.h>

#include "btree/branch_state.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

// While a rebase runs from another branch, the default branch's working set follows the session's
// as long as that branch has not moved; once it has, the rebase metadata is parked on it instead.
int mirrorRebaseWorkingSet(ProllyBtree* p, const char* branch) {
  ProllySession& session = p->session;
  const char* other = session.rebaseBranch2;
  if (!(session.work.rebaseState & working_set::kRebaseMirrorToDefault) || other == nullptr || other[0] == '\0' ||
      strcasecmp(other, branch) == 0) {
    return SQLITE_OK;
  }
  ChunkStore* store = &p->pStore->chunkStore;
  ProllyHash otherHead{};
  int found = chunkStoreFindBranch(store, other, &otherHead);
  bool sameHead = found == SQLITE_OK && otherHead == session.head;
  if (!(session.work.rebaseState & working_set::kRebaseMetadataMoved) && (sameHead || found == SQLITE_NOTFOUND)) {
    // A missing second branch answers SQLITE_NOTFOUND here.
    ProllyHash workingSet{};
    int rc = chunkStoreGetBranchWorkingSet(store, branch, &workingSet);
    if (rc != SQLITE_OK) return rc;
    return chunkStoreSetBranchWorkingSet(store, other, &workingSet);
  }
  session.work.rebaseState |= working_set::kRebaseMetadataMoved;
  return btreePutRebaseMetadataOnBranch(store, other, 3, &session.work.rebaseCommit1, &session.work.rebaseCommit2,
                                        session.rebaseBranch1, session.rebaseBranch2);
}

// Whether an SQL transaction is writing on the btree: its own end decides what a rollback returns
// to. In autocommit a write transaction belongs to the calling statement, whose end commits nothing
// when it reads no table (a SELECT of a procedure), so there nothing else records these tables.
bool insideWritingTxn(const ProllyBtree* p) {
  return p->txnState == prolly::kTxnWrite && p->base.db != nullptr && !p->base.db->autoCommit;
}

// What was just made durable is what a later rollback returns to; otherwise a failing statement or
// a rolled-back transaction would bring back the tables a command replaced, and store them again.
void adoptAsCommitted(ProllyBtree* p, const ProllyHash& catalog) {
  p->committedCatalog = catalog;
  captureCommittedState(p);
}

// Stores the session branch's working set; *catalog is the working catalog it names.
int saveWorkingSet(ProllyBtree* p, const ProllyHash* working, ProllyHash* catalog) {
  if (p->session.readOnlyRevision) return SQLITE_READONLY;
  if (working != nullptr) {
    *catalog = *working;
  } else {
    int rc = vaskmereFlushBtreeCatalogToHash(p, catalog);
    if (rc != SQLITE_OK) return rc;
  }
  const char* branch = sessionBranchName(p);
  BranchState state = sessionBranchState(p, *catalog);
  int rc = btreeStoreWorkingSetBlob(&p->pStore->chunkStore, branch, &state);
  if (rc != SQLITE_OK) return rc;
  return mirrorRebaseWorkingSet(p, branch);
}

}  // namespace

BranchState sessionBranchState(const ProllyBtree* p, const ProllyHash& working) {
  const ProllyWorkingState& work = p->session.work;
  BranchState state{};
  state.working = working;
  state.head = p->session.head;
  state.staged = work.staged;
  state.mergeFlag = work.mergeActive;
  state.mergeCommit = work.mergeCommit;
  state.conflicts = work.conflicts;
  state.rebaseState = work.rebaseState;
  state.rebaseCommit1 = work.rebaseCommit1;
  state.rebaseCommit2 = work.rebaseCommit2;
  state.rebaseName1 = p->session.rebaseBranch1;
  state.rebaseName2 = p->session.rebaseBranch2;
  state.violations = work.violations;
  return state;
}

int vaskmereSaveWorkingSetWithHash(sqlite3* db, const ProllyHash* working) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ProllyHash catalog{};
  return saveWorkingSet(p, working, &catalog);
}

int vaskmerePersistWorkingSetWithHash(sqlite3* db, const ProllyHash* working) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ProllyHash catalog{};
  int rc = saveWorkingSet(p, working, &catalog);
  if (rc != SQLITE_OK) return rc;
  // Unresolved conflicts must not become durable on their own; the next store commit takes them.
  if (!prollyHashIsEmpty(&p->session.work.conflicts)) return SQLITE_OK;
  ChunkStore* store = &p->pStore->chunkStore;
  rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  if (rc == SQLITE_OK && !insideWritingTxn(p)) adoptAsCommitted(p, catalog);
  return rc;
}

#include "vc/branch_switch.h"

#include <cstring>

#include "btree/branch_state.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/cmd_txn.h"
#include "vc/per_table_modules.h"
#include "vc/refs_transaction.h"
#include "vc/uncommitted_changes.h"

namespace {

int commitCatalogOf(ChunkStore* store, const ProllyHash& commitHash, ProllyHash* catalog) {
  *catalog = ProllyHash{};
  if (prollyHashIsEmpty(&commitHash)) return SQLITE_OK;
  VaskmereCommit commit{};
  const int rc = vaskmereLoadCommitFromStore(store, &commitHash, &commit);
  *catalog = commit.catalog;
  vaskmereCommitClear(&commit);
  return rc;
}

bool savepointsOpen(sqlite3* db) {
  const VaskmereTxnSituation situation = vaskmereTxnSituation(db);
  return situation == VaskmereTxnSituation::kTopLevelSavepoint || situation == VaskmereTxnSituation::kNestedSavepoint;
}

// The switch stores the target's working set and becomes the rollback point, unless savepoints are
// open in a transaction that has written: its commit, which the switch's caller runs next, stores
// them then. A transaction that has written nothing commits nothing, so the switch does it itself.
bool persists(sqlite3* db, const CheckoutState* state) {
  return state->alwaysPersist || !savepointsOpen(db) || mainProllyBtree(db)->txnState != prolly::kTxnWrite;
}

}  // namespace

void checkoutStateClear(CheckoutState* state) {
  sqlite3_free(state->previous);
  sqlite3_free(state->savedRebaseName1);
  sqlite3_free(state->savedRebaseName2);
  const CheckoutState cleared{};
  const char* target = state->target;
  *state = cleared;
  state->target = target;
}

int checkoutSaveSession(sqlite3* db, CheckoutState* state) {
  const ProllySession& session = mainProllyBtree(db)->session;
  state->savedHead = session.head;
  state->savedStaged = session.work.staged;
  state->savedMerging = session.work.mergeActive;
  state->savedMergeCommit = session.work.mergeCommit;
  state->savedConflicts = session.work.conflicts;
  state->savedRebaseState = session.work.rebaseState;
  state->savedRebaseCommit1 = session.work.rebaseCommit1;
  state->savedRebaseCommit2 = session.work.rebaseCommit2;
  state->savedDetached = session.readOnlyRevision;
  if (session.rebaseBranch1 != nullptr && (state->savedRebaseName1 = copyOwnedString(session.rebaseBranch1)) == nullptr) {
    return SQLITE_NOMEM;
  }
  if (session.rebaseBranch2 != nullptr && (state->savedRebaseName2 = copyOwnedString(session.rebaseBranch2)) == nullptr) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int checkoutCaptureOldCatalog(sqlite3* db, ProllyHash* catalog) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p->session.readOnlyRevision) return vaskmereGetHeadCatalogHash(db, catalog);
  int changed = 0;
  int rc = vaskmereHasUncommittedChanges(db, &changed);
  if (rc != SQLITE_OK) return rc;
  if (changed) return vaskmereFlushCatalogToHash(db, catalog);
  // The tables are the head's. The branch's stored working set is no stand-in: inside a transaction
  // it can still hold work the transaction has undone.
  return vaskmereGetHeadCatalogHash(db, catalog);
}

int checkoutLoadAndApply(sqlite3* db, ChunkStore* store, const char* branch, const ProllyHash& head,
                         ProllyHash* catalog) {
  ProllyHash commitCatalog{};
  int rc = commitCatalogOf(store, head, &commitCatalog);
  if (rc != SQLITE_OK) return rc;
  ProllyHash working{};
  ProllyHash recorded{};
  ProllyHash chosen = commitCatalog;
  if (chunkStoreReadBranchWorkingCatalog(store, branch, &working, &recorded) == SQLITE_OK) {
    // Work recorded at an older head belongs to history, not to the branch's present.
    if (recorded == head && !(working == commitCatalog)) chosen = working;
  }
  // A branch whose commit holds no tables (the first commit) shows none; it still records the empty
  // hash. Keeping the tables of the branch left behind would show them here while this branch
  // records none, and the next reload or rollback would then mix the two.
  ProllyHash installed = chosen;
  if (prollyHashIsEmpty(&chosen) && (rc = vaskmereStoreEmptyCatalog(db, &installed)) != SQLITE_OK) return rc;
  rc = vaskmereSwitchCatalog(db, &installed);
  if (rc == SQLITE_OK) *catalog = chosen;
  return rc;
}

int checkoutAdoptAsTransactionBase(sqlite3* db, const ProllyHash& catalog) {
  ProllyBtree* p = mainProllyBtree(db);
  // Levels opened before the switch hold the branch left; opened again they hold this one.
  freeAllSavepoints(p);
  const int rc = alignSavepoints(p);
  if (rc != SQLITE_OK) return rc;
  p->committedCatalog = catalog;
  captureCommittedState(p);
  return SQLITE_OK;
}

int refreshBranchScopedTables(sqlite3* db) {
  ProllyHash head{};
  const int rc = vaskmereGetHeadCatalogHash(db, &head);
  return rc == SQLITE_OK ? vaskmereRegisterPerTableModules(db, head) : rc;
}

int checkoutMutateRefs(sqlite3* db, ChunkStore* store, void* context) {
  auto* state = static_cast<CheckoutState*>(context);
  ProllyBtree* p = mainProllyBtree(db);
  int rc = SQLITE_OK;
  if (state->create != nullptr) {
    if ((rc = mutateBranchRef(db, store, state->create)) != SQLITE_OK) return rc;
    state->created = 1;
  }
  if (chunkStoreFindBranch(store, state->target, &state->targetHead) != SQLITE_OK) return SQLITE_NOTFOUND;
  rc = checkoutLoadAndApply(db, store, state->target, state->targetHead, &state->targetCatalog);
  if (rc != SQLITE_OK) return rc;
  p->session.readOnlyRevision = 0;
  if ((rc = vaskmereSetSessionBranch(db, state->target)) != SQLITE_OK) return rc;
  p->session.head = state->targetHead;
  if ((rc = vaskmereLoadWorkingSet(db, state->target)) != SQLITE_OK) return rc;
  if (state->requireRebase && p->session.work.rebaseState == 0) {
    state->rebaseMissing = 1;
    return SQLITE_NOTFOUND;
  }
  if (prollyHashIsEmpty(&p->session.work.staged)) {
    ProllyHash staged{};
    if ((rc = commitCatalogOf(store, state->targetHead, &staged)) != SQLITE_OK) return rc;
    if (prollyHashIsEmpty(&state->targetHead)) staged = state->targetCatalog;
    if ((rc = vaskmereSetSessionStaged(db, &staged)) != SQLITE_OK) return rc;
  }
  if ((rc = refreshBranchScopedTables(db)) != SQLITE_OK) return rc;
  // The refs transaction stores everything below in one store commit.
  const bool durable = persists(db, state);
  if (durable && (rc = vaskmereSaveWorkingSetWithHash(db, &state->targetCatalog)) != SQLITE_OK) return rc;
  if (state->oldCaptured && !state->savedDetached) {
    rc = vaskmereUpdateBranchWorkingState(db, state->previous, &state->oldCatalog, &state->oldHead);
    if (rc != SQLITE_OK) return rc;
  }
  if (!durable) return SQLITE_OK;
  return vaskmereUpdateBranchWorkingState(db, state->target, &state->targetCatalog, &state->targetHead);
}

int checkoutRestoreSession(sqlite3* db, const CheckoutState* state) {
  ProllyBtree* p = mainProllyBtree(db);
  p->session.readOnlyRevision = 0;
  int rc = vaskmereSetSessionBranch(db, state->previous);
  if (rc != SQLITE_OK) {
    p->session.readOnlyRevision = state->savedDetached;
    return rc;
  }
  p->session.head = state->savedHead;
  rc = vaskmereSetSessionRebaseState(db, state->savedRebaseState, &state->savedRebaseCommit1,
                                     &state->savedRebaseCommit2, state->savedRebaseName1, state->savedRebaseName2);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionStaged(db, &state->savedStaged);
  if (rc == SQLITE_OK) {
    rc = vaskmereSetSessionMergeState(db, state->savedMerging, &state->savedMergeCommit, &state->savedConflicts);
  }
  if (rc == SQLITE_OK && state->oldCaptured) rc = vaskmereSwitchCatalog(db, &state->oldCatalog);
  p->session.readOnlyRevision = state->savedDetached;
  return rc;
}

int checkoutSwitchBranch(sqlite3* db, CheckoutState* state, bool* snapshotFailed) {
  *snapshotFailed = false;
  ProllyBtree* p = mainProllyBtree(db);
  // The head and tables left behind are stored as the branch's: they are read in line with what
  // other connections committed to it, and none commits again before the switch is stored.
  VaskmereCmdWriterLock lock;
  if (!state->oldCaptured && !p->session.readOnlyRevision) {
    if (const int rc = lock.acquire(db); rc != SQLITE_OK) return rc;
  }
  state->oldHead = p->session.head;
  sqlite3_free(state->previous);
  if ((state->previous = copyOwnedString(sessionBranchName(p))) == nullptr) return SQLITE_NOMEM;
  if (!state->oldCaptured) {
    const int rc = checkoutCaptureOldCatalog(db, &state->oldCatalog);
    if (rc != SQLITE_OK) {
      *snapshotFailed = true;
      return rc;
    }
  }
  int rc = checkoutSaveSession(db, state);
  if (rc != SQLITE_OK) return rc;
  state->oldCaptured = 1;
  p->session.readOnlyRevision = 0;
  rc = vaskmereMutateRefsExpected(db, nullptr, 0, checkoutMutateRefs, state);
  if (rc != SQLITE_OK) {
    const int restored = checkoutRestoreSession(db, state);
    return restored != SQLITE_OK ? restored : rc;
  }
  // A later rollback must not bring back the branch that was left: neither its session nor its tables.
  if (persists(db, state)) {
    p->committedCatalog = state->targetCatalog;
    captureCommittedState(p);
  }
  return SQLITE_OK;
}

int checkoutCreateFromRemoteTracking(sqlite3* db, const char* name) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || name == nullptr || std::strchr(name, '/') != nullptr) return SQLITE_NOTFOUND;
  const RefsState& refs = p->pStore->chunkStore.refs;
  const ChunkStoreTracking* found = nullptr;
  for (int32_t i = 0; i < refs.trackingCount; ++i) {
    if (refs.tracking[i].branchName == nullptr || std::strcmp(refs.tracking[i].branchName, name) != 0) continue;
    if (found != nullptr) return SQLITE_NOTFOUND;  // ambiguous between remotes
    found = &refs.tracking[i];
  }
  if (found == nullptr || prollyHashIsEmpty(&found->commitHash)) return SQLITE_NOTFOUND;
  BranchRefChange change{name, found->commitHash, false};
  return vaskmereMutateRefsExpected(db, nullptr, 0, mutateBranchRef, &change);
}

int checkoutBranchForRebase(sqlite3* db, const char* branch, const ProllyHash* oldCatalog, bool requireRebase) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || branch == nullptr || branch[0] == '\0') return SQLITE_ERROR;
  CheckoutState state{};
  state.target = branch;
  state.alwaysPersist = 1;
  state.requireRebase = requireRebase ? 1 : 0;
  if (oldCatalog != nullptr) {
    state.oldCatalog = *oldCatalog;
    state.oldCaptured = 1;
  }
  bool snapshotFailed = false;
  const int rc = checkoutSwitchBranch(db, &state, &snapshotFailed);
  checkoutStateClear(&state);
  return rc;
}

/*
 * Moves a connection's current branch to a new commit: refs entry first, then session head and
 * staged catalog, then the tables if asked, and the stored working set last. vaskmereAdvanceBranch
 * saves a transaction state and hands it to vaskmereAdvanceBranchWithState, which uses it up by
 * restoring or clearing it. vaskmereCompareAndAdvanceBranch adds the guard: under one writer lock
 * level it confirms the old tip, runs the same advance without the table switch and reads the tip
 * back from disk. It touches the tables only after giving the lock back.
 */
#include "vc/branch_advance.h"

#include "btree/branch_state.h"
#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/disk_state.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/branch_head.h"

namespace {

const ProllyHash* tablesToInstall(const ProllyHash* staged, const ProllyHash* working) {
  return working != nullptr && !prollyHashIsEmpty(working) ? working : staged;
}

// With no branch in the store the name is added, and made the default only if the add succeeded.
// With one or more branches the name must already be there: the update's code is returned as it is
// and no branch is added.
int pointBranchAt(ChunkStore* store, const char* branch, const ProllyHash* newHead) {
  if (store->refs.branchCount > 0) return chunkStoreUpdateBranch(store, branch, newHead);
  int rc = chunkStoreAddBranch(store, branch, newHead);
  if (rc == SQLITE_OK) rc = chunkStoreSetDefaultBranch(store, branch);
  return rc;
}

// Each step runs only when the ones before it succeeded, and the first error is returned
// unchanged. Nothing is undone here: finished steps stay applied until
// vaskmereAdvanceBranchWithState restores the saved state.
int advance(sqlite3* db, ProllyBtree* p, const ProllyHash* newHead, const ProllyHash* staged,
            const ProllyHash* working, bool switchTables) {
  int rc = pointBranchAt(&p->pStore->chunkStore, sessionBranchName(p), newHead);
  if (rc != SQLITE_OK) return rc;
  p->session.head = *newHead;
  rc = vaskmereSetSessionStaged(db, staged);
  if (rc == SQLITE_OK && switchTables) rc = vaskmereSwitchCatalog(db, tablesToInstall(staged, working));
  // The test is for null only, unlike in tablesToInstall: an all-zero `working` is recorded as all
  // zero while the installed tables come from the staged catalog.
  if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db, working != nullptr ? working : staged);
  return rc;
}

// Whether the disk points the branch at the head: unresolved conflicts keep the refs from being
// committed while the loaded model already shows the move.
bool durableRefsShow(ChunkStore* store, const char* branch, const ProllyHash& head) {
  ProllyHash tip{};
  int found = 0;
  // A read error and a missing branch both count as not shown, which the caller turns into
  // SQLITE_BUSY.
  return chunkStoreReadDiskBranchTip(store, branch, &tip, &found) == SQLITE_OK && found && tip == head;
}

// Whether the connection's tables are the catalog's, entry for entry (numbers and roots, no
// pending edits): installing it would then change nothing but trip the calling statement's cursors.
bool tablesAlreadyInstalled(sqlite3* db, const ProllyBtree* p, const ProllyHash* catalog) {
  TableEntry* entries = nullptr;
  int32_t count = 0;
  // A catalog that cannot be loaded counts as different, so the caller goes on to the full switch
  // and returns that call's code.
  if (vaskmereLoadCatalog(db, catalog, &entries, &count, nullptr) != SQLITE_OK) return false;
  bool same = count == p->catalog.count;
  // The count test guards the indexing: with 3 entries loaded and 2 installed, `same` starts false
  // and the body never runs. Entries are compared by position, so the same tables in another order
  // count as different.
  for (int32_t i = 0; same && i < count; i++) {
    const TableEntry& installed = p->catalog.entries[i];
    same = installed.tableNumber == entries[i].tableNumber && installed.root == entries[i].root &&
           installed.pending == nullptr;
  }
  vaskmereFreeCatalog(entries, count);
  return same;
}

// Whether the branch's stored working tables are those a command built from. A head without
// tables is installed as the catalog of an empty schema table, which so stands for the all-zero hash.
int storedWorkingIs(sqlite3* db, const ProllyHash& stored, const ProllyHash& builtFrom, bool* same) {
  *same = prollyHashIsEmpty(&stored) || stored == builtFrom;
  // Two differing non-zero hashes are already a clear no. Only an all-zero `builtFrom` needs the
  // second comparison, against the hash of the stored empty catalog.
  if (*same || !prollyHashIsEmpty(&builtFrom)) return SQLITE_OK;
  ProllyHash empty{};
  const int rc = vaskmereStoreEmptyCatalog(db, &empty);
  *same = rc == SQLITE_OK && stored == empty;
  return rc;
}

}  // namespace

int vaskmereAdvanceBranchWithState(sqlite3* db, const ProllyHash* newHead, const ProllyHash* staged,
                                   const ProllyHash* working, VaskmereTxnState* state, bool switchTables) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) {
    // Nothing has been changed yet, so the state is dropped without a restore.
    vaskmereTxnStateClear(state);
    return SQLITE_ERROR;
  }
  const int rc = advance(db, p, newHead, staged, working, switchTables);
  if (rc != SQLITE_OK) return vaskmereRestoreTxnStateOnFailure(db, state, rc);
  vaskmereTxnStateClear(state);
  return SQLITE_OK;
}

int vaskmereAdvanceBranch(sqlite3* db, const ProllyHash* newHead, const ProllyHash* staged, const ProllyHash* working) {
  VaskmereTxnState state;
  const int rc = vaskmereSaveTxnState(db, &state);
  if (rc != SQLITE_OK) return rc;
  return vaskmereAdvanceBranchWithState(db, newHead, staged, working, &state, true);
}

int vaskmereRefreshAndConfirmHead(sqlite3* db, ChunkStore* store, const ProllyHash* expected) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || store == nullptr || expected == nullptr) return SQLITE_ERROR;
  return vaskmereRefreshAndConfirmHeadOnStore(store, sessionBranchName(p), *expected);
}

int vaskmereRefreshAndConfirmWorkingHead(sqlite3* db, ChunkStore* store, const ProllyHash* expected,
                                         const ProllyHash& workingCatalog) {
  int rc = vaskmereRefreshAndConfirmHead(db, store, expected);
  // The failed confirmation has already given its lock level back, so this return must not unlock.
  // Past this point the level is held, and a failure has to release it below.
  if (rc != SQLITE_OK) return rc;
  BranchState state;
  rc = btreeLoadBranchState(store, sessionBranchName(mainProllyBtree(db)), 0, &state);
  bool same = true;
  if (rc == SQLITE_OK) rc = storedWorkingIs(db, state.working, workingCatalog, &same);
  if (rc == SQLITE_OK && !same) rc = SQLITE_BUSY;
  // Cleared only after the comparison, because storedWorkingIs reads state.working through a
  // reference.
  btreeClearBranchState(&state);
  // SQLITE_NOTFOUND counts as confirmed: with nothing found to compare, the head check alone
  // decides, and the lock stays held for the caller.
  if (rc == SQLITE_NOTFOUND) rc = SQLITE_OK;
  if (rc != SQLITE_OK) chunkStoreUnlock(store);
  return rc;
}

int vaskmereCompareAndAdvanceBranch(sqlite3* db, const ProllyHash* expected, const ProllyHash* newHead,
                                    const ProllyHash* staged, const ProllyHash* working, bool keepSameTables) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ChunkStore* store = &p->pStore->chunkStore;
  VaskmereTxnState state;
  int rc = vaskmereSaveTxnState(db, &state);
  if (rc != SQLITE_OK) return rc;
  rc = vaskmereRefreshAndConfirmHead(db, store, expected);
  if (rc != SQLITE_OK) {
    vaskmereTxnStateClear(&state);
    return rc;
  }
  // The callee consumes the saved state, so no path after this call may clear or restore it again.
  rc = vaskmereAdvanceBranchWithState(db, newHead, staged, working, &state, false);
  // Unresolved conflicts keep the refs from being committed: the branch did not move on disk.
  if (rc == SQLITE_OK && !durableRefsShow(store, sessionBranchName(p), *newHead)) rc = SQLITE_BUSY;
  // Gives back the level taken by the confirmation, whether the advance succeeded or not. It comes
  // after the disk check, so no other writer can move the branch between the advance and that
  // check.
  chunkStoreUnlock(store);
  if (rc != SQLITE_OK) return rc;
  const ProllyHash* tables = tablesToInstall(staged, working);
  if (keepSameTables && tablesAlreadyInstalled(db, p, tables)) return SQLITE_OK;
  return vaskmereSwitchCatalog(db, tables);
}

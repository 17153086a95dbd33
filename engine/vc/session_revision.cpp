/*
 * Turns revision texts into commit or catalog hashes by handing the connection's chunk store and
 * session head to the store-level routines. Catalog lookup first handles a missing text and the
 * two reserved names, and only then resolves the text to a commit and reads that commit's catalog.
 */
#include "vc/session_revision.h"

#include "btree/branch_state.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "objects/revision.h"
#include "vc/merge_base.h"
#include "vc/uncommitted_changes.h"

namespace {

constexpr const char* kWorkingCatalogName = "WORKING";
constexpr const char* kStagedCatalogName = "STAGED";

int workingCatalog(sqlite3* db, ProllyBtree* p, ProllyHash* catalog) {
  int changed = 0;
  int rc = vaskmereHasUncommittedChanges(db, &changed);
  if (rc != SQLITE_OK) return rc;
  // Unsaved table changes exist only in the connection, so they are flushed to get a hash. Without
  // changes the branch's stored working set already has one, and nothing is flushed.
  if (changed) return vaskmereFlushBtreeCatalogToHash(p, catalog);
  BranchState state;
  rc = btreeLoadWorkingSetBlob(&p->pStore->chunkStore, sessionBranchName(p), &state);
  if (rc == SQLITE_OK) *catalog = state.working;
  // Runs after a failed load too; the hash has been copied out by then.
  btreeClearBranchState(&state);
  return rc;
}

}  // namespace

int vaskmereResolveRef(sqlite3* db, const char* revision, ProllyHash* commit) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || revision == nullptr) return SQLITE_ERROR;
  return vaskmereResolveRefOnStore(&p->pStore->chunkStore, p->session.head, revision, commit);
}

int vaskmereResolveBaseRef(sqlite3* db, const char* name, ProllyHash* commit) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || name == nullptr) return SQLITE_ERROR;
  return vaskmereResolveBaseRefOnStore(&p->pStore->chunkStore, p->session.head, name, commit);
}

int vaskmereSelectParent(sqlite3* db, ProllyHash* commit, int32_t parentIndex) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  return vaskmereOpenRevisionParent(&p->pStore->chunkStore, commit, parentIndex);
}

int vaskmereResolveCatalogHashForRef(sqlite3* db, const char* revision, ProllyHash* catalog) {
  *catalog = ProllyHash{};
  if (revision == nullptr) return vaskmereGetHeadCatalogHash(db, catalog);
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  // Compared before any commit lookup, so a ref spelled "working" or "Staged" cannot be reached
  // through this function.
  const bool working = sqlite3_stricmp(revision, kWorkingCatalogName) == 0;
  const bool staged = sqlite3_stricmp(revision, kStagedCatalogName) == 0;
  if ((working || staged) && p->session.readOnlyRevision) return SQLITE_NOTFOUND;
  if (working) return workingCatalog(db, p, catalog);
  if (staged) {
    // An all-zero staged hash means nothing is staged, so the head's catalog answers instead of an
    // empty one.
    if (prollyHashIsEmpty(&p->session.work.staged)) return vaskmereGetHeadCatalogHash(db, catalog);
    *catalog = p->session.work.staged;
    return SQLITE_OK;
  }
  ProllyHash commit{};
  const int rc = vaskmereResolveRef(db, revision, &commit);
  if (rc != SQLITE_OK) return rc;
  // The output was zeroed at the start, so a text that fails to resolve leaves no stale hash
  // behind.
  return vaskmereCommitCatalogHash(db, &commit, catalog);
}

int vaskmereFindAncestor(sqlite3* db, const ProllyHash* a, const ProllyHash* b, ProllyHash* base) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  return vaskmereFindAncestorOnStore(&p->pStore->chunkStore, *a, *b, base);
}

// Getters and setters of the session fields.
#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/working_set_blob.h"

namespace {

// Null equals only null, so an absent value and an empty string count as different.
bool sameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Replaces an owned string with a copy (null clears). SQLITE_NOMEM leaves it as it was.
int replaceSessionString(char** slot, const char* text) {
  // The copy comes before the free, so a failed allocation loses nothing and text may even point
  // at the string being replaced.
  char* copy = copyOwnedString(text);
  // A null copy is a failure only if there was text to copy; for null text it is the cleared
  // value.
  if (text != nullptr && copy == nullptr) return SQLITE_NOMEM;
  sqlite3_free(*slot);
  *slot = copy;
  return SQLITE_OK;
}

void setHash(ProllyHash* slot, const ProllyHash* value) {
  if (value != nullptr) {
    *slot = *value;
  } else {
    std::memset(slot, 0, sizeof(*slot));
  }
}

bool tooLongForWorkingSet(const char* name) {
  // Counts bytes, not characters, and the limit itself still fits: 63 bytes pass, 64 do not. An
  // absent name passes.
  return name != nullptr && std::strlen(name) > size_t(working_set::kMaxNameLength);
}

const char* branchOrMain(const char* name) { return name != nullptr ? name : prolly::kDefaultBranchName; }

}  // namespace

int vaskmereSetSessionBranch(sqlite3* db, const char* name) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || name == nullptr) return SQLITE_MISUSE;
  // Compares with the effective name, so asking for "main" while no name is set leaves the field
  // null instead of storing a copy.
  if (std::strcmp(sessionBranchName(p), name) == 0) return SQLITE_OK;
  return replaceSessionString(&p->session.branchName, name);
}

int vaskmerePrepareSessionBranch(sqlite3* db, const char* name, char** prepared) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || name == nullptr || prepared == nullptr) return SQLITE_MISUSE;
  *prepared = nullptr;
  if (std::strcmp(sessionBranchName(p), name) == 0) return SQLITE_OK;
  *prepared = copyOwnedString(name);
  // The name is known to be non-null here, so a null copy can only mean that memory ran out.
  return *prepared != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

void vaskmereInstallPreparedSessionBranch(sqlite3* db, char* prepared) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) {
    // The call takes ownership of the prepared copy on both paths, so callers must not free it
    // afterwards.
    sqlite3_free(prepared);
    return;
  }
  sqlite3_free(p->session.branchName);
  p->session.branchName = prepared;
}

int vaskmereSetAuthorName(sqlite3* db, const char* name) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_MISUSE;
  // An unchanged value returns before any allocation, so setting it again cannot fail with
  // SQLITE_NOMEM.
  if (sameText(p->session.authorName, name)) return SQLITE_OK;
  return replaceSessionString(&p->session.authorName, name);
}

int vaskmereSetAuthorEmail(sqlite3* db, const char* email) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_MISUSE;
  if (sameText(p->session.authorEmail, email)) return SQLITE_OK;
  return replaceSessionString(&p->session.authorEmail, email);
}

int vaskmereSetSessionStaged(sqlite3* db, const ProllyHash* staged) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  // Has to precede the write: a savepoint level opened afterwards would record the new hash as the
  // one to return to. The other setters that align keep the same order.
  int rc = alignSavepoints(p);
  if (rc != SQLITE_OK) return rc;
  setHash(&p->session.work.staged, staged);
  return SQLITE_OK;
}

int vaskmereSetSessionMergeState(sqlite3* db, int mergeFlag, const ProllyHash* mergeCommit,
                                 const ProllyHash* conflicts) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  int rc = alignSavepoints(p);
  if (rc != SQLITE_OK) return rc;
  // Only the low eight bits are kept, so a flag of 256 would be stored as 0.
  p->session.work.mergeActive = static_cast<uint8_t>(mergeFlag);
  setHash(&p->session.work.mergeCommit, mergeCommit);
  setHash(&p->session.work.conflicts, conflicts);
  return SQLITE_OK;
}

int vaskmereClearSessionMergeState(sqlite3* db) { return vaskmereSetSessionMergeState(db, 0, nullptr, nullptr); }

int vaskmereSetSessionPendingReplayCommit(sqlite3* db, int pending) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  int rc = alignSavepoints(p);
  if (rc != SQLITE_OK) return rc;
  // Normalised before narrowing, so 256 is stored as 1 here.
  p->session.work.pendingReplay = pending != 0 ? 1 : 0;
  return SQLITE_OK;
}

int vaskmereSetSessionMergeSourceSpec(sqlite3* db, const char* sourceRef, const ProllyHash* hash) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  bool both = sourceRef != nullptr && hash != nullptr;
  // The text goes first because it is the only step that can fail; on SQLITE_NOMEM the old text
  // and the old hash still belong together. With just one argument given, both are cleared.
  int rc = replaceSessionString(&p->session.mergeSourceSpec, both ? sourceRef : nullptr);
  if (rc != SQLITE_OK) return rc;
  setHash(&p->session.mergeSourceHash, both ? hash : nullptr);
  return SQLITE_OK;
}

int vaskmereSetSessionRebaseState(sqlite3* db, int rebaseState, const ProllyHash* rebaseCommit1,
                                  const ProllyHash* rebaseCommit2, const char* rebaseName1, const char* rebaseName2) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  if (tooLongForWorkingSet(rebaseName1) || tooLongForWorkingSet(rebaseName2)) return SQLITE_TOOBIG;
  // Both names are copied before the old ones are freed, so a caller may pass the session's own
  // strings, and running out of memory leaves the whole rebase state as it was.
  char* name1 = copyOwnedString(rebaseName1);
  char* name2 = copyOwnedString(rebaseName2);
  int rc = SQLITE_OK;
  if ((rebaseName1 != nullptr && name1 == nullptr) || (rebaseName2 != nullptr && name2 == nullptr)) {
    rc = SQLITE_NOMEM;
  } else {
    rc = alignSavepoints(p);
  }
  if (rc != SQLITE_OK) {
    // Either copy may be null here; sqlite3_free ignores null, so one exit serves a failed first
    // copy, a failed second copy and a failed alignment.
    sqlite3_free(name1);
    sqlite3_free(name2);
    return rc;
  }
  // Nothing from here on can fail, so the state, both commits and both names change together.
  p->session.work.rebaseState = static_cast<uint8_t>(rebaseState);
  setHash(&p->session.work.rebaseCommit1, rebaseCommit1);
  setHash(&p->session.work.rebaseCommit2, rebaseCommit2);
  sqlite3_free(p->session.rebaseBranch1);
  sqlite3_free(p->session.rebaseBranch2);
  p->session.rebaseBranch1 = name1;
  p->session.rebaseBranch2 = name2;
  return SQLITE_OK;
}

int vaskmereSetSessionConstraintViolationsCatalog(sqlite3* db, const ProllyHash* violations) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  int rc = alignSavepoints(p);
  if (rc != SQLITE_OK) return rc;
  setHash(&p->session.work.violations, violations);
  return SQLITE_OK;
}

int vaskmereSessionHasUnresolvedConflicts(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  // Reads the session field even outside a transaction, unlike vaskmereGetSessionConflictsCatalog,
  // which then consults the stored working set.
  return p != nullptr && !prollyHashIsEmpty(&p->session.work.conflicts);
}

int vaskmereSessionHasConstraintViolations(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  return p != nullptr && !prollyHashIsEmpty(&p->session.work.violations);
}

int vaskmereBtreePrepareBackupBranch(Btree* destination, ChunkStore* source, char** name) {
  if (name == nullptr) return SQLITE_MISUSE;
  *name = nullptr;
  // A destination that is not versioned is no error: the name stays null, which the install step
  // treats as nothing to do.
  if (destination == nullptr || source == nullptr || destination->pOps != &prollyBtreeOps) return SQLITE_OK;
  ProllyBtree* p = prollyBtreeOf(destination);
  if (p->pStore == nullptr || p->session.readOnlyRevision) return SQLITE_OK;
  const char* own = sessionBranchName(p);
  for (int32_t i = 0; i < source->refs.branchCount; i++) {
    // With the destination on "dev", a source holding "main" and "dev" yields null and the
    // destination stays on "dev"; a source holding only "main" as its default yields a copy of
    // "main".
    if (std::strcmp(source->refs.branches[i].name, own) == 0) return SQLITE_OK;
  }
  *name = copyOwnedString(branchOrMain(source->refs.defaultBranch));
  return *name != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

void vaskmereBtreeInstallBackupBranch(Btree* p, char* name) {
  // The prepare step hands out a name only for a versioned btree, so for its results an early
  // return here means there was no name to install.
  if (p == nullptr || name == nullptr || p->pOps != &prollyBtreeOps) return;
  ProllyBtree* bt = prollyBtreeOf(p);
  sqlite3_free(bt->session.branchName);
  // The session owns the string from now on and frees it when the branch is next replaced.
  bt->session.branchName = name;
}

/*
 * Turns plan rows into commits through three-way catalog merges. rebaseReplayPlanGroup passes each
 * row to rebaseApplyPlanRowCatalog, feeds the merged catalog into the next row and lets
 * commitGroup make one commit of the result. *catalog and *head carry the state between groups, so
 * the caller continues at *next with the same two variables. The plan should have passed
 * rebaseCheckPlanActions, because an unknown action after the first row is handled like a fixup.
 */
#include "merge/rebase_replay_plan.h"

#include <cstring>

#include "btree/catalog_switch.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "merge/catalog_merge.h"
#include "merge/merge_install.h"
#include "merge/rebase_busy_retry.h"
#include "merge/verify_constraints.h"
#include "vc/branch_advance.h"

namespace {

// The comparison is case-sensitive, and a null action matches nothing.
bool actionIs(const RebasePlanRow& row, const char* action) {
  return row.action != nullptr && std::strcmp(row.action, action) == 0;
}

// The merged tables installed, their indexes rebuilt where the merge asks, and the violations the
// step brought in counted.
int installMerged(sqlite3* db, const ProllyHash& before, ProllyHash* merged, char** reindex, int32_t reindexCount,
                  int32_t* violations) {
  int rc = vaskmereSwitchCatalog(db, merged);
  // Rebuilding indexes changes the tables, so the catalog is flushed to a new hash and switched to
  // again; otherwise *merged would still name the tables with the old indexes.
  if (rc == SQLITE_OK && reindexCount > 0) {
    rc = vaskmereReindexNamedIndexes(db, reindex, reindexCount);
    if (rc == SQLITE_OK) rc = vaskmereFlushCatalogToHash(db, merged);
    if (rc == SQLITE_OK) rc = vaskmereSwitchCatalog(db, merged);
  }
  if (rc == SQLITE_OK) rc = vaskmereDetectConstraintViolationsFiltered(db, &before, nullptr, 0, 0, violations);
  return rc;
}

// The new commit of a group onto the working branch.
int commitGroup(sqlite3* db, const ProllyHash& catalog, const char* message, ProllyHash* head) {
  VaskmereCommitRequest request{};
  request.firstParent = *head;
  request.catalog = catalog;
  request.message = message;
  ProllyHash created{};
  int rc = vaskmereCreateAndStoreCommit(db, request, &created);
  if (rc == SQLITE_OK) rc = vaskmereSwitchCatalog(db, &catalog);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionStaged(db, &catalog);
  if (rc == SQLITE_OK) {
    // Every attempt compares with the same old head, and *head changes only once the branch has
    // advanced.
    const ProllyHash expected = *head;
    rc = rebaseRetryDbOp(
        db, [&](sqlite3* c) { return vaskmereCompareAndAdvanceBranch(c, &expected, &created, &catalog, nullptr); });
  }
  if (rc == SQLITE_OK) *head = created;
  return rc;
}

}  // namespace

int rebaseApplyPlanRowCatalog(sqlite3* db, const RebasePlanRow& row, const ProllyHash& in, ProllyHash* out) {
  VaskmereCommit commit{};
  int rc = vaskmereLoadCommit(db, &row.commit, &commit);
  const ProllyHash theirs = commit.catalog;
  const ProllyHash parentHash = commit.parentCount > 0 ? commit.parents[0] : commit.parent;
  // With no parents and an empty parent field the commit is a root and gives SQLITE_ERROR; with a
  // parent count of 1 but an empty parents[0] it gives SQLITE_EMPTY below. All values are copied
  // before the commit is cleared.
  const bool orphan = commit.parentCount == 0 && prollyHashIsEmpty(&commit.parent);
  vaskmereCommitClear(&commit);
  if (rc != SQLITE_OK) return rc;
  if (orphan) return SQLITE_ERROR;
  if (prollyHashIsEmpty(&parentHash)) return SQLITE_EMPTY;
  ProllyHash ancestor{};
  rc = vaskmereCommitCatalogHash(db, &parentHash, &ancestor);
  if (rc != SQLITE_OK) return rc;
  int32_t conflicts = 0;
  char** reindex = nullptr;
  int32_t reindexCount = 0;
  // With the parent's catalog as ancestor, only this commit's own change is carried over: if the
  // parent has 5 rows, the commit adds a sixth and `in` has 7 others, the result has 8.
  rc = vaskmereMergeCatalogs(db, ancestor, in, theirs, out, &conflicts, nullptr, nullptr, nullptr, 0, 0, &reindex,
                             &reindexCount, nullptr, nullptr);
  int32_t violations = 0;
  if (rc == SQLITE_OK && conflicts == 0) rc = installMerged(db, in, out, reindex, reindexCount, &violations);
  vaskmereFreeNameList(reindex, reindexCount);
  if (rc != SQLITE_OK) return rc;
  // After conflicts the tables are still those of `in`, but after violations the merged tables are
  // already installed, so the caller must put the session back.
  return conflicts > 0 || violations > 0 ? SQLITE_CONSTRAINT : SQLITE_OK;
}

int rebaseReplayPlanGroup(sqlite3* db, const RebasePlanRow* plan, int32_t count, int32_t first, ProllyHash* catalog,
                          ProllyHash* head, int32_t* next) {
  *next = count;
  const ProllyHash before = *catalog;
  ProllyHash merged{};
  int rc = rebaseApplyPlanRowCatalog(db, plan[first], *catalog, &merged);
  if (rc != SQLITE_OK) return rc;
  *catalog = merged;
  // Pick and reword are alike here: both take the message from the plan row, not from the stored
  // commit.
  char* message = sqlite3_mprintf("%s", plan[first].message != nullptr ? plan[first].message : "");
  if (message == nullptr) return SQLITE_NOMEM;
  // For pick "a", fixup "b", drop "c", squash "d", pick "e" starting at 0, one commit with the
  // message "a", a blank line and "d" is made, and *next is 4.
  for (int32_t i = first + 1; i < count; ++i) {
    const RebasePlanRow& row = plan[i];
    if (actionIs(row, "drop")) continue;
    if (actionIs(row, "pick") || actionIs(row, "reword")) {
      *next = i;
      break;
    }
    // On a failure *catalog stays at the last row merged while *head has not moved, so the two no
    // longer belong together.
    if ((rc = rebaseApplyPlanRowCatalog(db, row, *catalog, &merged)) != SQLITE_OK) break;
    *catalog = merged;
    if (actionIs(row, "squash")) {
      char* joined = sqlite3_mprintf("%s\n\n%s", message, row.message != nullptr ? row.message : "");
      sqlite3_free(message);
      if ((message = joined) == nullptr) return SQLITE_NOMEM;
    }
  }
  if (rc == SQLITE_OK && *catalog != before) rc = commitGroup(db, *catalog, message, head);
  sqlite3_free(message);
  return rc;
}

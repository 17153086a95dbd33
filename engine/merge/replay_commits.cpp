/*
 * Finds the commits a replay compares, starting from one commit hash. The second loader builds on
 * the first and gives each kind of failure its own code, which callers turn into messages.
 */
#include "merge/replay_commits.h"

#include "btree/prolly_btree.h"
#include "btree/session_commits.h"

namespace {

// The parent list wins when it has entries; otherwise the single `parent` field is used, whose
// empty hash marks a commit without a parent.
ProllyHash firstParentOf(const VaskmereCommit& commit) {
  return commit.parentCount > 0 ? commit.parents[0] : commit.parent;
}

}  // namespace

int vaskmereLoadFirstParentCommit(sqlite3* db, const VaskmereCommit* commit, VaskmereCommit* parent) {
  const ProllyHash first = firstParentOf(*commit);
  if (prollyHashIsEmpty(&first)) return SQLITE_EMPTY;
  return vaskmereLoadCommit(db, &first, parent);
}

int vaskmereLoadHeadAndParentedCommit(sqlite3* db, const ProllyHash* commitHash, ProllyHash* head,
                                      VaskmereCommit* commit, VaskmereCommit* parent, VaskmereCommit* headCommit) {
  *head = ProllyHash{};
  // Whatever the load's own code was, callers see only SQLITE_NOTFOUND.
  if (vaskmereLoadCommit(db, commitHash, commit) != SQLITE_OK) return SQLITE_NOTFOUND;
  const int rc = vaskmereLoadFirstParentCommit(db, commit, parent);
  if (rc == SQLITE_EMPTY) return rc;
  if (rc != SQLITE_OK) return SQLITE_NOTFOUND;
  const ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || prollyHashIsEmpty(&p->session.head)) return SQLITE_DONE;
  *head = p->session.head;
  return vaskmereLoadCommit(db, head, headCommit) == SQLITE_OK ? SQLITE_OK : SQLITE_ABORT;
}

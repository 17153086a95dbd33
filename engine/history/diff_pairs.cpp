/*
 * Works out which pairs of versions of one table have to be compared: two named revisions, the
 * head and the working set, one commit and its first parent, or the working pair followed by the
 * history behind the head. A side is filled from a commit or a flushed catalog, and both sides
 * then go to appendPair, which drops pairs that hold the same version. An empty head or a revision
 * that is not found gives success without a pair, so callers must not take SQLITE_OK to mean that
 * something was added.
 */
#include "history/diff_pairs.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "chunkstore/hashing/prolly_hash_set.h"
#include "history/catalog_table.h"
#include "vc/session_revision.h"

namespace {

constexpr const char* kWorking = "WORKING";
constexpr const char* kStaged = "STAGED";
// Labels the from side of a commit that has no parent; the rest of that side stays zero.
constexpr const char* kNoParentLabel = "0000000000000000000000000000000000000000";

void setLabel(DiffSide* side, const char* label) {
  std::strncpy(side->label, label, sizeof side->label - 1);
  // strncpy writes no terminator when the label fills the space it is given.
  side->label[sizeof side->label - 1] = '\0';
}

// The table as a catalog holds it; an absent table leaves root, flags and schema zero.
int loadTableOf(sqlite3* db, const char* table, const ProllyHash& catalog, DiffSide* side) {
  side->catalog = catalog;
  const int rc = historyTableInCatalog(db, catalog, table, &side->root, &side->flags, &side->schema);
  return rc == SQLITE_NOTFOUND ? SQLITE_OK : rc;
}

// A commit's side: its hash, time and its version of the table.
int commitSide(sqlite3* db, const char* table, const ProllyHash& hash, const VaskmereCommit& commit, DiffSide* side) {
  *side = DiffSide{};
  vaskmereHashToHex(hash, side->label);
  side->time = commit.time;
  return loadTableOf(db, table, commit.catalog, side);
}

ProllyHash firstParentOf(const VaskmereCommit& commit) {
  // The parent list wins when it has entries, otherwise the single parent field counts. Callers
  // read an empty hash as having no parent.
  return commit.parentCount > 0 ? commit.parents[0] : commit.parent;
}

// A table absent from both sides has zero roots and schemas, so it compares as the same version
// and yields no pair. A change of schema alone still makes one.
bool sameVersion(const DiffSide& a, const DiffSide& b) { return a.root == b.root && a.schema == b.schema; }

// Appends the pair unless both sides hold the same version; a side without the table takes the
// other side's key kind.
int appendPair(DiffSide from, DiffSide to, DiffPairs* pairs) {
  if (sameVersion(from, to)) return SQLITE_OK;
  // Flags of 0 mark a side without the table. For a table created between the two versions, from
  // takes to's flags; for a dropped one it is the other way round.
  if (from.flags == 0) from.flags = to.flags;
  if (to.flags == 0) to.flags = from.flags;
  return pairs->push(DiffPair{from, to});
}

// One end of a slice; SQLITE_NOTFOUND when the revision names nothing. A commit is resolved and
// loaded once for its catalog, hash and time.
int sliceEnd(sqlite3* db, const char* table, const char* revision, DiffSide* side) {
  *side = DiffSide{};
  const bool working = sqlite3_stricmp(revision, kWorking) == 0;
  if (working || sqlite3_stricmp(revision, kStaged) == 0) {
    ProllyHash catalog{};
    int rc = vaskmereResolveCatalogHashForRef(db, revision, &catalog);
    if (rc == SQLITE_OK) rc = loadTableOf(db, table, catalog, side);
    // The label is the fixed upper-case spelling, however the caller wrote the revision. The
    // side's time stays at its initial value, as there is no commit to take it from.
    if (rc == SQLITE_OK) setLabel(side, working ? kWorking : kStaged);
    return rc;
  }
  ProllyHash hash{};
  int rc = vaskmereResolveRef(db, revision, &hash);
  VaskmereCommit commit{};
  if (rc == SQLITE_OK) rc = vaskmereLoadCommit(db, &hash, &commit);
  if (rc == SQLITE_OK) rc = commitSide(db, table, hash, commit, side);
  // Runs on failure too; the commit starts out zeroed, so this also holds when the revision did
  // not resolve.
  vaskmereCommitClear(&commit);
  return rc;
}

// The working set's side: the current tables flushed to a catalog.
int workingSide(sqlite3* db, const char* table, DiffSide* side) {
  *side = DiffSide{};
  setLabel(side, kWorking);
  ProllyHash catalog{};
  const int rc = vaskmereFlushCatalogToHash(db, &catalog);
  return rc == SQLITE_OK ? loadTableOf(db, table, catalog, side) : rc;
}

// The commit and its version of the table, remembering the last one loaded: a walk meets most
// commits first as a child's parent and right after that as the commit to visit.
class CommitSides {
 public:
  ~CommitSides() { vaskmereCommitClear(&commit_); }
  int load(sqlite3* db, const char* table, const ProllyHash& hash, DiffSide* side, ProllyHash* firstParent,
           VaskmereCommit** commit) {
    if (!loaded_ || hash != hash_) {
      vaskmereCommitClear(&commit_);
      // Cleared before loading, so that after a failed load the old hash cannot match a commit
      // that has already been released.
      loaded_ = false;
      int rc = vaskmereLoadCommit(db, &hash, &commit_);
      if (rc == SQLITE_OK) rc = commitSide(db, table, hash, commit_, &side_);
      if (rc != SQLITE_OK) return rc;
      hash_ = hash;
      loaded_ = true;
    }
    *side = side_;
    *firstParent = firstParentOf(commit_);
    // Points into this object and is good until a load for another hash replaces the commit.
    if (commit != nullptr) *commit = &commit_;
    return SQLITE_OK;
  }

 private:
  VaskmereCommit commit_{};
  ProllyHash hash_{};
  DiffSide side_{};
  bool loaded_ = false;
};

}  // namespace

int diffSlicePair(sqlite3* db, const char* table, const char* from, const char* to, DiffPairs* pairs) {
  if (from == nullptr || to == nullptr) return SQLITE_OK;
  DiffSide fromSide{};
  DiffSide toSide{};
  int rc = sliceEnd(db, table, from, &fromSide);
  if (rc == SQLITE_OK) rc = sliceEnd(db, table, to, &toSide);
  // An unknown revision at either end gives an empty result, while other errors reach the caller.
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  return rc == SQLITE_OK ? appendPair(fromSide, toSide, pairs) : rc;
}

int diffWorkingPair(sqlite3* db, const char* table, DiffPairs* pairs) {
  const ProllyHash head = mainProllyBtree(db)->session.head;
  if (prollyHashIsEmpty(&head)) return SQLITE_OK;
  VaskmereCommit commit{};
  DiffSide from{};
  DiffSide to{};
  int rc = vaskmereLoadCommit(db, &head, &commit);
  if (rc == SQLITE_OK) rc = commitSide(db, table, head, commit, &from);
  vaskmereCommitClear(&commit);
  if (rc == SQLITE_OK) rc = workingSide(db, table, &to);
  return rc == SQLITE_OK ? appendPair(from, to, pairs) : rc;
}

int diffSingleCommitPair(sqlite3* db, const char* table, const char* revision, DiffPairs* pairs) {
  ProllyHash target{};
  // Any failure to resolve gives no pair here, whereas diffSlicePair lets just SQLITE_NOTFOUND
  // pass that way.
  if (vaskmereResolveRef(db, revision, &target) != SQLITE_OK) return SQLITE_OK;
  const ProllyHash head = mainProllyBtree(db)->session.head;
  if (prollyHashIsEmpty(&head)) return SQLITE_OK;
  ProllyHash base{};
  int rc = vaskmereFindAncestor(db, &head, &target, &base);
  // The target lies in the head's history exactly when their common ancestor is the target itself.
  // With history A, B, head C, target B yields B and goes on; a commit on a side branch from A
  // yields A and gives no pair.
  if (rc == SQLITE_NOTFOUND || (rc == SQLITE_OK && base != target)) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  CommitSides sides;
  DiffSide to{};
  DiffSide from{};
  ProllyHash parent{};
  rc = sides.load(db, table, target, &to, &parent, nullptr);
  if (rc != SQLITE_OK) return rc;
  if (prollyHashIsEmpty(&parent)) {
    setLabel(&from, kNoParentLabel);
  } else {
    ProllyHash grandparent{};
    rc = sides.load(db, table, parent, &from, &grandparent, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return appendPair(from, to, pairs);
}

// Puts the working pair first, then visits the commits depth first from the head, pairing each
// with its first parent. For a merge M of P1 and P2, both children of A, the pairs come as P1 to
// M, A to P2, A to P1: the parent pushed last is visited first.
int diffHistoryPairs(sqlite3* db, const char* table, DiffPairs* pairs) {
  const ProllyHash head = mainProllyBtree(db)->session.head;
  if (prollyHashIsEmpty(&head)) return SQLITE_OK;
  int rc = diffWorkingPair(db, table, pairs);
  if (rc != SQLITE_OK) return rc;
  ProllyHashSet pushed{};
  rc = prollyHashSetInit(&pushed, 64);
  if (rc != SQLITE_OK) return rc;
  SqliteArray<ProllyHash> stack;
  // Hashes are marked when pushed, not when visited, so a commit reached through two children
  // enters the stack once.
  rc = prollyHashSetAdd(&pushed, &head);
  if (rc == SQLITE_OK) rc = stack.push(head);
  CommitSides sides;
  while (rc == SQLITE_OK && stack.size() > 0) {
    const ProllyHash hash = stack[stack.size() - 1];
    stack.truncate(stack.size() - 1);
    DiffSide to{};
    DiffSide from{};
    ProllyHash parent{};
    ProllyHash grandparent{};
    VaskmereCommit* commit = nullptr;
    rc = sides.load(db, table, hash, &to, &parent, &commit);
    if (rc != SQLITE_OK) break;
    // The parents are taken before the first parent is loaded, which replaces the commit.
    ProllyHash parents[kCommitMaxParents];
    int32_t parentCount = 0;
    if (commit->parentCount > 0) {
      for (int32_t i = 0; i < commit->parentCount; ++i) parents[parentCount++] = commit->parents[i];
    } else if (!prollyHashIsEmpty(&commit->parent)) {
      parents[parentCount++] = commit->parent;
    }
    // The commit at the root of the history adds no pair in this walk, while diffSingleCommitPair
    // gives it an empty from side.
    if (!prollyHashIsEmpty(&parent)) {
      rc = sides.load(db, table, parent, &from, &grandparent, nullptr);
      if (rc == SQLITE_OK) rc = appendPair(from, to, pairs);
    }
    // All parents are followed, although the comparison uses the first alone, so commits merged in
    // from other branches get their own pairs.
    for (int32_t i = 0; rc == SQLITE_OK && i < parentCount; ++i) {
      bool added = false;
      if (prollyHashIsEmpty(&parents[i])) continue;
      rc = prollyHashSetInsert(&pushed, &parents[i], &added);
      if (rc == SQLITE_OK && added) rc = stack.push(parents[i]);
    }
  }
  // Errors inside the loop end it rather than return, so the set is freed on those paths as well.
  prollyHashSetFree(&pushed);
  return rc;
}

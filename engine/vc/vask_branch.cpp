/*
 * Creates, force-resets, deletes, copies and renames branches for SQL callers, and reports the
 * current one. vaskBranchFunc parses the words, checks the session and hands over to one form.
 * That form checks what the session can tell, such as the current branch, then runs a mutate
 * callback through vaskmereMutateRefsExpected. The callback looks branches up in the store it is
 * given and answers with a result code, or with flags in its context struct, which the form turns
 * into the error text. The context structs borrow their names from BranchWords, so the words must
 * outlive the transaction.
 */
#include "vc/vask_branch.h"

#include <cstring>

#include "btree/branch_state.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/refs/refs_operations.h"
#include "objects/commit_object.h"
#include "vc/branch_dirty.h"
#include "vc/branch_head.h"
#include "vc/branch_tables.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/merge_base.h"
#include "vc/ref_names.h"
#include "vc/refs_transaction.h"
#include "vc/session_revision.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/vask_checkout.h"

namespace {

constexpr const char* kNameRequired = "branch name required";
constexpr const char* kTooMany = "too many arguments";
constexpr const char* kInvalidName = "invalid branch name";
constexpr const char* kForceCurrent = "cannot force-update the current branch";
constexpr const char* kNotMerged = "branch is not fully merged";
constexpr const char* kUnresolvedConflicts = "cannot update refs: unresolved merge conflicts";

bool sameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Falls back to the built-in default name while the refs record none, so callers can compare names
// without a null check.
const char* defaultBranchOf(const ChunkStore* store) {
  return store->refs.defaultBranch != nullptr ? store->refs.defaultBranch : kDefaultBranchName;
}

// The result points into the refs' own branch array, so copy what is needed from it before a call
// that adds, updates or deletes a branch. Null means that no local branch has the name.
const ChunkStoreBranch* findBranch(const ChunkStore* store, const char* name) {
  for (int32_t i = 0; i < store->refs.branchCount; i++) {
    if (sameName(store->refs.branches[i].name, name)) return &store->refs.branches[i];
  }
  return nullptr;
}

bool sessionHasConflicts(sqlite3* db) {
  ProllyHash conflicts{};
  vaskmereGetSessionConflictsCatalog(db, &conflicts);
  return !prollyHashIsEmpty(&conflicts);
}

// A failed refs transaction: its code as the text the form gives it.
void branchNamedResultError(sqlite3_context* context, sqlite3* db, int rc, const char* notFound, const char* exists) {
  // SQLITE_CONSTRAINT has several causes here, an invalid name among them, so the conflict text is
  // given only when the session does hold conflicts; otherwise the code falls through to its
  // general text.
  if (rc == SQLITE_CONSTRAINT && sessionHasConflicts(db)) {
    return vaskmereVcResultError(context, db, kUnresolvedConflicts);
  }
  if (rc == SQLITE_NOTFOUND) return vaskmereVcResultError(context, db, notFound);
  // The create, copy and move callbacks use SQLITE_ERROR for a destination that is already there.
  // Deletion has no such case and passes null for `exists`, which leaves the code to the last
  // line.
  if (rc == SQLITE_ERROR && exists != nullptr) return vaskmereVcResultError(context, db, exists);
  vaskmereVcResultErrorCode(context, db, rc);
}

// Points an existing branch at the commit with a fresh working set of that commit's tables: any
// uncommitted work the branch kept is dropped.
int resetBranchRef(ChunkStore* store, const char* name, const ProllyHash& commitHash) {
  VaskmereCommit commit{};
  int rc = vaskmereLoadCommitFromStore(store, &commitHash, &commit);
  // Copied out before the clear, which also runs after a failed load; the value is used only when
  // the load succeeded.
  const ProllyHash catalog = commit.catalog;
  vaskmereCommitClear(&commit);
  // The ref moves first, then the working set is stored under the same name. Both happen inside
  // the caller's refs mutation, and a failure of either is returned to it.
  if (rc == SQLITE_OK) rc = chunkStoreUpdateBranch(store, name, &commitHash);
  if (rc != SQLITE_OK) return rc;
  BranchState state{};
  state.working = catalog;
  state.head = commitHash;
  return btreeStoreWorkingSetBlob(store, name, &state);
}

// Context of mutateBranchDelete: the first four fields go in, the two flags come out.
// SQLITE_CONSTRAINT alone cannot tell a default branch from an unmerged one, so the flags carry
// the cause back to deleteBranches. The head is read only when force is not set.
struct BranchDeletion {
  const char* const* names;
  int32_t count;
  bool force;
  ProllyHash head;
  bool notMerged = false;
  bool isDefault = false;
};

// Whether the branch may go without losing work: its head is in the current head's history and it
// keeps no uncommitted work.
int checkFullyMerged(ChunkStore* store, BranchDeletion* deletion, const ChunkStoreBranch& branch) {
  ProllyHash base{};
  int rc = vaskmereFindAncestorOnStore(store, deletion->head, branch.commitHash, &base);
  bool dirty = false;
  // With history A-B-C and the current head at C, a branch at B has B as its common ancestor and
  // passes. A branch at D, forked from B, also yields B, which differs from D, so D's commit would
  // be lost and the check refuses.
  if (rc == SQLITE_OK) rc = base == branch.commitHash ? SQLITE_OK : SQLITE_CONSTRAINT;
  if (rc == SQLITE_OK) rc = vaskmereStoredBranchIsDirty(store, branch, &dirty);
  if (rc == SQLITE_OK && dirty) rc = SQLITE_CONSTRAINT;
  // A failed ancestor search or dirty check is flagged like an unmerged branch, whatever its code,
  // so deletion without force goes ahead only after a positive answer.
  if (rc != SQLITE_OK) deletion->notMerged = true;
  return rc;
}

int mutateBranchDelete(sqlite3*, ChunkStore* store, void* context) {
  auto* deletion = static_cast<BranchDeletion*>(context);
  // The first pass only checks. Deleting 'a' and 'b' where 'b' does not exist returns
  // SQLITE_NOTFOUND before 'a' is touched.
  for (int32_t i = 0; i < deletion->count; i++) {
    const char* name = deletion->names[i];
    // Tested ahead of the force flag: force skips the merge check below but does not allow the
    // default branch to go.
    if (sameName(name, defaultBranchOf(store))) {
      deletion->isDefault = true;
      return SQLITE_CONSTRAINT;
    }
    const ChunkStoreBranch* branch = findBranch(store, name);
    if (branch == nullptr) return SQLITE_NOTFOUND;
    if (!deletion->force) {
      if (const int rc = checkFullyMerged(store, deletion, *branch); rc != SQLITE_OK) return rc;
    }
  }
  for (int32_t i = 0; i < deletion->count; i++) {
    if (const int rc = chunkStoreDeleteBranch(store, deletion->names[i]); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

struct BranchPair {
  const char* source;
  const char* destination;
  bool force;
};

// Gives the destination the source's head commit only; uncommitted work on the source is not
// copied. With force an existing destination is reset to that commit and loses its own uncommitted
// work, while a missing one is simply created.
int mutateBranchCopy(sqlite3*, ChunkStore* store, void* context) {
  const auto* pair = static_cast<const BranchPair*>(context);
  const ChunkStoreBranch* source = findBranch(store, pair->source);
  if (source == nullptr) return SQLITE_NOTFOUND;
  if (!vaskmereUserRefNameIsValid(pair->destination)) return SQLITE_CONSTRAINT;
  const ProllyHash head = source->commitHash;
  if (pair->force && findBranch(store, pair->destination) != nullptr) {
    return resetBranchRef(store, pair->destination, head);
  }
  return chunkStoreAddBranch(store, pair->destination, &head);
}

int mutateBranchMove(sqlite3*, ChunkStore* store, void* context) {
  const auto* pair = static_cast<const BranchPair*>(context);
  // Needed above all with force: the steps below would update the branch onto itself and then
  // delete it as the source. The caller reports this code as an existing destination.
  if (sameName(pair->source, pair->destination)) return SQLITE_ERROR;
  if (!vaskmereUserRefNameIsValid(pair->destination)) return SQLITE_CONSTRAINT;
  const ChunkStoreBranch* source = findBranch(store, pair->source);
  if (source == nullptr) return SQLITE_NOTFOUND;
  // Both hashes are taken by value now, because `source` points into the branch array that the
  // following calls change.
  const ProllyHash head = source->commitHash;
  const ProllyHash workingSet = source->workingSetHash;
  int rc = SQLITE_OK;
  if (findBranch(store, pair->destination) == nullptr) {
    rc = chunkStoreAddBranch(store, pair->destination, &head);
  } else {
    // An existing destination is overwritten only with force. Its own working set is then replaced
    // by the source's in the next step, so none of its uncommitted work remains.
    rc = pair->force ? chunkStoreUpdateBranch(store, pair->destination, &head) : SQLITE_ERROR;
  }
  // Uncommitted work moves with the branch.
  if (rc == SQLITE_OK) rc = chunkStoreSetBranchWorkingSet(store, pair->destination, &workingSet);
  // The default moves to the new name before the source is deleted, so the refs do not name a
  // default branch that is gone.
  if (rc == SQLITE_OK && sameName(pair->source, defaultBranchOf(store))) {
    rc = chunkStoreSetDefaultBranch(store, pair->destination);
  }
  // Deletion comes last and only after every earlier step succeeded; on a failure the source is
  // still there.
  return rc == SQLITE_OK ? chunkStoreDeleteBranch(store, pair->source) : rc;
}

// Parsed words of one call. The destructor releases the positional arguments, so pass this by
// reference: a copy would release the same arrays again. Pointers from word() are valid only while
// the object lives.
struct BranchWords {
  uint32_t remove = 0;
  uint32_t removeForce = 0;
  uint32_t copy = 0;
  uint32_t move = 0;
  uint32_t force = 0;
  VaskmereCmdArgs positional{};
  ~BranchWords() { vaskmereCmdArgsClear(&positional); }
  const char* word(int32_t i) const { return positional.texts[i]; }
};

const char* currentBranch(sqlite3* db) { return sessionBranchName(mainProllyBtree(db)); }

// The end of a successful form: an explicit transaction goes on after the sealed refs.
void succeed(sqlite3_context* context, sqlite3* db) {
  // Reached only after the refs mutation succeeded, so an error here concerns the surrounding
  // transaction and not the branch change.
  if (const int rc = vaskmereVcSealBranchStyleTxn(db); rc != SQLITE_OK) {
    return (void)vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc));
  }
  sqlite3_result_int(context, 0);
}

void createBranch(sqlite3_context* context, sqlite3* db, const BranchWords& words) {
  if (words.positional.count > 2) return vaskmereVcResultError(context, db, kTooMany);
  if (words.positional.count == 0 || words.word(0)[0] == '\0') return vaskmereVcResultError(context, db, kNameRequired);
  // The start point is the session's head unless a second word replaces it below. That head is
  // empty before the first commit, which is refused because a branch needs a commit to point at.
  BranchRefChange change{words.word(0), mainProllyBtree(db)->session.head, words.force != 0};
  if (!vaskmereUserRefNameIsValid(change.name)) return vaskmereVcResultError(context, db, kInvalidName);
  if (words.positional.count == 2) {
    if (vaskmereResolveRef(db, words.word(1), &change.commit) != SQLITE_OK) {
      return vaskmereVcResultError(context, db, "start point not found");
    }
  } else if (prollyHashIsEmpty(&change.commit)) {
    return vaskmereVcResultError(context, db, "no commits yet \xE2\x80\x94 commit first");
  }
  ChunkStore* store = &mainProllyBtree(db)->pStore->chunkStore;
  // Resetting the current branch would change its ref and working set underneath the session that
  // has it open. The lookup lets force through when the current branch has no entry in the refs
  // yet; the callback then takes the plain creation path.
  if (change.force && sameName(change.name, currentBranch(db)) && findBranch(store, change.name) != nullptr) {
    return vaskmereVcResultError(context, db, kForceCurrent);
  }
  const int rc = vaskmereMutateRefsExpected(db, nullptr, 0, mutateBranchRef, &change);
  if (rc != SQLITE_OK) return branchNamedResultError(context, db, rc, "branch not found", "branch already exists");
  succeed(context, db);
}

void deleteBranches(sqlite3_context* context, sqlite3* db, const BranchWords& words) {
  if (words.positional.count == 0) return vaskmereVcResultError(context, db, kNameRequired);
  for (int32_t i = 0; i < words.positional.count; i++) {
    if (words.word(i)[0] == '\0') return vaskmereVcResultError(context, db, kNameRequired);
    // Checked here because the callback sees only the store, and the current branch belongs to the
    // session. Force does not lift this rule.
    if (sameName(words.word(i), currentBranch(db))) {
      return vaskmereVcResultError(context, db, "cannot delete the current branch");
    }
  }
  // -D and -d with -f mean the same. The merge check is then skipped, so the head it would compare
  // with is left empty.
  const bool force = words.removeForce || words.force;
  BranchDeletion deletion{words.positional.texts, words.positional.count, force,
                          force ? ProllyHash{} : mainProllyBtree(db)->session.head};
  const int rc = vaskmereMutateRefsExpected(db, nullptr, 0, mutateBranchDelete, &deletion);
  // Codes other than SQLITE_CONSTRAINT can still come from the merge check, for instance from a
  // failed ancestor search, so the flag is looked at before the code.
  if (rc != SQLITE_CONSTRAINT) {
    if (deletion.notMerged) return vaskmereVcResultError(context, db, kNotMerged);
    if (rc == SQLITE_OK) return succeed(context, db);
    return branchNamedResultError(context, db, rc, "branch not found", nullptr);
  }
  // For SQLITE_CONSTRAINT the session's conflicts are reported first, ahead of the causes the
  // callback flagged.
  if (sessionHasConflicts(db)) return vaskmereVcResultError(context, db, kUnresolvedConflicts);
  if (deletion.isDefault) {
    return vaskmereVcResultError(context, db,
                                 "cannot delete the default branch; call vask_default_branch(<other>) first");
  }
  if (deletion.notMerged) return vaskmereVcResultError(context, db, kNotMerged);
  vaskmereVcResultErrorCode(context, db, rc);
}

// The checks copy and move share; false when the call's error is set.
bool checkPair(sqlite3_context* context, sqlite3* db, const BranchWords& words, const char* countMessage) {
  // The count is settled before any word is read, since word(0) and word(1) exist only when there
  // are two. Only the destination's name is validated: a malformed source simply fails the lookup
  // later.
  if (words.positional.count > 2) {
    vaskmereVcResultError(context, db, kTooMany);
  } else if (words.positional.count != 2) {
    vaskmereVcResultError(context, db, countMessage);
  } else if (words.word(0)[0] == '\0' || words.word(1)[0] == '\0') {
    vaskmereVcResultError(context, db, kNameRequired);
  } else if (!vaskmereUserRefNameIsValid(words.word(1))) {
    vaskmereVcResultError(context, db, kInvalidName);
  } else {
    return true;
  }
  return false;
}

void copyBranch(sqlite3_context* context, sqlite3* db, const BranchWords& words) {
  if (!checkPair(context, db, words, "copy requires source and destination")) return;
  BranchPair pair{words.word(0), words.word(1), words.force != 0};
  if (pair.force && sameName(pair.destination, currentBranch(db))) {
    return vaskmereVcResultError(context, db, kForceCurrent);
  }
  const int rc = vaskmereMutateRefsExpected(db, nullptr, 0, mutateBranchCopy, &pair);
  if (rc != SQLITE_OK) {
    return branchNamedResultError(context, db, rc, "source branch not found", "branch already exists");
  }
  succeed(context, db);
}

void moveBranch(sqlite3_context* context, sqlite3* db, const BranchWords& words) {
  if (!checkPair(context, db, words, "move requires source and destination")) return;
  BranchPair pair{words.word(0), words.word(1), words.force != 0};
  const bool movesCurrent = sameName(pair.source, currentBranch(db));
  // Moving the current branch is exempt, as the session follows it to the new name. Moving 'main'
  // onto 'main' with force therefore gets past this test and is refused by mutateBranchMove, with
  // the text for an existing destination.
  if (pair.force && !movesCurrent && sameName(pair.destination, currentBranch(db))) {
    return vaskmereVcResultError(context, db, kForceCurrent);
  }
  // The session's new branch name is prepared before the refs change, so that a failure to prepare
  // it stops the move while nothing has been renamed. After the transaction only the install is
  // left; if the transaction fails, the prepared name is freed instead.
  char* prepared = nullptr;
  if (movesCurrent) {
    if (const int rc = vaskmerePrepareSessionBranch(db, pair.destination, &prepared); rc != SQLITE_OK) {
      return vaskmereVcResultErrorCode(context, db, rc);
    }
  }
  const int rc = vaskmereMutateRefsExpected(db, nullptr, 0, mutateBranchMove, &pair);
  if (rc != SQLITE_OK) {
    sqlite3_free(prepared);
    return branchNamedResultError(context, db, rc, "source branch not found", "destination already exists");
  }
  if (movesCurrent) vaskmereInstallPreparedSessionBranch(db, prepared);
  succeed(context, db);
}

}  // namespace

int mutateBranchRef(sqlite3*, ChunkStore* store, void* context) {
  const auto* change = static_cast<const BranchRefChange*>(context);
  // Checked again inside the mutation, so that callers other than createBranch are held to the
  // same rule. Force on a name that does not exist falls through to plain creation.
  if (!vaskmereUserRefNameIsValid(change->name)) return SQLITE_CONSTRAINT;
  if (change->force && findBranch(store, change->name) != nullptr) {
    return resetBranchRef(store, change->name, change->commit);
  }
  return chunkStoreAddBranch(store, change->name, &change->commit);
}

void vaskBranchFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  if (argc == 0) return vaskmereVcResultError(context, db, "vask_branch requires arguments");
  BranchWords words;
  const VaskmereCmdOption options[] = {
      {"delete", 'd', 0, &words.remove, nullptr}, {nullptr, 'D', 0, &words.removeForce, nullptr},
      {"copy", 'c', 0, &words.copy, nullptr},     {"move", 'm', 0, &words.move, nullptr},
      {"force", 'f', 0, &words.force, nullptr},
  };
  // The flags take no value, so the branch names that follow them arrive as positional words. A
  // failed parse has already set the call's error.
  if (vaskmereCmdParseArgs(context, argc, argv, options, 5, 0, &words.positional) != SQLITE_OK) {
    (void)vaskmereVcSealActiveSavepoints(db);
    return;
  }
  // Each form given adds to the sum, so -c with -m gives 1 + 1 = 2 and is refused. Force is left
  // out because it modifies a form instead of choosing one.
  if (words.remove + words.removeForce + words.copy + words.move > 1) {
    return vaskmereVcResultError(context, db, "conflicting flags");
  }
  if (const char* refusal = vaskmereCmdNotVersionedMessage(db)) return vaskmereVcResultError(context, db, refusal);
  // Has to come before the forms, which read the session's head and look up branches in the store.
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) return vaskmereVcResultErrorCode(context, db, rc);
  if (words.remove || words.removeForce) return deleteBranches(context, db, words);
  if (words.copy) return copyBranch(context, db, words);
  if (words.move) return moveBranch(context, db, words);
  createBranch(context, db, words);
}

void activeBranchFunc(sqlite3_context* context, int, sqlite3_value**) {
  const ProllyBtree* p = mainProllyBtree(sqlite3_context_db_handle(context));
  // A session on a read-only revision is on no branch, so the answer is NULL and not the name it
  // had before.
  if (p != nullptr && p->session.readOnlyRevision) return sqlite3_result_null(context);
  // SQLITE_TRANSIENT makes SQLite take its own copy, since the session's name can be replaced by a
  // later checkout.
  sqlite3_result_text(context, p != nullptr ? sessionBranchName(p) : kDefaultBranchName, -1, SQLITE_TRANSIENT);
}

int vaskmereBranchRegister(sqlite3* db) {
  // SQLITE_DIRECTONLY keeps the functions that change state out of views, triggers and schema
  // expressions. active_branch only reads, so it is registered without the flag and can be used
  // there.
  constexpr int kProcedure = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  int rc = vaskmereRegisterFunction(db, "vask_branch", -1, kProcedure, nullptr, vaskBranchFunc);
  if (rc == SQLITE_OK) rc = vaskmereRegisterFunction(db, "vask_checkout", -1, kProcedure, nullptr, vaskCheckoutFunc);
  if (rc == SQLITE_OK) rc = vaskmereRegisterFunction(db, "active_branch", 0, SQLITE_UTF8, nullptr, activeBranchFunc);
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, "vask_connect_branch", 1, kProcedure, nullptr, vaskConnectBranchFunc);
  }
  if (rc == SQLITE_OK) rc = vaskmereRegisterModule(db, "vask_branches", &vaskmereBranchesModule);
  if (rc == SQLITE_OK) rc = vaskmereRegisterModule(db, "vask_remote_branches", &vaskmereRemoteBranchesModule);
  return rc;
}

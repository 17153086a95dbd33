/*
 * Switches the session to another branch, creating it first if asked, or restores single tables.
 * vaskCheckoutFunc parses the words and checkoutParsed checks the session's state before choosing:
 * -b creates and switches, two or more words restore tables, and a single word is tried as a local
 * branch, a remote-tracking branch and then a table. Each switch attempt goes through switchOnce,
 * which owns its CheckoutState and reports failures except some SQLITE_NOTFOUND results, on which
 * the callers decide. vaskConnectBranchFunc does not use that path: it performs the steps of a
 * switch itself and restores the session if a late one fails.
 */
#include "vc/vask_checkout.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/branch_switch.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/ref_names.h"
#include "vc/refs_transaction.h"
#include "vc/session_revision.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/table_restore.h"
#include "vc/vask_branch.h"

namespace {

constexpr const char* kNameRequired = "branch name required";
constexpr const char* kNameRequiredAfterB = "branch name required after -b";
constexpr const char* kLocked = "database is locked by another connection";
constexpr const char* kCheckoutFailed = "checkout failed";

// Words of one call, released by the destructor, so pass it by reference and do not keep the word
// pointers. startFirst matters only with createFlag: 'main', '-b', 'dev' sets it, while '-b',
// 'dev', 'main' leaves it false.
struct CheckoutWords {
  VaskmereCmdArgs positional{};
  uint32_t createFlag = 0;
  bool startFirst = false;
  ~CheckoutWords() { vaskmereCmdArgsClear(&positional); }
  int32_t count() const { return positional.count; }
  const char* word(int32_t i) const { return positional.texts[i]; }
};

void detachedHeadError(sqlite3_context* context, sqlite3* db) {
  vaskmereVcResultError(context, db,
                        "vask does not support a detached head state. To create a branch at this commit instead, run "
                        "SELECT vask_checkout(<start_point>, '-b', <new_branch_name>)");
}

void noSuchBranchOrTable(sqlite3_context* context, sqlite3* db, const char* word) {
  // When the formatted text cannot be allocated the fixed text is used; sqlite3_free accepts the
  // null pointer.
  char* message = sqlite3_mprintf("no such branch or table: %s", word);
  vaskmereVcResultError(context, db, message != nullptr ? message : "no such branch or table");
  sqlite3_free(message);
}

bool isBranch(sqlite3* db, const char* name) {
  ProllyHash commit{};
  return chunkStoreFindBranch(&mainProllyBtree(db)->pStore->chunkStore, name, &commit) == SQLITE_OK;
}

// A tag without a commit does not count, so such a word can still be taken as something else.
bool isTagWithCommit(sqlite3* db, const char* name) {
  ProllyHash commit{};
  return chunkStoreFindTag(&mainProllyBtree(db)->pStore->chunkStore, name, &commit) == SQLITE_OK &&
         !prollyHashIsEmpty(&commit);
}

bool resolves(sqlite3* db, const char* revision) {
  ProllyHash commit{};
  return vaskmereResolveRef(db, revision, &commit) == SQLITE_OK;
}

// A successful command inside an explicit transaction goes on in a new one.
void succeed(sqlite3_context* context, sqlite3* db) {
  if (const int rc = vaskmereVcSealBranchStyleTxn(db); rc != SQLITE_OK) {
    return (void)vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc));
  }
  sqlite3_result_int(context, 0);
}

void restoreTables(sqlite3_context* context, sqlite3* db, const CheckoutWords& words, bool fromRevision) {
  // With a revision in front, the tables start at the second word: 'main', 't1', 't2' gives first
  // = 1 and 3 - 1 = 2 tables. Without one, all the words are tables.
  const int first = fromRevision ? 1 : 0;
  const int rc = vaskmereCheckoutTables(db, context, fromRevision ? words.word(0) : nullptr, words.positional.values,
                                        first, words.count() - first);
  if (rc == SQLITE_OK) return succeed(context, db);
  if (rc == SQLITE_NOTFOUND) return noSuchBranchOrTable(context, db, words.word(0));
  (void)vaskmereVcSealActiveSavepoints(db);
  vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc));
}

// Sets the call's error for a failed switch. SQLITE_BUSY and SQLITE_NOMEM keep their codes, so
// that a caller can tell a retry from a real failure; the rest, including a SQLITE_NOTFOUND that a
// caller passes on, ends as a general error.
int mapSwitchResult(sqlite3_context* context, sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return rc;
  if (rc == SQLITE_BUSY) return vaskmereResultErrorCode(context, rc, kLocked);
  if (rc == SQLITE_NOMEM) return vaskmereResultErrorCode(context, rc);
  if (rc == SQLITE_EMPTY) return vaskmereResultErrorCode(context, SQLITE_ERROR, "target branch has no commits");
  vaskmereVcResultError(context, db, kCheckoutFailed);
  return SQLITE_ERROR;
}

// A branch the -b forms were to create and did not, reported as a failed creation.
void creationFailed(sqlite3_context* context, sqlite3* db, const char* name, int rc) {
  // SQLITE_ERROR alone does not prove that the name is taken, so the branch is looked up before
  // saying so.
  if (rc == SQLITE_ERROR && isBranch(db, name)) {
    vaskmereVcResultError(context, db, "branch already exists");
  } else if (rc == SQLITE_BUSY) {
    (void)vaskmereVcSealActiveSavepoints(db);
    vaskmereResultErrorCode(context, rc, kLocked);
  } else {
    vaskmereVcResultErrorCode(context, db, rc);
  }
}

// One switch attempt, creating the target first when `create` is given; SQLITE_NOTFOUND is left to
// the caller, every other failure reported.
int switchOnce(sqlite3_context* context, sqlite3* db, const char* target, BranchRefChange* create = nullptr) {
  CheckoutState state{};
  state.target = target;
  state.create = create;
  bool snapshotFailed = false;
  const int rc = checkoutSwitchBranch(db, &state, &snapshotFailed);
  // Read before the clear, which releases the state. It separates a creation that failed from a
  // switch that failed after the branch was made, and only the first is reported as a creation
  // error.
  const bool created = state.created != 0;
  checkoutStateClear(&state);
  if (snapshotFailed) {
    vaskmereVcResultError(context, db, "failed to snapshot current branch state");
    return SQLITE_ERROR;
  }
  if (rc != SQLITE_OK && create != nullptr && !created) {
    creationFailed(context, db, target, rc);
    return rc;
  }
  // No error is set in this case: the caller has to try something else or report it.
  if (rc == SQLITE_NOTFOUND) return rc;
  return mapSwitchResult(context, db, rc);
}

// Tries the word in a fixed order. If no local branch has the name, one is created from a
// remote-tracking branch and the switch is tried once more; if there is no such remote branch
// either, the word is taken as a table name. restoreTables then reports a word that fits none of
// them.
void switchBranch(sqlite3_context* context, sqlite3* db, const CheckoutWords& words, const char* target) {
  int rc = switchOnce(context, db, target);
  if (rc == SQLITE_NOTFOUND) {
    const int created = checkoutCreateFromRemoteTracking(db, target);
    if (created == SQLITE_NOTFOUND) return restoreTables(context, db, words, false);
    if (created != SQLITE_OK) return vaskmereVcResultError(context, db, kCheckoutFailed);
    rc = switchOnce(context, db, target);
    // The branch was created just now, so a second miss is a failure and is not taken as a table
    // name.
    if (rc == SQLITE_NOTFOUND) return (void)mapSwitchResult(context, db, rc);
  }
  if (rc == SQLITE_OK) succeed(context, db);
}

// The branch the -b forms create: the new name at the start point. False when the call's error is set.
bool newBranch(sqlite3_context* context, sqlite3* db, const CheckoutWords& words, BranchRefChange* change) {
  // Covers 'main', '-b': a start point is there but the new name is missing. In these returns the
  // comma operator sets the error first and then yields false.
  if (words.startFirst && words.count() == 1) return vaskmereVcResultError(context, db, kNameRequiredAfterB), false;
  if (words.count() >= 3) return vaskmereVcResultError(context, db, "too many arguments"), false;
  // The words hold only the two names, without the flag, so startFirst decides which is which.
  // 'main', '-b', 'dev' takes word 1, 'dev', as the name and word 0, 'main', as the start; '-b',
  // 'dev', 'main' does the reverse.
  const char* name = words.startFirst ? words.word(1) : words.word(0);
  if (name == nullptr || name[0] == '\0') return vaskmereVcResultError(context, db, kNameRequiredAfterB), false;
  if (!vaskmereUserRefNameIsValid(name)) return vaskmereVcResultError(context, db, "invalid branch name"), false;
  *change = BranchRefChange{name, mainProllyBtree(db)->session.head, false};
  if (words.count() == 2) {
    const char* start = words.startFirst ? words.word(0) : words.word(1);
    if (start == nullptr || vaskmereResolveRef(db, start, &change->commit) != SQLITE_OK) {
      return vaskmereVcResultError(context, db, "start point not found"), false;
    }
  } else if (prollyHashIsEmpty(&change->commit)) {
    // Without a start word the session's head is used, and it is empty until the first commit.
    return vaskmereVcResultError(context, db, "no commits yet \xE2\x80\x94 commit first"), false;
  }
  return true;
}

// The -b forms: the switch creates the branch in the same refs transaction that stores the branch
// left, so that a crash never leaves one without the other.
void createAndSwitch(sqlite3_context* context, sqlite3* db, const CheckoutWords& words) {
  // Lives on this stack frame while switchOnce holds a pointer to it, and its name points into the
  // words.
  BranchRefChange change{};
  if (!newBranch(context, db, words, &change)) return;
  const int rc = switchOnce(context, db, change.name, &change);
  // Unlike switchBranch, this form does not go on to remote-tracking branches or tables: the name
  // was meant to be new.
  if (rc == SQLITE_NOTFOUND) return (void)mapSwitchResult(context, db, rc);
  if (rc == SQLITE_OK) succeed(context, db);
}

// The checks of a detached session; false when the call's error is set.
bool checkDetached(sqlite3_context* context, sqlite3* db, const CheckoutWords& words) {
  // The one way out of a detached session is a single word naming a local branch. The order
  // matters: a word that is both a tag and a branch is refused as a tag, and the branch test
  // precedes resolves(), which may accept branch names too.
  if (words.createFlag) {
    vaskmereVcResultError(context, db, "unable to create new branch in a read-only database");
  } else if (words.count() > 1) {
    vaskmereVcResultError(context, db, "no current branch");
  } else if (isTagWithCommit(db, words.word(0))) {
    detachedHeadError(context, db);
  } else if (isBranch(db, words.word(0))) {
    return true;
  } else if (resolves(db, words.word(0))) {
    detachedHeadError(context, db);
  } else {
    noSuchBranchOrTable(context, db, words.word(0));
  }
  return false;
}

void checkoutParsed(sqlite3_context* context, sqlite3* db, const CheckoutWords& words) {
  if (const char* refusal = vaskmereCmdNotVersionedMessage(db)) return vaskmereVcResultError(context, db, refusal);
  if (words.count() == 0 || words.word(0) == nullptr) return vaskmereVcResultError(context, db, kNameRequired);
  // Catching up precedes the reads below, so that the session state and the name lookups are
  // judged after it.
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) return vaskmereVcResultErrorCode(context, db, rc);
  ProllyBtree* p = mainProllyBtree(db);
  const bool detached = p->session.readOnlyRevision != 0;
  if (detached && !checkDetached(context, db, words)) return;
  // A switch or a restore replaces the session's tables, so an open merge or recorded conflicts
  // must be settled first.
  if (p->session.work.mergeActive) {
    return vaskmereVcResultError(context, db, "unresolved merge conflicts \xE2\x80\x94 commit or abort first");
  }
  if (!prollyHashIsEmpty(&p->session.work.conflicts)) {
    return vaskmereVcResultError(context, db, "unresolved conflicts \xE2\x80\x94 resolve them or roll back first");
  }
  // Replacing the tables would trip the cursors of a statement still reading them.
  if (vaskmereConnectionHasOpenCursors(db)) {
    (void)vaskmereVcSealActiveSavepoints(db);
    return (void)vaskmereResultErrorCode(context, SQLITE_LOCKED, "database table is locked");
  }
  // Handled before the single-word tests, which would otherwise treat the start point or the new
  // name as the target.
  if (words.createFlag) return createAndSwitch(context, db, words);
  const char* target = words.word(0);
  if (words.count() == 1 && !detached) {
    // A word that names a commit but no local branch would leave the session without a branch. The
    // tag test comes first, so a tag wins over a branch of the same name.
    if (isTagWithCommit(db, target) || (!isBranch(db, target) && resolves(db, target))) {
      return detachedHeadError(context, db);
    }
    // Already on this branch: the call answers 0 at once, keeps uncommitted work and does not seal
    // an open transaction, as it changed nothing.
    if (std::strcmp(target, sessionBranchName(p)) == 0) return sqlite3_result_int(context, 0);
  }
  // The first word is a revision if it resolves to a commit and a table otherwise. 't1', 't2' with
  // no revision called 't1' restores both tables.
  if (words.count() >= 2) return restoreTables(context, db, words, resolves(db, target));
  switchBranch(context, db, words, target);
}

// Whether the start point comes before -b: any argument other than "--" ahead of the first "-b".
bool startPointFirst(int argc, sqlite3_value** argv) {
  // The parser separates flags from positional words and so loses their order; the raw arguments
  // are scanned again to recover it. For 'main', '-b', 'dev' the first argument sets `seen`, and
  // the second returns it as true. NULL arguments are skipped.
  bool seen = false;
  for (int i = 0; i < argc; ++i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    if (text == nullptr) continue;
    if (std::strcmp(text, "-b") == 0) return seen;
    if (std::strcmp(text, "--") != 0) seen = true;
  }
  return false;
}

}  // namespace

void vaskCheckoutFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  CheckoutWords words;
  const VaskmereCmdOption options[] = {{nullptr, 'b', 0, &words.createFlag, nullptr}};
  // With no arguments the parser is not called; the words stay empty and checkoutParsed answers
  // that a branch name is required.
  if (argc > 0 && vaskmereCmdParseArgs(context, argc, argv, options, 1, 0, &words.positional) != SQLITE_OK) {
    (void)vaskmereVcSealActiveSavepoints(db);
    return;
  }
  if (words.createFlag) words.startFirst = startPointFirst(argc, argv);
  checkoutParsed(context, db, words);
}

void vaskConnectBranchFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  if (vaskmereCmdRequireVersionedMain(context, db) != SQLITE_OK) return;
  const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (name == nullptr || name[0] == '\0') return vaskmereVcResultError(context, db, kNameRequired);
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) return vaskmereVcResultErrorCode(context, db, rc);
  ProllyBtree* p = mainProllyBtree(db);
  ChunkStore* store = &p->pStore->chunkStore;
  ProllyHash head{};
  // A branch that exists but has no commit is refused in the same way as a missing one, since
  // there is no catalog to load for it.
  if (chunkStoreFindBranch(store, name, &head) != SQLITE_OK || prollyHashIsEmpty(&head)) {
    return vaskmereVcResultError(context, db, "branch not found");
  }
  CheckoutState state{};
  state.target = name;
  // An owned copy, because vaskmereSetSessionBranch below replaces the session's name and a
  // restore needs the old one.
  int rc = (state.previous = copyOwnedString(sessionBranchName(p))) != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  if (rc == SQLITE_OK) rc = checkoutSaveSession(db, &state);
  state.oldCaptured = 1;
  if (rc == SQLITE_OK) rc = checkoutCaptureOldCatalog(db, &state.oldCatalog);
  // Loading the target's tables comes before the session's branch and head change, so a target
  // that cannot be read fails while both still name the old branch.
  if (rc == SQLITE_OK) rc = checkoutLoadAndApply(db, store, name, head, &state.targetCatalog);
  if (rc != SQLITE_OK) {
    checkoutStateClear(&state);
    return (void)vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc));
  }
  // From here the session's own fields change, so a failure goes through checkoutRestoreSession
  // with the state saved above. Keep new steps that can fail inside this chain.
  rc = vaskmereSetSessionBranch(db, name);
  if (rc == SQLITE_OK) {
    p->session.head = head;
    rc = vaskmereLoadWorkingSet(db, name);
  }
  if (rc == SQLITE_OK) rc = refreshBranchScopedTables(db);
  if (rc == SQLITE_OK) rc = checkoutAdoptAsTransactionBase(db, state.targetCatalog);
  if (rc != SQLITE_OK) {
    const int restored = checkoutRestoreSession(db, &state);
    // A failed restore replaces the first error, because the session may then match neither the
    // old branch nor the new one.
    if (restored != SQLITE_OK) rc = restored;
    checkoutStateClear(&state);
    return (void)vaskmereResultErrorCode(context, rc, sqlite3_errstr(rc));
  }
  checkoutStateClear(&state);
  sqlite3_result_int(context, 0);
}


/*
 * Implements two read-only virtual tables over the commit graph, both driven by one lazy walk. For
 * each table, the best-index method picks a plan number and the filter method receives it, resets
 * the cursor, seeds the walk with starting commits and steps to the first row. The next method
 * then asks the shared row state for another commit, whose parents are queued only once it has
 * been loaded. End of table is simply the state of not standing on a row, so a filter that returns
 * early after its reset yields an empty result.
 */
#include "vc/vask_log.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "objects/hash_text.h"
#include "objects/revision.h"
#include "vc/commit_walk.h"
#include "vc/merge_base.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// The column order must match LogColumn, since SQLite passes column positions. The HIDDEN column
// is what lets a revision be given as a table argument, as in vask_log('a..b').
constexpr const char* kLogSchema =
    "CREATE TABLE x(  commit_hash TEXT,  committer TEXT,  email TEXT,  date TEXT,  message TEXT,  revision TEXT "
    "HIDDEN)";
enum LogColumn { kLogHash, kLogCommitter, kLogEmail, kLogDate, kLogMessage, kLogRevision };
// Plan numbers travel from the best-index methods to the filter methods through idxNum, so both
// sides must agree on them.
constexpr int kPlanScan = 0;
constexpr int kPlanHash = 1;
constexpr int kPlanRevision = 2;

// What both cursors hold: the breadth-first walk and the commit they stand on.
struct CommitRows {
  // Must stay the first member, and rows the first member of both cursors, because the code casts
  // between sqlite3_vtab_cursor pointers and cursor pointers.
  sqlite3_vtab_cursor base{};
  CommitWalk walk;
  char hashText[kHashTextLength + 1] = {};
  VaskmereCommit commit{};
  bool onRow = false;
  int64_t row = 0;
  bool single = false;  // show one commit and follow no parents
  ChunkStore* store = nullptr;

  explicit CommitRows(bool trackQueued) : walk(trackQueued) {}
  // Releases the loaded commit and forgets the store, so a filter has to set store again before it
  // calls standOnNext.
  void reset() {
    walk.reset();
    vaskmereCommitClear(&commit);
    onRow = single = false;
    row = 0;
    store = nullptr;
  }
  // Stands on the next commit of the walk that the set does not hide, or at the end. A commit that
  // cannot be loaded ends a single-commit walk without a row and fails any other.
  int standOnNext(const ProllyHashSet* hidden) {
    vaskmereCommitClear(&commit);
    onRow = false;
    ProllyHash hash{};
    for (;;) {
      int rc = walk.takeNext(&hash);
      if (rc == SQLITE_DONE) return SQLITE_OK;
      if (rc != SQLITE_ROW) return rc;
      // A hidden commit is dropped without queuing its parents. That loses nothing, because the
      // set is filled with everything reachable from a commit, so those parents are hidden too.
      if (hidden != nullptr && prollyHashSetContains(hidden, &hash)) continue;
      rc = vaskmereLoadCommitFromStore(store, &hash, &commit);
      if (rc != SQLITE_OK) return single ? SQLITE_OK : rc;
      vaskmereHashToHex(hash, hashText);
      onRow = true;
      // In single mode no parents are queued, so the next call finds the walk empty and ends the
      // table after one row.
      return single ? SQLITE_OK : walk.enqueueParents(commit);
    }
  }
};

// The excluded set is owned by the cursor and holds memory only while excludedReady is true; reset
// relies on that flag to free it exactly once.
struct LogCursor {
  CommitRows rows{true};
  ProllyHashSet excluded{};  // commits the range forms hide
  bool excludedReady = false;

  void reset() {
    rows.reset();
    if (excludedReady) prollyHashSetFree(&excluded);
    excludedReady = false;
  }
};

LogCursor* logCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<LogCursor*>(cursor); }

int logConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kLogSchema, table);
}

// A usable revision argument wins over a commit_hash equality. In that case the hash constraint is
// not consumed, and SQLite filters the rows by it itself.
int logBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int revision = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.usable && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.iColumn == kLogRevision) {
      revision = i;
      break;
    }
  }
  const int hash = vaskmereFindBinaryEquality(info, kLogHash);
  if (revision >= 0) {
    info->aConstraintUsage[revision].argvIndex = 1;
    // SQLite must not recheck this constraint: logColumn gives NULL for the hidden column, so a
    // recheck would reject every row.
    info->aConstraintUsage[revision].omit = 1;
    info->idxNum = kPlanRevision;
    info->estimatedCost = 100.0;
    info->estimatedRows = 10;
  } else if (hash >= 0) {
    // omit stays unset here, so SQLite still compares commit_hash on the returned row.
    info->aConstraintUsage[hash].argvIndex = 1;
    info->idxNum = kPlanHash;
    info->estimatedCost = 10.0;
    info->estimatedRows = 1;
  } else {
    info->idxNum = kPlanScan;
    info->estimatedCost = 1000.0;
    info->estimatedRows = 100;
  }
  return SQLITE_OK;
}

// Shared by both tables; it needs only a cursor type with a CommitRows member called rows.
template <typename Cursor>
int cursorEof(sqlite3_vtab_cursor* cursor) {
  return reinterpret_cast<Cursor*>(cursor)->rows.onRow ? 0 : 1;
}

template <typename Cursor>
int cursorRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<Cursor*>(cursor)->rows.row;
  return SQLITE_OK;
}

// Passing null hides nothing, which is the case for every plan except the range forms.
int logAdvance(LogCursor* c) { return c->rows.standOnNext(c->excludedReady ? &c->excluded : nullptr); }

// Whether the sought commit is reachable from the head: a breadth-first search that loads every
// commit it passes.
int reachableFromHead(ChunkStore* store, const ProllyHash& head, const ProllyHash& sought, bool* found) {
  *found = false;
  CommitWalk search;
  int rc = search.start();
  if (rc == SQLITE_OK) rc = search.enqueue(head);
  ProllyHash hash{};
  // Inside the body rc is first SQLITE_ROW and is then replaced by the load result, so a failed
  // load or enqueue ends the loop. SQLITE_DONE means the whole history was searched without a
  // match, which is success with found left false.
  while (rc == SQLITE_OK && (rc = search.takeNext(&hash)) == SQLITE_ROW) {
    if (hash == sought) {
      *found = true;
      return SQLITE_OK;
    }
    VaskmereCommit commit{};
    rc = vaskmereLoadCommitFromStore(store, &hash, &commit);
    if (rc == SQLITE_OK) rc = search.enqueueParents(commit);
    vaskmereCommitClear(&commit);
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Where a revision argument starts the walk: the start and, for "a...b", a second start, with the
// excluded set filled for the range forms. SQLITE_ERROR for any text that does not resolve.
int resolveRevisionArgument(LogCursor* c, const ProllyHash& head, const char* text, ProllyHash* start,
                            ProllyHash* second) {
  // The three-dot form has to be looked for first, since ".." also matches inside "...". For
  // "main...dev" op is at offset 4, opLength is 3 and right points at "dev"; for "main..dev"
  // opLength is 2.
  const char* op = std::strstr(text, "...");
  size_t opLength = 3;
  if (op == nullptr) {
    op = std::strstr(text, "..");
    opLength = 2;
  }
  if (op == nullptr)
    return vaskmereResolveRefOnStore(c->rows.store, head, text, start) == SQLITE_OK ? SQLITE_OK : SQLITE_ERROR;
  const char* right = op + opLength;
  // Both sides are required and only one range is allowed, so "..b", "a.." and "a..b..c" are all
  // rejected.
  if (op == text || *right == '\0' || std::strstr(right, "..") != nullptr) return SQLITE_ERROR;
  char* left = sqlite3_mprintf("%.*s", static_cast<int>(op - text), text);
  if (left == nullptr) return SQLITE_ERROR;
  ProllyHash leftCommit{};
  int rc = vaskmereResolveRefOnStore(c->rows.store, head, left, &leftCommit);
  sqlite3_free(left);
  if (rc == SQLITE_OK) rc = vaskmereResolveRefOnStore(c->rows.store, head, right, start);
  // With "a..b" the history of a is hidden and the walk starts at b. With "a...b" only the history
  // of their common ancestor is hidden and the walk starts at both, so commits from either side
  // are shown.
  ProllyHash hidden = leftCommit;
  if (rc == SQLITE_OK && opLength == 3) rc = vaskmereFindAncestorOnStore(c->rows.store, leftCommit, *start, &hidden);
  if (rc == SQLITE_OK) rc = prollyHashSetInit(&c->excluded, 64);
  if (rc != SQLITE_OK) return SQLITE_ERROR;
  // Set before the set is filled, so that a failure halfway still leaves it to be freed by the
  // next reset.
  c->excludedReady = true;
  if (vaskmereAddReachableCommits(c->rows.store, hidden, &c->excluded) != SQLITE_OK) return SQLITE_ERROR;
  if (opLength == 3) *second = leftCommit;
  return SQLITE_OK;
}

int logFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  LogCursor* c = logCursor(cursor);
  // SQLite may call the filter repeatedly on one cursor, for example in a join, so state from the
  // previous run is cleared first.
  c->reset();
  auto* table = reinterpret_cast<VaskmereVtab*>(cursor->pVtab);
  bool versioned = false;
  const int check = vaskmereVtabCheckVersioned(cursor->pVtab, table->db, &versioned);
  // A database that is not versioned gives an empty table rather than an error, as check is then
  // SQLITE_OK.
  if (check != SQLITE_OK || !versioned) return check;
  ProllyBtree* p = mainProllyBtree(table->db);
  c->rows.store = &p->pStore->chunkStore;
  const ProllyHash head = p->session.head;
  ProllyHash start{};
  ProllyHash second{};
  if (plan == kPlanHash && argc > 0) {
    ProllyHash sought{};
    // Text that is not a hash, or a session without a head commit, matches no row and is not an
    // error.
    if (!vaskmereHashArgument(argv[0], &sought) || prollyHashIsEmpty(&head)) return SQLITE_OK;
    bool found = false;
    // A hash lookup must agree with the full scan, so a commit that exists but cannot be reached
    // from the head gives no row.
    int rc = reachableFromHead(c->rows.store, head, sought, &found);
    if (rc != SQLITE_OK || !found) return rc;
    start = sought;
    c->rows.single = true;
  } else if (plan == kPlanRevision && argc > 0) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (text == nullptr) text = "";
    if (resolveRevisionArgument(c, head, text, &start, &second) != SQLITE_OK) {
      // Setting the message can itself fail, and then the result is SQLITE_NOMEM instead of
      // SQLITE_ERROR.
      return vaskmereVtabSetError(cursor->pVtab, "invalid vask_log revision: %s", text) == SQLITE_OK ? SQLITE_ERROR
                                                                                                     : SQLITE_NOMEM;
    }
  } else {
    if (prollyHashIsEmpty(&head)) return SQLITE_OK;
    start = head;
  }
  int rc = c->rows.walk.start();
  if (rc == SQLITE_OK) rc = c->rows.walk.enqueue(start);
  // Outside the "a...b" form second is still the zero hash, so this depends on enqueue accepting
  // an empty hash.
  if (rc == SQLITE_OK) rc = c->rows.walk.enqueue(second);
  if (rc != SQLITE_OK) {
    c->reset();
    return rc;
  }
  return logAdvance(c);
}

int logNext(sqlite3_vtab_cursor* cursor) {
  LogCursor* c = logCursor(cursor);
  // The rowid is just the position in this run, counted from 0; it does not identify a commit
  // across queries.
  c->rows.row++;
  return logAdvance(c);
}

void resultTextOrEmpty(sqlite3_context* context, const char* text) {
  sqlite3_result_text(context, text != nullptr ? text : "", -1, SQLITE_TRANSIENT);
}

int logColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  LogCursor* c = logCursor(cursor);
  switch (column) {
    case kLogHash:
      // Copied with SQLITE_TRANSIENT because the next step overwrites hashText and clears the
      // commit's strings.
      sqlite3_result_text(context, c->rows.hashText, -1, SQLITE_TRANSIENT);
      break;
    case kLogCommitter:
      resultTextOrEmpty(context, c->rows.commit.authorName);
      break;
    case kLogEmail:
      resultTextOrEmpty(context, c->rows.commit.authorEmail);
      break;
    case kLogDate: {
      char date[32];
      // The date stays NULL when the time cannot be formatted.
      if (vaskmereFormatCommitTime(c->rows.commit.time, date)) sqlite3_result_text(context, date, -1, SQLITE_TRANSIENT);
      break;
    }
    case kLogMessage:
      resultTextOrEmpty(context, c->rows.commit.message);
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

// ---- vask_commit_ancestors ----

constexpr const char* kAncestorsSchema = "CREATE TABLE x(  commit_hash TEXT,  parent_hash TEXT,  parent_index INTEGER)";
enum AncestorColumn { kAncestorHash, kAncestorParent, kAncestorIndex };

struct AncestorCursor {
  CommitRows rows{false};  // a commit may be queued more than once; it is shown once
  int32_t parentRows = 0;  // at least 1 while on a row
  int32_t parentIndex = 0;

  void reset() {
    rows.reset();
    parentRows = parentIndex = 0;
  }
};

AncestorCursor* ancestorCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<AncestorCursor*>(cursor); }

int ancestorsConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kAncestorsSchema, table);
}

int ancestorsBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  const int hash = vaskmereFindBinaryEquality(info, kAncestorHash);
  if (hash >= 0) {
    info->aConstraintUsage[hash].argvIndex = 1;
    info->idxNum = kPlanHash;
    info->estimatedCost = 10.0;
    info->estimatedRows = 2;
  } else {
    info->idxNum = kPlanScan;
    info->estimatedCost = 1000.0;
    info->estimatedRows = 100;
  }
  return SQLITE_OK;
}

// Moves to the next commit and sets how many rows it gives. A commit with two parents gives rows
// with index 0 and 1; a root commit has parentCount 0 but still gets one row.
int loadNextAncestorCommit(AncestorCursor* c) {
  c->parentIndex = 0;
  const int rc = c->rows.standOnNext(nullptr);
  c->parentRows = !c->rows.onRow ? 0 : c->rows.commit.parentCount > 0 ? c->rows.commit.parentCount : 1;
  return rc;
}

int ancestorsFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  AncestorCursor* c = ancestorCursor(cursor);
  c->reset();
  ProllyHash first{};
  if (plan == kPlanHash && argc > 0) {
    if (!vaskmereHashArgument(argv[0], &first)) return SQLITE_OK;
    c->rows.single = true;
  }
  auto* table = reinterpret_cast<VaskmereVtab*>(cursor->pVtab);
  if (vaskmereMainKind(table->db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  ProllyBtree* p = mainProllyBtree(table->db);
  c->rows.store = &p->pStore->chunkStore;
  int rc = c->rows.walk.start();
  // A scan starts from the session's head, then all branches and tags, so commits on other
  // branches are included. A hash lookup keeps the sought commit as its only start.
  if (!c->rows.single) first = p->session.head;
  if (rc == SQLITE_OK) rc = c->rows.walk.enqueue(first);
  const RefsState& refs = c->rows.store->refs;
  for (int32_t i = 0; !c->rows.single && rc == SQLITE_OK && i < refs.branchCount; ++i) {
    rc = c->rows.walk.enqueue(refs.branches[i].commitHash);
  }
  for (int32_t i = 0; !c->rows.single && rc == SQLITE_OK && i < refs.tagCount; ++i)
    rc = c->rows.walk.enqueue(refs.tags[i].commitHash);
  return rc == SQLITE_OK ? loadNextAncestorCommit(c) : rc;
}

int ancestorsNext(sqlite3_vtab_cursor* cursor) {
  AncestorCursor* c = ancestorCursor(cursor);
  c->rows.row++;
  // The loaded commit is kept until its last parent has been shown; only then does the walk
  // advance. The rowid therefore counts edges, not commits.
  if (++c->parentIndex < c->parentRows) return SQLITE_OK;
  return loadNextAncestorCommit(c);
}

int ancestorsColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  AncestorCursor* c = ancestorCursor(cursor);
  switch (column) {
    case kAncestorHash:
      sqlite3_result_text(context, c->rows.hashText, -1, SQLITE_TRANSIENT);
      break;
    case kAncestorParent:
      // For the single row of a root commit parentIndex 0 is not below parentCount 0, so
      // parent_hash is NULL while parent_index still reads 0.
      if (c->parentIndex < c->rows.commit.parentCount && !prollyHashIsEmpty(&c->rows.commit.parents[c->parentIndex])) {
        char parent[kHashTextLength + 1];
        vaskmereHashToHex(c->rows.commit.parents[c->parentIndex], parent);
        sqlite3_result_text(context, parent, -1, SQLITE_TRANSIENT);
      }
      break;
    case kAncestorIndex:
      sqlite3_result_int(context, c->parentIndex);
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

// Both reset methods are handed to the close handler as well as used by the filters, so anything
// new a cursor owns must be released in reset.
const sqlite3_module vaskmereLogModule =
    vaskmereEponymousModule(logConnect, logBestIndex, vaskmereCursorOpen<LogCursor>,
                            vaskmereCursorClose<LogCursor, &LogCursor::reset>, logFilter, logNext, cursorEof<LogCursor>,
                            logColumn, cursorRowid<LogCursor>);
const sqlite3_module commitAncestorsModule = vaskmereEponymousModule(
    ancestorsConnect, ancestorsBestIndex, vaskmereCursorOpen<AncestorCursor>,
    vaskmereCursorClose<AncestorCursor, &AncestorCursor::reset>, ancestorsFilter, ancestorsNext, cursorEof<AncestorCursor>,
    ancestorsColumn, cursorRowid<AncestorCursor>);

}  // namespace

int vaskmereLogRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_log", &vaskmereLogModule); }

int vaskmereCommitAncestorsRegister(sqlite3* db) {
  return vaskmereRegisterModule(db, "vask_commit_ancestors", &commitAncestorsModule);
}

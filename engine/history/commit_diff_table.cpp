/*
 * Serves changed tables as rows, one batch at a time: first the uncommitted changes, then the
 * changes of one commit after another. diffBestIndex encodes the usable constraints in idxNum,
 * diffFilter turns them into a phase and a starting commit, and diffAdvance refills the batch once
 * its rows are used up. diffColumn combines the current change with the commit held in the cursor,
 * so that commit must stay loaded until its batch is finished. A change with its own label is
 * uncommitted and has no commit details.
 */
#include "history/commit_diff_table.h"

#include <cstring>

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "history/table_changes.h"
#include "objects/hash_text.h"
#include "vc/commit_walk.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// The column order is tied to the two column constants below and to the case numbers in
// diffColumn.
constexpr const char* kSchema =
    "CREATE TABLE x(  commit_hash   TEXT,  committer     TEXT,  email         TEXT,  date          TEXT,  message       "
    "TEXT,  data_change   INTEGER,  schema_change INTEGER,  table_name    TEXT)";
constexpr int kCommitHashColumn = 0;
constexpr int kTableNameColumn = 7;
// Bits of idxNum, which may be combined: 3 means that both a commit and a table name are given.
constexpr int kPlanTable = 1;
constexpr int kPlanCommit = 2;
constexpr const char* kStaged = "STAGED";
constexpr const char* kWorking = "WORKING";

// Which uncommitted changes a batch holds.
enum class Uncommitted { kBoth, kWorking, kStaged };
// Uncommitted changes still to list, the commit walk, or one uncommitted batch alone.
enum class Phase { kUncommittedFirst, kCommits, kUncommittedOnly };

// SQLite holds a pointer to base and the callbacks cast it back to DiffCursor, so base must remain
// the first member.
struct DiffCursor {
  sqlite3_vtab_cursor base{};
  TableChanges batch;
  int32_t position = 0;
  CommitWalk walk;
  bool singleCommit = false;
  Phase phase = Phase::kCommits;
  VaskmereCommit commit{};  // the commit the batch's rows belong to
  char label[kHashTextLength + 1]{};
  char* filter = nullptr;
  bool hasRow = false;
  int64_t row = 0;

  // Leaves phase and singleCommit alone, since diffFilter sets what diffAdvance will read of them.
  // The batch's filter is set to null before the string behind it is freed.
  void reset() {
    batch.clear();
    batch.setFilter(nullptr);
    position = 0;
    walk.reset();
    vaskmereCommitClear(&commit);
    sqlite3_free(filter);
    filter = nullptr;
    hasRow = false;
    row = 0;
  }
};

int diffConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kSchema, table);
}

// Arguments are numbered commit first, then table, and diffFilter must read them in that order.
// With a table name alone, that name is argument 1. The omit flag stays unset, so SQLite still
// checks the equalities itself.
int diffBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  const int commit = vaskmereFindBinaryEquality(info, kCommitHashColumn);
  const int table = vaskmereFindBinaryEquality(info, kTableNameColumn);
  int argument = 0;
  info->idxNum = 0;
  if (commit >= 0) {
    info->idxNum |= kPlanCommit;
    info->aConstraintUsage[commit].argvIndex = ++argument;
  }
  if (table >= 0) {
    info->idxNum |= kPlanTable;
    info->aConstraintUsage[table].argvIndex = ++argument;
  }
  info->estimatedCost = commit >= 0 ? 10 : table >= 0 ? 1000 : 100000;
  info->estimatedRows = commit >= 0 ? 1 : 100;
  return SQLITE_OK;
}

// The staged changes (head to staged) labelled STAGED, then the working ones (staged to working)
// labelled WORKING, or one of the two.
int uncommittedBatch(sqlite3* db, Uncommitted which, TableChanges* batch) {
  ProllyHash head{};
  int rc = vaskmereGetHeadCatalogHash(db, &head);
  if (rc != SQLITE_OK) return rc;
  ProllyHash staged = mainProllyBtree(db)->session.work.staged;
  // An empty staged hash is taken as the head's catalog: the staged comparison then has equal
  // sides, and working changes are measured from the head.
  if (prollyHashIsEmpty(&staged)) staged = head;
  if (which != Uncommitted::kWorking) rc = tableChangesBetween(db, head, staged, kStaged, batch);
  if (rc != SQLITE_OK || which == Uncommitted::kStaged) return rc;
  ProllyHash working{};
  // Reached just when working changes are wanted, so asking for STAGED alone does not flush the
  // tables.
  rc = vaskmereFlushCatalogToHash(db, &working);
  return rc == SQLITE_OK ? tableChangesBetween(db, staged, working, kWorking, batch) : rc;
}

// The next commit of the walk with changes, compared with its first parent; nothing at the end.
int nextCommitBatch(DiffCursor* c, sqlite3* db) {
  ProllyHash hash{};
  int rc = SQLITE_OK;
  // Commits that add nothing to the batch are passed over here, so a scan filtered to a rarely
  // changed table may load many commits before it returns one row.
  while (c->batch.size() == 0 && (rc = c->walk.takeNext(&hash)) == SQLITE_ROW) {
    vaskmereCommitClear(&c->commit);
    rc = vaskmereLoadCommit(db, &hash, &c->commit);
    vaskmereHashToHex(hash, c->label);
    const ProllyHash parent = c->commit.parentCount > 0 ? c->commit.parents[0] : c->commit.parent;
    // For a commit without a parent this stays zero, and its catalog is compared with the empty
    // hash.
    ProllyHash parentCatalog{};
    if (rc == SQLITE_OK && !prollyHashIsEmpty(&parent)) rc = vaskmereCommitCatalogHash(db, &parent, &parentCatalog);
    if (rc == SQLITE_OK) rc = tableChangesBetween(db, parentCatalog, c->commit.catalog, nullptr, &c->batch);
    // Parents are queued before the commit's rows are handed out, so the walk can resume later
    // from the queue alone. For a single commit nothing is queued, and the next takeNext ends the
    // walk.
    if (rc == SQLITE_OK && !c->singleCommit) rc = c->walk.enqueueParents(c->commit);
    if (rc != SQLITE_OK) return rc;
  }
  // The end of the walk is reported as success with an empty batch, which diffAdvance turns into
  // end of scan.
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

int diffAdvance(DiffCursor* c, sqlite3* db) {
  c->hasRow = c->position < c->batch.size();
  if (c->hasRow || c->phase == Phase::kUncommittedOnly) return SQLITE_OK;
  // The batch must be emptied first, because nextCommitBatch does nothing while it still holds
  // changes.
  c->batch.clear();
  c->position = 0;
  int rc = SQLITE_OK;
  if (c->phase == Phase::kUncommittedFirst) {
    // The phase moves on before loading, so the uncommitted changes are listed once. If there are
    // none, the same call goes straight on to the commits.
    c->phase = Phase::kCommits;
    rc = uncommittedBatch(db, Uncommitted::kBoth, &c->batch);
  }
  if (rc == SQLITE_OK && c->batch.size() == 0) rc = nextCommitBatch(c, db);
  c->hasRow = rc == SQLITE_OK && c->batch.size() > 0;
  return rc;
}

int diffFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<DiffCursor*>(cursor);
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  c->reset();
  int argument = 0;
  Uncommitted mode = Uncommitted::kBoth;
  ProllyHash start{};
  if ((plan & kPlanCommit) != 0 && argument < argc) {
    sqlite3_value* value = argv[argument++];
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // Nothing equals NULL, so the scan is empty: reset has already cleared hasRow, which diffEof
    // reads. Text that is neither a label nor a hash ends the same way, without an error.
    if (text == nullptr) return SQLITE_OK;
    if (std::strcmp(text, kWorking) == 0) {
      mode = Uncommitted::kWorking;
    } else if (std::strcmp(text, kStaged) == 0) {
      mode = Uncommitted::kStaged;
    } else if (!vaskmereHashArgument(value, &start)) {
      return SQLITE_OK;
    }
  }
  if ((plan & kPlanTable) != 0 && argument < argc) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[argument]));
    if (text == nullptr) return SQLITE_OK;
    // SQLite's argument values last only for this call, while the filter is needed through the
    // whole scan, hence the cursor's own copy.
    c->filter = copyOwnedString(text);
    if (c->filter == nullptr) return SQLITE_NOMEM;
    c->batch.setFilter(c->filter);
  }
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  if (mode != Uncommitted::kBoth) {
    c->phase = Phase::kUncommittedOnly;
    const int rc = uncommittedBatch(db, mode, &c->batch);
    c->hasRow = rc == SQLITE_OK && c->batch.size() > 0;
    return rc;
  }
  // STAGED and WORKING have returned above, so a commit constraint here means a hash was given.
  c->singleCommit = (plan & kPlanCommit) != 0;
  if (!c->singleCommit) start = mainProllyBtree(db)->session.head;
  // Without a head commit the unconstrained scan ends here, before uncommitted changes are looked
  // at.
  if (prollyHashIsEmpty(&start)) return SQLITE_OK;
  int rc = c->walk.start();
  if (rc == SQLITE_OK) rc = c->walk.enqueue(start);
  c->phase = c->singleCommit ? Phase::kCommits : Phase::kUncommittedFirst;
  return rc == SQLITE_OK ? diffAdvance(c, db) : rc;
}

int diffNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<DiffCursor*>(cursor);
  // The row number runs on across batches while position restarts at 0 in each, which keeps rowids
  // distinct within one scan.
  ++c->row;
  ++c->position;
  return diffAdvance(c, reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db);
}

int diffEof(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<DiffCursor*>(cursor)->hasRow ? 0 : 1; }

void resultText(sqlite3_context* context, const char* text) {
  // SQLite is told to copy the text, since the commit's strings are released when the next commit
  // is loaded.
  sqlite3_result_text(context, text != nullptr ? text : "", -1, SQLITE_TRANSIENT);
}

int diffColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<DiffCursor*>(cursor);
  if (!c->hasRow) return SQLITE_OK;
  const TableChange& change = c->batch[c->position];
  // nextCommitBatch passes a null label and uncommittedBatch a real one, so the label tells the
  // two kinds apart. For uncommitted changes the committer, email, date and message get no result,
  // which SQLite reads as NULL.
  const bool committed = change.label == nullptr;
  switch (column) {
    case 0:
      resultText(context, committed ? c->label : change.label);
      break;
    case 1:
      if (committed) resultText(context, c->commit.authorName);
      break;
    case 2:
      if (committed) resultText(context, c->commit.authorEmail);
      break;
    case 3: {
      char date[32];
      if (committed && vaskmereFormatCommitTime(c->commit.time, date)) resultText(context, date);
      break;
    }
    case 4:
      if (committed) resultText(context, c->commit.message);
      break;
    case 5:
      sqlite3_result_int(context, change.dataChange);
      break;
    case 6:
      sqlite3_result_int(context, change.schemaChange);
      break;
    case kTableNameColumn:
      resultText(context, change.name);
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

int diffRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<DiffCursor*>(cursor)->row;
  return SQLITE_OK;
}

const sqlite3_module kDiffModule = vaskmereEponymousModule(diffConnect, diffBestIndex, vaskmereCursorOpen<DiffCursor>,
                                                           vaskmereCursorClose<DiffCursor, &DiffCursor::reset>,
                                                           diffFilter, diffNext, diffEof, diffColumn, diffRowid);

}  // namespace

int vaskmereDiffRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_diff", &kDiffModule); }

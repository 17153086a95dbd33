/*
 * Returns a table's rows as they stood in each commit reachable from a starting point, through
 * SQLite's virtual table calls. htBestIndex packs the usable conditions into plan bits and an
 * argument order that htFilter must read back exactly. htFilter puts the starting commit on the
 * walk; htAdvance then serves rows of the current version and, when they run out, has
 * enterNextCommit load the next commit holding admitted rows. Key conditions are worked out anew
 * for each version by planVersion, since a table's key may differ between commits.
 */
#include "history/history_table.h"

#include <cstdlib>

#include "btree/session_commits.h"
#include "btree/sqlite_array.h"
#include "history/catalog_table.h"
#include "history/key_candidates.h"
#include "history/key_probes.h"
#include "history/row_cursor.h"
#include "history/table_versions.h"
#include "history/version_rows.h"
#include "objects/hash_text.h"
#include "vc/commit_walk.h"
#include "vc/session_revision.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// Bits of the plan, one per argument.
constexpr int kKeyEq = 1;
constexpr int kKeyGe = 2;
constexpr int kKeyLe = 4;
constexpr int kKeyGt = 8;
constexpr int kKeyLt = 16;
constexpr int kKeyBits = kKeyEq | kKeyGe | kKeyLe | kKeyGt | kKeyLt;
constexpr int kCommitHash = 32;
constexpr int kStartRef = 64;
// Equalities on other columns, after every other argument; idxStr lists their columns.
constexpr int kKeyColumns = 128;
// The rowid alias's equality compares as BINARY: its values also narrow versions whose key is text.
constexpr int kKeyEqBinary = 256;

constexpr KeyRangeBits kRangeBits = {kKeyGe, kKeyGt, kKeyLe, kKeyLt};

// head comes first because SQLite's cursor pointer is cast to this type, and the shared end and
// rowid functions work from it. boundsApply and probes describe one version and are replaced when
// the walk enters another.
struct HistoryCursor {
  VaskmereRowCursor head{};
  VersionRows rows;
  CommitWalk walk;
  char hash[kHashTextLength + 1] = {};
  char* author = nullptr;
  int64_t time = 0;
  int plan = 0;
  KeyBounds bounds;
  bool boundsApply = false;  // the current version's rowid alias is the declared one
  KeyEqualities equalities;
  KeyProbes probes;  // the current version's keys
  bool commitFilter = false;

  // Leaves plan, bounds and commitFilter alone; htFilter sets those itself right afterwards.
  // Nulling author matters because the next commit frees it again.
  void reset() {
    versionRowsClear(&rows);
    walk.reset();
    equalities.clear();
    sqlite3_free(author);
    author = nullptr;
    head.hasRow = false;
    head.row = 0;
  }
};

// For a table of 3 columns, commit_hash is column 3, committer 4, commit_date 5 and the hidden
// start_ref 6; htBestIndex and htColumn count on these positions.
char* historySchema(const VaskmereColInfo& columns) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "CREATE TABLE x(");
  vaskmereAppendColumnList(text, columns, "", vaskmereRowidAliasType);
  sqlite3_str_appendall(text, ", commit_hash TEXT, committer TEXT, commit_date TEXT, start_ref TEXT HIDDEN)");
  return sqlite3_str_finish(text);
}

int htConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char** error) {
  return vaskmereConnectPerTable(db, kHistoryTablePrefix, argc, argv, historySchema, table, error);
}

// Whether constraint i is an equality on a column other than the rowid alias that the scan can
// read keys by: compared as BINARY, and either a key column of the declared table or constant for
// the statement (a condition on a joined table's column is not worth a walk per outer row
// otherwise); the first such per column.
bool isKeyEquality(sqlite3_index_info* info, int i, const VaskmereColInfo& columns) {
  const auto& c = info->aConstraint[i];
  if (c.op != SQLITE_INDEX_CONSTRAINT_EQ || c.iColumn < 0 || c.iColumn >= columns.count) return false;
  if (c.iColumn == columns.rowidAlias) return false;
  const char* collation = sqlite3_vtab_collation(info, i);
  if (collation != nullptr && sqlite3_stricmp(collation, "BINARY") != 0) return false;
  // fields maps a declared column to its place in the stored record, where the key columns come
  // first when the table has no rowid.
  const bool keyColumn = !columns.hasRowid && columns.fields[c.iColumn] < columns.keyCount;
  if (!keyColumn && !vaskmereConstraintRhsIsConstant(info, i)) return false;
  // With a = 1 AND a = 2 the second equality is refused and left to SQLite. An earlier one that
  // was itself unfit, say for its collation, does not block this one. The recursion ends because
  // it looks only at lower indexes.
  for (int j = 0; j < i; ++j) {
    if (info->aConstraint[j].usable && info->aConstraint[j].iColumn == c.iColumn && isKeyEquality(info, j, columns)) {
      return false;
    }
  }
  return true;
}

// How many leading columns of the declared key the equalities cover.
int declaredKeyCoverage(const VaskmereColInfo& columns, const SqliteArray<int>& equalities,
                        const sqlite3_index_info* info) {
  int covered = 0;
  // Each round looks for the equality on the next key column, so their order does not matter. For
  // a key (a, b, c), equalities on c and a cover 1 because b is missing; b and a cover 2. A table
  // with a rowid gives 0.
  for (bool more = true; more && covered < columns.keyCount && !columns.hasRowid;) {
    more = false;
    for (int i : equalities) {
      if (columns.fields[info->aConstraint[i].iColumn] == covered) {
        ++covered;
        more = true;
        break;
      }
    }
  }
  return covered;
}

// idxStr of the key equalities: their columns, comma-separated, in argument order.
int describeKeyColumns(sqlite3_index_info* info, const SqliteArray<int>& equalities) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  for (int i : equalities) {
    sqlite3_str_appendf(text, "%s%d", sqlite3_str_length(text) > 0 ? "," : "", info->aConstraint[i].iColumn);
  }
  info->idxStr = sqlite3_str_finish(text);
  if (info->idxStr == nullptr) return SQLITE_NOMEM;
  info->needToFreeIdxStr = 1;
  return SQLITE_OK;
}

// Arguments are numbered in a fixed order: the rowid alias's equality or ranges, commit_hash,
// start_ref, then the other key equalities. The equalities on keys and on commit_hash leave omit
// unset, so SQLite tests them again and the scan may return too many rows but must not miss one.
int htBestIndex(sqlite3_vtab* table, sqlite3_index_info* info) {
  const VaskmereColInfo& columns = reinterpret_cast<VaskmerePerTableVtab*>(table)->columns;
  const int n = columns.count;
  info->idxNum = 0;
  info->estimatedCost = 100000;
  info->estimatedRows = 100000;
  KeyConstraints keyConstraints;
  int commitHash = -1;
  int startRef = -1;
  SqliteArray<int> keyEqualities;
  int rc = SQLITE_OK;
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    if (columns.rowidAlias >= 0 && c.iColumn == columns.rowidAlias) {
      keyConstraints.note(i, c.op);
    } else if (c.iColumn == n && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      // The walk looks up one exact hash, so another collation, which could match different text,
      // is left to SQLite. So is a value from a joined table.
      const char* collation = sqlite3_vtab_collation(info, i);
      if ((collation == nullptr || sqlite3_stricmp(collation, "BINARY") == 0) &&
          vaskmereConstraintRhsIsConstant(info, i)) {
        commitHash = i;
      }
    } else if (c.iColumn == n + 3 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      startRef = i;
    } else if (rc == SQLITE_OK && isKeyEquality(info, i, columns)) {
      rc = keyEqualities.push(i);
    }
  });
  if (rc != SQLITE_OK) return rc;
  int argument = 0;
  if (keyConstraints.eq >= 0) {
    info->aConstraintUsage[keyConstraints.eq].argvIndex = ++argument;
    // Asks SQLite to pass a whole IN list as one argument; otherwise it would run htFilter, and so
    // the history walk, once per value.
    sqlite3_vtab_in(info, keyConstraints.eq, 1);
    info->idxNum |= kKeyEq;
    const char* collation = sqlite3_vtab_collation(info, keyConstraints.eq);
    if (collation == nullptr || sqlite3_stricmp(collation, "BINARY") == 0) info->idxNum |= kKeyEqBinary;
    info->estimatedCost = 100;
    info->estimatedRows = 100;
  } else if (keyConstraints.packRanges(info, kRangeBits, &argument)) {
    info->estimatedCost = 1000;
    info->estimatedRows = 1000;
  }
  const int covered = declaredKeyCoverage(columns, keyEqualities, info);
  // Part of a key still leaves a range in each version. With a two-column key and no condition on
  // the alias, one equality lowers the cost from 100000 to 1000 and both lower it to 100.
  const bool wholeKey = covered > 0 && covered == columns.keyCount;
  if (wholeKey || (covered > 0 && info->estimatedCost > 1000)) {
    info->estimatedCost = wholeKey ? 100 : 1000;
    info->estimatedRows = wholeKey ? 100 : 1000;
  }
  if (commitHash >= 0) {
    info->aConstraintUsage[commitHash].argvIndex = ++argument;
    info->idxNum |= kCommitHash;
    // A named commit ends the walk after one version, so this is the cheapest plan, more so when a
    // key narrows that version too.
    const bool keyBound = (info->idxNum & kKeyBits) != 0 || wholeKey;
    info->estimatedCost = keyBound ? 10 : 50;
    info->estimatedRows = keyBound ? 1 : 10;
  }
  if (startRef >= 0) {
    info->aConstraintUsage[startRef].argvIndex = ++argument;
    // htColumn gives start_ref no value, so a second test by SQLite would reject every row.
    info->aConstraintUsage[startRef].omit = 1;
    info->idxNum |= kStartRef;
    if (commitHash < 0) {
      info->estimatedCost = 1000;
      info->estimatedRows = 1000;
    }
  }
  if (keyEqualities.size() == 0) return SQLITE_OK;
  // These come last because their number varies: htFilter reads them until the column list or the
  // arguments run out.
  for (int i : keyEqualities) {
    info->aConstraintUsage[i].argvIndex = ++argument;
    sqlite3_vtab_in(info, i, 1);
  }
  info->idxNum |= kKeyColumns;
  return describeKeyColumns(info, keyEqualities);
}

// Holds pointers into the cursor and is built again for each use, so it picks up what planVersion
// set for the current version.
KeyScan keyScanOf(const HistoryCursor& c) {
  return KeyScan{&c.bounds, c.boundsApply && (c.plan & kKeyBits) != 0, false, &c.probes};
}

// How the scan's key conditions apply to the version: the keys its equalities cover, and whether
// the bounds on the declared rowid alias are bounds of this version's rowids.
int planVersion(HistoryCursor* c, VaskmerePerTableVtab* table, const ProllyHash& catalog, uint8_t flags) {
  c->boundsApply = true;
  c->probes.active = false;
  const bool ranges = (c->plan & kKeyBits & ~kKeyEq) != 0;
  // Without key conditions there is nothing to adapt, which saves looking up the version's key.
  if (!c->equalities.present() && !ranges) return SQLITE_OK;
  const VersionKey* key = nullptr;
  const int rc = tableVersionKey(table, catalog, c->rows.side, &key);
  if (rc != SQLITE_OK) return rc;
  // Without a known version the declared columns, and so the declared alias, apply.
  c->boundsApply = c->rows.side == nullptr || key->alias == table->columns.rowidAlias;
  return keyProbesBuild(table->vtab.db, c->equalities, *key, (flags & prolly::kTableIntKey) != 0, &c->probes);
}

// Takes the next commit of the walk that holds rows of the table and stands on its first admitted
// row; *found false at the end of the walk.
int enterNextCommit(HistoryCursor* c, VaskmerePerTableVtab* table, bool* found) {
  sqlite3* db = table->vtab.db;
  ProllyBtree* p = mainProllyBtree(db);
  *found = false;
  for (;;) {
    ProllyHash hash{};
    int rc = c->walk.takeNext(&hash);
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    VaskmereCommit commit{};
    rc = vaskmereLoadCommit(db, &hash, &commit);
    // A hash the condition names but no commit has matches no row.
    if (rc == SQLITE_NOTFOUND && c->commitFilter) return SQLITE_OK;
    if (rc == SQLITE_OK) {
      vaskmereHashToHex(hash, c->hash);
      sqlite3_free(c->author);
      // Copied because vaskmereCommitClear below releases the loaded commit; the catalog hash is
      // saved for the same reason.
      c->author = sqlite3_mprintf("%s", commit.authorName != nullptr ? commit.authorName : "");
      if (c->author == nullptr) rc = SQLITE_NOMEM;
      c->time = commit.time;
    }
    // Parents are queued before the table is looked up, so a commit without the table does not cut
    // off its ancestors. A named commit queues none, which ends the walk after it.
    if (rc == SQLITE_OK && !c->commitFilter) {
      rc = commit.parentCount > 0 ? c->walk.enqueueParents(commit) : c->walk.enqueue(commit.parent);
    }
    const ProllyHash catalog = commit.catalog;
    vaskmereCommitClear(&commit);
    if (rc != SQLITE_OK) return rc;
    ProllyHash root{};
    ProllyHash schema{};
    uint8_t flags = 0;
    rc = historyTableInCatalog(db, catalog, table->table, &root, &flags, &schema);
    // Older commits may still hold the table, so its absence here skips just this commit.
    if (rc == SQLITE_NOTFOUND) continue;
    if (rc == SQLITE_OK) {
      rc = tableVersionColumns(table, catalog, schema, !prollyHashIsEmpty(&root), &c->rows.side);
    }
    if (rc == SQLITE_NOTFOUND) continue;
    if (rc != SQLITE_OK) return rc;
    // An empty root means the table has no rows in this commit.
    if (prollyHashIsEmpty(&root)) continue;
    if ((rc = planVersion(c, table, catalog, flags)) != SQLITE_OK) return rc;
    bool onRow = false;
    rc = versionRowsOpen(&c->rows, p, root, flags, keyScanOf(*c), &onRow);
    if (rc != SQLITE_OK) return rc;
    // A version whose rows all fail the key conditions sends the loop on to the next commit.
    if (onRow) {
      *found = true;
      return SQLITE_OK;
    }
  }
}

// hasRow is cleared first, so an error or the end of the walk leaves the cursor at its end. On the
// call from htFilter the rows have just been cleared, so it goes on to the first commit.
int htAdvance(HistoryCursor* c, VaskmerePerTableVtab* table) {
  c->head.hasRow = false;
  bool onRow = false;
  int rc = versionRowsNext(&c->rows, keyScanOf(*c), &onRow);
  if (rc == SQLITE_OK && !onRow) rc = enterNextCommit(c, table, &onRow);
  if (rc != SQLITE_OK || !onRow) return rc;
  rc = versionRowsTake(&c->rows, table->vtab.db, table->table);
  c->head.hasRow = rc == SQLITE_OK;
  return rc;
}

// The rowid alias's arguments in the order the plan packed them: its equality's values, or its
// bounds.
int readAliasArguments(HistoryCursor* c, const VaskmereColInfo& columns, sqlite3_value** argv, int argc, int* next) {
  if (c->plan & kKeyEq) {
    const KeyCompare compare = (c->plan & kKeyEqBinary) ? KeyCompare::kIntegerAffinity : KeyCompare::kRowidsOnly;
    return *next < argc ? c->equalities.add(columns.rowidAlias, argv[(*next)++], compare) : SQLITE_OK;
  }
  keyBoundsApplyRanges(&c->bounds, c->plan, kRangeBits, argv, argc, next);
  return SQLITE_OK;
}

// The values of the other key equalities, whose columns idxStr lists.
int readKeyColumnArguments(HistoryCursor* c, const char* columnList, sqlite3_value** argv, int argc, int next) {
  // For "2,0" strtol stops at the comma, the next round starts after it, and the terminator ends
  // the loop. Each number is paired with the next argument.
  for (const char* at = columnList; at != nullptr && *at != '\0' && next < argc;) {
    char* end = nullptr;
    const long column = std::strtol(at, &end, 10);
    const int rc = c->equalities.add(static_cast<int32_t>(column), argv[next++], KeyCompare::kPlain);
    if (rc != SQLITE_OK) return rc;
    at = *end == ',' ? end + 1 : end;
  }
  return SQLITE_OK;
}

int htFilter(sqlite3_vtab_cursor* cursor, int plan, const char* columnList, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<HistoryCursor*>(cursor);
  VaskmerePerTableVtab* table = vaskmerePerTableOf(cursor);
  c->reset();
  c->plan = plan;
  c->bounds = KeyBounds{};
  c->commitFilter = false;
  int next = 0;
  int rc = readAliasArguments(c, table->columns, argv, argc, &next);
  sqlite3_value* commitHash = (plan & kCommitHash) && next < argc ? argv[next++] : nullptr;
  sqlite3_value* startRef = (plan & kStartRef) && next < argc ? argv[next++] : nullptr;
  if (rc == SQLITE_OK && (plan & kKeyColumns)) rc = readKeyColumnArguments(c, columnList, argv, argc, next);
  if (rc != SQLITE_OK) return rc;
  ProllyHash start{};
  if (plan & kCommitHash) {
    // A value that is not a hash can equal no commit_hash, so the result is empty, not an error.
    if (commitHash == nullptr || !vaskmereHashArgument(commitHash, &start)) return SQLITE_OK;
    c->commitFilter = true;
  }
  // Conditions that no key can meet end the scan before any commit is loaded.
  if (c->bounds.empty || c->equalities.admitsNothing()) return SQLITE_OK;
  if (vaskmereMainKind(table->vtab.db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  if (!c->commitFilter) {
    // Reached only without a commit_hash, which names its commit itself and makes start_ref
    // irrelevant.
    if (plan & kStartRef) {
      const auto* ref = startRef != nullptr ? reinterpret_cast<const char*>(sqlite3_value_text(startRef)) : nullptr;
      if (ref == nullptr) return SQLITE_OK;
      rc = vaskmereResolveRef(table->vtab.db, ref, &start);
      // An unknown ref is reported as an error, whereas a NULL one just gives no rows.
      if (rc == SQLITE_NOTFOUND) {
        return vaskmereVtabSetError(cursor->pVtab, "ref not found: %s", ref) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
      }
      if (rc != SQLITE_OK) return rc;
    } else {
      start = mainProllyBtree(table->vtab.db)->session.head;
    }
  }
  // Both kinds of scan share this path: a named commit is simply the walk's sole entry.
  rc = c->walk.start();
  if (rc == SQLITE_OK) rc = c->walk.enqueue(start);
  return rc == SQLITE_OK ? htAdvance(c, table) : rc;
}

int htNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<HistoryCursor*>(cursor);
  // Counts from 0 across all commits of the scan, so a rowid is a position in this result and not
  // the table's own rowid.
  ++c->head.row;
  return htAdvance(c, vaskmerePerTableOf(cursor));
}

int htColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<HistoryCursor*>(cursor);
  if (!c->head.hasRow) return SQLITE_OK;
  const VaskmereColInfo& columns = vaskmerePerTableOf(cursor)->columns;
  const int n = columns.count;
  if (column < n) {
    versionRowsResult(context, c->rows, columns, column);
  } else if (column == n) {
    sqlite3_result_text(context, c->hash, -1, SQLITE_TRANSIENT);
  } else if (column == n + 1) {
    sqlite3_result_text(context, c->author != nullptr ? c->author : "", -1, SQLITE_TRANSIENT);
  } else if (column == n + 2) {
    char date[32];
    if (vaskmereFormatCommitTime(c->time, date)) sqlite3_result_text(context, date, -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

// Closing goes through reset, which frees the author text and the walk's state. There is no
// xUpdate, so history cannot be written.
const sqlite3_module kHistoryModule = [] {
  sqlite3_module module{};
  module.xCreate = htConnect;
  module.xConnect = htConnect;
  module.xBestIndex = htBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = vaskmereCursorOpen<HistoryCursor>;
  module.xClose = vaskmereCursorClose<HistoryCursor, &HistoryCursor::reset>;
  module.xFilter = htFilter;
  module.xNext = htNext;
  module.xEof = vaskmereVtabCommonEof;
  module.xColumn = htColumn;
  module.xRowid = vaskmereVtabCommonRowid;
  return module;
}();

}  // namespace

const sqlite3_module* vaskmereHistoryModule() { return &kHistoryModule; }

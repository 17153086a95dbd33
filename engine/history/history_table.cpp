#include "history/history_table.h"

#include <new>

#include "history/catalog_table.h"
#include "history/row_cursor.h"
#include "history/table_versions.h"
#include "history/version_rows.h"
#include "vc/commit_walk.h"
#include "vc/hash_text.h"
#include "vc/session_commits.h"
#include "vc/session_revision.h"
#include "vc/system_table.h"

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

// The range operators in the order their arguments are packed.
struct RangeArgument {
  int bit;
  KeyOp op;
  unsigned char constraintOp;
};
constexpr RangeArgument kRanges[] = {{kKeyGe, KeyOp::kGe, SQLITE_INDEX_CONSTRAINT_GE},
                                     {kKeyGt, KeyOp::kGt, SQLITE_INDEX_CONSTRAINT_GT},
                                     {kKeyLe, KeyOp::kLe, SQLITE_INDEX_CONSTRAINT_LE},
                                     {kKeyLt, KeyOp::kLt, SQLITE_INDEX_CONSTRAINT_LT}};

struct HistoryCursor {
  VaskmereRowCursor head{};
  VersionRows rows;
  CommitWalk walk;
  char hash[kHashTextLength + 1] = {};
  char* author = nullptr;
  int64_t time = 0;
  int plan = 0;
  KeyBounds bounds;
  bool commitFilter = false;

  void reset() {
    versionRowsClear(&rows);
    walk.reset();
    sqlite3_free(author);
    author = nullptr;
    head.hasRow = false;
    head.row = 0;
  }
};

VaskmerePerTableVtab* tableOf(sqlite3_vtab_cursor* cursor) {
  return reinterpret_cast<VaskmerePerTableVtab*>(cursor->pVtab);
}

const char* historyColumnType(const VaskmereColInfo& columns, int column) {
  return column == columns.rowidAlias ? " INTEGER" : "";
}

char* historySchema(const VaskmereColInfo& columns) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "CREATE TABLE x(");
  vaskmereAppendColumnList(text, columns, "", historyColumnType);
  sqlite3_str_appendall(text, ", commit_hash TEXT, committer TEXT, commit_date TEXT, start_ref TEXT HIDDEN)");
  return sqlite3_str_finish(text);
}

int htConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char** error) {
  return vaskmereConnectPerTable(db, kHistoryTablePrefix, argc, argv, historySchema, table, error);
}

int htBestIndex(sqlite3_vtab* table, sqlite3_index_info* info) {
  const VaskmereColInfo& columns = reinterpret_cast<VaskmerePerTableVtab*>(table)->columns;
  const int n = columns.count;
  info->idxNum = 0;
  info->estimatedCost = 100000;
  info->estimatedRows = 100000;
  int eq = -1;
  int ranges[4] = {-1, -1, -1, -1};
  int commitHash = -1;
  int startRef = -1;
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    if (columns.rowidAlias >= 0 && c.iColumn == columns.rowidAlias) {
      if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && eq < 0) eq = i;
      for (int r = 0; r < 4; ++r) {
        if (c.op == kRanges[r].constraintOp && ranges[r] < 0) ranges[r] = i;
      }
    } else if (c.iColumn == n && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      const char* collation = sqlite3_vtab_collation(info, i);
      if ((collation == nullptr || sqlite3_stricmp(collation, "BINARY") == 0) &&
          vaskmereConstraintRhsIsConstant(info, i)) {
        commitHash = i;
      }
    } else if (c.iColumn == n + 3 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      startRef = i;
    }
  });
  int argument = 0;
  if (eq >= 0) {
    info->aConstraintUsage[eq].argvIndex = ++argument;
    info->idxNum |= kKeyEq;
    info->estimatedCost = 100;
    info->estimatedRows = 100;
  } else {
    for (int r = 0; r < 4; ++r) {
      if (ranges[r] < 0) continue;
      info->aConstraintUsage[ranges[r]].argvIndex = ++argument;
      info->idxNum |= kRanges[r].bit;
      info->estimatedCost = 1000;
      info->estimatedRows = 1000;
    }
  }
  if (commitHash >= 0) {
    info->aConstraintUsage[commitHash].argvIndex = ++argument;
    info->idxNum |= kCommitHash;
    const bool keyBound = (info->idxNum & kKeyBits) != 0;
    info->estimatedCost = keyBound ? 10 : 50;
    info->estimatedRows = keyBound ? 1 : 10;
  }
  if (startRef >= 0) {
    info->aConstraintUsage[startRef].argvIndex = ++argument;
    info->aConstraintUsage[startRef].omit = 1;
    info->idxNum |= kStartRef;
    if (commitHash < 0) {
      info->estimatedCost = 1000;
      info->estimatedRows = 1000;
    }
  }
  return SQLITE_OK;
}

int htOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  void* memory = sqlite3_malloc(sizeof(HistoryCursor));
  if (memory == nullptr) return SQLITE_NOMEM;
  *cursor = &(new (memory) HistoryCursor())->head.base;
  return SQLITE_OK;
}

int htClose(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<HistoryCursor*>(cursor);
  c->reset();
  c->~HistoryCursor();
  sqlite3_free(c);
  return SQLITE_OK;
}

KeyScan keyScanOf(const HistoryCursor& c) {
  return KeyScan{&c.bounds, (c.plan & kKeyBits) != 0, (c.plan & kKeyEq) != 0};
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
      c->author = sqlite3_mprintf("%s", commit.authorName != nullptr ? commit.authorName : "");
      if (c->author == nullptr) rc = SQLITE_NOMEM;
      c->time = commit.time;
    }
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
    if (rc == SQLITE_NOTFOUND) continue;
    if (rc == SQLITE_OK) {
      rc = tableVersionColumns(table, catalog, schema, !prollyHashIsEmpty(&root), &c->rows.side);
    }
    if (rc == SQLITE_NOTFOUND) continue;
    if (rc != SQLITE_OK) return rc;
    if (prollyHashIsEmpty(&root)) continue;
    bool onRow = false;
    rc = versionRowsOpen(&c->rows, p, root, flags, keyScanOf(*c), &onRow);
    if (rc != SQLITE_OK) return rc;
    if (onRow) {
      *found = true;
      return SQLITE_OK;
    }
  }
}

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

// The key arguments in the order the plan packed them.
void readKeyArguments(HistoryCursor* c, sqlite3_value** argv, int argc, int* next) {
  if (c->plan & kKeyEq) {
    if (*next < argc) keyBoundsApply(&c->bounds, KeyOp::kEq, argv[(*next)++]);
    return;
  }
  for (const RangeArgument& range : kRanges) {
    if ((c->plan & range.bit) && *next < argc) keyBoundsApply(&c->bounds, range.op, argv[(*next)++]);
  }
}

int htFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<HistoryCursor*>(cursor);
  VaskmerePerTableVtab* table = tableOf(cursor);
  c->reset();
  c->plan = plan;
  c->bounds = KeyBounds{};
  c->commitFilter = false;
  int next = 0;
  readKeyArguments(c, argv, argc, &next);
  ProllyHash start{};
  if (plan & kCommitHash) {
    if (next >= argc || !vaskmereHashArgument(argv[next++], &start)) return SQLITE_OK;
    c->commitFilter = true;
  }
  if (c->bounds.empty || vaskmereMainKind(table->vtab.db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  if (!c->commitFilter) {
    if (plan & kStartRef) {
      const auto* ref = next < argc ? reinterpret_cast<const char*>(sqlite3_value_text(argv[next])) : nullptr;
      if (ref == nullptr) return SQLITE_OK;
      const int rc = vaskmereResolveRef(table->vtab.db, ref, &start);
      if (rc == SQLITE_NOTFOUND) {
        return vaskmereVtabSetError(cursor->pVtab, "ref not found: %s", ref) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
      }
      if (rc != SQLITE_OK) return rc;
    } else {
      start = mainProllyBtree(table->vtab.db)->session.head;
    }
  }
  int rc = c->walk.start();
  if (rc == SQLITE_OK) rc = c->walk.enqueue(start);
  return rc == SQLITE_OK ? htAdvance(c, table) : rc;
}

int htNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<HistoryCursor*>(cursor);
  ++c->head.row;
  return htAdvance(c, tableOf(cursor));
}

int htColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<HistoryCursor*>(cursor);
  if (!c->head.hasRow) return SQLITE_OK;
  const VaskmereColInfo& columns = tableOf(cursor)->columns;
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

const sqlite3_module kHistoryModule = [] {
  sqlite3_module module{};
  module.xCreate = htConnect;
  module.xConnect = htConnect;
  module.xBestIndex = htBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = htOpen;
  module.xClose = htClose;
  module.xFilter = htFilter;
  module.xNext = htNext;
  module.xEof = vaskmereVtabCommonEof;
  module.xColumn = htColumn;
  module.xRowid = vaskmereVtabCommonRowid;
  return module;
}();

}  // namespace

const sqlite3_module* vaskmereHistoryModule() { return &kHistoryModule; }

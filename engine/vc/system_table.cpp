/*
 * Supplies the callbacks and helpers from which the system virtual tables are built. Simple tables
 * connect with a fixed declaration and are released with a plain free. Per-table ones load the
 * columns of the table they are named for, build their declaration from these, and need the common
 * disconnect to release what they own. They also record the main schema's mark when they connect;
 * comparing it with the current mark later decides whether a connected eponymous table is dropped.
 * The other helpers serve query planning, argument parsing and text output.
 */
#include "vc/system_table.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "btree/btree_ops.h"
#include "btree/prolly_btree.h"
#include "objects/hash_text.h"
#include "vc/historical_tables.h"

// The output stays null until everything has succeeded, so a failed connect hands SQLite no
// half-built table.
int vaskmereVtabConnectDeclared(sqlite3* db, const char* schema, sqlite3_vtab** table) {
  *table = nullptr;
  int rc = sqlite3_declare_vtab(db, schema);
  if (rc != SQLITE_OK) return rc;
  auto* vtab = static_cast<VaskmereVtab*>(sqlite3_malloc(sizeof(VaskmereVtab)));
  if (vtab == nullptr) return SQLITE_NOMEM;
  *vtab = VaskmereVtab{};
  vtab->db = db;
  *table = &vtab->base;
  return SQLITE_OK;
}

int vaskmereVtabDisconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

int vaskmereVtabClose(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}

sqlite3_module vaskmereEponymousModule(decltype(sqlite3_module::xConnect) connect,
                                       decltype(sqlite3_module::xBestIndex) bestIndex,
                                       decltype(sqlite3_module::xOpen) open, decltype(sqlite3_module::xClose) close,
                                       decltype(sqlite3_module::xFilter) filter, decltype(sqlite3_module::xNext) next,
                                       decltype(sqlite3_module::xEof) eof, decltype(sqlite3_module::xColumn) column,
                                       decltype(sqlite3_module::xRowid) rowid) {
  // The zeroed callbacks carry meaning: without xCreate the table is eponymous only, and without
  // xUpdate it is read-only.
  sqlite3_module module{};
  module.xConnect = connect;
  module.xBestIndex = bestIndex;
  // This frees just the struct. Tables made by vaskmereConnectPerTable own more and need
  // vaskmereVtabCommonDisconnect in its place.
  module.xDisconnect = vaskmereVtabDisconnect;
  module.xOpen = open;
  module.xClose = close;
  module.xFilter = filter;
  module.xNext = next;
  module.xEof = eof;
  module.xColumn = column;
  module.xRowid = rowid;
  return module;
}

int vaskmereVtabSetError(sqlite3_vtab* table, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* message = sqlite3_vmprintf(format, args);
  va_end(args);
  // The old message is freed only after the new one is formatted, so the arguments may refer to
  // it.
  sqlite3_free(table->zErrMsg);
  table->zErrMsg = message;
  return message == nullptr ? SQLITE_NOMEM : SQLITE_OK;
}

VaskmereMainKind vaskmereMainKind(sqlite3* db) {
  if (db == nullptr || db->nDb < 1 || db->aDb[0].pBt == nullptr) return VaskmereMainKind::kNone;
  if (db->aDb[0].pBt->pOps == &origBtreeVtOps) return VaskmereMainKind::kStock;
  return mainProllyBtree(db) != nullptr ? VaskmereMainKind::kVersioned : VaskmereMainKind::kNone;
}

// SQLITE_OK does not mean versioned: without a usable main database the call succeeds with
// *versioned false, so callers must read both.
int vaskmereVtabCheckVersioned(sqlite3_vtab* table, sqlite3* db, bool* versioned) {
  const VaskmereMainKind kind = vaskmereMainKind(db);
  *versioned = kind == VaskmereMainKind::kVersioned;
  if (kind != VaskmereMainKind::kStock) return SQLITE_OK;
  return vaskmereVtabSetError(table, "%s", kStockDatabaseMessage) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
}

bool vaskmereHashArgument(sqlite3_value* value, ProllyHash* hash) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  // The text is fetched before its length because that call may convert the value to UTF-8, and
  // the byte count must describe the converted text.
  if (text == nullptr || sqlite3_value_bytes(value) < static_cast<int>(kHashTextLength)) return false;
  char prefix[kHashTextLength + 1];
  std::memcpy(prefix, text, kHashTextLength);
  prefix[kHashTextLength] = '\0';
  ProllyHash parsed{};
  // Only the leading hash-length characters are parsed, and any further text is ignored. The
  // all-zero hash is refused, and the output is written only on success.
  if (!vaskmereHashFromHex(prefix, &parsed) || prollyHashIsEmpty(&parsed)) return false;
  *hash = parsed;
  return true;
}

bool vaskmereFormatCommitTime(int64_t time, char (&text)[32]) {
  const auto seconds = static_cast<time_t>(time);
  struct tm broken {};
  // The round trip catches a time that does not fit a narrower time_t. Time 0 gives "1970-01-01
  // 00:00:00" in UTC, 19 characters and well within the buffer.
  if (static_cast<int64_t>(seconds) != time || gmtime_r(&seconds, &broken) == nullptr) return false;
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken) > 0;
}

int vaskmereFindBinaryEquality(sqlite3_index_info* info, int column) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (!constraint.usable || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ || constraint.iColumn != column) continue;
    const char* collation = sqlite3_vtab_collation(info, i);
    // A lookup by exact bytes would miss rows that an equality under NOCASE has to match, so other
    // collations are left to a scan.
    if (collation != nullptr && sqlite3_stricmp(collation, "BINARY") == 0) return i;
  }
  return -1;
}

int vaskmereBestIndexByName(sqlite3_index_info* info, int column) {
  const int name = vaskmereFindBinaryEquality(info, column);
  if (name >= 0) {
    // Passes the compared value to xFilter as its first argument. The omit flag is not set, so
    // SQLite still tests the equality itself on the returned rows.
    info->aConstraintUsage[name].argvIndex = 1;
    info->idxNum = kVaskmerePlanName;
    info->estimatedCost = 1.0;
    info->estimatedRows = 1;
  } else {
    info->idxNum = kVaskmerePlanScan;
    info->estimatedCost = 10.0;
    info->estimatedRows = 5;
  }
  return SQLITE_OK;
}

const char* vaskmereRowidAliasType(const VaskmereColInfo& columns, int column) {
  return column == columns.rowidAlias ? " INTEGER" : "";
}

const char* vaskmerePerTableName(const char* prefix, int argc, const char* const* argv) {
  const size_t length = std::strlen(prefix);
  // argv[0] is the module name and argv[3] the first argument of CREATE VIRTUAL TABLE. With the
  // prefix p_, module P_orders gives "orders", as case is ignored. The result points into argv and
  // must be copied to be kept.
  if (argc > 0 && argv[0] != nullptr && sqlite3_strnicmp(argv[0], prefix, static_cast<int>(length)) == 0) {
    return argv[0] + length;
  }
  return argc > 3 && argv[3] != nullptr ? argv[3] : "";
}

int vaskmereConnectPerTable(sqlite3* db, const char* prefix, int argc, const char* const* argv,
                            char* (*schema)(const VaskmereColInfo& columns), sqlite3_vtab** table, char** error) {
  *table = nullptr;
  auto* vtab = static_cast<VaskmerePerTableVtab*>(sqlite3_malloc(sizeof(VaskmerePerTableVtab)));
  if (vtab == nullptr) return SQLITE_NOMEM;
  *vtab = VaskmerePerTableVtab{};
  vtab->vtab.db = db;
  // Set before anything can fail, so that the common disconnect can release a partly built table.
  vtab->columns = kEmptyColInfo;
  vtab->table = sqlite3_mprintf("%s", vaskmerePerTableName(prefix, argc, argv));
  // Taken before the columns are read: should the schema move in between, the mark is outdated and
  // the table is dropped later instead of keeping old columns.
  vtab->declaredAt = vaskmereMainSchemaMark(db);
  int rc = vtab->table == nullptr ? SQLITE_NOMEM : vaskmereLoadHistoricalTableColumns(db, vtab->table, &vtab->columns, error);
  char* declaration = nullptr;
  if (rc == SQLITE_OK) {
    declaration = schema(vtab->columns);
    rc = declaration == nullptr ? SQLITE_NOMEM : sqlite3_declare_vtab(db, declaration);
  }
  sqlite3_free(declaration);
  if (rc != SQLITE_OK) {
    vaskmereVtabCommonDisconnect(&vtab->vtab.base);
    return rc;
  }
  *table = &vtab->vtab.base;
  return SQLITE_OK;
}

SchemaMark vaskmereMainSchemaMark(sqlite3* db) {
  const ProllyBtree* p = mainProllyBtree(db);
  return p != nullptr ? schemaMarkOf(p, 0) : SchemaMark{};
}

// A per-table table declares the table's columns as the schema has them when it connects, and an
// eponymous one stays connected for the connection's life: after a schema change (a column renamed,
// the table made again, a checkout) it would still show the columns of then.
extern "C" void vaskmereDropStaleEponymousTable(sqlite3* db, Module* module) {
  Table* eponymous = module->pEpoTab;
  if (eponymous == nullptr) return;
  const VTable* connected = sqlite3GetVTable(db, eponymous);
  // The disconnect callback serves as the type tag: only a table that uses this one may be cast to
  // the per-table struct. Modules with another disconnect are left connected.
  if (connected == nullptr || connected->pVtab == nullptr ||
      connected->pVtab->pModule->xDisconnect != vaskmereVtabCommonDisconnect) {
    return;
  }
  const auto* table = reinterpret_cast<const VaskmerePerTableVtab*>(connected->pVtab);
  // Once cleared, the eponymous table connects again at its next use and declares the current
  // columns.
  if (!(table->declaredAt == vaskmereMainSchemaMark(db))) sqlite3VtabEponymousTableClear(db, module);
}

int vaskmereVtabCommonDisconnect(sqlite3_vtab* table) {
  auto* vtab = reinterpret_cast<VaskmerePerTableVtab*>(table);
  if (vtab == nullptr) return SQLITE_OK;
  sqlite3_free(vtab->table);
  vaskmereFreeColInfo(&vtab->columns);
  // Whatever was stored in kept is released by the function stored with it; a null function means
  // there is nothing to release.
  if (vtab->freeKept != nullptr) vtab->freeKept(vtab->kept);
  sqlite3_free(vtab->vtab.base.zErrMsg);
  sqlite3_free(vtab);
  return SQLITE_OK;
}

void vaskmereAppendColumnList(sqlite3_str* text, const VaskmereColInfo& columns, const char* prefix,
                              const char* (*suffix)(const VaskmereColInfo& columns, int column)) {
  for (int32_t i = 0; i < columns.count; ++i) {
    // %w doubles quotes inside a column name, but the prefix is inserted as it is and must contain
    // none. With the prefix to_ and the rowid alias suffix, columns id and a"b give "to_id"
    // INTEGER, "to_a""b".
    sqlite3_str_appendf(text, "%s\"%s%w\"%s", i == 0 ? "" : ", ", prefix, columns.names[i], suffix(columns, i));
  }
}

bool vaskmereConstraintRhsIsConstant(sqlite3_index_info* info, int i) { return sqlite3VtabRhsIsConstant(info, i) != 0; }

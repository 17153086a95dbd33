/*
 * Serves a virtual table that lists the SQL statements leading from one revision's schema and rows
 * to another's. The planner callback packs the equality constraints on the hidden arguments and on
 * diff_type into a bit mask; the filter callback unpacks it, resolves both revisions to catalogs
 * and generates the complete list before the first row is returned. The step, end and column
 * callbacks then only walk that list by position. When generation fails the list is emptied and
 * the error code returned, so a scan does not show part of a patch.
 */
#include "history/patch_table.h"

#include <cstring>

#include "btree/session_commits.h"
#include "btree/table_catalog.h"
#include "history/patch_pairs.h"
#include "history/patch_rows.h"
#include "history/patch_schema_statements.h"
#include "history/patch_side_schema.h"
#include "history/patch_statements.h"
#include "objects/hash_text.h"
#include "vc/session_revision.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE x(statement_order INTEGER,from_commit_hash TEXT,to_commit_hash TEXT,table_name TEXT,diff_type "
    "TEXT,statement TEXT,arg1 TEXT HIDDEN,arg2 TEXT HIDDEN,arg3 TEXT HIDDEN)";
constexpr int kDiffTypeColumn = 4;
// arg1 is the seventh column of kSchema, so the three hidden arguments are columns 6 to 8; moving
// a column there means changing these numbers and the cases of patchColumn.
constexpr int kFirstArgumentColumn = 6;
constexpr int kPlanFirst = 1;
constexpr int kPlanSecond = 2;
constexpr int kPlanThird = 4;
constexpr int kPlanDiffType = 8;

// Holds the whole result of one scan. The labels stay empty until generation has succeeded.
struct PatchCursor {
  sqlite3_vtab_cursor base{};
  PatchStatements rows;
  int32_t position = 0;
  char fromLabel[kHashTextLength + 1] = "";
  char toLabel[kHashTextLength + 1] = "";
};

// Gives SQLITE_ERROR once the message is set and SQLITE_NOMEM when setting it failed, so callers
// can return the result directly.
int fail(sqlite3_vtab* vtab, const char* format, const char* text = nullptr) {
  return vaskmereVtabSetError(vtab, format, text) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
}

// One revision resolved: its commit (all zero for WORKING and STAGED), catalog and label.
struct PatchRef {
  ProllyHash commit{};
  ProllyHash catalog{};
  char label[kHashTextLength + 1] = "";
};

// WORKING and STAGED, in any letter case, lead straight to a catalog and leave the commit zero,
// which resolveRange later uses to tell them from commits. Other text is resolved to a commit and
// then to its catalog, and the label becomes the commit's hex hash rather than the text as typed.
int resolveOne(sqlite3* db, const char* text, PatchRef* ref) {
  const bool working = sqlite3_stricmp(text, "WORKING") == 0;
  if (working || sqlite3_stricmp(text, "STAGED") == 0) {
    std::strcpy(ref->label, working ? "WORKING" : "STAGED");
    return vaskmereResolveCatalogHashForRef(db, text, &ref->catalog);
  }
  int rc = vaskmereResolveRef(db, text, &ref->commit);
  if (rc == SQLITE_OK) rc = vaskmereCommitCatalogHash(db, &ref->commit, &ref->catalog);
  if (rc == SQLITE_OK) vaskmereHashToHex(ref->commit, ref->label);
  return rc;
}

// The arguments of one scan.
struct PatchArguments {
  char* from = nullptr;  // owned copies of the revision texts
  char* to = nullptr;
  // Points into an argument value of the filter call, so it is not freed here and must not be used
  // after that call.
  const char* table = nullptr;
  bool threeDots = false;
  ~PatchArguments() {
    sqlite3_free(from);
    sqlite3_free(to);
  }
};

// Undoes the packing of patchBestIndex: values arrive without gaps, so with arg1 and diff_type
// bound (plan 9) argv[0] goes to slot 0 and argv[1] to slot 3. A NULL in a bound hidden argument
// is an error, while a NULL diff_type is reported as present with a null text.
int readArguments(sqlite3_vtab* vtab, int plan, int argc, sqlite3_value** argv, PatchArguments* args,
                  const char** diffType, bool* hasDiffType) {
  const char* texts[4] = {};
  bool present[4] = {};
  int next = 0;
  for (int bit = 0; bit < 4; ++bit) {
    if ((plan & (1 << bit)) == 0 || next >= argc) continue;
    present[bit] = true;
    texts[bit] = reinterpret_cast<const char*>(sqlite3_value_text(argv[next++]));
  }
  *hasDiffType = present[3];
  *diffType = texts[3];
  if (texts[0] == nullptr || (present[1] && texts[1] == nullptr) || (present[2] && texts[2] == nullptr)) {
    return fail(vtab, "vask_patch: invalid arguments");
  }
  const char* first = texts[0];
  // Three dots are looked for first because ".." also matches inside "..."; "a...b" would
  // otherwise split into "a" and ".b".
  const char* op = std::strstr(first, "...");
  args->threeDots = op != nullptr;
  if (op == nullptr) op = std::strstr(first, "..");
  if (op != nullptr) {
    const size_t opLength = args->threeDots ? 3 : 2;
    const char* right = op + opLength;
    // Refuses an empty side, a second range mark as in "a..b..c", and a third argument: a range
    // fills the place of two revisions, so the table name moves up to arg2 and arg3 has no use.
    if (op == first || *right == '\0' || std::strstr(right, "..") != nullptr || present[2]) {
      return fail(vtab, "vask_patch: invalid arguments near '%s'", first);
    }
    // For "main..dev" op - first is 4, which copies "main", and right points at "dev".
    args->from = sqlite3_mprintf("%.*s", static_cast<int>(op - first), first);
    args->to = sqlite3_mprintf("%s", right);
    args->table = texts[1];
  } else {
    if (!present[1]) return fail(vtab, "vask_patch: invalid arguments near '%s'", first);
    args->from = sqlite3_mprintf("%s", first);
    args->to = sqlite3_mprintf("%s", texts[1]);
    args->table = texts[2];
  }
  return args->from != nullptr && args->to != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

int resolveRange(sqlite3_vtab* vtab, sqlite3* db, const PatchArguments& args, PatchRef* from, PatchRef* to) {
  if (resolveOne(db, args.from, from) != SQLITE_OK)
    return fail(vtab, "vask_patch: ref '%s' could not be resolved", args.from);
  if (resolveOne(db, args.to, to) != SQLITE_OK)
    return fail(vtab, "vask_patch: ref '%s' could not be resolved", args.to);
  if (!args.threeDots) return SQLITE_OK;
  // A zero commit means WORKING or STAGED, which give the ancestor search no commit to start from.
  // If both sides are such, the message names the from side.
  const char* nonCommit = prollyHashIsEmpty(&from->commit) ? args.from
                          : prollyHashIsEmpty(&to->commit) ? args.to
                                                           : nullptr;
  if (nonCommit != nullptr) return fail(vtab, "vask_patch: three-dot range requires commit refs, not '%s'", nonCommit);
  ProllyHash base{};
  int rc = vaskmereFindAncestor(db, &from->commit, &to->commit, &base);
  if (rc == SQLITE_OK) rc = vaskmereCommitCatalogHash(db, &base, &from->catalog);
  if (rc == SQLITE_OK) {
    // The from side now stands for the ancestor in catalog, commit and label alike, so the
    // from_commit_hash column shows the ancestor and not the revision that was typed.
    from->commit = base;
    vaskmereHashToHex(base, from->label);
  }
  return rc;
}

// A null table argument matches any name; with one given, letter case is ignored and a null name
// does not match.
bool matches(const char* table, const char* name) {
  return table == nullptr || (name != nullptr && sqlite3_stricmp(table, name) == 0);
}

bool isView(const VaskmereSchemaEntry& entry) {
  return entry.type != nullptr && sqlite3_stricmp(entry.type, "view") == 0 && entry.sql != nullptr;
}

// Views of `list` whose twin by name and text `other` lacks: appended as their drops (`drop`) or
// their SQL texts. A view named by the table argument counts as found, changed or not.
int appendViews(PatchStatements* out, const SchemaRows& list, const SchemaRows& other, const char* table, bool drop,
                bool* found) {
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < list.count; ++i) {
    const VaskmereSchemaEntry& view = list.entries[i];
    if (!isView(view) || !matches(table, view.name)) continue;
    *found = true;
    // A view whose text changed has a twin with other SQL, so generate drops it in its first
    // appendViews call and creates it again in its last. One with the same text is skipped in
    // both.
    const VaskmereSchemaEntry* twin = findSchemaEntry(other.entries, other.count, view.name);
    if (twin != nullptr && twin->sql != nullptr && std::strcmp(twin->sql, view.sql) == 0) continue;
    // %w doubles any double quote inside the name, so the name stays a single quoted identifier.
    rc = drop ? out->appendf(view.name, kPatchSchema, "DROP VIEW \"%w\"", view.name)
              : out->append(view.name, kPatchSchema, view.sql);
  }
  return rc;
}

// True for an entry without the integer-key flag; a missing entry counts as not keyed.
bool keyed(const TableEntry* entry) { return entry != nullptr && (entry->flags & prolly::kTableIntKey) == 0; }

// Both sides keep the table under one name and one CREATE text.
bool oneDefinition(const PatchTablePair& pair) {
  // Texts are compared byte for byte, so a CREATE statement that differs only in spacing or letter
  // case makes two definitions and sends the pair down the changed-table path.
  return pair.fromSchema != nullptr && pair.toSchema != nullptr && std::strcmp(pair.fromName, pair.toName) == 0 &&
         pair.fromSchema->sql != nullptr && pair.toSchema->sql != nullptr &&
         std::strcmp(pair.fromSchema->sql, pair.toSchema->sql) == 0;
}

// The schema and row statements of one pair that is not unchanged.
int appendPair(sqlite3_vtab* vtab, PatchStatements* out, sqlite3* db, const PatchTablePair& pair,
               const PatchRevision& from, const PatchRevision& to, int32_t position) {
  PatchSideSchema fromSide;
  PatchSideSchema ownToSide;
  // Sides of one definition that key their rows alike are read through one private database.
  const bool shared = oneDefinition(pair) && keyed(pair.fromEntry) == keyed(pair.toEntry);
  // When shared, toSide is another name for fromSide and ownToSide is never loaded, so the code
  // below must read the to side through this reference.
  const PatchSideSchema& toSide = shared ? fromSide : ownToSide;
  int rc = pair.fromSchema != nullptr ? fromSide.load(*pair.fromSchema, keyed(pair.fromEntry)) : SQLITE_OK;
  if (rc == SQLITE_OK && pair.toSchema != nullptr && !shared) rc = ownToSide.load(*pair.toSchema, keyed(pair.toEntry));
  if (rc != SQLITE_OK) return rc;
  // Dropping a table takes its rows, indexes and triggers with it, so nothing more is appended for
  // the pair.
  if (pair.toSchema == nullptr) return out->appendf(pair.fromName, kPatchSchema, "DROP TABLE \"%w\"", pair.fromName);
  if (pair.fromSchema == nullptr) {
    // The table has to exist before its indexes and rows can go in. Its triggers are left to the
    // second loop of generate.
    rc = out->append(pair.toName, kPatchSchema, pair.toSchema->sql);
    if (rc == SQLITE_OK) rc = patchAppendAssociated(out, pair.toName, to.schema, "index");
    return rc == SQLITE_OK ? patchAppendData(vtab, out, db, pair, fromSide, toSide, false) : rc;
  }
  if (oneDefinition(pair)) {
    // The table itself stays here, so only its attached objects and its rows can differ. Drops are
    // appended before creates so that a name is free again before it is reused.
    rc = patchAppendObjectDrops(out, pair.toName, from.schema, to.schema);
    if (rc == SQLITE_OK) rc = patchAppendIndexCreates(out, pair.toName, from.schema, to.schema);
    return rc == SQLITE_OK ? patchAppendData(vtab, out, db, pair, fromSide, toSide, true) : rc;
  }
  // Rows whose keys changed meaning are all inserted again into the rebuilt table.
  const bool keyCompatible = patchKeyCompatible(pair, fromSide, toSide);
  rc = patchAppendChangedTable(out, pair, fromSide, toSide, from.schema, to.schema, position, keyCompatible);
  if (rc != SQLITE_OK) return rc;
  if (keyCompatible) return patchAppendData(vtab, out, db, pair, fromSide, toSide, true);
  // This call has the same shape as the one for an added table: a from side that was never loaded,
  // and false as the last argument.
  const PatchSideSchema noSide;
  return patchAppendData(vtab, out, db, pair, noSide, toSide, false);
}

// View drops come first and view creates last because a view may read tables that change in
// between. A table argument that names an unchanged table still sets found, so the result is then
// an empty list and not an error.
int generate(sqlite3_vtab* vtab, PatchStatements* out, sqlite3* db, const PatchRevision& from, const PatchRevision& to,
             const char* table) {
  SqliteArray<PatchTablePair> pairs;
  int rc = patchBuildTables(db, from, to, &pairs);
  bool found = false;
  if (rc == SQLITE_OK) rc = appendViews(out, from.schema, to.schema, table, true, &found);
  for (int32_t i = 0; rc == SQLITE_OK && i < pairs.size(); ++i) {
    const PatchTablePair& pair = pairs[i];
    // A renamed table is selected by its old name as well as its new one.
    if (!matches(table, pair.fromName) && !matches(table, pair.toName)) continue;
    found = true;
    if (!patchTableUnchanged(pair, from.schema, to.schema)) rc = appendPair(vtab, out, db, pair, from, to, i);
  }
  // Triggers wait for a second pass, after the row statements of all tables; created earlier, they
  // would fire on the patch's own row changes. Pairs without a to side are passed over, as there
  // is no table left to carry a trigger.
  for (int32_t i = 0; rc == SQLITE_OK && i < pairs.size(); ++i) {
    const PatchTablePair& pair = pairs[i];
    if ((!matches(table, pair.fromName) && !matches(table, pair.toName)) || pair.toSchema == nullptr ||
        patchTableUnchanged(pair, from.schema, to.schema)) {
      continue;
    }
    rc = patchAppendAssociated(out, pair.toName, to.schema, "trigger");
  }
  if (rc == SQLITE_OK) rc = appendViews(out, to.schema, from.schema, table, false, &found);
  // This can only be decided at the end, since a view that exists on the to side alone is first
  // found by the appendViews call just above.
  if (rc == SQLITE_OK && table != nullptr && !found) return fail(vtab, "vask_patch: table '%s' does not exist", table);
  return rc;
}

int patchConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kSchema, table);
}

// Numbers the chosen constraints in slot order, whatever order the SQL engine lists them in. With
// arg1 and arg3 bound, idxNum is 5, arg1 gets argvIndex 1 and arg3 gets 2. If a column has several
// usable equalities, the last one seen is taken.
int patchBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int used[4] = {-1, -1, -1, -1};
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    if (c.op != SQLITE_INDEX_CONSTRAINT_EQ) return;
    const int argument = c.iColumn - kFirstArgumentColumn;
    if (argument >= 0 && argument < 3) {
      used[argument] = i;
    } else if (c.iColumn == kDiffTypeColumn) {
      // keepKind compares with strcmp, so the constraint is taken over only under BINARY. Under
      // NOCASE, diff_type = 'DATA' has to match "data" rows, which strcmp would discard.
      const char* collation = sqlite3_vtab_collation(info, i);
      if (collation != nullptr && sqlite3_stricmp(collation, "BINARY") == 0) used[3] = i;
    }
  });
  info->idxNum = 0;
  int packed = 0;
  for (int argument = 0; argument < 4; ++argument) {
    if (used[argument] < 0) continue;
    info->idxNum |= 1 << argument;
    info->aConstraintUsage[used[argument]].argvIndex = ++packed;
    // patchColumn sets no result for the hidden columns, so they read as NULL and a recheck of
    // arg1 = 'x' would reject the rows; omit asks the SQL engine to skip it. diff_type returns its
    // real value and can be checked again.
    info->aConstraintUsage[used[argument]].omit = argument < 3 ? 1 : 0;
  }
  info->estimatedCost = 1000.0;
  return SQLITE_OK;
}

int patchFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<PatchCursor*>(cursor);
  sqlite3_vtab* vtab = cursor->pVtab;
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(vtab)->db;
  // A cursor can be filtered again, for example as the inner side of a join, so what the previous
  // scan left is dropped first.
  c->rows.clear();
  c->position = 0;
  c->fromLabel[0] = c->toLabel[0] = '\0';
  // On a main database that is not versioned the scan is empty, and the arguments are not looked
  // at, so even wrong ones give no error.
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  PatchArguments args;
  const char* diffType = nullptr;
  bool hasDiffType = false;
  int rc = readArguments(vtab, plan, argc, argv, &args, &diffType, &hasDiffType);
  PatchRef from;
  PatchRef to;
  if (rc == SQLITE_OK) rc = resolveRange(vtab, db, args, &from, &to);
  PatchRevision fromRevision;
  PatchRevision toRevision;
  if (rc == SQLITE_OK) rc = fromRevision.load(db, from.catalog);
  if (rc == SQLITE_OK) rc = toRevision.load(db, to.catalog);
  if (rc == SQLITE_OK) rc = generate(vtab, &c->rows, db, fromRevision, toRevision, args.table);
  // The filter runs on the finished list, so statement_order numbers the kept rows from 1 and not
  // by their place in the full patch. A null diffType empties the list, just as diff_type = NULL
  // holds for no row.
  if (rc == SQLITE_OK && hasDiffType) c->rows.keepKind(diffType);
  if (rc != SQLITE_OK) {
    c->rows.clear();
    return rc;
  }
  std::memcpy(c->fromLabel, from.label, sizeof from.label);
  std::memcpy(c->toLabel, to.label, sizeof to.label);
  return SQLITE_OK;
}

int patchNext(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<PatchCursor*>(cursor)->position;
  return SQLITE_OK;
}

int patchEof(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<PatchCursor*>(cursor);
  return c->position >= c->rows.size() ? 1 : 0;
}

int patchColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<PatchCursor*>(cursor);
  if (c->position >= c->rows.size()) return SQLITE_OK;
  const PatchRow& row = c->rows[c->position];
  switch (column) {
    case 0:
      // Positions count from 0 and the column from 1, the same number patchRowid gives.
      sqlite3_result_int64(context, c->position + 1);
      break;
    case 1:
      // SQLITE_TRANSIENT has the SQL engine copy the text, because the next filter call overwrites
      // the labels and frees the rows.
      sqlite3_result_text(context, c->fromLabel, -1, SQLITE_TRANSIENT);
      break;
    case 2:
      sqlite3_result_text(context, c->toLabel, -1, SQLITE_TRANSIENT);
      break;
    case 3:
      sqlite3_result_text(context, row.table, -1, SQLITE_TRANSIENT);
      break;
    case kDiffTypeColumn:
      sqlite3_result_text(context, row.kind, -1, SQLITE_TRANSIENT);
      break;
    case 5:
      sqlite3_result_text(context, row.statement, -1, SQLITE_TRANSIENT);
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

int patchRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<PatchCursor*>(cursor)->position + 1;
  return SQLITE_OK;
}

const sqlite3_module kPatchModule = vaskmereEponymousModule(
    patchConnect, patchBestIndex, vaskmereCursorOpen<PatchCursor>, vaskmereCursorClose<PatchCursor>, patchFilter,
    patchNext, patchEof, patchColumn, patchRowid);

}  // namespace

int vaskmerePatchRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_patch", &kPatchModule); }

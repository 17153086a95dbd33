/*
 * Refuses merges in which schema changes from the two branches clash once combined, and answers
 * related questions about renamed, dropped or missing schema objects. The checks compare ancestor,
 * ours and theirs; those that go through bothWays see each side in turn as self in a Sides. A
 * clash ends in refuse, which hands the message to the context and returns 1, so a nonzero result
 * ends the check at the first clash or failure. The dropped-column check also reads row diffs,
 * through mergeRowEditsColumn. The rename helpers combine table numbers, roots, definitions and
 * names to recognise a table under its new name.
 */
#include "merge/schema_checks.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "merge/index_columns.h"
#include "merge/schema_column_merge.h"
#include "merge/schema_compare.h"
#include "merge/schema_lookup.h"
#include "prolly/tree_diff.h"
#include "record/record_build.h"

namespace {

const VaskmereSchemaEntry* named(const VaskmereSchemaEntry* entries, int32_t count, const char* name) {
  return name == nullptr ? nullptr : findSchemaEntry(const_cast<VaskmereSchemaEntry*>(entries), count, name);
}

bool isType(const VaskmereSchemaEntry* entry, const char* type) {
  return entry != nullptr && entry->type != nullptr && strcmp(entry->type, type) == 0;
}

const TableEntry* catalogNamed(const TableEntry* catalog, int32_t count, const char* name) {
  for (int32_t i = 0; name != nullptr && i < count; i++) {
    if (catalog[i].name != nullptr && strcmp(catalog[i].name, name) == 0) return &catalog[i];
  }
  return nullptr;
}

const TableEntry* catalogNumbered(const TableEntry* catalog, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; i++) {
    if (catalog[i].tableNumber == number) return &catalog[i];
  }
  return nullptr;
}

// The schema row of a table number: the first of type "table", else the first.
const VaskmereSchemaEntry* schemaNumbered(const VaskmereSchemaEntry* entries, int32_t count, uint32_t number) {
  const VaskmereSchemaEntry* first = nullptr;
  for (int32_t i = 0; i < count; i++) {
    if (static_cast<uint32_t>(entries[i].rootpage) != number) continue;
    if (isType(&entries[i], "table")) return &entries[i];
    if (first == nullptr) first = &entries[i];
  }
  return first;
}

bool sameOrEmpty(const char* a, const char* b) { return strcmp(a == nullptr ? "" : a, b == nullptr ? "" : b) == 0; }

// Takes ownership of message: it goes to the context, where an earlier one is freed, or is freed
// at once when the context has no place for it. A null message means sqlite3_mprintf ran out of
// memory, and gives SQLITE_NOMEM instead of 1.
int refuse(MergePass1Context* ctx, char* message) {
  if (message == nullptr) return SQLITE_NOMEM;
  if (ctx->errorMessage != nullptr) {
    sqlite3_free(*ctx->errorMessage);
    *ctx->errorMessage = message;
  } else {
    sqlite3_free(message);
  }
  return 1;
}

// One direction of a check: this side's schema and the other side's.
struct Sides {
  const VaskmereSchemaEntry* self;
  int32_t selfCount;
  const VaskmereSchemaEntry* other;
  int32_t otherCount;
  bool selfIsOurs;
};

Sides oursFirst(const MergePass1Context* ctx) {
  return Sides{ctx->oursSchema, ctx->oursSchemaCount, ctx->theirsSchema, ctx->theirsSchemaCount, true};
}

Sides theirsFirst(const MergePass1Context* ctx) {
  return Sides{ctx->theirsSchema, ctx->theirsSchemaCount, ctx->oursSchema, ctx->oursSchemaCount, false};
}

// Theirs is tried only when ours' direction returned SQLITE_OK, so if both directions clash the
// message speaks of ours' object.
template <typename Check>
int bothWays(MergePass1Context* ctx, Check check) {
  const int rc = check(ctx, oursFirst(ctx));
  return rc != SQLITE_OK ? rc : check(ctx, theirsFirst(ctx));
}

// Catches an index that self added over a column the other side renamed: self creates an index on
// t(a) while other turns a into b, and the merged table would have no a for the index.
int indexOverRenamedColumn(MergePass1Context* ctx, const Sides& sides) {
  for (int32_t i = 0; i < sides.selfCount; i++) {
    const VaskmereSchemaEntry& index = sides.self[i];
    if (!isType(&index, "index") || index.name == nullptr || index.sql == nullptr) continue;
    if (named(ctx->ancestorSchema, ctx->ancestorSchemaCount, index.name) != nullptr ||
        named(sides.other, sides.otherCount, index.name) != nullptr) {
      continue;
    }
    const VaskmereSchemaEntry* ancTable = named(ctx->ancestorSchema, ctx->ancestorSchemaCount, index.tblName);
    const VaskmereSchemaEntry* otherTable = named(sides.other, sides.otherCount, index.tblName);
    if (ancTable == nullptr || otherTable == nullptr) continue;
    char* column = nullptr;
    if (mergeIndexColumnRenamedAway(index.sql, ancTable->sql, otherTable->sql, &column)) {
      char* message = sqlite3_mprintf(
          "cannot merge: index '%s' covers column '%s' of table '%s', which the other branch renamed; drop or "
          "recreate the index, then merge",
          index.name, column == nullptr ? "" : column, index.tblName);
      sqlite3_free(column);
      return refuse(ctx, message);
    }
  }
  return SQLITE_OK;
}

// Whether the two column lists hold the same names (ASCII case ignored) with matching
// definitions, position by position.
bool sameColumnsInOrder(const ParsedColumn* a, int32_t aCount, const ParsedColumn* b, int32_t bCount) {
  if (aCount != bCount) return false;
  for (int32_t k = 0; k < aCount; k++) {
    if (sqlite3_stricmp(a[k].name, b[k].name) != 0 || !parsedColumnDefinitionsMatch(&a[k], &b[k])) return false;
  }
  return true;
}

// Tells a renamed table from a dropped one by its columns. If self adds a trigger on t, and other
// has no t but has a new table u with t's columns in the same order, u is taken as t renamed and
// the merge is refused. Without such a u the trigger passes this check.
int triggerOverRenamedTable(MergePass1Context* ctx, const Sides& sides) {
  for (int32_t i = 0; i < sides.selfCount; i++) {
    const VaskmereSchemaEntry& trigger = sides.self[i];
    if (!isType(&trigger, "trigger") || trigger.name == nullptr || trigger.tblName == nullptr) continue;
    if (named(ctx->ancestorSchema, ctx->ancestorSchemaCount, trigger.name) != nullptr) continue;
    const VaskmereSchemaEntry* ancTable = named(ctx->ancestorSchema, ctx->ancestorSchemaCount, trigger.tblName);
    if (ancTable == nullptr || named(sides.other, sides.otherCount, trigger.tblName) != nullptr) continue;
    ParsedColumn* ancColumns = nullptr;
    int32_t ancCount = 0;
    if (parseColumns(ancTable->sql, &ancColumns, &ancCount) != SQLITE_OK) continue;
    bool renamed = false;
    for (int32_t j = 0; j < sides.otherCount && !renamed; j++) {
      const VaskmereSchemaEntry& table = sides.other[j];
      if (!isType(&table, "table") || table.name == nullptr ||
          named(ctx->ancestorSchema, ctx->ancestorSchemaCount, table.name) != nullptr) {
        continue;
      }
      ParsedColumn* columns = nullptr;
      int32_t count = 0;
      if (parseColumns(table.sql, &columns, &count) == SQLITE_OK) {
        renamed = sameColumnsInOrder(ancColumns, ancCount, columns, count);
      }
      freeColumns(columns, count);
    }
    freeColumns(ancColumns, ancCount);
    if (renamed) {
      return refuse(ctx, sqlite3_mprintf("cannot merge: trigger '%s' runs on table '%s', which the other branch "
                                         "renamed; drop or recreate the trigger, then merge",
                                         trigger.name, trigger.tblName));
    }
  }
  return SQLITE_OK;
}

// The row-edit check with X the side that may have dropped a column and Y the side that may have
// changed its values. Every table of the ancestor is looked up on both sides, through the name
// indexes: a scan per table would make a merge of thousands of tables quadratic.
int rowEditOfDroppedColumn(MergePass1Context* ctx, const MergeSchemaList& x, const MergeSchemaList& y,
                           const StatusCatalogIndex& yCatalog) {
  for (int32_t i = 0; i < ctx->ancestorSchemaCount; i++) {
    const VaskmereSchemaEntry& anc = ctx->ancestorSchema[i];
    if (!isType(&anc, "table") || anc.name == nullptr || anc.sql == nullptr) continue;
    const VaskmereSchemaEntry* inX = mergeSchemaFind(x, anc.name);
    const VaskmereSchemaEntry* inY = mergeSchemaFind(y, anc.name);
    if (inX == nullptr || inY == nullptr || inX->sql == nullptr || inY->sql == nullptr) continue;
    // Y must still have the ancestor's exact text, so that column k is field k in both of the
    // trees compared; X must have changed it.
    if (strcmp(inY->sql, anc.sql) != 0 || strcmp(inX->sql, anc.sql) == 0) continue;
    const TableEntry* ancEntry = statusCatalogFindByName(&ctx->sides->anc, anc.name);
    const TableEntry* yEntry = statusCatalogFindByName(&yCatalog, anc.name);
    if (ancEntry == nullptr || yEntry == nullptr || ancEntry->root == yEntry->root) continue;
    ParsedColumn* ancColumns = nullptr;
    ParsedColumn* xColumns = nullptr;
    int32_t ancCount = 0;
    int32_t xColumnCount = 0;
    int rc = SQLITE_OK;
    if (parseColumns(anc.sql, &ancColumns, &ancCount) == SQLITE_OK &&
        parseColumns(inX->sql, &xColumns, &xColumnCount) == SQLITE_OK) {
      for (int32_t k = 0; k < ancCount && rc == SQLITE_OK; k++) {
        if (findColumn(xColumns, xColumnCount, ancColumns[k].name) != nullptr) continue;
        // A column that vanished while a name new to the table took its position counts as
        // renamed, not dropped. With ancestor (a, b, c), X as (a, z, c) skips b; X as (a, c) has c
        // at position 1, which the ancestor knows, so b was dropped.
        if (k < xColumnCount && findColumn(ancColumns, ancCount, xColumns[k].name) == nullptr) continue;
        int edited = 0;
        // Outside a full merge presentOnly is 1, so a row whose value is now NULL does not block
        // the drop.
        rc = mergeRowEditsColumn(ctx->db, ancEntry->root, yEntry->root, ancEntry->flags, yEntry->flags, k,
                                 ctx->fullMerge ? 0 : 1, &edited);
        if (rc == SQLITE_OK && edited) {
          rc = refuse(ctx, ctx->fullMerge
                               ? sqlite3_mprintf("cannot merge: column '%s' of table '%s' was dropped on one branch "
                                                 "and its value changed on the other; drop the column on both "
                                                 "branches, or revert the change, then merge",
                                                 ancColumns[k].name, anc.name)
                               : sqlite3_mprintf("cannot apply: column '%s' of table '%s' would be dropped, "
                                                 "discarding a changed value",
                                                 ancColumns[k].name, anc.name));
        }
      }
    }
    freeColumns(ancColumns, ancCount);
    freeColumns(xColumns, xColumnCount);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Looks for a new index of self that repeats an ancestor index on the same table, such as a new i2
// on t(a, b) beside an old i1 on t(a, b).
int duplicateIndexColumns(MergePass1Context* ctx, const Sides& sides) {
  for (int32_t i = 0; i < sides.selfCount; i++) {
    const VaskmereSchemaEntry& index = sides.self[i];
    if (!isType(&index, "index") || index.name == nullptr || index.sql == nullptr) continue;
    if (named(ctx->ancestorSchema, ctx->ancestorSchemaCount, index.name) != nullptr) continue;
    char** key = nullptr;
    int32_t keyCount = 0;
    if (!mergeIndexPlainKey(index.sql, &key, &keyCount)) continue;
    const VaskmereSchemaEntry* duplicate = nullptr;
    for (int32_t j = 0; j < ctx->ancestorSchemaCount && duplicate == nullptr; j++) {
      const VaskmereSchemaEntry& old = ctx->ancestorSchema[j];
      if (!isType(&old, "index") || old.name == nullptr || old.tblName == nullptr || index.tblName == nullptr ||
          sqlite3_stricmp(old.tblName, index.tblName) != 0) {
        continue;
      }
      // The old index must still be on both sides; one that either side dropped is no duplicate.
      if (named(sides.self, sides.selfCount, old.name) == nullptr ||
          named(sides.other, sides.otherCount, old.name) == nullptr) {
        continue;
      }
      char** oldKey = nullptr;
      int32_t oldCount = 0;
      if (mergeIndexPlainKey(old.sql, &oldKey, &oldCount)) {
        // Column order counts: (a, b) and (b, a) are different keys. Requiring equal counts first
        // also keeps the loop within oldKey.
        bool same = oldCount == keyCount;
        for (int32_t k = 0; same && k < keyCount; k++) same = sqlite3_stricmp(key[k], oldKey[k]) == 0;
        if (same) duplicate = &old;
        for (int32_t k = 0; k < oldCount; k++) sqlite3_free(oldKey[k]);
        sqlite3_free(oldKey);
      }
    }
    for (int32_t k = 0; k < keyCount; k++) sqlite3_free(key[k]);
    sqlite3_free(key);
    if (duplicate != nullptr) {
      return refuse(ctx, sqlite3_mprintf("cannot merge: indexes '%s' and '%s' cover the same columns of table '%s'; "
                                         "drop one of them, then merge",
                                         index.name, duplicate->name, index.tblName));
    }
  }
  return SQLITE_OK;
}

// Whether the change from the ancestor's text to the side's renamed some ancestor column.
bool renamedSomeColumn(const char* anc, const char* side, const ParsedColumn* columns, int32_t count) {
  for (int32_t k = 0; k < count; k++) {
    if (mergeSideRenamedColumnTo(anc, side, columns[k].name, nullptr)) return true;
  }
  return false;
}

// Covers an object such as an index whose table had different columns renamed on the two sides. On
// t(a, b), self renames a to x and has an index on x, while other renames b to y. If the baseSide
// test below lets self through, the index names x, which other still calls a, and the merge is
// refused.
int dependentOverDualRename(MergePass1Context* ctx, const Sides& sides) {
  for (int32_t i = 0; i < sides.selfCount; i++) {
    const VaskmereSchemaEntry& dependent = sides.self[i];
    if (dependent.type == nullptr || strcmp(dependent.type, "table") == 0 || dependent.sql == nullptr ||
        dependent.tblName == nullptr) {
      continue;
    }
    const VaskmereSchemaEntry* a = named(ctx->ancestorSchema, ctx->ancestorSchemaCount, dependent.tblName);
    const VaskmereSchemaEntry* s = named(sides.self, sides.selfCount, dependent.tblName);
    const VaskmereSchemaEntry* o = named(sides.other, sides.otherCount, dependent.tblName);
    if (a == nullptr || s == nullptr || o == nullptr || a->sql == nullptr || s->sql == nullptr || o->sql == nullptr) {
      continue;
    }
    ParsedColumn* columns = nullptr;
    int32_t count = 0;
    if (parseColumns(a->sql, &columns, &count) != SQLITE_OK) {
      freeColumns(columns, count);
      continue;
    }
    int rc = SQLITE_OK;
    if (renamedSomeColumn(a->sql, o->sql, columns, count) && renamedSomeColumn(a->sql, s->sql, columns, count)) {
      char** added = nullptr;
      int32_t addedCount = 0;
      int baseSide = 0;
      int differ = 0;
      // The texts go in as ours and theirs whichever direction is running, so baseSide means the
      // same in both.
      const char* ours = sides.selfIsOurs ? s->sql : o->sql;
      const char* theirs = sides.selfIsOurs ? o->sql : s->sql;
      if (trySchemaColumnMerge(a->sql, ours, theirs, &added, &addedCount, nullptr, nullptr, nullptr, nullptr,
                               &baseSide, &differ, nullptr) != SQLITE_OK) {
        // A failed column merge is not reported from here: 0 matches neither side, so the loop
        // below is skipped.
        baseSide = 0;
      }
      for (int32_t k = 0; k < addedCount; k++) sqlite3_free(added[k]);
      sqlite3_free(added);
      // self passes with 2 when it is ours and with 1 when it is theirs, so a given table gets
      // past this test in at most one of the two directions.
      if (baseSide == (sides.selfIsOurs ? 2 : 1)) {
        for (int32_t k = 0; k < count && rc == SQLITE_OK; k++) {
          char* renamedTo = nullptr;
          if (!mergeSideRenamedColumnTo(a->sql, s->sql, columns[k].name, &renamedTo)) continue;
          // Both must hold: the dependent's text uses self's new name, and the other side did not
          // rename that column.
          if (mergeSqlNamesColumn(dependent.sql, dependent.type, renamedTo) &&
              !mergeSideRenamedColumnTo(a->sql, o->sql, columns[k].name, nullptr)) {
            rc = refuse(ctx, sqlite3_mprintf("cannot merge: %s '%s' covers column '%s' of table '%s', which one "
                                             "branch renamed while the other renamed another column of the same "
                                             "table; rename on one branch only, or drop the %s, then merge",
                                             dependent.type, dependent.name == nullptr ? "" : dependent.name,
                                             columns[k].name, dependent.tblName, dependent.type));
          }
          sqlite3_free(renamedTo);
        }
      }
    }
    freeColumns(columns, count);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

// Walks the diff of the two trees and puts the given field of modified rows through fieldEquals,
// stopping at the first row that sets *edited. Inserted and deleted rows are passed over. A
// negative column, a missing store or an empty tree gives SQLITE_OK with *edited 0.
int mergeRowEditsColumn(sqlite3* db, const ProllyHash& before, const ProllyHash& after, uint8_t beforeFlags,
                        uint8_t afterFlags, int column, int presentOnly, int* edited) {
  *edited = 0;
  ProllyBtree* p = mainProllyBtree(db);
  if (column < 0 || p == nullptr || p->pStore == nullptr || prollyHashIsEmpty(&before) || prollyHashIsEmpty(&after)) {
    return SQLITE_OK;
  }
  ProllyDiffIter iter;
  int rc = prollyDiffIterOpen(&iter, &p->pStore->chunkStore, &p->pStore->cache, &before, &after, beforeFlags,
                              afterFlags);
  ProllyDiffChange* change = nullptr;
  // The step returns SQLITE_ROW for a change and SQLITE_DONE at the end. rc goes back to SQLITE_OK
  // inside the loop, or the condition would end it after one change.
  while (rc == SQLITE_OK && (rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    if (change->kind != prolly::kDiffModified) continue;
    RecordField* oldFields = nullptr;
    RecordField* newFields = nullptr;
    int32_t oldCount = 0;
    int32_t newCount = 0;
    // A record that does not parse is passed over without an error; both arrays start null, so
    // freeing them is harmless.
    const bool parsed = parseRecordFields(change->pOld, change->nOld, &oldFields, &oldCount) >= 0 &&
                        parseRecordFields(change->pNew, change->nNew, &newFields, &newCount) >= 0;
    if (parsed) {
      // A record too short for the column reads as NULL: with 2 fields, column 2 is past the end.
      const RecordField& oldField = column < oldCount ? oldFields[column] : kNullRecordField;
      const RecordField& newField = column < newCount ? newFields[column] : kNullRecordField;
      // Serial type 0 is NULL in SQLite's record format, so with presentOnly a change from 5 to
      // NULL is not considered, while one from 5 to 6 is.
      const bool counted = !presentOnly || (column < newCount && newField.serialType != 0);
      if (counted && fieldEquals(change->pOld, oldField, change->pNew, newField) != 0) *edited = 1;
    }
    sqlite3_free(oldFields);
    sqlite3_free(newFields);
    if (*edited) break;
  }
  prollyDiffIterClose(&iter);
  // The loop ends with SQLITE_DONE when the diff runs out and with SQLITE_OK after the break;
  // other codes are failures and pass through.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int mergePass1CheckIndexOverRenamedColumn(MergePass1Context* ctx) { return bothWays(ctx, indexOverRenamedColumn); }

int mergePass1CheckTriggerOverRenamedTable(MergePass1Context* ctx) { return bothWays(ctx, triggerOverRenamedTable); }

int mergePass1CheckRowEditOfDroppedColumn(MergePass1Context* ctx) {
  const MergeSides& sides = *ctx->sides;
  // A full merge also holds ours' dropped columns against theirs' rows. Otherwise only theirs'
  // dropped columns are held against ours' rows.
  if (ctx->fullMerge) {
    const int rc = rowEditOfDroppedColumn(ctx, sides.oursSchema, sides.theirsSchema, sides.theirs);
    if (rc != SQLITE_OK) return rc;
  }
  return rowEditOfDroppedColumn(ctx, sides.theirsSchema, sides.oursSchema, sides.ours);
}

int mergePass1CheckDuplicateIndexColumns(MergePass1Context* ctx) {
  return ctx->fullMerge ? bothWays(ctx, duplicateIndexColumns) : SQLITE_OK;
}

int mergePass1CheckDependentOverDualRename(MergePass1Context* ctx) { return bothWays(ctx, dependentOverDualRename); }

// The text is compared from the first parenthesis on, so CREATE TABLE a(x) and CREATE TABLE b(x)
// match although the names differ. From there the match is byte for byte, spacing included.
int mergeTableSchemaBodiesSame(const VaskmereSchemaEntry* a, const VaskmereSchemaEntry* b) {
  if (!isType(a, "table") || !isType(b, "table") || a->sql == nullptr || b->sql == nullptr) return 0;
  const char* aBody = strchr(a->sql, '(');
  const char* bBody = strchr(b->sql, '(');
  if (aBody == nullptr || bBody == nullptr) return aBody == bBody ? 1 : 0;
  return strcmp(aBody, bBody) == 0 ? 1 : 0;
}

// mergeTableRenameOtherDrop passes the dropping side as theirs and the renaming side as ours. The
// old name must be gone from both, and the new one unknown to the ancestor and the dropping side;
// it is not looked up on the renaming side, where it is expected.
int mergeRenameNamesExclusive(const TableEntry* anc, int32_t ancCount, const TableEntry* theirs, int32_t theirsCount,
                              const TableEntry* ours, int32_t oursCount, const char* oldName, const char* newName) {
  if (catalogNamed(ours, oursCount, oldName) != nullptr || catalogNamed(theirs, theirsCount, oldName) != nullptr) {
    return 0;
  }
  if (catalogNamed(anc, ancCount, newName) != nullptr || catalogNamed(theirs, theirsCount, newName) != nullptr) {
    return 0;
  }
  return 1;
}

// Reports whether entry is an ancestor table under a new name whose old name the other side no
// longer has. It first links the two by table number and equal root, and failing that by an index
// that moved with the table. *oldName is borrowed from the ancestor's catalog and is null when the
// result is 0.
int mergeTableRenameOtherDrop(const TableEntry* anc, int32_t ancCount, const TableEntry* other, int32_t otherCount,
                              const TableEntry* renaming, int32_t renamingCount, const VaskmereSchemaEntry* ancSchema,
                              int32_t ancSchemaCount, const VaskmereSchemaEntry* renamingSchema,
                              int32_t renamingSchemaCount, const TableEntry* entry, const char** oldName) {
  if (oldName != nullptr) *oldName = nullptr;
  if (entry == nullptr || entry->name == nullptr || entry->tableNumber < 2) return 0;
  const VaskmereSchemaEntry* table = schemaNumbered(renamingSchema, renamingSchemaCount, entry->tableNumber);
  if (!isType(table, "table")) return 0;
  const TableEntry* ancEntry = catalogNumbered(anc, ancCount, entry->tableNumber);
  if (ancEntry != nullptr && ancEntry->name != nullptr && strcmp(ancEntry->name, entry->name) != 0 &&
      ancEntry->root == entry->root &&
      mergeTableSchemaBodiesSame(schemaNumbered(ancSchema, ancSchemaCount, entry->tableNumber), table) &&
      mergeRenameNamesExclusive(anc, ancCount, other, otherCount, renaming, renamingCount, ancEntry->name,
                                entry->name)) {
    if (oldName != nullptr) *oldName = ancEntry->name;
    return 1;
  }
  // Fallback when the table number gave no match: an index i that was on t in the ancestor and is
  // on u now suggests that t became u, and the bodies and names must then bear it out.
  for (int32_t i = 0; i < renamingSchemaCount; i++) {
    const VaskmereSchemaEntry& index = renamingSchema[i];
    if (!isType(&index, "index") || index.tblName == nullptr || sqlite3_stricmp(index.tblName, entry->name) != 0) {
      continue;
    }
    const VaskmereSchemaEntry* oldIndex = named(ancSchema, ancSchemaCount, index.name);
    if (!isType(oldIndex, "index") || oldIndex->tblName == nullptr ||
        sqlite3_stricmp(oldIndex->tblName, entry->name) == 0) {
      continue;
    }
    const TableEntry* oldTable = catalogNamed(anc, ancCount, oldIndex->tblName);
    if (oldTable == nullptr ||
        !mergeTableSchemaBodiesSame(named(ancSchema, ancSchemaCount, oldIndex->tblName), table) ||
        !mergeRenameNamesExclusive(anc, ancCount, other, otherCount, renaming, renamingCount, oldIndex->tblName,
                                   entry->name)) {
      continue;
    }
    if (oldName != nullptr) *oldName = oldTable->name;
    return 1;
  }
  return 0;
}

// The first schema row matching type, name and table name decides, its rootpage serving as the
// table number. Null comes back both when no row matches and when the catalog has no entry of that
// number.
const TableEntry* findCatalogEntryBySchemaObject(const TableEntry* catalog, int32_t count,
                                                 const VaskmereSchemaEntry* schema, int32_t schemaCount,
                                                 const char* type, const char* name, const char* tblName) {
  for (int32_t i = 0; i < schemaCount; i++) {
    const VaskmereSchemaEntry& entry = schema[i];
    if (sameOrEmpty(entry.type, type) && sameOrEmpty(entry.name, name) && sameOrEmpty(entry.tblName, tblName)) {
      return catalogNumbered(catalog, count, static_cast<uint32_t>(entry.rootpage));
    }
  }
  return nullptr;
}

// Returns 1 when a holds a table or index that b lacks under the same type, name and table name.
// The test runs one way: extra objects in b do not matter, nor does a changed definition. An empty
// a gives 0, and views and triggers are ignored.
int replayDropsDisjointSchemaObject(const VaskmereSchemaEntry* a, int32_t aCount, const VaskmereSchemaEntry* b,
                                    int32_t bCount) {
  for (int32_t i = 0; i < aCount; i++) {
    if (!isType(&a[i], "table") && !isType(&a[i], "index")) continue;
    bool kept = false;
    for (int32_t j = 0; j < bCount && !kept; j++) {
      kept = sameOrEmpty(a[i].type, b[j].type) && sameOrEmpty(a[i].name, b[j].name) &&
             sameOrEmpty(a[i].tblName, b[j].tblName);
    }
    if (!kept) return 1;
  }
  return 0;
}

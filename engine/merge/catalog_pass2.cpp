/*
 * Walks theirs' catalog entries once, in order, and appends to the merged catalog those that ours
 * has no counterpart for. Named entries are settled by name against ours and the ancestor; unnamed
 * ones go by their schema row when it is a named index, otherwise by table number. Every append
 * goes through addTheirs, which picks the number and keeps the shared counter above it. Since
 * later decisions read the merged catalog as it grows, the order of theirs' entries matters.
 */
#include "merge/catalog_pass2.h"

#include <cstring>

#include "merge/index_columns.h"
#include "merge/index_prepasses.h"
#include "merge/schema_checks.h"

namespace {

bool isType(const VaskmereSchemaEntry* entry, const char* type) {
  return entry != nullptr && entry->type != nullptr && std::strcmp(entry->type, type) == 0;
}

bool isConflictObject(const MergePass2Context* ctx, const char* name) {
  return name != nullptr && hasSchemaConflictObject(ctx->conflictTables, ctx->conflictTableCount, name);
}

bool tableHasConflictObjects(const MergePass2Context* ctx, const char* name) {
  for (int32_t i = 0; name != nullptr && i < ctx->conflictTableCount; i++) {
    const ConflictTable& table = ctx->conflictTables[i];
    if (table.objectCount > 0 && table.name != nullptr && sqlite3_stricmp(table.name, name) == 0) return true;
  }
  return false;
}

// Scans the entries this pass has appended as well as the earlier ones, so two additions cannot
// end up sharing a number.
bool mergedHasNumber(const MergePass2Context* ctx, uint32_t number) {
  for (int32_t i = 0; i < *ctx->mergedCount; i++) {
    if (ctx->mergedCatalog[i].tableNumber == number) return true;
  }
  return false;
}

bool mergedHasName(const MergePass2Context* ctx, const char* name) {
  for (int32_t i = 0; i < *ctx->mergedCount; i++) {
    const char* merged = ctx->mergedCatalog[i].name;
    if (merged != nullptr && std::strcmp(merged, name) == 0) return true;
  }
  return false;
}

void raiseNext(MergePass2Context* ctx, uint32_t used) {
  if (used + 1 > *ctx->nextTableNumber) *ctx->nextTableNumber = used + 1;
}

int mapRoot(MergePass2Context* ctx, uint32_t oldNumber, uint32_t newNumber) {
  auto* grown = static_cast<MergeRootMapping*>(
      sqlite3_realloc64(*ctx->rootMap, sizeof(MergeRootMapping) * (static_cast<uint64_t>(*ctx->rootMapCount) + 1)));
  // A failed realloc leaves the old array valid and still referenced by *rootMap, so the driver
  // can free it as usual.
  if (grown == nullptr) return SQLITE_NOMEM;
  grown[(*ctx->rootMapCount)++] = MergeRootMapping{oldNumber, newNumber};
  *ctx->rootMap = grown;
  return SQLITE_OK;
}

// Adds a copy of theirs' entry, under a new number when `renumber` is set (mapped for the
// schema rows when `mapped`).
int addTheirs(MergePass2Context* ctx, const TableEntry& theirs, bool renumber, bool mapped) {
  TableEntry entry = theirs;
  // The struct copy still holds theirs' pointers; both are cleared, and the name is then
  // duplicated because an added entry owns its own.
  entry.pending = nullptr;
  entry.name = nullptr;
  if (theirs.name != nullptr) {
    entry.name = sqlite3_mprintf("%s", theirs.name);
    if (entry.name == nullptr) return SQLITE_NOMEM;
  }
  if (renumber) {
    entry.tableNumber = (*ctx->nextTableNumber)++;
    if (mapped) {
      const int rc = mapRoot(ctx, theirs.tableNumber, entry.tableNumber);
      if (rc != SQLITE_OK) {
        sqlite3_free(entry.name);
        return rc;
      }
    }
  }
  // Matters for a kept number: with the counter at 16, keeping 20 moves it to 21. After a
  // renumbering the counter is already one past the number, so nothing changes.
  raiseNext(ctx, entry.tableNumber);
  // There is no bounds check. Each theirs entry is appended at most once, so room for the initial
  // count plus theirs' count is enough.
  ctx->mergedCatalog[(*ctx->mergedCount)++] = entry;
  return SQLITE_OK;
}

int addNamed(MergePass2Context* ctx, const TableEntry& theirs) {
  const MergeSides& sides = *ctx->sides;
  const char* name = theirs.name;
  if (isConflictObject(ctx, name) || statusCatalogFindByName(&sides.ours, name) != nullptr) return SQLITE_OK;
  // The index comes from pointer arithmetic, so `theirs` must refer to an element of
  // sides.theirs.entries, not to a copy.
  if (ctx->theirsPaired[&theirs - sides.theirs.entries]) return SQLITE_OK;  // the first pass paired it
  if (const TableEntry* anc = statusCatalogFindByName(&sides.anc, name)) {
    // Ours lacks a table the ancestor had. With an unchanged root in theirs, ours' drop stands; a
    // different root fails the pass.
    return anc->root == theirs.root ? SQLITE_OK : SQLITE_ERROR;
  }
  const bool renumber = mergedHasNumber(ctx, theirs.tableNumber) || ctx->disjointSchemaChanges;
  return addTheirs(ctx, theirs, renumber, false);
}

const TableEntry* entryOfIndex(const StatusCatalogIndex& catalog, const MergeSchemaList& schema,
                               const VaskmereSchemaEntry& index) {
  return findCatalogEntryBySchemaObject(catalog.entries, catalog.count, schema.entries, schema.count, index.type,
                                        index.name, index.tblName);
}

int addIndex(MergePass2Context* ctx, const TableEntry& theirs, const VaskmereSchemaEntry& row) {
  const MergeSides& sides = *ctx->sides;
  const char* name = row.name;
  const char* table = row.tblName;
  // The null test on the table has to precede mergedHasName, which passes the name straight to
  // strcmp. A table that theirs added is found only once the loop has appended it, so it must come
  // before its indexes.
  if (isConflictObject(ctx, name) || isConflictObject(ctx, table) || tableHasConflictObjects(ctx, table) ||
      table == nullptr || !mergedHasName(ctx, table)) {
    return SQLITE_OK;
  }
  MergeSchemaSides lists{sides.ancSchema.entries, sides.ancSchema.count, sides.oursSchema.entries,
                         sides.oursSchema.count, sides.theirsSchema.entries, sides.theirsSchema.count};
  if (mergeIndexFollowsDualRename(lists, mergeSchemaFind(sides.ancSchema, name), mergeSchemaFind(sides.oursSchema, name),
                                  &row)) {
    return SQLITE_OK;
  }
  const VaskmereSchemaEntry* ancTable = mergeSchemaFind(sides.ancSchema, table);
  const VaskmereSchemaEntry* oursTable = mergeSchemaFind(sides.oursSchema, table);
  // Runs only when both the ancestor and ours have the table; an index on a table that theirs
  // added skips this test.
  if (ancTable != nullptr && oursTable != nullptr &&
      mergeIndexColumnGoneFrom(row.sql, ancTable->sql, oursTable->sql, nullptr)) {
    return SQLITE_OK;
  }
  if (entryOfIndex(sides.ours, sides.oursSchema, row) != nullptr) return SQLITE_OK;
  const bool taken = mergedHasNumber(ctx, theirs.tableNumber);
  bool renumber = taken || ctx->disjointSchemaChanges;
  // The ancestor had the index and ours does not. If theirs left it unchanged, the drop stands; if
  // theirs changed it, it returns and keeps its number unless that is taken, even with
  // disjointSchemaChanges set.
  if (entryOfIndex(sides.anc, sides.ancSchema, row) != nullptr) {
    if (!mergeSchemaChanged(sides.ancSchema, sides.theirsSchema, name)) return SQLITE_OK;
    renumber = taken;  // ours dropped what theirs changed
  }
  int rc = addTheirs(ctx, theirs, renumber, true);
  if (rc == SQLITE_OK) rc = mergeAppendReindexName(ctx->reindexNames, ctx->reindexCount, name);
  return rc;
}

int addUnnamed(MergePass2Context* ctx, const TableEntry& theirs) {
  const MergeSides& sides = *ctx->sides;
  const VaskmereSchemaEntry* row = mergeSchemaFindByRootpage(sides.theirsSchema, theirs.tableNumber);
  if (isType(row, "index") && row->name != nullptr) return addIndex(ctx, theirs, *row);
  const TableEntry* ours = statusCatalogFindByNumber(&sides.ours, theirs.tableNumber);
  if (ours == nullptr) {
    return addTheirs(ctx, theirs, mergedHasNumber(ctx, theirs.tableNumber) || ctx->disjointSchemaChanges, true);
  }
  // Ours uses the same number. That is a clash between two separate additions only if the ancestor
  // lacks the number. Say both sides added a tree 9 with different roots: theirs takes the next
  // free number and 9 is mapped to it.
  if (!ctx->disjointSchemaChanges || statusCatalogFindByNumber(&sides.anc, theirs.tableNumber) != nullptr) {
    return SQLITE_OK;
  }
  if (ours->root == theirs.root && ours->schemaHash == theirs.schemaHash) return SQLITE_OK;
  return addTheirs(ctx, theirs, true, true);
}

}  // namespace

int mergeCatalogPass2(MergePass2Context* ctx) {
  const StatusCatalogIndex& theirs = ctx->sides->theirs;
  for (int32_t i = 0; i < theirs.count; i++) {
    const TableEntry& entry = theirs.entries[i];
    if (entry.tableNumber < 2) continue;
    const int rc = entry.name != nullptr ? addNamed(ctx, entry) : addUnnamed(ctx, entry);
    // Entries appended before a failure stay in the merged catalog and are counted, so their names
    // still have to be freed by its owner.
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Looks up once and does not follow chains: with 9 mapped to 15, 9 gives 15 and 12 gives 12.
// Renumbered named entries are never put in the map, so their old number comes back unchanged.
uint32_t mergeRemappedNumber(const MergeRootMapping* map, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; i++) {
    if (map[i].oldNumber == number) return map[i].newNumber;
  }
  return number;
}

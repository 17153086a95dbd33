/*
 * Merges two catalogs against their common ancestor and stores the result as a new catalog. The
 * three catalogs and their schema rows are loaded first, then pre-passes handle renames and index
 * conflicts, two passes build the merged entries, and the schema rows are rebuilt before the
 * result is serialised. The steps share one MergeState, which gathers entries, conflicts and the
 * root map and frees them on return. Their order matters, since each step reads what earlier ones
 * left there. Conflicts do not fail the merge: they are recorded in the session's merge state and
 * counted for the caller.
 */
#include "merge/catalog_merge.h"

#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "merge/catalog_pass1.h"
#include "merge/catalog_pass2.h"
#include "merge/conflicts_store.h"
#include "merge/index_prepasses.h"
#include "merge/merged_schema_rows.h"
#include "merge/rename_prepass.h"
#include "merge/schema_compare.h"
#include "merge/schema_lookup.h"
#include "merge/shadow_filter.h"

namespace {

// Owns its entries together with their names. next is the table number that follows those in use,
// as the load reports it.
struct Catalog {
  TableEntry* entries = nullptr;
  int32_t count = 0;
  uint32_t next = 2;
  ~Catalog() { vaskmereFreeCatalog(entries, count); }
};

struct Schema {
  VaskmereSchemaEntry* entries = nullptr;
  int32_t count = 0;
  ~Schema() { freeSchemaEntries(entries, count); }
};

// Everything one call creates; freed on every path.
struct MergeState {
  Catalog anc, ours, theirs;
  Schema ancSchema, oursSchema, theirsSchema;
  // While the first pass runs, the names in these entries belong to the input catalogs.
  // ownMergedNames has to run before the destructor, which frees the array as a catalog of its
  // own.
  TableEntry* merged = nullptr;
  int32_t mergedCount = 0;
  ConflictTable* conflicts = nullptr;
  int32_t conflictTableCount = 0;
  int32_t conflictTotal = 0;
  MergeRootMapping* rootMap = nullptr;
  int32_t rootMapCount = 0;
  MergeSides sides{};
  // Set only once mergeSidesInit has succeeded, so the destructor never frees sides that were not
  // built.
  bool sidesBuilt = false;
  // One byte for each entry of theirs, zero at first, shared by both passes.
  uint8_t* theirsPaired = nullptr;
  // This body runs before the members are destroyed, so the sides go while the catalogs and
  // schemas they were built from still exist.
  ~MergeState() {
    sqlite3_free(theirsPaired);
    if (sidesBuilt) mergeSidesFree(&sides);
    sqlite3_free(rootMap);
    freeConflictTables(conflicts, conflictTableCount);
    vaskmereFreeCatalog(merged, mergedCount);
  }
};

bool hasNamedEntry(const Schema& schema, const char* name) {
  return findSchemaEntry(schema.entries, schema.count, name) != nullptr;
}

// Whether the side changed the schema: a named row changed against the ancestor, or an ancestor
// row the side lacks.
bool sideChangedSchema(const MergeSchemaList& anc, const MergeSchemaList& side) {
  for (int32_t i = 0; i < side.count; i++) {
    if (side.entries[i].name != nullptr && mergeSchemaChanged(anc, side, side.entries[i].name)) return true;
  }
  // The first loop cannot see a dropped object. With t and u in the ancestor and an unchanged t on
  // the side, only this loop finds that u is gone.
  for (int32_t i = 0; i < anc.count; i++) {
    if (anc.entries[i].name != nullptr && mergeSchemaFind(side, anc.entries[i].name) == nullptr) return true;
  }
  return false;
}

// Both sides changed the schema and no object on both. Read from fresh copies of the stored
// schema rows, which the rename pre-pass has not touched; a failed load answers false.
bool disjointSchemaChanges(sqlite3* db, const ProllyHash& ancestor, const ProllyHash& ours, const ProllyHash& theirs) {
  Schema anc, o, t;
  if (loadSchemaFromCatalog(db, &ancestor, &anc.entries, &anc.count) != SQLITE_OK ||
      loadSchemaFromCatalog(db, &ours, &o.entries, &o.count) != SQLITE_OK ||
      loadSchemaFromCatalog(db, &theirs, &t.entries, &t.count) != SQLITE_OK) {
    return false;
  }
  // Only schema rows are compared here, so the three catalogs are passed as null with a count of
  // 0.
  MergeSides sides{};
  if (mergeSidesInit(&sides, anc.entries, anc.count, o.entries, o.count, t.entries, t.count, nullptr, 0, nullptr, 0,
                     nullptr, 0) != SQLITE_OK) {
    return false;
  }
  // Table a added by ours and table b by theirs gives true. A change on one side only gives false,
  // as does the same object changed on both.
  const bool disjoint = sideChangedSchema(sides.ancSchema, sides.oursSchema) &&
                        sideChangedSchema(sides.ancSchema, sides.theirsSchema) && !mergeSchemaChangesOverlap(sides);
  mergeSidesFree(&sides);
  return disjoint;
}

// Merged entries still borrow names from the input catalogs after the first pass: each takes its
// own copy, or none at all on failure.
int ownMergedNames(MergeState* state, bool copy) {
  // Without copy the names are only cleared, which keeps the destructor from freeing strings the
  // input catalogs own.
  for (int32_t i = 0; i < state->mergedCount; i++) {
    TableEntry& entry = state->merged[i];
    entry.pending = nullptr;
    if (entry.name == nullptr) continue;
    entry.name = copy ? sqlite3_mprintf("%s", entry.name) : nullptr;
    if (copy && entry.name == nullptr) {
      // Entries before i own their copies and those after it still borrow. If the copy for entry 2
      // of 5 fails, 0 and 1 keep their names, 2 is already null, and 3 and 4 are cleared here.
      for (int32_t j = i + 1; j < state->mergedCount; j++) state->merged[j].name = nullptr;
      return SQLITE_NOMEM;
    }
  }
  return SQLITE_OK;
}

// A null equals only another null.
bool sameOrBothAbsent(const char* a, const char* b) {
  return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool mergedHasName(const MergeState& state, const char* name) {
  for (int32_t i = 0; i < state.mergedCount; i++) {
    if (state.merged[i].name != nullptr && std::strcmp(state.merged[i].name, name) == 0) return true;
  }
  return false;
}

// Theirs' schema rows that the serializer may add for entries the merged schema table lacks,
// without objects ours dropped while theirs left them alone, and without triggers of tables the
// merge does not hold.
int serializerRows(const MergeState& state, SchemaRowOverride** rows, int32_t* count) {
  *rows = nullptr;
  *count = 0;
  // Success with a null list and a count of 0, which the serializer call receives as no extra
  // rows.
  if (state.theirsSchema.count == 0) return SQLITE_OK;
  auto* list = static_cast<SchemaRowOverride*>(
      sqlite3_malloc64(sizeof(SchemaRowOverride) * static_cast<uint64_t>(state.theirsSchema.count)));
  if (list == nullptr) return SQLITE_NOMEM;
  for (int32_t i = 0; i < state.theirsSchema.count; i++) {
    const VaskmereSchemaEntry& entry = state.theirsSchema.entries[i];
    const bool tableOrIndex =
        entry.type != nullptr && (std::strcmp(entry.type, "table") == 0 || std::strcmp(entry.type, "index") == 0);
    // Concerns objects such as views and triggers. A view that ours dropped and theirs kept as in
    // the ancestor is skipped, since adding it would undo the drop; if theirs changed its sql, it
    // stays in the list.
    if (!tableOrIndex && entry.name != nullptr && entry.type != nullptr &&
        !hasNamedEntry(state.oursSchema, entry.name)) {
      const VaskmereSchemaEntry* anc = findSchemaEntry(state.ancSchema.entries, state.ancSchema.count, entry.name);
      if (anc != nullptr && sameOrBothAbsent(anc->type, entry.type) && sameOrBothAbsent(anc->sql, entry.sql)) continue;
    }
    if (entry.type != nullptr && std::strcmp(entry.type, "trigger") == 0 && entry.name != nullptr &&
        entry.tblName != nullptr && sqlite3_stricmp(entry.tblName, entry.name) != 0 &&
        !mergedHasName(state, entry.tblName)) {
      continue;
    }
    // The strings are borrowed from theirs' schema rows, so the list is freed without them and
    // must be used while the merge state lives.
    list[(*count)++] =
        SchemaRowOverride{entry.name, entry.tblName, entry.sql, entry.type, static_cast<uint32_t>(entry.rootpage)};
  }
  *rows = list;
  return SQLITE_OK;
}

int serializeMergedCatalog(sqlite3* db, TableEntry* entries, int32_t count, const SchemaRowOverride* rows,
                           int32_t rowCount, ProllyHash* hash) {
  if (db == nullptr) return SQLITE_MISUSE;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  // The live schema is ours' alone; the merged schema table stands for the result.
  int rc = vaskmereSerializeCatalogEntriesForBtreeImpl(p, entries, count, rows, rowCount, 1, &blob, &length);
  // The chunk store returns the hash under which the blob was stored, and that hash names the
  // merged catalog.
  if (rc == SQLITE_OK) rc = chunkStorePut(&p->pStore->chunkStore, blob, length, hash);
  sqlite3_free(blob);
  return rc;
}

// The installation replays the table renames before the column changes, so a column change of a
// renamed table names the table by its new name.
int nameColumnChangesAfterRenames(SchemaMergeAction* actions, int32_t count) {
  // An action with a new table name is a rename, the others are column changes. If t is renamed to
  // u and another action adds a column to t, that action names u afterwards.
  for (int32_t r = 0; r < count; r++) {
    if (actions[r].newTableName == nullptr) continue;
    for (int32_t a = 0; a < count; a++) {
      SchemaMergeAction& action = actions[a];
      // Renames keep their old name, which their own replay still needs.
      if (action.newTableName != nullptr || std::strcmp(action.tableName, actions[r].tableName) != 0) continue;
      // The copy is made before the old name is freed, so a failed allocation leaves the action
      // whole.
      char* renamed = sqlite3_mprintf("%s", actions[r].newTableName);
      if (renamed == nullptr) return SQLITE_NOMEM;
      sqlite3_free(action.tableName);
      action.tableName = renamed;
    }
  }
  return SQLITE_OK;
}

int runMerge(sqlite3* db, const ProllyHash& ancestor, const ProllyHash& ours, const ProllyHash& theirs, MergeState* s,
             ProllyHash* merged, char** message, SchemaMergeAction** actions, int32_t* actionCount, int reverting,
             int fullMerge, char*** reindexNames, int32_t* reindexCount, char*** rebuildNames, int32_t* rebuildCount) {
  // Each load runs only if the one before succeeded. Returning early is enough on failure, because
  // the caller's MergeState frees whatever was loaded.
  int rc = vaskmereLoadCatalog(db, &ancestor, &s->anc.entries, &s->anc.count, &s->anc.next);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &ours, &s->ours.entries, &s->ours.count, &s->ours.next);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &theirs, &s->theirs.entries, &s->theirs.count, &s->theirs.next);
  if (rc != SQLITE_OK) return rc;
  // The merged array gets room for the entries of both sides, 7 for 3 and 4, and the passes cannot
  // move it because they receive the plain pointer. At least one is requested because SQLite's
  // allocator returns null for zero bytes, which would look like lack of memory.
  const int64_t room = s->ours.count + s->theirs.count > 0 ? int64_t{s->ours.count} + s->theirs.count : 1;
  s->merged = static_cast<TableEntry*>(sqlite3_malloc64(sizeof(TableEntry) * static_cast<uint64_t>(room)));
  if (s->merged == nullptr) return SQLITE_NOMEM;
  rc = loadSchemaFromCatalog(db, &ancestor, &s->ancSchema.entries, &s->ancSchema.count);
  if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &ours, &s->oursSchema.entries, &s->oursSchema.count);
  if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &theirs, &s->theirsSchema.entries, &s->theirsSchema.count);
  // Renames are handled only in a full merge whose caller takes the actions. This comes before the
  // sides are built, as the pre-pass may rewrite the schema rows they are built from.
  if (rc == SQLITE_OK && fullMerge && actions != nullptr && actionCount != nullptr) {
    const MergeRenameSides renameSides{
        s->anc.entries,        s->anc.count,        s->ours.entries,         s->ours.count,
        s->theirs.entries,     s->theirs.count,     s->ancSchema.entries,    s->ancSchema.count,
        s->oursSchema.entries, s->oursSchema.count, s->theirsSchema.entries, s->theirsSchema.count};
    rc = mergePreNormalizeRenamedDependents(renameSides, actions, actionCount);
  }
  if (rc != SQLITE_OK) return rc;
  // Starting from the larger value keeps new numbers clear of both sides: with 9 for ours and 12
  // for theirs, numbering goes on at 12.
  uint32_t nextTableNumber = s->ours.next > s->theirs.next ? s->ours.next : s->theirs.next;
  // Works from the hashes rather than the schemas loaded above, which the rename pre-pass may have
  // altered.
  const int disjoint = disjointSchemaChanges(db, ancestor, ours, theirs) ? 1 : 0;
  rc = mergeSidesInit(&s->sides, s->ancSchema.entries, s->ancSchema.count, s->oursSchema.entries, s->oursSchema.count,
                      s->theirsSchema.entries, s->theirsSchema.count, s->anc.entries, s->anc.count, s->ours.entries,
                      s->ours.count, s->theirs.entries, s->theirs.count);
  if (rc != SQLITE_OK) return rc;
  s->sidesBuilt = true;
  const MergeSchemaSides lists{s->ancSchema.entries, s->ancSchema.count,      s->oursSchema.entries,
                               s->oursSchema.count,  s->theirsSchema.entries, s->theirsSchema.count};
  // Both index checks need only the schema rows and run before the passes, so the passes already
  // find these conflicts in the shared list and total.
  rc = mergePreDetectDualIndexOverlap(lists, &s->conflicts, &s->conflictTableCount, &s->conflictTotal);
  if (rc == SQLITE_OK)
    rc = preDetectIndexSchemaConflicts(lists, &s->conflicts, &s->conflictTableCount, &s->conflictTotal);
  if (rc != SQLITE_OK) return rc;

  // The inputs are borrowed from the merge state. Counts and lists the pass may grow are given by
  // address, so its results land in the state even when it fails, and the destructor finds them.
  MergePass1Context ctx{};
  ctx.db = db;
  ctx.ancestorCatalog = s->anc.entries;
  ctx.ancestorCount = s->anc.count;
  ctx.oursCatalog = s->ours.entries;
  ctx.oursCount = s->ours.count;
  ctx.theirsCatalog = s->theirs.entries;
  ctx.theirsCount = s->theirs.count;
  ctx.ancestorSchema = s->ancSchema.entries;
  ctx.ancestorSchemaCount = s->ancSchema.count;
  ctx.oursSchema = s->oursSchema.entries;
  ctx.oursSchemaCount = s->oursSchema.count;
  ctx.theirsSchema = s->theirsSchema.entries;
  ctx.theirsSchemaCount = s->theirsSchema.count;
  ctx.mergedCatalog = s->merged;
  ctx.mergedCount = &s->mergedCount;
  ctx.conflictTables = &s->conflicts;
  ctx.conflictTableCount = &s->conflictTableCount;
  ctx.conflictTotal = &s->conflictTotal;
  ctx.errorMessage = message;
  ctx.fullMerge = fullMerge;
  ctx.sides = &s->sides;
  ctx.ancestorHash = &ancestor;
  ctx.oursHash = &ours;
  ctx.theirsHash = &theirs;
  ctx.actions = actions;
  ctx.actionCount = actionCount;
  ctx.disjointSchemaChanges = disjoint;
  ctx.reverting = reverting;
  ctx.reindexNames = reindexNames;
  ctx.reindexCount = reindexCount;
  // The extra byte keeps the request above zero when theirs has no entries.
  s->theirsPaired = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(s->theirs.count) + 1));
  if (s->theirsPaired == nullptr) return SQLITE_NOMEM;
  std::memset(s->theirsPaired, 0, static_cast<size_t>(s->theirs.count) + 1);
  ctx.theirsPaired = s->theirsPaired;
  rc = mergeCatalogPass1(&ctx);
  // Must run even when the pass failed, since the entries made so far still borrow names; in that
  // case they are cleared instead of copied.
  const int owned = ownMergedNames(s, rc == SQLITE_OK);
  if (rc == SQLITE_OK) rc = owned;
  if (rc != SQLITE_OK) return rc;

  // The second pass gets the conflicts as they stand, by value. It creates the root map and draws
  // new table numbers, so those go by address.
  MergePass2Context pass2{&s->sides,        s->merged,    &s->mergedCount,       &nextTableNumber,
                          disjoint,         s->conflicts, s->conflictTableCount, &s->rootMap,
                          &s->rootMapCount, reindexNames, reindexCount,          s->theirsPaired};
  rc = mergeCatalogPass2(&pass2);
  if (rc != SQLITE_OK) return rc;
  // Comes after the second pass because it needs the finished entries and the root map that pass
  // filled.
  rc = rebuildDisjointSchemaRows(MergedSchemaInput{db, s->merged, s->mergedCount, &s->sides, s->conflicts,
                                                   s->conflictTableCount, s->rootMap, s->rootMapCount, nullptr});
  if (rc != SQLITE_OK) return rc;
  // Conflicts in derived shadow tables can be dropped only if the caller accepts the names of what
  // has to be rebuilt instead; without that list they all stay.
  if (rebuildNames != nullptr && s->conflictTableCount > 0) {
    char* refusal = nullptr;
    rc = mergeFilterDerivedShadowConflicts(db, &s->conflicts, &s->conflictTableCount, &s->conflictTotal, rebuildNames,
                                           rebuildCount, &refusal);
    if (rc != SQLITE_OK) return rc;
    if (refusal != nullptr) {
      // The text passes to the caller in place of any earlier message, which is freed first. A
      // caller without a message pointer still gets SQLITE_ERROR.
      if (message != nullptr) {
        sqlite3_free(*message);
        *message = refusal;
      } else {
        sqlite3_free(refusal);
      }
      return SQLITE_ERROR;
    }
  }
  SchemaRowOverride* rows = nullptr;
  int32_t rowCount = 0;
  // Built this late because it tests triggers against the final set of merged entries.
  rc = serializerRows(*s, &rows, &rowCount);
  if (rc == SQLITE_OK) rc = serializeMergedCatalog(db, s->merged, s->mergedCount, rows, rowCount, merged);
  sqlite3_free(rows);
  // Runs only once the merged catalog is stored, so a failed serialisation does not leave new
  // conflicts in the session. The result stays SQLITE_OK, and the conflict count is what tells the
  // caller.
  if (rc == SQLITE_OK && s->conflictTotal > 0 && s->conflictTableCount > 0) {
    rc = recordMergeConflicts(db, s->conflicts, s->conflictTableCount);
  }
  if (rc == SQLITE_OK && actions != nullptr && actionCount != nullptr) {
    // Waits until the passes have finished adding actions, so that no column change is missed.
    rc = nameColumnChangesAfterRenames(*actions, *actionCount);
  }
  return rc;
}

// An all-zero hash names the state before the first table. The passes read it as the catalog of a
// database without tables, whose empty schema table a side's schema table then merges against.
int catalogOrEmpty(sqlite3* db, const ProllyHash& hash, ProllyHash* catalog) {
  *catalog = hash;
  // The empty catalog is really stored, so the later loads by hash work the same for a side
  // without tables.
  return prollyHashIsEmpty(&hash) ? vaskmereStoreEmptyCatalog(db, catalog) : SQLITE_OK;
}

}  // namespace

// A table with both row and object conflicts is stored as two records: a copy of the whole, then
// one with the objects and no rows. Three tables of which one has both give four records.
int recordMergeConflicts(sqlite3* db, const ConflictTable* tables, int32_t count) {
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_ERROR;
  int32_t stored = count;
  for (int32_t i = 0; i < count; i++) {
    if (tables[i].rowCount > 0 && tables[i].objectCount > 0) stored++;
  }
  // Needs at least one table: a request for zero bytes returns null and would end as SQLITE_NOMEM.
  // runMerge calls only with a count above zero.
  auto* list = static_cast<ConflictTable*>(sqlite3_malloc64(sizeof(ConflictTable) * static_cast<uint64_t>(stored)));
  if (list == nullptr) return SQLITE_NOMEM;
  int32_t at = 0;
  for (int32_t i = 0; i < count; i++) {
    list[at++] = tables[i];
    if (tables[i].rowCount > 0 && tables[i].objectCount > 0) {
      list[at++] = ConflictTable{tables[i].name, 0, nullptr, tables[i].objects, tables[i].objectCount};
    }
  }
  ProllyHash hash{};
  int rc = vaskmereSerializeConflicts(store, list, stored, &hash);
  // The copies are shallow, so only the array is freed; names, rows and objects remain the
  // caller's.
  sqlite3_free(list);
  if (rc != SQLITE_OK) return rc;
  ProllyBtree* p = mainProllyBtree(db);
  // Copied out first so that the call does not get a pointer into the session state it updates.
  // The active flag and merge commit are passed back unchanged; only the conflicts hash is new.
  const ProllyHash mergeCommit = p->session.work.mergeCommit;
  return vaskmereSetSessionMergeState(db, p->session.work.mergeActive, &mergeCommit, &hash);
}

// Null actions switch off the rename handling, and null rebuildNames the shadow table filter.
// SQLITE_OK does not mean a merge without conflicts, so callers have to look at conflictCount.
int vaskmereMergeCatalogs(sqlite3* db, const ProllyHash& ancestor, const ProllyHash& ours, const ProllyHash& theirs,
                          ProllyHash* merged, int32_t* conflictCount, char** message, SchemaMergeAction** actions,
                          int32_t* actionCount, int reverting, int fullMerge, char*** reindexNames,
                          int32_t* reindexCount, char*** rebuildNames, int32_t* rebuildCount) {
  ProllyHash ancestorCatalog, oursCatalog, theirsCatalog;
  int rc = catalogOrEmpty(db, ancestor, &ancestorCatalog);
  if (rc == SQLITE_OK) rc = catalogOrEmpty(db, ours, &oursCatalog);
  if (rc == SQLITE_OK) rc = catalogOrEmpty(db, theirs, &theirsCatalog);
  if (rc != SQLITE_OK) return rc;
  // Made after the hashes are settled and destroyed on return, which is why the conflict total is
  // copied out below.
  MergeState state;
  rc = runMerge(db, ancestorCatalog, oursCatalog, theirsCatalog, &state, merged, message, actions, actionCount,
                reverting, fullMerge, reindexNames, reindexCount, rebuildNames, rebuildCount);
  // Written only on success; after a failure the caller's value is unchanged.
  if (rc == SQLITE_OK && conflictCount != nullptr) *conflictCount = state.conflictTotal;
  return rc;
}

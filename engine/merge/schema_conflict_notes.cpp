/*
 * Finds views and triggers that both sides changed differently and records them as schema
 * conflicts in the pass context. The auxiliary scan goes through ours' entries, then theirs', and
 * hands each candidate to a check that compares the two sides with each other and then with the
 * ancestor. What remains goes through the same recording function that is offered to other
 * callers, which keeps the conflict list and its total in step.
 */
#include "merge/schema_conflict_notes.h"

#include <cstring>

#include "merge/schema_lookup.h"

namespace {

bool isViewOrTrigger(const char* type) {
  return type != nullptr && (std::strcmp(type, "view") == 0 || std::strcmp(type, "trigger") == 0);
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// An object missing on one side is not the same, so a drop against an edit goes on to the ancestor
// check.
bool sameObject(const VaskmereSchemaEntry* o, const VaskmereSchemaEntry* t) {
  return o != nullptr && t != nullptr && std::strcmp(orEmpty(o->sql), orEmpty(t->sql)) == 0 &&
         sqlite3_stricmp(orEmpty(o->tblName), orEmpty(t->tblName)) == 0;
}

int noteIfChangedOnBoth(MergePass1Context* ctx, const char* name) {
  const MergeSides& sides = *ctx->sides;
  const VaskmereSchemaEntry* o = mergeSchemaFind(sides.oursSchema, name);
  const VaskmereSchemaEntry* t = mergeSchemaFind(sides.theirsSchema, name);
  if (sameObject(o, t)) return SQLITE_OK;
  if (!mergeSchemaChanged(sides.ancSchema, sides.oursSchema, name) ||
      !mergeSchemaChanged(sides.ancSchema, sides.theirsSchema, name)) {
    return SQLITE_OK;
  }
  // The side that dropped the object has no entry to take a table name from, hence the fallbacks.
  const char* table = o != nullptr && o->tblName != nullptr   ? o->tblName
                      : t != nullptr && t->tblName != nullptr ? t->tblName
                                                              : name;
  return mergePass1NoteSchemaConflict(ctx, table, name);
}

}  // namespace

int mergePass1NoteSchemaConflict(MergePass1Context* ctx, const char* tableName, const char* objectName) {
  int added = 0;
  const int rc = appendSchemaConflict(ctx->conflictTables, ctx->conflictTableCount, orEmpty(tableName),
                                      orEmpty(objectName), &added);
  // Further objects under a table already listed leave the total unchanged.
  if (rc == SQLITE_OK && added) ++*ctx->conflictTotal;
  return rc;
}

int mergePass1NoteAuxSchemaConflicts(MergePass1Context* ctx) {
  const MergeSides& sides = *ctx->sides;
  for (int32_t i = 0; i < sides.oursSchema.count; i++) {
    const VaskmereSchemaEntry& entry = sides.oursSchema.entries[i];
    if (entry.name == nullptr || !isViewOrTrigger(entry.type)) continue;
    const int rc = noteIfChangedOnBoth(ctx, entry.name);
    if (rc != SQLITE_OK) return rc;
  }
  for (int32_t i = 0; i < sides.theirsSchema.count; i++) {
    const VaskmereSchemaEntry& entry = sides.theirsSchema.entries[i];
    if (entry.name == nullptr || !isViewOrTrigger(entry.type)) continue;
    // Names that ours also holds are skipped, so no object is examined twice.
    if (mergeSchemaFind(sides.oursSchema, entry.name) != nullptr) continue;
    const int rc = noteIfChangedOnBoth(ctx, entry.name);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

/*
 * Finds schema rows by name on the three sides of a merge and decides whether both branches
 * changed the same name. mergeSidesInit builds the indexes once, the lookups then read them, and
 * mergeSidesFree releases them. The row arrays are only pointed to, so they have to outlive the
 * lists.
 */
#include "merge/schema_lookup.h"

#include <cstddef>
#include <cstring>

#include "merge/schema_compare.h"

int mergeSchemaListInit(MergeSchemaList* list, const VaskmereSchemaEntry* entries, int32_t count) {
  list->entries = entries;
  list->count = count;
  // The row size and the offset of `name` tell the index where to read each row's name.
  return vaskmereNameIndexInit(&list->names, entries, count, sizeof(VaskmereSchemaEntry),
                               offsetof(VaskmereSchemaEntry, name));
}

void mergeSchemaListFree(MergeSchemaList* list) { addNameIndexFree(&list->names); }

const VaskmereSchemaEntry* mergeSchemaFind(const MergeSchemaList& list, const char* name) {
  return static_cast<const VaskmereSchemaEntry*>(addNameIndexFind(&list.names, name));
}

// Scans the rows, since the index covers names only. If an index row and a later table row both
// carry rootpage 5, the table row is returned; the index row would be the answer only without it.
const VaskmereSchemaEntry* mergeSchemaFindByRootpage(const MergeSchemaList& list, uint32_t rootpage) {
  const VaskmereSchemaEntry* first = nullptr;
  for (int32_t i = 0; i < list.count; i++) {
    const VaskmereSchemaEntry& entry = list.entries[i];
    if (entry.rootpage != static_cast<int32_t>(rootpage)) continue;
    if (entry.type != nullptr && std::strcmp(entry.type, "table") == 0) return &entry;
    if (first == nullptr) first = &entry;
  }
  return first;
}

int mergeSchemaChanged(const MergeSchemaList& a, const MergeSchemaList& b, const char* name) {
  return schemaEntriesDiffer(mergeSchemaFind(a, name), mergeSchemaFind(b, name));
}

int mergeSidesInit(MergeSides* sides, const VaskmereSchemaEntry* ancSchema, int32_t ancSchemaCount,
                   const VaskmereSchemaEntry* oursSchema, int32_t oursSchemaCount,
                   const VaskmereSchemaEntry* theirsSchema, int32_t theirsSchemaCount, const TableEntry* anc,
                   int32_t ancCount, const TableEntry* ours, int32_t oursCount, const TableEntry* theirs,
                   int32_t theirsCount) {
  *sides = MergeSides{};
  // The struct is zeroed first so that, if one of the six steps fails, mergeSidesFree can also run
  // over the indexes not yet built.
  int rc = mergeSchemaListInit(&sides->ancSchema, ancSchema, ancSchemaCount);
  if (rc == SQLITE_OK) rc = mergeSchemaListInit(&sides->oursSchema, oursSchema, oursSchemaCount);
  if (rc == SQLITE_OK) rc = mergeSchemaListInit(&sides->theirsSchema, theirsSchema, theirsSchemaCount);
  if (rc == SQLITE_OK) rc = statusCatalogIndexInit(&sides->anc, anc, ancCount);
  if (rc == SQLITE_OK) rc = statusCatalogIndexInit(&sides->ours, ours, oursCount);
  if (rc == SQLITE_OK) rc = statusCatalogIndexInit(&sides->theirs, theirs, theirsCount);
  if (rc != SQLITE_OK) mergeSidesFree(sides);
  return rc;
}

void mergeSidesFree(MergeSides* sides) {
  mergeSchemaListFree(&sides->ancSchema);
  mergeSchemaListFree(&sides->oursSchema);
  mergeSchemaListFree(&sides->theirsSchema);
  statusCatalogIndexFree(&sides->anc);
  statusCatalogIndexFree(&sides->ours);
  statusCatalogIndexFree(&sides->theirs);
  *sides = MergeSides{};
}

int mergeSchemaChangesOverlap(const MergeSides& sides) {
  const MergeSchemaList& ours = sides.oursSchema;
  for (int32_t i = 0; i < ours.count; i++) {
    const char* name = ours.entries[i].name;
    if (name == nullptr) continue;
    // Each branch is compared with the ancestor and not with the other branch, so the same change
    // made on both still counts as an overlap.
    if (mergeSchemaChanged(sides.ancSchema, ours, name) && mergeSchemaChanged(sides.ancSchema, sides.theirsSchema, name)) {
      return 1;
    }
  }
  const MergeSchemaList& anc = sides.ancSchema;
  for (int32_t i = 0; i < anc.count; i++) {
    const char* name = anc.entries[i].name;
    // This pass covers names that ours dropped, which the first pass cannot see. Being gone is
    // already a change on our side, so only theirs is left to test. A name found only in theirs
    // needs no test, as ours did nothing to it.
    if (name == nullptr || mergeSchemaFind(ours, name) != nullptr) continue;
    if (mergeSchemaChanged(anc, sides.theirsSchema, name)) return 1;
  }
  return 0;
}

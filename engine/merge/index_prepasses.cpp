/*
 * Compares the indexes of the ancestor, ours and theirs by name and appends a schema conflict
 * where the sides cannot both be kept. preDetectIndexSchemaConflicts walks the names of all three
 * lists and gives each to detectOneIndex, which first excuses an index that merely follows its
 * table's rename on both sides. mergePreDetectDualIndexOverlap is a separate pass over indexes new
 * on both sides under different names. Both passes write through record and stop at its first
 * failure, leaving the conflicts appended before it in the caller's list.
 */
#include "merge/index_prepasses.h"

#include <cstring>

#include "merge/index_columns.h"
#include "merge/schema_compare.h"

namespace {

// A null name finds nothing, so callers can pass an entry's name unchecked. The cast only
// satisfies findSchemaEntry's parameter type.
const VaskmereSchemaEntry* named(const VaskmereSchemaEntry* entries, int32_t count, const char* name) {
  return name == nullptr ? nullptr : findSchemaEntry(const_cast<VaskmereSchemaEntry*>(entries), count, name);
}

bool isType(const VaskmereSchemaEntry* entry, const char* type) {
  return entry != nullptr && entry->type != nullptr && strcmp(entry->type, type) == 0;
}

bool isUsableIndex(const VaskmereSchemaEntry& entry) {
  return isType(&entry, "index") && entry.name != nullptr && entry.sql != nullptr && entry.tblName != nullptr;
}

// Null equals nothing here, not even another null.
bool sameIgnoringCase(const char* a, const char* b) { return a != nullptr && b != nullptr && sqlite3_stricmp(a, b) == 0; }

// One conflict may name several objects. `counts` is true for just one of them, and the count
// rises only when the append reports an addition.
int record(ConflictTable** tables, int32_t* tableCount, int32_t* conflictCount, const char* table, const char* object,
           bool counts) {
  int added = 0;
  const int rc = appendSchemaConflict(tables, tableCount, table, object, &added);
  if (rc == SQLITE_OK && added && counts && conflictCount != nullptr) (*conflictCount)++;
  return rc;
}

// The column list of an index definition: from its last "(" on, or null.
const char* columnList(const char* sql) { return sql == nullptr ? nullptr : strrchr(sql, '('); }

}  // namespace

int mergeIndexFollowsDualRename(const MergeSchemaSides& sides, const VaskmereSchemaEntry* anc,
                                const VaskmereSchemaEntry* ours, const VaskmereSchemaEntry* theirs) {
  if (anc == nullptr || ours == nullptr || theirs == nullptr) return 0;
  const char* a = anc->tblName;
  const char* o = ours->tblName;
  const char* t = theirs->tblName;
  if (a == nullptr || o == nullptr || t == nullptr) return 0;
  // All three table names must differ, as when t became t1 in ours and t2 in theirs. If one side
  // kept t or both chose the same name, this is no dual rename.
  if (sameIgnoringCase(a, o) || sameIgnoringCase(a, t) || sameIgnoringCase(o, t)) return 0;
  if (!isType(named(sides.anc, sides.ancCount, a), "table") || !isType(named(sides.ours, sides.oursCount, o), "table") ||
      !isType(named(sides.theirs, sides.theirsCount, t), "table")) {
    return 0;
  }
  // A new name that the ancestor already used may belong to another table, so it does not prove a
  // rename.
  if (named(sides.anc, sides.ancCount, o) != nullptr || named(sides.anc, sides.ancCount, t) != nullptr) return 0;
  const char* aList = columnList(anc->sql);
  const char* oList = columnList(ours->sql);
  const char* tList = columnList(theirs->sql);
  // With no column list in any of the three there is nothing to compare, and the renames alone
  // decide; a list missing from only some of them is a difference.
  if (aList == nullptr && oList == nullptr && tList == nullptr) return 1;
  if (aList == nullptr || oList == nullptr || tList == nullptr) return 0;
  return mergeIndexColListSame(aList, oList) && mergeIndexColListSame(aList, tList) ? 1 : 0;
}

int mergePreDetectDualIndexOverlap(const MergeSchemaSides& sides, ConflictTable** tables, int32_t* tableCount,
                                   int32_t* conflictCount) {
  for (int32_t i = 0; i < sides.oursCount; i++) {
    const VaskmereSchemaEntry& mine = sides.ours[i];
    if (!isUsableIndex(mine) || named(sides.anc, sides.ancCount, mine.name) != nullptr) continue;
    for (int32_t j = 0; j < sides.theirsCount; j++) {
      const VaskmereSchemaEntry& other = sides.theirs[j];
      if (!isUsableIndex(other) || named(sides.anc, sides.ancCount, other.name) != nullptr) continue;
      // Two new indexes of the same name are left to detectOneIndex, which compares their
      // definitions.
      if (sameIgnoringCase(other.name, mine.name) || !sameIgnoringCase(other.tblName, mine.tblName)) continue;
      if (!mergeIndexColumnsOverlap(mine.sql, other.sql)) continue;
      // If ours adds i1 on t(a, b) and theirs adds i2 on t(b, c), they share b, and i1 is recorded
      // under t.
      const int rc = record(tables, tableCount, conflictCount, mine.tblName, mine.name, true);
      if (rc != SQLITE_OK) return rc;
      // One conflict for each of our indexes is enough, however many of theirs it overlaps.
      break;
    }
  }
  return SQLITE_OK;
}

namespace {

// The order of the tests matters: the dual rename must be excused before its differing entries
// look like a conflict, and the two table cases return early so that the general test at the end
// does not record the index again.
int detectOneIndex(const MergeSchemaSides& sides, const char* name, ConflictTable** tables, int32_t* tableCount,
                   int32_t* conflictCount) {
  const VaskmereSchemaEntry* a = named(sides.anc, sides.ancCount, name);
  const VaskmereSchemaEntry* o = named(sides.ours, sides.oursCount, name);
  const VaskmereSchemaEntry* t = named(sides.theirs, sides.theirsCount, name);
  if (mergeIndexFollowsDualRename(sides, a, o, t)) return SQLITE_OK;
  const bool sameAO = mergeSchemaEntriesSame(a, o) != 0;
  const bool sameAT = mergeSchemaEntriesSame(a, t) != 0;

  // Ours dropped the index while theirs renamed its table.
  if (a != nullptr && t != nullptr && o == nullptr && a->tblName != nullptr && t->tblName != nullptr &&
      !sameIgnoringCase(a->tblName, t->tblName)) {
    const char* oldTable = a->tblName;
    const char* newTable = t->tblName;
    // Taken as a rename only if the old table was in the ancestor, is still in ours and has left
    // theirs, while the new one is a table in theirs and unknown to the ancestor.
    if (isType(named(sides.anc, sides.ancCount, oldTable), "table") &&
        named(sides.ours, sides.oursCount, oldTable) != nullptr &&
        named(sides.theirs, sides.theirsCount, oldTable) == nullptr &&
        isType(named(sides.theirs, sides.theirsCount, newTable), "table") &&
        named(sides.anc, sides.ancCount, newTable) == nullptr) {
      // Old table, new table and index are all filed under the old table's name, but only the
      // first raises the count: it is one conflict with three objects.
      int rc = record(tables, tableCount, conflictCount, oldTable, oldTable, true);
      if (rc == SQLITE_OK) rc = record(tables, tableCount, conflictCount, oldTable, newTable, false);
      if (rc == SQLITE_OK) rc = record(tables, tableCount, conflictCount, oldTable, name, false);
      return rc;
    }
  }

  // Ours names the table if it has the index, then theirs, then the ancestor; the index's own name
  // is the last resort, so `table` is not null.
  const char* table = o != nullptr && o->tblName != nullptr   ? o->tblName
                      : t != nullptr && t->tblName != nullptr ? t->tblName
                      : a != nullptr && a->tblName != nullptr ? a->tblName
                                                              : name;
  const bool oursHasTable = named(sides.ours, sides.oursCount, table) != nullptr;
  const bool theirsHasTable = named(sides.theirs, sides.theirsCount, table) != nullptr;
  // One side lost the table while the side that still has it changed, added or dropped the index.
  // A side that left the index as it was raises nothing here.
  if (isType(named(sides.anc, sides.ancCount, table), "table") &&
      ((oursHasTable && !theirsHasTable && !sameAO) || (!oursHasTable && theirsHasTable && !sameAT))) {
    int rc = record(tables, tableCount, conflictCount, table, table, true);
    if (rc == SQLITE_OK) rc = record(tables, tableCount, conflictCount, table, name, false);
    return rc;
  }
  // All three definitions differ, for example (x) in the ancestor, (x, y) in ours and (x, z) in
  // theirs; or both sides added the name differently. An ancestor's index that one side dropped
  // and the other changed is not recorded by this test.
  if (!sameAO && !sameAT && !mergeSchemaEntriesSame(o, t) && (a == nullptr || (o != nullptr && t != nullptr))) {
    return record(tables, tableCount, conflictCount, table, name, true);
  }
  return SQLITE_OK;
}

}  // namespace

int preDetectIndexSchemaConflicts(const MergeSchemaSides& sides, ConflictTable** tables, int32_t* tableCount,
                                  int32_t* conflictCount) {
  // All three lists are walked because an index may stand in just one of them, such as one that
  // both sides dropped.
  const VaskmereSchemaEntry* lists[3] = {sides.anc, sides.ours, sides.theirs};
  const int32_t counts[3] = {sides.ancCount, sides.oursCount, sides.theirsCount};
  for (int list = 0; list < 3; list++) {
    for (int32_t i = 0; i < counts[list]; i++) {
      const VaskmereSchemaEntry& entry = lists[list][i];
      if (!isType(&entry, "index") || entry.name == nullptr) continue;
      bool seen = false;
      // Repeats are skipped within one list only. An index present in several lists is examined
      // again with the same entries, and record then counts it only if the append adds something.
      for (int32_t j = 0; j < i && !seen; j++) {
        seen = isType(&lists[list][j], "index") && sameIgnoringCase(lists[list][j].name, entry.name);
      }
      if (seen) continue;
      const int rc = detectOneIndex(sides, entry.name, tables, tableCount, conflictCount);
      if (rc != SQLITE_OK) return rc;
    }
  }
  return SQLITE_OK;
}

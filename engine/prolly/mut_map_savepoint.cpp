// Savepoints of a mutation map. Every entry carries the tag of the savepoint level at its last
// change; the first change of an older entry at a level logs its previous state. Rolling back a
// level restores logged entries and drops entries created inside it.
#include <cstring>

#include "prolly/mut_map.h"
#include "prolly/mut_map_internal.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

void restoreFromUndo(ProllyMutMap* map, ProllyMutMapUndo* rec) {
  if (rec->entryIndex >= 0 && rec->entryIndex < map->nEntry) {
    ProllyMutMapEntry* e = &map->aEntry[rec->entryIndex];
    releaseEntryValue(e);
    e->pVal = rec->pPrevVal;
    e->nVal = e->nValAlloc = rec->nPrevVal;
    e->op = rec->prevOp;
    e->nZeroTail = rec->nPrevZeroTail;
    e->savepointTag = rec->prevTag < 1 ? 0 : int32_t(uint32_t(rec->prevTag) + map->savepointBase);
    rec->pPrevVal = nullptr;
  }
  sqlite3_free(rec->pPrevVal);
}

// Drops the entries created at a level >= L; aPosition receives the old-to-new index map.
int32_t compactEntries(ProllyMutMap* map, int32_t level) {
  int32_t kept = 0;
  for (int32_t i = 0; i < map->nEntry; ++i) {
    ProllyMutMapEntry* e = &map->aEntry[i];
    if (relativeLevel(map, e) >= level) {
      freeEntryData(e);
      map->aPosition[i] = -1;
      continue;
    }
    if (kept != i) {
      map->aEntry[kept] = *e;
      fixInlineKey(&map->aEntry[kept]);
    }
    map->aPosition[i] = kept++;
  }
  return kept;
}

void renumberUndo(ProllyMutMap* map, int32_t oldCount) {
  for (int32_t u = 0; u < map->nUndo; ++u) {
    int32_t& index = map->aUndo[u].entryIndex;
    index = index >= 0 && index < oldCount ? map->aPosition[index] : -1;
  }
}

void renumberSortedOrder(ProllyMutMap* map, int32_t oldCount) {
  int32_t n = 0;
  for (int32_t p = 0; p < oldCount; ++p) {
    int32_t mapped = map->aPosition[map->aOrder[p]];
    if (mapped >= 0) map->aOrder[n++] = mapped;
  }
  for (int32_t p = 0; p < n; ++p) map->aPosition[map->aOrder[p]] = p;
}

void freeUndoLog(ProllyMutMap* map) {
  for (int32_t u = 0; u < map->nUndo; ++u) sqlite3_free(map->aUndo[u].pPrevVal);
  map->nUndo = 0;
}

}  // namespace

int prollyMutMapRollbackToSavepoint(ProllyMutMap* map, int32_t level) {
  if (map == nullptr) return SQLITE_OK;
  if (map->nEntry == 0 && map->nUndo == 0) {
    map->savepointLevel = level - 1;
    return SQLITE_OK;
  }
  while (map->nUndo > 0 && map->aUndo[map->nUndo - 1].level >= level)
    restoreFromUndo(map, &map->aUndo[--map->nUndo]);
  int32_t oldCount = map->nEntry;
  int32_t kept = compactEntries(map, level);
  renumberUndo(map, oldCount);
  map->nEntry = kept;
  if (map->keepSorted) {
    renumberSortedOrder(map, oldCount);
    map->positionStale = 0;
  } else {
    map->orderDirty = 1;
    map->positionStale = 1;
    map->appendSorted = 0;
    // The surviving entries moved: every key hash is taken again.
    map->nHashed = 0;
    int rc = rebuildHash(map);
    if (rc != SQLITE_OK) return rc;
  }
  map->changeCounter++;
  map->savepointLevel = level - 1;
  return SQLITE_OK;
}

void prollyMutMapReleaseSavepoint(ProllyMutMap* map, int32_t level) {
  if (map == nullptr) return;
  if (level <= 1) {
    freeUndoLog(map);
    if (map->savepointLevel <= 1) {
      map->savepointBase++;
    } else {
      for (int32_t i = 0; i < map->nEntry; ++i)
        if (relativeLevel(map, &map->aEntry[i]) >= 1) map->aEntry[i].savepointTag = 0;
    }
    map->savepointLevel = 0;
    return;
  }
  for (int32_t u = 0; u < map->nUndo; ++u)
    if (map->aUndo[u].level >= level) map->aUndo[u].level = level - 1;
  for (int32_t i = 0; i < map->nEntry; ++i)
    if (relativeLevel(map, &map->aEntry[i]) >= level)
      map->aEntry[i].savepointTag = int32_t(map->savepointBase + uint32_t(level) - 1);
  map->savepointLevel = level - 1;
}

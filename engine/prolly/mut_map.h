// The pending edits of one table between two flushes: a write buffer that takes edits in any order
// at constant cost (appended, found through a hash index), an ordered view computed on the first
// ordered read (radix sort) and kept sorted afterwards, and the undo log of savepoints.
//
// Keys compare by memcmp, the shorter first. An integer-key map stores every key as 8 bytes (the
// signed key with its sign bit inverted, big-endian); operations take either key bytes or, with a
// null pKey or nKey < 1, the integer intKey.
#pragma once

#include <cstdint>

#include "prolly/value_arena.h"

namespace prolly {
constexpr uint8_t kMutInsert = 1;
constexpr uint8_t kMutDelete = 2;
constexpr int kMutInlineKeySize = 40;
}  // namespace prolly

struct ProllyMutMapEntry {
  // Widest fields first: no padding, as a bulk load writes one of these per row.
  uint8_t* pKey;  // aKeyInline for keys of 1 to 40 bytes, else an owned copy
  uint64_t keyPrefix;  // first min(nKey, 8) bytes big-endian, missing low bytes zero
  uint8_t* pVal;
  int64_t nZeroTail;  // the logical value is pVal followed by this many zero bytes
  int32_t nKey;
  uint32_t keyHash;  // set when the entry is linked into the hash index (below nHashed)
  int32_t nVal;
  int32_t nValAlloc;
  int32_t savepointTag;  // savepointLevel + savepointBase at the last change inside a savepoint
  uint8_t op;            // kMutInsert (insert or replace) or kMutDelete
  uint8_t valueInArena;  // pVal lives in the map's value arena, not in its own allocation
  uint8_t aKeyInline[prolly::kMutInlineKeySize];
};

struct ProllyMutMapUndo {
  int32_t level;
  int32_t entryIndex;  // -1 once the entry is gone
  int32_t prevTag;     // relative level before the change
  uint8_t prevOp;
  uint8_t* pPrevVal;
  int32_t nPrevVal;
  int64_t nPrevZeroTail;
};

struct ProllyMutMap {
  uint8_t isIntKey;
  uint8_t keepSorted;  // aOrder sorted through every insert, no hash index; else lazy mode
  uint8_t orderDirty;
  uint8_t orderRequested;
  uint8_t positionStale;
  uint8_t appendSorted;  // physical order is key order
  int32_t nEntry;
  int32_t nEntryAlloc;
  uint32_t savepointBase;
  ProllyMutMapEntry* aEntry;
  int32_t* aOrder;     // entry indices in key order
  int32_t* aPosition;  // inverse of aOrder; scratch during a rollback
  uint32_t* aHash;     // entry index + 1 per slot, 0 empty
  int32_t nHash;
  int32_t nHashed;  // entries [0, nHashed) are in aHash; the rest are linked by the next lookup
  uint8_t* aSortScratch;
  int32_t nSortScratch;
  int32_t savepointLevel;  // savepoints open; set by the owner
  ProllyMutMapUndo* aUndo;
  int32_t nUndo;
  int32_t nUndoAlloc;
  uint32_t changeCounter;  // raised when entries are added, cleared or rolled back
  ProllyValueArena values;  // values of entries added since the map was last emptied
};

struct ProllyMutMapIter {
  ProllyMutMap* pMap;
  int32_t iPos;
};

// A zeroed map: a lazy one (order dirty, append-sorted) or, with keepSorted, an always-ordered one.
void prollyMutMapInit(ProllyMutMap* map, int isIntKey, int keepSorted);

int prollyMutMapInsert(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey,
                       const uint8_t* pVal, int32_t nVal);
int prollyMutMapInsertAbsent(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey,
                             const uint8_t* pVal, int32_t nVal);
int prollyMutMapInsertZeroTail(ProllyMutMap* map, int64_t intKey, const uint8_t* pVal, int32_t nVal,
                               int64_t nZeroTail);
int prollyMutMapReplaceEntry(ProllyMutMap* map, ProllyMutMapEntry* entry, const uint8_t* pVal, int32_t nVal);
int prollyMutMapDelete(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey);
int prollyMutMapDeleteAbsent(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey);
int prollyMutMapDeleteEntry(ProllyMutMap* map, ProllyMutMapEntry* entry);
int prollyMutMapFindRc(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey,
                       ProllyMutMapEntry** entry);
int32_t prollyMutMapOrderIndexFromEntry(ProllyMutMap* map, const ProllyMutMapEntry* entry);
int prollyMutMapIterSeek(ProllyMutMapIter* iter, ProllyMutMap* map, const uint8_t* pKey, int32_t nKey,
                         int64_t intKey);
int ensureOrder(ProllyMutMap* map);
int prollyMutMapRollbackToSavepoint(ProllyMutMap* map, int32_t level);
void prollyMutMapReleaseSavepoint(ProllyMutMap* map, int32_t level);
void prollyMutMapClear(ProllyMutMap* map);
void prollyMutMapFree(ProllyMutMap* map);
int64_t prollyMutMapEntryIntKey(const ProllyMutMapEntry* entry);

// The entry at the iterator's position in key order; the iterator must be valid and the map ordered.
inline ProllyMutMapEntry* prollyMutMapIterEntry(const ProllyMutMapIter* iter) {
  return &iter->pMap->aEntry[iter->pMap->aOrder[iter->iPos]];
}
inline bool prollyMutMapIterValid(const ProllyMutMapIter* iter) {
  return iter->iPos >= 0 && iter->iPos < iter->pMap->nEntry;
}

// Steps of the mutation map shared by its edit, ordering and savepoint files.
#pragma once

#include <cstdint>

#include "prolly/mut_map.h"

namespace prolly {

struct MutKey {
  const uint8_t* bytes;
  int32_t length;
  uint8_t intBuf[8];
};

// The key an operation names: the given bytes, or the encoded integer in an integer-key map.
void mutKeyFrom(const ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey, MutKey* out);

uint64_t mutKeyPrefix(const uint8_t* key, int32_t length);
int compareEntryKey(const ProllyMutMap* map, const ProllyMutMapEntry* e, uint64_t prefix, const uint8_t* key,
                    int32_t length);
int compareEntries(const ProllyMutMap* map, const ProllyMutMapEntry* a, const ProllyMutMapEntry* b);

// Bisection over aOrder: the found position, or the insertion point with *found = false.
int32_t bsearch_key(const ProllyMutMap* map, const uint8_t* key, int32_t length, bool* found);

int rebuildHash(ProllyMutMap* map);
// Frees an entry's value unless the value arena holds it; pVal becomes null.
void releaseEntryValue(ProllyMutMapEntry* e);
void freeEntryData(ProllyMutMapEntry* e);
// Inline key pointers after entries moved.
void fixInlineKey(ProllyMutMapEntry* e);

inline int32_t relativeLevel(const ProllyMutMap* map, const ProllyMutMapEntry* e) {
  return uint32_t(e->savepointTag) > map->savepointBase
             ? int32_t(uint32_t(e->savepointTag) - map->savepointBase)
             : 0;
}

inline int32_t currentTag(const ProllyMutMap* map) {
  return map->savepointLevel > 0 ? int32_t(map->savepointBase + uint32_t(map->savepointLevel)) : 0;
}

void mutmapQuickSort(const ProllyMutMap* map, uint8_t* records, int32_t lo, int32_t hi);

}  // namespace prolly

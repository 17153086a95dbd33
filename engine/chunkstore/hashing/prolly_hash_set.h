// ProllyHashSet: an open-addressing set of chunk addresses, for walks that must remember which chunks
// they have seen (garbage collection, graph checks, synchronisation, history filters). Hashes sit
// inline in one flat array, occupancy in a separate byte array, so a lookup touches few cache lines.
// The load never exceeds one half: the set doubles before an insertion would pass it.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"

struct ProllyHashSet {
  ProllyHash* slots;
  uint8_t* occupied;  // 1 where the slot holds a hash
  int32_t capacity;   // a power of two, at least 256; 0 once freed
  int32_t count;
};

// Capacity: the smallest power of two >= 256 and >= 2 x expectedCount. SQLITE_OK or SQLITE_NOMEM.
int prollyHashSetInit(ProllyHashSet* set, int32_t expectedCount);
// SQLITE_OK when added or already present; SQLITE_NOMEM when the set cannot grow (it stays as it
// was); SQLITE_FULL when no free slot was found.
int prollyHashSetAdd(ProllyHashSet* set, const ProllyHash* hash);
// The same, telling whether the hash was new: one probe where a check and an add take two.
int prollyHashSetInsert(ProllyHashSet* set, const ProllyHash* hash, bool* added);
// 1 when present, else 0.
int prollyHashSetContains(const ProllyHashSet* set, const ProllyHash* hash);
// Frees both arrays and zeroes the record.
void prollyHashSetFree(ProllyHashSet* set);

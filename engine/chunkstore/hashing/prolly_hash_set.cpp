/*
 * Keeps a set of chunk hashes in an open-addressed table made of two parallel arrays, the hashes
 * and a byte per slot that marks it taken. Init sizes the table, inserts double it once it is half
 * full, and lookups and inserts share one linear probe. Single entries are never removed, which is
 * why a probe may stop at the first free slot. Capacity is a power of two while the set is live
 * and 0 once it is freed.
 */
#include "chunkstore/hashing/prolly_hash_set.h"

#include <cstring>

#include "chunkstore/memory/huge_pages.h"
#include "encoding/little_endian.h"
#include "sqlite3.h"

namespace {

// Must be a power of two: capacities only double from here, and the slot masks depend on it.
constexpr int32_t kMinimumCapacity = 256;
// Beyond these the slot array would pass what one allocation can hold.
constexpr int32_t kMaximumCapacity = 0x6666666;
// Half of kMaximumCapacity, so doubling stays within it. In powers of two, 0x2000000 may still
// double to 0x4000000, which may not.
constexpr int32_t kMaximumDoublableCapacity = 0x3333333;

// Compares in three word loads: the probe runs once per chunk a walk meets.
bool sameHash(const ProllyHash& a, const ProllyHash& b) {
  // The 20 bytes are covered as 8 + 8 + 4. They are copied with memcpy because a byte array has no
  // alignment guarantee.
  uint64_t a0, a1, b0, b1;
  uint32_t a2, b2;
  std::memcpy(&a0, a.bytes, 8);
  std::memcpy(&b0, b.bytes, 8);
  std::memcpy(&a1, a.bytes + 8, 8);
  std::memcpy(&b1, b.bytes + 8, 8);
  std::memcpy(&a2, a.bytes + 16, 4);
  std::memcpy(&b2, b.bytes + 16, 4);
  return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2)) == 0;
}

uint32_t homeSlot(const ProllyHash& hash, int32_t capacity) {
  // The mask acts as a modulo for a power of two: with capacity 256, a first word of 0x1234 lands
  // in slot 0x34, which is 52.
  return decodeFixed32(hash.bytes) & static_cast<uint32_t>(capacity - 1);
}

// Probes linearly from the hash's home slot. Returns the slot holding the hash or the first free one
// (found tells which), or -1 when all slots are taken by other hashes.
int32_t probe(const ProllyHash* slots, const uint8_t* occupied, int32_t capacity, const ProllyHash& hash,
              bool* found) {
  uint32_t slot = homeSlot(hash, capacity);
  for (int32_t visited = 0; visited < capacity; ++visited) {
    if (!occupied[slot]) {
      *found = false;
      return static_cast<int32_t>(slot);
    }
    if (sameHash(slots[slot], hash)) {
      *found = true;
      return static_cast<int32_t>(slot);
    }
    // Wraps at the end of the table: with capacity 256, slot 255 is followed by slot 0.
    slot = (slot + 1) & static_cast<uint32_t>(capacity - 1);
  }
  *found = false;
  return -1;
}

int insert(ProllyHash* slots, uint8_t* occupied, int32_t capacity, int32_t* count, const ProllyHash& hash,
           bool* added) {
  bool found = false;
  const int32_t slot = probe(slots, occupied, capacity, hash, &found);
  *added = false;
  // Needs every slot to hold another hash, which the half-full limit in prollyHashSetInsert keeps
  // from happening.
  if (slot < 0) return SQLITE_FULL;
  if (!found) {
    slots[slot] = hash;
    occupied[slot] = 1;
    ++*count;
    *added = true;
  }
  return SQLITE_OK;
}

int allocateArrays(int32_t capacity, ProllyHash** slots, uint8_t** occupied) {
  *slots = static_cast<ProllyHash*>(sqlite3_malloc64(sizeof(ProllyHash) * static_cast<uint64_t>(capacity)));
  *occupied = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(capacity)));
  if (*slots == nullptr || *occupied == nullptr) {
    // The output pointers keep their stale values after this, so a caller must discard them on
    // failure.
    sqlite3_free(*slots);
    sqlite3_free(*occupied);
    return SQLITE_NOMEM;
  }
  chunkStoreAdviseHugePages(*slots, sizeof(ProllyHash) * static_cast<uint64_t>(capacity));
  chunkStoreAdviseHugePages(*occupied, static_cast<uint64_t>(capacity));
  // Only the marks need clearing, as a slot's hash is read only when its mark is set.
  std::memset(*occupied, 0, static_cast<size_t>(capacity));
  return SQLITE_OK;
}

int grow(ProllyHashSet* set) {
  if (set->capacity > kMaximumDoublableCapacity) return SQLITE_NOMEM;
  const int32_t capacity = set->capacity * 2;
  ProllyHash* slots;
  uint8_t* occupied;
  if (allocateArrays(capacity, &slots, &occupied) != SQLITE_OK) return SQLITE_NOMEM;
  int32_t count = 0;
  // Hashes are inserted anew because their home slot depends on the capacity. The old arrays are
  // freed only after the last one is in, so a failure leaves the set as it was.
  for (int32_t i = 0; i < set->capacity; ++i) {
    if (!set->occupied[i]) continue;
    bool added = false;
    const int rc = insert(slots, occupied, capacity, &count, set->slots[i], &added);
    if (rc != SQLITE_OK) {
      sqlite3_free(slots);
      sqlite3_free(occupied);
      return rc;
    }
  }
  sqlite3_free(set->slots);
  sqlite3_free(set->occupied);
  *set = ProllyHashSet{slots, occupied, capacity, count};
  return SQLITE_OK;
}

}  // namespace

// Overwrites the set without freeing it, so it must not hold arrays already. The capacity leaves
// room for twice the expected count: 1000 gives 2048, while 128 or fewer gives 256.
int prollyHashSetInit(ProllyHashSet* set, int32_t expectedCount) {
  *set = ProllyHashSet{};
  int64_t capacity = kMinimumCapacity;
  while (capacity < 2 * static_cast<int64_t>(expectedCount)) capacity *= 2;
  if (capacity > kMaximumCapacity) return SQLITE_NOMEM;
  if (allocateArrays(static_cast<int32_t>(capacity), &set->slots, &set->occupied) != SQLITE_OK) {
    *set = ProllyHashSet{};
    return SQLITE_NOMEM;
  }
  set->capacity = static_cast<int32_t>(capacity);
  return SQLITE_OK;
}

int prollyHashSetInsert(ProllyHashSet* set, const ProllyHash* hash, bool* added) {
  *added = false;
  if (set->capacity == 0) return SQLITE_MISUSE;  // freed: never added to again
  // With capacity 256, the 129th distinct hash makes the table grow to 512 first.
  if (set->count >= set->capacity / 2) {
    // Only a hash not yet present needs the room.
    if (prollyHashSetContains(set, hash)) return SQLITE_OK;
    const int rc = grow(set);
    if (rc != SQLITE_OK) return rc;
  }
  return insert(set->slots, set->occupied, set->capacity, &set->count, *hash, added);
}

int prollyHashSetAdd(ProllyHashSet* set, const ProllyHash* hash) {
  bool added = false;
  return prollyHashSetInsert(set, hash, &added);
}

int prollyHashSetContains(const ProllyHashSet* set, const ProllyHash* hash) {
  if (set->capacity == 0) return 0;
  bool found = false;
  probe(set->slots, set->occupied, set->capacity, *hash, &found);
  return found ? 1 : 0;
}

// Resetting the set makes a second free harmless; lookups then find nothing and inserts return
// SQLITE_MISUSE until it is initialised again.
void prollyHashSetFree(ProllyHashSet* set) {
  sqlite3_free(set->slots);
  sqlite3_free(set->occupied);
  *set = ProllyHashSet{};
}

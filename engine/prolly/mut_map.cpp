/*
 * Collects pending inserts and deletes by key; a delete is an entry of its own. Entries are
 * appended to aEntry and keep their index, while aOrder lists those indexes in key order. An edit
 * builds a MutKey and goes through upsert, which appends, or changes the entry found after saving
 * its old state for an open savepoint. A map with keepSorted finds keys by binary search; a lazy
 * one lets its order go dirty and uses a hash index until an iterator needs the order. Pointers to
 * entries last only until the array grows.
 */
#include "prolly/mut_map.h"

#include <cstring>

#include "prolly/byte_order.h"
#include "prolly/mut_map_internal.h"
#include "sqlite3.h"

using namespace prolly;

namespace prolly {

// The key may point into the caller's bytes or into out itself, so both must stay in place while
// it is used. An int map encodes intKey only when no key bytes are given. A negative length counts
// as empty.
void mutKeyFrom(const ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey, MutKey* out) {
  if (map->isIntKey && (pKey == nullptr || nKey < 1)) {
    encodeIntKey(intKey, out->intBuf);
    out->bytes = out->intBuf;
    out->length = kIntKeySize;
  } else {
    out->bytes = pKey;
    out->length = nKey < 0 ? 0 : nKey;
  }
}

// Packs the first 8 bytes with the first one highest and pads with zeros, so comparing two
// different prefixes as numbers gives the byte order of the keys. The key "ab" becomes
// 0x6162000000000000.
uint64_t mutKeyPrefix(const uint8_t* key, int32_t length) {
  uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) prefix = prefix << 8 | (i < length ? key[i] : 0);
  return prefix;
}

// Most comparisons can end at the prefix without touching the key bytes. In an int map equal
// prefixes mean equal keys; blob keys may share 8 bytes or differ only in trailing zeros, so they
// need the full comparison.
int compareEntryKey(const ProllyMutMap* map, const ProllyMutMapEntry* e, uint64_t prefix, const uint8_t* key,
                    int32_t length) {
  if (e->keyPrefix != prefix) return e->keyPrefix < prefix ? -1 : 1;
  if (map->isIntKey) return 0;
  return compareKeys(e->pKey, e->nKey, key, length);
}

int compareEntries(const ProllyMutMap* map, const ProllyMutMapEntry* a, const ProllyMutMapEntry* b) {
  return compareEntryKey(map, a, b->keyPrefix, b->pKey, b->nKey);
}

// Needs aOrder sorted. Returns the position of the match, or where the key would be inserted:
// among 10, 20, 30, a search for 25 tests 20, then 30, and returns 2 with found false.
int32_t bsearch_key(const ProllyMutMap* map, const uint8_t* key, int32_t length, bool* found) {
  uint64_t prefix = mutKeyPrefix(key, length);
  int32_t lo = 0, hi = map->nEntry;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = compareEntryKey(map, &map->aEntry[map->aOrder[mid]], prefix, key, length);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = false;
  return lo;
}

// Arena bytes are not freed one by one; they go when the arena is reset. The lengths stay as they
// were, so a caller that keeps the entry must set them.
void releaseEntryValue(ProllyMutMapEntry* e) {
  if (!e->valueInArena) sqlite3_free(e->pVal);
  e->pVal = nullptr;
  e->valueInArena = 0;
}

void freeEntryData(ProllyMutMapEntry* e) {
  if (e->pKey != e->aKeyInline) sqlite3_free(e->pKey);
  e->pKey = nullptr;
  releaseEntryValue(e);
}

// A key of 1 to kMutInlineKeySize bytes lives inside its own entry, so after the entry moves in
// memory pKey has to be pointed at the new copy.
void fixInlineKey(ProllyMutMapEntry* e) {
  if (e->nKey >= 1 && e->nKey <= kMutInlineKeySize) e->pKey = e->aKeyInline;
}

}  // namespace prolly

namespace {

constexpr uint32_t kFnvOffset = 0x811C9DC5;
constexpr uint32_t kFnvPrime = 0x01000193;
constexpr int32_t kWholeKeyHashLimit = 128;
constexpr int32_t kHashEdgeBytes = 64;
constexpr int32_t kMinHashSlots = 32;
constexpr int32_t kFirstEntryAlloc = 16;
constexpr int32_t kFirstUndoAlloc = 8;
constexpr int32_t kMaxPositionRewrite = 64;

uint32_t fnv(uint32_t h, const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

// Above 128 bytes only the first 64, the last 64 and the length count. Two 300-byte keys that
// differ only at byte 100 therefore collide, which entryHasKey settles by comparing all bytes.
uint32_t keyHash(const uint8_t* key, int32_t length) {
  if (length <= 0) return 0;
  uint32_t h = kFnvOffset;
  if (length <= kWholeKeyHashLimit) {
    h = fnv(h, key, length);
  } else {
    h = fnv(h, key, kHashEdgeBytes);
    h = fnv(h, key + length - kHashEdgeBytes, kHashEdgeBytes);
  }
  return (h ^ uint32_t(length)) * kFnvPrime;
}

bool entryHasKey(const ProllyMutMap* map, const ProllyMutMapEntry* e, uint32_t hash, const MutKey& key) {
  if (e->keyHash != hash) return false;
  if (map->isIntKey) return e->keyPrefix == mutKeyPrefix(key.bytes, key.length);
  return e->nKey == key.length &&
         (key.length == 0 || std::memcmp(e->pKey, key.bytes, size_t(key.length)) == 0);
}

// Links the entry into the hash index. Its key hash is taken here, when it is first linked (the
// entries below nHashed have theirs): entries that are never looked up, as in a load in key order,
// never pay for it.
void hashInsertPhys(ProllyMutMap* map, int32_t index) {
  ProllyMutMapEntry* e = &map->aEntry[index];
  if (index >= map->nHashed) e->keyHash = keyHash(e->pKey, e->nKey);
  // The mask works because nHash is a power of two: rebuildHash starts at 32 slots and only
  // doubles.
  uint32_t mask = uint32_t(map->nHash - 1);
  uint32_t slot = e->keyHash & mask;
  while (map->aHash[slot] != 0) slot = (slot + 1) & mask;
  // Stored as index + 1, so that 0 can mean an empty slot.
  map->aHash[slot] = uint32_t(index) + 1;
}

// Links the entries added since the last lookup, growing the index first when it would pass half full.
int linkNewEntries(ProllyMutMap* map) {
  if (map->aHash == nullptr || 2 * int64_t(map->nEntry) + 2 > map->nHash) return rebuildHash(map);
  for (; map->nHashed < map->nEntry; ++map->nHashed) hashInsertPhys(map, map->nHashed);
  return SQLITE_OK;
}

// Entry index of the key through the hash index, or -1.
int findPhysLazy(ProllyMutMap* map, const MutKey& key, int32_t* index) {
  *index = -1;
  if (map->nEntry == 0) return SQLITE_OK;
  int rc = linkNewEntries(map);
  if (rc != SQLITE_OK) return rc;
  uint32_t hash = keyHash(key.bytes, key.length);
  uint32_t mask = uint32_t(map->nHash - 1);
  // The probe ends at the first empty slot. There is one, because linking leaves at least half of
  // the slots free.
  for (uint32_t slot = hash & mask; map->aHash[slot] != 0; slot = (slot + 1) & mask) {
    int32_t candidate = int32_t(map->aHash[slot]) - 1;
    if (entryHasKey(map, &map->aEntry[candidate], hash, key)) {
      *index = candidate;
      return SQLITE_OK;
    }
  }
  return SQLITE_OK;
}

struct Lookup {
  int32_t index = -1;    // entry index, -1 when absent
  int32_t position = 0;  // sorted insertion point (when the order is clean)
};

// With a dirty order aOrder cannot be searched by halving, and sorting it for each edit would cost
// far more than a hash lookup.
bool usesHashForEdits(const ProllyMutMap* map) { return !map->keepSorted && map->orderDirty; }

int locate(ProllyMutMap* map, const MutKey& key, Lookup* out) {
  if (usesHashForEdits(map)) {
    // No sorted position is known here; placeInOrder ignores it while the order is dirty and
    // appends.
    out->position = map->nEntry;
    return findPhysLazy(map, key, &out->index);
  }
  bool found = false;
  out->position = bsearch_key(map, key.bytes, key.length, &found);
  out->index = found ? map->aOrder[out->position] : -1;
  return SQLITE_OK;
}

// Makes room for one more entry in three parallel arrays. The new capacity is recorded only after
// all three have grown, so a failure in between leaves every array at least as large as
// nEntryAlloc says, and the next call can try again.
int growEntries(ProllyMutMap* map) {
  if (map->nEntry < map->nEntryAlloc) return SQLITE_OK;
  int64_t alloc = map->nEntryAlloc ? int64_t(map->nEntryAlloc) * 2 : kFirstEntryAlloc;
  if (alloc * int64_t(sizeof(ProllyMutMapEntry)) > 0x7fffffff) return SQLITE_NOMEM;
  ProllyMutMapEntry* old = map->aEntry;
  auto* entries = static_cast<ProllyMutMapEntry*>(
      sqlite3_realloc64(map->aEntry, uint64_t(alloc) * sizeof(ProllyMutMapEntry)));
  if (entries == nullptr) return SQLITE_NOMEM;
  map->aEntry = entries;
  if (entries != old)
    for (int32_t i = 0; i < map->nEntry; ++i) fixInlineKey(&entries[i]);
  auto* order = static_cast<int32_t*>(sqlite3_realloc64(map->aOrder, uint64_t(alloc) * 4));
  if (order == nullptr) return SQLITE_NOMEM;
  map->aOrder = order;
  auto* position = static_cast<int32_t*>(sqlite3_realloc64(map->aPosition, uint64_t(alloc) * 4));
  if (position == nullptr) return SQLITE_NOMEM;
  map->aPosition = position;
  map->nEntryAlloc = int32_t(alloc);
  return SQLITE_OK;
}

// Sets an entry's value to a copy of the bytes (reusing its buffer when large enough). Values of
// replacements get their own allocation: a row rewritten many times would otherwise fill the arena.
int replaceEntryValue(ProllyMutMapEntry* e, const uint8_t* pVal, int32_t nVal) {
  if (nVal <= 0 || pVal == nullptr) {
    releaseEntryValue(e);
    e->nVal = e->nValAlloc = 0;
    return SQLITE_OK;
  }
  // The new buffer is allocated before the old one is released, so running out of memory leaves
  // the old value whole. A smaller value reuses the buffer: 40 bytes over a 100-byte one set nVal
  // to 40 and leave nValAlloc at 100.
  if (nVal > e->nValAlloc) {
    auto* grown = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(nVal)));
    if (grown == nullptr) return SQLITE_NOMEM;
    releaseEntryValue(e);
    e->pVal = grown;
    e->nValAlloc = nVal;
  }
  std::memcpy(e->pVal, pVal, size_t(nVal));
  e->nVal = nVal;
  return SQLITE_OK;
}

// Saves an entry's state before a change under an open savepoint. No record is needed without a
// savepoint, or when the entry's level already reaches the current one: at level 2 an entry of
// level 0 is saved, one of level 2 is not. The record names the entry by index, since growth can
// move it.
int appendUndoRec(ProllyMutMap* map, int32_t index) {
  ProllyMutMapEntry* e = &map->aEntry[index];
  if (map->savepointLevel <= 0 || relativeLevel(map, e) >= map->savepointLevel) return SQLITE_OK;
  if (map->nUndo == map->nUndoAlloc) {
    int64_t alloc = map->nUndoAlloc ? int64_t(map->nUndoAlloc) * 2 : kFirstUndoAlloc;
    if (alloc * int64_t(sizeof(ProllyMutMapUndo)) > 0x7fffffff) return SQLITE_NOMEM;
    auto* undo = static_cast<ProllyMutMapUndo*>(
        sqlite3_realloc64(map->aUndo, uint64_t(alloc) * sizeof(ProllyMutMapUndo)));
    if (undo == nullptr) return SQLITE_NOMEM;
    map->aUndo = undo;
    map->nUndoAlloc = int32_t(alloc);
  }
  ProllyMutMapUndo rec{};
  // The old value is copied, because the change that follows may overwrite or free its buffer. The
  // record is counted only once complete, so a failed allocation adds none.
  if (e->nVal > 0) {
    rec.pPrevVal = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(e->nVal)));
    if (rec.pPrevVal == nullptr) return SQLITE_NOMEM;
    std::memcpy(rec.pPrevVal, e->pVal, size_t(e->nVal));
  }
  rec.level = map->savepointLevel;
  rec.entryIndex = index;
  rec.prevTag = relativeLevel(map, e);
  rec.prevOp = e->op;
  rec.nPrevVal = e->nVal;
  rec.nPrevZeroTail = e->nZeroTail;
  map->aUndo[map->nUndo++] = rec;
  return SQLITE_OK;
}

// Changes an existing entry into an insert with the value, or into a delete.
int changeEntry(ProllyMutMap* map, int32_t index, uint8_t op, const uint8_t* pVal, int32_t nVal) {
  ProllyMutMapEntry* e = &map->aEntry[index];
  if (op == kMutDelete && e->op == kMutDelete) return SQLITE_OK;
  // The undo record has to come before the value is replaced, and the new tag after it, since the
  // tag decides whether a record is taken.
  int rc = appendUndoRec(map, index);
  if (rc != SQLITE_OK) return rc;
  rc = replaceEntryValue(e, op == kMutInsert ? pVal : nullptr, op == kMutInsert ? nVal : 0);
  if (rc != SQLITE_OK) return rc;
  e->op = op;
  e->nZeroTail = 0;
  e->savepointTag = currentTag(map);
  return SQLITE_OK;
}

// Runs before nEntry is raised, on arrays that already have room for one more. With 5 entries and
// position 2, three indexes move up and positions 2 to 5 are rewritten. A lazy map keeps its order
// this way only while it is clean and has been requested; otherwise the index goes to the end and
// the order turns dirty.
void placeInOrder(ProllyMutMap* map, int32_t index, int32_t position) {
  if (map->keepSorted || (!map->orderDirty && map->orderRequested)) {
    int32_t moved = map->nEntry - position;
    std::memmove(map->aOrder + position + 1, map->aOrder + position, size_t(moved) * 4);
    map->aOrder[position] = index;
    // A long shift would make each insert rewrite many positions, so aPosition is declared stale
    // instead and prollyMutMapOrderIndexFromEntry searches.
    if (moved > kMaxPositionRewrite) {
      map->positionStale = 1;
    } else {
      for (int32_t p = position; p <= map->nEntry; ++p) map->aPosition[map->aOrder[p]] = p;
    }
  } else {
    map->aOrder[map->nEntry] = index;
    map->aPosition[index] = map->nEntry;
    map->orderDirty = 1;
  }
}

// The value of a new entry: from the arena when it fits there.
int setNewEntryValue(ProllyMutMap* map, ProllyMutMapEntry* e, const uint8_t* pVal, int32_t nVal) {
  uint8_t* bytes = pVal != nullptr ? prollyValueArenaAlloc(&map->values, nVal) : nullptr;
  // Without bytes to copy or room in the arena, the value gets its own allocation or stays empty.
  if (bytes == nullptr) return replaceEntryValue(e, pVal, nVal);
  std::memcpy(bytes, pVal, size_t(nVal));
  e->pVal = bytes;
  e->nVal = e->nValAlloc = nVal;
  e->valueInArena = 1;
  return SQLITE_OK;
}

// Adds a key that must not be in the map yet; position matters only while the order is kept. Until
// nEntry is raised near the end the new slot does not count, so an early return leaves the map's
// contents as they were.
int appendEntry(ProllyMutMap* map, int32_t position, const MutKey& key, uint8_t op, const uint8_t* pVal,
                int32_t nVal, int64_t zeroTail) {
  int rc = growEntries(map);
  if (rc != SQLITE_OK) return rc;
  int32_t index = map->nEntry;
  ProllyMutMapEntry* e = &map->aEntry[index];
  std::memset(e, 0, sizeof *e);
  e->op = op;
  e->savepointTag = currentTag(map);
  if (key.length > kMutInlineKeySize) {
    e->pKey = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(key.length)));
    if (e->pKey == nullptr) return SQLITE_NOMEM;
  } else {
    e->pKey = e->aKeyInline;
  }
  if (key.length > 0) std::memcpy(e->pKey, key.bytes, size_t(key.length));
  e->nKey = key.length;
  e->keyPrefix = mutKeyPrefix(key.bytes, key.length);
  if (op == kMutInsert && (rc = setNewEntryValue(map, e, pVal, nVal)) != SQLITE_OK) {
    freeEntryData(e);
    return rc;
  }
  e->nZeroTail = zeroTail;
  // Comparing with the entry appended just before is enough: as long as the flag holds, that one
  // is the greatest. One key out of order clears it.
  if (!map->keepSorted && map->appendSorted && index > 0 &&
      compareEntries(map, &map->aEntry[index - 1], e) > 0)
    map->appendSorted = 0;
  placeInOrder(map, index, position);
  map->nEntry++;
  map->changeCounter++;
  return SQLITE_OK;
}

// Whether the key sorts after every key of the map, when the map knows its greatest key without a
// search: the last in key order, or the last appended while appends came in key order.
bool beyondGreatestKey(const ProllyMutMap* map, const MutKey& key) {
  // An empty map has no greatest key, so its first entry goes through locate.
  if (map->nEntry == 0) return false;
  const ProllyMutMapEntry* greatest = nullptr;
  if (map->keepSorted || !map->orderDirty) {
    greatest = &map->aEntry[map->aOrder[map->nEntry - 1]];
  } else if (map->appendSorted) {
    greatest = &map->aEntry[map->nEntry - 1];
  } else {
    return false;
  }
  // Strictly smaller, so a key equal to the greatest is not appended twice but goes on to the
  // lookup and changes the existing entry.
  return compareEntryKey(map, greatest, mutKeyPrefix(key.bytes, key.length), key.bytes, key.length) < 0;
}

int upsert(ProllyMutMap* map, const MutKey& key, uint8_t op, const uint8_t* pVal, int32_t nVal,
           int64_t zeroTail) {
  // Keys arriving in order (a bulk load, an index build) append without a search.
  if (beyondGreatestKey(map, key)) return appendEntry(map, map->nEntry, key, op, pVal, nVal, zeroTail);
  Lookup found;
  int rc = locate(map, key, &found);
  if (rc != SQLITE_OK) return rc;
  if (found.index < 0) return appendEntry(map, found.position, key, op, pVal, nVal, zeroTail);
  rc = changeEntry(map, found.index, op, pVal, nVal);
  // Set afterwards because changeEntry clears the zero tail; a delete keeps it at 0.
  if (rc == SQLITE_OK && op == kMutInsert) map->aEntry[found.index].nZeroTail = zeroTail;
  return rc;
}

// Edit of a key the caller knows is absent: a dirty lazy map appends without a lookup.
int upsertAbsent(ProllyMutMap* map, const MutKey& key, uint8_t op, const uint8_t* pVal, int32_t nVal) {
  // No check is made here: a key that is present after all would get a second entry.
  if (usesHashForEdits(map)) return appendEntry(map, map->nEntry, key, op, pVal, nVal, 0);
  return upsert(map, key, op, pVal, nVal, 0);
}

// The callers turn the pointer into an index by subtraction, which is valid only inside the array.
// The bound is nEntry, so slots allocated but not yet filled are refused as well.
int checkEntry(const ProllyMutMap* map, const ProllyMutMapEntry* entry) {
  if (map == nullptr || entry == nullptr) return SQLITE_MISUSE;
  if (entry < map->aEntry || entry >= map->aEntry + map->nEntry) {
    sqlite3_log(SQLITE_CORRUPT, "vaskmere: database corruption: pending edit outside its map");
    return SQLITE_CORRUPT;
  }
  return SQLITE_OK;
}

}  // namespace

namespace prolly {

// Gives the index at least two slots per entry and never shrinks it: 20 entries need 40, so 32
// doubles to 64. All entries are linked again, because a key's slot depends on the table size.
int rebuildHash(ProllyMutMap* map) {
  int64_t slots = kMinHashSlots;
  while (slots < 2 * int64_t(map->nEntry)) slots *= 2;
  if (slots < map->nHash) slots = map->nHash;
  if (slots * 4 > 0x7fffffff) return SQLITE_NOMEM;
  if (slots != map->nHash) {
    auto* table = static_cast<uint32_t*>(sqlite3_realloc64(map->aHash, uint64_t(slots) * 4));
    if (table == nullptr) return SQLITE_NOMEM;
    map->aHash = table;
    map->nHash = int32_t(slots);
  }
  std::memset(map->aHash, 0, size_t(map->nHash) * 4);
  // hashInsertPhys computes key hashes only from nHashed on, so nHashed may be moved up only after
  // this loop.
  for (int32_t i = 0; i < map->nEntry; ++i) hashInsertPhys(map, i);
  map->nHashed = map->nEntry;
  return SQLITE_OK;
}

}  // namespace prolly

void prollyMutMapInit(ProllyMutMap* map, int isIntKey, int keepSorted) {
  std::memset(map, 0, sizeof *map);
  map->isIntKey = uint8_t(isIntKey != 0);
  map->keepSorted = uint8_t(keepSorted != 0);
  // A lazy map starts dirty, so edits append or use the hash index from the start and nothing is
  // sorted until the order is needed.
  map->orderDirty = uint8_t(keepSorted == 0);
  map->appendSorted = 1;
}

int prollyMutMapInsert(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey,
                       const uint8_t* pVal, int32_t nVal) {
  MutKey key;
  mutKeyFrom(map, pKey, nKey, intKey, &key);
  return upsert(map, key, kMutInsert, pVal, nVal, 0);
}

int prollyMutMapInsertAbsent(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey,
                             const uint8_t* pVal, int32_t nVal) {
  MutKey key;
  mutKeyFrom(map, pKey, nKey, intKey, &key);
  return upsertAbsent(map, key, kMutInsert, pVal, nVal);
}

int prollyMutMapInsertZeroTail(ProllyMutMap* map, int64_t intKey, const uint8_t* pVal, int32_t nVal,
                               int64_t nZeroTail) {
  MutKey key;
  mutKeyFrom(map, nullptr, 0, intKey, &key);
  // The tail is kept as a length only, with negative lengths taken as 0.
  return upsert(map, key, kMutInsert, pVal, nVal, nZeroTail < 1 ? 0 : nZeroTail);
}

int prollyMutMapReplaceEntry(ProllyMutMap* map, ProllyMutMapEntry* entry, const uint8_t* pVal, int32_t nVal) {
  int rc = checkEntry(map, entry);
  if (rc != SQLITE_OK) return rc;
  return changeEntry(map, int32_t(entry - map->aEntry), kMutInsert, pVal, nVal);
}

// A key the map does not hold still gets an entry with kMutDelete, so the delete is remembered.
int prollyMutMapDelete(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey) {
  MutKey key;
  mutKeyFrom(map, pKey, nKey, intKey, &key);
  return upsert(map, key, kMutDelete, nullptr, 0, 0);
}

int prollyMutMapDeleteAbsent(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey) {
  MutKey key;
  mutKeyFrom(map, pKey, nKey, intKey, &key);
  return upsertAbsent(map, key, kMutDelete, nullptr, 0);
}

int prollyMutMapDeleteEntry(ProllyMutMap* map, ProllyMutMapEntry* entry) {
  int rc = checkEntry(map, entry);
  if (rc != SQLITE_OK) return rc;
  return changeEntry(map, int32_t(entry - map->aEntry), kMutDelete, nullptr, 0);
}

// A lazy map is always searched through the hash index here, even when its order is clean. The
// entry found may be a delete, so callers have to look at its op.
int prollyMutMapFindRc(ProllyMutMap* map, const uint8_t* pKey, int32_t nKey, int64_t intKey,
                       ProllyMutMapEntry** entry) {
  *entry = nullptr;
  if (map->nEntry == 0) return SQLITE_OK;
  MutKey key;
  mutKeyFrom(map, pKey, nKey, intKey, &key);
  int32_t index = -1;
  if (!map->keepSorted) {
    int rc = findPhysLazy(map, key, &index);
    if (rc != SQLITE_OK) return rc;
  } else {
    bool found = false;
    int32_t position = bsearch_key(map, key.bytes, key.length, &found);
    if (found) index = map->aOrder[position];
  }
  if (index >= 0) *entry = &map->aEntry[index];
  return SQLITE_OK;
}

int32_t prollyMutMapOrderIndexFromEntry(ProllyMutMap* map, const ProllyMutMapEntry* entry) {
  if (!map->keepSorted && map->orderDirty) {
    // Sorting just for one answer is avoided: the number of smaller keys is the position the entry
    // would have in key order.
    int32_t smaller = 0;
    for (int32_t i = 0; i < map->nEntry; ++i)
      if (compareEntries(map, &map->aEntry[i], entry) < 0) smaller++;
    return smaller;
  }
  // aPosition answers directly unless long shifts have made it stale; then, and for a map with
  // keepSorted, the key is searched.
  if (!map->keepSorted && !map->positionStale) return map->aPosition[entry - map->aEntry];
  bool found = false;
  int32_t position = bsearch_key(map, entry->pKey, entry->nKey, &found);
  return found ? position : map->nEntry;
}

// Puts the iterator on the first key not below the wanted one: with 10, 20, 30, a seek to 25 gives
// position 2 and a seek to 40 gives 3, the end. If the order cannot be made, the iterator is put
// at the end too.
int prollyMutMapIterSeek(ProllyMutMapIter* iter, ProllyMutMap* map, const uint8_t* pKey, int32_t nKey,
                         int64_t intKey) {
  iter->pMap = map;
  int rc = ensureOrder(map);
  if (rc != SQLITE_OK) {
    iter->iPos = map->nEntry;
    return rc;
  }
  MutKey key;
  mutKeyFrom(map, pKey, nKey, intKey, &key);
  bool found = false;
  iter->iPos = bsearch_key(map, key.bytes, key.length, &found);
  return SQLITE_OK;
}

// Empties the map but keeps its arrays for the next edits. The order counts as clean while there
// are no entries; a lazy map's first append makes it dirty again. The savepoint level stays, but
// the undo records go, since their entry indexes no longer mean anything.
void prollyMutMapClear(ProllyMutMap* map) {
  for (int32_t i = 0; i < map->nEntry; ++i) freeEntryData(&map->aEntry[i]);
  map->nEntry = 0;
  map->orderDirty = map->orderRequested = map->positionStale = 0;
  map->appendSorted = 1;
  map->changeCounter++;
  // Old slots would otherwise point at entries that are gone.
  if (map->nHashed > 0) std::memset(map->aHash, 0, size_t(map->nHash) * 4);
  map->nHashed = 0;
  prollyValueArenaReset(&map->values);
  for (int32_t i = 0; i < map->nUndo; ++i) sqlite3_free(map->aUndo[i].pPrevVal);
  map->nUndo = 0;
  map->savepointBase = 0;
}

// Pointers and capacities go back to zero while the key kind and keepSorted stay, so the map can
// be filled again and a second free finds nothing to release.
void prollyMutMapFree(ProllyMutMap* map) {
  prollyMutMapClear(map);
  sqlite3_free(map->aEntry);
  sqlite3_free(map->aOrder);
  sqlite3_free(map->aPosition);
  sqlite3_free(map->aHash);
  sqlite3_free(map->aSortScratch);
  sqlite3_free(map->aUndo);
  prollyValueArenaFree(&map->values);
  map->aEntry = nullptr;
  map->aOrder = map->aPosition = nullptr;
  map->aHash = nullptr;
  map->aSortScratch = nullptr;
  map->aUndo = nullptr;
  map->nHash = map->nSortScratch = map->nUndoAlloc = map->nEntryAlloc = 0;
  map->savepointLevel = 0;
}

int64_t prollyMutMapEntryIntKey(const ProllyMutMapEntry* entry) {
  // The 0 returned for an entry without an int key looks the same as the real key 0.
  if (entry == nullptr || entry->pKey == nullptr || entry->nKey != kIntKeySize) return 0;
  return decodeIntKey(entry->pKey);
}

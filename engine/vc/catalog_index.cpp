/*
 * Builds hash tables over arrays that stay with the caller, to find a catalog entry by name or by
 * number without scanning. Both tables probe linearly from a hashed slot and store element index +
 * 1, so zeroed memory reads as empty. Init must come before the finds, and the array must neither
 * move nor change its names or numbers until the index is freed, since the slots refer to it by
 * position. When a key repeats, the first element in the array wins.
 */
#include "vc/catalog_index.h"

#include <cstring>

#include "sqlite3.h"

namespace {

constexpr uint32_t kFirstCapacity = 16;
constexpr uint32_t kNumberHashFactor = 0x9E3779B1u;

// Callers rule out counts below 1 first. Doubling from 16 gives 16 slots for 8 elements and 32 for
// 9; at least half the slots thus stay empty, which is what ends the probe loops, and a power of
// two lets a mask wrap the position.
uint32_t capacityFor(int32_t count) {
  uint32_t capacity = kFirstCapacity;
  while (capacity < 2 * static_cast<uint64_t>(count)) capacity *= 2;
  return capacity;
}

uint32_t fnv1a(const char* name) {
  uint32_t hash = 0x811C9DC5u;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    hash ^= *p;
    hash *= 16777619u;
  }
  return hash;
}

// Reads the pointer by byte offset, since the index knows the record's stride but not its type.
const char* nameAt(const VaskmereNameIndex* index, uint32_t element) {
  const char* name = nullptr;
  std::memcpy(&name, index->base + static_cast<size_t>(element) * index->stride + index->namePosition, sizeof name);
  return name;
}

}  // namespace

int vaskmereNameIndexInit(VaskmereNameIndex* index, const void* base, int32_t count, uint32_t stride,
                          uint32_t namePosition) {
  *index = VaskmereNameIndex{nullptr, 0, static_cast<const uint8_t*>(base), stride, namePosition};
  // Capacity stays 0 here, which the find takes as no match.
  if (count < 1) return SQLITE_OK;
  const uint32_t capacity = capacityFor(count);
  auto* slots = static_cast<uint32_t*>(sqlite3_malloc64(sizeof(uint32_t) * uint64_t{capacity}));
  if (slots == nullptr) return SQLITE_NOMEM;
  std::memset(slots, 0, sizeof(uint32_t) * capacity);
  index->slots = slots;
  index->capacity = capacity;
  for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
    const char* name = nameAt(index, i);
    if (name == nullptr) continue;
    for (uint32_t at = fnv1a(name) & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
      if (slots[at] == 0) {
        slots[at] = i + 1;
        break;
      }
      if (std::strcmp(nameAt(index, slots[at] - 1), name) == 0) break;  // the first one stays
    }
  }
  return SQLITE_OK;
}

// Probes the way init inserts, so the first empty slot proves the name absent; this holds because
// slots are never cleared one by one.
const void* addNameIndexFind(const VaskmereNameIndex* index, const char* name) {
  if (name == nullptr || index->capacity == 0) return nullptr;
  for (uint32_t at = fnv1a(name) & (index->capacity - 1);; at = (at + 1) & (index->capacity - 1)) {
    const uint32_t slot = index->slots[at];
    if (slot == 0) return nullptr;
    if (std::strcmp(nameAt(index, slot - 1), name) == 0) {
      return index->base + static_cast<size_t>(slot - 1) * index->stride;
    }
  }
}

void addNameIndexFree(VaskmereNameIndex* index) {
  sqlite3_free(index->slots);
  *index = VaskmereNameIndex{};
}

int statusCatalogIndexInit(StatusCatalogIndex* index, const TableEntry* entries, int32_t count) {
  *index = StatusCatalogIndex{entries, count, {}, nullptr, 0};
  int rc = vaskmereNameIndexInit(&index->names, entries, count, sizeof(TableEntry), offsetof(TableEntry, name));
  if (rc != SQLITE_OK || count < 1) return rc;
  const uint32_t capacity = capacityFor(count);
  auto* slots = static_cast<uint32_t*>(sqlite3_malloc64(2 * sizeof(uint32_t) * uint64_t{capacity}));
  if (slots == nullptr) {
    // Drops the name index already built, so a failed init leaves nothing to free.
    statusCatalogIndexFree(index);
    return SQLITE_NOMEM;
  }
  std::memset(slots, 0, 2 * sizeof(uint32_t) * capacity);
  index->numberSlots = slots;
  index->numberCapacity = capacity;
  for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
    const uint32_t number = entries[i].tableNumber;
    // The multiplier's low four bits are 0001, so with 16 slots the numbers 2 and 18 both start at
    // slot 2 and the later one goes to slot 3.
    for (uint32_t at = (number * kNumberHashFactor) & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
      if (slots[2 * at + 1] == 0) {
        slots[2 * at] = number;
        slots[2 * at + 1] = i + 1;
        break;
      }
      if (slots[2 * at] == number) break;
    }
  }
  return SQLITE_OK;
}

void statusCatalogIndexFree(StatusCatalogIndex* index) {
  addNameIndexFree(&index->names);
  sqlite3_free(index->numberSlots);
  *index = StatusCatalogIndex{};
}

int statusInitPairIndexes(StatusCatalogIndex* oldIndex, StatusCatalogIndex* newIndex, const TableEntry* oldEntries,
                          int32_t oldCount, const TableEntry* newEntries, int32_t newCount) {
  int rc = statusCatalogIndexInit(oldIndex, oldEntries, oldCount);
  if (rc != SQLITE_OK) return rc;
  rc = statusCatalogIndexInit(newIndex, newEntries, newCount);
  if (rc != SQLITE_OK) statusCatalogIndexFree(oldIndex);
  return rc;
}

const TableEntry* statusCatalogFindByName(const StatusCatalogIndex* index, const char* name) {
  return static_cast<const TableEntry*>(addNameIndexFind(&index->names, name));
}

const TableEntry* statusCatalogFindByNumber(const StatusCatalogIndex* index, uint32_t tableNumber) {
  if (index->numberCapacity == 0) return nullptr;
  const uint32_t mask = index->numberCapacity - 1;
  for (uint32_t at = (tableNumber * kNumberHashFactor) & mask;; at = (at + 1) & mask) {
    // Has to be tested before the number, because an empty slot's zeroed key would equal a search
    // for table number 0.
    const uint32_t entry = index->numberSlots[2 * at + 1];
    if (entry == 0) return nullptr;
    if (index->numberSlots[2 * at] == tableNumber) return &index->entries[entry - 1];
  }
}

const TableEntry* statusCatalogFindEntry(const StatusCatalogIndex* index, const TableEntry* other) {
  return other->name != nullptr ? statusCatalogFindByName(index, other->name)
                                : statusCatalogFindByNumber(index, other->tableNumber);
}

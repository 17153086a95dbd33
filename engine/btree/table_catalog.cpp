/*
 * Keeps one array of entries sorted by table number: lookups try a remembered position before
 * bisecting, and changes shift the tail of the array. Entries move as raw bytes, so a pointer from
 * catFind or catAdd holds only until the next insertion or removal. Each entry owns its name and
 * pending map, which are freed with it.
 */
#include "btree/table_catalog.h"

#include "btree/array_growth.h"

#include <cstring>

#include "prolly/mut_map.h"
#include "sqlite3.h"

namespace {

constexpr int32_t kFirstCapacity = 16;

// Index of the first entry whose number is not below tableNumber.
int32_t lowerBound(const TableCatalog* catalog, uint32_t tableNumber) {
  int32_t lo = 0;
  int32_t hi = catalog->count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (catalog->entries[mid].tableNumber < tableNumber) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // With numbers 1, 4, 9, looking for 5 gives 2 and looking for 10 gives 3, the count itself, so
  // callers test the index before reading there.
  return lo;
}

void freeEntryContents(TableEntry* entry) {
  sqlite3_free(entry->name);
  catFreePendingMap(entry->pending);
}

}  // namespace

void catFreePendingMap(ProllyMutMap* map) {
  if (map == nullptr) return;
  prollyMutMapFree(map);
  sqlite3_free(map);
}

TableEntry* catFind(const TableCatalog* catalog, uint32_t tableNumber) {
  // As unsigned, a negative hint also fails the single bounds test; a hint gone stale through a
  // shift fails the number comparison.
  const auto last = static_cast<uint32_t>(catalog->lastFound);
  if (last < static_cast<uint32_t>(catalog->count) && catalog->entries[last].tableNumber == tableNumber) {
    return &catalog->entries[last];
  }
  int32_t at = lowerBound(catalog, tableNumber);
  if (at < catalog->count && catalog->entries[at].tableNumber == tableNumber) {
    catalog->lastFound = at;
    return &catalog->entries[at];
  }
  return nullptr;
}

TableEntry* catAdd(TableCatalog* catalog, uint32_t tableNumber, uint8_t flags) {
  int32_t at = lowerBound(catalog, tableNumber);
  if (at < catalog->count && catalog->entries[at].tableNumber == tableNumber) {
    catalog->entries[at].flags = flags;
    return &catalog->entries[at];
  }
  if (growForOneMore(catalog->entries, catalog->count, catalog->capacity, kFirstCapacity,
                      prolly::kCatalogMaxEntries) != SQLITE_OK) {
    return nullptr;
  }
  std::memmove(&catalog->entries[at + 1], &catalog->entries[at],
               static_cast<size_t>(catalog->count - at) * sizeof(TableEntry));
  TableEntry* entry = &catalog->entries[at];
  // The slot still holds the bytes of the entry just shifted up; without clearing, two entries
  // would own the same name and pending map.
  std::memset(entry, 0, sizeof(*entry));
  entry->tableNumber = tableNumber;
  entry->flags = flags;
  catalog->count++;
  return entry;
}

void catRemove(TableCatalog* catalog, uint32_t tableNumber) {
  TableEntry* entry = catFind(catalog, tableNumber);
  if (entry == nullptr) return;
  freeEntryContents(entry);
  int32_t at = static_cast<int32_t>(entry - catalog->entries);
  std::memmove(entry, entry + 1, static_cast<size_t>(catalog->count - at - 1) * sizeof(TableEntry));
  catalog->count--;
}

void catFree(TableCatalog* catalog) {
  for (int32_t i = 0; i < catalog->count; i++) freeEntryContents(&catalog->entries[i]);
  sqlite3_free(catalog->entries);
  catalog->entries = nullptr;
  // lastFound may keep its old value, since no position is below a count of 0.
  catalog->count = 0;
  catalog->capacity = 0;
}

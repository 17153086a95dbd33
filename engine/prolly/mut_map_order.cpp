// Ordering of a lazy mutation map: deferred to the first ordered read, then a radix sort on the
// 8-byte key prefixes (quicksort for small maps and for runs of equal prefixes).
#include <cstring>
#include <utility>

#include "prolly/mut_map.h"
#include "prolly/mut_map_internal.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

struct SortRecord {
  uint64_t prefix;
  int32_t index;
};
// ensureScratch counts on this size: 16 bytes per allocated entry, or 32 when the radix sort needs
// a second array.
static_assert(sizeof(SortRecord) == 16, "sort records are 16 bytes");

constexpr int32_t kRadixThreshold = 128;
constexpr int32_t kInsertionSortSpan = 17;  // bounds differing by less than this: insertion sort
// The largest capacity whose radix scratch still fits the int32_t nSortScratch: 67108863 * 32 =
// 2147483616, while one entry more would give 2^31.
constexpr int32_t kMaxSortableAlloc = 0x3FFFFFF;

// Integer keys are exactly 8 bytes, so equal prefixes mean equal keys. Byte keys need the full
// comparison: "a" and "a" followed by a zero byte share a prefix.
int compareRecords(const ProllyMutMap* map, const SortRecord& a, const SortRecord& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  if (map->isIntKey) return 0;
  return compareEntries(map, &map->aEntry[a.index], &map->aEntry[b.index]);
}

void insertionSort(const ProllyMutMap* map, SortRecord* r, int32_t lo, int32_t hi) {
  for (int32_t i = lo + 1; i <= hi; ++i) {
    SortRecord v = r[i];
    int32_t j = i - 1;
    while (j >= lo && compareRecords(map, r[j], v) > 0) {
      r[j + 1] = r[j];
      --j;
    }
    r[j + 1] = v;
  }
}

// Least-significant-byte radix sort on the prefix, 8 stable passes; ends in `records`.
void radixSort(SortRecord* records, SortRecord* other, int32_t n) {
  SortRecord* from = records;
  SortRecord* to = other;
  for (int shift = 0; shift < 64; shift += 8) {
    int32_t counts[257] = {};
    // Counting one slot higher makes counts[b], after the summing, the first output position for
    // byte b. Bytes 2, 0, 2 give counts[0] = 0 and counts[2] = 1, so the 0 lands at 0 and the 2s
    // at 1 and 2.
    for (int32_t i = 0; i < n; ++i) counts[((from[i].prefix >> shift) & 0xff) + 1]++;
    for (int b = 0; b < 256; ++b) counts[b + 1] += counts[b];
    for (int32_t i = 0; i < n; ++i) to[counts[(from[i].prefix >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
}

int ensureScratch(ProllyMutMap* map, bool radix) {
  int64_t bytes = int64_t(map->nEntryAlloc) * (radix ? 32 : 16);
  if (bytes <= map->nSortScratch) return SQLITE_OK;
  auto* scratch = static_cast<uint8_t*>(sqlite3_realloc64(map->aSortScratch, uint64_t(bytes)));
  // A failed realloc leaves the old buffer allocated, so the map keeps it with its old size.
  if (scratch == nullptr) return SQLITE_NOMEM;
  map->aSortScratch = scratch;
  map->nSortScratch = int32_t(bytes);
  return SQLITE_OK;
}

int sortEntries(ProllyMutMap* map) {
  int32_t n = map->nEntry;
  bool radix = n >= kRadixThreshold;
  if (radix && map->nEntryAlloc > kMaxSortableAlloc) return SQLITE_TOOBIG;
  int rc = ensureScratch(map, radix);
  if (rc != SQLITE_OK) return rc;
  auto* records = reinterpret_cast<SortRecord*>(map->aSortScratch);
  for (int32_t i = 0; i < n; ++i) records[i] = {map->aEntry[i].keyPrefix, i};
  if (!radix) {
    mutmapQuickSort(map, map->aSortScratch, 0, n - 1);
  } else {
    radixSort(records, records + map->nEntryAlloc, n);
    // The radix passes order by prefix alone; each run of equal prefixes is still to be sorted by
    // whole key.
    for (int32_t start = 0; start < n;) {
      int32_t end = start + 1;
      while (end < n && records[end].prefix == records[start].prefix) ++end;
      if (end - start >= 2) mutmapQuickSort(map, map->aSortScratch, start, end - 1);
      start = end;
    }
  }
  for (int32_t i = 0; i < n; ++i) map->aOrder[i] = records[i].index;
  return SQLITE_OK;
}

}  // namespace

namespace prolly {

void mutmapQuickSort(const ProllyMutMap* map, uint8_t* raw, int32_t lo, int32_t hi) {
  auto* r = reinterpret_cast<SortRecord*>(raw);
  while (hi - lo >= kInsertionSortSpan) {
    int32_t mid = lo + (hi - lo) / 2;
    // These swaps leave r[lo] <= r[mid] <= r[hi], so both scans below stop inside the range
    // without bounds checks.
    if (compareRecords(map, r[mid], r[lo]) < 0) std::swap(r[mid], r[lo]);
    if (compareRecords(map, r[hi], r[lo]) < 0) std::swap(r[hi], r[lo]);
    if (compareRecords(map, r[hi], r[mid]) < 0) std::swap(r[hi], r[mid]);
    SortRecord pivot = r[mid];
    int32_t i = lo, j = hi;
    while (i <= j) {
      while (compareRecords(map, r[i], pivot) < 0) ++i;
      while (compareRecords(map, r[j], pivot) > 0) --j;
      if (i <= j) std::swap(r[i++], r[j--]);
    }
    // Recursing into the smaller part and looping on the larger keeps the stack depth logarithmic.
    if (j - lo < hi - i) {
      mutmapQuickSort(map, raw, lo, j);
      lo = i;
    } else {
      mutmapQuickSort(map, raw, i, hi);
      hi = j;
    }
  }
  insertionSort(map, r, lo, hi);
}

}  // namespace prolly

// On failure orderDirty stays set and aOrder is untouched, so a later call sorts again.
int ensureOrder(ProllyMutMap* map) {
  map->orderRequested = 1;
  if (map->keepSorted || !map->orderDirty) return SQLITE_OK;
  int32_t n = map->nEntry;
  if (map->appendSorted || n < 2) {
    for (int32_t i = 0; i < n; ++i) map->aOrder[i] = i;
  } else {
    int rc = sortEntries(map);
    if (rc != SQLITE_OK) return rc;
  }
  // With aOrder {2, 0, 1} this gives aPosition {1, 2, 0}.
  for (int32_t i = 0; i < n; ++i) map->aPosition[map->aOrder[i]] = i;
  map->orderDirty = 0;
  map->positionStale = 0;
  return SQLITE_OK;
}

/*
 * Answers hash lookups from index pages in the log and, on request, merges those pages into the
 * in-memory index. A page passes bounds, header and hash checks in chunkStoreReadLazyPage, then
 * checkPage, then checkLeafEntries if it is a leaf; the function that descends runs checkChildren
 * on an internal page. On top sit a loop for one hash, a recursion for a sorted batch, and a
 * recursion that collects the leaves for chunkStoreMaterializeIndex. The two lookups raise the
 * shared counter lazy.pagesRead, which chunkStoreSettleIndex compares with an estimate of the
 * index size to decide when to merge.
 */
#include "chunkstore/index/index_pages.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"

namespace {

constexpr uint32_t kTopBit32 = 0x80000000u;

// Borrows the caller's page buffer: entries points into it, so a view is good until the buffer is
// freed or the next page is read into it. checkPage fills it in.
struct PageView {
  bool leaf;
  uint32_t count;
  const uint8_t* entries;
};

ChunkIndexEntry leafEntry(const PageView& page, uint32_t i) {
  return decodeIndexEntry(page.entries + static_cast<size_t>(i) * kIndexEntrySize);
}

IndexPageChild childEntry(const PageView& page, uint32_t i) {
  return decodeIndexPageChild(page.entries + static_cast<size_t>(i) * kIndexChildEntrySize);
}

// Needs count of at least 1, since count - 1 would wrap for an empty page; checkPage rejects zero
// before it calls this.
ProllyHash lastHash(const PageView& page) {
  return page.leaf ? leafEntry(page, page.count - 1).hash : childEntry(page, page.count - 1).separator;
}

// Magic, count and length agree; below the root the page ends with the separator that led to it.
int checkPage(const uint8_t* bytes, uint32_t length, const ProllyHash* expectedSeparator, PageView* page) {
  const uint32_t magic = decodeFixed32(bytes);
  if (magic != kLeafPageMagic && magic != kInternalPageMagic) return SQLITE_CORRUPT;
  page->leaf = magic == kLeafPageMagic;
  page->count = decodeFixed32(bytes + 4);
  page->entries = bytes + kIndexPageHeaderSize;
  // Held in 64 bits so that count times entry size cannot wrap for a damaged count. A full leaf
  // gives 8 + 127 x 32 = 4072 bytes, a full internal page 8 + 78 x 52 = 4064.
  const uint64_t entrySize = page->leaf ? kIndexEntrySize : kIndexChildEntrySize;
  if (page->count == 0 || (page->count & kTopBit32) != 0) return SQLITE_CORRUPT;
  if (length != kIndexPageHeaderSize + page->count * entrySize) return SQLITE_CORRUPT;
  // Must follow the length check, which proves that the last entry lies inside the page.
  if (expectedSeparator != nullptr && !(lastHash(*page) == *expectedSeparator)) return SQLITE_CORRUPT;
  return SQLITE_OK;
}

bool pageRecordHeaderMatches(const uint8_t* bytes, uint32_t pageLength, const ProllyHash& expectedHash) {
  const ChunkRecordHeader header = decodeChunkRecordHeader(bytes);
  return header.tag == kRecordTagChunk && header.length == pageLength && header.hash == expectedHash;
}

// The lower bound keeps the magic and count that checkPage reads inside the page; the upper bound
// keeps the page inside the fixed-size buffers.
bool childPageLengthOk(uint32_t length) { return length >= kMinIndexPageSize && length <= kMaxIndexPageSize; }

// Every child lies in the page stretch before the parent's record; separators ascend strictly.
int checkChildren(const ChunkStore* store, const PageView& page, int64_t parentOffset) {
  for (uint32_t i = 0; i < page.count; ++i) {
    const IndexPageChild child = childEntry(page, i);
    // The child's record must end at or before the start of its parent's, so offsets fall at each
    // step down and the pages cannot form a cycle. The length is subtracted from the parent offset
    // rather than added to child.offset, which comes from the file and could overflow.
    if (!childPageLengthOk(child.length) || child.offset < store->index.lazy.pagesStart ||
        child.offset > parentOffset - kChunkRecordHeaderSize - int64_t{child.length}) {
      return SQLITE_CORRUPT;
    }
    if (i > 0 && prollyHashCompare(childEntry(page, i - 1).separator, child.separator) >= 0) return SQLITE_CORRUPT;
  }
  return SQLITE_OK;
}

// Every entry points before the page stretch; hashes ascend strictly.
int checkLeafEntries(const ChunkStore* store, const PageView& page) {
  const int64_t limit = store->index.lazy.pagesStart;
  for (uint32_t i = 0; i < page.count; ++i) {
    const ChunkIndexEntry e = leafEntry(page, i);
    // As for children, the bound is found by subtracting from the limit, so a huge offset in a
    // damaged entry cannot overflow the sum.
    if ((e.length & kTopBit32) != 0 || e.offset < kMinimumLogStart || e.offset > limit - 4 - int64_t{e.length}) {
      return SQLITE_CORRUPT;
    }
    if (i > 0 && prollyHashCompare(leafEntry(page, i - 1).hash, e.hash) >= 0) return SQLITE_CORRUPT;
  }
  return SQLITE_OK;
}

// The end of the root's own record. The root has no parent to bound it, and with this limit the
// upper bound in chunkStoreReadLazyPage holds exactly for it.
int64_t rootLimit(const LazyIndexView& lazy) { return lazy.rootOffset + kChunkRecordHeaderSize + lazy.rootLength; }

bool hashLess(const ChunkIndexEntry& a, const ChunkIndexEntry& b) { return prollyHashCompare(a.hash, b.hash) < 0; }

using PageBuffer = std::unique_ptr<uint8_t, decltype(&sqlite3_free)>;

// The recursive readers keep one page alive per level, so these buffers live on the heap instead
// of adding 4096 bytes to each stack frame. Null when memory runs out.
PageBuffer allocatePage() { return PageBuffer(static_cast<uint8_t*>(sqlite3_malloc(kMaxIndexPageSize)), sqlite3_free); }

}  // namespace

// Fills exactly 52 bytes of out without gaps: separator 20, offset 8, length 4, page hash 20.
void encodeIndexPageChild(const IndexPageChild& child, uint8_t* out) {
  std::memcpy(out, child.separator.bytes, kProllyHashSize);
  encodeFixed64(out + kIndexChildOffsetField, static_cast<uint64_t>(child.offset));
  encodeFixed32(out + kIndexChildLengthField, child.length);
  std::memcpy(out + kIndexChildHashField, child.hash.bytes, kProllyHashSize);
}

// Takes the fields as they are; offset and length are judged later by checkChildren.
IndexPageChild decodeIndexPageChild(const uint8_t* in) {
  IndexPageChild child;
  std::memcpy(child.separator.bytes, in, kProllyHashSize);
  child.offset = decodeOffset64(in + kIndexChildOffsetField);
  child.length = decodeFixed32(in + kIndexChildLengthField);
  std::memcpy(child.hash.bytes, in + kIndexChildHashField, kProllyHashSize);
  return child;
}

// The bounds are tested before the read, so the length is known to fit the stack buffer. The
// output page is written before its hash is checked, so its contents count only when the result is
// SQLITE_OK.
int chunkStoreReadLazyPage(ChunkStore* store, int64_t recordOffset, uint32_t pageLength, const ProllyHash& expectedHash,
                   int64_t limit, uint8_t page[kMaxIndexPageSize]) {
  if (!childPageLengthOk(pageLength) || recordOffset < store->index.lazy.pagesStart ||
      recordOffset > limit - kChunkRecordHeaderSize - int64_t{pageLength}) {
    return SQLITE_CORRUPT;
  }
  // The header and the page in one read: lookups read a page per level, an open's replay and a walk
  // many of them.
  uint8_t record[kChunkRecordHeaderSize + kMaxIndexPageSize];
  // Needs no separate header read in the normal case; a file that ends inside the record shows up
  // as a short read.
  int rc = chunkStoreReadAt(store, record, kChunkRecordHeaderSize + int64_t{pageLength}, recordOffset);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // Cut short: a wrong header is damage whatever follows it.
    rc = chunkStoreReadAt(store, record, kChunkRecordHeaderSize, recordOffset);
    if (rc != SQLITE_OK) return rc;
    return pageRecordHeaderMatches(record, pageLength, expectedHash) ? SQLITE_IOERR_SHORT_READ : SQLITE_CORRUPT;
  }
  if (rc != SQLITE_OK) return rc;
  // Compares the header with what the parent promised; the bytes of the page itself are proved by
  // the hash computed below.
  if (!pageRecordHeaderMatches(record, pageLength, expectedHash)) return SQLITE_CORRUPT;
  std::memcpy(page, record + kChunkRecordHeaderSize, pageLength);
  ProllyHash actual;
  prollyHashCompute(page, pageLength, &actual);
  return actual == expectedHash ? SQLITE_OK : SQLITE_CORRUPT;
}

namespace {

// Reads one page record and checks the page, a leaf's entries too.
int readCheckedPage(ChunkStore* store, int64_t recordOffset, uint32_t pageLength, const ProllyHash& expectedHash,
                    int64_t limit, const ProllyHash* expectedSeparator, uint8_t* bytes, PageView* page) {
  int rc = chunkStoreReadLazyPage(store, recordOffset, pageLength, expectedHash, limit, bytes);
  if (rc == SQLITE_OK) rc = checkPage(bytes, pageLength, expectedSeparator, page);
  // Children of an internal page are not checked here: the callers do that with checkChildren,
  // because it needs the offset of the page's record.
  if (rc == SQLITE_OK && page->leaf) rc = checkLeafEntries(store, *page);
  return rc;
}

}  // namespace

// Walks depth first, left to right. The calls share out and collected, so each leaf continues
// where the previous one stopped. After a failure out may hold a partial result.
int chunkStoreCollectLazyPage(ChunkStore* store, int64_t recordOffset, uint32_t pageLength,
                              const ProllyHash& expectedHash, int64_t limit, const ProllyHash* expectedSeparator,
                              ChunkIndexEntry* out, int32_t capacity, int32_t* collected, int32_t depth) {
  // Accepts depths 0 to 31, which also bounds the recursion.
  if (depth >= kMaxIndexPageDepth) return SQLITE_CORRUPT;
  PageBuffer bytes = allocatePage();
  if (!bytes) return SQLITE_NOMEM;
  PageView page;
  int rc = readCheckedPage(store, recordOffset, pageLength, expectedHash, limit, expectedSeparator, bytes.get(), &page);
  if (rc != SQLITE_OK) return rc;
  if (page.leaf) {
    // collected never passes capacity, so the difference is not negative and the cast is sound.
    // With capacity 200 and 127 entries collected, a leaf of 74 is refused because 73 places
    // remain.
    if (page.count > static_cast<uint32_t>(capacity - *collected)) return SQLITE_CORRUPT;
    for (uint32_t i = 0; i < page.count; ++i) {
      const ChunkIndexEntry entry = leafEntry(page, i);
      // checkLeafEntries proves the order within one leaf; this comparison with the last collected
      // entry proves it across leaves too. The merge in chunkStoreMaterializeIndex relies on one
      // strictly ascending array.
      if (*collected > 0 && !hashLess(out[*collected - 1], entry)) return SQLITE_CORRUPT;
      out[(*collected)++] = entry;
    }
    return SQLITE_OK;
  }
  rc = checkChildren(store, page, recordOffset);
  for (uint32_t i = 0; rc == SQLITE_OK && i < page.count; ++i) {
    const IndexPageChild child = childEntry(page, i);
    rc = chunkStoreCollectLazyPage(store, child.offset, child.length, child.hash, recordOffset, &child.separator, out,
                                   capacity, collected, depth + 1);
  }
  return rc;
}

int chunkStoreIndexLookup(ChunkStore* store, const ProllyHash* hash, ChunkIndexEntry* entry, bool* found) {
  *found = false;
  // The eager index is asked first because its entry is the newer one when both hold the hash.
  const int32_t at = chunkStoreSearchIndex(store->index.entries, store->index.count, hash);
  if (at >= 0) {
    *entry = store->index.entries[at];
    *found = true;
    return SQLITE_OK;
  }
  const LazyIndexView& lazy = store->index.lazy;
  if (!lazy.on) return SQLITE_OK;
  uint8_t bytes[kMaxIndexPageSize];
  int64_t offset = lazy.rootOffset;
  uint32_t length = lazy.rootLength;
  ProllyHash pageHash = lazy.rootHash;
  int64_t limit = rootLimit(lazy);
  // Lives outside the loop because expectedSeparator points to it while the next page is read,
  // when the child it was copied from is gone.
  ProllyHash separator{};
  const ProllyHash* expectedSeparator = nullptr;
  for (int32_t descents = 0; descents <= kMaxIndexPageDepth; ++descents) {
    // Counted before the read, so a failed read counts too.
    ++store->index.lazy.pagesRead;
    PageView page;
    int rc = readCheckedPage(store, offset, length, pageHash, limit, expectedSeparator, bytes, &page);
    if (rc != SQLITE_OK) return rc;
    if (page.leaf) {
      // Binary search over the half-open range [low, high); a full leaf of 127 entries takes at
      // most 7 comparisons.
      uint32_t low = 0, high = page.count;
      while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const ChunkIndexEntry candidate = leafEntry(page, middle);
        const int c = prollyHashCompare(candidate.hash, *hash);
        if (c == 0) {
          *entry = candidate;
          *found = true;
          return SQLITE_OK;
        }
        if (c < 0) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      return SQLITE_OK;
    }
    // Descent 32 may still end in a leaf; an internal page there leaves the loop and is reported
    // as corrupt.
    if (descents == kMaxIndexPageDepth) break;
    rc = checkChildren(store, page, offset);
    if (rc != SQLITE_OK) return rc;
    // Picks the first child whose separator is not below the hash. With separators 10, 20 and 30,
    // hash 20 goes to the second child, 25 to the third, and 31 is absent without another read.
    uint32_t chosen = 0;
    while (chosen < page.count && prollyHashCompare(childEntry(page, chosen).separator, *hash) < 0) ++chosen;
    if (chosen == page.count) return SQLITE_OK;
    const IndexPageChild child = childEntry(page, chosen);
    // The parent's offset becomes the child's upper limit, so it must be saved before offset is
    // overwritten.
    limit = offset;
    offset = child.offset;
    length = child.length;
    pageHash = child.hash;
    separator = child.separator;
    expectedSeparator = &separator;
  }
  return SQLITE_CORRUPT;
}

namespace {

// Looks wanted[0, count) up under the page, as chunkStoreIndexLookup would one by one from it: an internal
// page sends each hash to the first child whose separator is not below it, a leaf answers the hashes
// sent to it. Hashes found already are not looked for; a child none of the others goes to is not read.
int lookUpUnder(ChunkStore* store, int64_t offset, uint32_t length, const ProllyHash& pageHash, int64_t limit,
                const ProllyHash* expectedSeparator, const ChunkIndexEntry* wanted, int32_t count, bool* found,
                int32_t depth) {
  // Also true for a count of zero. It costs no page read and leaves pagesRead alone.
  if (std::all_of(found, found + count, [](bool f) { return f; })) return SQLITE_OK;
  PageBuffer bytes = allocatePage();
  if (!bytes) return SQLITE_NOMEM;
  ++store->index.lazy.pagesRead;
  PageView page;
  int rc = readCheckedPage(store, offset, length, pageHash, limit, expectedSeparator, bytes.get(), &page);
  if (rc != SQLITE_OK) return rc;
  if (page.leaf) {
    // Leaf and wanted hashes both ascend, so at only moves forward. For leaf 10, 20, 30 and wanted
    // 15, 20, 40 it stops at 1, stays at 1 for the match, then runs to 3, the end.
    uint32_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
      while (at < page.count && prollyHashCompare(leafEntry(page, at).hash, wanted[i].hash) < 0) ++at;
      found[i] = found[i] || (at < page.count && leafEntry(page, at).hash == wanted[i].hash);
    }
    return SQLITE_OK;
  }
  if (depth == kMaxIndexPageDepth) return SQLITE_CORRUPT;
  rc = checkChildren(store, page, offset);
  if (rc != SQLITE_OK) return rc;
  int32_t first = 0;
  // Cuts wanted into consecutive runs, one per child. For wanted 5, 15, 18, 40 and separators 10,
  // 20, 30 the runs are [0, 1), [1, 3) and an empty one, so the third child is not read and 40
  // stays unfound.
  for (uint32_t c = 0; c < page.count && first < count; ++c) {
    const IndexPageChild child = childEntry(page, c);
    int32_t end = first;
    while (end < count && prollyHashCompare(wanted[end].hash, child.separator) <= 0) ++end;
    if (end > first) {
      // wanted and found are shifted by the same amount, so the marks land beside their hashes.
      rc = lookUpUnder(store, child.offset, child.length, child.hash, offset, &child.separator, wanted + first,
                       end - first, found + first, depth + 1);
      if (rc != SQLITE_OK) return rc;
    }
    first = end;
  }
  return SQLITE_OK;  // hashes above the last separator are in no leaf
}

}  // namespace

// found is read as well as written, so the caller must initialise it; hashes that are not found
// keep their mark clear.
int chunkStoreLazyLookupSorted(ChunkStore* store, const ChunkIndexEntry* wanted, int32_t count, bool* found) {
  const LazyIndexView& lazy = store->index.lazy;
  if (!lazy.on || count == 0) return SQLITE_OK;
  return lookUpUnder(store, lazy.rootOffset, lazy.rootLength, lazy.rootHash, rootLimit(lazy), nullptr, wanted, count,
                     found, 0);
}

int chunkStoreMaterializeIndex(ChunkStore* store) {
  const LazyIndexView lazy = store->index.lazy;
  if (!lazy.on) return SQLITE_OK;
  // The order matters: entryCount is known to be in range before it is cast to a signed number.
  // The last test keeps the merged count within int32_t.
  if (lazy.entryCount < 1 || lazy.entryCount > static_cast<uint32_t>(kMaxIndexEntries) ||
      store->index.count > INT32_MAX - static_cast<int32_t>(lazy.entryCount)) {
    return SQLITE_CORRUPT;
  }
  const auto capacity = static_cast<int32_t>(lazy.entryCount);
  using EntryArray = std::unique_ptr<ChunkIndexEntry, decltype(&sqlite3_free)>;
  EntryArray paged(static_cast<ChunkIndexEntry*>(sqlite3_malloc64(sizeof(ChunkIndexEntry) * uint64_t{lazy.entryCount})),
                   sqlite3_free);
  if (!paged) return SQLITE_NOMEM;
  int32_t collected = 0;
  int rc = chunkStoreCollectLazyPage(store, lazy.rootOffset, lazy.rootLength, lazy.rootHash, rootLimit(lazy), nullptr,
                             paged.get(), capacity, &collected, 0);
  if (rc != SQLITE_OK) return rc;
  // Too many entries already fail during collection; this catches too few.
  if (collected != capacity) return SQLITE_CORRUPT;
  const ChunkIndex& eager = store->index;
  // An upper bound, as hashes present on both sides are written once. Eager 5, 9 and paged 7, 9
  // reserve four places and fill three: 5, 7, 9.
  const int64_t total = int64_t{eager.count} + collected;
  EntryArray merged(static_cast<ChunkIndexEntry*>(sqlite3_malloc64(sizeof(ChunkIndexEntry) * static_cast<uint64_t>(total))),
                    sqlite3_free);
  if (!merged) return SQLITE_NOMEM;
  // On equal hashes the eager entry stays: it is the newer record of the chunk.
  int32_t i = 0, j = 0, written = 0;
  ChunkIndexEntry* out = merged.get();
  while (i < eager.count || j < collected) {
    // Takes the eager entry when the paged side is used up or its hash is not smaller; an equal
    // paged entry is skipped in the same step.
    if (j == collected || (i < eager.count && !hashLess(paged.get()[j], eager.entries[i]))) {
      if (j < collected && paged.get()[j].hash == eager.entries[i].hash) ++j;
      out[written++] = eager.entries[i++];
    } else {
      out[written++] = paged.get()[j++];
    }
  }
  // The index is unchanged up to here, so the failures above leave the lazy view usable. release()
  // gives up ownership of the merged array.
  chunkIndexReplaceEntries(&store->index, merged.release(), written);
  return SQLITE_OK;
}

void chunkStoreSettleIndex(ChunkStore* store) {
  LazyIndexView& lazy = store->index.lazy;
  if (!lazy.on) return;
  // Leaves are rounded up; the division by 77 below estimates the internal levels as a geometric
  // series. 1270 entries make 10 leaves, and 10 + 0 + 1 = 11 page reads trigger the merge.
  const uint32_t leaves = (lazy.entryCount + kLeafPageFill - 1) / kLeafPageFill;
  if (lazy.pagesRead < leaves + leaves / (kInternalPageFill - 1) + 1) return;
  // A failure leaves the lazy view; the next try comes after as many page reads again.
  if (chunkStoreMaterializeIndex(store) != SQLITE_OK) lazy.pagesRead = 0;
}

// The result is dropped on purpose: after a failure the lazy view is still on and lookups keep
// reading pages.
void chunkStoreReadWholeIndex(ChunkStore* store) { (void)chunkStoreMaterializeIndex(store); }

// The paged index that checkpoints write: the whole chunk index cut into pages of at most 4096 bytes,
// each stored in the log as an ordinary chunk record whose hash is the page's ProllyHash.
//
//   leaf page      "IPL1", u32 entry count, count index entries of 32 bytes (chunk_index_entry.h)
//   internal page  "IPI1", u32 child count, count child entries of 52 bytes:
//                    [0, 20)  separator: the greatest hash under the child (its last leaf's last entry)
//                    [20, 28) u64 offset of the child page's chunk record
//                    [28, 32) u32 child page length
//                    [32, 52) child page hash
//
// A page is exactly 8 + count x entry size bytes, 8 to 4096, count at least 1. Writers fill leaves with
// 127 entries and internal pages with 78 children, the last page of a level taking the rest. Pages are
// written leaves first in key order, then each higher level, so a child's record always lies before its
// parent's; the root, the single page of the top level, comes last. All page records lie in one stretch
// from the checkpoint pages start; every chunk they index lies before it.
//
// After a paged checkpoint is loaded, lookups read the pages of one root-to-leaf path from the file,
// each verified against its hash; nothing is cached. A replay looks the chunks it met up together,
// in hash order, reading each page on their paths once. Once tree reads have read as many pages as the
// index holds, chunkStoreSettleIndex reads it all into memory.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "encoding/little_endian.h"

constexpr uint32_t kLeafPageMagic = fourCharCode("IPL1");
constexpr uint32_t kInternalPageMagic = fourCharCode("IPI1");
constexpr int32_t kIndexPageHeaderSize = 8;
constexpr int32_t kMinIndexPageSize = kIndexPageHeaderSize;
constexpr int32_t kMaxIndexPageSize = 4096;
constexpr int32_t kIndexChildEntrySize = 52;
constexpr int32_t kIndexChildOffsetField = 20;
constexpr int32_t kIndexChildLengthField = 28;
constexpr int32_t kIndexChildHashField = 32;
constexpr int32_t kLeafPageFill = 127;
constexpr int32_t kInternalPageFill = 78;
// A lookup that descends this often without reaching a leaf is looping through damaged pages.
constexpr int32_t kMaxIndexPageDepth = 32;

struct IndexPageChild {
  ProllyHash separator;
  int64_t offset;
  uint32_t length;
  ProllyHash hash;
};

void encodeIndexPageChild(const IndexPageChild& child, uint8_t* out);
IndexPageChild decodeIndexPageChild(const uint8_t* in);

// Reads one page record: the record must lie within [pagesStart, limit], carry tag 1, the page length
// and the expected hash, and the page's BLAKE3 must be that hash. SQLITE_CORRUPT for any mismatch.
int chunkStoreReadLazyPage(ChunkStore* store, int64_t recordOffset, uint32_t pageLength, const ProllyHash& expectedHash,
                   int64_t limit, uint8_t page[kMaxIndexPageSize]);

// Appends, in order, every leaf entry under the page to out (which has room for capacity entries).
int chunkStoreCollectLazyPage(ChunkStore* store, int64_t recordOffset, uint32_t pageLength,
                              const ProllyHash& expectedHash, int64_t limit, const ProllyHash* expectedSeparator,
                              ChunkIndexEntry* out, int32_t capacity, int32_t* collected, int32_t depth);

// Looks the hash up in the eager index and then through the lazy pages. SQLITE_OK with found set or
// clear; SQLITE_CORRUPT, SQLITE_NOMEM or a read error.
int chunkStoreIndexLookup(ChunkStore* store, const ProllyHash* hash, ChunkIndexEntry* entry, bool* found);
// The lazy half of chunkStoreIndexLookup for many hashes at once: the hashes of wanted[0, count), ascending and
// distinct, that found does not mark yet are looked up through the lazy pages (when the view is on),
// each page on their paths read and checked once instead of once per hash; found marks those found.
// SQLITE_OK, SQLITE_CORRUPT, SQLITE_NOMEM or a read error, as the lookups one by one would give.
int chunkStoreLazyLookupSorted(ChunkStore* store, const ChunkIndexEntry* wanted, int32_t count, bool* found);

// Reads every page of the lazy view into the eager index (an eager entry wins over a paged one with the
// same hash) and turns the lazy view off. Nothing to do when the view is off.
int chunkStoreMaterializeIndex(ChunkStore* store);

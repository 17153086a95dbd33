/*
 * Writes the whole index into the log as a tree of sorted pages and closes it with a root record.
 * The entries are first gathered in memory, sorted and freed of duplicates; leaves are written
 * from them, and each further level is built from the descriptions of the level below until one
 * page remains. The order on disk is pages, sync, root record, sync. The store's checkpoint and
 * log positions change only after that has succeeded, and a failure on the way is answered by
 * cutting the file back.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/memory/sqlite_array.h"

namespace {

constexpr int64_t kMaxCheckpointEntries = 0x4000000;

using EntryArray = SqliteArray<ChunkIndexEntry>;

// The eager and recent entries, sorted, each hash once.
int collectEntries(const ChunkStore* store, EntryArray* out, int32_t* count) {
  const int64_t n = int64_t{store->index.count} + store->recent.count;
  *out = allocateArray<ChunkIndexEntry>(n);
  if (!*out) return SQLITE_NOMEM;
  ChunkIndexEntry* entries = out->get();
  std::copy(store->index.entries, store->index.entries + store->index.count, entries);
  std::copy(store->recent.entries, store->recent.entries + store->recent.count, entries + store->index.count);
  // Sorting makes equal hashes neighbours, which std::unique needs, and gives the ascending order
  // the page separators rest on.
  std::sort(entries, entries + n, [](const ChunkIndexEntry& a, const ChunkIndexEntry& b) {
    return prollyHashCompare(a.hash, b.hash) < 0;
  });
  auto last = std::unique(entries, entries + n, [](const ChunkIndexEntry& a, const ChunkIndexEntry& b) { return a.hash == b.hash; });
  *count = static_cast<int32_t>(last - entries);
  return SQLITE_OK;
}

// Appends index pages as chunk records from a position.
class PageWriter {
 public:
  PageWriter(ChunkStore* store, int64_t position) : store_(store), position_(position) {}

  int64_t position() const { return position_; }

  // Writes one page from its encoded entries and describes it as a child of the next level.
  int write(uint32_t magic, const uint8_t* entries, uint32_t count, uint32_t entrySize, const ProllyHash& last,
            IndexPageChild* written) {
    const uint32_t length = kIndexPageHeaderSize + count * entrySize;
    if (length > kMaxIndexPageSize) return SQLITE_TOOBIG;
    // Leaves room below INT64_MAX for this page and a root record after it.
    if (position_ > INT64_MAX - kChunkRecordHeaderSize - length - kRootRecordSize) return SQLITE_TOOBIG;
    // The page is built behind the space for its record header, so one write puts both on disk;
    // the hash covers the page alone.
    uint8_t* page = record_ + kChunkRecordHeaderSize;
    encodeFixed32(page, magic);
    encodeFixed32(page + 4, count);
    std::memcpy(page + kIndexPageHeaderSize, entries, static_cast<size_t>(count) * entrySize);
    ProllyHash hash;
    prollyHashCompute(page, length, &hash);
    encodeChunkRecordHeader(record_, hash, length);
    const int rc = chunkStoreWriteAt(store_, record_, kChunkRecordHeaderSize + length, position_);
    if (rc != SQLITE_OK) return rc;
    *written = IndexPageChild{last, position_, length, hash};
    // Moves only after a successful write, so position() is the end of the last complete record.
    position_ += kChunkRecordHeaderSize + length;
    return SQLITE_OK;
  }

 private:
  ChunkStore* store_;
  int64_t position_;
  uint8_t record_[kChunkRecordHeaderSize + kMaxIndexPageSize];
};

int writeLeaves(PageWriter& writer, const ChunkIndexEntry* entries, int32_t count, IndexPageChild* pages) {
  uint8_t encoded[kLeafPageFill * kIndexEntrySize];
  for (int32_t first = 0, page = 0; first < count; first += kLeafPageFill, ++page) {
    const int32_t n = std::min(kLeafPageFill, count - first);
    for (int32_t i = 0; i < n; ++i) encodeIndexEntry(entries[first + i], encoded + i * kIndexEntrySize);
    // The last hash of the page becomes its separator in the level above.
    const int rc = writer.write(kLeafPageMagic, encoded, static_cast<uint32_t>(n), kIndexEntrySize,
                                entries[first + n - 1].hash, &pages[page]);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Writes the level above children into the same array (a level never has more pages than the one
// below it); returns the number of pages written through count.
int writeInternalLevel(PageWriter& writer, IndexPageChild* pages, int32_t* count) {
  uint8_t encoded[kInternalPageFill * kIndexChildEntrySize];
  int32_t written = 0;
  for (int32_t first = 0; first < *count; first += kInternalPageFill) {
    const int32_t n = std::min(kInternalPageFill, *count - first);
    for (int32_t i = 0; i < n; ++i) encodeIndexPageChild(pages[first + i], encoded + i * kIndexChildEntrySize);
    IndexPageChild parent;
    const int rc = writer.write(kInternalPageMagic, encoded, static_cast<uint32_t>(n), kIndexChildEntrySize,
                                pages[first + n - 1].separator, &parent);
    if (rc != SQLITE_OK) return rc;
    // Overwriting in place works because the children of this group are already encoded and
    // written is at most first.
    pages[written++] = parent;
  }
  *count = written;
  return SQLITE_OK;
}

// Writes the pages, syncs, then writes the checkpoint root at rootPosition and syncs again.
int writePagesAndRoot(ChunkStore* store, const ChunkIndexEntry* entries, int32_t count, int64_t alignmentUnit,
                      CheckpointState* stamp, int64_t* rootPosition) {
  const int64_t pagesStart = store->fileEnd;
  auto pages = allocateArray<IndexPageChild>((count + kLeafPageFill - 1) / kLeafPageFill);
  if (!pages) return SQLITE_NOMEM;
  PageWriter writer(store, pagesStart);
  int rc = writeLeaves(writer, entries, count, pages.get());
  // Rounded up: kLeafPageFill + 1 entries make 2 leaves, which an internal page then joins. With a
  // single leaf the loop does not run and the leaf is the root page.
  int32_t level = (count + kLeafPageFill - 1) / kLeafPageFill;
  while (rc == SQLITE_OK && level > 1) rc = writeInternalLevel(writer, pages.get(), &level);
  // Without this sync the root record could reach the disk before the pages it vouches for.
  if (rc == SQLITE_OK) rc = chunkStoreSyncFile(store);
  if (rc != SQLITE_OK) return rc;
  const IndexPageChild root = pages.get()[0];
  // The root page was written last, so the root record lands directly behind it, where the loader
  // looks for it. The stamped end is rounded up to alignmentUnit, and the stamp reader refuses
  // 65536 or more bytes of padding.
  const int64_t position = writer.position();
  *rootPosition = position;
  *stamp = CheckpointState{root.offset, root.length, alignUp(position + kRootRecordSize, alignmentUnit),
                           pagesStart, static_cast<uint32_t>(count), root.hash, kCheckpointKindPaged};
  rc = chunkStoreWriteRootRecord(store, position, pagesStart, pagesStart, stamp->end, *stamp);
  if (rc == SQLITE_OK) rc = chunkStoreSyncFile(store);
  return rc;
}

}  // namespace

int chunkStoreWriteWalCheckpoint(ChunkStore* store, int64_t alignmentUnit, bool* written) {
  *written = false;
  // collectEntries copies only the eager and recent entries, so what the lazy view holds has to be
  // brought into memory first.
  int rc = chunkStoreMaterializeIndex(store);
  if (rc != SQLITE_OK) return rc;
  const int64_t n = int64_t{store->index.count} + store->recent.count;
  if (n == 0) return SQLITE_OK;
  if (n >= kMaxCheckpointEntries) return SQLITE_TOOBIG;
  EntryArray entries(nullptr, sqlite3_free);
  int32_t count = 0;
  rc = collectEntries(store, &entries, &count);
  if (rc != SQLITE_OK) return rc;
  const int64_t pagesStart = store->fileEnd;
  CheckpointState stamp{};
  int64_t rootPosition = 0;
  rc = writePagesAndRoot(store, entries.get(), count, alignmentUnit, &stamp, &rootPosition);
  if (rc != SQLITE_OK) {
    // Leave no half checkpoint behind; the error that stopped the write is the one reported.
    if (chunkStoreTruncate(store, pagesStart) == SQLITE_OK) chunkStoreSyncFile(store);
    return rc;
  }
  store->checkpoint = stamp;
  store->fileEnd = stamp.end;
  // logLength stops behind the root record, while fileEnd includes the alignment padding.
  store->logLength = rootPosition + kRootRecordSize - store->logStart;
  store->logTailClosed = true;
  *written = true;
  return SQLITE_OK;
}

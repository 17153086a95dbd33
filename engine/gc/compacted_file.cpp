/*
 * Writes the marked chunks of a store into a new file laid out as manifest, chunk records and
 * sorted index, with no log after them. A first walk over the store's tables only adds up sizes,
 * because the manifest goes out first and must already state where the index lies. A second walk
 * queues the same chunks in batches, streams their records and collects new index entries, which
 * are sorted and written last. The totals of both walks must agree. On success the open file and
 * the index pass to the caller; on failure the target is deleted.
 */
#include "gc/compacted_file.h"

#include <algorithm>

#include "chunkstore/file/vfs_file.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/memory/huge_pages.h"
#include "encoding/little_endian.h"
#include "gc/chunk_batch_reader.h"

namespace {

constexpr int64_t kStreamBufferSize = 65536;
constexpr int64_t kRecordLengthSize = 4;

// Writes sequentially through one buffer, at increasing file offsets.
class FileStream {
 public:
  explicit FileStream(sqlite3_file* file) : file_(file) {}
  ~FileStream() { sqlite3_free(buffer_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int init() {
    buffer_ = static_cast<uint8_t*>(sqlite3_malloc64(kStreamBufferSize));
    return buffer_ != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  }

  int write(const uint8_t* bytes, int64_t length) {
    while (length > 0) {
      // At least 1 byte each time, because a full buffer is flushed at once below and used_ is 0
      // again.
      const int64_t piece = std::min(length, kStreamBufferSize - used_);
      std::copy(bytes, bytes + piece, buffer_ + used_);
      used_ += piece;
      bytes += piece;
      length -= piece;
      if (used_ == kStreamBufferSize) {
        const int rc = flush();
        if (rc != SQLITE_OK) return rc;
      }
    }
    return SQLITE_OK;
  }

  int flush() {
    if (used_ == 0) return SQLITE_OK;
    const int rc = file_->pMethods->xWrite(file_, buffer_, static_cast<int>(used_), offset_);
    // Advances even when the write failed, so a stream is finished after its first error; the
    // callers stop there.
    offset_ += used_;
    used_ = 0;
    return rc;
  }

  // Counts buffered bytes too, so it is the offset at which the next byte will land in the file.
  int64_t position() const { return offset_ + used_; }

 private:
  sqlite3_file* file_;
  uint8_t* buffer_ = nullptr;
  int64_t used_ = 0;
  int64_t offset_ = 0;
};

struct Sizing {
  int64_t count = 0;
  int64_t dataLength = 0;
};

// Visits the index, then pending, then recent chunks, and stops at the first result that is not
// SQLITE_OK. A hash held in two tables is visited twice.
template <typename Visit>
int forEachMarked(ChunkStore* store, const ProllyHashSet* marked, Visit visit) {
  const ChunkIndexEntry* groups[] = {store->index.entries, store->pending.entries, store->recent.entries};
  const int32_t counts[] = {store->index.count, store->pending.count, store->recent.count};
  for (int g = 0; g < 3; ++g) {
    for (int32_t i = 0; i < counts[g]; ++i) {
      if (!prollyHashSetContains(marked, &groups[g][i].hash)) continue;
      const int rc = visit(groups[g][i]);
      if (rc != SQLITE_OK) return rc;
    }
  }
  return SQLITE_OK;
}

Sizing sizeMarked(ChunkStore* store, const ProllyHashSet* marked) {
  Sizing sizing;
  forEachMarked(store, marked, [&](const ChunkIndexEntry& entry) {
    ++sizing.count;
    // A record is a 4-byte length and the chunk, so a chunk of 100 bytes adds 104.
    sizing.dataLength += kRecordLengthSize + entry.length;
    return SQLITE_OK;
  });
  return sizing;
}

void buildManifest(const ChunkStore* store, const Sizing& sizing, uint8_t* record) {
  // A scratch store that carries just the layout fields to the serializer; the real store is not
  // changed. Three chunks of 100 bytes give a dataLength of 312, so the index begins 312 bytes
  // after the manifest and the log starts right where the index ends.
  ChunkStore layout{};
  layout.indexedChunkCount = static_cast<uint32_t>(sizing.count);
  layout.indexOffset = kManifestSize + sizing.dataLength;
  layout.indexSize = sizing.count * kIndexEntrySize;
  layout.logStart = layout.indexOffset + layout.indexSize;
  layout.rootHash = store->rootHash;
  chunkStoreSerializeManifest(&layout, record);
  chunkStoreManifestSeal(record, 0);
}

// Copies the batch's chunks as records, in the order they were queued, and notes their new index
// entries.
int streamBatch(ChunkBatchReader* reader, FileStream* stream, ChunkIndexEntry* newIndex, int32_t* count) {
  reader->read();
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < reader->size(); ++i) {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    rc = reader->get(i, &data, &length);
    if (rc == SQLITE_OK && length < 0) rc = SQLITE_CORRUPT;
    if (rc != SQLITE_OK) break;
    uint8_t prefix[kRecordLengthSize];
    encodeFixed32(prefix, static_cast<uint32_t>(length));
    // Taken before the prefix is written, so the entry's offset points at the record's length
    // field and not at its data.
    newIndex[*count] = ChunkIndexEntry{reader->hash(i), static_cast<uint32_t>(length), stream->position()};
    rc = stream->write(prefix, kRecordLengthSize);
    if (rc == SQLITE_OK) rc = stream->write(data, length);
    // Counted only once the whole record has been accepted by the stream.
    if (rc == SQLITE_OK) ++*count;
  }
  // Runs after an error too. The data pointers from get() end here, which is why each chunk is
  // written before the batch is emptied.
  reader->clear();
  return rc;
}

int writeIndex(FileStream* stream, ChunkIndexEntry* entries, int32_t count) {
  // Only the entries move; each keeps the offset of its record, so the records stay in the order
  // they were streamed. Sorting also brings equal entries together, so comparing neighbours finds
  // every duplicate.
  std::sort(entries, entries + count,
            [](const ChunkIndexEntry& a, const ChunkIndexEntry& b) { return chunkStoreIndexEntryCmp(&a, &b) < 0; });
  for (int32_t i = 0; i < count; ++i) {
    // A chunk held twice would make an index the loader refuses.
    if (i > 0 && chunkStoreIndexEntryCmp(&entries[i - 1], &entries[i]) == 0) return SQLITE_CORRUPT;
    uint8_t encoded[kIndexEntrySize];
    encodeIndexEntry(entries[i], encoded);
    const int rc = stream->write(encoded, kIndexEntrySize);
    if (rc != SQLITE_OK) return rc;
  }
  // Without this the last part of the index would remain in the buffer.
  return stream->flush();
}

int writeContents(ChunkStore* store, const ProllyHashSet* marked, const Sizing& sizing, sqlite3_file* file,
                  CompactedFile* out) {
  FileStream stream(file);
  int rc = stream.init();
  if (rc != SQLITE_OK) return rc;
  uint8_t manifest[kManifestSize];
  buildManifest(store, sizing, manifest);
  rc = stream.write(manifest, kManifestSize);
  if (rc != SQLITE_OK) return rc;
  // Room for at least one entry, because sqlite3_malloc64 returns null for 0 bytes and an empty
  // set would look like a lack of memory.
  const uint64_t indexBytes = static_cast<uint64_t>(std::max<int64_t>(sizing.count, 1)) * sizeof(ChunkIndexEntry);
  out->index = static_cast<ChunkIndexEntry*>(sqlite3_malloc64(indexBytes));
  if (out->index == nullptr) return SQLITE_NOMEM;
  chunkStoreAdviseHugePages(out->index, indexBytes);
  ChunkBatchReader reader(store, kHashOrderBatch);
  if (reader.init() != SQLITE_OK) return SQLITE_NOMEM;
  int64_t queued = 0;
  rc = forEachMarked(store, marked, [&](const ChunkIndexEntry& entry) {
    // Keeps the entry array within bounds: with a count of 3, a fourth marked chunk is refused
    // before it is queued.
    if (queued++ == sizing.count) return SQLITE_CORRUPT;
    // A full batch is written out and emptied first, since add() needs a free slot.
    if (reader.full()) {
      const int streamed = streamBatch(&reader, &stream, out->index, &out->count);
      if (streamed != SQLITE_OK) return streamed;
    }
    reader.add(entry.hash);
    return SQLITE_OK;
  });
  // Writes the last batch, which the walk itself never streams.
  if (rc == SQLITE_OK) rc = streamBatch(&reader, &stream, out->index, &out->count);
  if (rc != SQLITE_OK) return rc;
  // The manifest already states these figures, so a difference would leave it pointing at the
  // wrong place for the index.
  if (out->count != sizing.count || stream.position() != kManifestSize + sizing.dataLength) return SQLITE_CORRUPT;
  rc = writeIndex(&stream, out->index, out->count);
  if (rc != SQLITE_OK) return rc;
  const int64_t size = kManifestSize + sizing.dataLength + sizing.count * kIndexEntrySize;
  // Cuts off whatever an older, longer file at the target still had behind the new contents.
  rc = file->pMethods->xTruncate(file, size);
  if (rc == SQLITE_OK) rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
  out->size = size;
  out->dataLength = sizing.dataLength;
  return rc;
}

}  // namespace

int gcWriteCompactedTo(ChunkStore* store, const ProllyHashSet* marked, sqlite3_vfs* vfs, const char* target,
                       bool deleteFirst, bool* targetNotEmpty, CompactedFile* out) {
  *out = CompactedFile{};
  if (targetNotEmpty != nullptr) *targetNotEmpty = false;
  const Sizing sizing = sizeMarked(store, marked);
  // Checked before the target is deleted or opened.
  if (sizing.count > kMaxIndexEntries) return SQLITE_NOMEM;
  // The result is ignored, as the target may simply not exist.
  if (deleteFirst) vfs->xDelete(vfs, target, 0);
  sqlite3_file* file = nullptr;
  int rc = chunkStoreOpenVfsFile(vfs, target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &file,
                                 nullptr);
  if (rc != SQLITE_OK) return rc;
  // Passing targetNotEmpty asks for a target that is new or empty. A file with contents sets the
  // flag and gives SQLITE_ERROR; a failed size query returns its own code with the flag false.
  if (targetNotEmpty != nullptr) {
    sqlite3_int64 existing = 0;
    rc = file->pMethods->xFileSize(file, &existing);
    if (rc != SQLITE_OK || existing > 0) {
      // Someone else's file (or one we cannot size): leave it exactly as it is.
      *targetNotEmpty = rc == SQLITE_OK;
      chunkStoreCloseVfsFile(file);
      return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    }
  }
  rc = writeContents(store, marked, sizing, file, out);
  // out->index may already be allocated at this point, so it is freed here, and the reset leaves
  // the caller nothing to release.
  if (rc != SQLITE_OK) {
    chunkStoreCloseVfsFile(file);
    vfs->xDelete(vfs, target, 0);
    sqlite3_free(out->index);
    *out = CompactedFile{};
    return rc;
  }
  out->file = file;
  return SQLITE_OK;
}

// Closes the file without deleting it. The reset drops both pointers, so they are not used after
// release.
void gcReleaseCompactedFile(CompactedFile* compacted) {
  chunkStoreCloseVfsFile(compacted->file);
  sqlite3_free(compacted->index);
  *compacted = CompactedFile{};
}

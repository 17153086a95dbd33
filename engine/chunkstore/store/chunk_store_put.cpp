/*
 * Adds chunks to the write buffer and moves them to the log when the buffer grows large. Each put
 * obtains the chunk's address, skips it if the store already holds it, and otherwise appends its
 * bytes and an entry in the pending table. A drain writes the pending records at the end of the
 * log and moves their entries to the recent table, where they count as uncommitted. drainStart and
 * uncommittedLogChunks keep what a rollback needs to undo this.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/chunk_log_append.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"

namespace {

// Exclusive limit: the largest chunk has 2147483647 bytes, which still fits the int32_t lengths
// returned by the get functions.
constexpr int64_t kMaxChunkLength = int64_t{1} << 31;

// A memory store keeps a chunk as its u32 length and bytes; a file store as a ready chunk record.
int64_t recordHeaderSize(const ChunkStore* store) { return store->inMemory ? 4 : kChunkRecordHeaderSize; }

// Appends a chunk of length bytes of which storedLength are given, the rest zeroTail zeros not held.
int appendPending(ChunkStore* store, const ProllyHash& hash, const uint8_t* data, int32_t storedLength,
                  int64_t zeroTail) {
  // Both the table and the buffer grow before anything is written, so running out of memory leaves
  // the count and buffer.used as they were.
  int rc = chunkStoreGrowPending(store);
  if (rc == SQLITE_OK) rc = chunkStoreGrowWriteBuf(store, recordHeaderSize(store) + storedLength);
  if (rc != SQLITE_OK) return rc;
  ChunkWriteBuffer& buffer = store->writeBuffer;
  const auto length = static_cast<uint32_t>(storedLength + zeroTail);
  // Ends up as the offset of the length field in either layout, which is what copyFromWriteBuffer
  // expects in entry.offset. In a memory store with 100 bytes used, a chunk of 20 bytes has its
  // length at 100 and its bytes from 104, and used becomes 124.
  int64_t lengthField = buffer.used;
  if (store->inMemory) {
    encodeFixed32(buffer.bytes + buffer.used, length);
  } else {
    encodeChunkRecordHeader(buffer.bytes + buffer.used, hash, length);
    lengthField += kChunkRecordLengthField;
  }
  if (storedLength > 0) std::memcpy(buffer.bytes + lengthField + 4, data, static_cast<size_t>(storedLength));
  buffer.used = lengthField + 4 + storedLength;
  ChunkStagingTable& pending = store->pending;
  pending.entries[pending.count] = ChunkIndexEntry{hash, length, lengthField};
  pending.zeroTails[pending.count] = zeroTail;
  pending.count++;
  // The chunk is already pending at this point, so an error of the drain is returned without
  // undoing the append.
  if (buffer.used >= kDrainThreshold) return chunkStoreDrainPendingToWal(store);
  return SQLITE_OK;
}

int isKnown(ChunkStore* store, const ProllyHash& hash, bool* known) {
  ChunkLocation at;
  const int rc = chunkStoreLocateChunk(store, &hash, &at);
  *known = at.home != ChunkHome::kAbsent;
  return rc;
}

int putHashed(ChunkStore* store, const ProllyHash& hash, const uint8_t* data, int32_t storedLength, int64_t zeroTail) {
  bool known = false;
  const int rc = isKnown(store, hash, &known);
  // A chunk already held is a success with nothing appended, which keeps each address stored once.
  if (rc != SQLITE_OK || known) return rc;
  return appendPending(store, hash, data, storedLength, zeroTail);
}

}  // namespace

int chunkStorePut(ChunkStore* store, const uint8_t* data, int32_t length, ProllyHash* hash) {
  if (store->notAStore) return SQLITE_NOTADB;
  if (length < 0) return SQLITE_TOOBIG;
  ProllyHash computed;
  prollyHashCompute(data, static_cast<uint64_t>(length), &computed);
  // Set before the lookup, so the caller has the address even if the chunk is already present or
  // storing it fails.
  if (hash != nullptr) *hash = computed;
  return putHashed(store, computed, data, length, 0);
}

int chunkStorePutHashed(ChunkStore* store, const ProllyHash& hash, const uint8_t* data, int32_t length) {
  if (store->notAStore) return SQLITE_NOTADB;
  if (length < 0) return SQLITE_TOOBIG;
  return putHashed(store, hash, data, length, 0);
}

int chunkStorePutSparse(ChunkStore* store, const uint8_t* data, int32_t storedLength, int64_t zeroTail,
                        ProllyHash* hash) {
  if (store->notAStore) return SQLITE_NOTADB;
  if (storedLength < 0 || zeroTail < 0 || storedLength + zeroTail >= kMaxChunkLength) return SQLITE_TOOBIG;
  if (zeroTail == 0) return chunkStorePut(store, data, storedLength, hash);
  if (store->inMemory) {
    // A memory store has no log to spare the zeros from: it keeps whole chunks.
    const int64_t length = storedLength + zeroTail;
    std::unique_ptr<uint8_t, decltype(&sqlite3_free)> full(
        static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(length))), sqlite3_free);
    if (!full) return SQLITE_NOMEM;
    if (storedLength > 0) std::memcpy(full.get(), data, static_cast<size_t>(storedLength));
    std::memset(full.get() + storedLength, 0, static_cast<size_t>(zeroTail));
    return chunkStorePut(store, full.get(), static_cast<int32_t>(length), hash);
  }
  ProllyHash computed;
  // The address is that of the full content with its zeros, which is also what readStoredPart
  // computes when it checks the chunk.
  prollyHashComputeZeroTail(data, storedLength, zeroTail, &computed);
  if (hash != nullptr) *hash = computed;
  return putHashed(store, computed, data, storedLength, zeroTail);
}

int chunkStoreDrainPendingToWal(ChunkStore* store) {
  if (store->inMemory || store->readOnly || store->logDamaged || store->pending.count == 0) return SQLITE_OK;
  // Without the writer lock nothing may be written to the file, so the chunks stay pending and the
  // buffer simply grows past the threshold. This returns SQLITE_OK, so success does not mean that
  // the pending table is empty.
  if (store->lockDepth < 1 && !store->onPrivateMemdb) return SQLITE_OK;
  int rc = chunkStoreCreateStoreFile(store);
  if (rc != SQLITE_OK) return rc;
  // Taken only at the first drain since the last commit or rollback. With fileEnd at 5000, two
  // drains of 3000 bytes each move it to 11000 while drainStart stays at 5000, the point a
  // rollback returns to.
  if (store->uncommittedLogChunks == 0) store->drainStart = store->fileEnd;
  int64_t position = store->fileEnd;
  // fileEnd itself changes only after the records are written, so a failure in between leaves it
  // at 0 and the next attempt writes the header again.
  if (position == 0) {
    rc = chunkStoreWriteNewFileHeader(store);
    if (rc != SQLITE_OK) return rc;
    position = store->logStart;
  }
  const int32_t count = store->pending.count;
  rc = chunkStoreGrowRecent(store, count);
  if (rc != SQLITE_OK) return rc;
  ChunkStagingTable& recent = store->recent;
  // The new entries are written past recent.count and stay unseen until the count is raised below.
  // A failed write therefore leaves the chunks pending, and a retry starts at the same position.
  rc = chunkStoreWritePendingRecords(store, position, recent.entries + recent.count);
  if (rc != SQLITE_OK) return rc;
  chunkStoreStartWriteBack(store, position, chunkStorePendingRecordBytes(store));
  // zeroTails runs parallel to entries; without this copy chunkStoreGetSparse could not tell which
  // drained chunks have a tail.
  std::memcpy(recent.zeroTails + recent.count, store->pending.zeroTails, sizeof(int64_t) * static_cast<size_t>(count));
  recent.count += count;
  // Must grow by the same number as recent.count, because a rollback subtracts it from that count
  // to drop the drained entries.
  store->uncommittedLogChunks += count;
  store->fileEnd = position + chunkStorePendingRecordBytes(store);
  store->logLength = std::max<int64_t>(store->fileEnd - store->logStart, 0);
  // Comes last, since the record size and the tails above are still taken from the pending chunks.
  chunkStoreEmptyPending(store);
  return SQLITE_OK;
}

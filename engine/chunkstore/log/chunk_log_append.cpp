/*
 * Moves a transaction's buffered chunks into the log file. The pending table describes each record
 * and the write buffer holds its header and stored bytes; log offsets are worked out first, then
 * the bytes go out in one run or, when some chunk has a zero tail, record by record. Writing
 * leaves the table and the buffer as they were, and chunkStoreEmptyPending clears both together,
 * because the pending entries' offsets point into that buffer.
 */
#include "chunkstore/log/chunk_log_append.h"

#include <algorithm>
#include <memory>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/file/vfs_file.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

// A draining transaction's buffer passes the threshold by one growth step (half its size) at most.
constexpr int64_t kKeptWriteBuffer = 2 * kDrainThreshold;
const uint8_t kZeros[kMaxIoPiece] = {};

int writeZeros(ChunkStore* store, int64_t length, int64_t offset) {
  for (int64_t done = 0; done < length;) {
    // With a piece limit of 65536, a run of 150000 zeros goes out as 65536, 65536 and 18928 bytes.
    const int64_t piece = std::min(length - done, kMaxIoPiece);
    const int rc = chunkStoreWriteAt(store, kZeros, piece, offset + done);
    if (rc != SQLITE_OK) return rc;
    done += piece;
  }
  return SQLITE_OK;
}

bool anyZeroTail(const ChunkStagingTable& pending) {
  return std::any_of(pending.zeroTails, pending.zeroTails + pending.count, [](int64_t tail) { return tail > 0; });
}

}  // namespace

int chunkStoreCreateStoreFile(ChunkStore* store) {
  if (store->file != nullptr) return SQLITE_OK;
  const int rc = chunkStoreOpenVfsFile(
      store->vfs, store->path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &store->file, nullptr);
  if (rc == SQLITE_OK || rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) return rc;
  return SQLITE_CANTOPEN;
}

int chunkStoreWriteNewFileHeader(ChunkStore* store) {
  store->logStart = kMinimumLogStart;
  uint8_t header[kManifestSize];
  chunkStoreSerializeManifest(store, header);
  // Sealed after serializing, because the seal covers the manifest's bytes.
  chunkStoreManifestSeal(header, 0);
  const int rc = chunkStoreWriteAt(store, header, kManifestSize, 0);
  // A commit to a new file outlives a crash only if the file's name does too.
  return rc == SQLITE_OK ? chunkStoreSyncDirectoryOfFile(store) : rc;
}

int64_t chunkStorePendingRecordBytes(const ChunkStore* store) {
  const ChunkStagingTable& pending = store->pending;
  int64_t total = 0;
  for (int32_t i = 0; i < pending.count; ++i) total += kChunkRecordHeaderSize + int64_t{pending.entries[i].length};
  return total;
}

int chunkStoreWritePendingRecords(ChunkStore* store, int64_t start, ChunkIndexEntry* placed) {
  const ChunkStagingTable& pending = store->pending;
  // Subtracting from the maximum keeps the test itself from overflowing, and it leaves room for a
  // root record behind the chunks.
  if (start > INT64_MAX - kRootRecordSize - chunkStorePendingRecordBytes(store)) return SQLITE_TOOBIG;
  int64_t position = start;
  for (int32_t i = 0; i < pending.count; ++i) {
    placed[i] = pending.entries[i];
    // An entry's offset names the record's length field, not its tag; the loop below subtracts the
    // same constant to get back to the record's start.
    placed[i].offset = position + kChunkRecordLengthField;
    position += kChunkRecordHeaderSize + int64_t{pending.entries[i].length};
  }
  // Without zero tails the buffer holds exactly these records, ready to go in one run.
  if (!anyZeroTail(pending)) return chunkStoreWriteAt(store, store->writeBuffer.bytes, store->writeBuffer.used, start);
  for (int32_t i = 0; i < pending.count; ++i) {
    const ChunkIndexEntry& entry = pending.entries[i];
    // A chunk of length 100 with a zero tail of 60 has 40 bytes in the buffer: the header and
    // those 40 are written first, then 60 zeros, so the log holds the full 100.
    const int64_t stored = int64_t{entry.length} - pending.zeroTails[i];
    const int64_t record = placed[i].offset - kChunkRecordLengthField;
    // The buffer holds the record's header (with the full length) and the stored bytes.
    const uint8_t* header = store->writeBuffer.bytes + entry.offset - kChunkRecordLengthField;
    int rc = chunkStoreWriteAt(store, header, kChunkRecordHeaderSize + stored, record);
    if (rc == SQLITE_OK) rc = writeZeros(store, pending.zeroTails[i], record + kChunkRecordHeaderSize + stored);
    // Records already written stay in the file on failure; nothing here rolls them back.
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void chunkStoreStartWriteBack(ChunkStore* store, int64_t offset, int64_t length) {
  if (store->syncOff || store->file == nullptr) return;
  VaskmereFileRange range{offset, length};
  // The result is dropped on purpose, as a failed hint changes nothing about what the commit's
  // sync must do.
  store->file->pMethods->xFileControl(store->file, VASKMERE_FCNTL_WRITE_BACK, &range);
}

void chunkStoreEmptyPending(ChunkStore* store) {
  store->pending.count = 0;
  chunkStorePendHTReset(store);
  ChunkWriteBuffer& buffer = store->writeBuffer;
  buffer.used = 0;
  // A buffer of exactly 2 MiB is kept, a larger one freed. The reset also clears the pointer and
  // the capacity, so the freed memory cannot be taken for room.
  if (buffer.capacity > kKeptWriteBuffer) {
    sqlite3_free(buffer.bytes);
    buffer = ChunkWriteBuffer{};
  }
}

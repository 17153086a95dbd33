/*
 * Moves bytes between a store and its database file through the VFS method table, and builds the
 * checked chunk read on top of that. Reads and writes are split into pieces, and the first failing
 * piece ends the transfer with its code. Without an open file these calls return SQLITE_IOERR,
 * except that the sync calls first succeed at once when syncOff is set.
 */
#include "chunkstore/file/chunk_file_io.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/file/vfs_file.h"
#include "encoding/little_endian.h"

int chunkStoreReadAt(ChunkStore* store, void* out, int64_t length, int64_t offset) {
  if (store->file == nullptr) return SQLITE_IOERR;
  auto* bytes = static_cast<uint8_t*>(out);
  for (int64_t done = 0; done < length;) {
    // The VFS takes an int amount, so the piece is narrowed only after the cap. A length of 150000
    // goes out as 65536, 65536 and 18928.
    const int piece = static_cast<int>(std::min(length - done, kMaxIoPiece));
    const int rc = store->file->pMethods->xRead(store->file, bytes + done, piece, offset + done);
    if (rc != SQLITE_OK) {
      if (rc == SQLITE_IOERR_SHORT_READ) std::fill(bytes + done, bytes + length, 0);
      return rc;
    }
    done += piece;
  }
  return SQLITE_OK;
}

int chunkStoreWriteAt(ChunkStore* store, const void* bytes, int64_t length, int64_t offset) {
  if (store->file == nullptr) return SQLITE_IOERR;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (int64_t done = 0; done < length;) {
    const int piece = static_cast<int>(std::min(length - done, kMaxIoPiece));
    const int rc = store->file->pMethods->xWrite(store->file, p + done, piece, offset + done);
    // Pieces written before the failure stay in the file, so an error does not mean that nothing
    // changed.
    if (rc != SQLITE_OK) return rc;
    done += piece;
  }
  return SQLITE_OK;
}

int chunkStoreFileSize(ChunkStore* store, int64_t* size) {
  if (store->file == nullptr) return SQLITE_IOERR;
  sqlite3_int64 value = 0;
  const int rc = store->file->pMethods->xFileSize(store->file, &value);
  *size = value;
  return rc;
}

int chunkStoreTruncate(ChunkStore* store, int64_t size) {
  if (store->file == nullptr) return SQLITE_IOERR;
  return store->file->pMethods->xTruncate(store->file, size);
}

int chunkStoreCutUncommittedTail(ChunkStore* store) {
  int64_t size = 0;
  const int rc = chunkStoreFileSize(store, &size);
  // A failed size query and a file that ends at or before fileEnd both leave here, so truncation
  // can only shorten the file.
  if (rc != SQLITE_OK || size <= store->fileEnd) return rc;
  return chunkStoreTruncate(store, store->fileEnd);
}

namespace {

int syncFlags(const ChunkStore* store) { return store->fullSync ? SQLITE_SYNC_FULL : SQLITE_SYNC_NORMAL; }

}  // namespace

int chunkStoreSyncFile(ChunkStore* store) {
  if (store->syncOff) return SQLITE_OK;
  if (store->file == nullptr) return SQLITE_IOERR;
  return store->file->pMethods->xSync(store->file, syncFlags(store));
}

int chunkStoreSyncDirectoryOfFile(ChunkStore* store) {
  if (store->syncOff || store->onPrivateMemdb) return SQLITE_OK;
  // The unix VFS syncs the directory of a journal it opened with SQLITE_OPEN_CREATE at that handle's
  // first sync. A super-journal is the kind whose name it reads as nothing else: no locks on it, no
  // file mode taken from a database named like it.
  sqlite3_file* handle = nullptr;
  int rc = chunkStoreOpenVfsFile(store->vfs, store->path,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_SUPER_JOURNAL, &handle, nullptr);
  if (rc == SQLITE_OK) rc = handle->pMethods->xSync(handle, syncFlags(store));
  // Also reached when the open failed: handle is then null, which the close accepts.
  chunkStoreCloseVfsFile(handle);
  return rc;
}

int chunkStoreReadChunkAt(ChunkStore* store, const ChunkIndexEntry& entry, uint8_t** data) {
  *data = nullptr;
  // The limit plus the 4-byte prefix is 0x7FFFFFFF, the largest signed 32-bit value.
  if (entry.length > kMaxReadableChunk) return SQLITE_TOOBIG;
  uint8_t prefix[4];
  int rc = chunkStoreReadAt(store, prefix, sizeof prefix, entry.offset);
  if (rc != SQLITE_OK) return rc;
  // Compared before allocating, so an entry that disagrees with the file costs no large buffer.
  if (decodeFixed32(prefix) != entry.length) return SQLITE_CORRUPT;
  // An empty chunk still gets a buffer.
  std::unique_ptr<uint8_t, decltype(&sqlite3_free)> bytes(
      static_cast<uint8_t*>(sqlite3_malloc64(std::max<uint32_t>(entry.length, 1))), sqlite3_free);
  if (!bytes) return SQLITE_NOMEM;
  // The data follows its prefix: an entry at offset 1000 with length 300 has its prefix in bytes
  // 1000 to 1003 and its data in 1004 to 1303.
  rc = chunkStoreReadAt(store, bytes.get(), entry.length, entry.offset + static_cast<int64_t>(sizeof prefix));
  if (rc != SQLITE_OK) return rc;
  ProllyHash actual;
  prollyHashCompute(bytes.get(), entry.length, &actual);
  // The buffer is released to the caller only past this check; each earlier return lets unique_ptr
  // free it.
  if (!(actual == entry.hash)) return SQLITE_CORRUPT;
  *data = bytes.release();
  return SQLITE_OK;
}

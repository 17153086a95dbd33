/*
 * Looks up one chunk by its hash and hands the caller a new buffer with its bytes, either whole or
 * without its zero tail. Both entry points first refuse a store marked unreadable, then locate the
 * chunk, and the place found decides the source. Pending chunks and the chunks of a store without
 * an open file are copied from the write buffer; the others are read from the file.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"

namespace {

using Bytes = std::unique_ptr<uint8_t, decltype(&sqlite3_free)>;

Bytes allocate(int64_t length) {
  // Even an empty chunk gets a buffer, so that data out is never null on success.
  return Bytes(static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(std::max<int64_t>(length, 1)))),
               sqlite3_free);
}

// Runs before any lookup, so a store opened with notAStore set gives SQLITE_NOTADB rather than a
// misleading SQLITE_NOTFOUND.
int checkReadable(const ChunkStore* store) {
  if (store->notAStore) return SQLITE_NOTADB;
  if (store->logDamaged) return SQLITE_CORRUPT;
  return SQLITE_OK;
}

// Copies storedLength bytes of a chunk held in the write buffer, then zeroTail zero bytes when full.
int copyFromWriteBuffer(const ChunkStore* store, const ChunkLocation& at, bool full, uint8_t** data) {
  const ChunkWriteBuffer& buffer = store->writeBuffer;
  const int64_t stored = int64_t{at.entry.length} - at.zeroTail;
  // entry.offset points at the 4-byte length field and the bytes start right after it. A chunk of
  // length 100 with a zero tail of 60 stores 40 bytes; at offset 10 they end at 54, so buffer.used
  // must be at least 54.
  if (buffer.bytes == nullptr || at.entry.offset < 0 || at.zeroTail < 0 || stored < 0 ||
      at.entry.offset + 4 + stored > buffer.used) {
    return SQLITE_CORRUPT;
  }
  const int64_t length = full ? int64_t{at.entry.length} : stored;
  Bytes bytes = allocate(length);
  if (!bytes) return SQLITE_NOMEM;
  std::memcpy(bytes.get(), buffer.bytes + at.entry.offset + 4, static_cast<size_t>(stored));
  // Clears nothing unless full is set, because length equals stored otherwise.
  std::memset(bytes.get() + stored, 0, static_cast<size_t>(length - stored));
  *data = bytes.release();
  return SQLITE_OK;
}

// A chunk of the log held with a zero tail: reads only its stored bytes and checks them with the tail.
int readStoredPart(ChunkStore* store, const ChunkLocation& at, uint8_t** data) {
  const int64_t stored = int64_t{at.entry.length} - at.zeroTail;
  uint8_t prefix[4];
  int rc = chunkStoreReadAt(store, prefix, sizeof prefix, at.entry.offset);
  if (rc != SQLITE_OK) return rc;
  // The length field in the log holds the full length, tail included, so it is compared with
  // entry.length and not with stored.
  if (decodeFixed32(prefix) != at.entry.length) return SQLITE_CORRUPT;
  Bytes bytes = allocate(stored);
  if (!bytes) return SQLITE_NOMEM;
  rc = chunkStoreReadAt(store, bytes.get(), stored, at.entry.offset + static_cast<int64_t>(sizeof prefix));
  if (rc != SQLITE_OK) return rc;
  ProllyHash actual;
  // The hash covers the whole content, so the tail has to be counted in although its zeros are
  // neither read nor allocated.
  prollyHashComputeZeroTail(bytes.get(), static_cast<int32_t>(stored), at.zeroTail, &actual);
  if (!(actual == at.entry.hash)) return SQLITE_CORRUPT;
  *data = bytes.release();
  return SQLITE_OK;
}

// The whole chunk at a known location.
int readWhole(ChunkStore* store, ChunkLocation at, uint8_t** data, int32_t* length) {
  int rc = SQLITE_OK;
  if (at.home == ChunkHome::kPending || store->file == nullptr) {
    if (at.home != ChunkHome::kPending) at.zeroTail = 0;  // committed chunks of a memory store are whole
    rc = copyFromWriteBuffer(store, at, true, data);
  } else {
    rc = chunkStoreReadChunkAt(store, at.entry, data);
  }
  if (rc == SQLITE_OK) *length = static_cast<int32_t>(at.entry.length);
  return rc;
}

}  // namespace

int chunkStoreGet(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* length) {
  *data = nullptr;
  *length = 0;
  int rc = checkReadable(store);
  if (rc != SQLITE_OK) return rc;
  ChunkLocation at;
  rc = chunkStoreLocateChunk(store, hash, &at);
  if (rc != SQLITE_OK) return rc;
  // An unknown hash is not an error of the lookup: it comes back as SQLITE_OK with kAbsent, so it
  // must be caught before the location is used.
  if (at.home == ChunkHome::kAbsent) return SQLITE_NOTFOUND;
  return readWhole(store, at, data, length);
}

int chunkStoreGetSparse(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* declaredLength,
                        int32_t* storedLength) {
  *data = nullptr;
  *declaredLength = 0;
  *storedLength = 0;
  int rc = checkReadable(store);
  if (rc != SQLITE_OK) return rc;
  ChunkLocation at;
  rc = chunkStoreLocateChunk(store, hash, &at);
  if (rc != SQLITE_OK) return rc;
  // Only a pending chunk, or a recent one of a store with an open file, can come back without its
  // tail. Any other goes through readWhole, and both lengths are then the same.
  const bool sparse = at.zeroTail > 0 && (at.home == ChunkHome::kPending ||
                                          (at.home == ChunkHome::kRecent && store->file != nullptr));
  if (!sparse) {
    if (at.home == ChunkHome::kAbsent) return SQLITE_NOTFOUND;
    int32_t length = 0;
    rc = readWhole(store, at, data, &length);
    if (rc == SQLITE_OK) *declaredLength = *storedLength = length;
    return rc;
  }
  // readStoredPart does not check for a negative stored length itself, so a tail longer than the
  // chunk has to be stopped here.
  if (at.zeroTail > at.entry.length) return SQLITE_CORRUPT;
  rc = at.home == ChunkHome::kPending ? copyFromWriteBuffer(store, at, false, data) : readStoredPart(store, at, data);
  if (rc != SQLITE_OK) return rc;
  *declaredLength = static_cast<int32_t>(at.entry.length);
  *storedLength = static_cast<int32_t>(at.entry.length - at.zeroTail);
  return SQLITE_OK;
}

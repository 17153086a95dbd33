#include "chunkstore/log/internal/interrupted_store.h"

#include <algorithm>
#include <memory>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/log/chunk_log_append.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/log/internal/replay.h"
#include "chunkstore/log/internal/root_record_scan.h"
#include "chunkstore/manifest/manifest.h"

namespace {

// Position of the first non-zero byte at or after from, or the file size when there is none.
int firstNonZero(ChunkStore* store, int64_t from, int64_t size, int64_t* position) {
  std::unique_ptr<uint8_t, decltype(&sqlite3_free)> window(static_cast<uint8_t*>(sqlite3_malloc64(kMaxIoPiece)),
                                                           sqlite3_free);
  if (!window) return SQLITE_NOMEM;
  for (int64_t at = from; at < size;) {
    const int64_t length = std::min(size - at, kMaxIoPiece);
    const int rc = chunkStoreReadAt(store, window.get(), length, at);
    if (rc != SQLITE_OK) return rc;
    const uint8_t* begin = window.get();
    const uint8_t* end = begin + length;
    const uint8_t* hit = std::find_if(begin, end, [](uint8_t byte) { return byte != 0; });
    if (hit != end) {
      *position = at + (hit - begin);
      return SQLITE_OK;
    }
    at += length;
  }
  *position = size;
  return SQLITE_OK;
}

// A complete chunk record at position, ending by size, whose body matches its hash; *end is where it
// ends.
int isIntactChunkRecord(ChunkStore* store, int64_t position, int64_t size, bool* intact, int64_t* end = nullptr) {
  *intact = false;
  if (size - position < kChunkRecordHeaderSize) return SQLITE_OK;
  uint8_t bytes[kChunkRecordHeaderSize];
  int rc = chunkStoreReadAt(store, bytes, kChunkRecordHeaderSize, position);
  if (rc != SQLITE_OK) return rc;
  const ChunkRecordHeader header = decodeChunkRecordHeader(bytes);
  if (header.tag != kRecordTagChunk || header.length > kMaxReadableChunk ||
      size - position - kChunkRecordHeaderSize < header.length) {
    return SQLITE_OK;
  }
  uint8_t* body = nullptr;
  rc = chunkStoreReadChunkAt(store, ChunkIndexEntry{header.hash, header.length, position + kChunkRecordLengthField},
                             &body);
  sqlite3_free(body);
  if (rc == SQLITE_CORRUPT) return SQLITE_OK;
  *intact = rc == SQLITE_OK;
  if (end != nullptr) *end = position + kChunkRecordHeaderSize + header.length;
  return rc;
}

// The first batch's chunk records, packed from its start up to its root record, are all intact. The
// root record alone proves nothing: a power loss before the first commit's sync can keep it and lose
// records before it, and no commit had returned then.
int firstBatchIsWhole(ChunkStore* store, int64_t rootOffset, bool* whole) {
  *whole = false;
  uint8_t record[kRootRecordSize];
  int rc = chunkStoreReadRootRecord(store, rootOffset, record);
  if (rc != SQLITE_OK) return rc;
  int64_t at = manifestDecode(record + 1).batchStart;
  bool intact = true;
  while (at < rootOffset && intact && rc == SQLITE_OK) rc = isIntactChunkRecord(store, at, rootOffset, &intact, &at);
  if (rc == SQLITE_OK) *whole = intact && at == rootOffset;
  return rc;
}

// Nothing but zeros from position to the end of the file.
int onlyZerosFrom(ChunkStore* store, int64_t position, bool* zeros) {
  int64_t size = 0;
  int rc = chunkStoreFileSize(store, &size);
  if (rc != SQLITE_OK) return rc;
  int64_t first = 0;
  rc = firstNonZero(store, position, size, &first);
  if (rc == SQLITE_OK) *zeros = first >= size;
  return rc;
}

// Nothing but zeros, or a zero header followed by a first batch that began but never got its root
// record: the first non-zero byte starts an intact chunk record at the first batch's start.
int holdsOnlyFirstBatchFragment(ChunkStore* store, bool* fragment) {
  *fragment = false;
  int64_t size = 0;
  int rc = chunkStoreFileSize(store, &size);
  if (rc != SQLITE_OK) return rc;
  int64_t first = 0;
  rc = firstNonZero(store, 0, size, &first);
  if (rc != SQLITE_OK) return rc;
  if (first == size) {
    *fragment = true;
    return SQLITE_OK;
  }
  if (first != kMinimumLogStart && first != alignUp(kMinimumLogStart, chunkStoreAlignmentUnit(store))) return SQLITE_OK;
  return isIntactChunkRecord(store, first, size, fragment);
}

}  // namespace

int chunkStoreClassifyUnreadableHeader(ChunkStore* store, InterruptedStoreKind* kind) {
  *kind = InterruptedStoreKind::kNotAStore;
  bool laterData = false;
  bool firstCommit = false;
  int64_t firstRoot = 0;
  int rc = chunkStoreScanForCommittedRoot(store, &laterData, &firstCommit, &firstRoot);
  if (rc != SQLITE_OK || laterData) return rc;
  if (firstCommit) {
    bool whole = false;
    bool nothingAfter = false;
    rc = firstBatchIsWhole(store, firstRoot, &whole);
    if (rc == SQLITE_OK && !whole) rc = onlyZerosFrom(store, firstRoot + kRootRecordSize, &nothingAfter);
    if (rc != SQLITE_OK) return rc;
    if (whole) {
      *kind = InterruptedStoreKind::kHeaderLost;
    } else if (nothingAfter) {
      *kind = InterruptedStoreKind::kNeverCommitted;
    }
    return SQLITE_OK;
  }
  bool fragment = false;
  rc = holdsOnlyFirstBatchFragment(store, &fragment);
  if (rc == SQLITE_OK && fragment) *kind = InterruptedStoreKind::kNeverCommitted;
  return rc;
}

int chunkStoreLogShowsNoReturnedCommit(ChunkStore* store, bool* none) {
  *none = false;
  bool laterData = false;
  bool firstCommit = false;
  int64_t firstRoot = 0;
  int rc = chunkStoreScanForCommittedRoot(store, &laterData, &firstCommit, &firstRoot);
  if (rc != SQLITE_OK || laterData) return rc;
  if (!firstCommit) {
    *none = true;
    return SQLITE_OK;
  }
  return onlyZerosFrom(store, firstRoot + kRootRecordSize, none);
}

int chunkStoreRewriteLostHeader(ChunkStore* store) {
  const int rc = chunkStoreWriteNewFileHeader(store);
  return rc == SQLITE_OK ? chunkStoreSyncFile(store) : rc;
}

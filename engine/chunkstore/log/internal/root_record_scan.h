// Searching the log for root records by their first five bytes (tag 2, then the manifest magic), for
// the scans that must look past damage or an unreadable header. Candidates are only candidates: the
// callers check each one's seal and layout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/log/internal/log_records.h"

constexpr int32_t kRootRecordPrefixSize = 5;

// Value a scan visitor returns to end the scan early without an error.
constexpr int kScanStop = -1;

bool isRootRecordPrefix(const uint8_t* bytes);

// Reads the 169 bytes of a root record candidate at offset.
int chunkStoreReadRootRecord(ChunkStore* store, int64_t offset, uint8_t record[kRootRecordSize]);

// Calls visit(offset) for every candidate position in [from, lastCandidate], in ascending order, reading
// [from, end) in windows of at most 65536 bytes that overlap by 4. visit returns SQLITE_OK to go on,
// kScanStop to end the scan, or an error, which is returned.
template <typename Visit>
int scanRootRecordsForward(ChunkStore* store, int64_t from, int64_t end, int64_t lastCandidate, Visit visit) {
  std::unique_ptr<uint8_t, decltype(&sqlite3_free)> window(static_cast<uint8_t*>(sqlite3_malloc64(kMaxIoPiece)),
                                                           sqlite3_free);
  if (!window) return SQLITE_NOMEM;
  for (int64_t position = from; end - position >= kRootRecordPrefixSize;) {
    const int64_t length = std::min(end - position, kMaxIoPiece);
    int rc = chunkStoreReadAt(store, window.get(), length, position);
    if (rc != SQLITE_OK) return rc;
    for (int64_t i = 0; i + kRootRecordPrefixSize <= length && position + i <= lastCandidate; ++i) {
      if (!isRootRecordPrefix(window.get() + i)) continue;
      rc = visit(position + i);
      if (rc == kScanStop) return SQLITE_OK;
      if (rc != SQLITE_OK) return rc;
    }
    position += length - (kRootRecordPrefixSize - 1);
  }
  return SQLITE_OK;
}

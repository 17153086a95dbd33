/*
 * Finds the newest checkpoint when a store is opened and rebuilds the index from it. A backward
 * search from the end of the file yields a stamp, which the checkpoint's own root record has to
 * confirm before anything is loaded. A paged checkpoint is then installed as a lazy view after a
 * check of its root page, while a flat one is read whole into memory. Either way the root's fields
 * are adopted first and the log from the stamp's end is replayed on top. If the contents fail a
 * check, the caller receives the region to skip.
 */
#include <algorithm>
#include <cstring>
#include <string.h>
#include <memory>

#include "blake3.h"
#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/log/internal/replay.h"
#include "chunkstore/log/internal/root_record_scan.h"

namespace {

constexpr int64_t kBackwardWindow = kMaxIoPiece + kRootRecordPrefixSize - 1;
// A zero run this long means the search left the written part of the log.
constexpr int64_t kMaxZeroRunSearched = 64 * 1024 * 1024;
// At 32 bytes an entry this allows at most 67108862 entries, so the count, even with the blob's
// own entry added, fits the int32_t used in loadFlat.
constexpr uint32_t kMaxFlatCheckpoint = 0x7FFFFFDF;
constexpr uint32_t kTopBit32 = 0x80000000u;

struct Skip {
  int64_t start = 0;
  int64_t end = 0;
};

// A root record at offset that is sealed for it and valid for the store; fields decoded.
int readSealedRoot(ChunkStore* store, int64_t offset, bool* usable, uint8_t record[kRootRecordSize]) {
  *usable = false;
  const int rc = chunkStoreReadRootRecord(store, offset, record);
  if (rc != SQLITE_OK) return rc;
  *usable = record[0] == kRecordTagRoot &&
            chunkStoreManifestHashStateImpl(record + 1, static_cast<uint64_t>(offset), true) == kManifestSealValid &&
            chunkStoreValidateWalRootManifest(store, record + 1, offset) == SQLITE_OK;
  return SQLITE_OK;
}

// Length of the run of zero bytes at the start of [bytes, bytes + n).
int64_t leadingZeros(const uint8_t* bytes, int64_t n) {
  int64_t i = 0;
  while (i < n && bytes[i] == 0) ++i;
  return i;
}

// Length of the run of zero bytes at the end of [bytes, bytes + n).
int64_t trailingZeros(const uint8_t* bytes, int64_t n) {
  int64_t i = n;
  while (i > 0 && bytes[i - 1] == 0) --i;
  return n - i;
}

// Searches backwards from the end of the file for the newest root record that leads to a checkpoint.
int findNewestStamp(ChunkStore* store, int64_t fileSize, bool* found, CheckpointState* stamp) {
  *found = false;
  std::unique_ptr<uint8_t, decltype(&sqlite3_free)> window(static_cast<uint8_t*>(sqlite3_malloc64(kBackwardWindow)),
                                                           sqlite3_free);
  if (!window) return SQLITE_NOMEM;
  // A root record starting above this would run past the end of the file, and reading it would
  // look like a truncated file to the caller's retry loop.
  const int64_t lastCandidate = fileSize - kRootRecordSize;
  int64_t zeroRun = 0;
  int64_t unexamined = fileSize;  // bytes at and above this were already counted
  for (int64_t end = fileSize; end > store->logStart;) {
    const int64_t start = std::max(store->logStart, end - kBackwardWindow);
    int rc = chunkStoreReadAt(store, window.get(), end - start, start);
    if (rc != SQLITE_OK) return rc;
    uint8_t* bytes = window.get();
    // Zero runs count across windows: the new bytes are [start, unexamined).
    const int64_t fresh = unexamined - start;
    // Only zeros touching the upper edge can continue the run from the window above. With fresh
    // bytes 0 0 5 0 0 0, top is 3 and is added to the run; the run then restarts at 2, the zeros
    // at the lower edge. A window of nothing but zeros keeps adding to it.
    const int64_t top = trailingZeros(bytes, fresh);
    zeroRun += top;
    // Giving up is not an error: found stays false, and the caller returns with nothing loaded and
    // no region to skip.
    if (zeroRun >= kMaxZeroRunSearched) return SQLITE_OK;
    if (top < fresh) zeroRun = leadingZeros(bytes, fresh);
    // Candidates from the top of the window down; a prefix must lie wholly inside it.
    for (int64_t length = end - start - (kRootRecordPrefixSize - 1); length > 0;) {
      // The tag byte can also occur by chance inside a body, so a hit still has to pass the prefix
      // test and then the seal check. Cutting length down to the hit makes the next search start
      // below it.
      const auto* hit = static_cast<const uint8_t*>(memrchr(bytes, kRecordTagRoot, static_cast<size_t>(length)));
      if (hit == nullptr) break;
      const int64_t position = start + (hit - bytes);
      length = hit - bytes;
      if (position > lastCandidate || !isRootRecordPrefix(hit)) continue;
      uint8_t record[kRootRecordSize];
      bool usable = false;
      rc = readSealedRoot(store, position, &usable, record);
      if (rc != SQLITE_OK) return rc;
      if (!usable) continue;
      CheckpointState read{};
      read.recordOffset = store->logStart;
      if (chunkStoreReadCheckpointStamp(record + 1, position, &read)) {
        *stamp = read;
        *found = true;
        return SQLITE_OK;
      }
      const ManifestFields m = manifestDecode(record + 1);
      // A clean-close marker without a stamp: nothing before it was ever checkpointed.
      if (m.batchPreviousEnd == position && m.batchStart == position) return SQLITE_OK;
    }
    // The next window overlaps this one by a prefix less one byte, so a prefix split by start is
    // seen whole. unexamined keeps the overlapped bytes from being counted twice in the zero run.
    unexamined = start;
    // At the log start the overlap would hold end above logStart, and the loop would read the same
    // bytes again without end.
    if (start == store->logStart) break;
    end = start + kRootRecordPrefixSize - 1;
  }
  return SQLITE_OK;
}

// The checkpoint's own root record must repeat the stamp and close the checkpoint's batch.
int checkCheckpointRoot(ChunkStore* store, int64_t fileSize, const CheckpointState& stamp, bool* ok,
                        ManifestFields* root) {
  *ok = false;
  // The checkpoint's root follows directly on the record named by the stamp, which is the root
  // page or the flat blob. The stamp reader has already ruled out overflow in this sum.
  const int64_t at = stamp.recordOffset + kChunkRecordHeaderSize + stamp.size;
  if (at > fileSize - kRootRecordSize) return SQLITE_OK;
  uint8_t record[kRootRecordSize];
  bool usable = false;
  const int rc = readSealedRoot(store, at, &usable, record);
  if (rc != SQLITE_OK || !usable) return rc;
  CheckpointState again{};
  again.recordOffset = store->logStart;
  if (!chunkStoreReadCheckpointStamp(record + 1, at, &again)) return SQLITE_OK;
  *root = manifestDecode(record + 1);
  const bool paged = stamp.kind == kCheckpointKindPaged;
  // A paged batch begins at its first page, while a flat blob's root names itself. With pages from
  // 1000 and the root at 9000, both batch fields must be 1000; for a flat checkpoint with its root
  // at 9000 they must be 9000.
  const int64_t batchAt = paged ? stamp.pagesStart : at;
  *ok = again.recordOffset == stamp.recordOffset && again.size == stamp.size && again.end == stamp.end &&
        again.kind == stamp.kind &&
        (!paged || (again.pagesStart == stamp.pagesStart && again.entryCount == stamp.entryCount &&
                    again.rootPageHash == stamp.rootPageHash)) &&
        root->nextAppendPosition == stamp.end && root->batchPreviousEnd == batchAt && root->batchStart == batchAt;
  return SQLITE_OK;
}

void adoptCheckpointRoot(ChunkStore* store, const ManifestFields& root, const CheckpointState& stamp) {
  store->indexedChunkCount = root.indexedChunkCount;
  store->rootHash = root.rootHash;
  store->checkpoint = stamp;
}

// The root page must be a well-formed page with the stamp's hash.
int checkRootPage(ChunkStore* store, const CheckpointState& stamp, bool* ok) {
  *ok = false;
  uint8_t page[kMaxIndexPageSize];
  const int rc = chunkStoreReadAt(store, page, stamp.size, stamp.recordOffset + kChunkRecordHeaderSize);
  if (rc != SQLITE_OK) return rc;
  ProllyHash actual;
  prollyHashCompute(page, stamp.size, &actual);
  const uint32_t magic = decodeFixed32(page);
  const uint32_t count = decodeFixed32(page + 4);
  // The 64-bit size keeps count * entrySize from wrapping for a damaged count. A leaf with 3
  // entries must be exactly the page header plus 96 bytes long.
  const uint64_t entrySize = magic == kLeafPageMagic ? kIndexEntrySize : kIndexChildEntrySize;
  *ok = actual == stamp.rootPageHash && (magic == kLeafPageMagic || magic == kInternalPageMagic) && count >= 1 &&
        stamp.size == kIndexPageHeaderSize + count * entrySize;
  return SQLITE_OK;
}

int loadPaged(ChunkStore* store, const CheckpointState& stamp, const ManifestFields& root,
              const ChunkRecordHeader& header, bool* loaded, Skip* skip) {
  const Skip pages{stamp.pagesStart, stamp.end};
  bool ok = header.hash == stamp.rootPageHash;
  if (ok) {
    const int rc = checkRootPage(store, stamp, &ok);
    // Running out of memory says nothing about the checkpoint, so it is passed on. Another read
    // error marks the checkpoint as unusable and hands its region back to be skipped.
    if (rc == SQLITE_NOMEM) return rc;
    if (rc != SQLITE_OK) ok = false;
  }
  if (!ok) {
    *skip = pages;
    return SQLITE_OK;
  }
  chunkIndexReplaceEntries(&store->index, nullptr, 0);
  store->index.lazy = LazyIndexView{stamp.recordOffset, stamp.pagesStart, stamp.size, stamp.entryCount,
                                    stamp.rootPageHash, true};
  adoptCheckpointRoot(store, root, stamp);
  const int rc = chunkStoreReplayWalFrom(store, stamp.end, 0, 0, false);
  if (rc == SQLITE_OK) {
    *loaded = true;
    return SQLITE_OK;
  }
  store->index.lazy = LazyIndexView{};
  store->checkpoint = CheckpointState{};
  if (rc == SQLITE_NOMEM) return rc;
  *skip = pages;
  return SQLITE_OK;
}

// Reads and checks the flat blob's entries; ok is cleared for a bad entry or hash.
int readFlatEntries(ChunkStore* store, const CheckpointState& stamp, const ChunkRecordHeader& header,
                    ChunkIndexEntry* entries, bool* ok) {
  *ok = false;
  std::unique_ptr<uint8_t, decltype(&sqlite3_free)> piece(static_cast<uint8_t*>(sqlite3_malloc64(kMaxIoPiece)),
                                                          sqlite3_free);
  if (!piece) return SQLITE_NOMEM;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const int64_t bodyAt = stamp.recordOffset + kChunkRecordHeaderSize;
  for (int64_t done = 0; done < stamp.size;) {
    const int64_t n = std::min<int64_t>(kMaxIoPiece, stamp.size - done);
    const int rc = chunkStoreReadAt(store, piece.get(), n, bodyAt + done);
    if (rc != SQLITE_OK) return rc;
    blake3_hasher_update(&hasher, piece.get(), static_cast<size_t>(n));
    // Entries are decoded piece by piece with nothing carried over, so kMaxIoPiece has to be a
    // multiple of the entry size. k counts over the whole blob: with done at 64 and i at 1, k is
    // 3.
    for (int64_t i = 0; i < n / kIndexEntrySize; ++i) {
      const int64_t k = done / kIndexEntrySize + i;
      const ChunkIndexEntry e = decodeIndexEntry(piece.get() + i * kIndexEntrySize);
      // An entry's offset points at the 4-byte length field, and the body after it may reach at
      // most to the start of the blob's record. For a blob at 1000 and a length of 100, the
      // highest offset accepted is 896.
      if ((e.length & kTopBit32) != 0 || e.offset < kMinimumLogStart ||
          e.offset > stamp.recordOffset - 4 - int64_t{e.length}) {
        return SQLITE_OK;
      }
      // Hashes must rise strictly, so a duplicate is refused as well. Comparing with the output
      // array makes the test work across piece borders.
      if (k > 0 && prollyHashCompare(entries[k - 1].hash, e.hash) >= 0) return SQLITE_OK;
      entries[k] = e;
    }
    done += n;
  }
  // The hash is known only after the last piece, so entries is filled before it is verified and
  // must be dropped unless ok is set.
  ProllyHash actual;
  blake3_hasher_finalize(&hasher, actual.bytes, kProllyHashSize);
  *ok = actual == header.hash;
  return SQLITE_OK;
}

int loadFlat(ChunkStore* store, const CheckpointState& stamp, const ManifestFields& root,
             const ChunkRecordHeader& header, bool* loaded, Skip* skip) {
  if (stamp.size > kMaxFlatCheckpoint) return SQLITE_TOOBIG;
  const int64_t count = stamp.size / kIndexEntrySize;
  // One slot more than the blob holds, for the blob's own entry inserted below.
  std::unique_ptr<ChunkIndexEntry, decltype(&sqlite3_free)> entries(
      static_cast<ChunkIndexEntry*>(sqlite3_malloc64(sizeof(ChunkIndexEntry) * static_cast<uint64_t>(count + 1))),
      sqlite3_free);
  if (!entries) return SQLITE_NOMEM;
  bool ok = false;
  int rc = readFlatEntries(store, stamp, header, entries.get(), &ok);
  if (rc != SQLITE_OK) return rc;
  if (!ok) {
    *skip = Skip{stamp.recordOffset, stamp.end};
    return SQLITE_OK;
  }
  const ChunkIndexEntry blob{header.hash, stamp.size, stamp.recordOffset + kChunkRecordLengthField};
  const int32_t total = chunkStoreCheckpointIndexInsert(entries.get(), static_cast<int32_t>(count), blob);
  chunkIndexReplaceEntries(&store->index, entries.release(), total);
  adoptCheckpointRoot(store, root, stamp);
  rc = chunkStoreReplayWalFrom(store, stamp.end, 0, 0, false);
  if (rc == SQLITE_OK) *loaded = true;
  return rc;
}

}  // namespace

int chunkStoreTryLoadWalCheckpoint(ChunkStore* store, bool* loaded, int64_t* skipStart, int64_t* skipEnd) {
  *loaded = false;
  *skipStart = 0;
  *skipEnd = 0;
  if (store->logStart < 1 || store->file == nullptr) return SQLITE_OK;
  int64_t fileSize = 0;
  bool found = false;
  CheckpointState stamp{};
  int rc = SQLITE_IOERR_SHORT_READ;
  // A read past the end of the file: the writer lock's holder cut off the tail after the last commit
  // meanwhile, and the search starts again from the end the file has now.
  while (rc == SQLITE_IOERR_SHORT_READ) {
    rc = chunkStoreFileSize(store, &fileSize);
    if (rc == SQLITE_OK) rc = findNewestStamp(store, fileSize, &found, &stamp);
  }
  if (rc != SQLITE_OK || !found) return rc;
  bool ok = false;
  ManifestFields root{};
  rc = checkCheckpointRoot(store, fileSize, stamp, &ok, &root);
  if (rc != SQLITE_OK || !ok) return rc;

  const bool paged = stamp.kind == kCheckpointKindPaged;
  Skip skip;
  uint8_t bytes[kChunkRecordHeaderSize];
  rc = chunkStoreReadAt(store, bytes, kChunkRecordHeaderSize, stamp.recordOffset);
  if (rc != SQLITE_OK) return rc;
  const ChunkRecordHeader header = decodeChunkRecordHeader(bytes);
  // No load is attempted when the record header disagrees with the stamp. The region is still
  // known from the confirmed stamp and goes back to the caller.
  if (header.tag != kRecordTagChunk || header.length != stamp.size) {
    skip = paged ? Skip{stamp.pagesStart, stamp.end} : Skip{stamp.recordOffset, stamp.end};
  } else {
    rc = paged ? loadPaged(store, stamp, root, header, loaded, &skip) : loadFlat(store, stamp, root, header, loaded, &skip);
  }
  *skipStart = skip.start;
  *skipEnd = skip.end;
  return rc;
}

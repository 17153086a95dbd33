/*
 * Encodes and decodes chunk record headers and writes root records. A root record is a tag byte
 * and a manifest built in a fixed order: the store's state, the checkpoint stamp, the batch
 * positions, then the seal. The clean-close marker is such a record with an empty batch, and the
 * store's end fields move only once it is written and synced.
 */
#include "chunkstore/log/internal/log_records.h"

#include <algorithm>
#include <cstring>

#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/file/chunk_file_io.h"

namespace {
constexpr int64_t kMinimumSectorUnit = 512;
constexpr int64_t kMaximumSectorUnit = 65536;
}  // namespace

void encodeChunkRecordHeader(uint8_t* out, const ProllyHash& hash, uint32_t length) {
  out[0] = kRecordTagChunk;
  std::memcpy(out + kChunkRecordHashField, hash.bytes, kProllyHashSize);
  encodeFixed32(out + kChunkRecordLengthField, length);
}

ChunkRecordHeader decodeChunkRecordHeader(const uint8_t* in) {
  ChunkRecordHeader header;
  header.tag = in[0];
  std::memcpy(header.hash.bytes, in + kChunkRecordHashField, kProllyHashSize);
  header.length = decodeFixed32(in + kChunkRecordLengthField);
  return header;
}

int64_t chunkStoreAlignmentUnit(ChunkStore* store) {
  if (store->file == nullptr) return 1;
  const sqlite3_io_methods* methods = store->file->pMethods;
  const int characteristics = methods->xDeviceCharacteristics(store->file);
  // With either property a write cannot damage bytes outside its own range, so appends need no
  // padding to a sector boundary.
  if (characteristics & (SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_POWERSAFE_OVERWRITE)) return 1;
  // A reported sector size of 0 becomes 512, and one of 1048576 becomes 65536.
  return std::clamp<int64_t>(methods->xSectorSize(store->file), kMinimumSectorUnit, kMaximumSectorUnit);
}

int chunkStoreWriteRootRecord(ChunkStore* store, int64_t position, int64_t batchPreviousEnd, int64_t batchStart,
                      int64_t nextAppendPosition, const CheckpointState& stamp) {
  uint8_t record[kRootRecordSize];
  record[0] = kRecordTagRoot;
  uint8_t* manifest = record + 1;
  chunkStoreSerializeManifest(store, manifest);
  manifestWriteStamp(manifest, stamp);
  manifestSetBatch(manifest, batchPreviousEnd, batchStart, nextAppendPosition);
  // The seal comes last and takes in the position: a later change to the manifest, or a copy at
  // another offset, would not match it.
  chunkStoreManifestSeal(manifest, static_cast<uint64_t>(position));
  return chunkStoreWriteAt(store, record, kRootRecordSize, position);
}

int chunkStoreAppendCleanCloseMarker(ChunkStore* store, int64_t alignmentUnit) {
  const int64_t at = store->fileEnd;
  const int64_t next = alignUp(at + kRootRecordSize, alignmentUnit);
  int rc = chunkStoreWriteRootRecord(store, at, at, at, next, store->checkpoint);
  if (rc == SQLITE_OK) rc = chunkStoreSyncFile(store);
  if (rc != SQLITE_OK) {
    sqlite3_log(SQLITE_WARNING, "vaskmere: unable to append clean-close WAL marker: %d", rc);
    return rc;
  }
  // The log ends with the marker while the next append starts at the aligned position: for a
  // marker ending at 1000 and a unit of 512, fileEnd becomes 1024.
  store->logLength = at + kRootRecordSize - store->logStart;
  store->fileEnd = next;
  store->logTailClosed = true;
  return SQLITE_OK;
}

/*
 * Encodes and decodes the checkpoint stamp of a root record and decides when the next checkpoint
 * is due. Stamps are written from the store's current checkpoint state, and the reader accepts one
 * only if its offsets, sizes and end agree with each other and with the position of the record
 * carrying it. The two due tests measure the log from the end of that same checkpoint state.
 */
#include "chunkstore/checkpoint/internal/checkpoint_state.h"

#include <cstdlib>
#include <cstring>

#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"

namespace {

constexpr int64_t kDefaultCheckpointThreshold = 64 * 1024 * 1024;
constexpr uint32_t kMinimumPageSize = 8;
constexpr uint32_t kMaximumPageSize = 4096;
constexpr int64_t kMaxCheckpointRootPadding = 65536;

bool isKnownKind(uint32_t kind) { return kind == kCheckpointKindFlat || kind == kCheckpointKindPaged; }

}  // namespace

void manifestWriteStamp(uint8_t* record, const CheckpointState& state) {
  if (state.recordOffset < 1 || state.size < 1 || state.end < 1 || !isKnownKind(state.kind)) return;
  encodeFixed32(record + kManifestCheckpointKindField, state.kind);
  encodeFixed64(record + kManifestCheckpointOffsetField, static_cast<uint64_t>(state.recordOffset));
  encodeFixed32(record + kManifestCheckpointSizeField, state.size);
  encodeFixed64(record + kManifestCheckpointEndField, static_cast<uint64_t>(state.end));
  encodeFixed64(record + kManifestPagesStartField, static_cast<uint64_t>(state.pagesStart));
  std::memcpy(record + kManifestRootPageHashField, state.rootPageHash.bytes, kProllyHashSize);
  encodeFixed32(record + kManifestEntryCountField, state.entryCount);
}

void chunkStoreStampWalCheckpoint(const ChunkStore* store, uint8_t* record) {
  manifestWriteStamp(record, store->checkpoint);
}

int chunkStoreReadCheckpointStamp(const uint8_t* record, int64_t recordOffset, CheckpointState* state) {
  // state is input and output at once: the minimum is taken out first, and the struct is
  // overwritten only when the checks below have passed.
  const int64_t minimum = state->recordOffset;
  const ManifestFields m = manifestDecode(record);
  const int64_t offset = m.checkpointRecordOffset;
  const uint32_t size = m.checkpointSize;
  if (!isKnownKind(m.checkpointKind) || offset < minimum || size == 0 || size > kMaxChunkRecordBody) return 0;
  // Keeps the later sum for recordEnd from overflowing.
  if (offset > INT64_MAX - kChunkRecordHeaderSize - int64_t{size}) return 0;
  CheckpointState read{};
  read.kind = m.checkpointKind;
  read.recordOffset = offset;
  read.size = size;
  read.end = m.checkpointEnd;
  if (m.checkpointKind == kCheckpointKindPaged) {
    if (size < kMinimumPageSize || size > kMaximumPageSize) return 0;
    // An equal offset is a checkpoint of a single page, which is then also the root page.
    if (m.checkpointPagesStart < minimum || m.checkpointPagesStart > offset) return 0;
    if (m.checkpointEntryCount < 1) return 0;
    read.pagesStart = m.checkpointPagesStart;
    read.entryCount = m.checkpointEntryCount;
    read.rootPageHash = m.rootPageHash;
  } else {
    if (size % kIndexEntrySize != 0) return 0;
    read.pagesStart = offset;
    read.entryCount = size / kIndexEntrySize;
  }
  const int64_t recordEnd = offset + kChunkRecordHeaderSize + size;
  // The checkpoint must end at or before the record carrying the stamp; equality is the
  // checkpoint's own root record.
  if (recordEnd > recordOffset || recordEnd > INT64_MAX - kRootRecordSize - kMaxCheckpointRootPadding) return 0;
  // The end may lie up to 65535 bytes past the root record, which leaves room for alignment. If
  // that record ends at 5000, ends from 5000 to 70535 pass.
  if (read.end < recordEnd + kRootRecordSize || read.end - (recordEnd + kRootRecordSize) >= kMaxCheckpointRootPadding) {
    return 0;
  }
  *state = read;
  return 1;
}

int64_t chunkStoreWalCheckpointThreshold() {
  const char* value = std::getenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD");
  if (value == nullptr || *value == '\0') return kDefaultCheckpointThreshold;
  // A number beyond the range saturates at the largest long long, a threshold no log reaches.
  const long long parsed = std::strtoll(value, nullptr, 10);
  return parsed > 0 ? parsed : kDefaultCheckpointThreshold;
}

namespace {

// Bytes of log an open replays: from the end of the last checkpoint (or the log start) to fileEnd;
// -1 when no checkpoint could be written (no root, no log, or a file end before the base).
int64_t logSinceCheckpoint(const ChunkStore* store) {
  const int64_t base = store->checkpoint.end >= 1 ? store->checkpoint.end : store->logStart;
  if (prollyHashIsEmpty(&store->rootHash) || base < 1 || store->fileEnd < base) return -1;
  return store->fileEnd - base;
}

}  // namespace

int chunkStoreWalCheckpointDue(const ChunkStore* store) {
  const int64_t log = logSinceCheckpoint(store);
  return log >= 0 && log >= chunkStoreWalCheckpointThreshold() ? 1 : 0;
}

int chunkStoreCloseCheckpointDue(const ChunkStore* store) {
  if (chunkStoreWalCheckpointDue(store)) return 1;
  const int64_t log = logSinceCheckpoint(store);
  const int64_t entries = int64_t{store->index.count} + (store->index.lazy.on ? store->index.lazy.entryCount : 0) +
                          store->recent.count;
  // With 200000 entries the index takes 6400000 bytes and the log must reach that; with 100000 it
  // takes 3200000, so the 4 MiB minimum decides. A log value of -1 fails the minimum.
  return log >= kCloseCheckpointMinimum && log >= entries * kIndexEntrySize ? 1 : 0;
}

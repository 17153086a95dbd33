/*
 * Converts manifest records between bytes and fields and decides which ones hold together. A
 * writer has to serialize first, because that zeroes the record, then fill in batch and checkpoint
 * fields, and seal last, since the seal covers all of them and the file position. A reader of a
 * root record checks the seal against the offset where it was found, then the layout rules.
 * Reading the header sets the store's index and log bounds, which root records are later compared
 * with.
 */
#include "chunkstore/manifest/manifest.h"

#include <cstring>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/log/internal/log_records.h"

namespace {

constexpr int64_t kMaxBatchPadding = 65536;  // alignment never pads by this much
constexpr uint32_t kTopBit32 = 0x80000000u;

ProllyHash readHash(const uint8_t* at) {
  ProllyHash hash;
  std::memcpy(hash.bytes, at, kProllyHashSize);
  return hash;
}

// Without withPosition only the first 168 of the 176 prepared bytes are hashed, so the result does
// not depend on where the record lies.
ProllyHash computeSeal(const uint8_t* record, uint64_t position, bool withPosition) {
  uint8_t sealed[kManifestSealedSize];
  chunkStoreManifestSealedBytes(record, position, sealed);
  ProllyHash seal;
  prollyHashCompute(sealed, withPosition ? sizeof sealed : kManifestSize, &seal);
  return seal;
}

// The layout rules that the header and every root record share.
bool layoutIsSound(int64_t indexOffset, int64_t indexSize, int64_t logStart) {
  if (indexOffset < 0 || logStart < kMinimumLogStart) return false;
  // An empty index may have offset 0, but one with entries has to start behind the header.
  if (indexSize != 0 && indexOffset < kMinimumLogStart) return false;
  // Subtracting avoids the overflow that indexOffset + indexSize could cause, and the comparison
  // before it keeps the difference from going negative. An index of 64 bytes at 168 needs a log
  // start of at least 232.
  if (indexOffset != 0 && (logStart < indexOffset || logStart - indexOffset < indexSize)) return false;
  return true;
}

}  // namespace

ManifestFields manifestDecode(const uint8_t* r) {
  ManifestFields m;
  m.magic = decodeFixed32(r + kManifestMagicField);
  m.version = decodeFixed32(r + kManifestVersionField);
  m.checkpointKind = decodeFixed32(r + kManifestCheckpointKindField);
  m.checkpointRecordOffset = decodeOffset64(r + kManifestCheckpointOffsetField);
  m.checkpointSize = decodeFixed32(r + kManifestCheckpointSizeField);
  m.indexedChunkCount = decodeFixed32(r + kManifestIndexedCountField);
  m.indexOffset = decodeOffset64(r + kManifestIndexOffsetField);
  m.indexSize = decodeFixed32(r + kManifestIndexSizeField);
  m.batchPreviousEnd = decodeOffset64(r + kManifestBatchPreviousEndField);
  m.nextAppendPosition = decodeOffset64(r + kManifestNextAppendField);
  m.batchStart = decodeOffset64(r + kManifestBatchStartField);
  m.checkpointEnd = decodeOffset64(r + kManifestCheckpointEndField);
  m.checkpointPagesStart = decodeOffset64(r + kManifestPagesStartField);
  m.logStart = decodeOffset64(r + kManifestLogStartField);
  m.rootHash = readHash(r + kManifestRootHashField);
  m.seal = readHash(r + kManifestSealField);
  m.rootPageHash = readHash(r + kManifestRootPageHashField);
  m.checkpointEntryCount = decodeFixed32(r + kManifestEntryCountField);
  return m;
}

void manifestSetBatch(uint8_t* record, int64_t batchPreviousEnd, int64_t batchStart, int64_t nextAppendPosition) {
  encodeFixed64(record + kManifestBatchPreviousEndField, static_cast<uint64_t>(batchPreviousEnd));
  encodeFixed64(record + kManifestBatchStartField, static_cast<uint64_t>(batchStart));
  encodeFixed64(record + kManifestNextAppendField, static_cast<uint64_t>(nextAppendPosition));
}

void chunkStoreSerializeManifest(const ChunkStore* store, uint8_t* record) {
  std::memset(record, 0, kManifestSize);
  encodeFixed32(record + kManifestMagicField, kManifestMagic);
  encodeFixed32(record + kManifestVersionField, kManifestVersion);
  encodeFixed32(record + kManifestIndexedCountField, store->indexedChunkCount);
  encodeFixed64(record + kManifestIndexOffsetField, static_cast<uint64_t>(store->indexOffset));
  encodeFixed32(record + kManifestIndexSizeField, static_cast<uint32_t>(store->indexSize));
  encodeFixed64(record + kManifestLogStartField, static_cast<uint64_t>(store->logStart));
  std::memcpy(record + kManifestRootHashField, store->rootHash.bytes, kProllyHashSize);
}

// An old seal in the record does no harm, because the hash is taken over a copy with that field
// zeroed. Changing a byte afterwards, or storing the record at another offset, makes the seal
// invalid.
void chunkStoreManifestSeal(uint8_t* record, uint64_t position) {
  const ProllyHash seal = computeSeal(record, position, true);
  std::memcpy(record + kManifestSealField, seal.bytes, kProllyHashSize);
}

ManifestSealState chunkStoreManifestHashStateImpl(const uint8_t* record, uint64_t position, bool withPosition) {
  const ProllyHash stored = readHash(record + kManifestSealField);
  // Settled before hashing, so an unsealed record costs no BLAKE3 pass. The function called below
  // repeats the test for callers that bring their own hash.
  if (prollyHashIsEmpty(&stored)) return kManifestUnsealed;
  return chunkStoreManifestSealState(record, computeSeal(record, position, withPosition));
}

void chunkStoreManifestSealedBytes(const uint8_t* record, uint64_t position, uint8_t out[kManifestSealedSize]) {
  std::memcpy(out, record, kManifestSize);
  std::memset(out + kManifestSealField, 0, kProllyHashSize);
  encodeFixed64(out + kManifestSize, position);
}

ManifestSealState chunkStoreManifestSealState(const uint8_t* record, const ProllyHash& sealedBytesHash) {
  const ProllyHash stored = readHash(record + kManifestSealField);
  if (prollyHashIsEmpty(&stored)) return kManifestUnsealed;
  return sealedBytesHash == stored ? kManifestSealValid : kManifestSealInvalid;
}

int chunkStoreValidateWalRootManifest(const ChunkStore* store, const uint8_t* record, int64_t recordOffset) {
  // P + 169 must not overflow; nothing valid lies before the log either.
  if (recordOffset < kMinimumLogStart || recordOffset >= INT64_MAX - kRootRecordSize) return SQLITE_CORRUPT;
  const ManifestFields m = manifestDecode(record);
  const int64_t recordEnd = recordOffset + kRootRecordSize;
  // The order of the tests matters: the log start is known to be at least 168, and each smaller
  // operand is checked, before anything is subtracted, so no difference can overflow. The indexed
  // count may exceed the number of index entries but not fall below it. A record at 1000 ends at
  // 1169, so its next append position may be 1169 to 66704.
  const bool valid =
      m.magic == kManifestMagic && m.version == kManifestVersion &&
      m.indexSize % kIndexEntrySize == 0 && (m.indexSize & kTopBit32) == 0 &&
      (m.indexedChunkCount & kTopBit32) == 0 && m.indexSize / kIndexEntrySize <= m.indexedChunkCount &&
      layoutIsSound(m.indexOffset, m.indexSize, m.logStart) &&
      (store == nullptr || (m.logStart == store->logStart && m.indexOffset == store->indexOffset &&
                            m.indexSize == store->indexSize)) &&
      recordOffset >= m.logStart &&
      m.batchStart >= m.batchPreviousEnd && m.batchPreviousEnd >= m.logStart && m.batchStart <= recordOffset &&
      m.batchStart - m.batchPreviousEnd < kMaxBatchPadding && m.nextAppendPosition >= recordEnd &&
      m.nextAppendPosition - recordEnd < kMaxBatchPadding;
  return valid ? SQLITE_OK : SQLITE_CORRUPT;
}

int chunkStoreReadManifest(ChunkStore* store) {
  uint8_t header[kManifestSize];
  int rc = chunkStoreReadAt(store, header, kManifestSize, 0);
  if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_NOTADB;
  if (rc != SQLITE_OK) return rc;
  const ManifestFields m = manifestDecode(header);
  // Tested before the version, so that a file of another kind is turned away without a log message
  // about versions.
  if (m.magic != kManifestMagic) return SQLITE_NOTADB;
  if (m.version != kManifestVersion) {
    sqlite3_log(SQLITE_NOTADB,
                "vaskmere: chunk store format version %u, expected %u (database written by an incompatible "
                "vaskmere version; this build refuses to open it to prevent corruption)",
                m.version, kManifestVersion);
    return SQLITE_NOTADB;
  }
  // These fields are assigned before the bounds are judged: after SQLITE_CORRUPT the store already
  // holds the rejected values, while the returns above skip the assignments.
  store->indexedChunkCount = m.indexedChunkCount;
  store->indexOffset = m.indexOffset;
  store->indexSize = m.indexSize;
  store->logStart = m.logStart;
  store->rootHash = m.rootHash;
  return layoutIsSound(m.indexOffset, m.indexSize, m.logStart) ? SQLITE_OK : SQLITE_CORRUPT;
}

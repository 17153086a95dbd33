// The manifest record: 168 bytes, the header at file offset 0 and the body of every root record in
// the log. All integers little-endian, all offsets absolute file offsets.
//
//   off  width  field
//     0  u32    magic "VKMS" as a little-endian u32 whose top byte is 'V': the file holds S M K V
//     4  u32    format version, 12
//     8  u32    checkpoint kind: 0, "CKP1" (flat, read only) or "CKP2" (paged), bytes in file order
//    12  u64    checkpoint record offset: the "CKP1" blob's chunk record, or the "CKP2" root page's
//    20  u32    checkpoint size: byte length of that blob or root page
//    24  4      reserved, zero
//    28  u32    indexed chunk count: chunks in the sorted index region
//    32  u64    index offset: start of the sorted index region, 0 when there is none
//    40  u32    index size: its byte length, a multiple of 32
//    44  u64    batch previous end: end of the log before this record's batch (before padding)
//    52  u64    next append position: this record's end rounded up to the alignment unit
//    60  u64    batch start: first record of this batch (after padding)
//    68  u64    checkpoint end: replay after the checkpoint starts here
//    76  u64    checkpoint pages start ("CKP2")
//    84  u64    log start: start of the append log, at least 168
//    92  12     reserved, zero
//   104  20     root hash: ProllyHash of the refs blob, all zero in an empty store
//   124  20     seal (all zero: unsealed)
//   144  20     root page hash ("CKP2")
//   164  u32    checkpoint entry count ("CKP2")
//
// Bytes 8-23, 68-83 and 144-167 are the checkpoint stamp: every root record repeats the stamp of the
// last checkpoint, so the newest root record always leads to it.
//
// Seal of a record written at offset P: the first 20 bytes of BLAKE3 over the 168 bytes with the seal
// zeroed, followed by P as a u64. A root record's P is its tag byte's offset, so a record copied
// elsewhere no longer verifies; the header is sealed with P = 0.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "encoding/little_endian.h"

constexpr int32_t kManifestSize = 168;
constexpr uint32_t kManifestMagic = 0x564B4D53;  // 'V' 'K' 'M' 'S' from the top byte down
constexpr uint32_t kManifestVersion = 12;
constexpr uint32_t kCheckpointKindFlat = fourCharCode("CKP1");
constexpr uint32_t kCheckpointKindPaged = fourCharCode("CKP2");

constexpr int kManifestMagicField = 0;
constexpr int kManifestVersionField = 4;
constexpr int kManifestCheckpointKindField = 8;
constexpr int kManifestCheckpointOffsetField = 12;
constexpr int kManifestCheckpointSizeField = 20;
constexpr int kManifestIndexedCountField = 28;
constexpr int kManifestIndexOffsetField = 32;
constexpr int kManifestIndexSizeField = 40;
constexpr int kManifestBatchPreviousEndField = 44;
constexpr int kManifestNextAppendField = 52;
constexpr int kManifestBatchStartField = 60;
constexpr int kManifestCheckpointEndField = 68;
constexpr int kManifestPagesStartField = 76;
constexpr int kManifestLogStartField = 84;
constexpr int kManifestRootHashField = 104;
constexpr int kManifestSealField = 124;
constexpr int kManifestRootPageHashField = 144;
constexpr int kManifestEntryCountField = 164;

// The smallest log start: the log follows the header.
constexpr int64_t kMinimumLogStart = kManifestSize;

// A manifest record, decoded.
struct ManifestFields {
  uint32_t magic;
  uint32_t version;
  uint32_t checkpointKind;
  int64_t checkpointRecordOffset;
  uint32_t checkpointSize;
  uint32_t indexedChunkCount;
  int64_t indexOffset;
  uint32_t indexSize;
  int64_t batchPreviousEnd;
  int64_t nextAppendPosition;
  int64_t batchStart;
  int64_t checkpointEnd;
  int64_t checkpointPagesStart;
  int64_t logStart;
  ProllyHash rootHash;
  ProllyHash seal;
  ProllyHash rootPageHash;
  uint32_t checkpointEntryCount;
};

ManifestFields manifestDecode(const uint8_t* record);

// Writes the batch fields of a root record.
void manifestSetBatch(uint8_t* record, int64_t batchPreviousEnd, int64_t batchStart, int64_t nextAppendPosition);

// Zeroes the record and writes magic, version, indexed chunk count, index offset and size, log start
// and root hash from the store; nothing else.
void chunkStoreSerializeManifest(const ChunkStore* store, uint8_t* record);

// Writes the seal of the record for the position.
void chunkStoreManifestSeal(uint8_t* record, uint64_t position);

enum ManifestSealState { kManifestUnsealed = 0, kManifestSealValid = 1, kManifestSealInvalid = 2 };
// Checks the seal, over the record followed by the position when withPosition is set.
ManifestSealState chunkStoreManifestHashStateImpl(const uint8_t* record, uint64_t position, bool withPosition);

// What a seal with the position covers: the record with its seal zeroed, then the position (u64).
constexpr int kManifestSealedSize = kManifestSize + 8;
void chunkStoreManifestSealedBytes(const uint8_t* record, uint64_t position, uint8_t out[kManifestSealedSize]);
// chunkStoreManifestHashStateImpl with the position, given the hash of chunkStoreManifestSealedBytes (computed
// together with others).
ManifestSealState chunkStoreManifestSealState(const uint8_t* record, const ProllyHash& sealedBytesHash);

// SQLITE_OK when the record, found at recordOffset, passes every rule of a root record (and agrees
// with the store's layout when a store is given), else SQLITE_CORRUPT.
int chunkStoreValidateWalRootManifest(const ChunkStore* store, const uint8_t* record, int64_t recordOffset);

// Reads and checks the header at offset 0 and takes the manifest fields from it. SQLITE_NOTADB for a
// short file or a wrong magic or version (the version logged), SQLITE_CORRUPT for bad bounds, or the
// read error. The header's seal is not checked.
int chunkStoreReadManifest(ChunkStore* store);

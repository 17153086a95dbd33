// The append log: everything written after the file was created or compacted goes to its end.
//
// Records, each starting with a one-byte tag:
//   tag 0  padding: zero bytes (alignment gaps, or space never written), any length
//   tag 1  chunk record: u8 tag; 20-byte ProllyHash of the body; u32 body length (< 2^31); the body.
//          The body is the whole chunk, a zero tail included. An index entry of a chunk in the log
//          points at the length field, record offset + 21.
//   tag 2  root record: u8 tag; a 168-byte manifest (manifest.h) sealed with the record's offset
//   other  damage
//
// A commit appends one batch: chunk records packed without padding, then one root record, the commit
// boundary. The batch starts at the previous end of the log rounded up to the alignment unit (the gap
// is not written); its root record stores that previous end, the batch start and the next append
// position (its own end rounded up). A batch counts only once its root record is complete, sealed with
// its offset and valid, so a crash can only leave a tail that replay forgets.
//
// Alignment unit: 1 when the device reports atomic writes or power-safe overwrite, otherwise the
// sector size (512 to 65536), so that a torn sector write never reaches a committed batch.
//
// Clean-close marker: a root record with an empty batch (previous end = batch start = its offset),
// appended at close when the last commit was not followed by one.
#pragma once

#include <cstdint>

#include "chunkstore/manifest/manifest.h"
#include "chunkstore/store/chunk_store.h"

constexpr uint8_t kRecordTagPadding = 0;
constexpr uint8_t kRecordTagChunk = 1;
constexpr uint8_t kRecordTagRoot = 2;

constexpr int32_t kChunkRecordHeaderSize = 25;
constexpr int32_t kChunkRecordHashField = 1;
constexpr int32_t kChunkRecordLengthField = 21;
constexpr int32_t kRootRecordSize = 1 + kManifestSize;
constexpr uint32_t kMaxChunkRecordBody = 0x7FFFFFFF;

void encodeChunkRecordHeader(uint8_t* out, const ProllyHash& hash, uint32_t length);

struct ChunkRecordHeader {
  uint8_t tag;
  ProllyHash hash;
  uint32_t length;
};
ChunkRecordHeader decodeChunkRecordHeader(const uint8_t* in);

// The alignment unit of the store's file.
int64_t chunkStoreAlignmentUnit(ChunkStore* store);

inline int64_t alignUp(int64_t position, int64_t unit) { return (position + unit - 1) / unit * unit; }

// Writes a root record at position: the store's manifest with the given checkpoint stamp and batch
// fields, sealed with position. No sync.
int chunkStoreWriteRootRecord(ChunkStore* store, int64_t position, int64_t batchPreviousEnd, int64_t batchStart,
                      int64_t nextAppendPosition, const CheckpointState& stamp);

// Appends the clean-close marker at fileEnd and syncs; failures are logged as warnings and returned.
int chunkStoreAppendCleanCloseMarker(ChunkStore* store, int64_t alignmentUnit);

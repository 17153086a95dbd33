// The checkpoint stamp carried by root records (manifest bytes 8-23, 68-83 and 144-167), and when the
// next checkpoint is due.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// Writes the state into the record's stamp fields, but only a usable state: offset, size and end at
// least 1 and a known kind. Anything else leaves the stamp fields as they are.
void manifestWriteStamp(uint8_t* record, const CheckpointState& state);

// Writes the store's checkpoint state into the record's stamp.
void chunkStoreStampWalCheckpoint(const ChunkStore* store, uint8_t* record);

// Reads the stamp of a record found at recordOffset. On entry state->recordOffset holds the smallest
// acceptable checkpoint offset (the log start). 1 and the state filled when the stamp is valid, else 0.
int chunkStoreReadCheckpointStamp(const uint8_t* record, int64_t recordOffset, CheckpointState* state);

// Bytes of log after which a checkpoint is due: VASKMERE_WAL_CHECKPOINT_THRESHOLD, read at every
// call (its leading decimal digits); absent, empty, 0 or negative give 64 MiB.
int64_t chunkStoreWalCheckpointThreshold();

// 1 when a checkpoint should be written now.
int chunkStoreWalCheckpointDue(const ChunkStore* store);

// Every open replays the log written since the last checkpoint, while a checkpoint is written once
// and its pages are read lazily: a clean close writes one as soon as that log reaches this many
// bytes and at least the size of the index it would write, well before the commit threshold.
constexpr int64_t kCloseCheckpointMinimum = int64_t{4} << 20;

// 1 when a clean close should write a checkpoint: one is due, or the log since the last one is
// long enough by the rule above.
int chunkStoreCloseCheckpointDue(const ChunkStore* store);

// Replay of the append log: from a start offset to the last commit boundary, taking every sealed and
// valid root record's root hash and index count, collecting the chunk records before it, and stopping
// at damage with one warning. A tail after the last boundary is forgotten and later overwritten.
//
// Warnings (level SQLITE_WARNING, absolute offsets), each ending replay at the last boundary:
//   "vaskmere: WAL chunk header truncated at offset %lld; ..."
//   "vaskmere: WAL chunk body truncated at offset %lld (declared len=%u); ..."
//   "vaskmere: WAL chunk body hash mismatch at offset %lld (declared len=%u); ..."
//   "vaskmere: WAL root manifest truncated at offset %lld; ..."
//   "vaskmere: damaged WAL root manifest at offset %lld; ..."  (also an unsealed one: a torn write)
//   "vaskmere: unrecognized WAL record tag 0x%02x at offset %lld; ..."
// A sealed root record that fails validation is corruption, not a torn tail: logged at level
// SQLITE_CORRUPT as "vaskmere: invalid sealed WAL root manifest at offset %lld", and replay fails.
// Damage after the last commit boundary is a torn tail however the file ends: a crash keeps any of
// the writes since the last sync, in any order, and may leave zeros where a lost write had made the
// file longer, so zeros up to the end tell of no lost commit. Zeros from the last boundary to the
// aligned append position are the gap before the next batch, and a record cut short by the end of the
// file a torn tail, also when the end came closer during the walk: readers take no lock while the
// writer lock's holder cuts off a dead writer's tail, so a read past the end met such a tail. Other
// damage in a log without any commit, on a file without an index, marks the store damaged: it may
// have destroyed the only commit.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// Replays records from start (absolute) to the end of the file, skipping [skipStart, skipEnd) when
// skipEnd is above 0. Without incremental the replayed chunks are merged into the eager index; with it
// they go to the recent table. On error the store is as it was.
int chunkStoreReplayWalFrom(ChunkStore* store, int64_t start, int64_t skipStart, int64_t skipEnd, bool incremental);

// Clears the checkpoint state and replays the whole log, skipping [skipStart, skipEnd) (both 0: none).
int chunkStoreReplayWalSkipping(ChunkStore* store, int64_t skipStart, int64_t skipEnd);

enum WalDamageKind {
  kWalDamageTail = 0,     // nothing valid follows: the log ends at the last boundary
  kWalDamageMidLog = 1,   // a later commit built on the damaged data
  kWalDamagePadding = 2,  // garbage in the padding before a later batch: resume there
};

// Classifies damage at position damage (relative to the log start) in a log of logLength bytes by the
// first later root record that is sealed and valid. Sets logDamageFound for mid-log damage.
int chunkStoreWalResolveDamage(ChunkStore* store, int64_t damage, int64_t logLength, WalDamageKind* kind,
                               int64_t* resume);

// When the header is not a chunk store header: laterData when a sealed root record is invalid or
// continues a log beyond the first batch; firstCommit when sealed first-batch root records exist, the
// first of them at *firstRoot when that is given.
int chunkStoreScanForCommittedRoot(ChunkStore* store, bool* laterData, bool* firstCommit, int64_t* firstRoot = nullptr);

// The chunk records one replay walks over, collected in log order and sorted out once the walk is
// over: which are new to the store (the first record of each hash, unknown to the index) and which
// belong to the tail after the last commit boundary, to be forgotten. Deciding per record as the walk
// goes would cost a hash-table search and a table growth for every record of a long log; sorted,
// repeated hashes fall next to each other and the index is asked once per distinct chunk.
#pragma once

#include <algorithm>
#include <cstdint>

#include "chunkstore/store/chunk_store.h"

class ReplayedChunks {
 public:
  // logBytes: the length of the log the walk may cover, from which the room for its records is guessed.
  explicit ReplayedChunks(int64_t logBytes)
      : expectedRecords_(std::min(logBytes / kExpectedRecordBytes, kMaxExpectedRecords)) {}
  ~ReplayedChunks();
  ReplayedChunks(const ReplayedChunks&) = delete;
  ReplayedChunks& operator=(const ReplayedChunks&) = delete;

  // Notes the chunk record whose length field is at offset. SQLITE_OK or SQLITE_NOMEM.
  int add(const ProllyHash& hash, int64_t offset, uint32_t length);

  // Takes into the store every chunk whose first record lies before boundary (an absolute offset)
  // and that it does not know: not pending before the replay and, incremental, not in the eager
  // index or the recent table, otherwise not found by the index lookup (eager and lazy). Every
  // distinct chunk is looked up, those after the boundary too, so that a lookup error fails the
  // replay wherever it lies. Incremental, the new chunks and those pending before go to the end of the
  // recent table in log order and the pending table empties; otherwise they are merged into a new
  // eager index array (the lazy view stays; the replaced array is left to the caller, who saved it).
  // SQLITE_OK, SQLITE_NOMEM, SQLITE_TOOBIG or the lookup's error; on error the index is unchanged and
  // the pending table may hold more entries (the replay puts its count back).
  int publish(ChunkStore* store, int64_t boundary, bool incremental);

 private:
  // Leaves the chunks to take at the front of the array, in hash order; their count.
  int settle(ChunkStore* store, int64_t boundary, bool incremental, int32_t* kept);
  int appendToPending(ChunkStore* store, int32_t kept);
  int mergeIntoIndex(ChunkStore* store, int32_t kept);

  // Chunk records average several hundred bytes: room for one per this many bytes of log is taken at
  // once, so that a long log does not copy its collected records at every doubling. Room not filled
  // is never touched.
  static constexpr int64_t kExpectedRecordBytes = 256;
  // A log far beyond the checkpoint threshold grows its room by doubling past this.
  static constexpr int64_t kMaxExpectedRecords = 1 << 20;

  int64_t expectedRecords_;
  ChunkIndexEntry* entries_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};
